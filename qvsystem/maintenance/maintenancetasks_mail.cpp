// The memory check of the maintenance tasks and their mails: the memory
// reports, the previous day's storage usage and the critical status.
#include "qvsystem/maintenance/maintenancetasks.h"

#include <memory>
#include <string>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/application.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/shared/textformat.h"
#include "system/notify/notifymanager.h"
#include "system/notify/smtpsender.h"
#include "system/notify/snmpmanager.h"
#include "util/configids.h"
#include "util/datetime.h"

namespace {

// Error type of the memory reports: class 2 (warning), category 1.
constexpr int32_t kMemoryReportType = 0x201;
// Error type of the critical-status report: class 3 (error), category 1.
constexpr int32_t kCriticalReportType = 0x301;
// Notification type of the storage usage summary.
constexpr int64_t kStorageUsageNotification = 11;
constexpr int32_t kCriticalConsoleNotice = 0;
constexpr long kUsageDatabaseId = 0;
constexpr int64_t kUsageDayOffset = 86400;

constexpr const char* kUsageSumSQL =
    "SELECT coalesce(sum(online_size_add), 0), coalesce(sum(online_size_del), 0), "
    "coalesce(sum(online_file_add), 0), coalesce(sum(online_file_del), 0), "
    "coalesce(sum(trash_size_add), 0), coalesce(sum(trash_size_del), 0), "
    "coalesce(sum(trash_file_add), 0), coalesce(sum(trash_file_del), 0) "
    "FROM storage_usage_history WHERE time >= :DayStart AND time <= :DayEnd";

// The sums of one day of storage_usage_history.
struct SDailyUsage {
    double dOnlineAdd = 0;
    double dOnlineDel = 0;
    long nOnlineFilesAdd = 0;
    long nOnlineFilesDel = 0;
    double dTrashAdd = 0;
    double dTrashDel = 0;
    long nTrashFilesAdd = 0;
    long nTrashFilesDel = 0;
};

bool ReadDailyUsage(int64_t nDayStart, int64_t nDayEnd, SDailyUsage& usage)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = kUsageSumSQL;
    statement.SetLong(":DayStart", static_cast<long>(nDayStart));
    statement.SetLong(":DayEnd", static_cast<long>(nDayEnd));
    DBManager::ProcessManagerUser manager;
    ApiDatabase* pDatabase =
        manager.Get() != nullptr ? manager.Get()->GetConnection(kUsageDatabaseId, false) : nullptr;
    if (pDatabase == nullptr)
        return false;
    std::unique_ptr<ApiResultSet> rows(statement.ExecuteQuery(pDatabase));
    if (!rows || rows->Next() != 0)
        return false;
    rows->getDouble(0, usage.dOnlineAdd);
    rows->getDouble(1, usage.dOnlineDel);
    rows->getLong(2, usage.nOnlineFilesAdd);
    rows->getLong(3, usage.nOnlineFilesDel);
    rows->getDouble(4, usage.dTrashAdd);
    rows->getDouble(5, usage.dTrashDel);
    rows->getLong(6, usage.nTrashFilesAdd);
    rows->getLong(7, usage.nTrashFilesDel);
    return true;
}

} // namespace

void CMaintenanceTasks::CheckMemoryUsage(int64_t nNow)
{
    const double dFree = 100.0 - MemoryUsePercent();
    const double dEmergency = static_cast<double>(g_Configure.GetLong(configid::kMemoryEmergencyLevel)) / 100.0;
    const double dWarning = static_cast<double>(g_Configure.GetLong(configid::kMemoryWarningLevel)) / 100.0;
    const char* pszKey = nullptr;
    const char* pszSubjectKey = nullptr;
    double dLevel = 0;
    if (dFree <= dEmergency) {
        // At or under the emergency level no warning comes, due or not.
        if (m_nLastMemoryEmergency + m_nEmergencyInterval.load() >= nNow)
            return;
        pszKey = "QVERR_EMERGENCY_MEMORY_USAGE_CONTENT";
        pszSubjectKey = "QVERR_EMERGENCY_MEMORY_USAGE_SUBJ";
        dLevel = dEmergency;
        m_nLastMemoryEmergency = nNow;
    } else if (dFree <= dWarning && m_nLastMemoryWarning + m_nWarningInterval < nNow) {
        pszKey = "QVERR_WARNING_MEMORY_USAGE_CONTENT";
        pszSubjectKey = "QVERR_WARNING_MEMORY_USAGE_SUBJ";
        dLevel = dWarning;
        m_nLastMemoryWarning = nNow;
    } else {
        return;
    }
    CApiError report;
    SetKeyError(report, kMemoryReportType, pszKey, dFree, dLevel);
    ReportEvent(report);
    CApiError subject;
    SetKeyError(subject, kMemoryReportType, pszSubjectKey);
    CApiError mailError;
    if (!g_SmtpSender.SendToLocation(report.m_sText, subject.m_sText, mailError))
        LogApiError(mailError, "", 0, m_sHostName.c_str());
}

bool CMaintenanceTasks::SendStorageUsageMail(int64_t nNow)
{
    const int64_t nDayStart = GetPeriodBoundary(PeriodUnitDay, true, nNow - kUsageDayOffset);
    const int64_t nDayEnd = GetPeriodBoundary(PeriodUnitDay, false, nNow - kUsageDayOffset);
    SDailyUsage usage;
    if (!ReadDailyUsage(nDayStart, nDayEnd, usage))
        return false;
    std::string sDate;
    FormatLocalizedDate(sDate, nDayStart, DATE_STYLE_DATE_ONLY);
    CApiError subject;
    SetKeyError(subject, 0x101, "QVERR_STORAGE_USAGE_SUBJ", m_sHostName, sDate);
    CApiError text;
    SetKeyError(text, 0x101, "QVERR_STORAGE_USAGE_TEXT", m_sHostName, sDate,
                static_cast<int32_t>(usage.nOnlineFilesAdd), usage.dOnlineAdd,
                static_cast<int32_t>(usage.nOnlineFilesDel), usage.dOnlineDel,
                static_cast<int32_t>(usage.nTrashFilesAdd), usage.dTrashAdd,
                static_cast<int32_t>(usage.nTrashFilesDel), usage.dTrashDel);
    // Sent only when the notification settings make type 11 due.
    g_NotifyManager.SendNotification(kStorageUsageNotification, text.m_sText, subject.m_sText, 0);
    return true;
}

void CMaintenanceTasks::SendCriticalStatusMail(int64_t nNow, bool bForce)
{
    if (!bForce && nNow < m_nLastCriticalMail.load() + m_nEmergencyInterval.load())
        return;
    CApiError report;
    SetKeyError(report, kCriticalReportType, "QVERR_SYSTEM_IN_CRITICAL_STATUS");
    LogApiError(report, "", 0, m_sHostName.c_str());
    g_Application.NotifyOperatorConsoles(kCriticalConsoleNotice, report.m_sText);
    report.AddErrorText(m_sHostName.c_str(), false);
    CApiError body;
    SetKeyError(body, kCriticalReportType, "QVERR_SYSTEM_CRITICAL_STATUS_EMAIL", m_sHostName);
    g_NotifyManager.SendNotification(CQvNotifyManager::kTypeCriticalStatus, body.m_sText, report.m_sText, 0);
    g_SnmpManager.SendTrap(kSnmpEventCriticalStatus, 0);
    m_nLastCriticalMail.store(nNow);
}
