// CVDRMachineThread_HyperV: brings one standby machine of a Hyper-V set up
// to the generation a restore asks for.  One run: the machine's server and
// host are checked, the server connected, the stored generations of the
// machine's configuration document listed; a machine whose standby copy
// already holds the generation and its disks (hypervdiskrows.h) is skipped;
// otherwise its file list is read and checked (hypervmachinefiles.h: host
// paths, duplicate disk names, missing files), the previous generation is
// restored first by a chain step (a thread of the same class on the older
// generation, joined) when this generation holds incremental files, the
// files are sent to the host, and the server's build job (VUVHyperVMachine
// 0, 2, then status polls 3 a second apart, at most kJobPolls, then 1 for
// the disks) completes the machine; then the vuv_disks rows are replaced,
// last_gen saved and the machine marked restored (state 3) for the power-on.
//
// Result lines: "<machine name> : <state text>" at the early endings, the
// missing-files error, an unchanged machine (state 1, "existing machine")
// and the end of a full restore; a chain step adds none on success.
//
// Threads: Run holds the run mutex; one thread per machine, its disk
// transfers on threads of their own, a chain step on another thread while
// this one waits.  The thread writes only its own record's state in the
// shared set.  The error count is atomic (disk threads add to it).
// Secrets: the host password travels only in requests over the encrypted
// link and is never logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/vdractivity/hyperv/hypervbackupset.h"
#include "activity/vdractivity/hyperv/hypervmachinefiles.h"
#include "activity/vdractivity/hyperv/vdrhypervdiskthread.h"

class CApiError;
class CVDRActivity_HyperV;
class VUVConnection;
class VUVHyperVMachine_Request_Msg;

class CVDRMachineThread_HyperV : public IVDRHyperVDiskOwner {
public:
    // Status polls of the build job, a second apart.
    static constexpr int kJobPolls = 3600;
    // Restore flags of the build request.
    static constexpr int64_t kFlagIncremental = 0x1;
    static constexpr int64_t kFlagChainStep = 0x2;
    static constexpr int64_t kFlagIncrementalOption = 0x4;

    // Copies the set's record nIndex, looks up its vm id (0 without a row;
    // a failed look-up is not reported) and takes the incremental option
    // (flags bit 4).  nRestorePoint 0: the newest generation.
    CVDRMachineThread_HyperV(CVDRActivity_HyperV& activity, std::shared_ptr<CHyperVBackupSet> pSet, size_t nIndex,
                             int64_t nRestorePoint, bool bChainStep, bool bOnlyValidMachines);
    ~CVDRMachineThread_HyperV() override;
    CVDRMachineThread_HyperV(const CVDRMachineThread_HyperV&) = delete;
    CVDRMachineThread_HyperV& operator=(const CVDRMachineThread_HyperV&) = delete;

    // The body (file comment).  Its outcome: IsSucceeded, the state, the
    // log and the rows.
    virtual void Run();
    // Returns once no Run executes.
    virtual void Wait();

    bool IsSucceeded() const { return m_bSucceeded.load(); }
    // "<machine name> : <text of the thread's machine state>".
    std::vector<std::string> GetResultLines() const;

    // ---- for the disk threads (any thread; IVDRHyperVDiskOwner)
    bool IsStopRequested() override;
    void AddRestoredBytes(int64_t nBytes) override;
    void CountRestoredFile(int64_t nFlags, int64_t nSize, int64_t nBytes) override;
    void SetStatusText(int nKind, const std::string& sText) override;
    // Logged under the machine as error (counted) or information.
    void ReportError(const CApiError& error) override;
    void ReportMachineError(const CApiError& error) override;
    void ReportInfo(const CApiError& info) override;
    void SleepMilliseconds(int nMilliseconds) override;
    std::string GetSourcePath(int64_t nFileId) const;
    std::string GetTargetPath(int64_t nFileId);
    std::shared_ptr<VUVConnection> Connection() const { return m_pConnection; }
    CHyperVMachineFiles* Files() { return m_pFiles.get(); }
    const CHyperVBackupSet& Set() const { return *m_pSet; }
    const CHyperVVirtualMachine& Machine() const { return m_Machine; }
    CVDRActivity_HyperV& Activity() { return m_Activity; }
    int32_t ErrorCount() const { return m_nErrors.load(); }
    bool IsChainStep() const { return m_bChainStep; }

private:
    // The steps; false: end (a line already added where one is due).
    bool RunSteps();
    bool EndWithLine();
    void Log(int nLevel, int64_t nNumber, const std::string& sText);
    void LogKey(int nLevel, const char* pszKey, const std::vector<std::string>& args);
    bool ConnectToServer();
    bool IsStillConfigured();
    bool CheckDuplicateDisks();
    bool CheckStoredFiles();
    bool AddTotalSize();
    // The older generation first when this one holds incremental files.
    bool RunChainStep(bool& bIncremental);
    bool TransferFiles();
    // One disk thread per file (CVDRDiskThread_HyperV) on threads of a
    // group of its own, all joined; a stop starts no further one.  True
    // when every file is on the host.
    bool RunDiskThreads(const std::vector<HyperVFileEntry>& entries);
    void FillBuildRequest(VUVHyperVMachine_Request_Msg& request, bool bIncremental);
    bool RunBuildJob(VUVHyperVMachine_Request_Msg& request);
    bool RecordDisks(VUVHyperVMachine_Request_Msg& request);

    std::mutex m_RunMutex;
    std::atomic<bool> m_bSucceeded{false};
    CVDRActivity_HyperV& m_Activity;
    std::shared_ptr<CHyperVBackupSet> m_pSet;
    size_t m_nIndex;
    CHyperVVirtualMachine m_Machine;
    std::shared_ptr<VUVConnection> m_pConnection;
    std::atomic<int32_t> m_nErrors{0};
    bool m_bIncrementalOption = false;
    int64_t m_nVmId = 0;
    int64_t m_nStoredLastGeneration = 0;
    std::vector<int64_t> m_Generations;  // newest first
    const bool m_bOnlyValidMachines;
    const bool m_bChainStep;
    int64_t m_nRestorePoint;
    std::unique_ptr<CHyperVMachineFiles> m_pFiles;
};
