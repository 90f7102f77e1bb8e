// The schedule manager's reload: the speed windows and every schedule's
// occurrence today, read again from the database.
#include <ctime>
#include <set>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "system/schedule/schedulemanager.h"
#include "system/schedule/schedulestore.h"

namespace schedulereload {
namespace {

bool SameClockMinute(int64_t tA, int64_t tB)
{
    struct tm a {};
    struct tm b {};
    PlatformLocalTime(static_cast<long>(tA), &a);
    PlatformLocalTime(static_cast<long>(tB), &b);
    return a.tm_hour == b.tm_hour && a.tm_min == b.tm_min;
}

// A running entry keeps its start; its end follows the edited schedule.
void UpdateRunning(ScheduleEntry& entry, const ScheduleOccurrence& fresh, int64_t tNow)
{
    if (fresh.start_time == entry.start_time) {
        entry.end_time = fresh.end_time;
    } else if (SameClockMinute(fresh.start_time, entry.start_time)) {
        // Only the day moved (a run past midnight): the window moves along.
        entry.end_time = fresh.end_time == 0 ? 0 : fresh.end_time + (entry.start_time - fresh.start_time);
    } else {
        entry.end_time = fresh.end_time;
        // The edited window no longer holds the run: it ends at its next check.
        if (fresh.end_time != 0 && (tNow < fresh.start_time || tNow >= fresh.end_time))
            entry.end_time = tNow;
    }
    entry.allow_speed_control = fresh.allow_speed_control;
}

void TakeOccurrence(ScheduleEntry& entry, const ScheduleOccurrence& fresh)
{
    entry.start_time = fresh.start_time;
    entry.end_time = fresh.end_time;
    entry.allow_speed_control = fresh.allow_speed_control;
}

} // namespace
} // namespace schedulereload

bool CScheduleManager::LoadScheduleEntry(int32_t nType, int64_t nDetailId, int64_t tNow, ScheduleOccurrence& out)
{
    ScheduleList row;
    int64_t tLastStart = 0;
    // A failed read of the last start gives no occurrence rather than a
    // second run of a schedule that already ran.
    return schedulestore::ReadSchedule(nType, nDetailId, row) &&
           schedulestore::ReadLastStart(nType, nDetailId, tLastStart) &&
           EvaluateScheduleOccurrence(row, tLastStart, tNow, out);
}

void CScheduleManager::Reload(int64_t tNow)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Cleared before reading: a change committed while this reload reads is
    // read again by the next pass.  A reload that throws is asked for again.
    m_bReload.store(false);
    try {
        ReloadLists(tNow);
    } catch (...) {
        m_bReload.store(true);
        throw;
    }
}

void CScheduleManager::ReloadLists(int64_t tNow)
{
    using namespace schedulereload;
    m_Speeds = schedulestore::ReadSpeedWindows();

    bool bDeleted = false;
    std::set<std::pair<int32_t, int64_t>> known;
    for (ScheduleEntry& entry : m_Entries) {
        known.emplace(entry.schedule_type, entry.detail_id);
        ScheduleList row;
        if (!schedulestore::ReadSchedule(entry.schedule_type, entry.detail_id, row)) {
            entry.state = ScheduleEntryState::Deleted;
            bDeleted = true;
            continue;
        }
        ScheduleOccurrence fresh;
        int64_t tLastStart = 0;
        const bool bToday = schedulestore::ReadLastStart(entry.schedule_type, entry.detail_id, tLastStart) &&
                            EvaluateScheduleOccurrence(row, tLastStart, tNow, fresh);
        if (!bToday) {
            if (entry.state != ScheduleEntryState::Running)
                entry.state = ScheduleEntryState::NotDue;
            continue;
        }
        switch (entry.state) {
        case ScheduleEntryState::Waiting:
        case ScheduleEntryState::Blocked:
            if (fresh.start_time != entry.start_time) {
                entry.start_time = fresh.start_time;
                entry.state = ScheduleEntryState::Waiting;
            }
            entry.end_time = fresh.end_time;
            entry.allow_speed_control = fresh.allow_speed_control;
            break;
        case ScheduleEntryState::Running:
            UpdateRunning(entry, fresh, tNow);
            break;
        case ScheduleEntryState::Done:
            if (fresh.start_time != entry.start_time) {
                TakeOccurrence(entry, fresh);
                entry.state = ScheduleEntryState::Waiting;
            }
            break;
        default:
            break;
        }
    }

    std::vector<std::pair<int32_t, int64_t>> keys;
    schedulestore::ReadScheduleKeys(keys);
    for (const auto& key : keys) {
        if (known.count(key) != 0)
            continue;
        ScheduleOccurrence fresh;
        if (!LoadScheduleEntry(key.first, key.second, tNow, fresh))
            continue;
        ScheduleEntry entry;
        entry.schedule_type = key.first;
        entry.detail_id = key.second;
        TakeOccurrence(entry, fresh);
        entry.state = ScheduleEntryState::Waiting;
        m_Entries.push_back(entry);
        known.insert(key);
    }

    if (bDeleted)
        schedulestore::DeleteOrphanedStatus();
}
