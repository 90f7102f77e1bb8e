// The empty-trash manager (g_EmptyTrashManager), the scheduled manager of
// schedule type 8: one run empties the trash of every storage location of
// the live storage once, keeping up to para1 trash-emptying activities
// (CEmptyTrash, activity/emptytrashactivity.h) running, each on one
// location, spread over the cluster's nodes.
//
// A run is open from StartSchedule until StopSchedule, or until a top-up
// (ContinueSchedule, once a minute from the scheduler) finds every location
// handed out and no activity of the run left.  Locations are handed out in
// ascending id order, each at most once per run, even when its start
// failed.  A new activity goes to the node that runs the fewest activities
// of any type (nodeplacement.h), through that node's remote start (type 116,
// text "detail:location:para2:options"); otherwise it starts here.  Every
// attempt, started or not, counts as one more running activity until the
// next top-up; failures are logged with the run's trigger text.
//
// Locks: m_Mutex is held for the whole top-up, stop and finished query,
// including the activity manager's calls, the locations' list and the
// synchronous remote start; nothing calls back into this manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "system/schedule.h"

class CActivityManager;

class CEmptyTrashManager : public ISchedule {
public:
    static constexpr int32_t kScheduleType = 8;

    // Opens a run unless one is open (false then): para1 is the number of
    // activities kept running, para2 and para3 go to each activity as given.
    // Then a top-up; true when the run is still open after it.
    bool StartSchedule(const ScheduleStartInfo& info) override;
    // Asks every activity of the run that is still registered to stop with
    // the reason, and closes the run.
    void StopSchedule(int32_t nReason) override;
    // True when no run is open.
    bool IsScheduleFinished() override;
    void SetSpeed(int32_t) override {}
    // The top-up: nothing while the director's system activities are
    // disabled, without an activity manager, or without an open run; drops
    // the ids of ended or stopping activities, then starts activities on the
    // next locations until para1 run; closes the run when none runs then.
    void ContinueSchedule() override;
    ~CEmptyTrashManager() override = default;

    // The activity manager through which activities start and are found
    // (the program's; tests their own).  Null: nothing starts.
    void SetActivityManager(CActivityManager* pActivities) { m_pActivities.store(pActivities); }

    // What a test looks at.
    int64_t DetailId();
    std::vector<int64_t> ActivityIds();
    std::set<int64_t> HandedLocations();

private:
    // Under m_Mutex: drops the ids whose activity is gone or asked to stop;
    // the number left.
    int64_t PruneActivities(CActivityManager& activities);
    // Under m_Mutex: the first location of the live storage, in ascending
    // id order, not yet handed out in this run (then handed out); false when
    // all are.
    bool NextLocation(int64_t& nLocationId);

    std::mutex m_Mutex;
    std::set<int64_t> m_Handed;
    int64_t m_nDetailId = 0;
    int64_t m_nMaxActivities = 0;
    int64_t m_nPara2 = 0;
    int64_t m_nOptions = 0;
    std::vector<int64_t> m_ActivityIds;
    std::atomic<CActivityManager*> m_pActivities{nullptr};
};

// The process's empty-trash manager.
extern CEmptyTrashManager g_EmptyTrashManager;
