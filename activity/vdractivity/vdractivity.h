// CVDRActivity: the standby-VM restore of one ESX backup set (set type 29;
// activity type 166, "VUV_REMOTE").  Its body loads the set's standby
// configuration, takes the set's lock (20 attempts, one second apart), may
// move to a storage snapshot (setting 79), registers itself as the set's
// running restore, prepares the machine records, runs one machine thread
// per selected machine at once, powers the machines on by priority, has
// the result recorded and mailed (vdrrecorder.h), reports its summary and
// the service-level event (121 clean, 124 with errors or warnings) and
// sets its result code.
//
// Every wait (lock attempts, power-on delays, the reason thread's) goes
// through one clock (VDRActivityServices), so tests can shorten them.
//
// Threads and locks: Run holds the run mutex from start to end.  Machine
// threads count themselves in and out and hand over their result lines
// under the threads mutex; the upgrade mutex guards the servers upgraded in
// this run; the counters mutex the file counters and the progress; the
// folder cache mutex the cached machine lists, held across the remote call
// so that threads asking for the same folder wait for the first answer.
// No lock is held while waiting for threads or powering machines on.  The
// machine threads reach the activity by reference: Run waits for all of
// them before it returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "activity/vdractivity/vdrrecorder.h"
#include "activity/vdractivity/vdrrestoresteps.h"
#include "activity/vdractivity/vdrvirtualmachine.h"
#include "ombrixapi/vuv/vuvesxmessages.h"
#include "system/chain/systemactivity.h"

class CApiError;
class CBackupSetLock;
class CSnapshotManager;
class CVDRActivity;
class CVDRBackupSet;
class CVDRMachineThread;
class IVDRClock;
class VUVConnection;

// What the activity takes from the program; tests give their own.
struct VDRActivityServices {
    // The clock of every wait; null: SystemVDRClock().
    IVDRClock* pClock = nullptr;
    // The restore_reason row and the mail; null: ServerVDRRestoreRecorder().
    IVDRRestoreRecorder* pRecorder = nullptr;
    // One attempt at the set's lock; empty: the director's LockBackupSet
    // (mode 1, kind 33, the activity's name).
    std::function<bool(CVDRActivity& activity, const std::string& sActivityName,
                       std::shared_ptr<CBackupSetLock>& pLock, CApiError& error)>
        lockSet;
    // The folder listing of a host; empty: ListESXItems (operation 5).
    std::function<bool(std::vector<VDRESXInfoList>& out, VUVConnection& link, const std::string& sFolder,
                       int64_t nHostId, CApiError& error)>
        listFolder;
    // The start of a server's upgrade; empty: StartVUVAutoUpgrade.
    std::function<bool(const std::string& sAddress, int32_t nPort, const std::string& sPackage,
                       int32_t nPackageKind, CApiError& error)>
        startUpgrade;
};

class CVDRActivity : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 166;
    static constexpr int64_t kSetType = 29;
    static constexpr int kLockAttempts = kVDRLockAttempts;
    static constexpr int32_t kLockMode = 1;
    static constexpr int32_t kLockKind = 33;
    static constexpr int32_t kUpgradeState = 19;  // machine thread's connection status asking for an upgrade

    // Type 166, the ids and options stored, every counter 0; then
    // LoadOwnerAndSet.  Its look-ups cannot fail the construction.
    CVDRActivity(int64_t nClientId, int64_t nRequestId, int64_t nRestorePoint, bool bSkipInvalid,
                 VDRActivityServices services = {});
    // Gives a snapshot still held back.
    ~CVDRActivity() override;

    // The account, owner serial and set name of the client's set (the
    // newest backup_sets row of the request): the description, the title
    // status text, the owner and the session's set.  A failed statement
    // leaves what it would have filled empty or 0; nothing is reported.
    void LoadOwnerAndSet();

    // The body (see the file comment).  Ending early, with nothing
    // recorded: the configuration cannot be opened or loaded, the lock is
    // not had in 20 attempts; with the result code set: another restore of
    // the set runs ("ERR_VUV_RESTORE_ALREADY_RUNNING"), nothing is stored
    // for the restore point ("INFO_VUV_NO_STORAGE", a warning).
    void Run() override;

    // ---- for the machine threads (any thread)
    void AddRunningMachineThread();
    void RemoveRunningMachineThread();
    int32_t GetRunningMachineThreads();
    // With bUpgradeCheck and the thread's connection status 19, first
    // StartServerUpgrade; then appends the thread's result lines.
    void CollectMachineLines(CVDRMachineThread& thread, bool bUpgradeCheck);
    // Starts the upgrade of the thread's machine's server once per run:
    // servers are told apart by address and port.  Its outcome is not
    // reported.
    void StartServerUpgrade(CVDRMachineThread& thread);
    // The machines of one host folder, asked from the server at most once
    // per run (a failure is not cached and returned with its error).
    bool GetFolderMachineList(std::vector<VDRESXInfoList>& out, VUVConnection& link, const std::string& sFolder,
                              int64_t nHostId, CApiError& error);

    // ---- for the disk threads (any thread; counters mutex)
    // One transferred stored file: its header flags choose the kind
    // (0xE0000 library, else 0x4000 delta, else regular).
    void CountRestoredFile(int64_t nFlags, int64_t nSize, int64_t nBytes);
    // Transferred bytes; the progress is restored / total bytes, truncated,
    // and 0 while the total is 0.
    void AddRestoredBytes(int64_t nBytes);

    // ---- steps of the body, open to tests
    // The settings of a stored machine without a machine row.
    void ApplySetDefaults(CVDRVirtualMachine& machine);
    // Powers on the machines whose state is neither 0 nor 4 and whose flags
    // have bit 2, by ascending priority; before every group but the first
    // the set's power-on delay (seconds, through the clock).  A failure
    // (no connection, a refused request, a non-zero status) is an error of
    // the machine and does not stop the others.
    void PowerOnMachines();
    // Prepares the set's machine list from the stored machines.
    void PrepareMachines(const std::set<std::pair<int64_t, int64_t>>& stored);

    // ---- read-outs
    int64_t GetRestorePoint() const { return m_nRestorePoint; }
    bool GetSkipInvalid() const { return m_bSkipInvalid; }
    int64_t GetAccountId() const { return m_nAccountId; }
    int64_t GetClientId() const { return m_nClientId; }
    int64_t GetRequestId() const { return m_nRequestId; }
    std::shared_ptr<CVDRBackupSet> GetBackupSet() const { return m_pBackupSet; }
    void SetBackupSetForTest(std::shared_ptr<CVDRBackupSet> pSet) { m_pBackupSet = std::move(pSet); }
    std::vector<std::string> GetNotificationLines();
    int64_t GetProgress();
    int64_t GetTotalBytes();
    void SetTotalBytes(int64_t nBytes);
    IVDRClock& Clock();

private:
    // The monitor record from the counters; under the counters mutex.
    void RefreshMonitorLocked();
    // Reports the error with the set path appended.
    void ReportWithPath(CApiError error);
    VDRRestoreIdentity Identity() const;
    VDRRestoreCounts Counts();
    IVDRRestoreRecorder* Recorder();

    VDRActivityServices m_Services;
    int64_t m_nAccountId = 0;
    int64_t m_nClientId;
    int64_t m_nRequestId;
    std::string m_sClientSerial;
    std::string m_sSetName;
    std::string m_sSetPath;

    std::mutex m_ThreadsMutex;  // running count, notification lines; a leaf
    std::mutex m_RunMutex;
    std::mutex m_UpgradeMutex;  // upgraded servers
    std::shared_ptr<CSnapshotManager> m_pSnapshot;
    std::set<std::pair<std::string, int32_t>> m_UpgradedServers;
    std::shared_ptr<CVDRBackupSet> m_pBackupSet;
    int32_t m_nRunningMachineThreads = 0;
    const int64_t m_nRestorePoint;
    const bool m_bSkipInvalid;
    std::atomic<bool> m_bFinished{false};

    std::mutex m_CountersMutex;  // everything down to m_nProgress; a leaf but for SetStatus
    int64_t m_nTotalBytes = 0;
    int64_t m_nRestoredBytes = 0;
    VDRFileCounters m_Files;
    int64_t m_nProgress = 0;

    std::shared_ptr<CBackupSetLock> m_pLock;
    std::vector<std::string> m_NotificationLines;
    std::mutex m_FolderMutex;  // the folder cache; held across the remote call
    std::map<std::string, std::vector<VDRESXInfoList>> m_FolderCache;
};

// The maker StartVUVActivity (vuv/vuvstart.h) is given at start-up: type 29
// gives a CVDRActivity, 24 and 32 a CVDRActivity_HyperV
// (hyperv/hypervactivity.h); any other type gives null with nothing in
// error.
std::shared_ptr<CGenericActivity> MakeVDRActivity(int64_t nSetType, int64_t nClientId, int64_t nRequestId,
                                                  int64_t nRestorePoint, bool bSkipInvalid, CApiError& error);
