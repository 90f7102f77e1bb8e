// The operator's SysAdmin request.
#include "qvsystem/operator/admin/opersysadmin.h"

#include <string>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/app/application.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/maintenance/qvstorage.h"
#include "qvsystem/maintenance/shutdown.h"
#include "qvsystem/operator/operframe.h"
#include "util/configids.h"

namespace {

constexpr int kSysAdminState = 0;
constexpr int kSysAdminCommand = 1;

// The event row of a switched system-activities switch: information, the
// category of the server's administration.
constexpr int kAdminSwitchEventType = 0;
constexpr int kAdminSwitchEventCategory = 8;

// storage_lock.lock_cmd values.
constexpr long kAdminLockCommand = 1;
constexpr long kAdminUnlockCommand = 2;

void FillAdminState(SysAdminResp& state)
{
    state.m_nActivitiesEnabled = GetQvDirector().getSystemActivitiesEnabled() ? 1 : 0;
    state.m_nShuttingDown = g_Application.IsShutdownPending() ? 1 : 0;
    state.m_nConfig40 = g_Configure.GetLong(configid::kStorageLock);
    state.m_nStorageLocked = g_QvStorage.IsLocked() ? 1 : 0;
}

void SwitchSystemActivities(bool bEnabled, const std::string& sUser)
{
    GetQvDirector().setSystemActivitiesEnabled(bEnabled);
    const CTranslatedLocalizedString text(bEnabled ? "QVERR_SYSTEM_ACT_ENABLED" : "QVERR_SYSTEM_ACT_DISABLED");
    AddEventLog(kAdminSwitchEventType, kAdminSwitchEventCategory, text.m_nNumber, text.m_sText.c_str(), sUser.c_str(), 0, "");
}

void StartHostShutdown(const SysAdminReq& ask, const std::string& sUser, SysAdminResp& answer, CApiError& error)
{
    if (g_Application.IsShutdownPending()) {
        operframe::SetKeyFailure(error, "RODOZIRIZ_SHUTDOWN_ALREADY_INITIATED_ERR");
        return;
    }
    if (g_ClusterManager.GetClusterID() >= 1) {
        operframe::SetKeyFailure(error, "QVERR_NO_SHUTDOWN_ON_N1");
    } else if (!g_Application.StartShutdown(kShutdownByOperator, ask.m_nCommand == kSysAdminRestart,
                                            static_cast<long>(ask.m_nDelay), sUser, ask.m_sMessage)) {
        // Another console's shutdown came first, or no thread for it: a
        // refusal either way, never a silent success.
        if (g_Application.IsShutdownPending()) {
            operframe::SetKeyFailure(error, "RODOZIRIZ_SHUTDOWN_ALREADY_INITIATED_ERR");
            return;
        }
        operframe::SetKeyFailure(error, "QVERR_SHUTDOWN_NOT_STARTED");
    }
    answer.m_nShuttingDown = g_Application.IsShutdownPending() ? 1 : 0;
}

void SetStorageLockCommand(long nCommand, const std::string& sUser, SysAdminResp& answer, CApiError& error)
{
    ApiPreparedStatement condition;
    condition.m_sSQL = "1=1";
    condition.SetLong(":Cmd", nCommand);
    if (!g_sAuditManager.AuditedUpdate(error, sUser, condition, CAuditManager::kStorageLock,
                                       {{"lock_cmd", ":Cmd"}}))
        return;
    g_QvStorage.SyncStorageLock(error);
    answer.m_nStorageLocked = g_QvStorage.IsLocked() ? 1 : 0;
}

void RunAdminCommand(const SysAdminReq& ask, const std::string& sUser, SysAdminResp& answer, CApiError& error)
{
    switch (ask.m_nCommand) {
    case kSysAdminActivitiesOff:
    case kSysAdminActivitiesOn:
        SwitchSystemActivities(ask.m_nCommand == kSysAdminActivitiesOn, sUser);
        return;
    case kSysAdminShutDown:
    case kSysAdminRestart:
        StartHostShutdown(ask, sUser, answer, error);
        return;
    case kSysAdminCancelShutdown:
        if (g_Application.IsShutdownPending())
            g_Application.CancelShutdown(sUser);
        return;
    case kSysAdminLockStorage:
    case kSysAdminUnlockStorage:
        SetStorageLockCommand(ask.m_nCommand == kSysAdminLockStorage ? kAdminLockCommand : kAdminUnlockCommand, sUser,
                       answer, error);
        return;
    default:
        operframe::SetInvalidOperation(error);
        return;
    }
}

} // namespace

int OperOnSysAdmin(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    auto* pAnswer = MessageHeader<SysAdminResp>(pResponse);
    auto* pAsk = MessageHeader<SysAdminReq>(pRequest);
    if (pAnswer == nullptr || (nOperation != kSysAdminState && nOperation != kSysAdminCommand) ||
        (nOperation == kSysAdminCommand && pAsk == nullptr)) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    if (nOperation == kSysAdminState)
        FillAdminState(*pAnswer);
    else
        RunAdminCommand(*pAsk, operframe::OperatorUser(pDispatcher), *pAnswer, error);
    return 0;
}
