/*
 * Answers which priority a lock type has for a client at the current local time, from tables kept
 * in memory. GetLockPriority starts with the built-in value, then lets schedule 0 and after it the
 * client's own schedule overwrite it, so the last matching window wins. Load fills both maps on
 * the first question and runs with the caller holding m_Mutex. Invalidate only clears the loaded
 * flag, and the next question reads everything again.
 */
#include "system/schedule/lockschedulecache.h"

#include <memory>
#include <utility>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"

CLockScheduleCache g_LockScheduleCache;

// Named so that the helpers stay apart from other files' in a unity build.
namespace lockschedload {
namespace {

const char kEventExtraText[] = "Lock Schedule";

const char kClientSchedulesSQL[] = "SELECT box_id,lock_sched_id FROM qvbox";
const char kSchedulesSQL[] = "SELECT lock_sched_id FROM lock_schedule";
// The sort order decides which window wins, since later ones overwrite earlier ones: a later start
// beats an earlier one, and at the same start the shorter window beats the longer. With 0-1439,
// 480-1020 and 480-600, minute 500 takes its priority from 480-600. Between equal bounds the
// higher id wins.
const char kWindowsSQL[] =
    "SELECT lock_sched_const_id,lock_flag,from_time,to_time FROM lock_sched_const "
    "WHERE lock_sched_id = :SchedID ORDER BY from_time ASC,to_time DESC,lock_sched_const_id ASC";
const char kPrioritiesSQL[] =
    "SELECT lock_type,lock_priority FROM lock_sched_detail WHERE lock_sched_const_id = :ConstID";

// Built-in priorities of lock types 1 to 34, by type - 1.
constexpr int32_t kDefaultPriorities[] = {
    2, 12, 2, 2, 2, 2, 2, 2, 2, 10, 11, 1, 6, 6, 1, 4, 5,   // 1 - 17
    14, 7, 2, 3, 1, 1, 2, 13, 15, 18, 9, 8, 16, 17, 3, 3, 2,   // 18 - 34
};
constexpr int32_t kDefaultTypes = static_cast<int32_t>(sizeof(kDefaultPriorities) / sizeof(kDefaultPriorities[0]));
// The table is indexed by type - 1, so a dropped or extra entry would shift the types after it; a
// changed count stops the build here.
static_assert(kDefaultTypes == 34, "lock types 1 to 34");

// The query's rows, or null with the failure logged.
std::unique_ptr<ApiResultSet> Query(ApiPreparedStatement& statement)
{
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, error);
    if (!rows)
        LogApiError(error, "", 0, kEventExtraText);
    return rows;
}

// The priorities a window sets (a later row of a type replaces an earlier
// one); false when they could not be read.
bool ReadPriorities(int64_t nWindowId, std::map<int32_t, int32_t>& priorities)
{
    // A window without rows is a success with an empty map: it stays in the schedule and changes
    // no priority.
    ApiPreparedStatement statement;
    statement.m_sSQL = kPrioritiesSQL;
    statement.SetLong(":ConstID", nWindowId);
    std::unique_ptr<ApiResultSet> rows = Query(statement);
    if (!rows)
        return false;
    while (rows->Next() == 0)
        priorities[static_cast<int32_t>(sysdb::ColumnLong(*rows, 0))] =
            static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
    return true;
}

// The windows of a schedule in the order they are visited; a window whose
// priorities cannot be read is left out.
std::vector<LockScheduleWindow> ReadWindows(int32_t nScheduleId)
{
    std::vector<LockScheduleWindow> windows;
    ApiPreparedStatement statement;
    statement.m_sSQL = kWindowsSQL;
    statement.SetLong(":SchedID", nScheduleId);
    std::unique_ptr<ApiResultSet> rows = Query(statement);
    if (!rows)
        return windows;
    // Windows are gathered with their ids first, so that the priority queries start only after
    // this result set is gone.
    std::vector<std::pair<int64_t, LockScheduleWindow>> read;
    while (rows->Next() == 0) {
        LockScheduleWindow window;
        window.lock_flag = sysdb::ColumnLong(*rows, 1);
        window.from_time = sysdb::ColumnLong(*rows, 2);
        window.to_time = sysdb::ColumnLong(*rows, 3);
        read.emplace_back(sysdb::ColumnLong(*rows, 0), std::move(window));
    }
    rows.reset();
    // Keeps the order of the query, which ApplySchedule relies on.
    for (auto& [nWindowId, window] : read)
        if (ReadPriorities(nWindowId, window.priorities))
            windows.push_back(std::move(window));
    return windows;
}

// Day bit (Monday bit 0 ... Sunday bit 6) and minute of the local day.
void LocalDayAndMinute(time_t tNow, int64_t& nDayBit, int64_t& nMinute)
{
    struct tm local {};
    PlatformLocalTime(static_cast<long>(tNow), &local);
    // tm_wday counts from Sunday as 0: Sunday gives (0 + 6) % 7 = 6, bit value 64, and Monday
    // gives 7 % 7 = 0, bit value 1.
    nDayBit = int64_t{1} << ((local.tm_wday + 6) % 7);
    // 08:30 gives 8 * 60 + 30 = 510, the unit in which from_time and to_time are compared.
    nMinute = int64_t{local.tm_hour} * 60 + local.tm_min;
}

} // namespace
} // namespace lockschedload

CLockScheduleCache::CLockScheduleCache(Clock clock) : m_Clock(std::move(clock)) {}

// Type 18 reads index 17 and gives 14; types outside 1 to 34, such as 0 or 35, give 0.
int32_t CLockScheduleCache::DefaultPriority(int32_t nLockType)
{
    return nLockType >= 1 && nLockType <= lockschedload::kDefaultTypes
               ? lockschedload::kDefaultPriorities[nLockType - 1]
               : 0;
}

void CLockScheduleCache::Invalidate()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_bLoaded = false;
}

void CLockScheduleCache::Load()
{
    if (m_bLoaded)
        return;
    // Starting from empty maps makes clients and schedules deleted since the last load disappear.
    m_ClientSchedules.clear();
    m_Schedules.clear();

    ApiPreparedStatement clients;
    clients.m_sSQL = lockschedload::kClientSchedulesSQL;
    if (std::unique_ptr<ApiResultSet> rows = lockschedload::Query(clients)) {
        while (rows->Next() == 0) {
            const int64_t nScheduleId = sysdb::ColumnLong(*rows, 1);
            // A client without a positive schedule id gets no entry, so only schedule 0 applies to
            // it.
            if (nScheduleId > 0)
                m_ClientSchedules[sysdb::ColumnLong(*rows, 0)] = static_cast<int32_t>(nScheduleId);
        }
    }

    std::vector<int32_t> scheduleIds;
    ApiPreparedStatement schedules;
    schedules.m_sSQL = lockschedload::kSchedulesSQL;
    if (std::unique_ptr<ApiResultSet> rows = lockschedload::Query(schedules))
        while (rows->Next() == 0)
            scheduleIds.push_back(static_cast<int32_t>(sysdb::ColumnLong(*rows, 0)));
    // Runs after the id query's rows are released. A schedule whose windows cannot be read gets an
    // empty list and changes nothing.
    for (int32_t nScheduleId : scheduleIds)
        m_Schedules[nScheduleId] = lockschedload::ReadWindows(nScheduleId);

    // Loaded also after a failed query: what it would have read stays
    // missing until the next Invalidate.
    m_bLoaded = true;
}

void CLockScheduleCache::ApplySchedule(int32_t nScheduleId, int32_t nLockType, int64_t nDayBit, int64_t nMinute,
                                       int32_t& nPriority) const
{
    const auto schedule = m_Schedules.find(nScheduleId);
    // A client may name a schedule that was not loaded; the priority found so far then stands.
    if (schedule == m_Schedules.end())
        return;
    for (const LockScheduleWindow& window : schedule->second) {
        // Both ends belong to the window: 480 to 1020 covers 08:00 through the whole minute of
        // 17:00. The day bit must match as well.
        if ((window.lock_flag & nDayBit) == 0 || nMinute < window.from_time || nMinute > window.to_time)
            continue;
        const auto entry = window.priorities.find(nLockType);
        // No break here: later windows may still replace the value, and a window that does not
        // list the type keeps the earlier one.
        if (entry != window.priorities.end())
            nPriority = entry->second;
    }
}

int32_t CLockScheduleCache::GetLockPriority(int64_t nClientId, int32_t nLockType)
{
    // Held through Load, so that callers arriving together do not read the tables twice or see
    // half-filled maps.
    std::lock_guard<std::mutex> guard(m_Mutex);
    Load();

    int32_t nPriority = DefaultPriority(nLockType);

    int64_t nDayBit = 0;
    int64_t nMinute = 0;
    // The time is taken once, so both schedules are judged for the same day and minute.
    lockschedload::LocalDayAndMinute(m_Clock ? m_Clock() : time(nullptr), nDayBit, nMinute);

    // Schedule 0 applies to every client and must come first. For type 2 the start is 12; if
    // schedule 0 sets 5 and the client's schedule 7, the answer is 7, or 5 when no window of the
    // client's schedule matches.
    ApplySchedule(0, nLockType, nDayBit, nMinute, nPriority);
    const auto client = m_ClientSchedules.find(nClientId);
    if (client != m_ClientSchedules.end())
        ApplySchedule(client->second, nLockType, nDayBit, nMinute, nPriority);
    return nPriority;
}
