// The master/delta file optimisation of one backup set ("FILE_OPTIMIZE",
// type 144): it is given tasks (share, directory, file, generation; a 0
// stands for every item of its level, all zero for the whole set) until its
// input is complete, and works on each in turn:
//
//   (0, 0, 0, 0)   every share of the set; in fix mode the set's rows of
//                  deltachain_change_log go at the end and last_delta_fix is
//                  set; in changes-only mode only the directories the change
//                  log names are walked, each row deleted after its walk
//   (s, 0, 0, 0)   every directory of share s
//   (s, d, 0, 0)   every file of directory d with two generations or more
//   (s, d, f, 0)   the chains of file f (fileoptimizechains.h)
//   (s, d, f, g)   master g made a delta of the nearest older generation
//
// Mode: 1 and 2 fix (split chains that grew too long), 3 fix and changes
// only, any other value fix when qv_config id 64 is on.  A directory whose
// files changed is marked changed (bit 0 of its description's flags) and so
// is the set at the end.  Only a stop ends a run early; every problem is
// reported and the run goes on; a stop leaves the change-log rows of the
// directories not finished, and last_delta_fix, as they were.
//
// Threads: Run holds the run mutex for its whole run (Interrupt takes it to
// wait for the end); tasks and the input-complete flag are added under the
// queue's mutex (a leaf).  The set's read/write lock (lock type 14) taken by
// the starter serialises the stored data against other activities.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "activity/common/activitytaskqueue.h"
#include "qvsystem/director/backupsetlocks.h"
#include "system/chain/activitymanager.h"
#include "system/chain/systemactivity.h"

class CApiError;
class CDirStore;
class CFileChainOptimizer;

// One optimisation task (32 bytes); every field 0 asks for the whole set.
struct FileOptimizeTask {
    int64_t nShare = 0;
    int64_t nDirectory = 0;
    int64_t nFile = 0;
    int64_t nGeneration = 0;
};

class CFileOptimizeActivity : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 144;
    // The director's lock type of an optimisation.
    static constexpr int32_t kLockType = 14;

    // sSetName: the name the set's description holds; the activity's
    // description is that name, followed by "(fix delta chain)" when the
    // mode fixes chains.  pLock: the set's lock, held until Run ends (or,
    // when Run never runs, until the activity goes); may be null.
    CFileOptimizeActivity(int64_t nAccountId, int64_t nClientId, int64_t nSetId, const std::string& sSetName,
                          int32_t nMode, const std::string& sClientNumber, std::shared_ptr<CBackupSetLock> pLock);

    // Appends a task and wakes Run.  Any thread, before or while Run runs.
    void AddTask(const FileOptimizeTask& task);
    // No more tasks follow; wakes Run.
    void SetInputComplete();

    // Hands its lock to its own activity id in the director's table, then
    // takes the tasks in order until the input is complete and none is left,
    // or a stop is asked for; lets the lock go, reports how it ended and
    // sets its completion code.
    void Run() override;
    // Wakes Run.
    void OnStop() override;
    // Returns once Run has ended (or at once when it never began).
    void Interrupt() override;
    int64_t GetQueuedItemCount() override;
    ~CFileOptimizeActivity() override;

    bool FixesChains() const { return m_bFix; }
    bool ChangesOnly() const { return m_bChangesOnly; }
    // The chain limits of the per-file work (tests; by default the set's).
    void SetChainLimits(int64_t nLength, int64_t nInterval);

    // The tasks Run has taken, in order.  Any thread.
    std::vector<FileOptimizeTask> TakenTasks() const;
    int64_t GetAccountId() const { return m_nAccountID; }
    int64_t GetClientId() const { return m_nClientID; }
    int64_t GetSetId() const { return m_nSetId; }
    int32_t GetMode() const { return m_nMode; }

private:
    void RunTask(const FileOptimizeTask& task);
    void ProcessBackupSet();
    void ProcessShare(int64_t nShare);
    // True when a file of the directory changed.
    bool ProcessDirectory(int64_t nShare, int64_t nDirectory);
    bool OptimizeFileGenerations(int64_t nShare, int64_t nDirectory, int64_t nFile);
    bool OptimizeMasterGeneration(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration);
    // Bit 0 of the directory's description flags, through the set's store.
    void MarkDirectoryChanged(int64_t nShare, int64_t nDirectory);
    void MarkSetChanged();
    // The monitor record's counts: generations made masters (first) and
    // made deltas (second) so far.
    void PublishCounts();
    void ReadChangeLog();
    void DeleteChangeLogRow(int64_t nShare, int64_t nDirectory);
    void DeleteChangeLog();
    void SetLastDeltaFix();
    // Runs the statement on a system-database connection; a failure is
    // reported (the run goes on).
    void ExecuteReported(const char* pszSql, const std::map<std::string, int64_t>& values);
    // The listed ids of a level (share: directories; none: shares).
    std::vector<int64_t> ListLevel(int64_t nShare);

    std::mutex m_RunMutex;  // held by Run for its whole run
    bool m_bFix = false;
    bool m_bChangesOnly = false;
    bool m_bSetChanged = false;
    std::map<int64_t, std::set<int64_t>> m_ChangeLog;  // share -> directories
    std::unique_ptr<CDirStore> m_pDirStore;            // Run's only
    std::unique_ptr<CFileChainOptimizer> m_pChains;    // Run's only
    int64_t m_nChainLength = 0;                        // 0: the set's
    int64_t m_nChainInterval = 0;
    const int64_t m_nAccountID;
    const int64_t m_nClientID;
    const int64_t m_nSetId;
    const int32_t m_nMode;
    std::shared_ptr<CBackupSetLock> m_pLock;  // Run's only
    CActivityTaskQueue<FileOptimizeTask> m_Tasks;
};

// Makes an optimisation of the set without starting it: reads the client's
// number ("QVERR_FAILED_GET_ACC_CLN_NUMBER" when the client has no
// row, the database's error when the query fails), then takes the set's read/write
// lock through the director (lock type 14, the display name of
// "FILE_OPTIMIZE"), keeping the director's refusal, and loads the set's
// description: a description that cannot be loaded keeps its error, a set
// still waiting for the import of its initial backup gives
// "RODOZIRIZ_INITBACKUP_NOT_IMPORTED_ERR" with the set's path.  Null with
// the error on any failure (the lock is then given back).
std::shared_ptr<CFileOptimizeActivity> MakeFileOptimizeActivity(int64_t nAccountId, int64_t nClientId,
                                                                int64_t nSetId, int32_t nMode, CApiError& error);

// MakeFileOptimizeActivity, then the start through the manager (a refused
// start keeps the manager's error; the activity and its lock are dropped).
// out, when not null, receives the started activity, to which the caller
// adds its tasks and then SetInputComplete.
bool StartFileOptimizeActivity(CActivityManager& manager, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                               CApiError& error, std::shared_ptr<CFileOptimizeActivity>* pOut, int32_t nMode);

// The parameter text another node sends to start an optimisation here:
// account id, client id, set id, mode ("%ld:%ld:%ld:%d").
std::string FileOptimizeStartText(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode);
// Makes the optimisation the text asks for, with one whole-set task and its
// input complete (not started: the caller starts it); null when the text is
// not exactly four numbers, when the mode does not fit an int, or when the
// making fails.  The remote-start maker of type 144.
std::shared_ptr<CGenericActivity> MakeRemoteFileOptimize(const std::string& sParameters, CApiError& error);
