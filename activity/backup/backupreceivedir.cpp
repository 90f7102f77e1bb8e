// The backup session's directory requests (BackupFileW operation 3), its
// directory store, and the small files it keeps in a directory's file store.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "activity/backup/backupactivity.h"
#include "api/apimessagebase.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvdelta/clientdatafile.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/storagegroup.h"
#include "system/stores/direntrycache.h"
#include "system/stores/filestorecache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/zekstubcache.h"

namespace {

constexpr int32_t kDirectoryErrorType = 0x301;
// The status line that names the directory being received.
constexpr int kStatusLineDirectory = 4;

// The application's name: the directory name up to its first backslash
// (all of it when it has none).
std::string ApplicationName(const std::string& sDirectoryName)
{
    return sDirectoryName.substr(0, sDirectoryName.find('\\'));
}

}  // namespace

CDirStore& CBackupActivity::DirStore()
{
    if (!m_pDirStore) {
        m_pDirStore = std::make_unique<CDirStore>(m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber,
                                                  &g_sPathManager);
        // A store that does not open still answers from the description
        // files and writes them.
        CApiError error;
        if (!m_pDirStore->Open(error, CDirStore::MODE_READ_WRITE))
            AddError(error);
    }
    return *m_pDirStore;
}

void CBackupActivity::ReceiveDirectory(BackupFileW_Request_Msg& request, Abstract_Api_Structure* pResponse,
                                       DirectoryRun& dirs)
{
    const BackupFileWReq& header = request.m_Header;
    CApiError& error = pResponse->m_Error;
    if (header.m_nDirId < 1 || header.m_nAppId < 1 || !FitsIdCacheKey(header.m_nDirId) ||
        !FitsIdCacheKey(header.m_nAppId)) {
        SetKeyError(error, kDirectoryErrorType, "QVERR_INVALID_DIR_LOCATION");
        AddError(error);
        return;
    }
    const int64_t nApp = header.m_nAppId;
    const int64_t nDir = header.m_nDirId;
    const auto nFlags = static_cast<uint32_t>(header.m_nFlagWord);
    if (header.m_nDirId != dirs.nLastDirectoryId) {
        const std::string sPath = SetPath(nApp, nDir);
        CSimpleErrorHolder failures;
        bool bExisted = false;
        const long nGroup = static_cast<long>(g_StorageGroup.GetClientGroup(m_Client.nClientId));
        if (!g_sPathManager.GetExtendFS()->CreateDirectory(sPath.c_str(), &failures, nGroup, 0, false, nullptr,
                                                          &bExisted)) {
            SetKeyError(error, kDirectoryErrorType, "QVERR_DIRECTORY_CREATION_FAILED");
            if (!failures.m_Errors.empty())
                error.AddErrorText(failures.m_Errors.front().m_sText.c_str());
            error.AddErrorText(sPath.c_str());
            AddError(error);
            return;
        }
        CDirDesc desc(g_sPathManager.GetExtendFS());
        std::string sDescPath;
        if (DirStore().AddEntry(nApp, nDir, desc, sDescPath, error)) {
            std::shared_ptr<CBackupIDCacheDirEntry> pEntry = m_pDirEntries->Get(nApp, nDir, m_Start.nSyncTime);
            // The record that holds for the directory as it stood (stamped
            // with its description's time) is what it holds: restamped below,
            // it keeps every pair this session does not change.
            if (!pEntry && bExisted && desc.syncTime != m_Start.nSyncTime)
                pEntry = m_pDirEntries->Get(nApp, nDir, desc.syncTime);
            desc.flags = nFlags;
            desc.text1 = header.m_sFileName;
            desc.syncTime = m_Start.nSyncTime;
            if (DirStore().Save(nApp, nDir, desc, error)) {
                // A directory made now holds nothing yet: its (empty) entry is
                // known.  One that existed keeps the entry it has, if any
                // (else DirectoryEntry lists it when a file needs it).
                if (!pEntry && !bExisted)
                    pEntry = std::make_shared<CBackupIDCacheDirEntry>();
                if (pEntry) {
                    {
                        std::lock_guard<std::mutex> lock(pEntry->m_mux);
                        if (pEntry->m_nBackupTime != m_Start.nSyncTime) {
                            pEntry->m_nBackupTime = m_Start.nSyncTime;
                            pEntry->m_bChanged = true;
                        }
                    }
                    m_pDirEntries->Insert(nApp, nDir, pEntry);
                }
                dirs.nLastDirectoryId = header.m_nDirId;
                SetStatusText(kStatusLineDirectory, CFixedLocalizedString(header.m_sFileName));
            }
        }
    }
    if (header.m_nAppId != dirs.nLastApplicationId) {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        std::string sDescPath;
        CApiError appError;
        if (DirStore().AddEntry(nApp, 0, desc, sDescPath, appError)) {
            desc.text1 = ApplicationName(header.m_sFileName);
            desc.flags = nFlags;
            desc.syncTime = m_Start.nSyncTime;
            if (DirStore().Save(nApp, 0, desc, appError))
                dirs.nLastApplicationId = header.m_nAppId;
        }
        if (appError.m_nNumber != 0)
            error = appError;
    }
    if (error.m_nNumber != 0)
        AddError(error);
}

bool CBackupActivity::StoreSmallFile(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                     int64_t nGeneration, int64_t nReplacedGeneration, int& nKindResult,
                                     const unsigned char* pData, int32_t nLength,
                                     const std::shared_ptr<CBackupIDCacheDirEntry>& pEntry, CDirStore* pDirStore)
{
    if (!FitsIdCacheKey(nFileId) || !FitsIdCacheKey(nGeneration))
        return false;
    std::shared_ptr<CFileStore> pStore =
        m_pFileStores->Get(nApplicationId, nDirectoryId, CFileStore::MODE_READ_WRITE);
    if (!pStore || !pStore->IsOpen())
        return false;
    CApiError error;
    if (!pStore->WriteEntry(nFileId, nGeneration, pData, nLength, error))
        return false;
    // Its answer waits for the store's sync (AnswerCurrent).
    m_pStoredIn = pStore;
    // A generation does not replace itself: the entry just written stays.
    if (nReplacedGeneration <= 0 || nReplacedGeneration == nGeneration)
        return true;
    // The replaced generation goes only once the new one is on the disk; a
    // failed sync keeps both, and the batch's own sync decides the answer.
    CApiError syncError;
    if (!pStore->Sync(syncError)) {
        AddError(syncError);
        return true;
    }

    std::string sDirectoryPath = SetPath(nApplicationId, nDirectoryId);
    if (pDirStore) {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError ignored;
        pDirStore->AddEntry(nApplicationId, nDirectoryId, desc,
                            sDirectoryPath, ignored);
    }
    int64_t nFreedStored = 0;
    int64_t nFreedProtected = 0;
    int nKind = 2;
    CApiError deleteError;
    if (!DeleteGeneration(nApplicationId, nDirectoryId, nFileId, nReplacedGeneration, 0, nFreedStored,
                          nFreedProtected, nKind, deleteError, sDirectoryPath)) {
        // The old generation stays and the client is not told otherwise.
        AddError(deleteError);
        return true;
    }
    if (nKind == 1 && pEntry && FitsIdCacheKey(nReplacedGeneration))
        pEntry->RemoveEntry(nFileId, nReplacedGeneration);
    m_sizeCache.AddSize(nFreedStored, nFreedProtected);
    nKindResult = nKind;
    if (nKindResult == 2) {
        // Stored nowhere: it may still stand in the archive stub.
        StoredFileKey key;
        key.nAccountId = m_Client.nAccountId;
        key.nBoxId = m_Client.nClientId;
        key.nSetId = m_Start.nSetNumber;
        key.nApplicationId = nApplicationId;
        key.nDirectoryId = nDirectoryId;
        key.nFileId = nFileId;
        CApiError stubError;
        if (!MarkDeletedInStub(*m_pStubs, key, nReplacedGeneration, stubError))
            AddError(stubError);
        nKindResult = 1;
    }
    return true;
}
