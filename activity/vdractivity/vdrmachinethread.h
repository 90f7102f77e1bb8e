// CVDRMachineThread: the restore of one machine of an ESX set to its
// standby machine, on a thread of its own (CVDRActivity starts one per
// selected machine and waits for all of them).  The body (Run) checks the
// machine's server and host, connects to its standby-VM server (status 9
// failed, 19 failed because the server is being upgraded), checks that the
// machine is configured and that its stored disks are complete, decides
// between a full restore (a new standby machine) and an incremental one
// (the standby machine of the last restored generation is updated), keeps
// its vuv_disks rows in step, creates or activates the standby machine
// (retries by settings 83 and 84), transfers the disks, closes it, deletes
// a half-made one after a stop or a failed full restore, and stores the
// result state into the set.  The end report (RemoveRunningMachineThread,
// then the result lines) runs on every way out.
//
// Creation and activation: vdrmachinesetup.cpp; closing, renaming and
// deleting standby machines and the rows of a restore: vdrmachineclose.cpp.
//
// Machine states: 0 creation failed or not tried, 1 an existing standby
// machine accessed, 2 created, 3 restore finished (only without a machine
// error), 4 creation stopped during the configuration transfer.
//
// The host password and the set's keys travel only inside requests on the
// encrypted link; no log line or error text carries them.  Every wait goes
// through the activity's clock.
//
// Threads: Run holds the thread's mutex from start to end (Wait takes and
// releases it).  The reporting family and the result lines are used by
// this thread and one disk thread at a time; the counts are atomics.  The
// activity outlives the thread (its body joins it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "activity/vdractivity/vdrvirtualmachine.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"
#include "vuv/deltachainlist.h"

class CLocalizedString;
class CVDRActivity;
class CVDRBackupSet;
class VUVConnection;

// The outcome of comparing the configuration texts of two generations of a
// machine (FindBlockingChange).
enum class VDRConfigCheck {
    kUnchanged,  // the update may go ahead
    kBlocking,   // a change the standby machine cannot take: sKey, the two values
};

// Compares the configuration text of the generation the standby machine
// holds (sPrevious) with that of the generation to restore (sCurrent):
// keys matching one of ignoredKeys and devices of the allowedTypes are left
// out (CVMwareVADPRestore, vuv/vmconfigmatch.h).  A blocking change gives
// its reason in sKey (the key, or a device's type key with ", Device = "
// and its type) and the last values compared, in lower case.
VDRConfigCheck FindBlockingChange(const std::string& sPrevious, const std::string& sCurrent,
                                  const std::vector<std::string>& ignoredKeys,
                                  const std::vector<std::string>& allowedTypes, std::string& sKey,
                                  std::string& sPreviousValue, std::string& sCurrentValue);

class CVDRMachineThread {
public:
    static constexpr int32_t kConnectionFailed = 9;
    static constexpr int32_t kConnectionUpgrade = 19;
    // Result codes of CreateMachine and ActivateIncremental.
    static constexpr int kSetupOk = 0;
    static constexpr int kSetupMaxRestores = 257;
    static constexpr int kSetupOpen514 = 514;
    static constexpr int kSetupPrepareFailed = 1025;   // 1025 to 1029: operation 2's setup steps
    static constexpr int kSetupActivityFailed = 1029;
    static constexpr int kSetupOpenFailed = 0x8001;
    static constexpr int kSetupLookupFailed = 0x8002;
    static constexpr int kSetupExists = 0x8003;
    static constexpr int kSetupCreateSendFailed = 0x8004;
    static constexpr int kSetupConfigFailed = 0x8006;
    static constexpr int kSetupConfigStopped = 0x8007;
    static constexpr int kSetupRefused = 0x8008;
    static constexpr int kSetupCreateFailed = 0x800F;
    static constexpr int kActivateFailed = -1;
    static constexpr int kActivateDiskChanged = -2;
    static constexpr int kActivateConfigChanged = -3;
    // The disk index that makes a disk transfer send the configuration file.
    static constexpr uint32_t kConfigDiskIndex = 0x9999;

    // Counts itself into the activity, copies machine nIndex of the set and
    // looks up its vuv_machines row (a failure leaves the row id 0).
    CVDRMachineThread(CVDRActivity& activity, std::shared_ptr<CVDRBackupSet> pSet, size_t nIndex,
                      bool bSkipInvalid);
    virtual ~CVDRMachineThread();
    CVDRMachineThread(const CVDRMachineThread&) = delete;
    CVDRMachineThread& operator=(const CVDRMachineThread&) = delete;

    // The body (file comment); ends with the end report on every way out.
    virtual void Run();
    // Returns once a running body has ended.
    virtual void Wait();

    // One event_log row of the activity: level 0 information, 1 warning,
    // 2 error (counted by the activity), the owner as user and the
    // machine's short name (after its last '/') as extra text.
    void Log(int nLevel, int64_t nNumber, const std::string& sText);
    // Errors: level 2; a machine error also counts against the machine.
    void ReportMachineError(const CApiError& error);
    void ReportMachineError(const CLocalizedString& text);
    void ReportError(const CApiError& error);
    void ReportError(const CLocalizedString& text);
    void ReportWarning(const CLocalizedString& text);
    void ReportInfo(const CLocalizedString& text);

    int64_t GetTransferredBytes() const { return m_nTransferredBytes.load(); }
    void SetTransferredBytes(int64_t nBytes) { m_nTransferredBytes.store(nBytes); }
    // "<machine name> : <state text>", then the lines added.
    std::vector<std::string> GetResultLines();
    void AddResultLine(const std::string& sLine);

    // Called by the configuration transfer when it fails: the configuration
    // counts as not sent, bStopped tells a stop, and the creation error
    // becomes "VUV_VM_CREATE_FAIL" (machine name, sText), type 1.
    void SetCreateFailed(const std::string& sText, bool bStopped);

    const CVDRVirtualMachine& GetMachine() const { return m_Machine; }
    const std::string& GetMachinePath() const { return m_sMachinePath; }
    uint32_t GetRemoteMachineId() const { return m_nRemoteMachineId; }
    bool IsFullRestore() const { return m_bFullRestore; }
    int32_t GetConnectionStatus() const { return m_nConnectionStatus.load(); }
    int32_t GetMachineState() const { return m_nMachineState.load(); }
    int32_t GetErrorCount() const { return m_nErrors.load(); }
    int32_t GetMachineErrorCount() const { return m_nMachineErrors.load(); }
    int32_t GetWarningCount() const { return m_nWarnings.load(); }
    int64_t GetLastGeneration() const { return m_nLastGeneration; }
    int64_t GetVmRowId() const { return m_nVmRowId; }
    // The install package the failed version check found (for the upgrade).
    const std::string& GetUpgradePackage() const { return m_sUpgradePackage; }
    int32_t GetUpgradePackageKind() const { return m_nUpgradePackageKind; }

protected:
    // last_gen of the machine's row (0 without a row id or a row; a failed
    // statement is logged and gives 0).
    int64_t LoadLastGeneration();
    // Connects to the machine's server: on failure the error is a machine
    // error, the status text "ERR_VUV_CONN_UPGRADE" whatever the cause, and
    // the connection status 19 when the failure asks for the server's
    // upgrade, else 9.  On success "ERR_VUV_CONNECTED".
    bool ConnectToServer();
    // How RestoreMachine ended: without a state to store (a check failed),
    // without a state or a result line (the machine has no row of its own,
    // or its rows could not be read or written: the thread only counts
    // itself out), with the state but no word to the host (the delete of a
    // half-made standby machine could not be sent), or normally.
    enum class Outcome { kNoState, kNoReport, kState, kStateAndHost };
    // Steps after the connection: configuration and disk checks, full or
    // incremental, the disk rows, the attempts, the transfer, the close and
    // the clean-up.
    Outcome RestoreMachine();
    // Whether a vuv_machines row of the set's client and request carries
    // the machine's name: 1 yes, 0 no, -1 a database failure (logged).
    int IsMachineConfigured();
    // The vuv_disks rows of the machine brought in step with its disks (new
    // ones inserted with last_gen 0, gone ones deleted, in one
    // transaction); a remembered memory file or a changed disk set makes an
    // incremental restore full (with its warning).  False on a database
    // failure (logged).
    bool UpdateDiskRows();
    // The name of the host folder's entry equal to the last generation's
    // standby name; empty when there is none or the listing fails (logged).
    std::string FindLastStandbyMachine();
    // The disk transfer of the machine ("INFO_VUV_MACHINE_START"), on a
    // thread of its own that this one waits for; after a full restore
    // without a stop, DeleteOldMachines.
    void StartDiskTransfer();
    // Runs the disk thread for disk nDiskIndex of the machine on standby
    // machine nMachineId (kConfigDiskIndex: the configuration file) with
    // CVDRDiskThread; a disk runs the rest of the chain after it.
    virtual void RunDiskThread(int64_t nMachineId, uint32_t nDiskIndex, bool bIncrementalAllowed);

    // ---- creation and activation (vdrmachinesetup.cpp)
    // A full restore: operation 1 (prepare; the host folder's machines),
    // the check for a standby machine of this generation, operation 2
    // (create) and the configuration transfer; a result code above.
    int CreateMachine();
    // An incremental restore: operation 3 (activate the last generation's
    // standby machine), the changed-sector check of each disk, the
    // configuration comparison and the configuration update; 0, -1 (error
    // set for a refused activation), -2 or -3.  Closes the standby machine
    // itself before -1 on a refused activation, -2 and -3.
    int ActivateIncremental(CApiError& error);
    // Turns a result code into its message; bRetry only for 257.
    void ReportSetupResult(int nCode, bool& bRetry);
    // Whether the stored configuration names as many virtual disks as are
    // stored (memory files not counted); false also when it cannot be read.
    bool CheckConfiguredDisks();
    // The stored configuration text of the generation (through the file
    // restore manager with the set's keys); its length, or -1.
    virtual int64_t ReadStoredConfig(int64_t nGeneration, std::string& sText);
    // The comparison of ActivateIncremental (FindBlockingChange).
    virtual VDRConfigCheck CompareConfigurations(const std::string& sPrevious, const std::string& sCurrent,
                                                 std::string& sKey, std::string& sPreviousValue,
                                                 std::string& sCurrentValue);
    // The header fields every VUVMachine request of the setup carries: the
    // host's login, host, datacenter, the set's keys.
    void FillSetupHeader(VUVMachineReq& header) const;
    // change_id of the disk's row; empty without one or on a failure
    // (logged).
    std::string GetDiskChangeId(int64_t nDiskKey);
    // last_gen 0 in the disk's row, so that its transfer is full (a failure
    // logged).
    void ClearDiskLastGeneration(int64_t nDiskKey);

    // ---- closing and clean-up (vdrmachineclose.cpp)
    // Closes the standby machine (operation 6 after a creation, 7 after an
    // activation, an incremental one renamed first on success); with
    // success the last generation and, without a stop, the disks' change
    // ids are stored.  Nothing without a remote machine id.
    void CloseMachine(bool bSuccess);
    // The close at the end of an attempt phase; "VUV_VM_CLOSE_OK" after a
    // clean transfer.
    void Finish(bool bSuccess, bool bAfterTransfer);
    // The host folder's entries of kind 4 named as older standby machines
    // of this machine (its standby prefix and a 16-character suffix).
    std::vector<std::string> ListOldStandbyMachines() const;
    // Deletes older standby machines after a full restore without errors;
    // one that another machine row of the same host folder and standby
    // prefix may own is kept, with a warning.
    void DeleteOldMachines();
    // Deletes the half-made standby machine of this generation (VUVPower
    // delete); bStop chooses the message.  False when the request could not
    // be sent.
    bool DeleteHalfMadeMachine(bool bStop);
    // last_gen of the machine's row = the generation (nothing without a row
    // id; a failure logged).
    void SaveLastGeneration();
    // change_id of each listed disk's row (failures skipped).
    void SaveDiskChangeIds(const std::vector<VUVMachineList>& disks);
    // Whether another vuv_machines row (any set) has a standby machine with
    // the same prefix in the same host folder; true also when that cannot
    // be told (a failed statement, logged).
    bool IsStandbyPrefixShared();
    std::string FolderOfRestore() const;
    // RemoveRunningMachineThread, then CollectMachineLines with the
    // upgrade check.
    void EndReport();
    void SetStatusText(const CLocalizedString& text);

    std::mutex m_Mutex;
    CVDRActivity& m_Activity;
    std::shared_ptr<CVDRBackupSet> m_pBackupSet;
    uint32_t m_nRemoteMachineId = 0;
    const size_t m_nIndex;
    CVDRVirtualMachine m_Machine;
    std::shared_ptr<VUVConnection> m_pConnection;
    std::atomic<int32_t> m_nErrors{0};
    std::atomic<int32_t> m_nMachineErrors{0};
    std::atomic<int32_t> m_nWarnings{0};
    std::atomic<int32_t> m_nConnectionStatus{0};
    bool m_bIncremental = false;
    bool m_bFullRestore = false;
    std::atomic<int32_t> m_nMachineState{0};
    std::mutex m_LinesMutex;  // the result lines; a leaf
    std::vector<std::string> m_ResultLines;
    int64_t m_nVmRowId = 0;
    int64_t m_nLastGeneration = 0;
    std::atomic<int64_t> m_nTransferredBytes{0};
    const bool m_bSkipInvalid;
    std::string m_sUpgradePackage;
    int32_t m_nUpgradePackageKind = -1;
    std::vector<std::pair<int64_t, std::string>> m_HostMachines;  // (kind, name) of the host folder
    bool m_bConfigSent = false;
    bool m_bCreateStopped = false;
    bool m_bClosing = false;
    CApiError m_CreateError;
    std::string m_sMachinePath;
    std::string m_sSetupError;
    DeltaChainList m_Generations;
    std::vector<VUVMachineList> m_CloseDisks;  // the last close answer's items
};
