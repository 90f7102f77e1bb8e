// The log clean-up activity ("CLEAN_LOGS", type 145): it is given (log
// kind, retention in months) tasks and, for each, archives the rows of that
// log table older than the retention into monthly export files and deletes
// them.
//
// What a table exports comes from table exp_logs (installation rows): its
// time column (-1), an optional condition (0) and the exported columns.
// The table is one of the eleven log tables by code; the time and exported
// column names must be columns of it in the database's catalogue and are
// quoted; the condition is taken only from those rows; the times are bound.
// Rows are written newest first, month after month, each month into
// <archive root>logs/<%Y%m>/<table>.txt (then <table>-0.txt, -1, ... when
// taken), UTF-16LE with a byte-order mark, tab-separated, CR LF; a month of
// 20000 rows or more is cut into windows of about 10000.  Each window is
// written and synced to disk before its rows are deleted, so a failure
// never loses a row: what was not written stays in the table.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "activity/common/activitytaskqueue.h"
#include "qvsystem/director/backupsetlocks.h"
#include "system/chain/activitymanager.h"
#include "system/chain/systemactivity.h"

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
    // left, or a stop is asked for, archiving each task's table (a
    // retention of 0 months or less does nothing) up to the last second of
    // the month that many months back; then lets go of the lock, sets its
    // completion code from its errors and reports how it ended.
    void Run() override;
    // Wakes Run.
    void OnStop() override;
    // Waits until Run is not inside its body.
    void Interrupt() override;

    // The tasks Run has taken, in order.  Any thread.
    std::vector<Task> TakenTasks() const;

    // The backup root under which the archives go (with a trailing '/');
    // set before the first task is added.  Without one nothing is
    // archived: each task records an error.
    void SetArchiveRoot(const std::string& sRoot);

    // What the last ArchiveTable did: the month files written, the windows
    // selected and the rows archived (deleted after they were written).
    struct SArchiveCounts {
        int nMonths = 0;
        int nWindows = 0;
        int64_t nRows = 0;
    };
    // Archives the rows of table code nCode (1 to 11, else nothing) whose
    // time is above 0 and at most tArchiveEnd.  Run's thread (public for
    // the tests).
    void ArchiveTable(int32_t nCode, int64_t tArchiveEnd);
    const SArchiveCounts& LastCounts() const { return m_Counts; }

    // The table of a log code, or null outside 1 to 11.
    static const char* TableOfCode(int32_t nCode);

private:
    std::shared_ptr<void> m_pOwnership;  // Run's only
    CActivityTaskQueue<Task> m_Tasks;
    mutable std::mutex m_RootLock;  // a leaf: m_sArchiveRoot
    std::string m_sArchiveRoot;
    std::mutex m_RunMutex;  // Run's body
    SArchiveCounts m_Counts;  // Run's thread
};

// Takes the director's lock of a log clean-up: the system's own ids
// (-3, -3, -3), read/write, lock type 30, for the activity "CLEAN_LOGS" (its
// display name).  False with the director's refusal while another clean-up
// holds it.
bool LockCleanLogs(std::shared_ptr<CBackupSetLock>& pLock, CApiError& error);

// Starts a clean-up activity through the activity manager with the given
// lock (the director's lock of the activity, taken by the caller); out, when
// not null, receives the activity.  False with the manager's error when it
// refuses the start; the activity and with it the lock are then dropped.
bool StartCleanLogsActivity(CActivityManager& manager, std::shared_ptr<void> pOwnership, CApiError& error,
                            std::shared_ptr<CCleanLogsActivity>* pOut);
