#include "serv/clnt/activitystatus.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/clientinforecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"
#include "system/chain/systemactivity.h"

namespace {

constexpr int32_t kStatusErrorType = 0x301;
constexpr int64_t kBackupSessionType = 101;
constexpr int kReportOutcome = 0;
constexpr int kAnnounceSession = 1;

bool RunStatement(ApiPreparedStatement& statement, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    return pDatabase != nullptr && sysdb::Execute(*pDatabase, statement, error);
}

void BindClientOutcome(ApiPreparedStatement& statement, const ActivityStatusReq& status)
{
    statement.SetLong(":ClientStop", status.m_nClientStop);
    statement.SetLong(":ClientErrors", status.m_nClientErrors);
    statement.SetLong(":ClientWarnings", status.m_nClientWarnings);
    statement.SetLong(":ClientCompletion", status.m_nCompletion);
}

// The outcome of the activity that runs under the session's id.
void ReportForActivity(CGenericSystemActivity& activity, int64_t nActivityId, const ActivityStatusReq& status,
                       CApiError& error)
{
    activity.m_nClientStop.store(status.m_nClientStop);
    activity.m_nClientErrors.store(status.m_nClientErrors);
    activity.m_nClientWarnings.store(status.m_nClientWarnings);

    ApiPreparedStatement session;
    session.m_sSQL = "UPDATE connection_log SET    client_stop = :ClientStop, client_errors=:ClientErrors,        "
                     "client_warnings = :ClientWarnings, completion = :ClientCompletion WHERE  session_id = :ActID";
    BindClientOutcome(session, status);
    session.SetLong(":ActID", nActivityId);
    if (!RunStatement(session, error) || status.m_nActivityType != kBackupSessionType)
        return;

    ApiPreparedStatement set;
    set.m_sSQL = "UPDATE backup_sets SET   lastbkup_sys_sess = :SysActID, lastbkup_sys_err  = :SysActErrors, "
                 "lastbkup_sys_warn = :SysActWarnings, lastbkup_clt_sess = :CltActID, lastbkup_clt_err  = "
                 ":CltActErrors, lastbkup_clt_warn = :CltActWarnings, lastbkup_comp     = :CltCompletion, "
                 "lastbkup_clt_stop = :ClientStop WHERE set_id = :SetID";
    set.SetLong(":SysActID", nActivityId);
    set.SetLong(":SysActErrors", activity.GetErrorCount());
    set.SetLong(":SysActWarnings", activity.GetWarningCount());
    set.SetLong(":CltActID", status.m_nClientSessId);
    set.SetLong(":CltActErrors", status.m_nClientErrors);
    set.SetLong(":CltActWarnings", status.m_nClientWarnings);
    set.SetLong(":CltCompletion", status.m_nCompletion);
    set.SetLong(":ClientStop", status.m_nClientStop);
    set.SetLong(":SetID", activity.GetBackupSetId());
    RunStatement(set, error);
}

// The outcome of a session of the client that no longer runs here: found by
// the client's number and the client's session number.
void ReportByClientSession(int64_t nClientId, const ActivityStatusReq& status, CApiError& error)
{
    ApiPreparedStatement session;
    session.m_sSQL = "UPDATE connection_log  SET   client_stop = :ClientStop, client_errors=:ClientErrors,       "
                     "client_warnings=:ClientWarnings, completion=:ClientCompletion WHERE  qvbox_snum = (SELECT "
                     "qvbox_snum FROM qvbox where box_id =:ClientID) AND    client_sessid = :ClientSessionID";
    BindClientOutcome(session, status);
    session.SetLong(":ClientID", nClientId);
    session.SetLong(":ClientSessionID", status.m_nClientSessId);
    if (!RunStatement(session, error) || status.m_nActivityType != kBackupSessionType)
        return;

    ApiPreparedStatement set;
    set.m_sSQL = "UPDATE backup_sets SET   lastbkup_clt_err  = :CltActErrors, lastbkup_clt_warn = :CltActWarnings, "
                 "lastbkup_comp     = :CltCompletion, lastbkup_clt_stop = :ClientStop WHERE box_id            = "
                 ":BoxID AND   lastbkup_clt_sess = :CltActID";
    set.SetLong(":CltActErrors", status.m_nClientErrors);
    set.SetLong(":CltActWarnings", status.m_nClientWarnings);
    set.SetLong(":CltCompletion", status.m_nCompletion);
    set.SetLong(":ClientStop", status.m_nClientStop);
    set.SetLong(":BoxID", nClientId);
    set.SetLong(":CltActID", status.m_nClientSessId);
    RunStatement(set, error);
}

}  // namespace

int SysOnActivityStatus(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    auto* pStatus = dynamic_cast<ActivityStatus_Request_Msg*>(pRequest);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (pStatus == nullptr || pSession == nullptr ||
        (nOperation != kReportOutcome && nOperation != kAnnounceSession)) {
        SetKeyError(error, kStatusErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const ActivityStatusReq& status = pStatus->m_Header;
    // FindSessionActivity answers none while the session's id is below 1.
    const auto pActivity = std::dynamic_pointer_cast<CGenericSystemActivity>(pSession->FindSessionActivity());
    if (nOperation == kAnnounceSession) {
        pSession->SetClientSessionId(status.m_nClientSessId);
        if (pActivity)
            pActivity->m_nClientSessionId.store(status.m_nClientSessId);
        return 0;
    }
    if (pActivity && pActivity->m_nClientSessionId.load() == status.m_nClientSessId) {
        ReportForActivity(*pActivity, pSession->ActivityId(), status, error);
        return 0;
    }
    if (status.m_nClientSessId > 0)
        ReportByClientSession(pSession->SessionIds().nClientId, status, error);
    return 0;
}
