// The speed windows of the operators' schedules (SpeedControl).
#include "qvsystem/operator/schedules/operspeedcontrol.h"

#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/schedulemessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/operframe.h"
#include "system/schedule/schedulemanager.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operspeedcontrol {

constexpr int kAuditSpeedControl = 35;

constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kModify = 2;
constexpr int kList = 3;

const std::vector<std::string> kWindowColumns = {"idx_id",     "schedule_type", "detail_id",
                                                 "start_time", "end_time",      "speed"};

void BindItem(ApiPreparedStatement& statement, const SpeedControlList& item)
{
    statement.SetLong(":idx_id", item.idx_id);
    statement.SetLong(":schedule_type", item.schedule_type);
    statement.SetLong(":detail_id", item.detail_id);
    statement.SetLong(":start_time", item.start_time);
    statement.SetLong(":end_time", item.end_time);
    statement.SetLong(":speed", item.speed);
}

bool ChangeWindow(const std::string& sUser, int nOperation, const SpeedControlList& item, CApiError& error)
{
    ApiPreparedStatement statement;
    BindItem(statement, item);
    if (nOperation == kAdd)
        return g_sAuditManager.AuditedInsert(error, sUser, statement, kAuditSpeedControl,
                                             {{"schedule_type", ":schedule_type"},
                                              {"detail_id", ":detail_id"},
                                              {"start_time", ":start_time"},
                                              {"end_time", ":end_time"},
                                              {"speed", ":speed"}},
                                             kWindowColumns);
    if (nOperation == kDelete) {
        statement.m_sSQL =
            item.idx_id != 0 ? "idx_id = :idx_id " : "schedule_type = :schedule_type and detail_id = :detail_id";
        return g_sAuditManager.AuditedDelete(error, sUser, statement, kAuditSpeedControl, kWindowColumns);
    }
    statement.m_sSQL = "idx_id = :idx_id";
    return g_sAuditManager.AuditedUpdate(
        error, sUser, statement, kAuditSpeedControl,
        {{"start_time", ":start_time"}, {"end_time", ":end_time"}, {"speed", ":speed"}},
        {"idx_id", "start_time", "end_time", "speed"});
}

void List(ApiDatabase& database, const SpeedControlReq& header, ApiItems<SpeedControlList>& items,
          CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "select idx_id, schedule_type, detail_id, start_time, end_time, speed from speed_control ";
    if (header.schedule_type == 0) {
        query.m_sSQL += "ORDER BY schedule_type, detail_id, start_time";
    } else {
        query.SetLong(":schedule_type", header.schedule_type);
        if (header.detail_id != 0) {
            query.m_sSQL += "where schedule_type = :schedule_type and detail_id = :detail_id ORDER BY start_time";
            query.SetLong(":detail_id", header.detail_id);
        } else {
            query.m_sSQL += "where schedule_type = :schedule_type ORDER BY detail_id, start_time ";
        }
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        SpeedControlList item;
        item.idx_id = sysdb::ColumnLong(*rows, 0);
        item.schedule_type = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
        item.detail_id = sysdb::ColumnLong(*rows, 2);
        item.start_time = sysdb::ColumnLong(*rows, 3);
        item.end_time = sysdb::ColumnLong(*rows, 4);
        item.speed = static_cast<int32_t>(sysdb::ColumnLong(*rows, 5));
        items.push_back(item);
    }
}

}  // namespace operspeedcontrol

int OperOnSpeedControl(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation < operspeedcontrol::kAdd || nOperation > operspeedcontrol::kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    if (nOperation != operspeedcontrol::kList) {
        ApiItems<SpeedControlList>* pItems = MessageItems<SpeedControlList>(pRequest);
        if (pItems == nullptr) {
            operframe::SetMissingParameter(error);
            return 0;
        }
        const std::string sUser = operframe::OperatorUser(pDispatcher);
        for (const SpeedControlList& item : *pItems)
            if (!operspeedcontrol::ChangeWindow(sUser, nOperation, item, error))
                return 0;
        g_ScheduleManager.SetReload();
        return 0;
    }
    const SpeedControlReq* pHeader = MessageHeader<SpeedControlReq>(pRequest);
    ApiItems<SpeedControlList>* pItems = MessageItems<SpeedControlList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    operspeedcontrol::List(*pDatabase, *pHeader, *pItems, error);
    return 0;
}
