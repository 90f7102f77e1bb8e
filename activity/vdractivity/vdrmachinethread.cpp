#include "activity/vdractivity/vdrmachinethread.h"

#include <utility>

#include "activity/vdractivity/vdractivity.h"
#include "activity/vdractivity/vdrbackupset.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "vuv/vuvesxinfo.h"
#include "vuv/vuvlink.h"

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

bool CVDRMachineThread::RestoreMachine()
{
    ReportMachineError(
        CTranslatedLocalizedString("QVERR_VUV_MACHINE_RESTORE_UNAVAILABLE", CFormattableData(m_Machine.m_sName)));
    return false;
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

    // The standby machine itself.
    if (!m_Activity.IsStopRequested())
        RestoreMachine();

    // 17. The result state, the host's end of work, the end report.
    m_pBackupSet->SetMachineState(m_nIndex, m_nMachineState.load());
    SendESXInfoOp7(*m_pConnection, m_Machine.m_nHostId, ignored);
    m_pConnection.reset();
    EndReport();
}
