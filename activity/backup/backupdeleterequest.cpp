// The backup session's DeleteRequest operations 0 to 3 and the deletion of
// one stored generation (DeleteGeneration): the generations the client lists
// for one directory are deleted (2) or handed to archiving ahead of their
// deletion (0).
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "activity/backup/backupactivity.h"
#include "activity/deletion/storedgeneration.h"
#include "extendfs/dirdesc.h"
#include "api/apimanager.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvdelta/cqvrecycle.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storedrecordio.h"
#include "system/stores/zekstub.h"
#include "system/stores/zekstubcache.h"
#include "util/configids.h"
#include "util/settings.h"

namespace backupdelete {
namespace {

constexpr int32_t kRequestErrorType = 0x301;
// The set type whose sessions accept DeleteRequest operations 1 and 3
// without effect.
constexpr int32_t kSetTypeAcceptingNoOps = 3;
constexpr int32_t kDeleteErrorType = 0x307;
// Kind bits of a generation that later deltas build on (a delta or a
// master), and of one linked into a library.
constexpr uint64_t kDependedOnBits = 0xC000;
constexpr uint64_t kLibraryLinkBits = 0xE0000;
// Options bit of a DeleteRequest item: recycle the master afterwards.
constexpr int64_t kOptionRecycleMaster = 0x1;

}  // namespace
}  // namespace backupdelete

void CBackupActivity::OnDeleteRequest(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                      int nOperation)
{
    if (pRequest->m_pManager) {
        std::lock_guard<std::mutex> lock(m_ArchiverMutex);
        m_pReportConnection = pRequest->m_pManager;
    }
    HandleDeleteRequest(&DirStore(), pRequest, pResponse, nOperation);
}

bool CBackupActivity::HandleDeleteRequest(CDirStore* pDirStore, Abstract_Api_Structure* pRequest,
                                          Abstract_Api_Structure* pResponse, int nOperation)
{
    switch (nOperation) {
    case kDeleteOpAddZek:
        ArchiveGenerations(pRequest, pResponse);
        return true;
    case kDeleteOpDeleteGeneration:
        DeleteGenerations(pDirStore, pRequest, pResponse);
        return true;
    case kDeleteOpDeleteLast:
    case kDeleteOpRequest:
        if (m_Start.nSetType == backupdelete::kSetTypeAcceptingNoOps)
            return true;
        break;
    default:
        break;
    }
    SetKeyError(pResponse->m_Error, backupdelete::kRequestErrorType, "QVERR_OPERATION_UNEXPECTED",
                "Backup Delete Request");
    return true;
}

void CBackupActivity::ArchiveGenerations(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse)
{
    auto* pArchive = dynamic_cast<DeleteRequest_Request_Msg*>(pRequest);
    if (pArchive == nullptr) {
        SetKeyError(pResponse->m_Error, backupdelete::kRequestErrorType, "QVERR_INVALID_OPERATION");
        return;
    }
    const int64_t nApplicationId = pArchive->m_Header.m_nDirKey1;
    const int64_t nDirectoryId = pArchive->m_Header.m_nDirKey2;
    for (const DeleteRequestList& item : pArchive->m_Items) {
        CApiError error;
        if (!ArchiveBeforeDelete(nApplicationId, nDirectoryId, item.m_nFileId, item.m_nGeneration, error))
            pResponse->m_Error = error;
    }
}

void CBackupActivity::DeleteGenerations(CDirStore* pDirStore, Abstract_Api_Structure* pRequest,
                                        Abstract_Api_Structure* pResponse)
{
    auto* pDelete = dynamic_cast<DeleteRequest_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<DeleteRequest_Response_Msg*>(pResponse);
    if (pDelete == nullptr || pAnswer == nullptr) {
        SetKeyError(pResponse->m_Error, backupdelete::kRequestErrorType, "QVERR_INVALID_OPERATION");
        return;
    }
    const int64_t nApplicationId = pDelete->m_Header.m_nDirKey1;
    const int64_t nDirectoryId = pDelete->m_Header.m_nDirKey2;
    // Ids below 1 name no stored directory: no path is built for them.
    if (nApplicationId < 1 || nDirectoryId < 1) {
        SetKeyError(pAnswer->m_Error, backupdelete::kRequestErrorType, "QVERR_INVALID_DIR_LOCATION");
        return;
    }
    const std::string sDirectoryPath = DeleteLogDirectory(pDirStore, nApplicationId, nDirectoryId);
    std::vector<std::pair<int64_t, int64_t>> missing;
    for (const DeleteRequestList& item : pDelete->m_Items) {
        if (item.m_nFileId < 1 || item.m_nGeneration < 1) {
            SetKeyError(pAnswer->m_Error, backupdelete::kRequestErrorType, "QVERR_INVALID_DIR_LOCATION");
            continue;
        }
        int64_t nFreedStored = 0;
        int64_t nFreedProtected = 0;
        int nKind = 2;
        CApiError error;
        if (!DeleteGeneration(nApplicationId, nDirectoryId, item.m_nFileId, item.m_nGeneration, item.m_nItemFlags,
                              nFreedStored, nFreedProtected, nKind, error, sDirectoryPath)) {
            pAnswer->m_Error = error;
            continue;
        }
        if (nKind == 2) {
            missing.emplace_back(item.m_nFileId, item.m_nGeneration);
            continue;
        }
        if (nKind != 1)
            continue;
        pAnswer->m_Items.push_back(item);
        m_sizeCache.AddSize(nFreedStored, nFreedProtected);
        if (FitsIdCacheKey(item.m_nFileId) && FitsIdCacheKey(item.m_nGeneration)) {
            if (auto pEntry = DirectoryEntry(nApplicationId, nDirectoryId))
                pEntry->RemoveEntry(item.m_nFileId, item.m_nGeneration);
        }
    }
    if (!missing.empty()) {
        CApiError error;
        MarkStubDeleted(nApplicationId, nDirectoryId, missing, error);
        if (error.m_nNumber != 0)
            pAnswer->m_Error = error;
    }
    // The generations deleted go back with a failure of another item (its
    // number and type word); with none the error goes with its text.
    pAnswer->m_bBodyWithError = !pAnswer->m_Items.empty();
}

std::string CBackupActivity::DeleteLogDirectory(CDirStore* pDirStore, int64_t nApplicationId,
                                                int64_t nDirectoryId)
{
    // The directory is registered in the set's directory store; the path of
    // its description names it in the log.  Without a store (or for ids the
    // store cannot hold) the stored path of the directory names it.
    if (pDirStore != nullptr && FitsIdCacheKey(nApplicationId) && FitsIdCacheKey(nDirectoryId)) {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        std::string sPath;
        CApiError error;
        if (pDirStore->AddEntry(nApplicationId, nDirectoryId, desc,
                                sPath, error))
            return sPath;
        AddError(error);
    }
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber, nApplicationId,
                              nDirectoryId);
    return sPath;
}

void CBackupActivity::MarkStubDeleted(int64_t nApplicationId, int64_t nDirectoryId,
                                      const std::vector<std::pair<int64_t, int64_t>>& generations, CApiError& error)
{
    // Generations stored nowhere may still stand in the archive stub.  It is
    // opened for writing with the push time it carries, so that its header
    // stays as it is.
    const uint32_t nPushTime = CZekStub(&g_sPathManager)
                                   .ReadPushTime(m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber,
                                                 nApplicationId, nDirectoryId, 0, extendfs::g_DefaultScanModeInfo);
    if (nPushTime == 0)
        return;   // no stub
    std::shared_ptr<CZekStub> pStub =
        m_pStubs->GetStub(nApplicationId, nDirectoryId, 0, nPushTime, extendfs::g_DefaultScanModeInfo);
    if (!pStub)
        return;
    for (const auto& generation : generations) {
        CApiError failure;
        if (!pStub->Remove(generation.first, generation.second, failure))
            error = failure;
    }
}

bool CBackupActivity::DeleteGeneration(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                       int64_t nGeneration, int64_t nOptions, int64_t& nFreedStored,
                                       int64_t& nFreedProtected, int& nKindResult, CApiError& error,
                                       const std::string& sDirectoryPath)
{
    using namespace backupdelete;
    nFreedStored = 0;
    nFreedProtected = 0;
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber, nApplicationId,
                              nDirectoryId, nFileId, nGeneration);

    // 1. The generation: in the directory's file store, else its stored file.
    std::shared_ptr<CFileStore> pStore;
    if (FitsIdCacheKey(nFileId) && FitsIdCacheKey(nGeneration))
        pStore = m_pFileStores->Get(nApplicationId, nDirectoryId, CFileStore::MODE_WRITE_EXISTING);
    const bool bInStore = pStore && pStore->IsOpen() && pStore->HasEntry(nFileId, nGeneration);
    QvDataReaderHold generation;
    if (bInStore) {
        generation.Reset(pStore->OpenEntry(nFileId, nGeneration, error).release());
    } else {
        extendfs::CExtendFSManager::EntryStat stat;
        if (!g_sPathManager.GetExtendFS()->GetFileStat(sPath.c_str(), stat, error)) {
            if (error.m_nNumber != ENOENT) {
                extendfs::AddPathText(error, sPath.c_str());
                return false;
            }
            // 2. Stored nowhere: untouched, and no error.
            error.Clear();
            return true;
        }
        if (stat.bIsDirectory) {
            // A generation is a file; a directory at its path is left alone.
            error.SetError(EISDIR, sPath.c_str(), kDeleteErrorType);
            return false;
        }
        generation.Reset(storeditems::OpenStoredFile(sPath, storeditems::kOpenRead, error));
    }
    if (generation.Get() == nullptr) {
        extendfs::AddPathText(error, sPath.c_str());
        return false;
    }

    // 3. Its headers and name.
    nKindResult = 0;
    extendfs::CDataHeader header;
    extendfs::CDeltaHeader delta;
    std::string sStoredName;
    if (!ReadFileHeaderNameAndDelta(*generation.Get(), header, delta, sStoredName, error)) {
        // 4. A generation that cannot be read cannot be archived or its
        // chain followed: it is kept, and the client and the activity are
        // told.
        extendfs::AddPathText(error, sPath.c_str());
        ReportWarning(error);
        error.Clear();
        return true;
    }
    generation.Reset(nullptr);   // closed before it is deleted

    // 5. Under a delete lock nothing goes that was not archived.
    if (DeletionsLocked() && !ArchiveGeneration(pStore, nApplicationId, nDirectoryId, nFileId, nGeneration, error)) {
        extendfs::AddPathText(error, sPath.c_str());
        if (Settings().GetBool(configid::kBackupSwitch))
            return false;
        ReportWarning(error);
        error.Clear();
        return true;
    }

    const StoredFileKey key{m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber, nApplicationId,
                            nDirectoryId, nFileId, nGeneration};
    if ((header.fileFlags & kDependedOnBits) != 0) {
        // 6. It takes part in a delta chain: recycled when a later
        // generation builds on it, else deleted with the recycled
        // generations behind it (its dependent rebuilt as a master first).
        SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_RECONSTRUCTION"));
        RecycleFlags flags;
        flags.bAllowPass = 1;
        int64_t nChange = 0;
        const bool bTaken = FollowDeltaLinkChain(flags, key, this, nChange, header, delta);
        if (flags.bDeletedFailed != 0)
            NoteGenerationDropped();
        if (!bTaken) {
            SetKeyError(error, kDeleteErrorType, "QVERR_MASTER_RECONSTRUCT_FAILED");
            extendfs::AddPathText(error, sPath.c_str());
            return false;
        }
        nFreedStored += nChange;
    } else {
        // 7. Deleted where it is stored.
        if (!RemoveStoredGeneration(bInStore ? pStore.get() : nullptr, sPath, nFileId, nGeneration, error))
            return false;
        nFreedStored -= header.userValue;
    }

    // 8. What went with it.
    nFreedProtected = -static_cast<int64_t>(header.fileSize);
    if ((header.fileFlags & kLibraryLinkBits) != 0) {
        if (std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues())
            pQueues->QueueLibFilesRemoval(m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber,
                                          nApplicationId, nDirectoryId, nFileId, nGeneration);
    }
    if ((nOptions & kOptionRecycleMaster) != 0) {
        // The generation itself is gone: what the recycle pass over the
        // file's other generations reports is no failure of the deletion.
        // The pass sends its size changes to the director itself.
        RecycleFlags flags;
        flags.bAllowPass = 1;
        int64_t nPassSize = 0;
        if (RecycleMasterFile(flags, key, nPassSize, this))
            nFreedStored += nPassSize;
        if (flags.bDeletedFailed != 0)
            NoteGenerationDropped();
    }
    {
        std::lock_guard<std::mutex> lock(m_BookMutex);
        m_nDeletedBytes -= nFreedStored;
        ++m_nDeletedItems;
    }

    // 9. The file-delete log.
    LogDeletion(sDirectoryPath, sStoredName, header);

    // 10. Deleted.
    nKindResult = 1;
    error.Clear();
    return true;
}

void CBackupActivity::NoteGenerationDropped()
{
    SetMasterRebuildNotice(1);
    OnSessionEnd(true);
}

void CBackupActivity::ReportWarning(CApiError& error)
{
    error.m_nType = error.Category() | 0x200;
    AddError(error);
    if (std::shared_ptr<Api_Manager> pConnection = ReportConnection())
        SendErrorReport(pConnection, error);
}

std::shared_ptr<Api_Manager> CBackupActivity::ReportConnection()
{
    std::lock_guard<std::mutex> lock(m_ArchiverMutex);
    return m_pReportConnection.lock();
}

void CBackupActivity::LogDeletion(const std::string& sDirectoryPath, const std::string& sStoredName,
                                  const extendfs::CDataHeader& header)
{
    FileDeleteLogContext context;
    context.nDeleteType = static_cast<int32_t>(m_Start.nDeleteType);
    context.nSetType = m_Start.nSetType;
    context.sClientNumber = m_Client.sClientNumber;
    context.sSetName = m_Start.sSetName;
    context.sUserName = m_Start.sUserName;
    CApiError error;
    if (!LogGenerationDelete(context, sDirectoryPath, sStoredName, header, error))
        AddError(error);
}
