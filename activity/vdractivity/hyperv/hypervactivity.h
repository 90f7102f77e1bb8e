// CVDRActivity_HyperV: the standby-VM restore of one Hyper-V set (set
// types 24 and 32; activity type 166, "VUV_REMOTE").  Its body loads the
// set and its keys, makes the set id the session's set, enters itself as
// the set's running restore (one restore of a set at a time), takes the
// set's lock (20 attempts), may move to a storage snapshot (setting 79),
// checks the standby-VM server once (starting its upgrade when it asks for
// one), then runs one machine thread per machine record at once
// (hypervmachinethread.h) and powers the restored machines on by priority.
// Its end block runs on every way out of the body: the result mail, the
// summary, the service-level event (121 clean, 124 with errors or
// warnings), the result code, its own entry in the running restores taken
// out (never another set's, nor a schedule's restore) and the
// restore_reason row closed.  The row, the mail and the counting are those
// of the ESX restore (vdrrecorder.h, vdrrestoresteps.h).
//
// Every wait (lock attempts, power-on delays and polls, build-job polls)
// goes through the activity's clock, so tests step it.
//
// Threads and locks: Run holds the run mutex from start to end.  The
// counters mutex guards the file counters, the byte totals, the progress,
// the monitor record and the machines' result lines (a leaf but for the
// status calls made under it).  The machine threads reach the activity by
// reference: Run joins them before the end block.  The transfer slots
// (vdrtransferslots.h) keep at most kMaxTransfers disk files of the
// restore in transfer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "activity/vdractivity/hyperv/vdrtransferslots.h"
#include "activity/vdractivity/vdrrecorder.h"
#include "activity/vdractivity/vdrrestoresteps.h"
#include "system/chain/systemactivity.h"

class CApiError;
class CBackupSetLock;
class CHyperVBackupSet;
class CSnapshotManager;
class CVDRMachineThread_HyperV;
class IVDRClock;
struct HyperVFileEntry;

// What the restore takes from the program; tests give their own.
struct VDRHyperVServices {
    // The clock of every wait; null: SystemVDRClock().
    IVDRClock* pClock = nullptr;
    // The restore_reason row and the mail; null: ServerVDRRestoreRecorder().
    IVDRRestoreRecorder* pRecorder = nullptr;
    // One attempt at the set's lock; empty: the director's LockBackupSet
    // (mode 1, kind 33, the activity's name) and SetActivityOwnership.
    std::function<bool(std::shared_ptr<CBackupSetLock>& pLock, CApiError& error)> lockSet;
    // The start of a server's upgrade; empty: StartVUVAutoUpgrade.
    std::function<bool(const std::string& sAddress, int32_t nPort, const std::string& sPackage,
                       int32_t nPackageKind, CApiError& error)>
        startUpgrade;
    // The transfer of one machine generation's files to the host; true when
    // every file is there.  Empty: one disk thread per file.
    std::function<bool(CVDRMachineThread_HyperV& thread, const std::vector<HyperVFileEntry>& files)> transferFiles;
};

class CVDRActivity_HyperV : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 166;
    static constexpr int32_t kLockMode = 1;
    static constexpr int32_t kLockKind = 33;
    static constexpr uint32_t kMaxTransfers = CVDRTransferSlots::kMaxTransfers;
    // Status polls of one machine's power-on, a second apart.
    static constexpr int kPowerOnPolls = 600;

    // Type 166, the ids and options kept, every counter 0; then the owner
    // and set name like the ESX restore (CVDRActivity::LoadOwnerAndSet).
    CVDRActivity_HyperV(int64_t nClientId, int64_t nRequestId, int64_t nRestorePoint, bool bOnlyValidMachines,
                        VDRHyperVServices services = {});
    // Gives a snapshot still held back.
    ~CVDRActivity_HyperV() override;

    // The body (see the file comment).
    void Run() override;

    // ---- for the machine threads (any thread; counters mutex)
    // Adds to the total bytes, then the progress and its message.
    void AddTotalBytes(int64_t nBytes);
    // Appends the thread's result lines.
    void CollectMachineLines(const CVDRMachineThread_HyperV& thread);

    // ---- for the disk threads (any thread)
    void AddRestoredBytes(int64_t nBytes);
    void CountRestoredFile(int64_t nFlags, int64_t nSize, int64_t nBytes);
    // The restore's transfer slots (at most kMaxTransfers files of all its
    // machines in transfer at once); the disk threads hold one each through
    // CTransferSlot, which gives it back only when it had one.
    std::shared_ptr<CVDRTransferSlots> TransferSlots() const { return m_pSlots; }

    // ---- steps of the body, open to tests
    // The server check before any machine thread: connect with the version
    // check; on "ERR_VUV_CONN_UPGRADE" the server's upgrade is started ("Qv-VUV"
    // appended in parentheses when it cannot be).  False with the error.
    bool CheckRemoteServer(CApiError& error);
    // Powers on the machines in state 3 whose flags have bit 2, by
    // ascending priority (set order within one), the set's delay before
    // every group; each: VUVHyperVMachine operation 4, then status polls
    // (operation 3) until the job state is 1, at most kPowerOnPolls.
    void PowerOnMachines();

    // ---- read-outs
    IVDRClock& Clock();
    const VDRHyperVServices& Services() const { return m_Services; }
    std::shared_ptr<CHyperVBackupSet> GetBackupSet() const { return m_pBackupSet; }
    void SetBackupSetForTest(std::shared_ptr<CHyperVBackupSet> pSet) { m_pBackupSet = std::move(pSet); }
    int64_t GetRestorePoint() const { return m_nRestorePoint; }
    bool GetOnlyValidMachines() const { return m_bOnlyValidMachines; }
    std::vector<std::string> GetMachineLines();
    int64_t GetProgress();
    int64_t GetTotalBytes();

private:
    void LoadOwnerAndSet();
    // The body up to the end block; false: a step failed (reported).
    bool RunSteps(const std::string& sActivityName);
    void RunMachineThreads(std::thread& reasonThread);
    void EndBlock(const std::string& sActivityName, std::thread& reasonThread);
    // Progress and its message from the totals; under the counters mutex.
    void UpdateProgressLocked();
    void RefreshMonitorLocked();
    void ReportWithPath(CApiError error);
    VDRRestoreIdentity Identity() const;
    VDRRestoreCounts Counts();
    IVDRRestoreRecorder* Recorder();

    VDRHyperVServices m_Services;
    int64_t m_nAccountId = 0;
    int64_t m_nClientId;
    int64_t m_nRequestId;
    std::string m_sClientSerial;
    std::string m_sSetName;
    std::string m_sSetPath;
    int64_t m_nRegisteredSetId = 0;  // the set entered as running; 0: none

    std::shared_ptr<CVDRTransferSlots> m_pSlots;

    std::mutex m_RunMutex;
    std::shared_ptr<CSnapshotManager> m_pSnapshot;
    std::shared_ptr<CHyperVBackupSet> m_pBackupSet;
    const int64_t m_nRestorePoint;
    const bool m_bOnlyValidMachines;
    std::atomic<bool> m_bFinished{false};

    std::mutex m_CountersMutex;
    int64_t m_nTotalBytes = 0;
    int64_t m_nRestoredBytes = 0;
    VDRFileCounters m_Files;
    int64_t m_nProgress = 0;
    std::vector<std::string> m_MachineLines;

    std::shared_ptr<CBackupSetLock> m_pLock;
};

// The display name and short name of a power-on: the text after the first
// "(" up to the first ")" after it (the whole name without a "("; to the
// end without a ")"), and the text before the first "." (the whole name
// without one).
std::string HyperVPowerOnDisplayName(const std::string& sName);
std::string HyperVShortName(const std::string& sName);
