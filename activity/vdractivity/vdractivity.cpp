/*
 * Runs the restore of one stored virtual machine set to standby machines, from opening its
 * configuration to the final counters. Run loads and locks the set, may trade the lock for a
 * snapshot, and registers itself so that a second restore of the same set is refused. It then
 * merges the stored machines with their configuration, gives each selected one a thread, waits for
 * them, and powers on those that ask for it. Machine threads call back into the activity for
 * counters, notification lines, folder listings and server upgrades, and separate mutexes guard
 * these. MakeVDRActivity picks the activity class that fits the set type.
 */
#include "activity/vdractivity/vdractivity.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

#include "activity/vdractivity/hyperv/hypervactivity.h"
#include "activity/vdractivity/vdrbackupset.h"
#include "activity/vdractivity/vdrclock.h"
#include "activity/vdractivity/vdrmachinethread.h"
#include "activity/vdractivity/vdrrestoresteps.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/vuvconfigmessages.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "sysrecords/backupsets.h"
#include "sysrecords/slaevent.h"
#include "system/snapshots/snapshotmanager.h"
#include "util/configids.h"
#include "util/settings.h"
#include "vuv/rvdrmanager.h"
#include "vuv/vuvesxinfo.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvpaths.h"
#include "vuv/vuvupgrade.h"

namespace vdractivity {
namespace {

constexpr const char* kActivityKey = "VUV_REMOTE";
constexpr int32_t kInfo = 0x101;
constexpr int32_t kError = 0x301;
// These are bits of a machine's m_nFlags: 3 means selected and to be powered on, 1 selected only.
constexpr int64_t kFlagSelected = 1;
constexpr int64_t kFlagPowerOn = 2;

// Type 0 information, 1 warning (event_log types of LogMessage).
constexpr int kLogInfo = 0;
constexpr int kLogWarning = 1;

}  // namespace
}  // namespace vdractivity

using namespace vdractivity;

// The owner and set names are loaded here, before Run, so the activity can be named from the
// start. A failed load is not reported.
CVDRActivity::CVDRActivity(int64_t nClientId, int64_t nRequestId, int64_t nRestorePoint, bool bSkipInvalid,
                           VDRActivityServices services)
    : CGenericSystemActivity(kActivityType), m_Services(std::move(services)), m_nClientId(nClientId),
      m_nRequestId(nRequestId), m_nRestorePoint(nRestorePoint), m_bSkipInvalid(bSkipInvalid)
{
    SetActivityType(kActivityType);
    LoadOwnerAndSet();
}

// Run releases the snapshot itself only when it gets to its end. Its early returns, for instance
// when another restore is running, leave the snapshot to this destructor.
CVDRActivity::~CVDRActivity()
{
    ReleaseVDRSnapshot(m_pSnapshot);
}

// A clock handed in through the services takes the place of the system clock, and pauses made
// through it then follow that clock.
IVDRClock& CVDRActivity::Clock()
{
    return m_Services.pClock != nullptr ? *m_Services.pClock : SystemVDRClock();
}

IVDRRestoreRecorder* CVDRActivity::Recorder()
{
    return m_Services.pRecorder != nullptr ? m_Services.pRecorder : &ServerVDRRestoreRecorder();
}

// When the owner cannot be loaded, the serial, account id and set name keep their initial values,
// and Run goes on to use them as they are.
void CVDRActivity::LoadOwnerAndSet()
{
    VDRRestoreOwner owner;
    if (!LoadVDRRestoreOwner(m_nClientId, m_nRequestId, owner))
        return;
    m_sClientSerial = owner.sClientSerial;
    m_nAccountId = owner.nAccountId;
    m_sSetName = owner.sSetName;
    NameVDRRestoreActivity(*this, m_nClientId, owner);
}

// Takes a copy because it adds the set's path. The path is filled at the start of Run, so earlier
// calls would add an empty text.
void CVDRActivity::ReportWithPath(CApiError error)
{
    error.AddErrorText(m_sSetPath.c_str());
    AddError(error);
}

// Builds a fresh copy for each call, since Run and the reason thread both ask for it.
VDRRestoreIdentity CVDRActivity::Identity() const
{
    VDRRestoreIdentity restore;
    restore.nActivityId = GetActivityId();
    restore.nAccountId = m_nAccountId;
    restore.nClientId = m_nClientId;
    restore.nRequestId = m_nRequestId;
    restore.sSetName = m_sSetName;
    restore.tStart = static_cast<int64_t>(GetStartTime());
    return restore;
}

// The reason thread calls this while machine threads are still counting, so the file figures are
// read together under their mutex. Errors and warnings are read after it is released and may be
// slightly newer.
VDRRestoreCounts CVDRActivity::Counts()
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

// The order of the steps matters: the set is locked before a snapshot is taken, the restore is
// registered before work starts, and the machine list is final before the threads start. The run
// mutex is held throughout, so a second call on the same object waits for the first.
void CVDRActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    const std::string sActivityName = g_ResourceReader.getActivityName(kActivityKey);
    CApiError error;

    // 1.-5. The configuration and the machines stored.
    g_sPathManager.GetSetPath(m_sSetPath, m_nAccountId, m_nClientId, m_nRequestId);
    // A backup set already in place is kept, otherwise one is created for the account, client and
    // request.
    if (!m_pBackupSet)
        m_pBackupSet = std::make_shared<CVDRBackupSet>(m_nAccountId, m_nClientId, m_nRequestId, &g_sPathManager);
    if (!m_pBackupSet->OpenVbs(error)) {
        AddError(error);
        return;
    }
    if (!m_pBackupSet->LoadMachines(m_nRestorePoint, error)) {
        ReportWithPath(error);
        return;
    }
    const std::set<std::pair<int64_t, int64_t>> stored = m_pBackupSet->ListStoredMachines(m_nRestorePoint);

    // 6.-7. The set's lock: 20 attempts, a second's pause after each
    // failed one.
    const bool bLocked = LockVDRBackupSet(
        [&](CApiError& attemptError) {
            if (m_Services.lockSet)
                return m_Services.lockSet(*this, sActivityName, m_pLock, attemptError);
            return GetQvDirector().LockBackupSet(m_nAccountId, m_nClientId, m_nRequestId, kLockMode, kLockKind,
                                                 sActivityName, m_pLock, attemptError, -1, false);
        },
        Clock(), error);
    if (!bLocked) {
        ReportWithPath(error);
        return;
    }
    // Ownership is entered only for a lock obtained from the director; one supplied by the service
    // hook is left alone.
    if (!m_Services.lockSet)
        GetQvDirector().SetActivityOwnership(GetActivityId(), m_pLock);

    // 8. The session's set.
    int64_t nSetId = 0;
    CApiError setError;
    // A set id that cannot be found is reported but does not end the restore.
    if (::GetBackupSetId(m_nAccountId, m_nClientId, m_nRequestId, nSetId, setError))
        SetBackupSet(nSetId);
    else
        ReportWithPath(setError);

    // 9.-10. A snapshot when the installation wants one; the lock is then
    // handed back at once.
    TakeVDRSnapshot(sActivityName, m_pSnapshot, m_pLock, [this](CApiError report) { ReportWithPath(report); });

    // 11. One restore of a set at a time.
    // The registry forgets the set once this activity no longer runs.
    if (!g_RVDRManager.RegisterRunningRestore(GetBackupSetId(), GetActivityId())) {
        CApiError refused;
        SetKeyError(refused, kError, "ERR_VUV_RESTORE_ALREADY_RUNNING");
        AddError(refused);
        SetResultCode(GetErrorCount());
        return;
    }

    // 12. Nothing stored for the restore point.
    if (stored.empty()) {
        const CTranslatedLocalizedString text("INFO_VUV_NO_STORAGE", CFormattableData(std::to_string(m_nRestorePoint)));
        LogMessage(kLogWarning, 1, text.m_nNumber, text.m_sText.c_str(), GetClientNumber().c_str(), nullptr);
        SetResultCode(GetErrorCount());
        return;
    }

    // 13. The reason thread.
    IVDRRestoreRecorder* pRecorder = Recorder();
    // From here to the join below there must be no return: destroying a std::thread that is still
    // joinable ends the process.
    std::thread reasonThread;
    if (pRecorder != nullptr) {
        reasonThread = std::thread([this, pRecorder] {
            // The thread gets callbacks instead of values, so it sees counters as they change and
            // can notice the end through m_bFinished or a stop.
            pRecorder->RunReason(
                Identity(), [this] { return m_bFinished.load() || IsStopRequested(); }, [this] { return Counts(); },
                Clock(), *this);
        });
    }

    // 14.-15. The machines.
    m_pBackupSet->LoadDefaults();
    // Replaces the set's machine list, so it has to come after LoadDefaults, whose defaults it may
    // fall back on, and before the total size is asked for.
    PrepareMachines(stored);
    SetTotalBytes(m_pBackupSet->GetSelectedDiskSize());

    // 16.-17. One thread per selected machine, all at once.
    CThreadGroup threads;
    std::vector<std::shared_ptr<CVDRMachineThread>> machineThreads;
    // Each thread receives an index into m_Machines, so the vector must not be reordered or
    // resized until they have been joined. Machines that are not selected stay in the list but get
    // no thread.
    for (size_t i = 0; i < m_pBackupSet->m_Machines.size(); ++i) {
        const CVDRVirtualMachine& machine = m_pBackupSet->m_Machines[i];
        if ((machine.m_nFlags & kFlagSelected) == 0)
            continue;
        SetStatusText(kMonitorKindDetail, CFixedLocalizedString(machine.m_sDatacenter + "/" + machine.m_sFolder));
        auto pThread = std::make_shared<CVDRMachineThread>(*this, m_pBackupSet, i, m_bSkipInvalid);
        machineThreads.push_back(pThread);
        // The lambda holds its own shared pointer, which keeps the machine thread object alive for
        // as long as its thread runs.
        StartGroupThread(threads, [pThread] { pThread->Run(); }, "activity/vdractivity", 296);
    }
    // A list without a selected machine is only a warning; the summary, notification and result
    // steps below still take place.
    if (machineThreads.empty()) {
        const CTranslatedLocalizedString text("WARNING_VUV_RESTORE_NO_MACHINES_SELECTED");
        LogMessage(kLogWarning, 1, text.m_nNumber, text.m_sText.c_str(), GetClientNumber().c_str(), nullptr);
    } else {
        threads.JoinAll();
    }

    // 18.-20.
    if (!IsStopRequested())
        PowerOnMachines();
    if (pRecorder != nullptr)
        pRecorder->Notify(Identity(), Counts(), GetNotificationLines(), Clock());
    if (m_pSnapshot) {
        m_pSnapshot->Release(*this);
        m_pSnapshot.reset();
    }

    // 21.-25. Summary, service-level event, result.
    ReportVDRRestoreSummary(*this, m_nAccountId, m_nClientId);
    {
        // RefreshMonitorLocked expects its caller to hold this mutex.
        std::lock_guard<std::mutex> lock(m_CountersMutex);
        RefreshMonitorLocked();
    }
    UpdateMonitorCounters();
    ReportStopReason(sActivityName.c_str());
    SetResultCode(GetErrorCount());

    // 26.-27. The reason row's last write.
    m_bFinished.store(true);
    if (reasonThread.joinable())
        reasonThread.join();
    if (pRecorder != nullptr)
        pRecorder->FinishReason(Identity(), Counts(), Clock());
}

// Starts from what is actually stored, not from the configuration: a configured machine without
// stored data does not appear, while a stored one without configuration is given the set's
// defaults. Each entry ends up with its server, host account, target location and disks.
void CVDRActivity::PrepareMachines(const std::set<std::pair<int64_t, int64_t>>& stored)
{
    std::vector<CVDRVirtualMachine> machines;
    for (const auto& [nApplId, nDirId] : stored) {
        CVDRVirtualMachine machine(&g_sPathManager);
        machine.m_nApplId = nApplId;
        machine.m_nDirId = nDirId;
        // Restore point 0 means the newest: each machine then takes its own newest configuration
        // generation, so machines of one run may differ in generation. Any other value applies to
        // every machine.
        machine.SetGeneration(m_nRestorePoint != 0
                                  ? m_nRestorePoint
                                  : machine.GetNewestConfigGeneration(m_nAccountId, m_nClientId, m_nRequestId));
        CVDRVirtualMachine configured(&g_sPathManager);
        const bool bConfigured = m_pBackupSet->FindMachine(nApplId, nDirId, configured);
        if (bConfigured) {
            machine.m_sName = configured.m_sName;
            machine.m_nFlags = configured.m_nFlags;
            machine.m_nConfigId = configured.m_nConfigId;
            machine.m_nPowerOnPriority = configured.m_nPowerOnPriority;
            machine.m_nVbsId = m_pBackupSet->m_nVbsId;
            machine.m_nLastGeneration = configured.m_nLastGeneration;
            machine.m_HostError = configured.m_HostError;
            VuvServerAddress server;
            // The ids in the configuration are resolved to addresses and accounts here. When a
            // lookup fails, the machine's fields keep their initial values.
            if (m_pBackupSet->GetServerAddress(configured.m_nServerId, server)) {
                machine.m_sServerAddress = server.m_sAddress;
                machine.m_nServerPort = server.m_nPort;
            }
            VuvHostAccount host;
            if (m_pBackupSet->GetEsxHost(configured.m_nHostId, host)) {
                machine.m_sHostAddress = host.m_sAddress;
                machine.m_sHostUser = host.m_sUser;
                machine.SetHostPassword(host.m_sPassword);
            }
            // Each target field falls back by itself: a machine configured with a datacenter but
            // no folder keeps its datacenter and takes the set's default folder.
            machine.m_nHostId = configured.m_nHostId != 0 ? configured.m_nHostId : m_pBackupSet->m_nDefaultHostId;
            machine.m_sHost = !configured.m_sHost.empty() ? configured.m_sHost : m_pBackupSet->m_sDefaultHost;
            machine.m_sDatacenter =
                !configured.m_sDatacenter.empty() ? configured.m_sDatacenter : m_pBackupSet->m_sDefaultDatacenter;
            machine.SetFolder(!configured.m_sFolder.empty() ? configured.m_sFolder : m_pBackupSet->m_sDefaultFolder);
            machine.m_nServerId = 0;
        } else {
            ApplySetDefaults(machine);
        }
        // The disks of the generation restored.
        const auto files = machine.ListMachineFiles(m_nAccountId, m_nClientId, m_nRequestId);
        for (const auto& [key, file] : files) {
            // The key is the pair of file id and generation. For generation 5, the keys (7,3),
            // (7,5) and (9,5) yield disks 7 and 9.
            if (key.second != machine.m_nGeneration)
                continue;
            VuvDiskEntry disk;
            disk.m_nFileId = key.first;
            disk.m_nGeneration = key.second;
            disk.m_sName = file.m_sName;
            std::string sDatastore;
            // An empty datastore name counts as none, so the disk goes to the set's default
            // datastore, as do the disks of a machine without configuration.
            if (bConfigured && machine.GetDiskDatastore(key.first, sDatastore) && !sDatastore.empty())
                disk.m_sDatastore = sDatastore;
            else
                disk.m_sDatastore = m_pBackupSet->m_sDefaultDatastore;
            machine.m_Disks.push_back(disk);
        }
        // The list can end up empty although machines are stored; Run then logs that no machine is
        // selected, not that nothing is stored.
        if (!machine.m_bConfigKind)
            continue;  // a machine of another host kind
        machine.MarkFirstAndLastDisk();
        machines.push_back(machine);
    }
    // Exchanges the whole list at once, which invalidates indexes and references into the old one.
    m_pBackupSet->m_Machines = std::move(machines);
}

// Used for a machine that is stored but not configured. It sets the selected bit alone, so such a
// machine is restored but not powered on.
void CVDRActivity::ApplySetDefaults(CVDRVirtualMachine& machine)
{
    machine.m_nFlags = kFlagSelected;
    VuvServerAddress server;
    if (m_pBackupSet->GetDefaultServerAddress(server)) {
        machine.m_sServerAddress = server.m_sAddress;
        machine.m_nServerPort = server.m_nPort;
    }
    VuvHostAccount host;
    if (m_pBackupSet->GetDefaultEsxHost(host)) {
        machine.m_sHostAddress = host.m_sAddress;
        machine.m_sHostUser = host.m_sUser;
        machine.SetHostPassword(host.m_sPassword);
    }
    machine.m_sHost = m_pBackupSet->m_sDefaultHost;
    machine.m_sDatacenter = m_pBackupSet->m_sDefaultDatacenter;
    machine.SetFolder(m_pBackupSet->m_sDefaultFolder);
    machine.m_nVbsId = m_pBackupSet->m_nVbsId;
    machine.m_nHostId = m_pBackupSet->m_nDefaultHostId;
    CApiError ignored;
    std::string sName = ToForwardSlashes(GetStoredDirectoryName(m_nAccountId, m_nClientId, m_nRequestId,
                                                                machine.m_nApplId, machine.m_nDirId, ignored));
    // Removes one trailing slash, so a stored directory "vm01/" gives the machine name "vm01". If
    // the name could not be read, it stays empty.
    if (!sName.empty() && sName.back() == '/')
        sName.pop_back();
    machine.m_sName = sName;
    // Stays 0 when no configuration file is found; the error is deliberately left unreported, as
    // is that of the name lookup above.
    int64_t nConfigId = 0;
    machine.FindConfigFile(m_nAccountId, m_nClientId, m_nRequestId, machine.m_nApplId, machine.m_nDirId, nConfigId,
                           ignored);
    machine.m_nConfigId = nConfigId;
}

// Groups the machines first and then handles them one after another on the calling thread. A
// machine that cannot be reached or is refused is logged, and the next one follows.
void CVDRActivity::PowerOnMachines()
{
    // The machines to power on, grouped by priority in list order.
    std::map<int32_t, std::vector<CVDRVirtualMachine>> groups;
    for (const CVDRVirtualMachine& machine : m_pBackupSet->m_Machines) {
        // Machines in state 0 or 4 are passed over, as are those without the power-on bit.
        if (machine.m_nState == 0 || machine.m_nState == 4 || (machine.m_nFlags & kFlagPowerOn) == 0)
            continue;
        groups[machine.m_nPowerOnPriority].push_back(machine);
    }
    if (groups.empty())
        return;
    int64_t nDelay = 0;
    CApiError delayError;
    // A delay that cannot be read counts as none, so the machines are still powered on, without
    // pauses.
    if (!GetPowerOnPriorityDelay(m_nAccountId, m_nClientId, m_nRequestId, nDelay, delayError))
        nDelay = 0;
    bool bFirst = true;
    // The map is sorted by its key, so lower priority numbers come first. The pause falls only
    // between groups: priorities 1, 2 and 5 with a delay of 30 give two pauses of 30 seconds.
    for (const auto& [nPriority, machines] : groups) {
        if (!bFirst && nDelay > 0)
            Clock().SleepSeconds(nDelay);
        bFirst = false;
        for (const CVDRVirtualMachine& machine : machines) {
            // Each machine gets a connection of its own, since neighbours in a group may belong to
            // different servers.
            auto pLink = std::make_shared<VUVConnection>();
            CApiError error;
            if (!pLink->Connect(machine.m_sServerAddress, machine.m_nServerPort, error)) {
                AddError(error);
                continue;
            }
            const std::string sStandby = machine.GetStandbyName(true, machine.m_nGeneration);
            VUVPower_Request_Msg request;
            VUVPower_Response_Msg response;
            request.m_Header.m_sEsxUser = machine.m_sHostUser;
            // The field holds 32 bytes and its zero; a longer password never
            // reaches a machine record (DecodeEsxPassword refuses it).
            std::strncpy(request.m_Header.m_szEsxPassword, machine.m_sHostPassword.c_str(),
                         sizeof(request.m_Header.m_szEsxPassword) - 1);
            request.m_Header.m_sEsxAddress = machine.m_sHostAddress;
            request.m_Header.m_sDatacenter = machine.m_sDatacenter;
            request.m_Header.m_sFolder = machine.m_sFolder;
            request.m_Header.m_sMachineName = sStandby;
            const bool bSent = pLink->SendRequest(request, response, kVUVPowerOpPowerOn);
            // A refusal of the server is a status other than 0 in the answer.
            if (bSent && response.m_Header.m_lStatus == 0) {
                CApiError ok;
                SetKeyError(ok, kInfo, "VUV_VM_POWER_ON_OK", sStandby);
                AddError(ok);
            } else {
                CApiError failed;
                SetKeyError(failed, kError, "VUV_VM_POWER_ON_FAIL");
                failed.AddErrorText(sStandby.c_str());
                // The server's own message is added only when an answer came back and holds one.
                if (bSent && !response.m_Header.m_sMessage.empty())
                    failed.AddErrorText(response.m_Header.m_sMessage.c_str());
                AddError(failed);
            }
            CApiError hostError;
            // Sent after a refusal as well as after a success, and its outcome is not looked at.
            SendESXInfoOp7(*pLink, machine.m_nHostId, hostError);
        }
    }
}

// The caller must match each call with one to RemoveRunningMachineThread, since the count is
// simply raised and lowered. The mutex used here also guards the notification lines.
void CVDRActivity::AddRunningMachineThread()
{
    std::lock_guard<std::mutex> lock(m_ThreadsMutex);
    ++m_nRunningMachineThreads;
}

void CVDRActivity::RemoveRunningMachineThread()
{
    std::lock_guard<std::mutex> lock(m_ThreadsMutex);
    --m_nRunningMachineThreads;
}

int32_t CVDRActivity::GetRunningMachineThreads()
{
    std::lock_guard<std::mutex> lock(m_ThreadsMutex);
    return m_nRunningMachineThreads;
}

// The upgrade and the fetching of the lines happen before the mutex is taken, so it is held only
// for the append. The lines of one machine stay together even when several threads finish at once.
void CVDRActivity::CollectMachineLines(CVDRMachineThread& thread, bool bUpgradeCheck)
{
    if (bUpgradeCheck && thread.GetConnectionStatus() == kUpgradeState)
        StartServerUpgrade(thread);
    const std::vector<std::string> lines = thread.GetResultLines();
    std::lock_guard<std::mutex> lock(m_ThreadsMutex);
    m_NotificationLines.insert(m_NotificationLines.end(), lines.begin(), lines.end());
}

// Returns a copy, so the caller can work through the lines without holding the mutex.
std::vector<std::string> CVDRActivity::GetNotificationLines()
{
    std::lock_guard<std::mutex> lock(m_ThreadsMutex);
    return m_NotificationLines;
}

// Starts at most one upgrade for each pair of address and port, however many machines use that
// server. The mutex stays held during the start, so other threads wait until it returns.
void CVDRActivity::StartServerUpgrade(CVDRMachineThread& thread)
{
    const CVDRVirtualMachine& machine = thread.GetMachine();
    std::lock_guard<std::mutex> lock(m_UpgradeMutex);
    // The pair is recorded before the attempt and stays recorded if that fails, so it is not
    // repeated during this activity.
    if (!m_UpgradedServers.emplace(machine.m_sServerAddress, machine.m_nServerPort).second)
        return;
    CApiError ignored;
    if (m_Services.startUpgrade)
        m_Services.startUpgrade(machine.m_sServerAddress, machine.m_nServerPort, thread.GetUpgradePackage(),
                                thread.GetUpgradePackageKind(), ignored);
    else
        StartVUVAutoUpgrade(machine.m_sServerAddress, machine.m_nServerPort, thread.GetUpgradePackage(),
                            thread.GetUpgradePackageKind(), ignored);
}

// Asks for a folder's listing once and answers later calls from the cache. The mutex is held
// during the query, so threads that want the same folder at the same moment wait for the first
// answer instead of asking again.
bool CVDRActivity::GetFolderMachineList(std::vector<VDRESXInfoList>& out, VUVConnection& link,
                                        const std::string& sFolder, int64_t nHostId, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_FolderMutex);
    auto it = m_FolderCache.find(sFolder);
    if (it != m_FolderCache.end()) {
        out = it->second;
        return true;
    }
    // The listing adds to the vector, so whatever the caller left in it has to go first.
    out.clear();
    const bool bListed = m_Services.listFolder ? m_Services.listFolder(out, link, sFolder, nHostId, error)
                                               : AppendESXOp5Items(out, link, sFolder, nHostId, error);
    // A failure is not cached; the next caller asks again.
    if (!bListed)
        return false;
    m_FolderCache.emplace(sFolder, out);
    return true;
}

// Adds the bytes transferred to one total and the file's full size to the total of its class. A
// file of 10,000 bytes restored from 2,000 adds 2,000 to the transmit size and 10,000 to the
// library, delta or online size.
void CVDRActivity::CountRestoredFile(int64_t nFlags, int64_t nSize, int64_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_CountersMutex);
    ++m_nFiles;
    m_dTransmitSize += static_cast<double>(nBytes);
    // Count updates m_Files and also returns the class: 2 is the library, 1 a delta, and other
    // results go to the online size.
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

// Takes a difference, not a running total, so callers pass only what is new since their last call.
// The percentage is worked out again each time from the sum.
void CVDRActivity::AddRestoredBytes(int64_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_CountersMutex);
    m_nRestoredBytes += nBytes;
    // Nothing to restore counts as nothing done yet.
    m_nProgress = VDRProgressPercent(m_nRestoredBytes, m_nTotalBytes);
    RefreshMonitorLocked();
    SetStatus(kMonitorKindProgress);
}

int64_t CVDRActivity::GetProgress()
{
    std::lock_guard<std::mutex> lock(m_CountersMutex);
    return m_nProgress;
}

int64_t CVDRActivity::GetTotalBytes()
{
    std::lock_guard<std::mutex> lock(m_CountersMutex);
    return m_nTotalBytes;
}

// The percentage is not recalculated here; it follows with the next call of AddRestoredBytes.
void CVDRActivity::SetTotalBytes(int64_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_CountersMutex);
    m_nTotalBytes = nBytes;
}

// The caller must already hold m_CountersMutex; taking it here again would deadlock, as it is not
// recursive. The status mutex always comes second, and code that took the two in the opposite
// order could deadlock with this.
void CVDRActivity::RefreshMonitorLocked()
{
    std::lock_guard<std::mutex> status(m_StatusMutex);
    m_Files.CopyTo(m_StatusMonitor, m_nProgress);
}

// Set types 24 and 32 get the Hyper-V activity, and an unknown type gives null. The error is left
// untouched even then, so callers have to test the pointer.
std::shared_ptr<CGenericActivity> MakeVDRActivity(int64_t nSetType, int64_t nClientId, int64_t nRequestId,
                                                  int64_t nRestorePoint, bool bSkipInvalid, CApiError& error)
{
    if (nSetType == CVDRActivity::kSetType)
        return std::make_shared<CVDRActivity>(nClientId, nRequestId, nRestorePoint, bSkipInvalid);
    (void)error;
    if (nSetType == 24 || nSetType == 32)
        return std::make_shared<CVDRActivity_HyperV>(nClientId, nRequestId, nRestorePoint, bSkipInvalid);
    return nullptr;
}
