#include "serv/clnt/syncdir.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "activity/sync/syncactivity.h"
#include "api/apimanager.h"
#include "api/eventlog.h"
#include "extendfs/dataheader.h"
#include "extendfs/diriterator.h"
#include "extendfs/dirdesc.h"
#include "extendfs/dirdescsync.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/backupstatusrecords.h"
#include "ombrixapi/records/dirsyncrecords.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/clientsetlock.h"
#include "system/stores/filestore.h"
#include "system/stores/storedheaderreaders.h"
#include "util/configids.h"
#include "util/settings.h"

// Named, not anonymous: the unity build joins this file with the other
// handlers'.
namespace syncdirstart {

constexpr int32_t kSyncErrorType = 0x301;
constexpr int64_t kSyncDirStrictFlags = kSyncDirNoFollowUp | kSyncDirFileMode;

// Guards g_Pause; a leaf (the pause runs on a copy).
std::mutex g_PauseLock;
SyncRebuildPause g_Pause;

void PauseBeforeNextAttempt()
{
    SyncRebuildPause pause;
    {
        std::lock_guard<std::mutex> lock(g_PauseLock);
        pause = g_Pause;
    }
    if (pause)
        pause();
    else
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

bool Refuse(CApiError& error, const char* pszKey)
{
    SetKeyError(error, kSyncErrorType, pszKey);
    return false;
}

bool RefuseWithPath(CApiError& error, const char* pszKey, const std::string& sPath)
{
    SetKeyError(error, kSyncErrorType, pszKey);
    error.AddErrorText(sPath.c_str());
    return false;
}

// Who the event-log rows of a start name.
struct SessionOrigin {
    std::string sLoginName;
    int64_t nActivityId = 0;
    std::string sPeer;
};

// The link cache of the extended file system switched off and emptied for
// as long as the object lives; switched on again on every way out.
class CLinkCacheSuspension {
public:
    CLinkCacheSuspension()
    {
        GetQvDirector().DisableExtLinkCache();
        GetQvDirector().InvalidateExtRootCache(0, 0, 0);
    }
    ~CLinkCacheSuspension() { GetQvDirector().EnableExtLinkCache(); }
    CLinkCacheSuspension(const CLinkCacheSuspension&) = delete;
    CLinkCacheSuspension& operator=(const CLinkCacheSuspension&) = delete;
};

// Lists the directory whole.  False when it cannot be listed; else true
// with bHasEntries.
bool ListWhole(const std::string& sPath, bool& bHasEntries, CApiErrorHolder& holder)
{
    bHasEntries = false;
    CApiError error;
    std::unique_ptr<extendfs::CExtDirIterator> pIterator =
        g_sPathManager.GetExtendFS()->ListDirectory(sPath.c_str(), error, extendfs::g_DefaultScanModeInfo, &holder);
    if (!pIterator) {
        holder.AddError(error);
        return false;
    }
    std::string sName;
    while (pIterator->Next(sName))
        bHasEntries = true;
    return true;
}

// The listing and repair of the set's tree, with the link cache off (step
// f to h of the rebuild).  True when the set's directory was listed and has
// entries.
bool RebuildSetTree(const ClientSessionIds& ids, int64_t nSetId, const SessionOrigin& origin)
{
    CSimpleErrorHolder holder;
    bool bFound = false;
    {
        CLinkCacheSuspension suspension;
        std::string sLevel = "data/";
        bool bHasEntries = false;
        const int64_t levels[][3] = {{ids.nAccountId, 0, 0}, {ids.nAccountId, ids.nClientId, 0},
                                     {ids.nAccountId, ids.nClientId, nSetId}};
        bool bListed = ListWhole(sLevel, bHasEntries, holder);
        for (size_t n = 0; bListed && n < sizeof levels / sizeof levels[0]; ++n) {
            g_sPathManager.GetSetPath(sLevel, levels[n][0], levels[n][1], levels[n][2]);
            bListed = ListWhole(sLevel, bHasEntries, holder);
        }
        // Only a set directory listed whole tells whether the set is there:
        // a listing that failed says nothing, and nothing is removed.
        if (bListed) {
            if (bHasEntries) {
                bFound = true;
                extendfs::ScanModeInfo recovery;
                recovery.m_bRecoveryMode = true;
                CDirDesc desc(g_sPathManager.GetExtendFS());
                CApiError loadError;
                if (!desc.Load(sLevel, loadError, recovery, &holder))
                    holder.AddError(loadError);
            } else {
                g_sPathManager.GetExtendFS()->RemoveTree(sLevel.c_str(), &holder);
            }
        }
    }
    for (const CApiError& error : holder.m_Errors)
        LogApiError(error, origin.sLoginName.c_str(), origin.nActivityId, origin.sPeer.c_str());
    return bFound;
}

// Step 5: the rebuild of a set whose description is missing (bMissing) or
// that setting 19 rebuilds at every start.  False with the error when the
// start ends.
bool RebuildSet(const ClientSessionIds& ids, int64_t nSetId, const std::string& sSetPath, bool bMissing,
                SyncDirReq& header, const SessionOrigin& origin, CApiError& error)
{
    if (Settings().GetBool(configid::kReadOnlyServer))
        return RefuseWithPath(error, "QVERR_QVSYS_READ_ONLY", sSetPath);

    const std::string sActivityName = g_ResourceReader.getActivityName("SYNCHRONIZATION");
    std::shared_ptr<CBackupSetLock> pRebuildLock;
    CApiError lockError;
    for (int nAttempt = 1;; ++nAttempt) {
        lockError = CApiError();
        if (GetQvDirector().LockBackupSet(kSyncRebuildLockId, kSyncRebuildLockId, kSyncRebuildLockId,
                                          kLockModeReadWrite, kSyncRebuildLockType, sActivityName, pRebuildLock,
                                          lockError, -1, false))
            break;
        if (nAttempt >= kRebuildLockAttempts) {
            error = lockError;
            error.AddErrorText(sSetPath.c_str());
            return false;
        }
        PauseBeforeNextAttempt();
    }

    if (!g_FileSysMonitor.WriteMountMarkers(error)) {
        error.AddErrorText(sSetPath.c_str());
        return false;
    }
    header.m_nFlags |= kSyncDirSetCreated;
    const bool bFound = RebuildSetTree(ids, nSetId, origin);
    pRebuildLock.reset();
    if (bMissing && !bFound)
        return RefuseWithPath(error, "RODOZIRIZ_SET_NOT_FOUND_ERR", sSetPath);
    return true;
}

// Step 6: the set's description against the client's view.
bool CheckDescription(const std::string& sSetPath, const SyncDirReq& header, int64_t nStatus, CApiError& error)
{
    const bool bStrict = (header.m_nFlags & kSyncDirStrictFlags) != 0;
    CDirDesc desc(g_sPathManager.GetExtendFS());
    if (desc.Load(sSetPath, error)) {
        if (bStrict)
            return CheckBackupSetSync(desc, sSetPath, header.m_nSetTime, (nStatus & 1) != 0, error);
        return !CheckInitialBackupImported(desc, error, true, sSetPath.c_str());
    }
    if (bStrict)
        return RefuseWithPath(error, "RODOZIRIZ_BSET_NOT_SYNC_ERR", sSetPath);
    return true;
}

bool StartSync(Api_Server_Manager* pDispatcher, IClientSession& session, const SyncDir_Request_Msg& request,
               CApiError& error)
{
    SyncDirReq header = request.m_Header;
    if (header.m_nSetId < 1) {
        SetKeyError(error, kSyncErrorType, "QVERR_OPERATION_UNEXPECTED", "SyncDir");
        return false;
    }
    if ((header.m_nFlags & kSyncDirRefusedFlags) != 0) {
        SetKeyError(error, kSyncErrorType, "RODOZIRIZ_DISABLED_FEATURE_ERR", "Shared/Attached");
        return false;
    }
    if (session.HasRunningActivity())
        return Refuse(error, "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION");

    const ClientSessionIds ids = session.SessionIds();
    const bool bReadOnly = Settings().GetBool(configid::kReadOnlyServer);
    std::shared_ptr<CBackupSetLock> pLock;
    if (!LockClientSet(ids.nAccountId, ids.nClientId, header.m_nSetId,
                       bReadOnly ? kLockModeReadOnly : kLockModeReadWrite, kSyncLockType,
                       g_ResourceReader.getActivityName("SYNCHRONIZATION"), pLock, error, true))
        return false;

    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, ids.nAccountId, ids.nClientId, header.m_nSetId);
    const bool bMissing = !g_sPathManager.GetExtendFS()->DirDescExists(sSetPath);
    if (bMissing || Settings().GetBool(configid::kSyncRebuildEveryStart)) {
        const SessionOrigin origin{pDispatcher->GetUserName(), session.ActivityId(), pDispatcher->GetOriginText()};
        if (!RebuildSet(ids, header.m_nSetId, sSetPath, bMissing, header, origin, error))
            return false;
    }

    if (!CheckDescription(sSetPath, header, request.m_nStatus, error))
        return false;

    error = CApiError();
    if (GetQvDirector().CheckSizeCookie(ids.nClientId, header.m_nSetId, header.m_sSizeCookie, error)) {
        header.m_nFlags &= ~kSyncDirSizeMismatch;
    } else if ((header.m_nFlags & kSyncDirStrictFlags) != 0) {
        error.AddErrorText(sSetPath.c_str());
        return false;
    } else {
        header.m_nFlags |= kSyncDirSizeMismatch;
    }
    error = CApiError();

    const std::shared_ptr<Api_Manager> pConnection = pDispatcher->GetConnection();
    const std::shared_ptr<Api_Server_Manager> pSelf = pDispatcher->GetSelf().lock();
    if (!pConnection || !pConnection->IsConnected() || !pSelf)
        return Refuse(error, "ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START");

    std::unique_ptr<SyncDir_Request_Msg> pHeld(dynamic_cast<SyncDir_Request_Msg*>(request.Clone()));
    if (!pHeld)
        return Refuse(error, "QVERR_INVALID_OPERATION");
    pHeld->m_Header = header;
    const int nSessionType = session.LoginDetails().m_nClientKind;
    auto pActivity = std::make_shared<CSyncActivity>(pSelf, std::move(pHeld), nSessionType);
    pActivity->SetOwner(kSystemOwnerId, pDispatcher->GetUserName().c_str());
    pActivity->SetClientIds(ids.nAccountId, ids.nClientId);
    pActivity->SetDescription(CSyncActivity::Description(header.m_sDescription, nSessionType).c_str());
    pActivity->HoldSetLock(pLock);
    if (!session.StartSessionActivity(pActivity, error))
        return false;
    GetQvDirector().SetActivityOwnership(pActivity->GetActivityId(), pLock);
    return true;
}

void AnswerStamp(IClientSession& session, const SyncDir_Request_Msg& request, SyncDir_Response_Msg& response)
{
    const int64_t nSetId = request.m_Header.m_nSetId;
    if (nSetId < 1) {
        Refuse(response.m_Error, "QVERR_INVALID_DIR_LOCATION");
        return;
    }
    const ClientSessionIds ids = session.SessionIds();
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, ids.nAccountId, ids.nClientId, nSetId);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    const bool bLoaded = desc.Load(sSetPath, response.m_Error);
    SyncDirList& item = response.m_Items.emplace_back();
    item.m_nSortKey1 = nSetId;
    item.m_nField2 = bLoaded ? desc.syncTime : 0;
}

// The file store of the directory the items ask about, opened for reading
// once per run of items of one directory.
class CUnconfirmedStore {
public:
    CUnconfirmedStore(const ClientSessionIds& ids, int64_t nSetId) : m_Ids(ids), m_nSetId(nSetId) {}

    // The open store of the directory; null when it has none or it cannot
    // be opened.
    CFileStore* For(int64_t nAppId, int64_t nDirId)
    {
        if (nAppId != m_nAppId || nDirId != m_nDirId) {
            m_nAppId = nAppId;
            m_nDirId = nDirId;
            m_Store.Close();
            CApiError ignored;
            m_Store.Open(m_Ids.nAccountId, m_Ids.nClientId, m_nSetId, nAppId, nDirId, ignored, CFileStore::MODE_READ);
        }
        return m_Store.IsOpen() ? &m_Store : nullptr;
    }

private:
    const ClientSessionIds m_Ids;
    const int64_t m_nSetId;
    int64_t m_nAppId = 0;
    int64_t m_nDirId = 0;
    CFileStore m_Store{&g_sPathManager};
};

// The item's status: the generation's entry in its directory's file store
// (small files are kept there), else its own stored file.
void CheckUnconfirmed(CUnconfirmedStore& stores, const ClientSessionIds& ids, int64_t nSetId,
                      SyncUnconfirmedList& item)
{
    item.m_nStatus = kUnconfirmedNotStored;
    if (item.m_nAppId < 1 || item.m_nDirId < 1 || item.m_nFileId < 1 || item.m_nGenId < 1)
        return;
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, ids.nAccountId, ids.nClientId, nSetId, item.m_nAppId, item.m_nDirId,
                              item.m_nFileId, item.m_nGenId);
    CFileStore* pStore = stores.For(item.m_nAppId, item.m_nDirId);
    CApiError error;
    if ((pStore == nullptr || !pStore->HasEntry(item.m_nFileId, item.m_nGenId)) &&
        !g_sPathManager.GetExtendFS()->CheckExists(sPath.c_str(), error))
        return;
    item.m_nStatus = kUnconfirmedHeaderUnreadable;
    extendfs::CDataHeader header;
    if (!ReadGenerationHeader(pStore, sPath, item.m_nFileId, item.m_nGenId, header, error))
        return;
    item.m_nStatus = kUnconfirmedStored;
    item.m_nBackupTime = header.backupTime;
    item.m_dStoredSize = static_cast<double>(header.userValue);
}

}  // namespace syncdirstart


SyncRebuildPause SetSyncRebuildPause(SyncRebuildPause pause)
{
    std::lock_guard<std::mutex> lock(syncdirstart::g_PauseLock);
    std::swap(syncdirstart::g_Pause, pause);
    return pause;
}

int SysOnSyncDir(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pSync = dynamic_cast<SyncDir_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<SyncDir_Response_Msg*>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if ((nOperation != kSyncDirOpStart && nOperation != kSyncDirOpStamp) || pSync == nullptr || pAnswer == nullptr ||
        pSession == nullptr) {
        syncdirstart::Refuse(pResponse->m_Error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    if (nOperation == kSyncDirOpStamp)
        syncdirstart::AnswerStamp(*pSession, *pSync, *pAnswer);
    else
        syncdirstart::StartSync(pDispatcher, *pSession, *pSync, pResponse->m_Error);
    return 0;
}

int SysOnSyncUnconfirmed(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAsk = dynamic_cast<SyncUnconfirmed_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<SyncUnconfirmed_Response_Msg*>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != 0 || pAsk == nullptr || pAnswer == nullptr || pSession == nullptr) {
        syncdirstart::Refuse(pResponse->m_Error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const int64_t nSetId = pAsk->m_Header.m_nSetId;
    if (nSetId < 1) {
        syncdirstart::Refuse(pResponse->m_Error, "QVERR_INVALID_DIR_LOCATION");
        return 0;
    }
    const ClientSessionIds ids = pSession->SessionIds();
    const int32_t nLockType =
        (pAsk->m_Header.m_nBackupFlags & kUnconfirmedHighLockFlag) != 0 ? kUnconfirmedLockTypeHigh : kUnconfirmedLockType;
    std::shared_ptr<CBackupSetLock> pLock;
    if (!LockClientSetNow(ids.nAccountId, ids.nClientId, nSetId, kLockModeReadOnly, nLockType,
                          g_ResourceReader.getActivityName("BACKUP"), pLock, pResponse->m_Error))
        return 0;
    syncdirstart::CUnconfirmedStore stores(ids, nSetId);
    for (const SyncUnconfirmedList& asked : pAsk->m_Items) {
        SyncUnconfirmedList item = asked;
        syncdirstart::CheckUnconfirmed(stores, ids, nSetId, item);
        pAnswer->m_Items.push_back(item);
    }
    return 0;
}
