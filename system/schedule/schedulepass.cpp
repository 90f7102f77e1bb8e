// One pass of the schedule manager: the day's change, the reload when asked
// for, and the processing of the entry list.
#include <ctime>
#include <map>

#include "platform/platform.h"
#include "system/schedule/schedulemanager.h"
#include "system/schedule/schedulespeed.h"
#include "system/schedule/schedulestore.h"
#include "util/configids.h"
#include "util/settings.h"

namespace schedulepass {
namespace {

// A waiting entry this long past its start is missed for today.
constexpr int64_t kLateStartSeconds = 1799;
// The reason codes of StopSchedule.
constexpr int32_t kStopEndTime = 2;
constexpr int32_t kStopShutdown = 5;

} // namespace
} // namespace schedulepass

// Returns null when the type has no manager or its kPerDetailType manager is no
// IPerDetailSchedule. One object serves every detail of kPerDetailType, so the lookup also
// switches it to this entry's detail: call this for each entry before using the manager.
ISchedule* CScheduleManager::ManagerOf(const ScheduleEntry& entry)
{
    const auto found = m_Managers.find(entry.schedule_type);
    if (found == m_Managers.end())
        return nullptr;
    if (entry.schedule_type != kPerDetailType)
        return found->second;
    auto* pPerDetail = dynamic_cast<IPerDetailSchedule*>(found->second);
    if (pPerDetail == nullptr)
        return nullptr;
    pPerDetail->SetCurrentDetailId(entry.detail_id);
    return found->second;
}

// The start time is stored when a run ends, not when it begins; HasStartedSince reads it back to
// keep the same occurrence from starting twice.
void CScheduleManager::MarkDone(ScheduleEntry& entry)
{
    entry.state = ScheduleEntryState::Done;
    entry.started = false;
    schedulestore::WriteLastStart(entry.schedule_type, entry.detail_id, entry.last_start_time);
}

// Ends a run and arms the entry again when the schedule has another occurrence. MarkDone comes
// first because LoadScheduleEntry reads the last start back from the database. If the same start
// time comes back, the entry stays Done.
void CScheduleManager::EndRun(ScheduleEntry& entry, int64_t tNow)
{
    MarkDone(entry);
    ScheduleOccurrence fresh;
    if (LoadScheduleEntry(entry.schedule_type, entry.detail_id, tNow, fresh) && fresh.start_time != entry.start_time) {
        entry.start_time = fresh.start_time;
        entry.end_time = fresh.end_time;
        entry.allow_speed_control = fresh.allow_speed_control;
        entry.state = ScheduleEntryState::Waiting;
        entry.started = false;
    }
}

// A last start at or after the entry's start means this occurrence already ran: for a start of
// 10:00:00 today, a stored 10:00:20 today counts and yesterday's does not.
bool CScheduleManager::HasStartedSince(const ScheduleEntry& entry)
{
    int64_t tLastStart = 0;
    return schedulestore::ReadLastStart(entry.schedule_type, entry.detail_id, tLastStart) &&
           tLastStart >= entry.start_time;
}

ScheduleStartInfo CScheduleManager::LoadStartInfo(const ScheduleEntry& entry)
{
    ScheduleStartInfo info;
    info.schedule_type = entry.schedule_type;
    info.detail_id = entry.detail_id;
    info.allow_speed_control = entry.allow_speed_control;
    ScheduleList row;
    if (schedulestore::ReadSchedule(entry.schedule_type, entry.detail_id, row)) {
        info.para1 = static_cast<int32_t>(row.para1);
        info.para2 = static_cast<int32_t>(row.para2);
        info.para3 = static_cast<int32_t>(row.para3);
    }
    return info;
}

void CScheduleManager::Pass(int64_t tNow)
{
    struct tm local {};
    PlatformLocalTime(static_cast<long>(tNow), &local);
    // tm_yday counts from 0, so a negative value means no day is noted yet: the first pass notes
    // it and drops nothing.
    if (m_nNotedDay < 0) {
        m_nNotedDay = local.tm_yday;
    } else if (local.tm_yday != m_nNotedDay || (local.tm_hour == 0 && local.tm_min == 0)) {
        // Ends with this block, since Reload locks m_Mutex itself and one thread cannot take a
        // std::mutex twice.
        std::lock_guard<std::mutex> lock(m_Mutex);
        // With the Done entries gone, the reload lists their schedules afresh from the database
        // keys; runs still going across midnight stay.
        m_Entries.remove_if([](const ScheduleEntry& entry) { return entry.state == ScheduleEntryState::Done; });
        m_bReload.store(true);
        m_nNotedDay = local.tm_yday;
    }
    if (m_bReload.load()) {
        // Finished runs are closed before the reload, so that it sees them as Done with their
        // start stored and can give them a new occurrence.
        for (ScheduleEntry& entry : m_Entries) {
            if (entry.state != ScheduleEntryState::Running)
                continue;
            ISchedule* pManager = ManagerOf(entry);
            if (pManager != nullptr && pManager->IsScheduleFinished())
                MarkDone(entry);
        }
        Reload(tNow);
    }
    Process(tNow);
}

void CScheduleManager::Process(int64_t tNow)
{
    using schedulepass::kLateStartSeconds;
    using schedulepass::kStopEndTime;
    std::map<int32_t, bool> busy;
    int32_t nRunningVUV = 0;
    for (const ScheduleEntry& entry : m_Entries) {
        // A run whose schedule was deleted still runs until its stop below:
        // its type stays busy until then.
        const bool bRuns = entry.state == ScheduleEntryState::Running ||
                           (entry.state == ScheduleEntryState::Deleted && entry.started);
        if (!bRuns)
            continue;
        if (entry.schedule_type == kPerDetailType)
            ++nRunningVUV;
        else
            busy[entry.schedule_type] = true;
    }
    m_nRunningVUV.store(nRunningVUV);
    const long nVuvLimit = Settings().GetLong(configid::kScheduleSetting);
    const auto IsTypeBusy = [&](int32_t nType) {
        // kPerDetailType may have several runs up to the limit, other types one. With a limit of 2
        // and two running, 2 >= 2 blocks a third; a limit of 0 blocks every start.
        return nType == kPerDetailType ? m_nRunningVUV.load() >= nVuvLimit : busy[nType];
    };
    // Keeps the tally current within the pass: a type freed by one entry can be taken by a later
    // one in the list.
    const auto SetBusy = [&](int32_t nType, bool bBusy) {
        if (nType != kPerDetailType)
            busy[nType] = bBusy;
        else if (bBusy)
            ++m_nRunningVUV;
        else if (m_nRunningVUV.load() > 0)
            --m_nRunningVUV;
    };

    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
        ScheduleEntry& entry = *it;
        bool bRemove = false;
        switch (entry.state) {
        case ScheduleEntryState::Waiting:
        case ScheduleEntryState::Blocked: {
            const bool bWaiting = entry.state == ScheduleEntryState::Waiting;
            if (entry.end_time != 0 && tNow >= entry.end_time) {
                bRemove = true;
                break;
            }
            if (bWaiting && tNow < entry.start_time)
                break;
            // Checked before the late limit: an entry held up by a busy type turns Blocked, and a
            // Blocked entry may start however late, until its end time.
            if (IsTypeBusy(entry.schedule_type)) {
                entry.state = ScheduleEntryState::Blocked;
                break;
            }
            // 1799 seconds late still starts, 1800 is missed: a 10:00:00 start is dropped from
            // 10:30:00 on.
            if (bWaiting && tNow - entry.start_time > kLateStartSeconds) {
                bRemove = true;
                break;
            }
            if (HasStartedSince(entry))
                break;
            ISchedule* pManager = ManagerOf(entry);
            // A refused start leaves the state as it is, so the next pass tries again.
            if (pManager == nullptr || !pManager->StartSchedule(LoadStartInfo(entry)))
                break;
            entry.state = ScheduleEntryState::Running;
            entry.started = true;
            entry.last_start_time = tNow;
            SetBusy(entry.schedule_type, true);
            break;
        }
        case ScheduleEntryState::Running: {
            ISchedule* pManager = ManagerOf(entry);
            if (pManager == nullptr)
                break;
            if (pManager->IsScheduleFinished()) {
                EndRun(entry, tNow);
                SetBusy(entry.schedule_type, false);
                break;
            }
            pManager->ContinueSchedule();
            if (entry.end_time != 0 && tNow >= entry.end_time) {
                pManager = ManagerOf(entry);
                pManager->StopSchedule(kStopEndTime);
                EndRun(entry, tNow);
                SetBusy(entry.schedule_type, false);
                break;
            }
            if (entry.allow_speed_control)
                pManager->SetSpeed(GetCurrentSpeed(m_Speeds, entry.schedule_type, entry.detail_id, tNow));
            break;
        }
        case ScheduleEntryState::Done:
            break;
        case ScheduleEntryState::Deleted:
            // Deleted has replaced the Running state, so started tells whether a run is open. It
            // is stopped without MarkDone, which would write a status row for a schedule that is
            // gone.
            if (entry.started) {
                ISchedule* pManager = ManagerOf(entry);
                if (pManager != nullptr && !pManager->IsScheduleFinished()) {
                    pManager->StopSchedule(kStopEndTime);
                    entry.started = false;
                }
                SetBusy(entry.schedule_type, false);
            }
            bRemove = true;
            break;
        // NotDue lands here: the entry goes, and a later reload adds it again once the schedule
        // has an occurrence.
        default:
            bRemove = true;
            break;
        }
        if (bRemove) {
            // Taken just for the erase, so the managers' start, continue and stop calls above run
            // without the lock.
            std::lock_guard<std::mutex> lock(m_Mutex);
            it = m_Entries.erase(it);
        } else {
            ++it;
        }
    }
}

void CScheduleManager::StopAllRunning()
{
    for (ScheduleEntry& entry : m_Entries) {
        if (entry.state != ScheduleEntryState::Running)
            continue;
        ISchedule* pManager = ManagerOf(entry);
        if (pManager == nullptr)
            continue;
        pManager->StopSchedule(schedulepass::kStopShutdown);
        // MarkDone rather than EndRun: the start time is stored, but no next occurrence is armed.
        MarkDone(entry);
    }
}
