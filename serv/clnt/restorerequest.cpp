#include "serv/clnt/restorerequest.h"

#include <memory>
#include <string>

#include "activity/restoreactivity.h"
#include "api/apimanager.h"
#include "extendfs/dirdesc.h"
#include "extendfs/dirdescsync.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "serv/clnt/clientsession.h"
#include "system/clientfilequeue.h"

namespace {

constexpr int32_t kRestoreErrorType = 0x301;
// The backup-set lock's holder kind of a restore session.
constexpr int32_t kRestoreLockType = 3;
constexpr int32_t kDisabledSetOptions = kRestoreOptDisabledA | kRestoreOptDisabledB;

bool Refuse(CApiError& error, const char* pszKey)
{
    SetKeyError(error, kRestoreErrorType, pszKey);
    return false;
}

bool RefuseKind(CApiError& error, const std::string& sKind)
{
    SetKeyError(error, kRestoreErrorType, "QVERR_RESTORE_KIND_NOT_AVAILABLE", sKind);
    return false;
}

// The work the request's options and kind ask for is one this server does
// (a restore session): true; else false with the refusal.
bool CheckRestoreKind(const RestoreRequestReq& request, CApiError& error)
{
    if ((request.m_nOptions & kDisabledSetOptions) != 0) {
        SetKeyError(error, kRestoreErrorType, "RODOZIRIZ_DISABLED_FEATURE_ERR", "Shared/Attached");
        return false;
    }
    if ((request.m_nOptions & kRestoreOptMediaOrder) != 0)
        return RefuseKind(error, "media order");
    if ((request.m_nOptions & kRestoreOptRefused) != 0)
        return Refuse(error, "QVERR_INVALID_OPERATION");
    if ((request.m_nOptions & kRestoreOptArchive) != 0)
        return RefuseKind(error, "archive request");
    if (request.m_nRequestKind == kRestoreKindValidate)
        return RefuseKind(error, g_ResourceReader.getActivityName("VALIDATION"));
    if (request.m_nRequestKind == kRestoreKindNativeTransfer)
        return RefuseKind(error, "native archive");
    return true;
}

// The set's description is in step with the client's time.  A failure
// ends the request only with strict synchronisation.
bool CheckSetSync(const std::string& sFolder, const RestoreRequestReq& request, int64_t nStatus, CApiError& error)
{
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError loadError;
    bool bInStep = false;
    if (!desc.Load(sFolder, loadError)) {
        SetKeyError(error, kRestoreErrorType, "RODOZIRIZ_BSET_NOT_SYNC_ERR");
        error.AddErrorText(loadError.m_sText.c_str());
    } else {
        bInStep = CheckBackupSetSync(desc, sFolder, request.m_nSyncTime, (nStatus & 1) != 0, error);
    }
    if (bInStep || request.m_nStrictSync == 0) {
        error = CApiError();
        return true;
    }
    return false;
}

}  // namespace

bool StartRestoreSession(Api_Server_Manager* pDispatcher, const RestoreRequestReq& request, int64_t nStatus,
                         CApiError& error)
{
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (pSession == nullptr)
        return Refuse(error, "QVERR_INVALID_OPERATION");
    if (!CheckRestoreKind(request, error))
        return false;
    // One session at a time on a connection: a start while one runs would
    // end the running one.
    if (pSession->HasRunningActivity())
        return Refuse(error, "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION");
    // The set's number names a directory of the client's tree.
    if (request.m_nBackupSetId < 1)
        return Refuse(error, "QVERR_INVALID_DIR_LOCATION");

    const ClientSessionIds ids = pSession->SessionIds();
    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(ids.nAccountId, ids.nClientId, request.m_nBackupSetId, kLockModeReadOnly,
                                       kRestoreLockType, g_ResourceReader.getActivityName("RESTORE"), pLock, error))
        return false;

    std::string sFolder;
    g_sPathManager.GetSetPath(sFolder, ids.nAccountId, ids.nClientId, request.m_nBackupSetId);
    if (!CheckSetSync(sFolder, request, nStatus, error))
        return false;

    const std::shared_ptr<Api_Manager> pConnection = pDispatcher->GetConnection();
    // The session's sends go through the connection's file queue: the
    // dispatcher itself.
    const std::shared_ptr<IClientFileQueue> pFileQueue =
        std::dynamic_pointer_cast<IClientFileQueue>(pDispatcher->GetSelf().lock());
    if (!pConnection || !pConnection->IsConnected() || !pFileQueue)
        return Refuse(error, "ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START");

    RestoreSessionStart start;
    start.nRequestFlags = static_cast<uint32_t>(request.m_nOptions);
    start.sDescription = request.m_sBackupSetName;
    start.nAccountId = ids.nAccountId;
    start.nClientId = ids.nClientId;
    start.nSetId = request.m_nBackupSetId;
    start.nThreadCount = request.m_nRestoreThreads;
    start.nReason = request.m_nRestoreReason;
    start.sClientNumber = pDispatcher->GetUserName();
    auto pActivity = std::make_shared<CRestoreActivity>(start, pConnection, pFileQueue);
    pActivity->HoldSetLock(pLock);
    if (!pSession->StartSessionActivity(pActivity, error))
        return false;
    GetQvDirector().SetActivityOwnership(pActivity->GetActivityId(), pLock);
    return true;
}

int SysOnRestoreRequest(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pRestore = dynamic_cast<RestoreRequest_Request_Msg*>(pRequest);
    if (nOperation != 0 || pRestore == nullptr || ClientSessionOf(pDispatcher) == nullptr) {
        SetKeyError(pResponse->m_Error, kRestoreErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    StartRestoreSession(pDispatcher, pRestore->m_Header, pRequest->m_nStatus, pResponse->m_Error);
    return 0;
}
