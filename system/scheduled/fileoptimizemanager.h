// The file optimisation manager (g_FileOptimizeManager): the scheduled
// manager of schedule type 10.  One open run hands out active backup sets,
// those optimised longest ago first (backup_sets.last_delta_fix, NULL as
// never), and keeps para1 file optimisations ("FILE_OPTIMIZE",
// activity/optimise/fileoptimizeactivity.h) running across the nodes
// (activitytopup.h), each with one whole-set task.  In modes 2 and 3 (3
// unless the run's para2 says otherwise) only sets that have rows in
// deltachain_change_log are handed out; any other mode takes every active
// set.  para3 is not used.  Every registered activity, whatever its type,
// counts towards its node's load.
//
// Locks: the run's mutex (activitytopup.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "system/scheduled/activitytopup.h"

class CFileOptimizeActivity;

// The next active set for a run of the mode that is not in handed, added to
// it, in the order last_delta_fix (NULL as 0), account id, client id,
// req_id, all ascending; in modes 2 and 3 only sets with a row in
// deltachain_change_log.  True with the set's account id, client id and
// req_id.  False when none is left or a query fails.  Queries on the system
// database of the process's database manager; no lock.  The benchmark of
// the schedule picks calls it as the manager does.
bool NextOptimizeSet(int64_t nMode, HandedItems& handed, int64_t& nAccountId, int64_t& nClientId, int64_t& nSetId);

class CFileOptimizeManager : public CActivityTopUpManager {
public:
    // The mode a run takes when it is the default (para2 of the schedule).
    static constexpr int64_t kDefaultMode = 3;

    ~CFileOptimizeManager() override;

protected:
    void KeepRunParameters(const ScheduleStartInfo& info) override;
    bool NextItem(int64_t nDetailId, HandedItems& handed, TopUpItem& out) override;
    bool CountsOnNode(const ActivityInfo& info) override;
    int RemoteActivityType() override;
    std::string RemoteStartText(const TopUpItem& item) override;
    // StartFileOptimizeActivity with the set and the mode; the started
    // activity gets one all-zero task and its input is completed.
    bool StartLocal(CActivityManager& activities, const TopUpItem& item, int64_t& nActivityId,
                    CApiError& error) override;
    const char* EventText() override { return "Schedule Optimization"; }
    // Told of each activity started here, before its task is queued (under
    // m_Mutex); nothing here.
    virtual void OnLocalStart(const std::shared_ptr<CFileOptimizeActivity>& pActivity);

    // The run's mode (para2); under m_Mutex.
    int64_t m_nMode = kDefaultMode;
};

// The process's file optimisation manager.
extern CFileOptimizeManager g_FileOptimizeManager;
