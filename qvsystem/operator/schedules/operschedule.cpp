// The operators' schedules (Schedule).
#include "qvsystem/operator/schedules/operschedule.h"

#include <memory>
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
#include "system/schedule/schedulemanager.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operschedule {

// The table number that each audited insert, delete and update of this code hands to the audit
// manager for schedule_details.
constexpr int kAuditScheduleDetails = 34;
// Rows of this type are treated apart in three places: a change of one also resets its last start,
// a list request for the type runs a wider query, and a list of all types leaves them out.
constexpr int32_t kStandbyType = 11;

// The operation codes of the request. OperOnSchedule checks them as one range from kAdd to kList,
// so they must stay contiguous with these two at the ends.
constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kModify = 2;
constexpr int kList = 3;

// AddSchedule builds each placeholder by putting a colon before the name here, so every entry
// needs a parameter of exactly that name in BindItem. A new column also belongs in kSetColumns if
// an update is to store it.
const std::vector<std::string> kAllColumns = {"schedule_type", "detail_id", "category",  "type_every",
                                              "type_para",     "from_time", "end_time",  "end_after",
                                              "para1",         "para2",     "para3",     "allow_speed_control"};
// The columns an update sets (all but the key).
const std::vector<std::pair<std::string, std::string>> kSetColumns = {
    {"category", ":category"}, {"type_every", ":type_every"}, {"type_para", ":type_para"},
    {"from_time", ":from_time"}, {"end_time", ":end_time"}, {"end_after", ":end_after"},
    {"para1", ":para1"}, {"para2", ":para2"}, {"para3", ":para3"},
    {"allow_speed_control", ":allow_speed_control"}};

// Only a condition, not a whole statement: the audited delete and update take it as the
// statement's text. Both parameters must be bound on the same statement.
const char kKeyCondition[] = "schedule_type = :schedule_type and detail_id = :detail_id";

// Binds every column's parameter of the item.
void BindItem(ApiPreparedStatement& statement, const ScheduleList& item)
{
    statement.SetLong(":schedule_type", item.schedule_type);
    statement.SetLong(":detail_id", item.detail_id);
    statement.SetLong(":category", item.category);
    statement.SetLong(":type_every", item.type_every);
    statement.SetLong(":type_para", item.type_para);
    statement.SetLong(":from_time", item.from_time);
    statement.SetLong(":end_time", item.end_time);
    statement.SetLong(":end_after", item.end_after);
    statement.SetLong(":para1", item.para1);
    statement.SetLong(":para2", item.para2);
    statement.SetLong(":para3", item.para3);
    statement.SetLong(":allow_speed_control", item.allow_speed_control);
}

bool AddSchedule(const std::string& sUser, const ScheduleList& item, CApiError& error)
{
    // Carries parameters only; its SQL text stays unset, and the columns and placeholders go to
    // the audit manager separately as pairs such as schedule_type with :schedule_type.
    ApiPreparedStatement values;
    BindItem(values, item);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& sColumn : kAllColumns)
        pairs.emplace_back(sColumn, ":" + sColumn);
    return g_sAuditManager.AuditedInsert(error, sUser, values, kAuditScheduleDetails, pairs, kAllColumns);
}

// The schedule's row and its status row in one transaction.
bool DeleteSchedule(ApiDatabase& database, const std::string& sUser, const ScheduleList& item, CApiError& error)
{
    // The held transaction, the audited delete and the status delete are all given the same
    // database. Commit is reached only after both deletes succeed; each earlier failure returns
    // with the error already filled in.
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    if (!transaction.Begin(error))
        return false;
    ApiPreparedStatement statement;
    statement.m_sSQL = kKeyCondition;
    statement.SetLong(":schedule_type", item.schedule_type);
    statement.SetLong(":detail_id", item.detail_id);
    if (!g_sAuditManager.AuditedDelete(error, sUser, statement, kAuditScheduleDetails,
                                       {"schedule_type", "detail_id", "category"}, &database))
        return false;
    // Replaces the bare condition with a full statement. The two key parameters bound above serve
    // again, so the placeholder names must match those of kKeyCondition.
    statement.m_sSQL = "delete from schedule_status where schedule_type=:schedule_type and detail_id=:detail_id";
    if (!sysdb::Execute(database, statement, error))
        return false;
    return transaction.Commit(error);
}

// The schedule's row and, for type 11, the reset of its last start in one
// transaction.
bool ModifySchedule(ApiDatabase& database, const std::string& sUser, const ScheduleList& item, CApiError& error)
{
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    if (!transaction.Begin(error))
        return false;
    ApiPreparedStatement statement;
    statement.m_sSQL = kKeyCondition;
    // Binds the key as well as the new values: the key parameters pick the row through
    // kKeyCondition, the others feed kSetColumns. An update therefore can't move a schedule to
    // another type or detail id.
    BindItem(statement, item);
    if (!g_sAuditManager.AuditedUpdate(error, sUser, statement, kAuditScheduleDetails, kSetColumns, kAllColumns,
                                       &database))
        return false;
    if (item.schedule_type == kStandbyType) {
        // Uses the key parameters BindItem has already set. Where the schedule has no status row,
        // the update matches nothing.
        statement.m_sSQL = "UPDATE schedule_status SET last_start_time=0 WHERE schedule_type = :schedule_type AND "
                           "detail_id = :detail_id";
        if (!sysdb::Execute(database, statement, error))
            return false;
    }
    return transaction.Commit(error);
}

void Change(ApiDatabase& database, const std::string& sUser, int nOperation, const ApiItems<ScheduleList>& items,
            CApiError& error)
{
    for (const ScheduleList& item : items) {
        // Whatever is neither an add nor a delete is taken as a modify, so the caller must keep
        // the list code and unknown codes out. An add gets no database, since it is a single
        // audited insert without a held transaction.
        const bool bDone = nOperation == kAdd      ? AddSchedule(sUser, item, error)
                           : nOperation == kDelete ? DeleteSchedule(database, sUser, item, error)
                                                   : ModifySchedule(database, sUser, item, error);
        if (!bDone)
            return;
    }
    // Stands after the loop, so a request that changes three schedules asks for one reload and not
    // three.
    g_ScheduleManager.SetReload();
}

// The type and detail id carry the prefix d because both joined tables have them. The unprefixed
// columns work only while schedule_status has none of the same name. The left join keeps schedules
// without a status row.
const char kListColumns[] =
    "SELECT d.schedule_type, d.detail_id, category, type_every, type_para, from_time, end_time, end_after, "
    "para1, para2, para3, allow_speed_control, last_start_time FROM schedule_details d left join schedule_status "
    "s on d.schedule_type=s.schedule_type and d.detail_id=s.detail_id ";

// Columns 0 to 11 of a row into the item's fields schedule_type to
// allow_speed_control.
ScheduleList ScheduleRow(ApiResultSet& rows)
{
    // Reads by position, so both list queries must begin with the same twelve columns in this
    // order. Columns from 12 on differ between them and are read in List.
    ScheduleList item;
    item.schedule_type = static_cast<int32_t>(sysdb::ColumnLong(rows, 0));
    item.detail_id = sysdb::ColumnLong(rows, 1);
    item.category = static_cast<int32_t>(sysdb::ColumnLong(rows, 2));
    item.type_every = static_cast<int32_t>(sysdb::ColumnLong(rows, 3));
    item.type_para = sysdb::ColumnLong(rows, 4);
    item.from_time = sysdb::ColumnLong(rows, 5);
    item.end_time = sysdb::ColumnLong(rows, 6);
    item.end_after = sysdb::ColumnLong(rows, 7);
    item.para1 = sysdb::ColumnLong(rows, 8);
    item.para2 = sysdb::ColumnLong(rows, 9);
    item.para3 = sysdb::ColumnLong(rows, 10);
    item.allow_speed_control = sysdb::ColumnLong(rows, 11);
    return item;
}

void List(ApiDatabase& database, const ScheduleReq& header, ApiItems<ScheduleList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    const bool bStandby = header.schedule_type == kStandbyType;
    if (bStandby) {
        // Here the header's detail id plays no part. The join to scheduled_validation is by detail
        // id alone, so a schedule with two matching rows there is listed twice, and one with none
        // still appears once.
        query.m_sSQL =
            "SELECT d.schedule_type, d.detail_id, d.category, d.type_every, d.type_para, d.from_time, d.end_time, "
            "d.end_after, d.para1, d.para2, d.para3, d.allow_speed_control, v.box_id, v.req_id, s.last_start_time "
            "FROM (schedule_details d left join schedule_status s on d.schedule_type=s.schedule_type and "
            "d.detail_id=s.detail_id) left join scheduled_validation v on d.detail_id = v.detail_id WHERE "
            "d.schedule_type = :Type";
        query.SetLong(":Type", kStandbyType);
    } else {
        query.m_sSQL = kListColumns;
        if (header.schedule_type != 0) {
            // A detail id narrows the list only together with a type. Type 3 with detail 0 gives
            // all schedules of type 3, type 3 with detail 7 gives that one, and type 0 with detail
            // 7 adds no condition at all.
            query.m_sSQL += header.detail_id == 0
                                ? "WHERE d.schedule_type = :schedule_type"
                                : "WHERE d.schedule_type = :schedule_type and d.detail_id = :detail_id";
            query.SetLong(":schedule_type", header.schedule_type);
            // Bound only when the text above contains the placeholder, so both tests of detail_id
            // must stay in step.
            if (header.detail_id != 0)
                query.SetLong(":detail_id", header.detail_id);
        }
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    // Next answers 0 while it has moved to a row; any other answer ends the loop.
    while (rows->Next() == 0) {
        ScheduleList item = ScheduleRow(*rows);
        if (bStandby) {
            // In this query the two validation columns come before the last start, which puts it
            // at 14 instead of 12.
            item.box_id = sysdb::ColumnLong(*rows, 12);
            item.req_id = sysdb::ColumnLong(*rows, 13);
            item.last_start_time = sysdb::ColumnLong(*rows, 14);
        } else {
            // Can only hit when the header's type is 0, since a header of type 11 takes the other
            // query and any other type is filtered in the SQL.
            if (item.schedule_type == kStandbyType)
                continue;
            item.last_start_time = sysdb::ColumnLong(*rows, 12);
        }
        items.push_back(item);
    }
}

}  // namespace operschedule

int OperOnSchedule(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    // Checked before the message parts and the database, so an unknown code gets this error even
    // when the header or items are absent too.
    if (nOperation < operschedule::kAdd || nOperation > operschedule::kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const ScheduleReq* pHeader = MessageHeader<ScheduleReq>(pRequest);
    ApiItems<ScheduleList>* pRequestItems = MessageItems<ScheduleList>(pRequest);
    ApiItems<ScheduleList>* pAnswerItems = MessageItems<ScheduleList>(pResponse);
    // A list needs the header and somewhere to put its rows; a change needs only the request's
    // items, and its header isn't looked at.
    if (nOperation == operschedule::kList ? pHeader == nullptr || pAnswerItems == nullptr
                                          : pRequestItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == operschedule::kList)
        operschedule::List(*pDatabase, *pHeader, *pAnswerItems, error);
    else
        operschedule::Change(*pDatabase, operframe::OperatorUser(pDispatcher), nOperation, *pRequestItems, error);
    // The answer is 0 on failure as well; the caller learns the outcome from the response's error.
    return 0;
}
