/*
 * Restores one standby machine: RunSteps checks the configuration, picks the generation, transfers
 * the files and has the standby-VM server build the machine. A step that returns false ends the
 * run, and only a true result marks it as succeeded. For an incremental generation the same class
 * first runs on the next older one, and so on down to a whole generation, so the chain is built on
 * the host from the oldest up. The steps share the machine's copy, its file list and one
 * connection, and the disk threads are joined before the build starts. Errors add up in m_nErrors,
 * which finally decides whether disk rows are recorded.
 */
#include "activity/vdractivity/hyperv/hypervmachinethread.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cctype>
#include <cstdlib>
#include <set>

#include "activity/vdractivity/hyperv/hypervactivity.h"
#include "activity/vdractivity/hyperv/hypervdiskrows.h"
#include "activity/vdractivity/vdrclock.h"
#include "activity/vdractivity/vdrrestoresteps.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "ombrixapi/vuv/vuvhypervmessages.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "util/localdate.h"
#include "vuv/deltachainlist.h"
#include "vuv/vuvlink.h"

namespace hypervmachinethread {
namespace {

constexpr int kHvmLevelInfo = 0;
constexpr int kHvmLevelWarning = 1;
constexpr int kHvmLevelError = 2;
constexpr int32_t kHvmError = 0x301;
constexpr int32_t kHvmStateExisting = 1;
constexpr int32_t kHvmStateRestored = 3;
constexpr int64_t kHvmItemError = 0x100;
constexpr int64_t kHvmItemWarning = 0x200;

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string DateText(int64_t nTime)
{
    std::string sOut;
    FormatLocalizedDate(sOut, nTime, DATE_STYLE_DATETIME);
    return sOut;
}

// States 2 and 3 share one text. Any other value gives null, which GetResultLines replaces by a
// fixed error text.
const char* StateKey(int32_t nState)
{
    switch (nState) {
    case 0:
        return "STATE_VUV_MACHINE_CREATE_FAIL";
    case 1:
        return "STATE_VUV_MACHINE_EXISTS";
    case 2:
    case 3:
        return "STATE_VUV_MACHINE_CREATE";
    default:
        return nullptr;
    }
}

}  // namespace
}  // namespace hypervmachinethread

using namespace hypervmachinethread;

CVDRMachineThread_HyperV::CVDRMachineThread_HyperV(CVDRActivity_HyperV& activity,
                                                   std::shared_ptr<CHyperVBackupSet> pSet, size_t nIndex,
                                                   int64_t nRestorePoint, bool bChainStep, bool bOnlyValidMachines)
    : m_Activity(activity), m_pSet(std::move(pSet)), m_nIndex(nIndex), m_bOnlyValidMachines(bOnlyValidMachines),
      m_bChainStep(bChainStep), m_nRestorePoint(nRestorePoint)
{
    // The thread works on its own copy: the generation and state set later stay here, and the set
    // learns the state through SetMachineState.
    if (m_nIndex < m_pSet->m_Machines.size())
        m_Machine = m_pSet->m_Machines[m_nIndex];
    m_bIncrementalOption = (m_Machine.m_nFlags & kFlagIncrementalOption) != 0;
    CApiError ignored;
    // An error is dropped here. With vm id 0 the disk record reads and writes nothing, so the
    // machine counts as changed and is restored.
    m_nVmId = m_Machine.GetVmId(m_pSet->m_nVbsId, ignored);
}

CVDRMachineThread_HyperV::~CVDRMachineThread_HyperV() = default;

// Run holds this mutex from start to end, so taking it waits for a run in progress. When Run has
// not begun, this returns at once.
void CVDRMachineThread_HyperV::Wait()
{
    std::lock_guard<std::mutex> lock(m_RunMutex);
}

void CVDRMachineThread_HyperV::Log(int nLevel, int64_t nNumber, const std::string& sText)
{
    const std::string sDisplay = m_Machine.GetDisplayName();
    m_Activity.LogMessage(nLevel, 1, nNumber, sText.c_str(), m_Activity.GetClientNumber().c_str(), sDisplay.c_str());
}

// Errors go through ReportError so that they are counted; information and warnings are just
// logged. At most two arguments reach the text, and further ones are ignored.
void CVDRMachineThread_HyperV::LogKey(int nLevel, const char* pszKey, const std::vector<std::string>& args)
{
    CApiError record;
    switch (args.size()) {
    case 0:
        SetKeyError(record, kHvmError, pszKey);
        break;
    case 1:
        SetKeyError(record, kHvmError, pszKey, args[0]);
        break;
    default:
        SetKeyError(record, kHvmError, pszKey, args[0], args[1]);
        break;
    }
    if (nLevel == kHvmLevelError)
        ReportError(record);
    else
        Log(nLevel, record.m_nNumber, record.m_sText);
}

// Beyond logging, the count has an effect at the end: RecordDisks passes it to ReplaceDiskRows,
// which keeps no rows unless it is 0. Something that should not force a new restore next time must
// therefore be logged as a warning or information.
void CVDRMachineThread_HyperV::ReportError(const CApiError& error)
{
    ++m_nErrors;
    Log(kHvmLevelError, error.m_nNumber, error.m_sText);
}

void CVDRMachineThread_HyperV::ReportMachineError(const CApiError& error)
{
    ReportError(error);
}

void CVDRMachineThread_HyperV::ReportInfo(const CApiError& info)
{
    Log(kHvmLevelInfo, info.m_nNumber, info.m_sText);
}

// m_pFiles does not exist until RunSteps has chosen the generation; before that the path is empty.
std::string CVDRMachineThread_HyperV::GetSourcePath(int64_t nFileId) const
{
    return m_pFiles ? m_pFiles->GetSourcePath(nFileId) : std::string();
}

std::string CVDRMachineThread_HyperV::GetTargetPath(int64_t nFileId)
{
    return m_pFiles ? m_pFiles->GetTargetPath(nFileId) : std::string();
}

// Reads the state at the moment of the call, so m_nState has to be set before CollectMachineLines
// gets this object.
std::vector<std::string> CVDRMachineThread_HyperV::GetResultLines() const
{
    const char* pszKey = StateKey(m_Machine.m_nState);
    const std::string sState =
        pszKey != nullptr ? CTranslatedLocalizedString(pszKey).m_sText : std::string("<Error: invalid string>");
    return {m_Machine.m_sName + " : " + sState};
}

// Returns false in every case, so a step can end the run and hand over its result line in one
// statement. Ends that return a plain false leave no line.
bool CVDRMachineThread_HyperV::EndWithLine()
{
    m_Activity.CollectMachineLines(*this);
    return false;
}

void CVDRMachineThread_HyperV::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    // RunChainStep reads this flag through IsSucceeded once the older step's thread is joined.
    if (RunSteps())
        m_bSucceeded.store(true);
}

bool CVDRMachineThread_HyperV::RunSteps()
{
    // 1.-3. The stop, the server and the host.
    if (m_Activity.IsStopRequested())
        return EndWithLine();
    if (m_Machine.m_nServerPort < 1) {
        const CTranslatedLocalizedString text("ERR_MACHINE_VUV_NOT_CONFIGURED");
        m_Activity.SetStatusText(kMonitorKindStatus, text);
        LogKey(kHvmLevelError, "ERR_MACHINE_VUV_NOT_CONFIGURED", {});
        return EndWithLine();
    }
    if (m_Machine.m_sHostAddress.empty()) {
        const CTranslatedLocalizedString text("ERR_MACHINE_ESX_NOT_CONFIGURED");
        m_Activity.SetStatusText(kMonitorKindStatus, text);
        LogKey(kHvmLevelError, "ERR_MACHINE_ESX_NOT_CONFIGURED", {});
        return EndWithLine();
    }

    // 4. The last generation restored and the connection.
    CHyperVDiskRecord record(m_nVmId);
    {
        // A row that cannot be read counts as none (the machine is rebuilt);
        // the failure is logged.
        CApiError loadError;
        // A failure here counts as an error, so this run will also leave the machine without disk
        // rows.
        m_nStoredLastGeneration = record.LoadLastGeneration(loadError);
        if (loadError.m_nNumber != 0)
            ReportError(loadError);
    }
    if (!ConnectToServer()) {
        m_Activity.SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("ERR_VUV_CONN_UPGRADE"));
        return EndWithLine();
    }

    // 5.-6. The generations of the configuration document, newest first.
    {
        DeltaChainList chain;
        CApiError ignored;
        // Without a readable, non-empty chain there is no generation to choose from, and the run
        // ends with just its result line.
        if (!BuildDeltaChainList(*m_pSet->m_pPathManager, m_pSet->m_nAccountId, m_pSet->m_nClientId,
                                 m_pSet->m_nRequestId, m_Machine.m_nApplId, m_Machine.m_nDirId, m_Machine.m_nConfigId,
                                 chain, ignored) ||
            chain.empty())
            return EndWithLine();
        // The chain is walked backwards and the sign of each key dropped, which leaves plain times
        // with the newest in front. The choices below and in RunChainStep take the first match and
        // depend on this order.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            m_Generations.push_back(std::llabs(it->first));
    }
    // With generations 300, 200 and 100, restore point 0 becomes 300, 250 leads to generation 200,
    // and 50 ends the run because even the oldest is newer. That last case is logged as
    // information and does not count as an error.
    if (m_nRestorePoint == 0) {
        m_nRestorePoint = m_Generations.front();
    } else if (m_Generations.back() > m_nRestorePoint) {
        LogKey(kHvmLevelInfo, "INFO_VUV_MACHINE_NOT_BACKUPED", {m_Machine.m_sName, DateText(m_nRestorePoint)});
        return EndWithLine();
    }
    // The generation restored: the newest not newer than the restore point.
    for (int64_t nGeneration : m_Generations) {
        // A match is certain here: the oldest generation was found above to be no newer than the
        // restore point.
        if (nGeneration <= m_nRestorePoint) {
            m_Machine.m_nGeneration = nGeneration;
            break;
        }
    }
    // Built after the generation and the restore point are final, since the constructor copies
    // both: one selects the document, the other names the temporary folder.
    m_pFiles = std::make_unique<CHyperVMachineFiles>(*m_pSet, m_Machine, m_nRestorePoint);

    // 7. An unchanged machine is skipped.  The recorded generation is
    // compared with the restore point: a restore point between two
    // generations names neither, so such a restore always rebuilds.
    bool bChanged = true;
    CApiError changeError;
    const std::string sMachineFolder = m_pFiles->GetMachineFolder();
    const bool bChecked = record.IsMachineChanged(
        m_bChainStep, m_nStoredLastGeneration, m_nRestorePoint,
        [&](std::vector<HyperVRemoteDisk>& disks) {
            // The error text is dropped on purpose of the result: a failed answer makes the
            // machine count as changed, and the restore goes on.
            CApiError remoteError;
            return FetchHyperVRemoteDisks(*m_pConnection, m_Machine, sMachineFolder, disks, remoteError);
        },
        bChanged, changeError);
    if (!bChecked) {
        m_Activity.AddError(changeError);
        return EndWithLine();
    }
    if (!bChanged) {
        CApiError skipped(0, "Virtual machine not changed. skipped.", 0x101);
        skipped.AddErrorText(m_Machine.m_sName.c_str());
        ReportInfo(skipped);
        // The line names the machine as an existing one.
        m_Machine.m_nState = kHvmStateExisting;
        m_Activity.CollectMachineLines(*this);
        if (!m_bChainStep)
            m_pSet->SetMachineState(m_nIndex, kHvmStateRestored);
        return true;
    }

    // 9.-10.
    if (!IsStillConfigured())
        return false;
    {
        const CTranslatedLocalizedString start("INFO_VUV_MACHINE_START", CFormattableData(m_Machine.m_sName));
        m_Activity.SetStatusText(kMonitorKindStatus, start);
        Log(kHvmLevelInfo, start.m_nNumber, start.m_sText);
    }

    // 11. The file list and its host paths.
    {
        CApiError error;
        if (!m_pFiles->LoadMachineFiles(
                m_Activity.Clock(), [this] { return m_Activity.IsStopRequested(); }, error)) {
            ReportError(error);
            return false;
        }
        if (!m_pFiles->CheckHostPaths(error)) {
            ReportError(error);
            return false;
        }
    }
    // 12.-14.
    if (m_Activity.IsStopRequested() || !CheckDuplicateDisks())
        return false;
    // CheckStoredFiles also fills the stored-file map. The sizes in AddTotalSize and the
    // references given to the disk threads come from that map, so neither may move ahead of it.
    if (m_Activity.IsStopRequested() || !CheckStoredFiles())
        return false;
    if (!AddTotalSize())
        return false;

    // 15. The older generation first.
    bool bIncremental = false;
    // Has to finish before this generation's files are sent, as an incremental generation builds
    // on the older one. It also sets bIncremental, which goes into the build request's options.
    if (!RunChainStep(bIncremental))
        return false;

    // 16.-17. The files.
    if (m_Activity.IsStopRequested() || !TransferFiles() || m_Activity.IsStopRequested())
        return false;

    // 18.-22. The build job and the disks it made.
    VUVHyperVMachine_Request_Msg request;
    FillBuildRequest(request, bIncremental);
    // Both calls use one request object: RunBuildJob stores the job id in it, and RecordDisks
    // sends that id when it asks for the disks.
    return RunBuildJob(request) && RecordDisks(request);
}

bool CVDRMachineThread_HyperV::ConnectToServer()
{
    // Shared ownership, because each disk thread's input holds the connection too. An older chain
    // step opens a connection of its own.
    m_pConnection = std::make_shared<VUVConnection>();
    CApiError error;
    if (!m_pConnection->Connect(m_Machine.m_sServerAddress, m_Machine.m_nServerPort, error)) {
        ReportError(error);
        return false;
    }
    const CTranslatedLocalizedString text("ERR_VUV_CONNECTED", CFormattableData(m_Machine.m_sServerAddress),
                                          CFormattableData(m_Machine.m_sName));
    m_Activity.SetStatusText(kMonitorKindStatus, text);
    Log(kHvmLevelInfo, text.m_nNumber, text.m_sText);
    return true;
}

bool CVDRMachineThread_HyperV::IsStillConfigured()
{
    int64_t nCount = 0;
    CApiError error;
    // A failed count and a count of 0 both end the run, but the first is an error and the second
    // just a warning that the machine has no configuration row.
    if (!CountVDRMachineRows(m_pSet->m_nClientId, m_pSet->m_nRequestId, m_Machine.m_sName, nCount, error)) {
        ReportError(error);
        return false;
    }
    if (nCount == 0) {
        LogKey(kHvmLevelWarning, "WARNING_VUV_VM_NOT_CONFIGURED", {m_Machine.m_sName});
        return false;
    }
    return true;
}

// Disk images lose their source folder on the host and land in one directory, so equal names would
// meet there. Names are compared in lower case: "C:\a\disk.vhdx" and "D:\b\DISK.VHDX" are a
// repeat. When several names repeat, the error shows the last one found.
bool CVDRMachineThread_HyperV::CheckDuplicateDisks()
{
    std::set<std::string> seen;
    std::string sRepeated;
    for (const HyperVFileEntry& entry : m_pFiles->Entries()) {
        if (!IsVirtualDiskFileName(entry.sSourcePath))
            continue;
        const size_t nSlash = entry.sSourcePath.rfind('\\');
        const std::string sName = nSlash == std::string::npos ? entry.sSourcePath : entry.sSourcePath.substr(nSlash + 1);
        if (!seen.insert(Lower(sName)).second)
            sRepeated = sName;
    }
    if (sRepeated.empty())
        return true;
    CApiError error(-1, "Duplicated disk file name found. cannot continue.", kHvmError);
    error.AddErrorText(sRepeated.c_str());
    ReportError(error);
    return false;
}

bool CVDRMachineThread_HyperV::CheckStoredFiles()
{
    m_pFiles->MapStoredFiles();
    if (m_Activity.IsStopRequested())
        return false;
    // The pointers lead into the entries of m_pFiles, which are not rebuilt during the run.
    const std::vector<const HyperVFileEntry*> missing = m_pFiles->FindMissingFiles();
    if (missing.empty())
        return true;
    for (const HyperVFileEntry* pEntry : missing)
        LogKey(kHvmLevelWarning, "INFO_VUV_MACHINE_FILE_MISSING", {m_Machine.m_sName, pEntry->sSourcePath});
    if (m_bOnlyValidMachines) {
        LogKey(kHvmLevelError, "ERR_VUV_INVALID_MACHINE_NOT_RESTORED", {m_Machine.m_sName});
        return EndWithLine();
    }
    LogKey(kHvmLevelWarning, "WARNING_VUV_INVALID_MACHINE_RESTORED", {m_Machine.m_sName});
    return true;
}

// The sum reaches the activity after the last size is read, so a machine that fails or is stopped
// here adds nothing to the total. Each step of a chain adds its own files.
bool CVDRMachineThread_HyperV::AddTotalSize()
{
    int64_t nTotal = 0;
    for (const HyperVFileEntry& entry : m_pFiles->Entries()) {
        int64_t nSize = 0;
        CApiError error;
        if (!m_pFiles->GetStoredFileSize(m_pFiles->RefOf(entry), nSize, error)) {
            ReportError(error);
            return false;
        }
        nTotal += nSize;
        if (m_Activity.IsStopRequested())
            return false;
    }
    m_Activity.AddTotalBytes(nTotal);
    return true;
}

bool CVDRMachineThread_HyperV::RunChainStep(bool& bIncremental)
{
    // One incremental file is enough to make the whole generation incremental.
    bIncremental = std::any_of(m_pFiles->Entries().begin(), m_pFiles->Entries().end(),
                               [](const HyperVFileEntry& entry) { return IsHyperVIncrementalFile(entry.nFlags); });
    if (!bIncremental) {
        // A whole generation: the host's older temporary folders go.
        m_pFiles->RemoveOldTempFolders(*m_pConnection);
        return true;
    }
    int64_t nPrevious = 0;
    // The list runs from newest to oldest, so the first smaller value is the direct predecessor:
    // for 300 in 300, 200, 100 it is 200. A value of 0 after the loop means that there is none.
    for (int64_t nGeneration : m_Generations) {
        if (nGeneration < m_Machine.m_nGeneration) {
            nPrevious = nGeneration;
            break;
        }
    }
    if (nPrevious == 0) {
        const std::string sText = "Incremental backup generation (" + std::to_string(m_Machine.m_nGeneration) +
                                  ") cannot found previous generation";
        CApiError error(-1, sText.c_str(), kHvmError);
        error.AddErrorText(m_Machine.m_sName.c_str());
        ReportError(error);
        return false;
    }
    // The predecessor is passed as the restore point, so the step selects exactly that generation.
    // As a chain step it skips the change comparison and records no rows. It may in turn start a
    // step for its own predecessor.
    auto pStep = std::make_shared<CVDRMachineThread_HyperV>(m_Activity, m_pSet, m_nIndex, nPrevious, true,
                                                            m_bOnlyValidMachines);
    {
        // The step runs on a thread of its own, but this one waits for it, so the generations of a
        // chain are never built side by side.
        CThreadGroup chain;
        StartGroupThread(chain, [pStep] { pStep->Run(); }, __FILE__, __LINE__);
        chain.JoinAll();
    }
    // Errors of older steps count for this machine too; otherwise disk rows could be recorded on
    // top of a faulty base.
    m_nErrors += pStep->ErrorCount();
    return pStep->IsSucceeded();
}

bool CVDRMachineThread_HyperV::TransferFiles()
{
    const std::vector<HyperVFileEntry>& entries = m_pFiles->Entries();
    // When the service is set, it replaces the disk threads completely and its result stands for
    // the whole transfer.
    if (m_Activity.Services().transferFiles)
        return m_Activity.Services().transferFiles(*this, entries);
    return RunDiskThreads(entries);
}

bool CVDRMachineThread_HyperV::RunDiskThreads(const std::vector<HyperVFileEntry>& entries)
{
    // One login object with the host account and the set's keys serves every disk thread of this
    // machine.
    auto pHost = std::make_shared<VDRHyperVHostLogin>();
    pHost->sAddress = m_Machine.m_sHostAddress;
    pHost->sUser = m_Machine.m_sHostUser;
    pHost->sPassword = m_Machine.m_sHostPassword;
    pHost->nAccountKeyType = m_pSet->m_nAccountKeyType;
    pHost->sAccountKey = m_pSet->m_sAccountKey;
    pHost->nClientKeyType = m_pSet->m_nClientKeyType;
    pHost->sClientKey = m_pSet->m_sClientKey;
    std::vector<std::shared_ptr<CVDRDiskThread_HyperV>> disks;
    {
        CThreadGroup group;
        for (const HyperVFileEntry& entry : entries) {
            const HyperVStoredRef ref = m_pFiles->RefOf(entry);
            VDRHyperVDiskInput input;
            input.file = StoredFileKey{ref.nAccountId, ref.nClientId, ref.nRequestId, ref.nApplId,
                                       ref.nDirId,     ref.nFileId,   ref.nGeneration};
            input.pPathManager = m_pSet->m_pPathManager;
            input.sSourcePath = entry.sSourcePath;
            input.sTargetPath = m_pFiles->GetTargetPath(entry.nFileId);
            input.pConnection = m_pConnection;
            input.pSlots = m_Activity.TransferSlots();
            input.pHost = pHost;
            auto pDisk = std::make_shared<CVDRDiskThread_HyperV>(*this, std::move(input));
            // Keeps the disk object reachable after its thread has ended, as IsDone is read below.
            disks.push_back(pDisk);
            StartGroupThread(group, [pDisk] { pDisk->Run(); }, __FILE__, __LINE__);
            if (m_Activity.IsStopRequested())
                break;
        }
        // Also reached after a stop, for the threads already started. They hold a reference to
        // this object, so it must not go away before they end.
        group.JoinAll();
    }
    // The size test catches a loop left early by a stop: with 3 of 5 threads started, those 3
    // could all be done. A machine without entries counts as transferred.
    return disks.size() == entries.size() &&
           std::all_of(disks.begin(), disks.end(), [](const auto& pDisk) { return pDisk->IsDone(); });
}

bool CVDRMachineThread_HyperV::IsStopRequested()
{
    return m_Activity.IsStopRequested();
}

void CVDRMachineThread_HyperV::AddRestoredBytes(int64_t nBytes)
{
    m_Activity.AddRestoredBytes(nBytes);
}

void CVDRMachineThread_HyperV::CountRestoredFile(int64_t nFlags, int64_t nSize, int64_t nBytes)
{
    m_Activity.CountRestoredFile(nFlags, nSize, nBytes);
}

void CVDRMachineThread_HyperV::SetStatusText(int nKind, const std::string& sText)
{
    m_Activity.SetStatusText(nKind, CFixedLocalizedString(sText));
}

void CVDRMachineThread_HyperV::SleepMilliseconds(int nMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(nMilliseconds));
}

// Appends to the request's items, so it expects a fresh request. Metadata files get no item; for
// the others the target path is the cached one the disk threads received.
void CVDRMachineThread_HyperV::FillBuildRequest(VUVHyperVMachine_Request_Msg& request, bool bIncremental)
{
    for (const HyperVFileEntry& entry : m_pFiles->Entries()) {
        if (IsHyperVMetadataFile(entry.nFlags))
            continue;
        VUVHyperVMachineList item;
        item.m_lFileId = entry.nFileId;
        item.m_sDiskName = entry.sSourcePath;
        item.m_sPath = m_pFiles->GetTargetPath(entry.nFileId);
        // Here the field carries the file's kind flags. In status answers RunBuildJob reads the
        // same field as a message type.
        item.m_lKey = entry.nFlags;
        request.m_Items.push_back(item);
    }
    request.m_Header.m_sHostAddress = m_Machine.m_sHostAddress;
    request.m_Header.m_sHostUser = m_Machine.m_sHostUser;
    SetVUVHostPassword(request.m_Header.m_szHostPassword, m_Machine.m_sHostPassword);
    request.m_Header.m_sMachineKey = HyperVShortName(m_Machine.m_sName);
    request.m_Header.m_sMachineDir = m_pFiles->GetMachineFolder();
    request.m_Header.m_sWorkDir = m_pFiles->GetTempFolder();
    request.m_Header.m_lJobId = 0;
    // The three options are independent bits: an incremental step inside a chain carries both
    // kFlagIncremental and kFlagChainStep, a whole generation restored directly carries neither.
    request.m_Header.m_lOptions = (bIncremental ? kFlagIncremental : 0) | (m_bChainStep ? kFlagChainStep : 0) |
                                  (m_bIncrementalOption ? kFlagIncrementalOption : 0);
}

// Sends the same request for three operations in a fixed order: prepare, restore, which starts the
// job, and status until the job ends. Each send gets its own response object, so no items or
// errors carry over from an earlier answer.
bool CVDRMachineThread_HyperV::RunBuildJob(VUVHyperVMachine_Request_Msg& request)
{
    {
        VUVHyperVMachine_Response_Msg response;
        if (!m_pConnection->SendRequest(request, response, kVUVHyperVMachineOpPrepare)) {
            ReportError(response.m_Error);
            return false;
        }
    }
    if (m_Activity.IsStopRequested())
        return false;
    {
        const CTranslatedLocalizedString text("QVERR_RVDR_RESTORING_VM_IN_PROGRESS",
                                              CFormattableData(HyperVPowerOnDisplayName(m_Machine.m_sName)),
                                              CFormattableData(DateText(m_nRestorePoint)));
        m_Activity.SetStatusText(kMonitorKindStatus, text);
        Log(kHvmLevelInfo, text.m_nNumber, text.m_sText);
    }
    {
        VUVHyperVMachine_Response_Msg response;
        if (!m_pConnection->SendRequest(request, response, kVUVHyperVMachineOpRestore)) {
            ReportError(response.m_Error);
            return false;
        }
        // The status requests below and the disk request in RecordDisks need this id to name the
        // job. The options served the first two operations and are cleared for the rest.
        request.m_Header.m_lJobId = response.m_Header.m_lJobId;
        request.m_Header.m_lOptions = 0;
    }
    // The job's progress until it ends, a second apart; a job that never
    // ends fails the machine after kJobPolls polls.
    for (int nPoll = 0;; ++nPoll) {
        // A stop ends the polling here; no further request is sent for the job.
        if (m_Activity.IsStopRequested())
            return false;
        // Tested before sending, so exactly kJobPolls status requests go out before the machine
        // fails.
        if (nPoll == kJobPolls) {
            LogKey(kHvmLevelError, "ERR_VUV_HYPERV_JOB_TIMEOUT", {m_Machine.m_sName, std::to_string(kJobPolls)});
            return false;
        }
        VUVHyperVMachine_Response_Msg response;
        const bool bSent = m_pConnection->SendRequest(request, response, kVUVHyperVMachineOpStatus);
        // The messages are handled before bSent is tested, so those that come with a failed answer
        // still reach the log.
        for (const VUVHyperVMachineList& item : response.m_Items) {
            // The low 16 bits are the type. Both bits set mean an error, the warning bit alone a
            // warning, anything else information: 0x301 is an error, 0x201 a warning, 0x101
            // information, and 0x10301 is read as 0x301.
            const int32_t nType = static_cast<int32_t>(static_cast<uint16_t>(item.m_lKey));
            CApiError message(static_cast<long>(item.m_dMessageNumber), item.m_sPath.c_str(),
                              static_cast<short>(nType));
            if ((nType & kHvmItemError) != 0 && (nType & kHvmItemWarning) != 0) {
                // Counts as an error without ending the polling; the job's state or a failed
                // request does that. The count later keeps the disk rows from being written.
                ReportError(message);
            } else if ((nType & kHvmItemWarning) != 0) {
                Log(kHvmLevelWarning, message.m_nNumber, message.m_sText);
            } else {
                ReportInfo(message);
                m_Activity.SetStatusText(kMonitorKindStatus, CFixedLocalizedString(message.m_nNumber, item.m_sPath));
            }
        }
        response.m_Items.clear();
        if (!bSent) {
            ReportError(response.m_Error);
            return false;
        }
        if (response.m_Header.m_lJobState != 0)
            return true;
        m_Activity.Clock().SleepSeconds(1);
    }
}

bool CVDRMachineThread_HyperV::RecordDisks(VUVHyperVMachine_Request_Msg& request)
{
    if (m_Activity.IsStopRequested())
        return false;
    VUVHyperVMachine_Response_Msg response;
    if (!m_pConnection->SendRequest(request, response, kVUVHyperVMachineOpDiskState)) {
        ReportError(response.m_Error);
        return false;
    }
    if (m_Activity.IsStopRequested())
        return false;
    // Rows, stored generation and state belong to the newest generation, so a step for an older
    // one stops here and leaves them to the run that started it.
    if (m_bChainStep)
        return true;
    std::vector<HyperVRemoteDisk> disks;
    for (const VUVHyperVMachineList& item : response.m_Items)
        disks.push_back(HyperVRemoteDiskOf(item));
    CHyperVDiskRecord record(m_nVmId);
    CApiError error;
    // The count includes the errors of older chain steps. On a database error the run fails before
    // the stored generation and the state are touched.
    if (!record.ReplaceDiskRows(disks, m_nErrors.load(), error)) {
        m_Activity.AddError(error);
        return false;
    }
    // Comes after the rows, and a failure here is reported without failing the run: the machine is
    // already built on the host, just its stored generation keeps the old value.
    if (!record.SaveLastGeneration(m_Machine.m_nGeneration, error))
        ReportError(error);
    // Set before the line is collected, which reads it, and written to the shared set as well,
    // since m_Machine is this thread's copy.
    m_Machine.m_nState = kHvmStateRestored;
    m_pSet->SetMachineState(m_nIndex, kHvmStateRestored);
    m_Activity.CollectMachineLines(*this);
    return true;
}
