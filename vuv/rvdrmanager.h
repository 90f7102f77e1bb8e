// The scheduled manager of the standby-machine restore schedules (schedule
// type 11): several of its schedules may run at once, so before asking
// whether a run finished or stopping it the schedule manager names the
// schedule the call concerns (SetCurrentDetailId); a start names it too.
// No standby machine is restored on this server yet: a due schedule starts
// nothing (no schedule_status row is written for it) and nothing runs.
// Registered with the schedule manager by the program
// (qvsystem/app/schedulemanagers.h).
//
// Every call comes from the scheduler's thread; the current detail id is an
// atomic so that other threads may read it.
#pragma once

#include <atomic>
#include <cstdint>

#include "system/schedule/schedule.h"

class CRVDRManager : public ISchedule, public IPerDetailSchedule {
public:
    // Makes info.detail_id current; false: nothing is started yet.
    bool StartSchedule(const ScheduleStartInfo& info) override;
    void StopSchedule(int32_t nReason) override;
    // True: no restore of the current schedule runs.
    bool IsScheduleFinished() override;
    void SetSpeed(int32_t nPercent) override;
    void ContinueSchedule() override;
    void SetCurrentDetailId(int64_t nDetailId) override;
    // The schedule the last call concerned (0 before any).
    int64_t GetCurrentDetailId() const { return m_nCurrentDetailId.load(); }

private:
    std::atomic<int64_t> m_nCurrentDetailId{0};
};

extern CRVDRManager g_RVDRManager;
