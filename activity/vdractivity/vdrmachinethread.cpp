#include "activity/vdractivity/vdrmachinethread.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include "activity/vdractivity/vdractivity.h"
#include "activity/vdractivity/vdrbackupset.h"
#include "activity/vdractivity/vdrdiskthread.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "activity/vdractivity/vdrclock.h"
#include "activity/vdractivity/vdrrestoresteps.h"
#include "qvlocale/localizedstring.h"
#include "util/configids.h"
#include "util/settings.h"
#include "vuv/vmconfigmatch.h"
#include "vuv/vuvesxinfo.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvpaths.h"

namespace vdrmachinethread {
namespace {

constexpr int kLevelInfo = 0;
constexpr int kLevelWarning = 1;
constexpr int kLevelError = 2;

// The state text of a result line.
std::string StateText(int32_t nState)
{
    const char* pszKey = "STATE_VUV_MACHINE_CREATE_FAIL";
    if (nState == 2 || nState == 3)
        pszKey = "STATE_VUV_MACHINE_CREATE";
    else if (nState == 1)
        pszKey = "STATE_VUV_MACHINE_EXISTS";
    else if (nState == 4)
        pszKey = "STATE_VUV_MACHINE_CREATE_STOPPED";
    return CTranslatedLocalizedString(pszKey).m_sText;
}

}  // namespace
}  // namespace vdrmachinethread

using namespace vdrmachinethread;

CVDRMachineThread::CVDRMachineThread(CVDRActivity& activity, std::shared_ptr<CVDRBackupSet> pSet, size_t nIndex,
                                     bool bSkipInvalid)
    : m_Activity(activity), m_pBackupSet(std::move(pSet)), m_nIndex(nIndex),
      m_Machine(m_pBackupSet->m_Machines.at(nIndex)), m_bSkipInvalid(bSkipInvalid)
{
    m_Activity.AddRunningMachineThread();
    CApiError ignored;
    m_nVmRowId = m_Machine.GetVmId(m_pBackupSet->m_nVbsId, ignored);
    m_bIncremental = (m_Machine.m_nFlags & 0x4) != 0;
}

CVDRMachineThread::~CVDRMachineThread() = default;

void CVDRMachineThread::Wait()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
}

void CVDRMachineThread::Log(int nLevel, int64_t nNumber, const std::string& sText)
{
    const std::string& sName = m_Machine.m_sName;
    const size_t nSlash = sName.rfind('/');
    const std::string sShort = nSlash == std::string::npos ? sName : sName.substr(nSlash + 1);
    m_Activity.LogMessage(nLevel, 1, nNumber, sText.c_str(), m_Activity.GetClientNumber().c_str(), sShort.c_str());
}

void CVDRMachineThread::ReportMachineError(const CApiError& error)
{
    ++m_nMachineErrors;
    ReportError(error);
}

void CVDRMachineThread::ReportMachineError(const CLocalizedString& text)
{
    ++m_nMachineErrors;
    ReportError(text);
}

void CVDRMachineThread::ReportError(const CApiError& error)
{
    ++m_nErrors;
    Log(kLevelError, error.m_nNumber, error.m_sText);
}

void CVDRMachineThread::ReportError(const CLocalizedString& text)
{
    ++m_nErrors;
    Log(kLevelError, text.m_nNumber, text.m_sText);
}

void CVDRMachineThread::ReportWarning(const CLocalizedString& text)
{
    ++m_nWarnings;
    Log(kLevelWarning, text.m_nNumber, text.m_sText);
}

void CVDRMachineThread::ReportInfo(const CLocalizedString& text)
{
    Log(kLevelInfo, text.m_nNumber, text.m_sText);
}

std::vector<std::string> CVDRMachineThread::GetResultLines()
{
    std::vector<std::string> lines;
    lines.push_back(m_Machine.m_sName + " : " + StateText(m_nMachineState.load()));
    std::lock_guard<std::mutex> lock(m_LinesMutex);
    lines.insert(lines.end(), m_ResultLines.begin(), m_ResultLines.end());
    return lines;
}

void CVDRMachineThread::AddResultLine(const std::string& sLine)
{
    std::lock_guard<std::mutex> lock(m_LinesMutex);
    m_ResultLines.push_back(sLine);
}

void CVDRMachineThread::SetStatusText(const CLocalizedString& text)
{
    m_Activity.SetStatusText(kMonitorKindStatus, text);
}

void CVDRMachineThread::EndReport()
{
    m_Activity.RemoveRunningMachineThread();
    m_Activity.CollectMachineLines(*this, true);
}

int64_t CVDRMachineThread::LoadLastGeneration()
{
    if (m_nVmRowId == 0)
        return 0;
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT last_gen FROM vuv_machines WHERE vm_id = :VmID";
    select.SetLong(":VmID", m_nVmRowId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (rows == nullptr) {
        ReportError(error);
        return 0;
    }
    if (rows->Next() != 0)
        return 0;
    return sysdb::ColumnLong(*rows, 0);
}

bool CVDRMachineThread::ConnectToServer()
{
    m_pConnection = std::make_shared<VUVConnection>();
    CApiError error;
    if (!m_pConnection->Connect(m_Machine.m_sServerAddress, m_Machine.m_nServerPort, error)) {
        m_sUpgradePackage = m_pConnection->UpgradePackage();
        m_nUpgradePackageKind = m_pConnection->UpgradePackageKind();
        ReportMachineError(error);
        // The status shows the upgrade's text whatever the cause (the cause
        // itself is the error just logged); only a failure the version
        // check gave starts the server's upgrade.
        const CTranslatedLocalizedString upgrade("ERR_VUV_CONN_UPGRADE");
        SetStatusText(upgrade);
        m_nConnectionStatus.store(error.m_nNumber == upgrade.m_nNumber ? kConnectionUpgrade : kConnectionFailed);
        m_pConnection.reset();
        return false;
    }
    const CTranslatedLocalizedString connected("ERR_VUV_CONNECTED", CFormattableData(m_Machine.m_sServerAddress),
                                               CFormattableData(m_Machine.m_sName));
    SetStatusText(connected);
    ReportInfo(connected);
    return true;
}

VDRConfigCheck FindBlockingChange(const std::string& sPrevious, const std::string& sCurrent,
                                  const std::vector<std::string>& ignoredKeys,
                                  const std::vector<std::string>& allowedTypes, std::string& sKey,
                                  std::string& sPreviousValue, std::string& sCurrentValue)
{
    CVMwareVADPRestore check(std::make_shared<std::vector<std::string>>(ignoredKeys),
                             std::make_shared<std::vector<std::string>>(allowedTypes));
    CMatchMap match(check.ParseConfig(sPrevious), check.ParseConfig(sCurrent));
    match.Match();
    const std::shared_ptr<std::string> pWhy = check.FindBlockingChange(match.m_Matched, sKey, sPreviousValue,
                                                                       sCurrentValue);
    if (!pWhy)
        return VDRConfigCheck::kUnchanged;
    sKey = *pWhy;
    return VDRConfigCheck::kBlocking;
}

void CVDRMachineThread::SetCreateFailed(const std::string& sText, bool bStopped)
{
    m_bConfigSent = false;
    m_bCreateStopped = bStopped;
    const CTranslatedLocalizedString text("VUV_VM_CREATE_FAIL", CFormattableData(m_Machine.m_sName),
                                          CFormattableData(sText));
    m_CreateError.SetError(static_cast<long>(text.m_nNumber), text.m_sText.c_str(), 1);
}

void CVDRMachineThread::RunDiskThread(int64_t nMachineId, uint32_t nDiskIndex, bool bIncrementalAllowed)
{
    CVDRDiskThread disk(m_Activity, *this, m_pConnection, m_pBackupSet, nMachineId, nDiskIndex, bIncrementalAllowed,
                        m_Machine.m_nGeneration);
    disk.Run();
}

void CVDRMachineThread::StartDiskTransfer()
{
    const CTranslatedLocalizedString start("INFO_VUV_MACHINE_START", CFormattableData(m_sMachinePath));
    SetStatusText(start);
    ReportInfo(start);
    std::thread disks([this] { RunDiskThread(m_nRemoteMachineId, 0, !m_bFullRestore); });
    disks.join();
    if (m_bFullRestore && !m_Activity.IsStopRequested())
        DeleteOldMachines();
}

int CVDRMachineThread::IsMachineConfigured()
{
    int64_t nCount = 0;
    CApiError error;
    if (!CountVDRMachineRows(m_pBackupSet->m_nClientId, m_pBackupSet->m_nRequestId, m_Machine.m_sName, nCount,
                             error)) {
        ReportError(error);
        return -1;
    }
    return nCount > 0 ? 1 : 0;
}

bool CVDRMachineThread::UpdateDiskRows()
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT name FROM vuv_disks WHERE vm_id = :VmID";
    select.SetLong(":VmID", m_nVmRowId);
    CApiError error;
    std::vector<std::string> previous;
    {
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
        if (rows == nullptr) {
            ReportError(error);
            return false;
        }
        while (rows->Next() == 0)
            previous.push_back(sysdb::ColumnText(*rows, 0));
    }
    const auto memoryFile = [](const std::string& sName) {
        return sName == "memory.vmsn" || sName == "standalone_memory.vmem";
    };
    if (m_bIncremental && !m_bFullRestore && std::any_of(previous.begin(), previous.end(), memoryFile)) {
        m_bFullRestore = true;
        ReportWarning(
            CTranslatedLocalizedString("INFO_MEMORY_FILE_RESTORED_NEXT_FULL", CFormattableData(m_Machine.m_sName)));
    }
    std::vector<const VuvDiskEntry*> added;
    for (const VuvDiskEntry& disk : m_Machine.m_Disks)
        if (std::find(previous.begin(), previous.end(), disk.m_sName) == previous.end())
            added.push_back(&disk);
    std::vector<std::string> removed;
    for (const std::string& sName : previous) {
        const bool bKept = std::any_of(m_Machine.m_Disks.begin(), m_Machine.m_Disks.end(),
                                       [&](const VuvDiskEntry& disk) { return disk.m_sName == sName; });
        if (!bKept && std::find(removed.begin(), removed.end(), sName) == removed.end())
            removed.push_back(sName);
    }
    if (added.empty() && removed.empty())
        return true;

    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    bool bOk = pDatabase != nullptr;
    if (bOk) {
        sysdb::CTransaction transaction(*pDatabase);
        bOk = transaction.Begin(error);
        for (const VuvDiskEntry* pDisk : added) {
            if (!bOk)
                break;
            ApiPreparedStatement insert;
            insert.m_sSQL = "INSERT INTO vuv_disks (vm_id, file_id, datastore, name, disk_key, last_gen) VALUES "
                            "(:VmID, :FileID, :Datastore, :Name, :DiskKey, 0)";
            insert.SetLong(":VmID", m_nVmRowId);
            insert.SetLong(":FileID", pDisk->m_nFileId);
            insert.SetString(":Datastore",
                             pDisk->m_sDatastore == m_pBackupSet->m_sDefaultDatastore ? "" : pDisk->m_sDatastore);
            insert.SetString(":Name", pDisk->m_sName);
            insert.SetLong(":DiskKey", GetDiskKey(pDisk->m_sName));
            bOk = sysdb::Execute(*pDatabase, insert, error);
        }
        for (const std::string& sName : removed) {
            if (!bOk)
                break;
            ApiPreparedStatement remove;
            remove.m_sSQL = "DELETE FROM vuv_disks WHERE vm_id = :VmID AND name = :Name";
            remove.SetLong(":VmID", m_nVmRowId);
            remove.SetString(":Name", sName);
            bOk = sysdb::Execute(*pDatabase, remove, error);
        }
        bOk = bOk && transaction.Commit(error);
    }
    if (!bOk) {
        ReportError(error);
        return false;
    }
    if (m_bIncremental && !m_bFullRestore) {
        m_bFullRestore = true;
        ReportWarning(
            CTranslatedLocalizedString("INFO_DISK_CONFIG_CHANGED_NEXT_FULL", CFormattableData(m_Machine.m_sName)));
    }
    return true;
}

std::string CVDRMachineThread::FindLastStandbyMachine()
{
    std::vector<VDRESXInfoList> machines;
    CApiError error;
    if (!m_Activity.GetFolderMachineList(machines, *m_pConnection, m_Machine.m_sDatacenter + "\\" + m_Machine.m_sFolder,
                                         m_Machine.m_nHostId, error)) {
        error.AddErrorText("getMachineList");
        ReportError(error);
        return std::string();
    }
    m_HostMachines.clear();
    for (const VDRESXInfoList& entry : machines)
        m_HostMachines.emplace_back(entry.m_lKind, entry.m_sName);
    const std::string sLast = m_Machine.GetStandbyName(true, m_nLastGeneration);
    for (const auto& entry : m_HostMachines)
        if (entry.second == sLast)
            return entry.second;
    return std::string();
}

CVDRMachineThread::Outcome CVDRMachineThread::RestoreMachine()
{
    // 8. The stored generations of the configuration file.
    CApiError error;
    m_Generations.clear();
    if (!BuildDeltaChainList(m_pBackupSet->m_nAccountId, m_pBackupSet->m_nClientId, m_pBackupSet->m_nRequestId,
                             m_Machine.m_nApplId, m_Machine.m_nDirId, m_Machine.m_nConfigId, m_Generations, error))
        return Outcome::kNoState;
    // 9.-10. Configured, and its stored disks complete.
    const int nConfigured = IsMachineConfigured();
    if (nConfigured < 0)
        return Outcome::kNoReport;
    if (nConfigured == 0) {
        ReportWarning(CTranslatedLocalizedString("WARNING_VUV_VM_NOT_CONFIGURED", CFormattableData(m_Machine.m_sName)));
        return Outcome::kNoReport;
    }
    if (!CheckConfiguredDisks()) {
        if (m_bSkipInvalid) {
            ReportError(CTranslatedLocalizedString("ERR_VUV_INVALID_MACHINE_NOT_RESTORED",
                                                   CFormattableData(m_Machine.m_sName)));
            return Outcome::kNoState;
        }
        ReportWarning(
            CTranslatedLocalizedString("WARNING_VUV_INVALID_MACHINE_RESTORED", CFormattableData(m_Machine.m_sName)));
    }
    // 11. Full or incremental.
    m_bFullRestore = false;
    if (m_nLastGeneration == 0 || FindLastStandbyMachine().empty() || !m_bIncremental) {
        m_bFullRestore = true;
    } else if (FindDeltaChainEntry(m_Generations, m_nLastGeneration) < 0) {
        m_bFullRestore = true;
        ReportInfo(CTranslatedLocalizedString("INFO_LAST_GEN_MISSING_NEXT_FULL", CFormattableData(m_Machine.m_sName)));
    }
    // 12. The disk rows.
    if (!UpdateDiskRows())
        return Outcome::kNoReport;

    // 13. Attempts: a refusal for too many restores is retried after the
    // delay; a changed disk or configuration turns to a creation at once.
    const long nRetries = Settings().GetLong(configid::kVdrMachineThreads);
    const int64_t nDelay = static_cast<int64_t>(Settings().GetLong(configid::kVdrMachineMinutes)) * 60;
    bool bSuccess = false;
    for (long nAttempt = 0; nAttempt < nRetries;) {
        if (m_Activity.IsStopRequested())
            break;
        int nCode = kSetupOk;
        if (m_bFullRestore) {
            nCode = CreateMachine();
            if (nCode == kSetupOk) {
                m_nMachineState.store(2);
                bSuccess = true;
                break;
            }
        } else {
            m_nMachineState.store(1);
            CApiError activateError;
            nCode = ActivateIncremental(activateError);
            if (nCode == kActivateDiskChanged || nCode == kActivateConfigChanged) {
                m_bFullRestore = true;
                continue;
            }
            if (nCode == kSetupOk) {
                bSuccess = true;
                break;
            }
            if (activateError.m_nNumber != 0)
                m_sSetupError = activateError.m_sText;
        }
        bool bRetry = false;
        ReportSetupResult(nCode, bRetry);
        if (!bRetry)
            break;
        m_Activity.Clock().SleepSeconds(nDelay);
        ++nAttempt;
    }
    // 14.-15. The transfer and the close.
    if (bSuccess && !m_Activity.IsStopRequested()) {
        StartDiskTransfer();
        Finish(m_nMachineErrors.load() == 0, true);
        if (!m_Activity.IsStopRequested() && m_nMachineErrors.load() == 0)
            m_nMachineState.store(3);
    } else {
        Finish(m_nMachineErrors.load() == 0, false);
    }
    // 16. A half-made standby machine goes.
    const int32_t nState = m_nMachineState.load();
    bool bDeleted = true;
    if (m_Activity.IsStopRequested()) {
        if (nState == 2 || nState == 4)
            bDeleted = DeleteHalfMadeMachine(true);
    } else if (m_bFullRestore && m_nMachineErrors.load() > 0 && (nState == 2 || nState == 3)) {
        bDeleted = DeleteHalfMadeMachine(false);
    }
    return bDeleted ? Outcome::kStateAndHost : Outcome::kState;
}

void CVDRMachineThread::Run()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // 1.-3. Nothing to do, or no server or host to do it on.
    if (m_Activity.IsStopRequested()) {
        EndReport();
        return;
    }
    if (m_Machine.m_nServerPort < 1 || m_Machine.m_sHostAddress.empty()) {
        const CTranslatedLocalizedString text(m_Machine.m_nServerPort < 1 ? "ERR_MACHINE_VUV_NOT_CONFIGURED"
                                                                          : "ERR_MACHINE_ESX_NOT_CONFIGURED");
        SetStatusText(text);
        ReportMachineError(text);
        EndReport();
        return;
    }
    // A host password that did not decode (or is too long) fails the
    // machine before anything is sent.
    if (m_Machine.m_HostError.m_nNumber != 0) {
        ReportMachineError(m_Machine.m_HostError);
        EndReport();
        return;
    }
    // 4.-6.
    m_nLastGeneration = LoadLastGeneration();
    if (!ConnectToServer()) {
        EndReport();
        return;
    }
    CApiError ignored;
    SendESXInfoOp7(*m_pConnection, m_Machine.m_nHostId, ignored);

    const Outcome outcome = RestoreMachine();
    // 17. The result state, the host's end of work, the end report.
    if (outcome == Outcome::kState || outcome == Outcome::kStateAndHost)
        m_pBackupSet->SetMachineState(m_nIndex, m_nMachineState.load());
    if (outcome == Outcome::kStateAndHost)
        SendESXInfoOp7(*m_pConnection, m_Machine.m_nHostId, ignored);
    m_pConnection.reset();
    // A machine without a row of its own (or whose rows failed) leaves no
    // line in the notification; the thread still counts itself out.
    if (outcome == Outcome::kNoReport)
        m_Activity.RemoveRunningMachineThread();
    else
        EndReport();
}
