// The lock schedules, their windows, their lock types and the clients on
// them (LockSchedule, LockDetail, LockPriority, LockClient).
#include "qvsystem/operator/schedules/operlockschedule.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/lockschedulemessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operlockschedule {

// The table numbers of the audit manager. The audited calls below get only values or a where
// clause, so the number alone says which table is changed; a wrong one would direct the change at
// another table.
constexpr int kAuditQvbox = 10;
constexpr int kAuditSchedule = 48;
constexpr int kAuditWindow = 49;
constexpr int kAuditDetail = 50;

constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kChange = 2;
constexpr int kList = 3;
// LockClient numbers its operations on its own: 0 and 1 are assign and list there, add and delete
// elsewhere.
constexpr int kAssign = 0;
constexpr int kClientList = 1;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The rows of a query; null with the database error.
std::unique_ptr<ApiResultSet> Rows(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// ---- LockSchedule ----

bool AddSchedule(ApiDatabase& database, const std::string& sUser, const LockScheduleList& item, CApiError& error)
{
    // Id 0 stands for a schedule that does not exist yet, so any row with the name is a duplicate.
    if (!CheckLockScheduleName(database, 0, item.lock_sched_name, error))
        return false;
    // The id is drawn before the transaction; 0 or less means that none was to be had, and nothing
    // has been written by then.
    const int32_t nId = GetQvDirector().getNextSysID(CQvDirector::kLockScheduleIds);
    if (nId <= 0) {
        operframe::SetKeyFailure(error, "QVERR_LOCK_SCHEDULE_ID_UNAVAILABLE");
        return false;
    }
    // The schedule and its copied windows belong together: Commit is reached only after both
    // succeeded. The database is handed to the audited insert so that it runs on the connection
    // that holds the transaction.
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    if (!transaction.Begin(error))
        return false;
    ApiPreparedStatement values;
    values.SetLong(":lock_sched_id", nId);
    values.SetString(":lock_sched_name", item.lock_sched_name);
    if (!g_sAuditManager.AuditedInsert(error, sUser, values, kAuditSchedule,
                                       {{"lock_sched_id", ":lock_sched_id"}, {"lock_sched_name", ":lock_sched_name"}},
                                       {"lock_sched_id", "lock_sched_name"}, &database))
        return false;
    if (!CopyDefaultLockWindows(database, nId, error))
        return false;
    return transaction.Commit(error);
}

// Deletes a schedule with its windows and their lock types, but only when no client is on it.
// After that check the rows are removed from the inside out: lock types, windows, schedule. Only
// the delete of the schedule itself is audited.
bool DeleteSchedule(ApiDatabase& database, const std::string& sUser, const LockScheduleList& item, CApiError& error)
{
    ApiPreparedStatement statement;
    // A client without a schedule is on schedule 0.
    statement.m_sSQL = "SELECT COUNT(*) FROM qvbox WHERE COALESCE(lock_sched_id, 0) = :lock_sched_id";
    // This one binding serves the count and the three deletes, which is why they share the
    // parameter name and only m_sSQL is replaced.
    statement.SetLong(":lock_sched_id", static_cast<long>(item.lock_sched_id));
    {
        // The block closes the result set before the transaction starts on the same connection.
        std::unique_ptr<ApiResultSet> rows = Rows(database, statement, error);
        if (!rows)
            return false;
        if (rows->Next() == 0 && sysdb::ColumnLong(*rows, 0) > 0) {
            operframe::SetKeyFailure(error, "QVERR_LOCK_SCHEDULE_IN_USE", item.lock_sched_name);
            return false;
        }
    }
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    if (!transaction.Begin(error))
        return false;
    // The lock types go first: they are found through the rows of lock_sched_const, which the next
    // statement removes. In the other order they would stay behind without a window.
    statement.m_sSQL = "DELETE FROM lock_sched_detail WHERE lock_sched_const_id IN (SELECT c.lock_sched_const_id "
                       "FROM lock_sched_const c WHERE c.lock_sched_id = :lock_sched_id)";
    if (!sysdb::Execute(database, statement, error))
        return false;
    statement.m_sSQL = "DELETE FROM lock_sched_const WHERE lock_sched_id = :lock_sched_id";
    if (!sysdb::Execute(database, statement, error))
        return false;
    statement.m_sSQL = "lock_sched_id = :lock_sched_id";
    if (!g_sAuditManager.AuditedDelete(error, sUser, statement, kAuditSchedule, {"lock_sched_id", "lock_sched_name"},
                                       &database))
        return false;
    return transaction.Commit(error);
}

// Changes the name alone. Passing the schedule's own id to the name check lets it keep its present
// name; as a single audited update it opens no transaction here.
bool RenameSchedule(ApiDatabase& database, const std::string& sUser, const LockScheduleList& item, CApiError& error)
{
    if (!CheckLockScheduleName(database, item.lock_sched_id, item.lock_sched_name, error))
        return false;
    ApiPreparedStatement statement;
    statement.m_sSQL = "lock_sched_id = :lock_sched_id";
    statement.SetLong(":lock_sched_id", static_cast<long>(item.lock_sched_id));
    statement.SetString(":lock_sched_name", item.lock_sched_name);
    return g_sAuditManager.AuditedUpdate(error, sUser, statement, kAuditSchedule,
                                         {{"lock_sched_name", ":lock_sched_name"}},
                                         {"lock_sched_id", "lock_sched_name"});
}

void ListSchedules(ApiDatabase& database, ApiItems<LockScheduleList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT lock_sched_id, lock_sched_name FROM lock_schedule ORDER BY lock_sched_id";
    // After a failed query rows is null, the loop does not run and the answer carries the error
    // without items.
    std::unique_ptr<ApiResultSet> rows = Rows(database, query, error);
    while (rows && rows->Next() == 0) {
        LockScheduleList item;
        item.lock_sched_id = sysdb::ColumnLong(*rows, 0);
        item.lock_sched_name = sysdb::ColumnText(*rows, 1);
        items.push_back(item);
    }
}

// ---- LockDetail ----

const std::vector<std::string> kWindowColumns = {"lock_sched_id", "lock_sched_const_id", "lock_flag", "from_time",
                                                 "to_time"};

// Binds every window column under its own name with a colon in front, lock_flag as :lock_flag.
// AddWindow builds its pairs from kWindowColumns by the same rule, so a column added there needs a
// binding here.
void BindWindow(ApiPreparedStatement& statement, int64_t nScheduleId, const LockDetailList& item)
{
    statement.SetLong(":lock_sched_id", static_cast<long>(nScheduleId));
    statement.SetLong(":lock_sched_const_id", static_cast<long>(item.lock_sched_const_id));
    statement.SetLong(":lock_flag", static_cast<long>(item.lock_flag));
    statement.SetLong(":from_time", static_cast<long>(item.from_time));
    statement.SetLong(":to_time", static_cast<long>(item.to_time));
}

// Takes the item by value because the new id overwrites its lock_sched_const_id; the request's
// item stays as it was, and an id the operator sent in it is not used.
bool AddWindow(const std::string& sUser, int64_t nScheduleId, LockDetailList item,
               CApiError& error)
{
    const int32_t nId = GetQvDirector().getNextSysID(CQvDirector::kLockWindowIds);
    if (nId <= 0) {
        operframe::SetKeyFailure(error, "QVERR_LOCK_WINDOW_ID_UNAVAILABLE");
        return false;
    }
    item.lock_sched_const_id = nId;
    ApiPreparedStatement values;
    BindWindow(values, nScheduleId, item);
    Pairs pairs;
    for (const std::string& sColumn : kWindowColumns)
        pairs.emplace_back(sColumn, ":" + sColumn);
    return g_sAuditManager.AuditedInsert(error, sUser, values, kAuditWindow, pairs, kWindowColumns);
}

// Removes the window's lock types before the window, both in one transaction so that neither goes
// without the other. The window is found by its own id; the request's schedule plays no part.
bool DeleteWindow(ApiDatabase& database, const std::string& sUser, const LockDetailList& item, CApiError& error)
{
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    if (!transaction.Begin(error))
        return false;
    ApiPreparedStatement statement;
    statement.m_sSQL = "DELETE FROM lock_sched_detail WHERE lock_sched_const_id = :lock_sched_const_id";
    statement.SetLong(":lock_sched_const_id", static_cast<long>(item.lock_sched_const_id));
    if (!sysdb::Execute(database, statement, error))
        return false;
    statement.m_sSQL = "lock_sched_const_id = :lock_sched_const_id";
    if (!g_sAuditManager.AuditedDelete(error, sUser, statement, kAuditWindow,
                                       {"lock_sched_id", "lock_sched_const_id"}, &database))
        return false;
    return transaction.Commit(error);
}

// Finds the window by its id and writes flag and times. The schedule id is bound but is not among
// the assignments, so a change cannot move a window to another schedule.
bool ChangeWindow(const std::string& sUser, int64_t nScheduleId, const LockDetailList& item,
                  CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "lock_sched_const_id = :lock_sched_const_id";
    BindWindow(statement, nScheduleId, item);
    return g_sAuditManager.AuditedUpdate(
        error, sUser, statement, kAuditWindow,
        {{"lock_flag", ":lock_flag"}, {"from_time", ":from_time"}, {"to_time", ":to_time"}}, kWindowColumns);
}

void ListWindows(ApiDatabase& database, int64_t nScheduleId, ApiItems<LockDetailList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    // Of windows with the same start the longer comes first, 60 to 300 before 60 to 120; the id
    // settles the rest, so the order is fixed.
    query.m_sSQL = "SELECT lock_sched_const_id, lock_flag, from_time, to_time FROM lock_sched_const WHERE "
                   "lock_sched_id = :lock_sched_id ORDER BY from_time ASC, to_time DESC, lock_sched_const_id ASC";
    query.SetLong(":lock_sched_id", static_cast<long>(nScheduleId));
    std::unique_ptr<ApiResultSet> rows = Rows(database, query, error);
    while (rows && rows->Next() == 0) {
        LockDetailList item;
        item.lock_sched_const_id = sysdb::ColumnLong(*rows, 0);
        item.lock_flag = sysdb::ColumnLong(*rows, 1);
        item.from_time = sysdb::ColumnLong(*rows, 2);
        item.to_time = sysdb::ColumnLong(*rows, 3);
        items.push_back(item);
    }
}

// ---- LockPriority ----

bool ChangeEntry(const std::string& sUser, int nOperation, int64_t nWindowId,
                 const LockPriorityList& item, CApiError& error)
{
    // One set of bindings serves all three operations: the insert uses them as column values, the
    // delete and the update also in their condition.
    ApiPreparedStatement statement;
    statement.SetLong(":lock_sched_const_id", static_cast<long>(nWindowId));
    statement.SetLong(":lock_type", static_cast<long>(item.lock_type));
    statement.SetLong(":lock_priority", static_cast<long>(item.lock_priority));
    if (nOperation == kAdd)
        return g_sAuditManager.AuditedInsert(error, sUser, statement, kAuditDetail,
                                             {{"lock_sched_const_id", ":lock_sched_const_id"},
                                              {"lock_type", ":lock_type"},
                                              {"lock_priority", ":lock_priority"}},
                                             {"lock_sched_const_id", "lock_type", "lock_priority"});
    // An entry is identified by window and lock type together. Only the priority can therefore be
    // changed; another lock type takes a delete and an add.
    statement.m_sSQL = "lock_sched_const_id = :lock_sched_const_id AND lock_type = :lock_type";
    if (nOperation == kDelete)
        return g_sAuditManager.AuditedDelete(error, sUser, statement, kAuditDetail,
                                             {"lock_sched_const_id", "lock_type"});
    return g_sAuditManager.AuditedUpdate(error, sUser, statement, kAuditDetail,
                                         {{"lock_priority", ":lock_priority"}},
                                         {"lock_sched_const_id", "lock_type", "lock_priority"});
}

void ListEntries(ApiDatabase& database, int64_t nWindowId, ApiItems<LockPriorityList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT lock_type, lock_priority FROM lock_sched_detail WHERE lock_sched_const_id = "
                   ":lock_sched_const_id ORDER BY lock_priority, lock_type";
    query.SetLong(":lock_sched_const_id", static_cast<long>(nWindowId));
    std::unique_ptr<ApiResultSet> rows = Rows(database, query, error);
    while (rows && rows->Next() == 0) {
        LockPriorityList item;
        item.lock_type = sysdb::ColumnLong(*rows, 0);
        item.lock_priority = sysdb::ColumnLong(*rows, 1);
        items.push_back(item);
    }
}

// ---- LockClient ----

bool AssignClient(const std::string& sUser, const LockClientList& item, CApiError& error)
{
    // The client is found by its number, and the schedule id is stored as sent. A stored 0 and a
    // missing value mean the same, since the count in DeleteSchedule and the list below read both
    // as 0.
    ApiPreparedStatement statement;
    statement.SetLong(":lock_sched_id", static_cast<long>(item.lock_sched_id));
    statement.SetString(":qvbox_snum", item.qvbox_snum);
    statement.m_sSQL = "qvbox_snum = :qvbox_snum";
    return g_sAuditManager.AuditedUpdate(error, sUser, statement, kAuditQvbox, {{"lock_sched_id", ":lock_sched_id"}},
                                         {"box_id", "qvbox_snum", "lock_sched_id"});
}

// Applies one filter at most, the first that is given: schedule, client number, account number.
// Schedule 0 is a real filter, so a caller who wants the others must send a negative
// lock_sched_id: with 0 and a client number the answer is every client on schedule 0. With a
// negative id and both texts empty no filter applies.
void ListClients(ApiDatabase& database, const LockClientReq& filter, ApiItems<LockClientList>& items,
                 CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_num, c.company_name, b.qvbox_snum, COALESCE(b.lock_sched_id, 0) FROM customer "
                   "c, qvbox b WHERE c.account_num = b.account_num ";
    if (filter.lock_sched_id >= 0) {
        query.m_sSQL += "AND COALESCE(b.lock_sched_id, 0) = :lock_sched_id ";
        query.SetLong(":lock_sched_id", static_cast<long>(filter.lock_sched_id));
    } else if (!filter.qvbox_snum.empty()) {
        query.m_sSQL += "AND b.qvbox_snum = :qvbox_snum ";
        query.SetString(":qvbox_snum", filter.qvbox_snum);
    } else if (!filter.account_num.empty()) {
        query.m_sSQL += "AND c.account_num = :account_num ";
        query.SetString(":account_num", filter.account_num);
    }
    query.m_sSQL += "ORDER BY c.company_name, b.qvbox_snum";
    std::unique_ptr<ApiResultSet> rows = Rows(database, query, error);
    while (rows && rows->Next() == 0) {
        LockClientList item;
        item.account_num = sysdb::ColumnText(*rows, 0);
        item.company_name = sysdb::ColumnText(*rows, 1);
        item.qvbox_snum = sysdb::ColumnText(*rows, 2);
        item.lock_sched_id = sysdb::ColumnLong(*rows, 3);
        items.push_back(item);
    }
}

// The items of a change applied in order until the first failure, then the
// director's reload, whatever the outcome.
template <class Item, class Apply>
void ChangeEach(const ApiItems<Item>& items, Apply apply)
{
    // Of three items whose second fails, the first stays changed and the third is not tried; the
    // error is that of the second.
    for (const Item& item : items)
        if (!apply(item))
            break;
    // Not skipped after a failure: earlier items may already be stored, and the director has to
    // learn of them.
    GetQvDirector().InvalidateInternalCustomerList();
}

// The shared start of every body: the operation's range and the
// connection; null (the error set) when the body ends here.
ApiDatabase* Begin(operframe::CBodyDatabase& body, int nOperation, int nLast, bool bPartsPresent, CApiError& error)
{
    // The range is checked first, so an unknown operation is reported as such even when parts are
    // missing, and the callers may treat the last branch of their choice as the change.
    if (nOperation < 0 || nOperation > nLast) {
        operframe::SetInvalidOperation(error);
        return nullptr;
    }
    if (!bPartsPresent) {
        operframe::SetMissingParameter(error);
        return nullptr;
    }
    return body.Get(error);
}

}  // namespace operlockschedule

// True when the name is free for the schedule. nScheduleId 0 means a new one, for which any row
// counts; otherwise a row of the schedule itself is accepted. For schedule 5 a row with id 5
// passes and one with id 8 is refused. A failed query also gives false, with the database error,
// so the callers write only after true.
bool CheckLockScheduleName(ApiDatabase& database, int64_t nScheduleId, const std::string& sName, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT lock_sched_id FROM lock_schedule WHERE lock_sched_name = :name";
    query.SetString(":name", sName);
    std::unique_ptr<ApiResultSet> rows = operlockschedule::Rows(database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0 && (nScheduleId == 0 || sysdb::ColumnLong(*rows, 0) != nScheduleId)) {
        operframe::SetKeyFailure(error, "QVERR_LOCK_SCHEDULE_DUPLICATE_NAME", sName);
        return false;
    }
    return true;
}

// Gives a schedule copies of the windows of schedule 0, with their lock types, under new window
// ids. It opens no transaction: AddSchedule calls it inside its own, because a failure can come
// after some copies were inserted. The inserts are not audited. When schedule 0 has no windows,
// nothing is copied and the result is true.
bool CopyDefaultLockWindows(ApiDatabase& database, int64_t nScheduleId, CApiError& error)
{
    struct SWindow {
        int64_t nId, nFlag, nFrom, nTo;
    };
    // All windows are read and the result set closed before the first insert, so the query neither
    // stays open on the connection during the writes nor sees the copies.
    std::vector<SWindow> windows;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT lock_sched_const_id, lock_flag, from_time, to_time FROM lock_sched_const WHERE "
                       "lock_sched_id = 0";
        std::unique_ptr<ApiResultSet> rows = operlockschedule::Rows(database, query, error);
        if (!rows)
            return false;
        while (rows->Next() == 0)
            windows.push_back({sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1), sysdb::ColumnLong(*rows, 2),
                               sysdb::ColumnLong(*rows, 3)});
    }
    for (const SWindow& window : windows) {
        // A window is found by lock_sched_const_id alone, whatever its schedule, so a copy cannot
        // keep the old id.
        const int32_t nNewId = GetQvDirector().getNextSysID(CQvDirector::kLockWindowIds);
        if (nNewId <= 0) {
            operframe::SetKeyFailure(error, "QVERR_LOCK_WINDOW_ID_UNAVAILABLE");
            return false;
        }
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO lock_sched_const (lock_sched_id, lock_sched_const_id, lock_flag, from_time, "
                        "to_time) VALUES (:lock_sched_id, :lock_sched_const_id, :lock_flag, :from_time, :to_time)";
        insert.SetLong(":lock_sched_id", static_cast<long>(nScheduleId));
        insert.SetLong(":lock_sched_const_id", nNewId);
        insert.SetLong(":lock_flag", static_cast<long>(window.nFlag));
        insert.SetLong(":from_time", static_cast<long>(window.nFrom));
        insert.SetLong(":to_time", static_cast<long>(window.nTo));
        if (!sysdb::Execute(database, insert, error))
            return false;
        ApiPreparedStatement types;
        // The database copies the lock types itself: for window 3 copied as 41, every row of 3 is
        // inserted again with 41 in its place.
        types.m_sSQL = "INSERT INTO lock_sched_detail (lock_sched_const_id, lock_type, lock_priority) SELECT "
                       ":lock_sched_const_id, lock_type, lock_priority FROM lock_sched_detail WHERE "
                       "lock_sched_const_id = :old_detail_id";
        types.SetLong(":lock_sched_const_id", nNewId);
        types.SetLong(":old_detail_id", static_cast<long>(window.nId));
        if (!sysdb::Execute(database, types, error))
            return false;
    }
    return true;
}

// Serves add, delete, rename and list of schedules. The response must not be null, as its error is
// taken before any check; items that are not there come back as null, which Begin reports as a
// missing parameter.
int OperOnLockSchedule(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operlockschedule;
    CApiError& error = pResponse->m_Error;
    // A list fills the response's items; a change reads the request's. The other three bodies
    // choose in the same way.
    ApiItems<LockScheduleList>* pItems = MessageItems<LockScheduleList>(nOperation == kList ? pResponse : pRequest);
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = Begin(body, nOperation, kList, pItems != nullptr, error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kList) {
        ListSchedules(*pDatabase, *pItems, error);
        return 0;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    ChangeEach(*pItems, [&](const LockScheduleList& item) {
        return nOperation == kAdd      ? AddSchedule(*pDatabase, sUser, item, error)
               : nOperation == kDelete ? DeleteSchedule(*pDatabase, sUser, item, error)
                                       : RenameSchedule(*pDatabase, sUser, item, error);
    });
    return 0;
}

int OperOnLockDetail(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operlockschedule;
    CApiError& error = pResponse->m_Error;
    const LockDetailReq* pHeader = MessageHeader<LockDetailReq>(pRequest);
    ApiItems<LockDetailList>* pItems = MessageItems<LockDetailList>(nOperation == kList ? pResponse : pRequest);
    // Add and list need the schedule id, which only the header has; delete and change find the
    // window by its own id.
    const bool bHeaderNeeded = nOperation == kAdd || nOperation == kList;
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase =
        Begin(body, nOperation, kList, pItems != nullptr && (!bHeaderNeeded || pHeader != nullptr), error);
    if (pDatabase == nullptr)
        return 0;
    // The 0 used without a header reaches only a delete or a change, neither of which stores it.
    const int64_t nScheduleId = pHeader != nullptr ? pHeader->lock_sched_id : 0;
    if (nOperation == kList) {
        ListWindows(*pDatabase, nScheduleId, *pItems, error);
        return 0;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    ChangeEach(*pItems, [&](const LockDetailList& item) {
        return nOperation == kAdd      ? AddWindow(sUser, nScheduleId, item, error)
               : nOperation == kDelete ? DeleteWindow(*pDatabase, sUser, item, error)
                                       : ChangeWindow(sUser, nScheduleId, item, error);
    });
    return 0;
}

int OperOnLockPriority(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operlockschedule;
    CApiError& error = pResponse->m_Error;
    const LockPriorityReq* pHeader = MessageHeader<LockPriorityReq>(pRequest);
    ApiItems<LockPriorityList>* pItems = MessageItems<LockPriorityList>(nOperation == kList ? pResponse : pRequest);
    operframe::CBodyDatabase body;
    // Every operation works on the window the header names, so here the header is always needed.
    ApiDatabase* pDatabase = Begin(body, nOperation, kList, pItems != nullptr && pHeader != nullptr, error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kList) {
        ListEntries(*pDatabase, pHeader->lock_sched_const_id, *pItems, error);
        return 0;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    ChangeEach(*pItems, [&](const LockPriorityList& item) {
        return ChangeEntry(sUser, nOperation, pHeader->lock_sched_const_id, item, error);
    });
    return 0;
}

int OperOnLockClient(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operlockschedule;
    CApiError& error = pResponse->m_Error;
    const LockClientReq* pHeader = MessageHeader<LockClientReq>(pRequest);
    ApiItems<LockClientList>* pItems =
        MessageItems<LockClientList>(nOperation == kClientList ? pResponse : pRequest);
    operframe::CBodyDatabase body;
    // An assign needs no header because each item carries its schedule and client; the list needs
    // it for the filter.
    ApiDatabase* pDatabase = Begin(body, nOperation, kClientList,
                                   pItems != nullptr && (nOperation == kAssign || pHeader != nullptr), error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kClientList) {
        // pHeader is not null here: Begin has refused a list without one.
        ListClients(*pDatabase, *pHeader, *pItems, error);
        return 0;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    ChangeEach(*pItems, [&](const LockClientList& item) { return AssignClient(sUser, item, error); });
    return 0;
}
