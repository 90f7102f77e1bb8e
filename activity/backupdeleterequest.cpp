// The backup session's DeleteRequest operations 0 to 3: the generations the
// client lists for one directory are deleted (2) or handed to archiving (0).
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "activity/backupactivity.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "qvlocale/keyerror.h"
#include "system/filedeletelog.h"
#include "system/stores/blockstore.h"
#include "system/stores/direntrycache.h"
#include "system/stores/filestorecache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/storedpathdelete.h"
#include "system/stores/zekstub.h"
#include "system/stores/zekstubcache.h"

namespace {
// Used for the errors this code words itself; failures on stored paths are set with type 0x307.
constexpr int32_t kRequestErrorType = 0x301;
}  // namespace

// An operation that is neither carried out nor deliberately ignored falls out of the switch and
// gets the error at the end. The two early returns without a call leave the response as it came.
void CBackupActivity::OnDeleteRequest(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                      int nOperation)
{
    switch (nOperation) {
    case kDeleteOpDeleteGeneration:
        DeleteGenerations(pRequest, pResponse);
        return;
    case kDeleteOpAddZek:
        // The session opens no archiving job, so it archives nothing: the
        // request has no effect.
        return;
    case kDeleteOpDeleteLast:
    case kDeleteOpRequest: {
        // The kind is set through SetSessionValue, possibly from another thread, hence the lock.
        // Sessions of the accepting kind ignore these two operations; for the others the break
        // leads to the error below.
        std::lock_guard<std::mutex> lock(m_BookMutex);
        if (m_nSessionKind == kKindAcceptingNoOps)
            return;
        break;
    }
    default:
        break;
    }
    SetKeyError(pResponse->m_Error, kRequestErrorType, "QVERR_OPERATION_UNEXPECTED", "Backup Delete Request");
}

// Works in two passes: each listed generation is first deleted from storage, and those found
// nowhere are collected and then removed from the directory's archive stub. The response lists the
// generations the first pass deleted.
void CBackupActivity::DeleteGenerations(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse)
{
    auto* pDelete = dynamic_cast<DeleteRequest_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<DeleteRequest_Response_Msg*>(pResponse);
    // pResponse itself is not null, as HandleClientMessage turned such calls away; only the
    // concrete type can be wrong here.
    if (pDelete == nullptr || pAnswer == nullptr) {
        SetKeyError(pResponse->m_Error, kRequestErrorType, "QVERR_INVALID_OPERATION");
        return;
    }
    const int64_t nApplicationId = pDelete->m_Header.m_nDirKey1;
    const int64_t nDirectoryId = pDelete->m_Header.m_nDirKey2;
    std::vector<DeleteRequestList> missing;
    for (const DeleteRequestList& item : pDelete->m_Items) {
        int64_t nFreedStored = 0;
        int64_t nFreedProtected = 0;
        // Starts as 2, meaning nothing stored. DeleteGeneration changes it to 1 after a deletion
        // and leaves it alone when the generation is missing.
        int nKind = 2;
        CApiError error;
        if (!DeleteGeneration(nApplicationId, nDirectoryId, item.m_nFileId, item.m_nGeneration, item.m_nItemFlags,
                              nFreedStored, nFreedProtected, nKind, error,
                              std::to_string(nApplicationId) + "/" + std::to_string(nDirectoryId))) {
            // One failure does not stop the rest of the list. The response has a single error, so
            // the last failure is the one the client sees.
            pAnswer->m_Error = error;
            continue;
        }
        if (nKind == 2) {
            missing.push_back(item);
            continue;
        }
        if (nKind != 1)
            continue;
        pAnswer->m_Items.push_back(item);
        // Checked before the casts, because a 32-bit cast of 4294967301 would yield 5 and remove
        // the entry of another file.
        if (FitsIdCacheKey(item.m_nFileId) && FitsIdCacheKey(item.m_nGeneration)) {
            if (auto pEntry = DirectoryEntry(nApplicationId, nDirectoryId))
                pEntry->RemoveEntry(static_cast<int32_t>(item.m_nFileId), static_cast<int32_t>(item.m_nGeneration));
        }
    }
    if (missing.empty())
        return;
    // Generations stored nowhere may still stand in the archive stub.  It is
    // opened for writing with the push time it carries, so that its header
    // stays as it is.
    const uint32_t nPushTime = CZekStub(&g_sPathManager)
                                   .ReadPushTime(m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber,
                                                 nApplicationId, nDirectoryId, 0, extendfs::g_DefaultScanModeInfo);
    // A push time of 0 is the sign that the directory has no stub, so none is opened for writing.
    if (nPushTime == 0)
        return;   // no stub
    std::shared_ptr<CZekStub> pStub =
        m_pStubs->GetStub(nApplicationId, nDirectoryId, 0, nPushTime, extendfs::g_DefaultScanModeInfo);
    if (!pStub)
        return;
    for (const DeleteRequestList& item : missing) {
        CApiError error;
        if (!pStub->Remove(item.m_nFileId, item.m_nGeneration, error))
            pAnswer->m_Error = error;
    }
}

// Deletes one generation and does the bookkeeping. A missing one also returns true, but with
// nKindResult untouched, nothing counted and nothing logged, so callers must set nKindResult
// beforehand.
bool CBackupActivity::DeleteGeneration(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                       int64_t nGeneration, int64_t /*nOptions*/, int64_t& nFreedStored,
                                       int64_t& nFreedProtected, int& nKindResult, CApiError& error,
                                       const std::string& /*sDirectoryPath*/)
{
    nFreedStored = 0;
    nFreedProtected = 0;
    int64_t nFreed = 0;
    bool bMissing = false;
    if (!DeleteStoredGeneration(nApplicationId, nDirectoryId, nFileId, nGeneration, nFreed, bMissing, error))
        return false;
    if (bMissing)
        return true;
    nKindResult = 1;
    // The freed size is handed out as a negative change: 500 bytes freed give -500 here, while
    // m_nDeletedBytes grows by 500.
    nFreedStored = -nFreed;
    {
        // The block ends before LogDeletion, so the counters are not locked while the log is
        // written.
        std::lock_guard<std::mutex> lock(m_BookMutex);
        m_nDeletedBytes += nFreed;
        ++m_nDeletedItems;
    }
    LogDeletion(nApplicationId, nDirectoryId, nFileId, nGeneration, nFreed);
    return true;
}

// Looks in the directory's file store first and then for a file of its own. True with bMissing set
// means it was in neither place; false means an error, with the cause in error.
bool CBackupActivity::DeleteStoredGeneration(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                             int64_t nGeneration, int64_t& nFreed, bool& bMissing,
                                             CApiError& error)
{
    nFreed = 0;
    bMissing = false;
    // A small generation lives in the directory's file store.
    if (FitsIdCacheKey(nFileId) && FitsIdCacheKey(nGeneration)) {
        // A store that cannot be had, is not open or lacks the entry is no error; the search goes
        // on with the path below.
        std::shared_ptr<CFileStore> pStore =
            m_pFileStores->Get(nApplicationId, nDirectoryId, CFileStore::MODE_WRITE_EXISTING);
        const auto nFile = static_cast<int32_t>(nFileId);
        const auto nGen = static_cast<int32_t>(nGeneration);
        if (pStore && pStore->IsOpen() && pStore->HasEntry(nFile, nGen)) {
            std::vector<char> data(stores::kMaxDataLength);
            // The data is read only to learn its length, which has to happen before the entry is
            // deleted. A negative length is a failed read, and the entry is then kept.
            const int32_t nLength = pStore->ReadEntry(nFile, nGen, data.data(), error);
            if (nLength < 0 || !pStore->DeleteEntry(nFile, nGen, error))
                return false;
            nFreed = nLength;
            return true;
        }
    }
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber, nApplicationId,
                              nDirectoryId, nFileId, nGeneration);
    extendfs::CExtendFSManager::EntryStat stat;
    // The size has to be taken now, since it cannot be asked for once the file is gone.
    if (!g_sPathManager.GetExtendFS()->GetFileStat(sPath.c_str(), stat, error)) {
        // Only a file that does not exist counts as missing. Other failures, such as denied
        // access, are passed on, so a generation that may still exist is not treated as absent.
        if (error.m_nNumber != ENOENT)
            return false;
        error.Clear();
        bMissing = true;
        return true;
    }
    if (stat.bIsDirectory) {
        // A generation is a file; a directory at its path is left alone.
        error.SetError(EISDIR, sPath.c_str(), 0x307);
        return false;
    }
    CSimpleErrorHolder failures;
    if (!DeleteStoredFile(sPath, &failures)) {
        // The first recorded failure is passed on; if none was recorded, EIO stands in so that the
        // false result carries an error.
        if (!failures.m_Errors.empty())
            error = failures.m_Errors.front();
        else
            error.SetError(EIO, sPath.c_str(), 0x307);
        return false;
    }
    nFreed = stat.nSize;
    return true;
}

// Writes the deletion's log record. The generation is already gone by then, so a failed write is
// added to the session's errors and does not change the result of the deletion.
void CBackupActivity::LogDeletion(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                  int64_t nGeneration, int64_t nSize)
{
    FileDeleteLogRecord record;
    record.delete_time = static_cast<int32_t>(std::time(nullptr));
    record.delete_type = static_cast<int32_t>(m_Start.nDeleteType);
    record.bset_type = m_Start.nSetType;
    record.qvbox_snum = m_Client.sClientNumber;
    record.bset_name = m_Start.sSetName;
    // Application 3, directory 7, file 12 and generation 2 give the directory name "3/7" and the
    // file name "12.2".
    record.dir_name = std::to_string(nApplicationId) + "/" + std::to_string(nDirectoryId);
    record.file_name = std::to_string(nFileId) + "." + std::to_string(nGeneration);
    record.user_name = m_Start.sUserName;
    record.backup_time = static_cast<int32_t>(m_Start.nSyncTime);
    record.file_size = nSize;
    CApiError error;
    if (!g_GDPRManager.LogFileDelete(record, error))
        AddError(error);
}
