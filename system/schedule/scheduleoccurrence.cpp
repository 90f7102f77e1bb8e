/*
 * Decides from a schedule row, its last start and the current time whether today has an
 * occurrence, and computes that occurrence's start and end. The current time is first broken into
 * a local date; the row's category then selects a rule that compares it with the date of the last
 * start, using day numbers, week starts or months. Only when the rule agrees are the row's clock
 * times placed on today's date. Nothing is kept between calls.
 */
#include "system/schedule/scheduleoccurrence.h"

#include "ombrixapi/records/schedulerecords.h"
#include "platform/platform.h"

// Named so that the helpers stay apart from other files' in a unity build.
namespace scheduleoccur {
namespace {

constexpr int kOrdinalLast = 4;
constexpr int kKindAnyDay = 7;
constexpr int kKindWorkingDay = 8;
constexpr int kKindWeekendDay = 9;
constexpr uint32_t kOrdinalCodeBit = 0x80000000u;

// A local calendar date.
struct Date {
    int year = 1970;
    int month = 1;  // 1-12
    int day = 1;
    int wday = 4;   // 0 Sunday
};

Date LocalDate(int64_t t)
{
    struct tm local {};
    PlatformLocalTime(static_cast<long>(t), &local);
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday};
}

bool IsLeapYear(int nYear)
{
    return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
}

int DaysInMonth(int nYear, int nMonth)
{
    // nMonth must be 1 to 12, as it indexes the table unchecked.
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return nMonth == 2 && IsLeapYear(nYear) ? 29 : kDays[nMonth - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DayNumber(int nYear, int nMonth, int nDay)
{
    // Years begin in March here, which puts the leap day at the end. For 1970-01-01, y is 1969,
    // era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0.
    const int64_t y = nMonth <= 2 ? nYear - 1 : nYear;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (nMonth + (nMonth > 2 ? -3 : 9)) + 2) / 5 + nDay - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t DayNumber(const Date& d)
{
    return DayNumber(d.year, d.month, d.day);
}

// The date plus n months, a day the month lacks running over into the next.
Date AddMonths(const Date& d, int nMonths)
{
    // Months are counted from year 0 so that years carry by division: December 2023 plus 2 is
    // index 24289, which is year 2024, remainder 1, so February.
    const int64_t nIndex = int64_t{d.year} * 12 + (d.month - 1) + nMonths;
    Date r;
    r.year = static_cast<int>(nIndex >= 0 ? nIndex / 12 : (nIndex - 11) / 12);
    r.month = static_cast<int>(nIndex - int64_t{r.year} * 12) + 1;
    r.day = d.day;
    const int nDays = DaysInMonth(r.year, r.month);
    // A day is at most 3 beyond the month's length, so one carry is enough: 31 December 2023 plus
    // 2 months becomes 2 March 2024.
    if (r.day > nDays) {
        r.day -= nDays;
        if (++r.month > 12) {
            r.month = 1;
            ++r.year;
        }
    }
    return r;
}

int WeekdayOf(int nDay, const struct tm& today)
{
    // The remainder of a negative number is negative in C++, hence the added 7. With today
    // Wednesday the 15th, day 1 gives -11 % 7 = -4, then 3, Wednesday.
    return ((today.tm_wday + (nDay - today.tm_mday)) % 7 + 7) % 7;
}

bool IsOfKind(int nWeekday, int nKind)
{
    if (nKind == kKindWorkingDay)
        return nWeekday >= 1 && nWeekday <= 5;
    if (nKind == kKindWeekendDay)
        return nWeekday == 0 || nWeekday == 6;
    if (nKind == kKindAnyDay)
        return true;
    return nWeekday == nKind;
}

// Local time of the date's day (plus nAddDays) at the hour and minute of
// tClock, second 0; the platform's zone rules decide hours that a change of
// daylight saving skips or repeats.
int64_t AtClockOf(const Date& d, int64_t nAddDays, int64_t tClock)
{
    struct tm clock {};
    PlatformLocalTime(static_cast<long>(tClock), &clock);
    struct tm when {};
    when.tm_year = d.year - 1900;
    when.tm_mon = d.month - 1;
    // This may pass the month's end, such as day 32 for the 31st plus 1; QV_mktime is left to
    // carry it into the next month.
    when.tm_mday = d.day + static_cast<int>(nAddDays);
    when.tm_hour = clock.tm_hour;
    when.tm_min = clock.tm_min;
    when.tm_sec = 0;
    when.tm_isdst = -1;
    return static_cast<int64_t>(QV_mktime(&when));
}

bool HasOccurrenceToday(const ScheduleList& row, int64_t tLastStart, const Date& today, const struct tm& tmToday)
{
    // A last start of 0 still converts to a date around 1970-01-01, so the rules that use that
    // date test bNoLast as well.
    const bool bNoLast = tLastStart == 0;
    const Date last = LocalDate(tLastStart);
    const int64_t nToday = DayNumber(today);
    const int64_t nLast = DayNumber(last);
    switch (row.category) {
    case 1:
        // With type_every 3 and a last start on day 100, days 101 and 102 have none; day 100
        // itself and every day from 103 on do.
        return bNoLast || nToday == nLast || nToday >= nLast + row.type_every;
    case 2: {
        if ((row.type_para & (int64_t{1} << today.wday)) == 0)
            return false;
        if (bNoLast)
            return true;
        // Whole calendar weeks between the Sundays that begin the two weeks.
        const int64_t nWeeks = ((nToday - today.wday) - (nLast - last.wday)) / 7;
        // Week 0 lets the other days of the mask run in the week of the last start. With
        // type_every 2, the next calendar week gives 1 and is skipped, the one after gives 2.
        return nWeeks <= 0 || nWeeks >= row.type_every;
    }
    case 3: {
        const uint32_t nCode = static_cast<uint32_t>(row.type_para);
        if ((nCode & kOrdinalCodeBit) == 0) {
            // A code of 31 therefore has no occurrence in a month of 30 days.
            if (today.day != static_cast<int>(nCode & 0xff))
                return false;
            return bNoLast || nToday == nLast || nToday >= DayNumber(AddMonths(last, row.type_every));
        }
        if (!IsNthDayOfMonth(static_cast<int>((nCode >> 8) & 0xff), static_cast<int>(nCode & 0xff), tmToday))
            return false;
        if (bNoLast || (last.year == today.year && last.month == today.month))
            return true;
        const Date due = AddMonths(last, row.type_every);
        // Months are compared without days because the selected date moves: a second Tuesday on 14
        // May is followed by one on 11 June, which a comparison with 14 June would reject.
        return today.year * 12 + today.month >= due.year * 12 + due.month;
    }
    case 4:
        return bNoLast;
    case 5:
        // A start at or after from_time uses the occurrence up; an earlier one does not, so a row
        // moved to a later from_time can run again.
        return DayNumber(LocalDate(row.from_time)) == nToday && tLastStart < row.from_time;
    default:
        return false;
    }
}

} // namespace
} // namespace scheduleoccur

bool IsNthDayOfMonth(int nOrdinal, int nDayKind, const struct tm& today)
{
    using namespace scheduleoccur;
    if (nDayKind < 0 || nDayKind > kKindWeekendDay || nOrdinal < 0 || nOrdinal > kOrdinalLast)
        return false;
    if (!IsOfKind(today.tm_wday, nDayKind))
        return false;
    const int nDays = DaysInMonth(today.tm_year + 1900, today.tm_mon + 1);
    if (nOrdinal == kOrdinalLast) {
        // Today is already of the kind, so it is the last one unless a later day matches. For
        // working days in a month ending on Sunday the 31st, Friday the 29th is selected.
        for (int nDay = today.tm_mday + 1; nDay <= nDays; ++nDay)
            if (IsOfKind(WeekdayOf(nDay, today), nDayKind))
                return false;
        return true;
    }
    int nCount = 0;
    for (int nDay = 1; nDay <= today.tm_mday; ++nDay)
        if (IsOfKind(WeekdayOf(nDay, today), nDayKind))
            ++nCount;
    // The count includes today. If the 14th is a Tuesday, the Tuesdays so far are the 7th and
    // 14th, so the count of 2 matches ordinal 1.
    return nCount == nOrdinal + 1;
}

bool EvaluateScheduleOccurrence(const ScheduleList& row, int64_t tLastStart, int64_t tNow, ScheduleOccurrence& out)
{
    using namespace scheduleoccur;
    struct tm tmToday {};
    PlatformLocalTime(static_cast<long>(tNow), &tmToday);
    const Date today{tmToday.tm_year + 1900, tmToday.tm_mon + 1, tmToday.tm_mday, tmToday.tm_wday};
    if (!HasOccurrenceToday(row, tLastStart, today, tmToday))
        return false;
    out.start_time = AtClockOf(today, 0, row.from_time);
    // A window from 22:00 to 06:00 needs end_after 1 to end tomorrow. An end_time of 0 is passed
    // through, since converting it would yield a real clock time.
    out.end_time = row.end_time == 0 ? 0 : AtClockOf(today, row.end_after, row.end_time);
    out.allow_speed_control = row.allow_speed_control != 0;
    return true;
}
