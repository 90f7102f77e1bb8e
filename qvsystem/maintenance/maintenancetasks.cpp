// The pass of the maintenance tasks, the load samples and summaries, and the
// report of an error record.  The storage checks are in
// maintenancetasks_storage.cpp, the memory check and the mails in
// maintenancetasks_mail.cpp.
#include "qvsystem/maintenance/maintenancetasks.h"

#include <algorithm>
#include <memory>

#include "api/eventlog.h"
#include "api/socketsender.h"
#include "cluster/clustermanager.h"
#include "criticalstatus/criticalstatusmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "platform/logger.h"
#include "platform/platform.h"
#include "qvsystem/app/application.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/maintenance/maintenanceprobes.h"
#include "system/chain/activitymanager.h"
#include "system/notify/snmpmanager.h"
#include "util/configids.h"

CMaintenanceTasks g_MaintenanceTasks;

namespace {

constexpr long kSummaryDatabaseId = 0;
constexpr int64_t kSecondsPerRepeatHour = 3600;
// Notice type of the operator consoles.
constexpr int32_t kMaintenanceConsoleNotice = 0;

// mem_commit is a constant 0 in each row; no sample feeds it.
constexpr const char* kInsertSummarySQL =
    "INSERT INTO load_summary (sum_time, send, recv, cpu_load, mem_load, mem_commit, activities, clusterid) "
    "VALUES (:SumTime, :Send, :Recv, :CpuLoad, :MemLoad, 0, :Activities, :ClusterId)";

std::string MaintenanceHostName()
{
    std::string sHost;
    GetHostName(sHost);   // "Unknown hostname" when it cannot be read
    return sHost;
}

// System-log level of an error record: its class 2 (warning) gives 1, class
// 1 (information) 0, anything else 2 (error).
int MaintenanceLogLevel(const CApiError& error)
{
    // The class sits in bits 8 to 10, and the mask drops the rest: a type of 0x203 gives 0x200,
    // hence level 1.
    const int32_t nClass = error.m_nType & 0x700;
    if (nClass == 0x200)
        return 1;
    if (nClass == 0x100)
        return 0;
    return 2;
}

} // namespace

CMaintenanceTasks::CMaintenanceTasks() : CMaintenanceTasks(SystemMaintenanceProbes()) {}

// m_nLastLoadSummary copies m_nLastFullCheck, so the latter must stay declared first in the class:
// members are initialized in declaration order. Counting construction as the last check puts the
// first full check more than 300 seconds after it.
CMaintenanceTasks::CMaintenanceTasks(IMaintenanceProbes& probes)
    : m_Probes(probes), m_sHostName(MaintenanceHostName()), m_nLastFullCheck(probes.Now()),
      m_nLastLoadSummary(m_nLastFullCheck)
{
}

CActivityManager& CMaintenanceTasks::Activities()
{
    // Looked up at each call, so a manager set later takes effect at once and the constructor
    // never touches g_Application.
    return m_pActivities != nullptr ? *m_pActivities : g_Application.Activities();
}

void CMaintenanceTasks::Run()
{
    m_nRuns.fetch_add(1);
    // Read once, so that all steps of the pass compare against and record the same time.
    const int64_t nNow = m_Probes.Now();
    SampleLoad(nNow);
    WriteLoadSummary(nNow);

    const int64_t nPeriod = m_bStorageAlarm ? kAlarmCheckPeriod : kFullCheckPeriod;
    // The comparison is strict: after a check at 1000, a pass at 1300 returns here and one at 1301
    // goes on. With the alarm set, 1021 is enough. The flag is read before CheckStorageLevel runs,
    // so a change made there shortens or lengthens the wait only from the next pass.
    if (m_nLastFullCheck + nPeriod >= nNow)
        return;

    // Refreshed ahead of the checks that use them; until the first full check the members' initial
    // 14400 and 3600 seconds apply. A setting of 4 hours gives 14400.
    m_nWarningInterval = g_Configure.GetLong(configid::kWarningRepeatHours) * kSecondsPerRepeatHour;
    m_nEmergencyInterval.store(g_Configure.GetLong(configid::kEmergencyRepeatHours) * kSecondsPerRepeatHour);

    CheckMemoryUsage(nNow);
    CheckStorageLevel(nNow);
    if (g_Application.IsServingNode()) {
        SendStorageUsageMail(nNow);
        if (g_CriticalStatusManager.IsCritical() != 0)
            SendCriticalStatusMail(nNow, false);
    }
    CheckStorageSpace(nNow);
    // Set last: if a check throws, the old time stays and the next pass tries the full check
    // again.
    m_nLastFullCheck = nNow;
}

double CMaintenanceTasks::MemoryUsePercent()
{
    const IMaintenanceProbes::SMemory memory = m_Probes.Memory();
    double dUse = 0;
    if (memory.bValid && memory.nTotal > 0)
        dUse = static_cast<double>(memory.nTotal - memory.nFree) * 100.0 / static_cast<double>(memory.nTotal);
    // Sent even when the figures are invalid, then as 0. The trap gets the whole percent, the
    // caller the fraction: 87.9 goes out as 87.
    g_SnmpManager.SendTrap(kSnmpEventMemoryLoad, static_cast<int64_t>(dUse));
    return dUse;
}

void CMaintenanceTasks::SampleLoad(int64_t)
{
    const int nCpu = m_Probes.CpuLoad();
    const IMaintenanceProbes::SMemory memory = m_Probes.Memory();
    int64_t nMemoryUse = 0;
    if (memory.bValid && memory.nTotal > 0)
        nMemoryUse = (memory.nTotal - memory.nFree) * 100 / memory.nTotal;
    g_SnmpManager.SendTrap(kSnmpEventMemoryLoad, nMemoryUse);

    const int64_t nActivities = static_cast<int64_t>(Activities().CountLocalActivities());
    uint64_t nSendRate = 0;
    uint64_t nRecvRate = 0;
    SocketSender::GetTransferRates(nSendRate, nRecvRate);

    // -1 means no sample yet; the first one seeds the average, so the halving below leaves it
    // unchanged.
    if (m_nCpuAverage == -1)
        m_nCpuAverage = nCpu;
    // A running average in which the newest sample weighs half, not the mean of all samples: 40,
    // 60 and 20 give 40, 50 and then 35. The division drops fractions.
    m_nCpuAverage = (m_nCpuAverage + nCpu) / 2;
    m_nMaxMemoryUse = std::max(m_nMaxMemoryUse, nMemoryUse);
    m_nMaxSendRate = std::max(m_nMaxSendRate, nSendRate);
    m_nMaxRecvRate = std::max(m_nMaxRecvRate, nRecvRate);
    m_nMaxActivities = std::max(m_nMaxActivities, nActivities);
}

bool CMaintenanceTasks::WriteLoadSummary(int64_t nNow)
{
    if (nNow - m_nLastLoadSummary <= kLoadSummaryPeriod)
        return false;
    ApiPreparedStatement statement;
    statement.m_sSQL = kInsertSummarySQL;
    statement.SetLong(":SumTime", static_cast<long>(nNow));
    statement.SetLong(":Send", static_cast<long>(m_nMaxSendRate));
    statement.SetLong(":Recv", static_cast<long>(m_nMaxRecvRate));
    statement.SetLong(":CpuLoad", m_nCpuAverage);
    statement.SetLong(":MemLoad", static_cast<long>(m_nMaxMemoryUse));
    statement.SetLong(":Activities", static_cast<long>(m_nMaxActivities));
    statement.SetLong(":ClusterId", g_ClusterManager.GetClusterID());

    DBManager::ProcessManagerUser manager;
    ApiDatabase* pDatabase =
        manager.Get() != nullptr ? manager.Get()->GetConnection(kSummaryDatabaseId, false) : nullptr;
    // A missing manager or connection ends like a failed insert. The maxima and the average go on
    // collecting, so the row written later covers the longer time.
    if (pDatabase == nullptr || statement.ExecuteSQL(pDatabase) != 0)
        return false;   // kept: the next pass tries again

    // Reached only after the row is stored, so no sample is dropped unwritten.
    m_nMaxMemoryUse = 0;
    m_nMaxSendRate = 0;
    m_nMaxRecvRate = 0;
    m_nMaxActivities = 0;
    m_nCpuAverage = -1;
    m_nLastLoadSummary = nNow;
    return true;
}

void CMaintenanceTasks::ReportEvent(const CApiError& error)
{
    LogApiError(error, "", 0, m_sHostName.c_str());
    g_Application.NotifyOperatorConsoles(kMaintenanceConsoleNotice, error.m_sText);
    g_PlatformLogger.LogMessage(error.m_sText.c_str(), static_cast<long>(error.m_nNumber), MaintenanceLogLevel(error));
}

void CMaintenanceTasks::ReportOnce(const CApiError& error, int64_t nNow, int64_t& nLast, int64_t nInterval)
{
    // nLast is the caller's own field for this kind of report. With a last report at 1000 and an
    // interval of 3600, 4600 is still silent and 4601 reports. Fields that start at 0 let the
    // first report through at once for any ordinary interval.
    if (nLast + nInterval >= nNow)
        return;
    ReportEvent(error);
    // Moved on only after ReportEvent has returned; if that throws, the report stays due.
    nLast = nNow;
}
