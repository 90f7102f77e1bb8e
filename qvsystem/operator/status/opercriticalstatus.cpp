// The operator's critical-status settings: monitored events, activity
// rules, the watch's settings and the clear.
#include "qvsystem/operator/status/opercriticalstatus.h"

#include <cstdint>
#include <memory>
#include <string>

#include "criticalstatus/criticalstatusmanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/criticalstatusmessages.h"
#include "ombrixapi/records/criticalstatuslist.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/configsetting.h"
#include "qvsystem/operator/operframe.h"
#include "util/configids.h"

namespace opercriticalstatus {
namespace {

constexpr int kOpAdd = 0;
constexpr int kOpDelete = 1;
constexpr int kOpModify = 2;
constexpr int kOpList = 3;

constexpr int kOpSetRules = 0;
constexpr int kOpGetRules = 1;
constexpr int kOpClear = 2;

void BindEvent(ApiPreparedStatement& statement, const CriticalStatusErrorsList& item)
{
    statement.SetLong(":event_no", item.m_lEventNo);
    statement.SetLong(":event_category", item.m_lEventCategory);
    statement.SetLong(":event_type", item.m_lEventType);
    statement.SetString(":event_text", item.m_sEventText);
}

// One statement per item; false at the first failure (its error set).
bool ChangeEvents(ApiDatabase& database, int nOperation, const ApiItems<CriticalStatusErrorsList>& items,
                  CApiError& error)
{
    for (const CriticalStatusErrorsList& item : items) {
        ApiPreparedStatement statement;
        if (nOperation == kOpAdd) {
            statement.m_sSQL = "INSERT INTO critical_status_monitored_event (event_no,event_category,event_type,"
                               "event_text) VALUES ( :event_no, :event_category, :event_type, :event_text)";
            BindEvent(statement, item);
        } else if (nOperation == kOpDelete) {
            statement.m_sSQL = "DELETE FROM critical_status_monitored_event WHERE id=:id";
            statement.SetLong(":id", item.m_lID);
        } else {
            statement.m_sSQL = "UPDATE critical_status_monitored_event SET event_no = :event_no, "
                               "event_category = :event_category, event_type=:event_type, "
                               "event_text=:event_text WHERE id=:id";
            BindEvent(statement, item);
            statement.SetLong(":id", item.m_lID);
        }
        if (!sysdb::Execute(database, statement, error))
            return false;
    }
    return true;
}

// The answer's header: the status and the three settings in effect.
void FillState(CriticalStatusAdminProcessResp& header)
{
    header.m_nMonitorEnabled = g_Configure.GetBool(configid::kCriticalStatusOn) ? 1 : 0;
    header.m_lEventThreshold = g_Configure.GetLong(configid::kCriticalStatusThreshold);
    header.m_lEventPeriod = g_Configure.GetLong(configid::kCriticalStatusWindow);
    header.m_nCriticalStatus = g_CriticalStatusManager.IsCritical();
}

// The rules replaced as a whole: the old ones stay unless every statement
// succeeded.
bool ReplaceRules(ApiDatabase& database, const ApiItems<CriticalStatusAdminProcessList>* pItems, CApiError& error)
{
    sysdb::CTransaction transaction(database);
    if (!transaction.Begin(error))
        return false;
    ApiPreparedStatement clear;
    clear.m_sSQL = "DELETE FROM critical_status_admin_processes";
    if (!sysdb::Execute(database, clear, error))
        return false;
    if (pItems != nullptr) {
        for (const CriticalStatusAdminProcessList& item : *pItems) {
            ApiPreparedStatement insert;
            insert.m_sSQL = "INSERT INTO critical_status_admin_processes(activity_type,activity_status) "
                            "VALUES(:activity_type, :activity_status)";
            insert.SetLong(":activity_type", item.m_lActivityType);
            insert.SetLong(":activity_status", item.m_lActivityStatus);
            if (!sysdb::Execute(database, insert, error))
                return false;
        }
    }
    return transaction.Commit(error);
}

void SetRules(Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest, CApiError& error)
{
    const auto* pHeader = MessageHeader<CriticalStatusAdminProcessReq>(pRequest);
    if (pHeader == nullptr) {
        operframe::SetInvalidOperation(error);
        return;
    }
    {
        operframe::CBodyDatabase body;
        ApiDatabase* pDatabase = body.Get(error);
        if (pDatabase == nullptr ||
            !ReplaceRules(*pDatabase, MessageItems<CriticalStatusAdminProcessList>(pRequest), error))
            return;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    const struct {
        int nId;
        const char* pszName;
        int64_t nValue;
    } settings[] = {
        {configid::kCriticalStatusThreshold, "Critical status error threshold", pHeader->m_lEventThreshold},
        {configid::kCriticalStatusWindow, "Critical status time window (seconds)", pHeader->m_lEventPeriod},
        {configid::kCriticalStatusOn, "Critical status monitoring", pHeader->m_nMonitorEnabled},
    };
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    for (const auto& setting : settings)
        if (!operconfig::WriteSetting(*pDatabase, sUser, setting.nId, std::to_string(setting.nValue), error,
                                      setting.pszName))
            return;
    GetQvDirector().reloadQvConfig(sUser, error);
    g_CriticalStatusManager.Refresh();
}

void GetRules(Abstract_Api_Structure* pResponse, CApiError& error)
{
    auto* pHeader = MessageHeader<CriticalStatusAdminProcessResp>(pResponse);
    auto* pItems = MessageItems<CriticalStatusAdminProcessList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return;
    }
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT activity_type, activity_status FROM critical_status_admin_processes";
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        CriticalStatusAdminProcessList& item = pItems->emplace_back();
        item.m_lActivityType = sysdb::ColumnLong(*rows, 0);
        item.m_lActivityStatus = sysdb::ColumnLong(*rows, 1);
    }
    FillState(*pHeader);
}

} // namespace
} // namespace opercriticalstatus

namespace opercriticalstatus {
namespace {

void ErrorsBody(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation == kOpList) {
        auto* pAnswer = dynamic_cast<CriticalStatusErrors_Response_Msg*>(pResponse);
        if (pAnswer == nullptr)
            operframe::SetInvalidOperation(error);
        else
            ListCriticalStatusErrors(*pAnswer);
        return;
    }
    if (nOperation != kOpAdd && nOperation != kOpDelete && nOperation != kOpModify) {
        operframe::SetInvalidOperation(error);
        return;
    }
    const ApiItems<CriticalStatusErrorsList>* pItems = MessageItems<CriticalStatusErrorsList>(pRequest);
    if (pItems != nullptr && !pItems->empty()) {
        operframe::CBodyDatabase body;
        ApiDatabase* pDatabase = body.Get(error);
        if (pDatabase == nullptr || !ChangeEvents(*pDatabase, nOperation, *pItems, error))
            return;
    }
    g_CriticalStatusManager.Refresh();
}

void AdminBody(Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
               int nOperation)
{
    CApiError& error = pResponse->m_Error;
    switch (nOperation) {
    case kOpSetRules: SetRules(pDispatcher, pRequest, error); break;
    case kOpGetRules: GetRules(pResponse, error); break;
    case kOpClear: {
        auto* pHeader = MessageHeader<CriticalStatusAdminProcessResp>(pResponse);
        if (pHeader == nullptr) {
            operframe::SetInvalidOperation(error);
            break;
        }
        g_CriticalStatusManager.SetCritical(0);
        FillState(*pHeader);
        break;
    }
    default: operframe::SetInvalidOperation(error); break;
    }
}

} // namespace
} // namespace opercriticalstatus

int OperOnCriticalStatusErrors(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                               Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    opercriticalstatus::ErrorsBody(pRequest, pResponse, nOperation);
    return 0;
}

int OperOnCriticalStatusAdminProcess(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                                     Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                     int nOperation)
{
    opercriticalstatus::AdminBody(pDispatcher, pRequest, pResponse, nOperation);
    return 0;
}
