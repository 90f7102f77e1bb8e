// The healing queue's list and the operations that read or change rows of
// qvset_healing as a whole (all under the queue mutex).
#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "system/chain/activitymanager.h"
#include "system/scheduled/healingmanager.h"
#include "system/scheduled/healingorder.h"

namespace {

// The columns of a queue row as ReadHealingRow reads them.
constexpr const char* kHealingRowColumns =
    "box_id, req_id, breakpoint, checked_files, errors, warnings, fixed, checked_size, checked_qvsize, priority, "
    "original_priority, healing_start, healing_end, last_try, last_end, description, options, activity_id";

double HealingColumnDouble(ApiResultSet& rows, int nColumn)
{
    // A null column and a failed read both count as 0, so a row without sizes is still listed.
    double dValue = 0;
    if (rows.isNULL(nColumn) || rows.getDouble(nColumn, dValue) != 0)
        return 0;
    return dValue;
}

HealingEntry ReadHealingRow(ApiResultSet& rows)
{
    HealingEntry entry;
    // The column numbers are positions in kHealingRowColumns; a column added or moved there must
    // be matched here.
    entry.box_id = sysdb::ColumnLong(rows, 0);
    entry.req_id = sysdb::ColumnLong(rows, 1);
    const std::string sBreakpoint = sysdb::ColumnText(rows, 2);
    if (!sBreakpoint.empty()) {
        // The resume flags depend only on the text being non-empty. A text that does not parse,
        // such as "12/3", still sets them, with the breakpoint at 0/0/0.
        entry.resume_pending = entry.resumed = true;
        ParseHealingBreakpoint(sBreakpoint, entry.breakpoint);
    }
    entry.checked_files = sysdb::ColumnLong(rows, 3);
    entry.errors = sysdb::ColumnLong(rows, 4);
    entry.warnings = sysdb::ColumnLong(rows, 5);
    entry.fixed = sysdb::ColumnLong(rows, 6);
    entry.checked_size = static_cast<int64_t>(HealingColumnDouble(rows, 7));
    entry.checked_qvsize = static_cast<int64_t>(HealingColumnDouble(rows, 8));
    entry.priority = sysdb::ColumnLong(rows, 9);
    entry.original_priority = sysdb::ColumnLong(rows, 10);
    entry.healing_start = sysdb::ColumnLong(rows, 11);
    entry.healing_end = sysdb::ColumnLong(rows, 12);
    entry.last_try = sysdb::ColumnLong(rows, 13);
    entry.last_end = sysdb::ColumnLong(rows, 14);
    entry.description = sysdb::ColumnText(rows, 15);
    entry.options = static_cast<uint64_t>(sysdb::ColumnLong(rows, 16));
    entry.activity_id = sysdb::ColumnLong(rows, 17);
    return entry;
}

// Runs a query on the connection; null with the database's error.
std::unique_ptr<ApiResultSet> HealingQuery(ApiDatabase& database, ApiPreparedStatement& statement, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(statement.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// Sets or clears options bits of one set's row.
void ClearHealingRowOptions(ApiDatabase& database, int64_t nBoxId, int64_t nReqId, uint64_t nClear)
{
    ApiPreparedStatement update;
    // COALESCE is needed because NULL & x stays NULL in SQL. A failure is ignored: the mark then
    // stays in the table, and a later list pass can find it stale again.
    update.m_sSQL = "UPDATE qvset_healing SET options = COALESCE(options, 0) & ~CAST(:Clear AS bigint) "
                    "WHERE box_id = :Box AND req_id = :Req";
    update.SetLong(":Clear", static_cast<int64_t>(nClear));
    update.SetLong(":Box", nBoxId);
    update.SetLong(":Req", nReqId);
    CApiError ignored;
    sysdb::Execute(database, update, ignored);
}

} // namespace

// Adds a queue row with priority 0 for each active backup set that has none. It is best effort: a
// failed query or insert is dropped, BuildList goes on with the rows that exist, and the next pass
// finds the same sets missing again. Rows are only added here, never removed.
void CQvHealingManager::SyncQueue(ApiDatabase& database)
{
    CApiError ignored;
    ApiPreparedStatement missing;
    missing.m_sSQL = "SELECT DISTINCT b.box_id, b.req_id FROM backup_sets b LEFT OUTER JOIN qvset_healing h "
                     "ON h.box_id = b.box_id AND h.req_id = b.req_id WHERE b.active = 1 AND h.box_id IS NULL";
    std::unique_ptr<ApiResultSet> rows = HealingQuery(database, missing, ignored);
    if (!rows)
        return;
    std::vector<std::pair<int64_t, int64_t>> pairs;
    while (rows->Next() == 0)
        pairs.emplace_back(sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1));
    // The pairs are copied out and the result set closed before the connection is used for the
    // next statements.
    rows.reset();
    if (pairs.empty())
        return;
    ApiPreparedStatement clients;
    clients.m_sSQL = "SELECT box_id FROM qvbox";
    rows = HealingQuery(database, clients, ignored);
    if (!rows)
        return;
    std::set<int64_t> known;
    while (rows->Next() == 0)
        known.insert(sysdb::ColumnLong(*rows, 0));
    rows.reset();
    for (const auto& pair : pairs) {
        // Sets whose box_id is not in qvbox get no row, so they stay in the missing list and are
        // skipped again on each pass.
        if (known.count(pair.first) == 0)
            continue;
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO qvset_healing (box_id, req_id, priority, original_priority) "
                        "VALUES (:Box, :Req, 0, 0)";
        insert.SetLong(":Box", pair.first);
        insert.SetLong(":Req", pair.second);
        sysdb::Execute(database, insert, ignored);
    }
}

// Brings the table up to date, then reads, classifies and sorts it into out. The caller must hold
// m_QueueMutex, as the three callers below do; the mutex is not recursive, so nothing called from
// here may lock it. When it returns false, out is empty.
bool CQvHealingManager::BuildList(ApiDatabase& database, std::vector<HealingEntry>& out, CApiError& error,
                                  uint64_t nFlags)
{
    out.clear();
    SyncQueue(database);
    HealingListContext context;
    // The live ids are taken before the rows are read. NextHealingLocal sets Running marks under
    // the same mutex, so it cannot add one in between that would look stale here. Without an
    // activity manager the set stays empty and each listed Running mark counts as stale.
    if (CActivityManager* pActivities = m_pActivities.load())
        pActivities->ListActivityIds(context.liveActivityIds, healing::kActivityType);
    ApiPreparedStatement deactivated;
    deactivated.m_sSQL = "SELECT box_id FROM qvbox WHERE status = 3";
    std::unique_ptr<ApiResultSet> rows = HealingQuery(database, deactivated, error);
    if (!rows)
        return false;
    while (rows->Next() == 0)
        context.deactivatedBoxes.insert(sysdb::ColumnLong(*rows, 0));
    rows.reset();
    ApiPreparedStatement queue;
    queue.m_sSQL = std::string("SELECT ") + kHealingRowColumns + " FROM qvset_healing";
    rows = HealingQuery(database, queue, error);
    if (!rows)
        return false;
    context.nNow = Now();
    context.nFlags = nFlags;
    context.nRecentThreshold = HealingRecentThreshold(nFlags, context.nNow, m_tScheduleStart.load());
    if (!context.deactivatedBoxes.empty())
        context.sDeactivatedText = CTranslatedLocalizedString("QVERR_HEALING_CLIENT_DEACTIVATED").m_sText;
    std::vector<std::pair<int64_t, int64_t>> stale;
    while (rows->Next() == 0) {
        HealingEntry entry = ReadHealingRow(*rows);
        bool bStale = false;
        // With HEAL_SELECTED an unselected row is dropped before its Running mark is examined, so
        // a stale mark on it stays until a list is made without that flag.
        if (!ClassifyHealingEntry(entry, context, bStale))
            continue;
        if (bStale)
            stale.emplace_back(entry.box_id, entry.req_id);
        out.push_back(std::move(entry));
    }
    // The marks are cleared only after the result set is closed, so no row changes while the same
    // connection is still reading the table.
    rows.reset();
    for (const auto& pair : stale)
        ClearHealingRowOptions(database, pair.first, pair.second, healing::kOptionRunning);
    SortHealingList(out);
    return true;
}

// The result is a snapshot: the lock ends with the call, and an entry may be taken or changed
// before the caller acts on it.
bool CQvHealingManager::GetHealingList(std::vector<HealingEntry>& out, CApiError& error, uint64_t nFlags)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    return pDatabase != nullptr && BuildList(*pDatabase, out, error, nFlags);
}

// Picks the best eligible entry and marks its row Running for nActivityId. List building, choice
// and mark happen under one lock, so two activities asking at once cannot both choose the same
// unmarked row. False covers a database failure as well as an empty choice, and entry is then left
// default constructed.
bool CQvHealingManager::NextHealingLocal(HealingEntry& entry, uint64_t nFlags, int64_t nActivityId)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    entry = HealingEntry();
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    std::vector<HealingEntry> list;
    if (pDatabase == nullptr || !BuildList(*pDatabase, list, error, nFlags))
        return false;
    const int nPick = PickHealingEntry(list);
    if (nPick < 0)
        return false;
    HealingEntry picked = list[static_cast<size_t>(nPick)];
    ApiPreparedStatement account;
    account.m_sSQL = "SELECT c.account_id FROM customer c, qvbox b "
                     "WHERE b.box_id = :Box AND c.account_num = b.account_num";
    account.SetLong(":Box", picked.box_id);
    std::unique_ptr<ApiResultSet> rows = HealingQuery(*pDatabase, account, error);
    // The account is looked up before the row is marked, so a set whose customer is not found is
    // not left marked Running by this call.
    if (!rows || rows->Next() != 0)
        return false;
    picked.acc_id = sysdb::ColumnLong(*rows, 0);
    rows.reset();
    // If BuildList has just cleared a stale mark, the bit is still in this copy of options. The
    // update writes the whole value, so the mark returns together with the new activity_id.
    picked.options |= healing::kOptionRunning;
    ApiPreparedStatement take;
    take.m_sSQL = "UPDATE qvset_healing SET options = :Options, activity_id = :Activity "
                  "WHERE box_id = :Box AND req_id = :Req";
    take.SetLong(":Options", static_cast<int64_t>(picked.options));
    take.SetLong(":Activity", nActivityId);
    take.SetLong(":Box", picked.box_id);
    take.SetLong(":Req", picked.req_id);
    sysdb::Execute(*pDatabase, take, error);
    entry = std::move(picked);
    return true;
}

bool CQvHealingManager::NeedHealingLocal(uint64_t nFlags)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    std::vector<HealingEntry> list;
    if (pDatabase == nullptr || !BuildList(*pDatabase, list, error, nFlags)) {
        // The caller sees only false, the same answer as for no work, so the log is the one place
        // where a failure shows.
        LogApiError(error, "", 0, "NeedHealing");
        return false;
    }
    return HealingWorkWaits(list);
}

bool CQvHealingManager::SetOptions(const std::vector<HealingEntry>& entries, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    bool bAll = true;
    for (const HealingEntry& entry : entries) {
        ApiPreparedStatement update;
        // The whole options value is replaced, usually from a list read earlier. Without the
        // Running condition, a row taken since then would lose its mark. The NULL test is needed
        // because NULL & x = 0 is not true in SQL and would leave out rows whose options were
        // never set.
        update.m_sSQL = "UPDATE qvset_healing SET options = :Options WHERE box_id = :Box AND req_id = :Req "
                        "AND (options IS NULL OR (options & :Running) = 0)";
        update.SetLong(":Options", static_cast<int64_t>(entry.options));
        update.SetLong(":Running", static_cast<int64_t>(healing::kOptionRunning));
        update.SetLong(":Box", entry.box_id);
        update.SetLong(":Req", entry.req_id);
        // One failed row does not stop the others; the result only tells whether all updates went
        // through.
        if (!sysdb::Execute(*pDatabase, update, error))
            bAll = false;
    }
    return bAll;
}

bool CQvHealingManager::SetPriorityByUser(const std::vector<HealingEntry>& entries, const std::string& sUser,
                                          CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    const std::string sText =
        CTranslatedLocalizedString("QVERR_HEALING_PRIORITY_CHANGED_BY_USER", CFormattableData(sUser)).m_sText;
    bool bAll = true;
    for (const HealingEntry& entry : entries) {
        ApiPreparedStatement update;
        // The wanted value arrives in entry.priority but is stored as original_priority, the lower
        // bound of the effective priority.
        update.m_sSQL = "UPDATE qvset_healing SET original_priority = :Priority, description = :Text "
                        "WHERE box_id = :Box AND req_id = :Req";
        update.SetLong(":Priority", entry.priority);
        update.SetText(":Text", sText);
        update.SetLong(":Box", entry.box_id);
        update.SetLong(":Req", entry.req_id);
        if (!sysdb::Execute(*pDatabase, update, error))
            bAll = false;
    }
    ApiPreparedStatement raise;
    // Raises priority to the new bound but never lowers it: with priority 5, a user value of 8
    // gives 8, while a value of 2 leaves 5. It covers the whole table, not just the given entries.
    // A failure may be ignored because ClassifyHealingEntry takes the larger of the two values
    // anyway.
    raise.m_sSQL = "UPDATE qvset_healing SET priority = original_priority WHERE priority < original_priority";
    CApiError ignored;
    sysdb::Execute(*pDatabase, raise, ignored);
    return bAll;
}

// Clears the Running mark from each row that has it, without asking whether its activity is alive;
// BuildList, by contrast, clears only marks with no live activity. Rows with NULL options do not
// match the condition and stay as they are.
bool CQvHealingManager::ResetRunning(CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qvset_healing SET options = options & ~CAST(:Running AS bigint) "
                    "WHERE (options & :Running) <> 0";
    update.SetLong(":Running", static_cast<int64_t>(healing::kOptionRunning));
    return sysdb::Execute(*pDatabase, update, error);
}

bool CQvHealingManager::AddHealingSet(int64_t nBoxId, int64_t nReqId, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    // Checked and inserted in one statement.
    ApiPreparedStatement insert;
    // A set already in the queue keeps its row, with its priority, options and history unchanged.
    insert.m_sSQL = "INSERT INTO qvset_healing (box_id, req_id, priority, original_priority) "
                    "SELECT :Box, :Req, 0, 0 WHERE NOT EXISTS "
                    "(SELECT 1 FROM qvset_healing WHERE box_id = :Box AND req_id = :Req)";
    insert.SetLong(":Box", nBoxId);
    insert.SetLong(":Req", nReqId);
    return sysdb::Execute(*pDatabase, insert, error);
}

bool CQvHealingManager::DelBackupSet(int64_t nBoxId, int64_t nReqId)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    // A missing connection and a failed delete end in the same log entry and the same false
    // result.
    bool bDone = pDatabase != nullptr;
    if (bDone) {
        ApiPreparedStatement remove;
        remove.m_sSQL = "DELETE FROM qvset_healing WHERE box_id = :Box AND req_id = :Req";
        remove.SetLong(":Box", nBoxId);
        remove.SetLong(":Req", nReqId);
        bDone = sysdb::Execute(*pDatabase, remove, error);
    }
    if (!bDone)
        LogApiError(error, "", 0, "DelBackupSet");
    return bDone;
}
