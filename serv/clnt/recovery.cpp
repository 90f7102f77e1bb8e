/*
 * Turns a logged-in client's request for its own database copies into a running activity. Cheap
 * checks come first, then the shared lock, then the connection and its file queue, so a refused
 * request never builds an activity. Up to the start, each exit returns 0 with the error in the
 * response; after it, the activity's own return value is passed on.
 */
#include "serv/clnt/recovery.h"

#include <memory>
#include <string>

#include "activity/clientdb/clntdbrecoveryactivity.h"
#include "api/apimanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clientlibraryrecords.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/clientsetlock.h"
#include "system/chain/clientfilequeue.h"

namespace {

constexpr int32_t kRecoveryErrorType = 0x301;
// The client database's pseudo set and the lock's holder kind.
constexpr int64_t kClientDatabaseSet = -2;
constexpr int32_t kRecoveryLockType = 3;

// Returns the 0 the handler must answer, so that a refusal is a single return statement.
int Refuse(Abstract_Api_Structure* pResponse, const char* pszKey)
{
    SetKeyError(pResponse->m_Error, kRecoveryErrorType, pszKey);
    return 0;
}

}  // namespace

int SysOnRecovery(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation)
{
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    // The cast serves only as a type test, and a null request fails it too; the request itself
    // goes on to the activity unchanged.
    if (nOperation != 0 || dynamic_cast<Recovery_Request_Msg*>(pRequest) == nullptr || pSession == nullptr)
        return Refuse(pResponse, "QVERR_INVALID_OPERATION");
    // One session at a time on a connection: a start while one runs would
    // end the running one.
    if (pSession->HasRunningActivity())
        return Refuse(pResponse, "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION");

    const ClientSessionIds ids = pSession->SessionIds();
    const std::string sName = g_ResourceReader.getActivityName("CLNT_DB_RECOVERY");
    std::shared_ptr<CBackupSetLock> pLock;
    // The lock call has already put its error into the response, so a plain 0 is returned; Refuse
    // would overwrite it.
    if (!LockClientSet(ids.nAccountId, ids.nClientId, kClientDatabaseSet, kLockModeReadOnly, kRecoveryLockType, sName,
                       pLock, pResponse->m_Error))
        return 0;

    const std::shared_ptr<Api_Manager> pConnection = pDispatcher->GetConnection();
    // The files go through the connection's file queue: the dispatcher itself.
    const std::shared_ptr<IClientFileQueue> pFileQueue =
        std::dynamic_pointer_cast<IClientFileQueue>(pDispatcher->GetSelf().lock());
    // An expired dispatcher or one without a file queue leaves pFileQueue null and is refused like
    // a lost connection. The local pLock drops its reference on this return.
    if (!pConnection || !pConnection->IsConnected() || !pFileQueue)
        return Refuse(pResponse, "ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START");

    CClntDBRecoveryActivity::Start start;
    start.sName = sName;
    start.nAccountId = ids.nAccountId;
    start.nClientId = ids.nClientId;
    start.nClientKind = pSession->LoginDetails().m_nClientKind;
    start.sLoginName = pDispatcher->GetUserName();
    start.pConnection = pConnection;
    start.pFileQueue = pFileQueue;
    start.pLock = pLock;
    // The start data holds its own reference; giving up this one keeps the handler from prolonging
    // the lock beyond the activity.
    pLock.reset();
    auto pActivity = std::make_shared<CClntDBRecoveryActivity>(std::move(start));
    if (!pSession->StartSessionActivity(pActivity, pResponse->m_Error))
        return 0;
    // Only a started activity gets the request, since from here on it answers the client.
    return pActivity->HandleClientMessage(pRequest, pResponse, 0);
}
