// The events of a healing run (UpdateHealing) and the history rows.
#include <algorithm>
#include <memory>
#include <string>

#include "api/eventlog.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "sysrecords/backupsets.h"
#include "system/scheduled/healingevent.h"
#include "system/scheduled/healingmanager.h"
#include "system/scheduled/healingorder.h"

namespace {

// The UPDATE of one event: the columns it writes beside description.
std::string HealingEventSQL(int32_t nEvent, const HealingEventWrite& write)
{
    const char* pszCounters = "errors = :Errors, warnings = :Warnings, fixed = :Fixed, checked_files = :Files, "
                              "checked_size = :Size, checked_qvsize = :QvSize, ";
    std::string sSet;
    switch (nEvent) {
    case healing::kEventNoStart:
        // An attempt that did not start leaves the counters, the breakpoint and healing_start of
        // the earlier run in the row.
        sSet = "options = :Options, last_try = :Now, ";
        break;
    case healing::kEventStart:
        // A start zeroes the counters with literals and is the one event whose SQL writes
        // activity_id; the breakpoint column is not touched.
        sSet = "last_try = :Now, options = :Options, activity_id = :Activity, healing_start = :Now, errors = 0, "
               "warnings = 0, fixed = 0, checked_files = 0, checked_size = 0, checked_qvsize = 0, ";
        break;
    case healing::kEventProgress:
        sSet = std::string(pszCounters) + "breakpoint = :Breakpoint, ";
        break;
    case healing::kEventInterrupted:
        // An interruption stores the breakpoint and last_end but not healing_end, which only the
        // finished event writes.
        sSet = std::string(pszCounters) + "breakpoint = :Breakpoint, options = :Options, last_end = :Now, ";
        break;
    default:   // finished
        sSet = std::string(pszCounters) +
               "breakpoint = NULL, options = :Options, healing_end = :Now, last_end = :Now, ";
        break;
    }
    // An explicit priority wins over the return to original_priority; with neither flag the column
    // keeps its value.
    if (write.bPriority)
        sSet += "priority = :Priority, ";
    else if (write.bPriorityFromOriginal)
        sSet += "priority = original_priority, ";
    // Each piece of the SET list ends in a comma and a space, because the description column
    // follows in every case.
    return "UPDATE qvset_healing SET " + sSet + "description = :Text WHERE box_id = :Box AND req_id = :Req";
}

} // namespace

// Applies one event to the entry in memory and then to its row in qvset_healing, holding
// m_QueueMutex throughout. False means an event number out of range, no connection or a failed
// UPDATE; the last two are also logged.
bool CQvHealingManager::UpdateHealingLocal(HealingEntry& entry, int32_t nEvent, int64_t nActivityId)
{
    // HealingEventSQL takes a number it does not know as finished, so one out of range must stop
    // here or the row would be closed as a completed run.
    if (nEvent < healing::kEventNoStart || nEvent > healing::kEventFinished)
        return false;
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    // One reading of the clock serves both the entry and the :Now parameter, so that they carry
    // the same time.
    const int64_t nNow = Now();
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        LogApiError(error, "", nActivityId, "UpdateHealing");
        return false;
    }
    HealingEventWrite write;
    // Must come before ApplyHealingEvent and the new activity_id, since WriteHistory takes the
    // counters, times, description and activity id of the earlier run from entry.
    if (nEvent == healing::kEventNoStart || nEvent == healing::kEventStart)
        WriteHistory(*pDatabase, entry);   // the state before the event
    ApplyHealingEvent(entry, nEvent, nNow, write);
    entry.activity_id = nActivityId;
    ApiPreparedStatement update;
    update.m_sSQL = HealingEventSQL(nEvent, write);
    // The same parameters are bound for every event, although each SQL text names only some of
    // them: kEventNoStart uses :Options, :Now, :Text, :Box and :Req, and :Priority if bPriority is
    // set.
    update.SetLong(":Errors", entry.errors);
    update.SetLong(":Warnings", entry.warnings);
    update.SetLong(":Fixed", entry.fixed);
    update.SetLong(":Files", entry.checked_files);
    update.SetWholeDouble(":Size", static_cast<double>(entry.checked_size));
    update.SetWholeDouble(":QvSize", static_cast<double>(entry.checked_qvsize));
    update.SetString(":Breakpoint", FormatHealingBreakpoint(entry.breakpoint));
    update.SetLong(":Options", static_cast<int64_t>(entry.options));
    update.SetLong(":Priority", entry.priority);
    update.SetLong(":Activity", nActivityId);
    update.SetLong(":Now", nNow);
    update.SetText(":Text", entry.description);
    update.SetLong(":Box", entry.box_id);
    update.SetLong(":Req", entry.req_id);
    if (!sysdb::Execute(*pDatabase, update, error)) {
        LogApiError(error, "", nActivityId, "UpdateHealing");
        return false;
    }
    return true;
}

// Copies the entry as it stands into healing_history, together with the customer and set names of
// the moment. It returns nothing: a failure is logged at most, and the event that called it goes
// on.
void CQvHealingManager::WriteHistory(ApiDatabase& database, const HealingEntry& entry)
{
    CApiError error;
    ApiPreparedStatement client;
    client.m_sSQL = "SELECT c.account_id, c.account_num, c.company_name, b.qvbox_snum FROM customer c, qvbox b "
                    "WHERE b.box_id = :Box AND c.account_num = b.account_num";
    client.SetLong(":Box", entry.box_id);
    std::unique_ptr<ApiResultSet> rows(client.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        LogApiError(error, "", entry.activity_id, "WriteHistory");
        return;
    }
    // Next answers 0 when it has a row. A box without a customer gets no history row, and nothing
    // is logged.
    if (rows->Next() != 0)
        return;
    const int64_t nAccountId = sysdb::ColumnLong(*rows, 0);
    const std::string sAccountNum = sysdb::ColumnText(*rows, 1);
    const std::string sCompany = sysdb::ColumnText(*rows, 2);
    const std::string sClientNumber = sysdb::ColumnText(*rows, 3);
    // The result set is released before the INSERT runs on the same connection.
    rows.reset();
    std::string sSetName;
    int64_t nType = -1;
    if (!GetBackupSetNameAndType(nAccountId, entry.box_id, entry.req_id, sSetName, nType)) {
        // Without a set name the history shows the set's storage path and type -1; both are set
        // afresh, whatever the failed call left in them.
        sSetName.clear();
        g_sPathManager.GetSetPath(sSetName, nAccountId, entry.box_id, entry.req_id);
        nType = -1;
    }
    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO healing_history (acc_id, box_id, req_id, start_time, end_time, errors, warnings, "
                    "fixed, checked_files, checked_size, checked_qvsize, activity_id, description, account_num, "
                    "account_name, qvbox_snum, qvset_name, type) VALUES (:Account, :Box, :Req, :Start, :End, "
                    ":Errors, :Warnings, :Fixed, :Files, :Size, :QvSize, :Activity, :Text, :AccountNum, :Company, "
                    ":Client, :SetName, :Type)";
    insert.SetLong(":Account", nAccountId);
    insert.SetLong(":Box", entry.box_id);
    insert.SetLong(":Req", entry.req_id);
    // The later time wins, because a failed attempt moves last_try alone. With healing_start 100,
    // last_try 100 and last_end 250 the row says 100 to 250; after a failed attempt at 400 it says
    // 400 to 400.
    insert.SetLong(":Start", std::max(entry.healing_start, entry.last_try));
    insert.SetLong(":End", std::max(entry.last_try, entry.last_end));
    insert.SetLong(":Errors", entry.errors);
    insert.SetLong(":Warnings", entry.warnings);
    insert.SetLong(":Fixed", entry.fixed);
    insert.SetLong(":Files", entry.checked_files);
    insert.SetWholeDouble(":Size", static_cast<double>(entry.checked_size));
    insert.SetWholeDouble(":QvSize", static_cast<double>(entry.checked_qvsize));
    insert.SetLong(":Activity", entry.activity_id);
    insert.SetText(":Text", entry.description);
    insert.SetText(":AccountNum", sAccountNum);
    insert.SetText(":Company", sCompany);
    insert.SetText(":Client", sClientNumber);
    insert.SetText(":SetName", sSetName);
    insert.SetLong(":Type", nType);
    if (!sysdb::Execute(database, insert, error))
        LogApiError(error, "", entry.activity_id, "WriteHistory");
}
