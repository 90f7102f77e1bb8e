// The clean-library manager (g_CleanLibraryManager), the scheduled manager
// of schedule type 3: each run is one library clean-up activity (CCleanLibrary,
// activity/maintenance/cleanlibraryactivity.h) started with the library lock it takes
// from the director, and lasts as long as that activity.  A refused lock or
// start is silent: StartSchedule returns false and the scheduler asks again
// in its next pass.
//
// Locks: m_Mutex is held for the whole stop and finished query and for the
// start (after the finished query), including the director's lock request
// and the activity manager's calls; nothing calls back into this manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "system/schedule/schedule.h"

class CActivityManager;

class CCleanLibraryManager : public ISchedule {
public:
    static constexpr int32_t kScheduleType = 3;

    // A top-up, then true when an activity of the manager runs.  The info
    // is not used.
    bool StartSchedule(const ScheduleStartInfo& info) override;
    // Asks the running activity, when still registered, to stop with the
    // reason (no text) and forgets it.
    void StopSchedule(int32_t nReason) override;
    // True when no activity of the manager runs; an activity that has ended
    // or was asked to stop is forgotten.
    bool IsScheduleFinished() override;
    void SetSpeed(int32_t) override {}
    // Nothing while the director's system activities are disabled, without
    // an activity manager, or while an activity runs; else the library lock
    // and the start of a clean-up holding it.
    void ContinueSchedule() override;
    ~CCleanLibraryManager() override = default;

    // The activity manager through which the activity starts and is found
    // (the program's; tests their own).  Null: nothing starts.
    void SetActivityManager(CActivityManager* pActivities) { m_pActivities.store(pActivities); }

    // The running activity's id, 0 when none.
    int64_t ActivityId();

private:
    // Guards m_nActivityId.  Held while the library's set lock is taken
    // (the director's lock table) and the activity is started, found or
    // stopped through the activity manager.
    std::mutex m_Mutex;
    int64_t m_nActivityId = 0;
    std::atomic<CActivityManager*> m_pActivities{nullptr};
};

// The process's clean-library manager.
extern CCleanLibraryManager g_CleanLibraryManager;
