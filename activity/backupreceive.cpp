// The backup session's BackupFileW requests: the writers of the files being
// received.
#include <memory>
#include <utility>

#include "activity/backupactivity.h"
#include "api/apimessagebase.h"
#include "qvdelta/clientdatafile.h"
#include "qvlocale/keyerror.h"

bool CBackupActivity::OnBackupFileW(Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse,
                                    int /*nOperation*/, DirectoryRun& /*dirs*/)
{
    SetKeyError(pResponse->m_Error, 0x301, "QVERR_OPERATION_UNKNOWN");
    AddError(pResponse->m_Error);
    return true;
}

// Returns the writer registered for the pair of file id and status, registering one if there is
// none. m_DataFiles owns it: the caller must not delete the pointer, nor use it after recycling,
// when it may serve another pair.
CClientDataFile* CBackupActivity::GetDataFile(int64_t nFileId, int32_t nStatus)
{
    const auto key = std::make_pair(nFileId, nStatus);
    auto found = m_DataFiles.find(key);
    if (found != m_DataFiles.end())
        return found->second.get();
    std::unique_ptr<CClientDataFile> pFile;
    if (!m_FreeDataFiles.empty()) {
        pFile = std::move(m_FreeDataFiles.back());
        m_FreeDataFiles.pop_back();
    } else {
        pFile = std::make_unique<CClientDataFile>(this, static_cast<uint32_t>(m_Start.nSetType));
    }
    // Taken before the move, which leaves pFile null.
    CClientDataFile* pRaw = pFile.get();
    m_DataFiles.emplace(key, std::move(pFile));
    return pRaw;
}

void CBackupActivity::RecycleDataFile(CClientDataFile* pFile, int64_t nFileId, int32_t nStatus)
{
    auto found = m_DataFiles.find(std::make_pair(nFileId, nStatus));
    // A pointer that is no longer the one registered under this pair is ignored, so a late call
    // cannot take away the writer that now has the key.
    if (found == m_DataFiles.end() || found->second.get() != pFile)
        return;
    // Moved out first, because erasing the entry would destroy the writer with it.
    std::unique_ptr<CClientDataFile> pKept = std::move(found->second);
    m_DataFiles.erase(found);
    // Aborted before it joins the free list, so GetDataFile does not hand out a writer still busy
    // with its old file.
    pKept->Abort();
    m_FreeDataFiles.push_back(std::move(pKept));
}

void CBackupActivity::FreeDataFiles()
{
    // Destroys the writers in use as well as the spare ones; pointers from GetDataFile dangle
    // afterwards.
    m_DataFiles.clear();
    m_FreeDataFiles.clear();
}
