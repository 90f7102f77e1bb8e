// The library worker: the after-backup processing activity ("SYSBACKUP",
// type 109).  The application creates it once per run, starts it through
// the activity manager, installs it as the library queues of the code below
// (system/libraryservice/libraryqueues.h) and stops it with StopAndWait before the
// director's shutdown.
//
// Five queues, in this fixed order (the main loop's order and the
// resume_type of pub_resume):
//   1 new-library    LibraryTask    files that asked for a library entry
//   2 check-link     CheckLinkTask  entries whose candidates are to be linked
//   3 link-library   LibraryTask    candidates to turn into link stubs
//   4 private-files  LibraryTask    private_files rows to add or remove
//   5 library-files  LibraryTask    lib_files rows to add or remove
// Each queue has a worker (privatethreadrun.cpp, privatethreadlink.cpp,
// libraryrecords.h); what they have not worked off at a stop goes back to
// its queue, to be spilled and reloaded, never dropped.  A producer's task
// is queued with its pub_resume row, so a kill does not drop it either.
//
// Locks: m_QueueMutex (the queues; held while a spill writes and a reload
// reads its rows), m_ErrorReportMutex (the hand-over of collected errors),
// the activity's status mutex (statistics and monitor record): no path
// holds two of them, and status lines are set with none held.  m_RunMutex
// is held by Run for its whole run and taken by StopAndWait only.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "system/library/librarytask.h"
#include "system/library/libraryyield.h"
#include "system/library/linklibrary.h"
#include "system/library/newlibrary.h"
#include "system/library/resumerows.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/chain/systemactivity.h"

class ApiDatabase;
class CApiErrorHolder;

class CPrivateThread : public CGenericSystemActivity,
                       public ILibraryQueues,
                       public INewLibraryHost,
                       public ILinkLibraryHost {
public:
    static constexpr int kActivityType = 109;
    static constexpr int kQueueCount = 5;
    enum Queue : int {
        kNewLibraryQueue = 1,
        kCheckLinkQueue = 2,
        kLinkLibraryQueue = 3,
        kPrivateFilesQueue = 4,
        kLibFilesQueue = 5,
    };
    // A worker takes new tasks from its queue only while it holds fewer.
    static constexpr size_t kWorkerTakeLimit = 200;
    // How long a producer's hand-over waits for a connection (HandOver).
    static constexpr int kHandOverWaitMs = 2000;

    CPrivateThread();
    ~CPrivateThread() override;

    // ---- producers (any thread): a task reaches its queue with its
    // pub_resume row, so that a kill after the call returns cannot lose it
    // (HandOver); then all workers are woken.
    // The record becomes a LibraryTask field by field (ids, size, backup
    // time, link -> pub_id, attribute flags, trailer -> first_sig, digest
    // -> full_sig).
    bool AddLibraryCandidate(const StoredFileRecord& record) override;
    void AddReceivedFile(const StoredFileRecord& record) override;
    // To the private-files queue when file_size reaches setting 94 x 1024
    // bytes, else dropped (false).
    bool AddLibraryCandidate(const LibraryTask& task);
    // To the new-library queue when flags & kLibraryWantMask, else to the
    // library-files queue.
    void AddReceivedFile(const LibraryTask& task);
    // A task with the ids and every other field 0 (the private-files one
    // with pub_id -1): removes the rows of the id path.  Refused (false, an
    // error of the activity) when the account id is 0 or a non-zero id
    // follows a zero one.
    bool QueueLibFilesRemoval(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nApplicationId,
                              int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration) override;
    bool QueuePrivateFilesRemoval(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nApplicationId,
                                  int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration) override;

    // ---- statistics (privatethreadstats.cpp), any thread
    // Under the status mutex adds the deltas; with bRefresh copies the
    // totals into the monitor record (counters 1 to 5 as integers, 6 to 11
    // as decimals) and then publishes the status (SetStatus(1)).
    void AddStatistics(const int64_t (&differences)[kBackupCounters], bool bRefresh) override;
    void GetStatistics(int64_t (&out)[kBackupCounters]);
    void AddPrivateFilesAdded(int64_t nRows) override { m_PrivateFilesAdded.fetch_add(nRows); }
    int64_t GetPrivateFilesAdded() override { return m_PrivateFilesAdded.load(); }
    void ResetPrivateFilesAdded() override { m_PrivateFilesAdded.store(0); }

    // ---- what the queues hold (any thread; under m_QueueMutex)
    std::array<size_t, kQueueCount> QueueLengths();
    // Copies of queue 1, 3, 4 or 5 / of queue 2, front first.
    std::vector<LibraryTask> QueuedTasks(int nQueue);
    std::vector<CheckLinkTask> QueuedCheckLinks();

    // ---- the activity
    // The main loop (privatethreadrun.cpp): starts the workers (while
    // setting 18 holds, none: they start, and the next pass begins, within a
    // second of its going off), watches the queue lengths, spills and
    // reloads (reloads only once the workers run), waits 120 x 1 s between
    // passes; after the stop joins the workers, spills every queue and sets
    // the completion code and session totals.
    void Run() override;
    // Wake all workers (and Run's waits).
    void OnStop() override;
    void WakeIO();
    // Stop, wake everything, and return once Run has returned (at once when
    // it never began); then spill what is still queued (tasks that came
    // after Run's final spill, or all of them when Run never ran).  A Run
    // that begins later does no work but its final spill.
    void StopAndWait();
    // Does not stop: keeps stop reason 18 with the text, raises a yield
    // request for the link worker and wakes the workers; with bWait returns
    // once the request is acknowledged (at once while no link worker runs).
    void Abort(const char* pszText, bool bWait) override;
    bool IsWaiting() override { return m_Yield.IsRequested(); }
    virtual bool IsYieldRequested() { return m_Yield.IsRequested(); }
    // The link worker's side of the yield (libraryyield.h).
    CLibraryYield& Yield() { return m_Yield; }

    // ---- spill and reload (queuespill.cpp); failures go to errors
    // nQueue 1 to 5, or 0 for all five in order.  Holds m_QueueMutex
    // throughout.  A task that has its pub_resume row already (resumerows.h)
    // just leaves the queue; for every other one a row is written.  A task
    // whose insert fails stays at the front of its queue with the tasks
    // behind it, and the spill of that queue ends there (reported once): the
    // next spill tries them again.
    void SpillQueues(CApiErrorHolder& errors, int nQueue);
    // Reloads at most nCount rows of type nQueue (0: any) under the
    // director's reload lock (-1, -1, -3, kind 27; not granted: nothing, no
    // error; a read-only server is never granted it), oldest row first so
    // that tasks keep their order.  A row longer than kResumeRowMaxBytes is
    // neither loaded nor deleted; one too short for its type is dropped with
    // "QVERR_LIBRARY_RESUME_ROW_DAMAGED"; a type-1 row with pub_id below 0
    // goes to the private-files queue, any other where AddReceivedFile puts
    // it.  A row whose task is held already (queued or with a worker) is
    // passed over and not counted.  The rows read stay, each carried by its
    // task, until the task is worked; damaged rows and rows of no queue are
    // deleted after the workers are woken.
    void LoadSpilledTasks(CApiErrorHolder& errors, int nQueue, int64_t nCount);

    // ---- INewLibraryHost (the new-library worker's thread)
    void QueueLibraryFile(const LibraryTask& task) override;
    void QueueCheckLink(const CheckLinkTask& task) override;
    void CountNewEntry(int64_t nBytes) override;
    int64_t HostActivityId() override { return GetActivityId(); }
    bool HostStopRequested() override { return IsStopRequested(); }

    // ---- ILinkLibraryHost (the link-library worker's thread)
    bool HostYieldRequested() override { return m_Yield.IsRequested(); }
    void HostYieldPoint() override { m_Yield.YieldPoint(*this); }
    IStoppableErrorHolder* HostChainActivity() override { return this; }

private:
    using TaskQueue = std::deque<LibraryTask>;
    TaskQueue& TaskQueueOf(int nQueue);   // 1, 3, 4, 5; under m_QueueMutex
    // Appends without a row and wakes all workers (QueueLibraryFile called
    // on the worker itself; its steps' hosts write their follow-ups' rows).
    void AppendTask(int nQueue, const LibraryTask& task);
    // A producer's task to queue nQueue (1, 3, 4 or 5), returning once it is
    // queued.  Tasks handed over meanwhile are written together: the first
    // producer that finds no write under way writes the rows of every task
    // staged (one transaction, without m_QueueMutex) and queues them in the
    // order they came with their rows held; the others wait for the write
    // that carries theirs.  A write waits for a connection up to
    // kHandOverWaitMs, and not at all while the last one failed, so a
    // database that is away holds producers up once, briefly.  When no row
    // can be written the tasks are queued without one (not reported here:
    // the worker that takes them writes their rows or reports why not, and a
    // spill writes them).
    void HandOver(int nQueue, const LibraryTask& task);
    bool QueueRemoval(int nQueue, const LibraryTask& task);
    size_t QueueLength(int nQueue);

    // Workers (privatethreadrun.cpp).
    // nQueue: the queue's number, the type of the rows of tasks it takes.
    template <class Task, class Process>
    void WorkerLoop(int nQueue, std::deque<Task>& queue, Process process);
    // The new-library worker: ProcessNewLibraryBatch over what it holds; a
    // batch refused the library lock or a connection waits a second and
    // tries again, one error per stretch of refusals.
    void ProcessNewLibrary();
    // The check-link and link-library workers (privatethreadlink.cpp).
    // Check link: SelectLinkCandidates per task on a pooled connection (its
    // tasks wait a second while none can be had); each candidate goes to
    // the link-library queue and its private_files row to removal.
    void ProcessCheckLink();
    // Link library: ProcessLinkLibraryPass over the tasks it holds, by set;
    // a pass that could lock no set hands its tasks back to the queue and
    // waits a second.  Yield requests raised during a pass are acknowledged
    // at its yield points or when it ends.
    void ProcessLinkLibrary();
    // The private-files or library-files worker (libraryrecords.h) on a
    // pooled connection; without one its tasks wait a second at a time, one
    // error per outage.
    void RecordsWorker(int nQueue);
    // Sleeps up to a second; a stop wakes it.
    void WaitSecond();
    void HandOverErrors(std::vector<CApiError>& errors);
    // Each second between passes: the counters into the monitor record and
    // the status line "MON_MSG_PRIV_THR_WAITING" with the five queue lengths.
    void PublishWaiting();
    void CopyCountersToMonitor();   // under the status mutex
    // The session totals from the counters: files 1 to 3, new files 4,
    // plain, delta and library bytes 6, 7 and 8, new bytes 9, transmitted
    // bytes 10.
    void FinishSession();

    void SpillQueue(ApiDatabase& database, CApiErrorHolder& errors, int nQueue);

    // ---- the pub_resume rows of held tasks (privatethreadresume.cpp)
    // A task in a queue or with a worker keeps the id of its row; the ids
    // are m_HeldRows, which a reload passes over.  A producer's task comes
    // with its row (HandOver); a worker writes rows for the tasks it takes
    // that have none; what a task queues is written when the task is worked,
    // in one transaction with the deletion of the task's own row, so a kill
    // leaves either the task or what it queued.
    template <class Host, class Step>
    class CWorkerHost;             // the workers' hosts (workerhosts.h)
    class CNewLibraryWorkerHost;
    class CLinkWorkerHost;
    // What worked tasks queued since the last commit, and their rows.
    struct FollowUps {
        std::vector<std::pair<int, LibraryTask>> tasks;   // queue, task
        std::vector<CheckLinkTask> checks;
        std::vector<int64_t> worked;
    };
    // Writes the follow-ups' rows and deletes the worked rows (one
    // transaction), then queues the follow-ups with their rows and lets the
    // worked rows go.  On a failure (reported) the follow-ups are queued
    // without rows and the worked rows stay in the table: a later reload
    // runs those tasks again, which is harmless.  Leaves followUps empty.
    void CommitFollowUps(FollowUps& followUps, std::vector<CApiError>& errors);
    // Rows for the tasks from nFirst on that have none (one transaction);
    // bFailing keeps a stretch of failures to one report.
    void WriteTakenRows(int nQueue, std::deque<LibraryTask>& tasks, size_t nFirst, std::vector<CApiError>& errors,
                        bool& bFailing);
    void WriteTakenRows(std::deque<CheckLinkTask>& tasks, size_t nFirst, std::vector<CApiError>& errors,
                        bool& bFailing);
    template <class Task>
    void WriteRowsOf(int nQueue, std::deque<Task>& tasks, size_t nFirst, std::vector<CApiError>& errors,
                     bool& bFailing);
    // In one transaction: inserts rows (ids in row order, held before the
    // commit, so that a reload that sees them finds their tasks held) and
    // deletes the worked ones.  False with the failure, nothing written and
    // ids 0.  With tDeadline, a connection is waited for only until then.
    bool WriteRows(const std::vector<ResumeRow>& rows, const std::vector<int64_t>& worked, std::vector<int64_t>& ids,
                   CApiError& error, std::optional<std::chrono::steady_clock::time_point> tDeadline = std::nullopt);
    // Under m_QueueMutex.  bDeleted: the rows are gone from the table (a
    // reload under way passes over them too); else they stay (spilled).
    void ReleaseRowsLocked(const std::vector<int64_t>& ids, bool bDeleted);
    void ReleaseRows(const std::vector<int64_t>& ids, bool bDeleted);

    // The queues (see "Locks" above); the database's locks come under it
    // while a spill writes or a reload reads.
    std::mutex m_QueueMutex;
    std::condition_variable m_WorkCond;   // every producer notifies all
    TaskQueue m_NewLibrary;
    std::deque<CheckLinkTask> m_CheckLink;
    TaskQueue m_LinkLibrary;
    TaskQueue m_PrivateFiles;
    TaskQueue m_LibFiles;
    // Under m_QueueMutex: the rows of held tasks; while a reload is under
    // way, also the rows deleted since it began (its query may still see
    // them).
    std::unordered_set<int64_t> m_HeldRows;
    std::unordered_set<int64_t> m_DroppedRows;
    bool m_bReloading = false;
    // Under m_QueueMutex: producers' tasks waiting for their rows (queue,
    // task), how many were ever staged and how many of those are queued,
    // whether a producer writes rows now and whether the last write failed;
    // m_StagedCond wakes the producers that wait for that write.
    std::vector<std::pair<int, LibraryTask>> m_Staged;
    uint64_t m_nStaged = 0;
    uint64_t m_nStagedQueued = 0;
    bool m_bStagedWriting = false;
    bool m_bStagedFailing = false;
    std::condition_variable m_StagedCond;

    // See "Locks" above: the run lock, and the errors' hand-over (a leaf).
    std::mutex m_RunMutex;
    std::mutex m_ErrorReportMutex;
    std::atomic<bool> m_bFinished{false};   // StopAndWait was called
    CLibraryYield m_Yield;
    int64_t m_Statistics[kBackupCounters] = {};   // under m_StatusMutex
    std::atomic<int64_t> m_PrivateFilesAdded{0};
};
