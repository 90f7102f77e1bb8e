/*
 * Decides whether a notification of a given type and level is due now, and mails it if so.
 * IsNotificationDue loads the settings from the database on first use, applies the rule of the
 * type and, when due, stores the level and time that later decisions compare with. m_Mutex guards
 * m_Settings and m_bLoaded; Invalidate resets both, so the next decision reads the table again.
 * IsVuvNotifyEnabled stands apart and queries its own table at each call.
 */
#include "system/notify/notifymanager.h"

#include <ctime>
#include <memory>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "system/notify/smtpsender.h"

CQvNotifyManager g_NotifyManager;

namespace {

constexpr int64_t kNotifySecondsPerHour = 3600;

// Without a connection the logged error is -2 with no text (the settings'
// row names the failure), not the key of the missing database.
void LogNotifySettingsFailure(ApiDatabase* pDatabase, const char* pszTable)
{
    CApiError error;
    if (pDatabase != nullptr)
        sysdb::SetDatabaseError(error, *pDatabase);
    else
        error.SetError(-2, "", sysdb::kDatabaseErrorType);
    LogApiError(error, "", 0, pszTable);
}

// Both bits must be set: a flag of 12 or 13 passes, 4 or 8 alone does not.
constexpr int64_t kStandbyRestoreBits = 0x4 | 0x8;

int NotifyLocalHour(int64_t nNow)
{
    const time_t tNow = static_cast<time_t>(nNow);
    struct tm local {};
    localtime_r(&tNow, &local);
    return local.tm_hour;
}

} // namespace

void CQvNotifyManager::Invalidate()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Settings.clear();
    m_bLoaded = false;
}

// The caller holds m_Mutex, so this must not lock it again. After a failure m_bLoaded stays false
// and the next decision tries the database once more.
bool CQvNotifyManager::LoadSettings()
{
    m_Settings.clear();
    DBManager::ProcessManagerUser manager;
    CApiError unavailable;
    ApiDatabase* pDatabase = sysdb::Connection(manager.Get(), unavailable);
    if (pDatabase == nullptr) {
        LogNotifySettingsFailure(nullptr, "notification_admin");
        return false;
    }
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery(
        "SELECT type, enabled, param1, param2, param3, freq1, freq2, freq3, lastwarninglevel, "
        "lastwarningtime FROM notification_admin"));
    if (!rows) {
        LogNotifySettingsFailure(pDatabase, "notification_admin");
        return false;
    }
    while (rows->Next() == 0) {
        long nValues[10] = {};
        for (int i = 0; i < 10; ++i)
            rows->getLong(i, nValues[i]);
        NotifyRecord& record = m_Settings[nValues[0]];
        record.nEnabled = nValues[1];
        for (int i = 0; i < 3; ++i) {
            record.nParam[i] = nValues[2 + i];
            // The table holds hours, the record seconds: 24 becomes 86400, which can be added to a
            // time.
            record.nFreq[i] = static_cast<int64_t>(nValues[5 + i]) * kNotifySecondsPerHour;
        }
        record.nLevel = nValues[8];
        record.nTime = nValues[9];
    }
    return true;
}

bool CQvNotifyManager::IsVuvNotifyEnabled() const
{
    DBManager::ProcessManagerUser manager;
    CApiError unavailable;
    ApiDatabase* pDatabase = sysdb::Connection(manager.Get(), unavailable);
    if (pDatabase == nullptr) {
        LogNotifySettingsFailure(nullptr, "notification_settings");
        return false;
    }
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery("SELECT flag FROM notification_settings LIMIT 1"));
    if (!rows) {
        LogNotifySettingsFailure(pDatabase, "notification_settings");
        return false;
    }
    if (rows->Next() != 0)
        return false;
    return (sysdb::ColumnLong(*rows, 0) & kStandbyRestoreBits) == kStandbyRestoreBits;
}

bool CQvNotifyManager::IsNotificationDue(int64_t nType, int64_t nLevel, int64_t nNow)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_bLoaded) {
        if (!LoadSettings())
            return false;
        m_bLoaded = true;
    }
    NotifyRecord& record = m_Settings[nType];
    if (record.nEnabled == 0)
        return false;
    // Levels 1 to 3 index nFreq at 0 to 2; the test keeps other levels from reading outside the
    // array.
    const bool bLevelInRange = nLevel >= 1 && nLevel <= 3;
    bool bDue = false;
    switch (nType) {
    case 1:
        bDue = bLevelInRange && static_cast<int32_t>(record.nFreq[nLevel - 1]) == 0;
        break;
    case 2:
    case 3:
        // A changed level is due at once. An unchanged one waits: level 2 at 24 hours, last due at
        // 1000000, is due again from 1086400. Outside 1 to 3 only a change counts.
        bDue = nLevel != record.nLevel || (bLevelInRange && record.nTime + record.nFreq[nLevel - 1] <= nNow);
        break;
    case 8:
    case 9:
    case 10:
    case 12:
    case 15:
        bDue = true;
        break;
    case 11: {
        const int64_t nHour = NotifyLocalHour(nNow);
        const int64_t nFrom = record.nParam[0];
        const int64_t nTo = record.nParam[1];
        // Both bounds are exclusive: 8 and 18 allow hours 9 to 17, while 22 and 6 run over
        // midnight and allow 23 and 0 to 5.
        const bool bInHours = nFrom < nTo ? (nHour > nFrom && nHour < nTo) : (nHour > nFrom || nHour < nTo);
        bDue = record.nTime + record.nFreq[0] <= nNow && bInHours;
        break;
    }
    default:
        break;
    }
    if (bDue) {
        record.nLevel = nLevel;
        record.nTime = nNow;
    }
    return bDue;
}

void CQvNotifyManager::SendNotification(int64_t nType, const std::string& sBody, const std::string& sSubject,
                                        int64_t nLevel)
{
    // The mutex is free again after this call, so a slow mail server does not hold up other
    // decisions.
    if (!IsNotificationDue(nType, nLevel, static_cast<int64_t>(std::time(nullptr))))
        return;
    CApiError error;
    if (!g_SmtpSender.SendToLocation(sBody, sSubject, error))
        LogApiError(error, "", 0, "");
}
