// CVDRMachineThread: the restore of one machine of an ESX set to its
// standby machine, on a thread of its own (CVDRActivity starts one per
// selected machine and waits for all of them).  This is the thread's
// frame: its checks of the machine's server and host, the machine row's
// last restored generation, the connection to the machine's standby-VM
// server (status 9 failed, 19 failed because the server is being
// upgraded), the result state stored into the set, the result lines for
// the notification and the end report to the activity.  Making, updating
// and closing the standby machine and its disk transfer are not built yet:
// RestoreMachine refuses ("QVERR_VUV_MACHINE_RESTORE_UNAVAILABLE", a
// machine error), so a machine that gets that far ends in state 0.
//
// Machine states: 0 creation failed or not tried, 1 an existing standby
// machine accessed, 2 created, 3 restore finished, 4 creation stopped
// during the configuration transfer.
//
// Threads: Run holds the thread's mutex from start to end (Wait takes and
// releases it).  The reporting family and the result lines are used by
// this thread and, later, one disk thread at a time; the counts are
// atomics.  The activity outlives the thread (its body joins it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/vdractivity/vdrvirtualmachine.h"

class CApiError;
class CLocalizedString;
class CVDRActivity;
class CVDRBackupSet;
class VUVConnection;

class CVDRMachineThread {
public:
    static constexpr int32_t kConnectionFailed = 9;
    static constexpr int32_t kConnectionUpgrade = 19;

    // Counts itself into the activity, copies machine nIndex of the set and
    // looks up its vuv_machines row (a failure leaves the row id 0).
    CVDRMachineThread(CVDRActivity& activity, std::shared_ptr<CVDRBackupSet> pSet, size_t nIndex,
                      bool bSkipInvalid);
    virtual ~CVDRMachineThread();
    CVDRMachineThread(const CVDRMachineThread&) = delete;
    CVDRMachineThread& operator=(const CVDRMachineThread&) = delete;

    // The body (file comment); ends with the end report on every way out
    // but the ones the later steps add.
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

    const CVDRVirtualMachine& GetMachine() const { return m_Machine; }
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
    // error, the status text "ERR_VUV_CONN_UPGRADE" and the connection
    // status 19 or 9; on success "ERR_VUV_CONNECTED".
    bool ConnectToServer();
    // Makes or updates the standby machine and transfers its disks; not
    // built yet: a machine error, false.
    virtual bool RestoreMachine();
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
};
