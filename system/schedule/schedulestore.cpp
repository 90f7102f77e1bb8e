/*
 * Runs the scheduler's SQL on the schedule tables. Each function binds named values to one of the
 * texts below and passes it to Query or Execute, which keep the CApiError to themselves: a reader
 * learns of a failure from a null result set, a writer's caller not at all. Next() answering 0
 * means a row was fetched. Nothing is kept between calls.
 */
#include "system/schedule/schedulestore.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/schedulerecords.h"
#include "ombrixapi/sysdbaccess.h"

namespace schedulestore {
namespace {

// ReadSchedule fetches these columns by position, 0 to 11, so a change of order here must be made
// there too.
const char kScheduleSQL[] =
    "SELECT schedule_type,detail_id,category,type_every,type_para,from_time,end_time,end_after,para1,para2,"
    "para3,allow_speed_control FROM schedule_details WHERE schedule_type = :type AND detail_id = :detail";
const char kLastStartSQL[] =
    "SELECT last_start_time FROM schedule_status WHERE schedule_type = :type AND detail_id = :detail";
const char kSpeedSQL[] = "SELECT idx_id,schedule_type,detail_id,start_time,end_time,speed FROM speed_control";
const char kKeysSQL[] = "SELECT schedule_type,detail_id FROM schedule_details";
const char kUpdateStatusSQL[] =
    "UPDATE schedule_status SET last_start_time = :last WHERE schedule_type = :type AND detail_id = :detail";
const char kInsertStatusSQL[] =
    "INSERT INTO schedule_status (schedule_type,detail_id,last_start_time) VALUES (:type,:detail,:last)";
const char kOrphanedStatusSQL[] =
    "DELETE FROM schedule_status s WHERE NOT EXISTS (SELECT 1 FROM schedule_details d "
    "WHERE d.schedule_type = s.schedule_type AND d.detail_id = s.detail_id)";
const char kResetStatusSQL[] =
    "DELETE FROM schedule_status s WHERE EXISTS (SELECT 1 FROM schedule_details d "
    "WHERE d.schedule_type = s.schedule_type AND d.detail_id = s.detail_id AND d.category = :category)";
const char kRebootTimeSQL[] = "UPDATE schedule_details SET from_time = :rebootTime WHERE category = 4";

std::unique_ptr<ApiResultSet> Query(ApiPreparedStatement& statement)
{
    CApiError error;
    return sysdb::Query(statement, error);
}

// Does nothing when no connection can be had. user stays in scope until the statement has run, as
// the connection was asked for with it.
void Execute(ApiPreparedStatement& statement)
{
    CApiError error;
    DBManager::ProcessManagerUser user;
    if (ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error))
        sysdb::Execute(*pDatabase, statement, error);
}

// A statement passed here must carry both :type and :detail.
void SetKey(ApiPreparedStatement& statement, int32_t nType, int64_t nDetailId)
{
    statement.SetLong(":type", nType);
    statement.SetLong(":detail", nDetailId);
}

} // namespace

bool ReadSchedule(int32_t nType, int64_t nDetailId, ScheduleList& row)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = kScheduleSQL;
    SetKey(statement, nType, nDetailId);
    std::unique_ptr<ApiResultSet> rows = Query(statement);
    if (!rows || rows->Next() != 0)
        return false;
    // Cleared only once a row is there, so a false result leaves the caller's row untouched.
    row = ScheduleList{};
    row.schedule_type = static_cast<int32_t>(sysdb::ColumnLong(*rows, 0));
    row.detail_id = sysdb::ColumnLong(*rows, 1);
    row.category = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
    row.type_every = static_cast<int32_t>(sysdb::ColumnLong(*rows, 3));
    row.type_para = sysdb::ColumnLong(*rows, 4);
    row.from_time = sysdb::ColumnLong(*rows, 5);
    row.end_time = sysdb::ColumnLong(*rows, 6);
    row.end_after = sysdb::ColumnLong(*rows, 7);
    row.para1 = sysdb::ColumnLong(*rows, 8);
    row.para2 = sysdb::ColumnLong(*rows, 9);
    row.para3 = sysdb::ColumnLong(*rows, 10);
    row.allow_speed_control = sysdb::ColumnLong(*rows, 11);
    return true;
}

bool ReadLastStart(int32_t nType, int64_t nDetailId, int64_t& tLastStart)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = kLastStartSQL;
    SetKey(statement, nType, nDetailId);
    std::unique_ptr<ApiResultSet> rows = Query(statement);
    if (!rows)
        return false;
    // No row means no recorded run, which is not a failure: 0 lets LoadScheduleEntry go on to
    // evaluate the occurrence, while false stops it.
    tLastStart = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    return true;
}

std::vector<SpeedControlList> ReadSpeedWindows()
{
    std::vector<SpeedControlList> windows;
    ApiPreparedStatement statement;
    statement.m_sSQL = kSpeedSQL;
    std::unique_ptr<ApiResultSet> rows = Query(statement);
    if (!rows)
        return windows;
    // The order is kept because GetCurrentSpeed takes the first window that fits: of two
    // overlapping ones, the earlier in this list wins.
    while (rows->Next() == 0) {
        SpeedControlList window;
        window.idx_id = sysdb::ColumnLong(*rows, 0);
        window.schedule_type = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
        window.detail_id = sysdb::ColumnLong(*rows, 2);
        window.start_time = sysdb::ColumnLong(*rows, 3);
        window.end_time = sysdb::ColumnLong(*rows, 4);
        window.speed = static_cast<int32_t>(sysdb::ColumnLong(*rows, 5));
        windows.push_back(window);
    }
    return windows;
}

bool ReadScheduleKeys(std::vector<std::pair<int32_t, int64_t>>& keys)
{
    // ReloadLists ignores the result and walks keys either way, so a failed read must leave no old
    // keys behind.
    keys.clear();
    ApiPreparedStatement statement;
    statement.m_sSQL = kKeysSQL;
    std::unique_ptr<ApiResultSet> rows = Query(statement);
    if (!rows)
        return false;
    while (rows->Next() == 0)
        keys.emplace_back(static_cast<int32_t>(sysdb::ColumnLong(*rows, 0)), sysdb::ColumnLong(*rows, 1));
    return true;
}

// Looks for the row first, because an UPDATE without one would store nothing: a schedule's first
// finished run inserts, later ones update.
void WriteLastStart(int32_t nType, int64_t nDetailId, int64_t tLastStart)
{
    ApiPreparedStatement read;
    read.m_sSQL = kLastStartSQL;
    SetKey(read, nType, nDetailId);
    std::unique_ptr<ApiResultSet> rows = Query(read);
    if (!rows)
        return;
    const bool bHasRow = rows->Next() == 0;
    // Lets go of the read's result set before the write asks for a connection.
    rows.reset();
    ApiPreparedStatement write;
    write.m_sSQL = bHasRow ? kUpdateStatusSQL : kInsertStatusSQL;
    SetKey(write, nType, nDetailId);
    write.SetLong(":last", tLastStart);
    Execute(write);
}

// Keeps a schedule created later under the same key from picking up the last start of the deleted
// one.
void DeleteOrphanedStatus()
{
    ApiPreparedStatement statement;
    statement.m_sSQL = kOrphanedStatusSQL;
    Execute(statement);
}

// Without their status rows these schedules read as never run, since ReadLastStart then gives 0.
void ApplyRebootTime(int64_t tReboot)
{
    for (const int nCategory : {6, 4}) {
        ApiPreparedStatement reset;
        reset.m_sSQL = kResetStatusSQL;
        reset.SetLong(":category", nCategory);
        Execute(reset);
    }
    ApiPreparedStatement reboot;
    reboot.m_sSQL = kRebootTimeSQL;
    reboot.SetLong(":rebootTime", tReboot);
    Execute(reboot);
}

}  // namespace schedulestore
