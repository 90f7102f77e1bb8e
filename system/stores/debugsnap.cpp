#include "system/stores/debugsnap.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "system/pathdirectories.h"
#include "system/storednames.h"
#include "util/configids.h"
#include "util/settings.h"

CDebugSnap g_DebugSnap(&g_sPathManager);

namespace {

constexpr int32_t kSnapErrorType = 0x301;

// Releases the file's reference when the scope ends.
struct FileReference {
    extendfs::ExtendBinaryFile* p = nullptr;
    ~FileReference()
    {
        if (p)
            p->Release();
    }
};

// Reads exactly nCount bytes; false when fewer came (the reader's error
// kept).
bool ReadExactly(extendfs::ExtendBinaryFile& file, unsigned char* pBuffer, int32_t nCount, CApiError& error)
{
    int32_t nHave = 0;
    while (nHave < nCount) {
        const int32_t n = file.Read(pBuffer + nHave, nCount - nHave, error);
        if (n <= 0)
            return false;
        nHave += n;
    }
    return true;
}

// The ids an iterator gives, ascending; none when it cannot be made.
std::vector<int64_t> SortedIds(std::unique_ptr<extendfs::CIDIterator> pIterator)
{
    std::vector<int64_t> ids;
    int64_t nId = 0;
    while (pIterator && pIterator->Next(&nId, nullptr))
        ids.push_back(nId);
    std::sort(ids.begin(), ids.end());
    return ids;
}

void WriteText(int& fd, const std::string& sLine)
{
    CApiError ignored;
    platformfs::FileWrite(fd, sLine.data(), static_cast<unsigned>(sLine.size()), ignored);
}

std::string GenerationLine(CBasicPathManager& pathManager, const std::string& sPath)
{
    extendfs::CDataHeader header;
    extendfs::CDeltaHeader delta;
    CApiError error;
    if (!CDebugSnap::ReadGenerationHeaders(pathManager, sPath, header, delta, error))
        return sPath + "\t" + error.m_sText + "\n";
    const std::string sHead = sPath + "\tBackup Time: " + std::to_string(header.backupTime);
    const std::string sLink = std::to_string(header.libraryLinkId);
    if (header.fileFlags & extendfs::kFileFlagMasterDelta)
        return sHead + "\tMaster\tLinkID: " + sLink + "\n";
    if (header.fileFlags & extendfs::kFileFlagDelta)
        return sHead + "\tDelta\tLinkID: " + sLink + "\tPrevID: " + std::to_string(delta.previousId) + "\n";
    if (header.fileFlags & extendfs::kFileFlagsLibrary)
        return sHead + "\tLibrary\tLibID: " + sLink + "\n";
    return sHead + "\tRegular\n";
}

}  // namespace

CDebugSnap::CDebugSnap(CBasicPathManager* pPathManager) : m_pPathManager(pPathManager) {}

void CDebugSnap::SetBackupRoot(const std::string& sRoot)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_sBackupRoot = sRoot;
}

bool CDebugSnap::ReadGenerationHeaders(CBasicPathManager& pathManager, const std::string& sPath,
                                       extendfs::CDataHeader& header, extendfs::CDeltaHeader& delta,
                                       CApiError& error)
{
    extendfs::InitDeltaHeader(delta);
    FileReference file;
    file.p = pathManager.GetExtendFS()->OpenFile(sPath.c_str(), extendfs::CExtendFSManager::OPEN_READ, error);
    if (!file.p || !extendfs::ReadFileHeaderFromReader(*file.p, header, error))
        return false;
    if ((header.fileFlags & extendfs::kFileFlagsDelta) == 0)
        return true;

    // The tail: [delta header + reconstruction info][size word][signature].
    const int64_t nWidth = header.deltaHeaderKind == 2 ? 8 : 4;
    const int64_t nSignature = (header.fileFlags & extendfs::kFileFlagSigned) != 0 ? 16 : 0;
    const int64_t nFileSize = file.p->GetSize();
    unsigned char word[8] = {};
    if (nFileSize < nWidth + nSignature || !file.p->Seek(-(nWidth + nSignature), 2, error) ||
        !ReadExactly(*file.p, word, static_cast<int32_t>(nWidth), error)) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kSnapErrorType, "QVERR_SHORT_DELTA_BLOCK_SIZE");
        return false;
    }
    uint64_t nInfoSize = 0;
    for (int64_t i = nWidth - 1; i >= 0; --i)
        nInfoSize = nInfoSize << 8 | word[i];
    const unsigned nHeaderSize = extendfs::DeltaHeaderSize(header.deltaHeaderKind);
    // The info lies before the size word, and it begins with the header.
    if (nInfoSize > static_cast<uint64_t>(nFileSize - nWidth - nSignature) || nInfoSize < nHeaderSize) {
        SetKeyError(error, kSnapErrorType, "RODOZIRIZ_INVALID_DELTA_INFO_SIZE", static_cast<int64_t>(nInfoSize));
        return false;
    }
    unsigned char bytes[40] = {};
    if (!file.p->Seek(-(nWidth + nSignature + static_cast<int64_t>(nInfoSize)), 2, error) ||
        !ReadExactly(*file.p, bytes, static_cast<int32_t>(nHeaderSize), error)) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kSnapErrorType, "QVERR_SHORT_DELTA_IDEXES");
        return false;
    }
    if (extendfs::DecodeDeltaHeader(delta, bytes, nHeaderSize, header.deltaHeaderKind, error) <= 0) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kSnapErrorType, "QVERR_SHORT_DELTA_IDEXES");
        return false;
    }
    return true;
}

void CDebugSnap::WriteSetSnapshot(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nActivityId)
{
    // Ids of 0 or below would end the layout's paths early and list another
    // level.
    if (!Settings().GetBool(configid::kSnapshotFileNames) || nAccountId <= 0 || nBoxId <= 0 || nSetId <= 0)
        return;
    std::string sRoot;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        sRoot = m_sBackupRoot;
    }
    if (sRoot.empty())
        return;
    if (sRoot.back() != '/')
        sRoot += '/';
    const std::string sDirectory = sRoot + "debug";
    CApiError error;
    if (!CreatePathDirectories(sDirectory, error))
        return;
    char szName[160];
    std::snprintf(szName, sizeof(szName), "/snap_%" PRId64 "_%" PRId64 "_%" PRId64 ".%" PRId64 "-%ld", nAccountId,
                  nBoxId, nSetId, nActivityId, static_cast<long>(std::time(nullptr)));
    int fd = -1;
    if (!platformfs::FileOpen((sDirectory + szName).c_str(), platformfs::FileModeAppend, fd, error))
        return;

    CBasicPathManager& paths = *m_pPathManager;
    for (int64_t nApplication : SortedIds(paths.NewIdIterator(nullptr, nAccountId, nBoxId, nSetId))) {
        for (int64_t nDirectory :
             SortedIds(paths.NewIdIterator(nullptr, nAccountId, nBoxId, nSetId, nApplication))) {
            std::map<int64_t, std::vector<int64_t>> files;
            auto pGenerations = paths.NewIdIterator(nullptr, nAccountId, nBoxId, nSetId, nApplication, nDirectory);
            int64_t nFile = 0;
            int64_t nGeneration = 0;
            while (pGenerations && pGenerations->Next(&nFile, &nGeneration))
                files[nFile].push_back(nGeneration);
            for (auto& [nFileId, generations] : files) {
                std::stable_sort(generations.begin(), generations.end(), is_abs_genid_less);
                for (int64_t nGen : generations) {
                    std::string sPath;
                    paths.GetSetPath(sPath, nAccountId, nBoxId, nSetId, nApplication, nDirectory, nFileId, nGen);
                    WriteText(fd, GenerationLine(paths, sPath));
                }
            }
        }
    }
    CApiError ignored;
    platformfs::FileClose(fd, ignored);
}
