// The log clean-up activity ("CLEAN_LOGS", type 145): it is given (log
// kind, retention in months) tasks and, for each, archives the rows of that
// log table older than the retention into monthly export files and deletes
// them.
//
// Today the archiving itself (the export description of table exp_logs,
// the export files and the deletes) is not built: Run takes the tasks in
// the order they were added and records them as taken (TakenTasks), so the
// tables are left as they are.  The later work archives each task's table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "activity/activitytaskqueue.h"
#include "qvsystem/director/backupsetlocks.h"
#include "system/activitymanager.h"
#include "system/systemactivity.h"

class CApiError;

class CCleanLogsActivity : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 145;
    // (log kind, retention in months).
    using Task = std::pair<int32_t, int32_t>;

    // pOwnership: the lock its starter took for the activity (any object;
    // may be null), held until Run ends (or, when Run never runs, until the
    // activity goes).
    explicit CCleanLogsActivity(std::shared_ptr<void> pOwnership);

    // Appends a task and wakes Run.  Any thread, before or while Run runs.
    void AddTask(int32_t nKind, int32_t nMonths);
    // No more tasks come: Run ends once it has taken the ones added.
    void SetInputComplete();

    // Takes the tasks in order until the input is complete and none is
    // left, or a stop is asked for; then lets go of the lock, reports how
    // it ended and sets its completion code.
    void Run() override;
    // Wakes Run.
    void OnStop() override;

    // The tasks Run has taken, in order.  Any thread.
    std::vector<Task> TakenTasks() const;

private:
    std::shared_ptr<void> m_pOwnership;  // Run's only
    CActivityTaskQueue<Task> m_Tasks;
};

// Takes the director's lock of a log clean-up: the system's own ids
// (-3, -3, -3), read/write, lock type 30, for the activity "CLEAN_LOGS" (its
// display name).  False with the director's refusal while another clean-up
// holds it.
bool LockCleanLogs(std::shared_ptr<CBackupSetLock>& pLock, CApiError& error);

// Starts a clean-up activity through the activity manager with the given
// lock (the director's lock of the activity, taken by the caller); out, when
// not null, receives the activity.  False with the error
// ("QVERR_ACTIVITY_NOT_STARTED", type 0x301) when the manager refuses the
// start; the activity and with it the lock are then dropped.
bool StartCleanLogsActivity(CActivityManager& manager, std::shared_ptr<void> pOwnership, CApiError& error,
                            std::shared_ptr<CCleanLogsActivity>* pOut);
