// The scheduled report definitions (ScheduledReport).
#include "qvsystem/operator/reports/operscheduledreport.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/schedulemessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/reports/insertmutex.h"
#include "serv/clnt/recordtext.h"
#include "system/schedule/schedulemanager.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operscheduledreport {

constexpr int kAuditScheduledReport = 38;

// The dispatcher function and Change compare the request's operation number with these.
constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kModify = 2;
constexpr int kList = 3;

// The item's values as the statement's parameters (every column but id).
void BindValues(ApiPreparedStatement& statement, const ScheduledReportList& item)
{
    // The description passes through the record text helpers in both directions (CopyRecordText in
    // List), while the email is a plain string. The id is left to the callers, which bind it
    // themselves.
    statement.SetString(":description", RecordFieldText(item.description));
    statement.SetLong(":report_type", item.report_type);
    statement.SetLong(":schedule_type", item.schedule_type);
    statement.SetLong(":detail_id", item.detail_id);
    statement.SetLong(":report_format", item.report_format);
    statement.SetLong(":selection", item.selection);
    statement.SetLong(":report_opt", item.report_opt);
    statement.SetLong(":order_by", item.order_by);
    statement.SetString(":email", item.email);
}

// The value columns and their parameters, id excluded.
std::vector<std::pair<std::string, std::string>> ValuePairs()
{
    // Each parameter name here must match one that BindValues sets. Leaving id out means an update
    // never rewrites it; Add puts it in front for the insert.
    return {{"description", ":description"}, {"report_type", ":report_type"},
            {"schedule_type", ":schedule_type"}, {"detail_id", ":detail_id"},
            {"report_format", ":report_format"}, {"selection", ":selection"},
            {"report_opt", ":report_opt"},     {"order_by", ":order_by"},
            {"email", ":email"}};
}

// Operation 0; true when every item was stored.
bool Add(ApiDatabase& database, const std::string& sUser, const ApiItems<ScheduledReportList>& wanted,
         ApiItems<ScheduledReportList>& added, CApiError& error)
{
    // Held from reading the highest id until the last insert. Without it two adds could both read
    // 7 and both hand out 8. Change assigns no ids and does not take it.
    const std::lock_guard<CInsertMutex> lock(g_InsertMutex);
    ApiPreparedStatement query;
    query.m_sSQL = "select max(id) from scheduled_report";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    // The ids continue from the highest one stored: with 41 in the table, two items get 42 and 43.
    // If no row comes back, counting starts at 1.
    int64_t nNextId = (rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0) + 1;
    // Gives up the result set before the inserts use the same database.
    rows.reset();
    std::vector<std::pair<std::string, std::string>> pairs = ValuePairs();
    pairs.insert(pairs.begin(), {"id", ":id"});
    // Works on a copy, because the wanted list is const and the id is overwritten; an id sent by
    // the caller is ignored.
    for (ScheduledReportList item : wanted) {
        item.id = nNextId++;
        ApiPreparedStatement values;
        values.SetLong(":id", item.id);
        BindValues(values, item);
        // The first failure ends the loop. If the second of three items fails, the response lists
        // only the first and the third is not tried.
        if (!g_sAuditManager.AuditedInsert(error, sUser, values, kAuditScheduledReport, pairs,
                                           {"id", "description"}, &database))
            return false;
        // Returned with its new id, which is how the caller learns it.
        added.push_back(item);
    }
    return true;
}

// Operations 1 and 2; true when every item was applied.
bool Change(ApiDatabase& database, const std::string& sUser, int nOperation,
            const ApiItems<ScheduledReportList>& wanted, CApiError& error)
{
    // Items are applied in request order, and the first failure leaves the later ones untouched.
    for (const ScheduledReportList& item : wanted) {
        // For a modify this one statement carries both the condition and the new values. That
        // works because BindValues does not use the name :id. A delete needs the id alone.
        ApiPreparedStatement condition;
        condition.m_sSQL = "id = :id";
        condition.SetLong(":id", item.id);
        bool bDone = false;
        if (nOperation == kDelete) {
            bDone = g_sAuditManager.AuditedDelete(error, sUser, condition, kAuditScheduledReport,
                                                  {"id", "description"}, &database);
        } else {
            BindValues(condition, item);
            bDone = g_sAuditManager.AuditedUpdate(error, sUser, condition, kAuditScheduledReport, ValuePairs(),
                                                  {"id", "description", "report_type", "detail_id",
                                                   "report_format", "selection", "report_opt", "order_by",
                                                   "email"},
                                                  &database);
        }
        if (!bDone)
            return false;
    }
    return true;
}

void List(ApiDatabase& database, const ScheduledReportReq& header, ApiItems<ScheduledReportList>& items,
          CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL =
        "SELECT id, description, report_type, schedule_type, detail_id, report_format,        selection, "
        "report_opt, order_by , email FROM   scheduled_report ";
    // A value below 1 means no filter on that column. Schedule type 2 with detail 0 filters by
    // type, 2 with 5 by both, 0 with 5 by detail, and 0 with 0 lists the whole table. The text
    // above ends in a space so that WHERE can follow directly.
    if (header.schedule_type > 0 && header.detail_id < 1)
        query.m_sSQL += "WHERE schedule_type = :schedule_type";
    else if (header.schedule_type > 0)
        query.m_sSQL += "WHERE schedule_type = :schedule_type AND detail_id = :detail_id";
    else if (header.detail_id > 0)
        query.m_sSQL += "WHERE detail_id = :detail_id";
    // Both are bound whichever condition was chosen, even when the text names neither.
    query.SetLong(":schedule_type", header.schedule_type);
    query.SetLong(":detail_id", header.detail_id);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        ScheduledReportList& item = items.emplace_back();
        // The indexes follow the order of the SELECT list above, so the two must change together.
        item.id = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(item.description, sysdb::ColumnText(*rows, 1));
        item.report_type = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
        item.schedule_type = sysdb::ColumnLong(*rows, 3);
        item.detail_id = sysdb::ColumnLong(*rows, 4);
        item.report_format = sysdb::ColumnLong(*rows, 5);
        item.selection = sysdb::ColumnLong(*rows, 6);
        item.report_opt = sysdb::ColumnLong(*rows, 7);
        item.order_by = sysdb::ColumnLong(*rows, 8);
        item.email = sysdb::ColumnText(*rows, 9);
    }
}

}  // namespace operscheduledreport

int OperOnScheduledReport(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                          Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    // The response must not be null: its error is taken before any check.
    CApiError& error = pResponse->m_Error;
    if (nOperation != operscheduledreport::kAdd && nOperation != operscheduledreport::kDelete &&
        nOperation != operscheduledreport::kModify && nOperation != operscheduledreport::kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const ScheduledReportReq* pHeader = MessageHeader<ScheduledReportReq>(pRequest);
    const ApiItems<ScheduledReportList>* pWanted = MessageItems<ScheduledReportList>(pRequest);
    ApiItems<ScheduledReportList>* pItems = MessageItems<ScheduledReportList>(pResponse);
    // The list operation reads the request's header and the other three read its items, so only
    // the part in use is required. The response's item list is required for all four, although
    // only add and list fill it.
    if (pItems == nullptr || (nOperation == operscheduledreport::kList ? pHeader == nullptr : pWanted == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    // Declared at function level so that it outlives the calls below that use its database
    // pointer.
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    // Listing leaves before the user lookup and the reload, as it changes nothing.
    if (nOperation == operscheduledreport::kList) {
        operscheduledreport::List(*pDatabase, *pHeader, *pItems, error);
        return 0;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    const bool bAll = nOperation == operscheduledreport::kAdd
                          ? operscheduledreport::Add(*pDatabase, sUser, *pWanted, *pItems, error)
                          : operscheduledreport::Change(*pDatabase, sUser, nOperation, *pWanted, error);
    // Add and Change also return true for an empty item list, so a request without items sets the
    // reload as well.
    if (bAll)
        g_ScheduleManager.SetReload();
    return 0;
}
