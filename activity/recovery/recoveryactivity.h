// The disaster-recovery rescan activity ("DRECOVERY", type 132): it works on
// one recovery request of table qvset_recovery, a backup set (client id, set
// id) or the libraries (0, 0), and tells the recovery manager how it went
// through the reporter its starter hands in (event 4 when it starts, 5 when
// the request is done - for the libraries 5 then 0 - and 2 when it was
// stopped or could not finish, which leaves the request pending).
//
// Backup set: the set's description is marked (flag 0x4) and its
// backup_sets row re-created when missing; every share and directory on
// storage is walked.  Quick mode (configuration flag 54 off) checks that
// each listed generation exists; full mode reads every generation's header,
// rebuilds the delta-chain links (a chain member is found by the previous
// time its successor recorded: the exact time first, else one exactly 3600
// s off), rewrites wrong links, deletes deltas whose chain has no master and
// links into library files that are gone, and finally sets the set's sizes
// at the director.  Directories that hold nothing are removed, every other
// directory's id-cache entry is brought in line with what was listed; then
// the set's persistent-lock status is cleared.
//
// Nothing is removed on a guess: a listing that failed or gave items is not
// empty; a file with a generation whose header could not be read loses no
// generation; a library file counts as gone only when it does not exist and
// every storage location passes the mount probe; a chainless delta is
// deleted only while the mount probe passes too.  What the walk finds to
// delete (generations, links, empty directories) is deleted only at its
// end, when it was neither stopped nor failed anywhere and the mount probe
// passes once more.  A stop reports no sizes and leaves the request pending.
// Stray names the listings meet are reported, never removed.
//
// Libraries: one scan thread lists one library at a time (the public one,
// then each account's and each client's) into a queue bounded at 1001
// records, and N worker threads (configuration 15: 1 to 16, else 4) check
// every file (full mode: its header; quick mode: that it exists).  Passes
// start and end by signal; every thread serves every pass once, also one
// that comes to wait late.  All threads are joined before Run returns; a
// thread that cannot be started ends the branch with the request pending,
// and so does a listing (accounts, clients, a library's files) that failed
// other than by an absence: what was not listed was not checked.
//
// Locks: m_RunMutex is held by Run throughout (Interrupt and the
// destructor wait on it).  m_LibMutex guards the library state below it and
// is a leaf; m_CounterMutex guards the counters and is a leaf.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "system/chain/systemactivity.h"

class CActivityManager;
class CApiError;
class CBackupIDCache;
class CBackupSetLock;
class CDirStore;
class CThreadGroup;
namespace extendfs {
class CLinkTargetSet;
}

// Where a recovery activity reports its request's events (the recovery
// manager's UpdateRequest: 4 runs, 2 interrupted, 5 finished, 0 finished
// without counting).  Called on the activity's thread with no lock of the
// activity held.
class IRecoveryReport {
public:
    virtual ~IRecoveryReport() = default;
    virtual void UpdateRequest(int64_t nClientId, int64_t nSetId, int32_t nEvent, bool bCounted) = 0;
};

// One generation of a stored file in the chain analysis of full mode.
struct STRUCT_GEN_INFO {
    int64_t nBackupTime = 0;
    int64_t nGeneration = 0;
    int64_t nFlags = 0;
    int64_t nNextLink = 0;       // a library link's library file id
    int64_t nPreviousTime = 0;   // delta information only
    int64_t nPreviousLink = 0;   // delta information only
    int64_t nState = 0;
    int64_t nOriginalSize = 0;
    int64_t nStoredSize = 0;
};

// Newest first.
struct CQvGenSorter {
    bool operator()(const STRUCT_GEN_INFO& a, const STRUCT_GEN_INFO& b) const { return a.nBackupTime > b.nBackupTime; }
};

// The chain analysis of one file's generations (read headers only), as full
// mode makes it: every record ends processed (0x01), with 0x02 / 0x04 when
// its next / previous link must be rewritten (the new value in the record)
// and 0x10 when it is a delta whose chain reaches no master.  Library links
// are only marked processed here.  The records end sorted newest first.
namespace recoverychains {
constexpr int64_t kProcessed = 0x01;
constexpr int64_t kNextChanged = 0x02;
constexpr int64_t kPreviousChanged = 0x04;
constexpr int64_t kDeleteChainless = 0x10;
constexpr int64_t kDeleteLibraryLink = 0x20;
void AnalyseChains(std::vector<STRUCT_GEN_INFO>& records);
}  // namespace recoverychains

class CQvRecovery : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 132;
    // Events reported to the recovery manager.
    static constexpr int32_t kEventStarted = 4;
    static constexpr int32_t kEventInterrupted = 2;
    static constexpr int32_t kEventFinished = 5;
    static constexpr int32_t kEventFinishedUncounted = 0;
    // Most library records queued at once.
    static constexpr int64_t kQueueLimit = 1001;

    struct Counters {
        int64_t nRegular = 0;
        int64_t nDelta = 0;
        int64_t nLibrary = 0;
        int64_t nRegularSize = 0;
        int64_t nDeltaSize = 0;
        int64_t nLibrarySize = 0;
        int64_t nStoredBytes = 0;
    };

    // pLock: the backup-set lock its starter took, owned by this activity
    // from the start of Run and held until Run ends; null when the starter
    // holds the lock itself.  pReport may be null (nothing reported); it
    // must outlive the activity.  Reads the client's number (owner), the
    // worker count (configuration 15) and the mode (flag 54).
    CQvRecovery(int64_t nAccountId, int64_t nClientId, int64_t nSetId, std::string sSetName,
                std::shared_ptr<CBackupSetLock> pLock, IRecoveryReport* pReport);
    ~CQvRecovery() override;

    void Run() override;
    void Interrupt() override;
    void OnStop() override;
    void WakeIO() {}

    int64_t AccountId() const { return m_nAccountID; }
    int64_t ClientId() const { return m_nClientID; }
    int64_t SetId() const { return m_nSetId; }
    const std::string& SetName() const { return m_sSetName; }
    bool IsFullAnalysis() const { return m_bFull; }
    int WorkerCount() const { return m_nWorkers; }
    Counters GetCounters();
    // The libraries passed (account, client), in order; after Run.
    std::vector<std::pair<int64_t, int64_t>> LibraryPasses();

    // How the library threads are started (default StartGroupThread); a
    // starter that throws ends the branch as a failed start does.  Before
    // the start; for tests.
    using ThreadStart = std::function<void(CThreadGroup& group, std::function<void()> body)>;
    void SetThreadStart(ThreadStart start) { m_ThreadStart = std::move(start); }
    // Called by each worker after every record it checked (tests stop the
    // activity from it).  Before the start.
    void SetItemHook(std::function<void(int64_t nFileId)> hook) { m_ItemHook = std::move(hook); }
    // Called on Run's thread with no lock held once each library pass has
    // been given to the threads (tests stop the activity from it).  Before
    // the start.
    void SetPassHook(std::function<void(int64_t nAccountId, int64_t nClientId)> hook)
    {
        m_PassHook = std::move(hook);
    }
    // The most library records that were queued at once; after Run.
    int64_t QueueHighWater();

private:
    struct LibraryScanItem {
        int64_t nAccountId = 0;
        int64_t nClientId = 0;
        int64_t nFileId = 0;
        int64_t nLocationHint = 0;
    };

    void Report(int32_t nEvent);
    // Backup-set branch; true when not stopped.
    bool RecoverDirectories();
    void RecoverDirectory(CDirStore* pDirStore, CBackupIDCache* pCache, int64_t nShare, int64_t nDirectory);
    // Removes the directories the walk found empty, with their cache and
    // directory-store entries.
    void RemoveEmptyDirectories(CDirStore* pDirStore, CBackupIDCache* pCache);
    // Full mode; false when nothing of the map was kept.
    bool RecoverFileGenerations(int64_t nShare, int64_t nDirectory,
                                const std::map<int64_t, std::vector<int64_t>>& files, int64_t nLocationHint,
                                bool& bProbeDone, bool& bProbeOk);
    // Adds a generation that stays to the counters.
    void CountKept(const STRUCT_GEN_INFO& r);
    // Deletes the generations the walk found chainless or linked to a
    // library file that is gone (the library file invalidated and the link
    // removal queued first); one that cannot be deleted is counted and
    // keeps its directory.
    void CarryOutDeletions();
    bool ProbeLocations();
    void AddInfo(const char* pszKey, const std::string& sPath, int32_t nType);
    // Copies the counters into the session totals and the monitor record
    // (library, regular and delta original sizes and the stored bytes, then
    // the library, regular and delta counts), unless one was made in this
    // second already and bForce is false.
    void RefreshMonitor(bool bForce);
    // At most once a second: the monitor refresh and the directory's path
    // as the detail status.
    void RefreshDirectory(const std::string& sDirPath);
    std::string GenerationPath(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration);

    // Library branch (Run's thread).
    void RecoverLibraries();
    bool RunLibraryPass(int64_t nAccountId, int64_t nClientId);
    void FinishLibraryThreads();
    // Thread bodies.
    void ScanThread();
    void WorkerThread();
    bool WaitForPass(int64_t& nServed);
    void PassDone();
    void ScanLibrary();
    void QueueLibraryItem(const LibraryScanItem& item);
    bool TakeLibraryItem(LibraryScanItem& item);
    void CheckLibraryItems();

    const int64_t m_nAccountID;
    const int64_t m_nClientID;
    const int64_t m_nSetId;
    const std::string m_sSetName;
    std::shared_ptr<CBackupSetLock> m_pLock;   // Run's thread once started
    IRecoveryReport* const m_pReport;
    bool m_bFull = false;
    int m_nWorkers = 4;
    std::unique_ptr<extendfs::CLinkTargetSet> m_pTargets;
    ThreadStart m_ThreadStart;
    std::function<void(int64_t)> m_ItemHook;
    std::function<void(int64_t, int64_t)> m_PassHook;
    int64_t m_nLastRefresh = 0;
    bool m_bWalkFailed = false;   // Run's thread
    bool m_bRecycledDeltasUncounted = true;   // setting 13, read when the walk starts
    // Directories the walk found empty (share, directory); removed only
    // once the whole set was walked without a failure (Run's thread).
    std::vector<std::pair<int64_t, int64_t>> m_vEmptyDirectories;
    // Generations to delete, under the same condition (Run's thread).
    struct PendingDeletion {
        int64_t nShare = 0;
        int64_t nDirectory = 0;
        int64_t nFile = 0;
        STRUCT_GEN_INFO record;
    };
    std::vector<PendingDeletion> m_vPendingDeletions;

    // The run lock: held by Run throughout; Interrupt and the destructor wait
    // on it.
    std::mutex m_RunMutex;

    // A leaf: the counters.
    std::mutex m_CounterMutex;
    Counters m_Counters;

    // A leaf: the library state below.
    std::mutex m_LibMutex;
    std::condition_variable m_PassStart;   // a pass was given, or finishing
    std::condition_variable m_PassEnd;     // a thread ended its pass, or a stop
    std::condition_variable m_NotEmpty;    // a record was queued, the scan finished, or a stop
    std::condition_variable m_NotFull;     // a record was taken, or a stop
    std::deque<LibraryScanItem> m_Queue;
    int64_t m_nOwnerAccount = 0;
    int64_t m_nOwnerClient = 0;
    int64_t m_nPass = 0;           // passes given so far
    int64_t m_nPassDone = 0;       // threads that ended the current pass
    int64_t m_nThreads = 0;        // threads started
    int64_t m_nQueueHighWater = 0;
    bool m_bScanFinished = false;
    bool m_bPassIncomplete = false;   // the pass's library could not be wholly listed
    bool m_bFinishing = false;
    std::vector<std::pair<int64_t, int64_t>> m_Passes;
};

// Starts the activity through the activity manager.  False with the
// manager's refusal in error; the activity and with it the lock are then
// dropped.
bool StartRecoveryActivity(CActivityManager& manager, const std::shared_ptr<CQvRecovery>& pActivity,
                           CApiError& error);
