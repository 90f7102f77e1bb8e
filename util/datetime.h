// Calendar arithmetic in the server's local time zone: billing-month bounds,
// dates some months or days back, start and end of a day, same-day tests.
//
// Every function that returns a time breaks its input (or the current time)
// down into local time, changes fields, sets the daylight-saving flag to -1
// and converts back with QV_mktime, which normalises out-of-range fields
// (day 0 is the last day of the previous month, month 12 January of the next
// year, ...).  Times are seconds since the epoch; the conversion result is
// returned as is (-1 when the system cannot represent the date).
//
// Month lengths follow the Gregorian rule (2000 is a leap year, 2100 is not).
//
// Every function may run in any thread: QV_mktime guards the time-zone data.
#pragma once

#include <cstdint>
#include <ctime>

// ---- relative to now -------------------------------------------------------
//
// The functions with a trailing tNow argument do the same arithmetic relative
// to the given time instead of the current one (reports that fix "now" once,
// and tests).

// The current time, broken down and converted back.
int64_t GetCurrentTimeNormalized();

// The current time minus n seconds, minutes, hours or days of fixed length
// (a day is 86,400 seconds, whatever daylight saving does).
int64_t GetSecondsAgo(int n);
int64_t GetMinutesAgo(int n);
int64_t GetHoursAgo(int n);
int64_t GetDaysAgo(int n);

// Now with the day of month increased by n: calendar days, same clock time.
int64_t GetDaysFromNow(int n);
// The same (the local time, calendar normalised, nDays may be negative),
// from now or from tNow.
int64_t TimeAfterDays(int nDays);
int64_t TimeAfterDays(int nDays, int64_t tNow);

// Now moved back n calendar days, same clock time.
int64_t GetCalendarDaysAgo(int n);
int64_t GetCalendarDaysAgo(int n, int64_t tNow);

// Now moved back / forward n months, the day capped at the new month's
// length, same clock time.
int64_t GetMonthsAgo(int n);
int64_t GetMonthsFromNow(int n);

// The last day of the month n months back, at 23:59:59 when bEndOfDay is
// true, else at 00:00:00.
int64_t GetEndOfMonthMonthsAgo(int n, bool bEndOfDay);
int64_t GetEndOfMonthMonthsAgo(int n, bool bEndOfDay, int64_t tNow);

// The first day of the month n months back, 00:00:00.
int64_t GetStartOfMonthMonthsAgo(int n);
int64_t GetStartOfMonthMonthsAgo(int n, int64_t tNow);

// Billing period that closes on a day of the month: when today's day of month
// is greater than nDay the period is the current month, otherwise the
// previous one.  Start is its first day 00:00:00, end its last day 23:59:59.
int64_t GetPeriodStartForDay(int nDay);
int64_t GetPeriodStartForDay(int nDay, int64_t tNow);
int64_t GetPeriodEndForDay(int nDay);
int64_t GetPeriodEndForDay(int nDay, int64_t tNow);

// ---- relative to a given time ---------------------------------------------

// The time of the record after setting its daylight-saving flag to -1 (the
// record is normalised in place).
int64_t MakeLocalTime(struct tm& tmLocal);

// Day of month increased by n (calendar days, same clock time).
int64_t AddCalendarDays(int64_t t, int n);

// Moved back / forward n months, the day capped at the new month's length.
// A negative n moves the other way.
int64_t SubtractMonths(int64_t t, int n);
int64_t AddMonths(int64_t t, int n);

// Moved forward n months, the day set to that month's last day, clock kept.
int64_t GetMonthEndAfterMonths(int64_t t, int n);

// Set t to the same day at 00:00:00 / 23:59:59, or to the first day of its
// month at 00:00:00 / the last day at 23:59:59; each also returns the new t.
int64_t GetStartOfDay(int64_t& t);
int64_t GetEndOfDay(int64_t& t);
int64_t GetStartOfMonth(int64_t& t);
int64_t GetEndOfMonth(int64_t& t);

// The day of month set to nDay (0 counts as 1), capped at the month length.
// A negative day counts back from the end of the previous month (-1 is its
// second-to-last day).
int64_t SetDayOfMonth(int64_t t, int nDay);
// 0 when nDay is below -31 or above 31, otherwise as SetDayOfMonth.
int64_t SetDayOfMonthChecked(int nDay, int64_t t);

// Units of GetPeriodBoundary.
enum enumPeriodUnit {
    PeriodUnitYear = 1,
    PeriodUnitMonth = 2,
    PeriodUnitDay = 3,
    PeriodUnitHour = 4,
    PeriodUnitMinute = 5
};

// The start (bStart true) or the end of the unit that contains t: the first
// or last second of its year, month, day, hour or minute.  Any other unit
// leaves the time as it is.
int64_t GetPeriodBoundary(int nUnit, bool bStart, int64_t t);

// ---- tests and fields ------------------------------------------------------

// Length of the month (0-11; other values count on into other years) of the
// year given as years since 1900.
int GetDaysInMonth(int nYearsSince1900, int nMonth);

// Caps the record's day of month at its month's length; returns that length.
int ClampDayToMonth(struct tm& tmLocal);

// True when both times have the same local year, month and day of month.
bool IsSameDay(int64_t t1, int64_t t2);

// True when the day of month of t is the last of its month.
bool IsLastDayOfMonth(int64_t t);

// For the unit "day": whole days (86,400 seconds) between the two times, in
// either order.  0 for any other unit (and for none).
int GetDaysBetween(const char* pszUnit, int64_t t1, int64_t t2);

// One field of the local broken-down time: seconds, minutes, hours, day of
// month 1-31, day of week (0 Sunday), day of year 0-365, month 0-11, years
// since 1900.  -1 for a null pointer.
int GetSecondOf(const int64_t* pTime);
int GetMinuteOf(const int64_t* pTime);
int GetHourOf(const int64_t* pTime);
int GetDayOfMonthOf(const int64_t* pTime);
int GetDayOfWeekOf(const int64_t* pTime);
int GetDayOfYearOf(const int64_t* pTime);
int GetMonthOf(const int64_t* pTime);
int GetYearOf(const int64_t* pTime);
