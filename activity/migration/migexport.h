// The export of a client's (or a customer's) data into an export directory,
// the first step of a migration and of a client deletion.
//
// Threads: the body (Run: the dump, the item list, the removal), one scan
// thread walking the stored tree and queueing copy tasks, and 1 to 100 copy
// threads copying (or, with the move option, moving) each file into the
// export directory and queueing what they finished.  The body drains the
// finished items into mig_resume and mig_db about once a minute; a stop
// wakes every waiting thread (OnStop), the body waits for them, drains once
// more and ends without the tables: the dump is then not importable, and a
// later run with the resume option continues from mig_resume.
//
// Locks (never two at once): the run mutex (Run's whole body; Interrupt
// waits on it), the copy-queue mutex (copy queue, scan-finished flag), the
// item mutex (item and library queues, progress, referenced library ids),
// the thread-count mutex (running and idle counts), the archive mutex (the
// wait for a running archiving job).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "activity/migration/migdump.h"
#include "activity/migration/migexportdump.h"
#include "activity/migration/migrecords.h"
#include "ombrixapi/apierror.h"
#include "system/chain/systemactivity.h"

class ApiDatabase;
class CActivityManager;
class CApiError;
class CBackupSetLock;
class CZekArchivingActivity;

// The one-transaction removal of a client's rows (client id, number; the
// audit rows name the user).  Installed by the server at start-up; while
// nothing is installed the removal fails ("QVERR_MIGRATION_EXPORT_NOT_AVAILABLE")
// and no row is touched.
using ClientRowRemoval = std::function<bool(ApiDatabase& database, const std::string& sUser, int64_t nClientId,
                                            const std::string& sNumber, CApiError& error)>;
void SetClientRowRemoval(ClientRowRemoval fnRemoval);

class CQvMigExport : public CGenericSystemActivity {
public:
    // Option word.
    static constexpr int32_t kOptionResume = 1;
    static constexpr int32_t kOptionMove = 2;        // a client deletion: move out, then remove the client
    static constexpr int32_t kOptionRemoveOnly = 4;  // nothing exported, the client removed
    static constexpr int32_t kOptionZek = 8;
    static constexpr int32_t kOptionZekBit2 = 0x10;
    static constexpr int32_t kOptionZekBit40 = 0x20;
    // Older names of the same bits.
    static constexpr int32_t kFlagClientDeletion = kOptionMove;
    static constexpr int32_t kFlagNamedBySerial = kOptionRemoveOnly;

    // Task kinds of the copy queue.
    static constexpr int64_t kTaskStoredFile = 100;
    static constexpr int64_t kTaskLibraryFile = 101;
    static constexpr int64_t kTaskStoreEntry = 121;  // an entry of a directory's file store (never moved)
    static constexpr int64_t kTaskMovedFile = 199;  // already in mig_root: recorded as it is
    // The scan waits while this many tasks are queued.
    static constexpr size_t kQueueBound = 10001;

    // sClientNumber empty exports the whole customer; a separator is added
    // to sDirectory when missing; a thread count outside 1 to 100 becomes
    // 3.  The export keeps pLock until it is destroyed.  No file is touched.
    CQvMigExport(std::string sAccountNumber, std::string sClientNumber, std::string sDirectory, int32_t nFlags,
                 int64_t nWorkers, std::shared_ptr<CBackupSetLock> pLock, std::string sUser);
    ~CQvMigExport() override;

    // Starts the export through the manager (it owns the reference then);
    // false with the manager's refusal.
    static bool Start(CActivityManager& manager, const std::shared_ptr<CQvMigExport>& pExport, CApiError& error);

    // The body: look-ups, the deletion-lock check (before anything is
    // archived), with the archive option the archiving of the client's
    // sets (ArchiveClientToZek; a failure or a stop ends the body), the
    // export, then the
    // removal (move option) or the customer mark; the completion code from
    // the errors; the stop report.  Holds the run mutex and the migration
    // run mark throughout.
    void Run() override;
    // Wakes every thread waiting on the copy queue, and the body's wait for
    // a running archiving job.
    void OnStop() override;
    // Returns once no body runs.
    void Interrupt() override;
    // Tasks in the copy queue now.
    int64_t GetQueuedItemCount() override;

    // The export run (buffers, dump, threads, drains, tables, close); false
    // with the error that failed it.  A stop ends it with true.
    bool ExportData(CApiError& error);
    // The archive option: every backup set of the client archived, one
    // archiving job at a time ("QVERR_EXPORT_RUNNING_ZEK_MIGRATE" first).
    // False at the first set that fails, or at a stop; the client is then
    // neither exported nor removed.  Body thread.
    bool ArchiveClientToZek();
    // One set's archiving job made, started, given every (application,
    // directory) of the set, closed and waited for; a stop of the export is
    // passed on to the job.  True only when the job ran to its end,
    // unstopped and without an error; else "QVERR_ARCHIVING_HAD_ERRORS"
    // (a job that ran) and "QVERR_SET_ARCHIVING_FAILED" with the set id.
    bool ArchiveSetToZek(int64_t nSetId);
    // The job's item per (application, directory) of the set, every file
    // and generation; false with the refusal added.
    bool AddSetToArchiveJob(CZekArchivingActivity& job, int64_t nSetId);
    // The archiving job's option word for the export options: 0x10001,
    // 0x40 with option 0x20, 0x2 with option 0x10.
    static int64_t ArchiveJobOptions(int32_t nFlags);
    // The removal of the client: its stored tree, its sizes at the
    // director, then (unless stopped before the tree went) its rows in one
    // transaction; the director's refreshes.  Failures are added.
    void RemoveClient();

    const std::string& Directory() const { return m_sDirectory; }
    int32_t Flags() const { return m_nFlags; }
    int64_t Workers() const { return m_nWorkers; }
    int32_t ActivityType() const { return (m_nFlags & kOptionMove) != 0 ? 104 : 124; }
    int64_t AccountId() const { return m_nAccountId; }
    int64_t ClientId() const { return m_nClientId; }

private:
    struct ExportTask {
        int64_t nAccountId = 0, nClientId = 0, nSetId = 0, nApplicationId = 0, nDirectoryId = 0, nFileId = 0,
                nGeneration = 0, nKind = 0, nLibraryId = 0;
        void* pLocation = nullptr;
    };

    struct ArchiveJobEnd;
    // A copy thread's file store, kept open for the next entries of the
    // same directory (migexportthreads.cpp).
    struct OpenStore;
    // The scan's holder: every report goes on to the activity, and one that
    // says a listing or a copy of the tree failed (type 0x300 and above; an
    // absence only while a storage location fails its probe) counts as a
    // missed file: what the scan did not see was never copied.
    class ScanErrors : public CApiErrorHolder {
    public:
        explicit ScanErrors(CQvMigExport& owner) : m_Owner(owner) {}
        void AddError(const CApiError& error) override;

    private:
        CQvMigExport& m_Owner;
    };

    bool IsClientExport() const { return !m_sClientNumber.empty(); }
    // ArchiveSetToZek without its closing error: false when the set failed.
    bool RunSetArchiving(int64_t nSetId);
    // Wakes the body's wait for a running archiving job.
    void WakeArchiveWait();
    bool ReadIds(ApiDatabase& database);
    bool DeletionLocked();
    void MarkCustomer();
    // The finished items and library rows into the item list and the dump,
    // then the space watch.  False with the error when a write failed; what
    // it took out then counts as missed files.
    bool Drain(CApiError& error);
    // The progress counters into the session totals and the monitor.
    void ShowProgress();
    void ScanThread();
    void CopyThread();
    void ScanClient(int64_t nClientId);
    // After a listed directory's files: one kind-121 task per entry of its
    // file store, with the files' resume test.  A store that does not open
    // is passed over, its error added.  False at a stop.
    bool QueueStoreEntries(int64_t nClientId, int64_t nSetId, int64_t nApplicationId, int64_t nDirectoryId);
    // The folder's description as "_dirdesc" plus its kind-120 item, unless
    // a resumed run recorded that item already.  The item's count is the
    // folder's own levels (1, or 2 for a directory with its bucket) plus 1
    // for a description written: the same in a resumed run as in an
    // uninterrupted one, whichever folders a killed run had made.
    void ExportFolder(int64_t nClientId, int64_t nSetId, int64_t nApplicationId, int64_t nDirectoryId);
    void ExportClientDumps(int64_t nClientId);
    void ScanLibraries();
    // A move: the stored files already in mig_root that the list does not
    // name (a killed run moved them but never recorded them) are queued to
    // be recorded as they are; their keys go to m_TreeFiles.  A file its
    // directory's file store still holds was copied, not moved (perhaps
    // cut short by the kill): it is left to be copied again.
    void QueueMovedFiles();
    // Waits for room (false on a stop), then queues the task.
    bool QueueTask(const ExportTask& task);
    void CopyTask(const ExportTask& task, std::vector<unsigned char>& buffer, OpenStore& store);
    void CountThread(int nRunning, int nIdle);
    bool ThreadsRunning();
    std::string ExportPath(int64_t nClientId, int64_t nSetId = 0, int64_t nApplicationId = 0,
                           int64_t nDirectoryId = 0, int64_t nFileId = 0, int64_t nGeneration = 0) const;

    std::string m_sAccountNumber;
    std::string m_sClientNumber;
    std::string m_sDirectory;
    int32_t m_nFlags;
    int64_t m_nWorkers;
    std::shared_ptr<CBackupSetLock> m_pLock;
    std::string m_sUser;
    int64_t m_nAccountId = 0;
    int64_t m_nClientId = 0;
    int64_t m_nCustomerStatus = 0;

    CMigExportDump m_Dump;  // body thread only
    int m_nScanState = 0;   // set before the threads start
    std::set<CMigExportLedger::FileKey> m_ExportedFiles;
    std::set<int64_t> m_ExportedLibraries;
    std::set<CMigExportLedger::FolderKey> m_ExportedFolders;
    std::set<CMigExportLedger::FileKey> m_TreeFiles;  // scan thread only

    std::mutex m_RunMutex;
    std::mutex m_QueueMutex;
    std::condition_variable m_QueueCondition;
    std::deque<ExportTask> m_Tasks;
    bool m_bScanFinished = false;

    std::mutex m_ItemMutex;
    std::vector<ExportItem> m_Items;
    std::vector<MigLibraryFileRow> m_Libraries;
    std::set<int64_t> m_ReferencedLibraries;
    int64_t m_nStoredBytes = 0;  // stored files copied or moved, and their bytes (not library files)
    int64_t m_nCopiedFiles = 0;
    // Files the export should have kept but did not (a failed copy, a file
    // store that did not open, a listing the scan's holder counts, the items
    // and library rows of a drain that failed): a deletion that keeps a copy
    // removes the client only when this stays 0.
    std::atomic<int64_t> m_nMissedFiles{0};
    ScanErrors m_ScanErrors{*this};  // scan thread only

    std::mutex m_CountMutex;
    int m_nRunning = 0;
    int m_nIdle = 0;

    // The wait of the archiving job now running (a leaf; the wait's own
    // mutex is taken after it is let go).
    std::mutex m_ArchiveMutex;
    std::shared_ptr<ArchiveJobEnd> m_pArchiveWait;
};
