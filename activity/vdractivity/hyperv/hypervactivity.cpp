#include "activity/vdractivity/hyperv/hypervactivity.h"

#include <map>
#include <thread>

#include "activity/vdractivity/hyperv/hypervbackupset.h"
#include "activity/vdractivity/hyperv/hypervmachinethread.h"
#include "activity/vdractivity/vdrclock.h"
#include "activity/vdractivity/vdrrestoresteps.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "ombrixapi/vuv/vuvhypervmessages.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "sysrecords/backupsets.h"
#include "system/snapshots/snapshotmanager.h"
#include "vuv/rvdrmanager.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvupgrade.h"

namespace hypervactivity {
namespace {

constexpr const char* kHvaActivityKey = "VUV_REMOTE";
constexpr int32_t kHvaInfo = 0x101;
constexpr int32_t kHvaError = 0x301;
constexpr int64_t kHvaFlagPowerOn = 2;
constexpr int32_t kHvaStateRestored = 3;
constexpr int64_t kHvaPowerOnDone = 1;

// A link's refusal counts as the restore's error, whatever severity it was
// recorded with.
void AsRestoreError(CApiError& error)
{
    if ((error.m_nType >> 8) < 3)
        error.m_nType = kHvaError;
}

}  // namespace
}  // namespace hypervactivity

using namespace hypervactivity;

std::string HyperVPowerOnDisplayName(const std::string& sName)
{
    const size_t nOpen = sName.find('(');
    if (nOpen == std::string::npos)
        return sName;
    const size_t nClose = sName.find(')', nOpen + 1);
    return sName.substr(nOpen + 1, nClose == std::string::npos ? std::string::npos : nClose - nOpen - 1);
}

std::string HyperVShortName(const std::string& sName)
{
    return sName.substr(0, sName.find('.'));
}

CVDRActivity_HyperV::CVDRActivity_HyperV(int64_t nClientId, int64_t nRequestId, int64_t nRestorePoint,
                                         bool bOnlyValidMachines, VDRHyperVServices services)
    : CGenericSystemActivity(kActivityType), m_Services(std::move(services)), m_nClientId(nClientId),
      m_nRequestId(nRequestId), m_pSlots(std::make_shared<CVDRTransferSlots>()), m_nRestorePoint(nRestorePoint),
      m_bOnlyValidMachines(bOnlyValidMachines)
{
    SetActivityType(kActivityType);
    LoadOwnerAndSet();
}

CVDRActivity_HyperV::~CVDRActivity_HyperV()
{
    ReleaseVDRSnapshot(m_pSnapshot);
}

IVDRClock& CVDRActivity_HyperV::Clock()
{
    return m_Services.pClock != nullptr ? *m_Services.pClock : SystemVDRClock();
}

IVDRRestoreRecorder* CVDRActivity_HyperV::Recorder()
{
    return m_Services.pRecorder != nullptr ? m_Services.pRecorder : &ServerVDRRestoreRecorder();
}

void CVDRActivity_HyperV::LoadOwnerAndSet()
{
    VDRRestoreOwner owner;
    if (!LoadVDRRestoreOwner(m_nClientId, m_nRequestId, owner))
        return;
    m_sClientSerial = owner.sClientSerial;
    m_nAccountId = owner.nAccountId;
    m_sSetName = owner.sSetName;
    NameVDRRestoreActivity(*this, m_nClientId, owner);
}

void CVDRActivity_HyperV::ReportWithPath(CApiError error)
{
    error.AddErrorText(m_sSetPath.c_str());
    AddError(error);
}

VDRRestoreIdentity CVDRActivity_HyperV::Identity() const
{
    VDRRestoreIdentity restore;
    restore.nActivityId = GetActivityId();
    restore.nAccountId = m_nAccountId;
    restore.nClientId = m_nClientId;
    restore.nRequestId = m_nRequestId;
    restore.sSetName = m_pBackupSet && !m_pBackupSet->m_sSetName.empty() ? m_pBackupSet->m_sSetName : m_sSetName;
    restore.tStart = static_cast<int64_t>(GetStartTime());
    return restore;
}

VDRRestoreCounts CVDRActivity_HyperV::Counts()
{
    VDRRestoreCounts counts;
    {
        std::lock_guard<std::mutex> lock(m_CountersMutex);
        counts.nFiles = m_Files.Files();
        counts.dRegularSize = static_cast<double>(m_Files.nRegularSize);
        counts.dNativeBytes = static_cast<double>(m_Files.nByteTotal);
    }
    counts.nErrors = GetErrorCount();
    counts.nWarnings = GetWarningCount();
    return counts;
}

void CVDRActivity_HyperV::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    const std::string sActivityName = g_ResourceReader.getActivityName(kHvaActivityKey);
    std::thread reasonThread;
    if (RunSteps(sActivityName))
        RunMachineThreads(reasonThread);
    EndBlock(sActivityName, reasonThread);
}

bool CVDRActivity_HyperV::RunSteps(const std::string& sActivityName)
{
    CApiError error;
    g_sPathManager.GetSetPath(m_sSetPath, m_nAccountId, m_nClientId, m_nRequestId);

    // 1.-2. The set and its keys.
    if (!m_pBackupSet)
        m_pBackupSet = std::make_shared<CHyperVBackupSet>(m_nAccountId, m_nClientId, m_nRequestId, &g_sPathManager);
    if (!m_pBackupSet->LoadMachines(error)) {
        // A set without machines fails without a text of its own.
        if (error.m_nNumber != 0 || !error.m_sText.empty())
            AddError(error);
        return false;
    }
    if (!m_pBackupSet->LoadKeys(error)) {
        AddError(error);
        return false;
    }

    // 3. The session's set.
    int64_t nSetId = 0;
    CApiError setError;
    if (!::GetBackupSetId(m_nAccountId, m_nClientId, m_nRequestId, nSetId, setError)) {
        ReportWithPath(setError);
        return false;
    }
    SetBackupSet(nSetId);

    // 4. One restore of a set at a time.
    if (!g_RVDRManager.RegisterRunningRestore(nSetId, GetActivityId())) {
        CApiError refused;
        SetKeyError(refused, kHvaError, "ERR_VUV_RESTORE_ALREADY_RUNNING");
        AddError(refused);
        return false;
    }
    m_nRegisteredSetId = nSetId;

    // 5. The set's lock.
    const bool bLocked = LockVDRBackupSet(
        [&](CApiError& attemptError) {
            if (m_Services.lockSet)
                return m_Services.lockSet(m_pLock, attemptError);
            return GetQvDirector().LockBackupSet(m_nAccountId, m_nClientId, m_nRequestId, kLockMode, kLockKind,
                                                 sActivityName, m_pLock, attemptError, -1, false);
        },
        Clock(), error);
    if (!bLocked) {
        ReportWithPath(error);
        return false;
    }
    if (!m_Services.lockSet)
        GetQvDirector().SetActivityOwnership(GetActivityId(), m_pLock);

    // 6. A snapshot when the installation wants one.
    TakeVDRSnapshot(sActivityName, m_pSnapshot, m_pLock, [this](CApiError report) { ReportWithPath(report); });

    // 7. The server, once before any machine.
    if (!CheckRemoteServer(error)) {
        AddError(error);
        return false;
    }
    return true;
}

void CVDRActivity_HyperV::RunMachineThreads(std::thread& reasonThread)
{
    // 8. The reason thread.
    IVDRRestoreRecorder* pRecorder = Recorder();
    if (pRecorder != nullptr) {
        reasonThread = std::thread([this, pRecorder] {
            pRecorder->RunReason(
                Identity(), [this] { return m_bFinished.load() || IsStopRequested(); }, [this] { return Counts(); },
                Clock(), *this);
        });
    }

    // 9.-10. One thread per machine, all at once; then the power-on.
    {
        CThreadGroup threads;
        std::vector<std::shared_ptr<CVDRMachineThread_HyperV>> machineThreads;
        for (size_t i = 0; i < m_pBackupSet->m_Machines.size(); ++i) {
            auto pThread = std::make_shared<CVDRMachineThread_HyperV>(*this, m_pBackupSet, i, m_nRestorePoint, false,
                                                                      m_bOnlyValidMachines);
            machineThreads.push_back(pThread);
            StartGroupThread(threads, [pThread] { pThread->Run(); }, __FILE__, __LINE__);
        }
        threads.JoinAll();
    }
    if (!IsStopRequested())
        PowerOnMachines();
}

void CVDRActivity_HyperV::EndBlock(const std::string& sActivityName, std::thread& reasonThread)
{
    IVDRRestoreRecorder* pRecorder = Recorder();
    // 11.-12.
    if (pRecorder != nullptr)
        pRecorder->Notify(Identity(), Counts(), GetMachineLines(), Clock());
    if (m_pSnapshot) {
        m_pSnapshot->Release(*this);
        m_pSnapshot.reset();
    }
    // 13.-15. Summary, service-level event, result.
    ReportVDRRestoreSummary(*this, m_nAccountId, m_nClientId);
    {
        std::lock_guard<std::mutex> lock(m_CountersMutex);
        RefreshMonitorLocked();
    }
    UpdateMonitorCounters();
    ReportStopReason(sActivityName.c_str());
    SetResultCode(GetErrorCount());
    // 16. The reason thread ends with the finished flag.
    m_bFinished.store(true);
    if (reasonThread.joinable())
        reasonThread.join();

    // 17. Only this restore's own entry leaves the running restores; the
    // schedules' restores are the schedule manager's to stop.
    if (m_nRegisteredSetId != 0)
        g_RVDRManager.UnregisterRunningRestore(m_nRegisteredSetId, GetActivityId());

    // 18. The reason row's last write (nothing to update when the machine
    // threads never started).
    if (pRecorder != nullptr)
        pRecorder->FinishReason(Identity(), Counts(), Clock());
}

bool CVDRActivity_HyperV::CheckRemoteServer(CApiError& error)
{
    VuvServerAddress server;
    if (!CHyperVBackupSet::GetServerAddress(m_pBackupSet->m_nDefaultServerId, server, error))
        return false;
    VUVConnection link;
    if (link.Connect(server.m_sAddress, server.m_nPort, error))
        return true;
    AsRestoreError(error);
    if (error.m_nNumber == CTranslatedLocalizedString("ERR_VUV_CONN_UPGRADE").m_nNumber) {
        CApiError startError;
        const bool bStarted =
            m_Services.startUpgrade
                ? m_Services.startUpgrade(server.m_sAddress, server.m_nPort, link.UpgradePackage(),
                                          link.UpgradePackageKind(), startError)
                : StartVUVAutoUpgrade(server.m_sAddress, server.m_nPort, link.UpgradePackage(),
                                      link.UpgradePackageKind(), startError);
        if (!bStarted)
            error.AddErrorText("Qv-VUV", false);
    }
    return false;
}

void CVDRActivity_HyperV::PowerOnMachines()
{
    // The machines to power on, grouped by priority in set order.
    std::map<int64_t, std::vector<const CHyperVVirtualMachine*>> groups;
    for (const CHyperVVirtualMachine& machine : m_pBackupSet->m_Machines) {
        if (machine.m_nState == kHvaStateRestored && (machine.m_nFlags & kHvaFlagPowerOn) != 0)
            groups[machine.m_nPowerOnPriority].push_back(&machine);
    }
    const int64_t nDelay = m_pBackupSet->m_nPowerOnDelay;
    for (const auto& [nPriority, machines] : groups) {
        // The delay comes before every group, the first included.
        for (int64_t n = 0; n < nDelay && !IsStopRequested(); ++n)
            Clock().SleepSeconds(1);
        if (IsStopRequested())
            return;
        for (const CHyperVVirtualMachine* pMachine : machines) {
            if (IsStopRequested())
                break;
            const CHyperVVirtualMachine& machine = *pMachine;
            auto pLink = std::make_shared<VUVConnection>();
            CApiError error;
            if (!pLink->Connect(machine.m_sServerAddress, machine.m_nServerPort, error)) {
                AsRestoreError(error);
                AddError(error);
                continue;
            }
            const std::string sDisplay = HyperVPowerOnDisplayName(machine.m_sName);
            CApiError starting(0, "Starting to power on virtual machine", kHvaInfo);
            starting.AddErrorText(sDisplay.c_str());
            AddError(starting);

            VUVHyperVMachine_Request_Msg request;
            request.m_Header.m_sHostAddress = machine.m_sHostAddress;
            request.m_Header.m_sHostUser = machine.m_sHostUser;
            SetVUVHostPassword(request.m_Header.m_szHostPassword, machine.m_sHostPassword);
            request.m_Header.m_sDisplayName = sDisplay;
            request.m_Header.m_sMachineKey = HyperVShortName(machine.m_sName);
            VUVHyperVMachine_Response_Msg response;
            if (!pLink->SendRequest(request, response, kVUVHyperVMachineOpPowerOn)) {
                CApiError failed = response.m_Error;
                failed.AddErrorText(sDisplay.c_str());
                failed.AddErrorText("Op_VUVHyperVMachineRequestPoweron");
                AddError(failed);
                continue;
            }
            request.m_Header.m_lJobId = response.m_Header.m_lJobId;
            request.m_Header.m_lOptions = 1;
            bool bDone = false;
            bool bFailedSend = false;
            int64_t nLastState = 0;
            for (int nPoll = 0; nPoll < kPowerOnPolls && !IsStopRequested(); ++nPoll) {
                if (nPoll > 0)
                    Clock().SleepSeconds(1);
                VUVHyperVMachine_Response_Msg status;
                if (!pLink->SendRequest(request, status, kVUVHyperVMachineOpStatus)) {
                    CApiError failed = status.m_Error;
                    failed.AddErrorText(sDisplay.c_str());
                    failed.AddErrorText("Op_VUVHyperVMachineRequestStatus");
                    AddError(failed);
                    bFailedSend = true;
                    break;
                }
                nLastState = status.m_Header.m_lJobState;
                if (nLastState == kHvaPowerOnDone) {
                    bDone = true;
                    break;
                }
            }
            if (bDone) {
                CApiError ok(0, "Virtual Machine power on successfully", kHvaInfo);
                ok.AddErrorText(sDisplay.c_str());
                AddError(ok);
            } else if (!bFailedSend) {
                const std::string sText =
                    "Virtual Machine power on failed with code: " + std::to_string(static_cast<int>(nLastState));
                CApiError failed(-1, sText.c_str(), kHvaError);
                failed.AddErrorText(sDisplay.c_str());
                AddError(failed);
            }
        }
    }
}

void CVDRActivity_HyperV::AddTotalBytes(int64_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_CountersMutex);
    m_nTotalBytes += nBytes;
    UpdateProgressLocked();
}

void CVDRActivity_HyperV::AddRestoredBytes(int64_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_CountersMutex);
    m_nRestoredBytes += nBytes;
    UpdateProgressLocked();
}

void CVDRActivity_HyperV::UpdateProgressLocked()
{
    m_nProgress = VDRProgressPercent(m_nRestoredBytes, m_nTotalBytes);
    RefreshMonitorLocked();
    SetStatus(kMonitorKindProgress);
    SetStatusText(kMonitorKindStatus,
                  CTranslatedLocalizedString("QVERR_RVDR_FILES_RESTORE_IN_PROGRESS",
                                             CFormattableData(m_nRestoredBytes >> 20),
                                             CFormattableData(m_nTotalBytes >> 20)));
}

void CVDRActivity_HyperV::CountRestoredFile(int64_t nFlags, int64_t nSize, int64_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_CountersMutex);
    ++m_nFiles;
    m_dTransmitSize += static_cast<double>(nBytes);
    switch (m_Files.Count(nFlags, nSize, nBytes)) {
    case 2:
        m_dLibrarySize += static_cast<double>(nSize);
        break;
    case 1:
        m_dDeltaSize += static_cast<double>(nSize);
        break;
    default:
        m_dOnlineSize += static_cast<double>(nSize);
        break;
    }
    RefreshMonitorLocked();
    SetStatus(kMonitorKindProgress);
}

void CVDRActivity_HyperV::CollectMachineLines(const CVDRMachineThread_HyperV& thread)
{
    const std::vector<std::string> lines = thread.GetResultLines();
    std::lock_guard<std::mutex> lock(m_CountersMutex);
    m_MachineLines.insert(m_MachineLines.end(), lines.begin(), lines.end());
}

std::vector<std::string> CVDRActivity_HyperV::GetMachineLines()
{
    std::lock_guard<std::mutex> lock(m_CountersMutex);
    return m_MachineLines;
}

int64_t CVDRActivity_HyperV::GetProgress()
{
    std::lock_guard<std::mutex> lock(m_CountersMutex);
    return m_nProgress;
}

int64_t CVDRActivity_HyperV::GetTotalBytes()
{
    std::lock_guard<std::mutex> lock(m_CountersMutex);
    return m_nTotalBytes;
}

void CVDRActivity_HyperV::RefreshMonitorLocked()
{
    std::lock_guard<std::mutex> status(m_StatusMutex);
    m_Files.CopyTo(m_StatusMonitor, m_nProgress);
}
