// When the daily backup of the system database is due: the rule of the
// database backup thread, kept apart from any clock so that it can be
// checked on given times.
#pragma once

#include <ctime>

// The settings the rule reads (qv_config 35, 37 and 38).
struct SDbBackupWindow {
    bool bDisabled = false; // id 35: no daily backup
    int nFirstHour = 0;     // id 37
    int nLastHour = 0;      // id 38
};

// Whether the local hour lies in the window from nFirstHour to nLastHour,
// both included: first < last is the plain range, first > last wraps past
// midnight (hour >= first or hour <= last), first == last is that one hour.
bool IsHourInBackupWindow(int nFirstHour, int nLastHour, int nHour);

// Remembers the local day of the last start, so that the backup starts at
// most once per local day (since the last local midnight).  One instance per
// backup thread; not shared between threads.
class CDbBackupDue {
public:
    // True when the backup is not disabled, the hour of localNow lies in the
    // window and no start was marked on localNow's local day.
    bool IsDue(const SDbBackupWindow& window, const std::tm& localNow) const;
    // Records a start on localNow's local day.
    void MarkStarted(const std::tm& localNow);

private:
    // Local day as year * 1000 + day of the year; -1 before any start.
    static long DayKey(const std::tm& localNow);
    long m_nLastStartDay = -1;
};
