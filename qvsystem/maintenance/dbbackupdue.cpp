/*
 * Decides from a given local time whether the daily backup may start: the hour must lie in the
 * window and the day's key must differ from the last marked one.
 */
#include "qvsystem/maintenance/dbbackupdue.h"

bool IsHourInBackupWindow(int nFirstHour, int nLastHour, int nHour)
{
    if (nFirstHour < nLastHour)
        return nFirstHour <= nHour && nHour <= nLastHour;
    if (nFirstHour > nLastHour)
        return nHour >= nFirstHour || nHour <= nLastHour;
    return nHour == nFirstHour;
}

long CDbBackupDue::DayKey(const std::tm& localNow)
{
    // tm_yday stays below 1000, so two days never share a key: 1 January 2025 gives 125 * 1000 + 0
    // = 125000.
    return static_cast<long>(localNow.tm_year) * 1000 + localNow.tm_yday;
}

bool CDbBackupDue::IsDue(const SDbBackupWindow& window, const std::tm& localNow) const
{
    if (window.bDisabled || !IsHourInBackupWindow(window.nFirstHour, window.nLastHour, localNow.tm_hour))
        return false;
    return DayKey(localNow) != m_nLastStartDay;
}

void CDbBackupDue::MarkStarted(const std::tm& localNow)
{
    m_nLastStartDay = DayKey(localNow);
}
