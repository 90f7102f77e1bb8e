// The process's time zone for the length of a test, and local times from
// calendar fields in it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/platform.h"

// Sets TZ to the zone while the object lives; the zone before (or none)
// comes back at its end.  Tests that use it must not run threads that read
// the zone meanwhile.
class CScopedTimeZone {
public:
    explicit CScopedTimeZone(const char* pszZone)
    {
        const char* pszOld = std::getenv("TZ");
        m_bHadZone = pszOld != nullptr;
        if (m_bHadZone)
            m_sOldZone = pszOld;
        QV_setenv("TZ", pszZone, 1);
        tzset();
    }
    ~CScopedTimeZone()
    {
        if (m_bHadZone)
            QV_setenv("TZ", m_sOldZone.c_str(), 1);
        else
            QV_unsetenv("TZ");
        tzset();
    }
    CScopedTimeZone(const CScopedTimeZone&) = delete;
    CScopedTimeZone& operator=(const CScopedTimeZone&) = delete;

private:
    bool m_bHadZone = false;
    std::string m_sOldZone;
};

// Seconds since 1970 of a local time (month 1-12), daylight saving as the
// current zone has it on that day.
inline int64_t LocalTime(int nYear, int nMonth, int nDay, int nHour = 0, int nMinute = 0, int nSecond = 0)
{
    struct tm tmLocal {};
    tmLocal.tm_year = nYear - 1900;
    tmLocal.tm_mon = nMonth - 1;
    tmLocal.tm_mday = nDay;
    tmLocal.tm_hour = nHour;
    tmLocal.tm_min = nMinute;
    tmLocal.tm_sec = nSecond;
    tmLocal.tm_isdst = -1;
    return static_cast<int64_t>(QV_mktime(&tmLocal));
}
