// The configuration update files of the backup clients.
#include "qvsystem/listeners/clientupdate.h"

#include <cstring>
#include <ctime>

#include "api/eventlog.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "util/md5.h"

ClientUpdateManager g_ClientUpdateManager;

namespace {

constexpr uint32_t kDigestBlock = 1024;

// The first candidate path that can be built and exists; false when none.
bool FindUpdateFile(int64_t nAccountId, int64_t nClientId, std::string& sPath)
{
    const struct {
        int64_t nAccountId;
        int64_t nClientId;
        bool bAsked;
    } candidates[] = {
        {0, nClientId, nClientId != 0},
        {nAccountId, 0, nAccountId != 0},
        {0, 0, true},
    };
    for (const auto& candidate : candidates) {
        if (!candidate.bAsked)
            continue;
        std::string sCandidate;
        CApiError ignored;
        if (!CPathManager::GetUpdateFilePath(sCandidate, candidate.nAccountId, candidate.nClientId, ignored))
            continue;
        if (PlatformAccess(sCandidate.c_str(), PlatformAccessExists)) {
            sPath = std::move(sCandidate);
            return true;
        }
    }
    return false;
}

void LogWithPath(const CApiError& error, const std::string& sPath)
{
    LogApiError(error, "", 0, sPath.c_str());
}

} // namespace

bool CFileUpdateReader::Open(const std::string& sPath, CApiError& error)
{
    return m_Stream.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_READ, error);
}

bool CFileUpdateReader::Digest(unsigned char (&digest)[16], CApiError& error)
{
    Md5Context context;
    Md5ContextStart(context);
    unsigned char block[kDigestBlock];
    for (;;) {
        const bool bRead = m_Stream.Read(block, kDigestBlock, error);
        const int nCount = m_Stream.GetLastCount();
        if (!bRead || nCount < 0) {
            Md5ContextFinish(digest, context);
            return false;
        }
        if (nCount == 0)
            break;
        Md5ContextAdd(context, block, static_cast<uint32_t>(nCount));
    }
    Md5ContextFinish(digest, context);
    return m_Stream.SeekTo(0, 0, error);
}

int64_t CFileUpdateReader::Read(void* pBuffer, uint32_t nSize, CApiError& error)
{
    // A failure is never the end of the file: the stream has set the error.
    if (!m_Stream.Read(pBuffer, nSize, error) || m_Stream.GetLastCount() < 0)
        return -1;
    return m_Stream.GetLastCount();
}

std::shared_ptr<ClientUpdateReader> ClientUpdateManager::GetUpdateReader(int64_t nAccountId, int64_t nClientId,
                                                                         const unsigned char* pClientDigest)
{
    std::string sPath;
    if (!FindUpdateFile(nAccountId, nClientId, sPath))
        return nullptr;

    CApiError error;
    platformfs::_tag_stat_struct status;
    if (!platformfs::FileStat(sPath.c_str(), status, error)) {
        LogWithPath(error, sPath);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        const auto it = m_Files.find(sPath);
        if (it != m_Files.end()) {
            const SFileRecord& record = it->second;
            if (record.nTaken != 0 && record.nSize != 0 && record.nModified != 0 &&
                std::memcmp(record.digest, pClientDigest, kDigestBytes) == 0 && record.nSize == status.size &&
                record.nModified == status.mtime)
                return nullptr;
        }
    }

    auto pReader = std::make_shared<CFileUpdateReader>();
    if (!pReader->Open(sPath, error)) {
        error.AddErrorText(sPath.c_str(), false);
        LogWithPath(error, sPath);
        return nullptr;
    }
    SFileRecord record;
    if (!pReader->Digest(record.digest, error)) {
        LogWithPath(error, sPath);
        return nullptr;
    }
    record.nTaken = static_cast<int64_t>(std::time(nullptr));
    record.nSize = status.size;
    record.nModified = status.mtime;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Files[sPath] = record;
        ++m_nDigestsTaken;
    }
    if (std::memcmp(record.digest, pClientDigest, kDigestBytes) == 0)
        return nullptr;
    return pReader;
}

int64_t ClientUpdateManager::DigestsTaken()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_nDigestsTaken;
}
