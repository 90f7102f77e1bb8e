/*
 * Reads and writes the bandwidth limit and schedule kept for each group member. Writing first
 * collects the member ids that already have a row, then handles the items in request order,
 * choosing UPDATE or INSERT for each and putting the new limit into effect before the next one.
 * Both operations work on the database connection that the handler obtains, and report failures
 * through the response's error.
 */
#include "qvsystem/operator/group/opergroupbandwidth.h"

#include <memory>
#include <set>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/groupbandwidthmessages.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "system/bandwidth/bandwidthmanager.h"

namespace opergroupbandwidth {
namespace {

// The LEFT JOIN keeps members whose limit has no schedule; an inner join would drop them from the
// list.
void ListLimits(ApiDatabase& database, GrpBandwidth_Response_Msg& response)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT a.grp_id, a.bandwidth, a.bw_sched_id, b.name FROM  qvsys_group_bandwidth a        "
                   "LEFT JOIN bandwidth_schedule b ON a.bw_sched_id = b.bw_sched_id";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(response.m_Error, database);
        return;
    }
    while (rows->Next() == 0) {
        GrpBandwidthList item;
        item.m_nGroupId = sysdb::ColumnLong(*rows, 0);
        item.m_nBandwidth = sysdb::ColumnLong(*rows, 1);
        item.m_nScheduleId = sysdb::ColumnLong(*rows, 2);
        item.m_sScheduleName = sysdb::ColumnText(*rows, 3);
        response.m_Items.push_back(std::move(item));
    }
}

void SetLimits(ApiDatabase& database, const GrpBandwidth_Request_Msg& request, CApiError& error)
{
    // The members that have a row: an item of another member is inserted,
    // and a later item of that member in the same request updates it.
    std::set<int64_t> existing;
    {
        // The inner block frees the statement and its result set before the first write uses the
        // same connection.
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT grp_id FROM  qvsys_group_bandwidth ";
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return;
        }
        while (rows->Next() == 0)
            existing.insert(sysdb::ColumnLong(*rows, 0));
    }
    for (const GrpBandwidthList& item : request.m_Items) {
        ApiPreparedStatement statement;
        // Both texts name the same three parameters in a different order, which is fine as they
        // are bound by name. For two items of member 5, which has no row yet, the first inserts
        // and the second updates.
        statement.m_sSQL = existing.count(item.m_nGroupId) != 0
                               ? "UPDATE qvsys_group_bandwidth SET   bandwidth = :bandwidth, bw_sched_id= "
                                 ":bw_sched_id WHERE grp_id=:grp_id"
                               : "INSERT INTO qvsys_group_bandwidth(grp_id,bandwidth,bw_sched_id) VALUES (:grp_id, "
                                 ":bandwidth, :bw_sched_id)";
        statement.SetLong(":grp_id", item.m_nGroupId);
        statement.SetLong(":bandwidth", item.m_nBandwidth);
        // An id below 1 means no schedule and is stored as NULL, so the list's join finds no match
        // for it.
        if (item.m_nScheduleId >= 1)
            statement.SetLong(":bw_sched_id", item.m_nScheduleId);
        else
            statement.SetNull(":bw_sched_id");
        if (!sysdb::Execute(database, statement, error))
            return;
        // Recorded only after the statement succeeded, so that a later item for this member takes
        // the UPDATE path.
        existing.insert(item.m_nGroupId);
        // Runs after the write because the limiter reads its values from the database; the
        // director's calculation follows the reload.
        g_BandWidthManager.GetGroupControl(item.m_nGroupId, true);
        GetQvDirector().CalculateQvSysGroupBandwidth(static_cast<int32_t>(item.m_nGroupId));
    }
}

}  // namespace
}  // namespace opergroupbandwidth

int OperOnGrpBandwidth(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opergroupbandwidth;
    auto& request = static_cast<GrpBandwidth_Request_Msg&>(*pRequest);
    auto& response = static_cast<GrpBandwidth_Response_Msg&>(*pResponse);
    if (nOperation != 0 && nOperation != 1) {
        operframe::SetInvalidOperation(response.m_Error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(response.m_Error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == 0)
        SetLimits(*pDatabase, request, response.m_Error);
    else
        ListLimits(*pDatabase, response);
    return 0;
}
