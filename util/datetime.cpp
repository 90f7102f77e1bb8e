// Calendar arithmetic in local time: break down, change fields, convert back
// with the normalising conversion.
#include "util/datetime.h"

#include <climits>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace {

constexpr int64_t SECONDS_PER_MINUTE = 60;
constexpr int64_t SECONDS_PER_HOUR = 3600;
constexpr int64_t SECONDS_PER_DAY = 86400;

int64_t Now()
{
    return static_cast<int64_t>(time(nullptr));
}

struct tm BreakDown(int64_t t)
{
    struct tm tmLocal;
    memset(&tmLocal, 0, sizeof(tmLocal));
    PlatformLocalTime(static_cast<long>(t), &tmLocal);
    return tmLocal;
}

// Lets the conversion decide about daylight saving and normalise the fields.
int64_t Convert(struct tm& tmLocal)
{
    tmLocal.tm_isdst = -1;
    return static_cast<int64_t>(QV_mktime(&tmLocal));
}

// A field value computed in 64 bits, kept inside the range of int (the
// conversion then reports a date it cannot represent instead of the
// arithmetic overflowing).
int ClampToInt(int64_t nValue)
{
    if (nValue > INT_MAX)
        return INT_MAX;
    if (nValue < INT_MIN)
        return INT_MIN;
    return static_cast<int>(nValue);
}

int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool IsLeapYear(int64_t nYear)
{
    return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
}

// Moves the record's month by n (back when negative), carrying into the year.
void ShiftMonths(struct tm& tmLocal, int64_t n)
{
    int64_t nMonths = static_cast<int64_t>(tmLocal.tm_year) * 12 + tmLocal.tm_mon + n;
    int64_t nYear = FloorDiv(nMonths, 12);
    tmLocal.tm_year = ClampToInt(nYear);
    tmLocal.tm_mon = static_cast<int>(nMonths - nYear * 12);
}

void AddDays(struct tm& tmLocal, int64_t n)
{
    tmLocal.tm_mday = ClampToInt(tmLocal.tm_mday + n);
}

void SetClock(struct tm& tmLocal, int nHour, int nMinute, int nSecond)
{
    tmLocal.tm_hour = nHour;
    tmLocal.tm_min = nMinute;
    tmLocal.tm_sec = nSecond;
}

void SetStartOfDay(struct tm& tmLocal)
{
    SetClock(tmLocal, 0, 0, 0);
}

void SetEndOfDay(struct tm& tmLocal)
{
    SetClock(tmLocal, 23, 59, 59);
}

void SetLastDayOfMonth(struct tm& tmLocal)
{
    tmLocal.tm_mday = GetDaysInMonth(tmLocal.tm_year, tmLocal.tm_mon);
}

int64_t MovedMonths(int64_t t, int64_t n)
{
    struct tm tmLocal = BreakDown(t);
    ShiftMonths(tmLocal, n);
    ClampDayToMonth(tmLocal);
    return Convert(tmLocal);
}

// The month a billing period closing on nDay falls in: the current one when
// today is past that day, otherwise the previous one.
struct tm PeriodMonth(int nDay, int64_t tNow)
{
    struct tm tmLocal = BreakDown(tNow);
    if (tmLocal.tm_mday <= nDay)
        ShiftMonths(tmLocal, -1);
    return tmLocal;
}

// Changes the record to the start or end of the unit that contains it.
void SetPeriodBoundary(struct tm& tmLocal, int nUnit, bool bStart)
{
    if (nUnit < PeriodUnitYear || nUnit > PeriodUnitMinute)
        return;
    if (bStart) {
        if (nUnit == PeriodUnitYear)
            tmLocal.tm_mon = 0;
        if (nUnit <= PeriodUnitMonth)
            tmLocal.tm_mday = 1;
        if (nUnit <= PeriodUnitDay)
            tmLocal.tm_hour = 0;
        if (nUnit <= PeriodUnitHour)
            tmLocal.tm_min = 0;
        tmLocal.tm_sec = 0;
        return;
    }
    if (nUnit == PeriodUnitYear) {
        tmLocal.tm_mon = 11;
        tmLocal.tm_mday = 31;
    } else if (nUnit == PeriodUnitMonth) {
        SetLastDayOfMonth(tmLocal);
    }
    if (nUnit <= PeriodUnitDay)
        tmLocal.tm_hour = 23;
    if (nUnit <= PeriodUnitHour)
        tmLocal.tm_min = 59;
    tmLocal.tm_sec = 59;
}

int FieldOf(const int64_t* pTime, int tm::*pField)
{
    if (pTime == nullptr)
        return -1;
    struct tm tmLocal = BreakDown(*pTime);
    return tmLocal.*pField;
}

}  // namespace

// ---- relative to now -------------------------------------------------------

int64_t GetCurrentTimeNormalized()
{
    struct tm tmLocal = BreakDown(Now());
    return Convert(tmLocal);
}

// Fixed-length steps: the product is formed in 64 bits so that no n can
// overflow it.
int64_t GetSecondsAgo(int n)
{
    return Now() - static_cast<int64_t>(n);
}

int64_t GetMinutesAgo(int n)
{
    return Now() - static_cast<int64_t>(n) * SECONDS_PER_MINUTE;
}

int64_t GetHoursAgo(int n)
{
    return Now() - static_cast<int64_t>(n) * SECONDS_PER_HOUR;
}

int64_t GetDaysAgo(int n)
{
    return Now() - static_cast<int64_t>(n) * SECONDS_PER_DAY;
}

int64_t GetDaysFromNow(int n)
{
    return AddCalendarDays(Now(), n);
}

int64_t TimeAfterDays(int nDays)
{
    return AddCalendarDays(Now(), nDays);
}

int64_t TimeAfterDays(int nDays, int64_t tNow)
{
    return AddCalendarDays(tNow, nDays);
}

int64_t GetCalendarDaysAgo(int n)
{
    return GetCalendarDaysAgo(n, Now());
}

// Stepping the day of month back and letting the conversion carry into
// earlier months gives the same date as stepping month by month.
int64_t GetCalendarDaysAgo(int n, int64_t tNow)
{
    struct tm tmLocal = BreakDown(tNow);
    AddDays(tmLocal, -static_cast<int64_t>(n));
    return Convert(tmLocal);
}

int64_t GetMonthsAgo(int n)
{
    return SubtractMonths(Now(), n);
}

int64_t GetMonthsFromNow(int n)
{
    return AddMonths(Now(), n);
}

int64_t GetEndOfMonthMonthsAgo(int n, bool bEndOfDay)
{
    return GetEndOfMonthMonthsAgo(n, bEndOfDay, Now());
}

int64_t GetEndOfMonthMonthsAgo(int n, bool bEndOfDay, int64_t tNow)
{
    struct tm tmLocal = BreakDown(tNow);
    ShiftMonths(tmLocal, -static_cast<int64_t>(n));
    SetLastDayOfMonth(tmLocal);
    if (bEndOfDay)
        SetEndOfDay(tmLocal);
    else
        SetStartOfDay(tmLocal);
    return Convert(tmLocal);
}

int64_t GetStartOfMonthMonthsAgo(int n)
{
    return GetStartOfMonthMonthsAgo(n, Now());
}

int64_t GetStartOfMonthMonthsAgo(int n, int64_t tNow)
{
    struct tm tmLocal = BreakDown(tNow);
    ShiftMonths(tmLocal, -static_cast<int64_t>(n));
    tmLocal.tm_mday = 1;
    SetStartOfDay(tmLocal);
    return Convert(tmLocal);
}

int64_t GetPeriodStartForDay(int nDay)
{
    return GetPeriodStartForDay(nDay, Now());
}

int64_t GetPeriodStartForDay(int nDay, int64_t tNow)
{
    struct tm tmLocal = PeriodMonth(nDay, tNow);
    tmLocal.tm_mday = 1;
    SetStartOfDay(tmLocal);
    return Convert(tmLocal);
}

int64_t GetPeriodEndForDay(int nDay)
{
    return GetPeriodEndForDay(nDay, Now());
}

int64_t GetPeriodEndForDay(int nDay, int64_t tNow)
{
    struct tm tmLocal = PeriodMonth(nDay, tNow);
    SetLastDayOfMonth(tmLocal);
    SetEndOfDay(tmLocal);
    return Convert(tmLocal);
}

// ---- relative to a given time ---------------------------------------------

int64_t MakeLocalTime(struct tm& tmLocal)
{
    return Convert(tmLocal);
}

int64_t AddCalendarDays(int64_t t, int n)
{
    struct tm tmLocal = BreakDown(t);
    AddDays(tmLocal, n);
    return Convert(tmLocal);
}

int64_t SubtractMonths(int64_t t, int n)
{
    return MovedMonths(t, -static_cast<int64_t>(n));
}

int64_t AddMonths(int64_t t, int n)
{
    return MovedMonths(t, n);
}

int64_t GetMonthEndAfterMonths(int64_t t, int n)
{
    struct tm tmLocal = BreakDown(t);
    ShiftMonths(tmLocal, n);
    SetLastDayOfMonth(tmLocal);
    return Convert(tmLocal);
}

int64_t GetStartOfDay(int64_t& t)
{
    return t = GetPeriodBoundary(PeriodUnitDay, true, t);
}

int64_t GetEndOfDay(int64_t& t)
{
    return t = GetPeriodBoundary(PeriodUnitDay, false, t);
}

int64_t GetStartOfMonth(int64_t& t)
{
    return t = GetPeriodBoundary(PeriodUnitMonth, true, t);
}

int64_t GetEndOfMonth(int64_t& t)
{
    return t = GetPeriodBoundary(PeriodUnitMonth, false, t);
}

int64_t SetDayOfMonth(int64_t t, int nDay)
{
    struct tm tmLocal = BreakDown(t);
    tmLocal.tm_mday = nDay == 0 ? 1 : nDay;
    ClampDayToMonth(tmLocal);
    return Convert(tmLocal);
}

int64_t SetDayOfMonthChecked(int nDay, int64_t t)
{
    if (nDay < -31 || nDay > 31)
        return 0;
    return SetDayOfMonth(t, nDay);
}

int64_t GetPeriodBoundary(int nUnit, bool bStart, int64_t t)
{
    struct tm tmLocal = BreakDown(t);
    SetPeriodBoundary(tmLocal, nUnit, bStart);
    return Convert(tmLocal);
}

// ---- tests and fields ------------------------------------------------------

int GetDaysInMonth(int nYearsSince1900, int nMonth)
{
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t nYear = static_cast<int64_t>(nYearsSince1900) + 1900 + FloorDiv(nMonth, 12);
    int nIndex = static_cast<int>(nMonth - FloorDiv(nMonth, 12) * 12);
    if (nIndex == 1 && IsLeapYear(nYear))
        return 29;
    return DAYS[nIndex];
}

int ClampDayToMonth(struct tm& tmLocal)
{
    int nLength = GetDaysInMonth(tmLocal.tm_year, tmLocal.tm_mon);
    if (tmLocal.tm_mday > nLength)
        tmLocal.tm_mday = nLength;
    return nLength;
}

bool IsSameDay(int64_t t1, int64_t t2)
{
    struct tm tm1 = BreakDown(t1);
    struct tm tm2 = BreakDown(t2);
    return tm1.tm_year == tm2.tm_year && tm1.tm_mon == tm2.tm_mon && tm1.tm_mday == tm2.tm_mday;
}

bool IsLastDayOfMonth(int64_t t)
{
    struct tm tmLocal = BreakDown(t);
    return tmLocal.tm_mday == GetDaysInMonth(tmLocal.tm_year, tmLocal.tm_mon);
}

int GetDaysBetween(const char* pszUnit, int64_t t1, int64_t t2)
{
    if (pszUnit == nullptr || strcmp(pszUnit, "day") != 0)
        return 0;
    // The difference in unsigned arithmetic cannot overflow.
    uint64_t nDiff = t1 > t2 ? static_cast<uint64_t>(t1) - static_cast<uint64_t>(t2)
                             : static_cast<uint64_t>(t2) - static_cast<uint64_t>(t1);
    uint64_t nDays = nDiff / static_cast<uint64_t>(SECONDS_PER_DAY);
    return nDays > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(nDays);
}

int GetSecondOf(const int64_t* pTime)
{
    return FieldOf(pTime, &tm::tm_sec);
}

int GetMinuteOf(const int64_t* pTime)
{
    return FieldOf(pTime, &tm::tm_min);
}

int GetHourOf(const int64_t* pTime)
{
    return FieldOf(pTime, &tm::tm_hour);
}

int GetDayOfMonthOf(const int64_t* pTime)
{
    return FieldOf(pTime, &tm::tm_mday);
}

int GetDayOfWeekOf(const int64_t* pTime)
{
    return FieldOf(pTime, &tm::tm_wday);
}

int GetDayOfYearOf(const int64_t* pTime)
{
    return FieldOf(pTime, &tm::tm_yday);
}

int GetMonthOf(const int64_t* pTime)
{
    return FieldOf(pTime, &tm::tm_mon);
}

int GetYearOf(const int64_t* pTime)
{
    return FieldOf(pTime, &tm::tm_year);
}
