// The after-backup processing activity (the private library thread,
// activity "SYSBACKUP", type 109): the application creates it once, starts
// it through the activity manager at the start of each run and stops it at
// the run's end.
//
// Backed-up files reach it through two queues (AddLibraryCandidate,
// AddReceivedFile; any thread), each kept under the thread's mutex; every
// addition wakes Run.  Today its run only waits for the stop: the library
// work on the queued files comes with the library processing subsystem,
// which takes them with TakeLibraryCandidates / TakeReceivedFiles.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "system/storedfilerecord.h"

#include "system/systemactivity.h"

class CPrivateThread : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 109;

    CPrivateThread();

    // Waits, woken by a stop, until a stop is asked for; returns at once
    // when one was asked for before it began.  Its session ends clean (it
    // runs for the whole run and is stopped by design).
    void Run() override;
    // Wakes Run.
    void OnStop() override;
    // Asks for a stop (server stop) and waits until Run has ended.  After it
    // no Run does any work: one that had not begun returns at once.
    void StopAndWait();

    // Private-file rows the library processing tried to add since the
    // scheduled work last trimmed private_files: raised after every insert
    // attempt, read and reset by the scheduled work.  Any thread.
    void AddPrivateFilesAdded(int64_t nRows) { m_PrivateFilesAdded.fetch_add(nRows); }
    int64_t GetPrivateFilesAdded() const { return m_PrivateFilesAdded.load(); }
    void ResetPrivateFilesAdded() { m_PrivateFilesAdded.store(0); }

    // Queues the record for library processing when its size reaches
    // setting 94 (KiB, compared as value x 1024 bytes) and wakes Run.  True
    // when it was queued.
    bool AddLibraryCandidate(const StoredFileRecord& record);
    // Queues the record by its file-type bits: a file linked into a library
    // (attribute flags 0xE0000 or a link id above 0) in the linked queue,
    // any other in the plain queue; wakes Run.
    void AddReceivedFile(const StoredFileRecord& record);
    // Empties a queue and answers its records in arrival order.
    std::vector<StoredFileRecord> TakeLibraryCandidates();
    std::vector<StoredFileRecord> TakeReceivedFiles(bool bLinked);
    // Wake-ups asked for by the queues since construction (any thread).
    int64_t GetQueueSignals() const { return m_QueueSignals.load(); }

    // ---- the backup sessions' figures (privatethreadstats.cpp)
    // The eleven report counters of a backup session, in this order: plain,
    // delta and library file counts, two unused, plain, delta and library
    // sizes, one unused, stored bytes, one unused.
    static constexpr int kBackupCounters = 11;
    // Adds a session's counter changes since its last report to the
    // totals; with bForce also to the monitor record (counts 1 to 5 into
    // its integer figures, 6 to 11 into its decimal ones).  Any thread.
    void AddStatistics(const int64_t (&differences)[kBackupCounters], bool bForce);
    // The totals so far.  Any thread.
    void GetStatistics(int64_t (&out)[kBackupCounters]);

    // ---- library link tasks (privatethreadlinks.cpp), any thread
    // A stored generation whose library links the library processing is to
    // let go: a library-linked generation that was deleted (the link queue)
    // or a client's private library files (the unlink queue); zero ids
    // address a whole directory, application or set.
    struct LinkTask {
        int64_t nAccountId = 0;
        int64_t nClientId = 0;
        int64_t nSetId = 0;
        int64_t nApplicationId = 0;
        int64_t nDirectoryId = 0;
        int64_t nFileId = 0;
        int64_t nGeneration = 0;
    };
    // Append a task to the link or the unlink queue and wake Run (one
    // queue signal each).
    void QueueLibFilesRemoval(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nApplicationId,
                              int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration);
    void QueuePrivateFilesRemoval(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nApplicationId,
                                  int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration);
    // Empties the link (false) or unlink (true) queue and answers its tasks
    // in arrival order.
    std::vector<LinkTask> TakeLinkTasks(bool bUnlink);

private:
    std::mutex m_Lock; // a leaf: also guards the queues
    std::condition_variable m_Changed;
    // Set by StopAndWait: a Begin (which clears the stop flag) of a later
    // start does not bring the activity back.
    bool m_bFinished = false;
    bool m_bRunning = false;
    std::atomic<int64_t> m_PrivateFilesAdded{0};
    std::atomic<int64_t> m_QueueSignals{0};
    std::deque<StoredFileRecord> m_Candidates;
    std::deque<StoredFileRecord> m_ReceivedLinked;
    std::deque<StoredFileRecord> m_ReceivedPlain;
    std::mutex m_StatsLock;   // a leaf: the totals
    int64_t m_BackupTotals[kBackupCounters] = {};

    // The library link tasks, under m_Lock.
    std::deque<LinkTask> m_LinkTasks;
    std::deque<LinkTask> m_UnlinkTasks;
};
