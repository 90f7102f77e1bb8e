// Local-time calendar arithmetic: month ends, leap years, the daylight-saving
// changes of a real zone (Europe/Berlin: 2024-03-31 02:00 -> 03:00 and
// 2024-10-27 03:00 -> 02:00), billing periods and the field getters.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/timezone.h"
#include "platform/platform.h"
#include "util/datetime.h"

namespace {

// Runs every test in a zone with daylight saving and restores the zone of
// the process afterwards.
class DateTimeTest : public ::testing::Test {
protected:
    CScopedTimeZone m_Zone{"Europe/Berlin"};
};

// "YYYY-MM-DD HH:MM:SS ZONE" of a time, so that failures read as dates.
std::string Text(int64_t t)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tmLocal {};
    localtime_r(&tt, &tmLocal);
    char sz[64];
    strftime(sz, sizeof(sz), "%Y-%m-%d %H:%M:%S %Z", &tmLocal);
    return sz;
}

TEST_F(DateTimeTest, MonthLengthsFollowTheGregorianCalendar)
{
    struct Case {
        int nYearsSince1900;
        int nMonth;
        int nDays;
    } cases[] = {
        {124, 1, 29}, {123, 1, 28}, {100, 1, 29}, {200, 1, 28}, {0, 1, 28},  {500, 1, 29},
        {123, 0, 31}, {123, 2, 31}, {123, 3, 30}, {123, 4, 31}, {123, 5, 30}, {123, 6, 31},
        {123, 7, 31}, {123, 8, 30}, {123, 9, 31}, {123, 10, 30}, {123, 11, 31},
        // Months outside 0-11 count on into the neighbouring years.
        {123, 13, 29}, {124, -1, 31}, {124, -11, 28},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDaysInMonth(c.nYearsSince1900, c.nMonth), c.nDays)
            << c.nYearsSince1900 << "/" << c.nMonth;
}

TEST_F(DateTimeTest, ClampDayToMonthCapsOnlyTooLargeDays)
{
    struct tm tmLocal {};
    tmLocal.tm_year = 124;
    tmLocal.tm_mon = 3;
    tmLocal.tm_mday = 31;
    EXPECT_EQ(ClampDayToMonth(tmLocal), 30);
    EXPECT_EQ(tmLocal.tm_mday, 30);

    tmLocal.tm_mon = 1;
    tmLocal.tm_mday = 15;
    EXPECT_EQ(ClampDayToMonth(tmLocal), 29);
    EXPECT_EQ(tmLocal.tm_mday, 15);
}

TEST_F(DateTimeTest, MonthMovesCapTheDayAndKeepTheClock)
{
    struct Case {
        int64_t (*pMove)(int64_t, int);
        int64_t t;
        int n;
        int64_t tExpected;
    } cases[] = {
        {SubtractMonths, LocalTime(2024, 3, 31, 10, 20, 30), 1, LocalTime(2024, 2, 29, 10, 20, 30)},
        {SubtractMonths, LocalTime(2023, 3, 31, 10, 20, 30), 1, LocalTime(2023, 2, 28, 10, 20, 30)},
        {SubtractMonths, LocalTime(2024, 3, 31, 10, 20, 30), 12, LocalTime(2023, 3, 31, 10, 20, 30)},
        {SubtractMonths, LocalTime(2024, 3, 31, 10, 20, 30), 13, LocalTime(2023, 2, 28, 10, 20, 30)},
        {SubtractMonths, LocalTime(2024, 1, 15, 8), 1, LocalTime(2023, 12, 15, 8)},
        {SubtractMonths, LocalTime(2024, 5, 31, 8), 0, LocalTime(2024, 5, 31, 8)},
        {SubtractMonths, LocalTime(2024, 5, 31, 8), 25, LocalTime(2022, 4, 30, 8)},
        {AddMonths, LocalTime(2023, 1, 31, 9), 1, LocalTime(2023, 2, 28, 9)},
        {AddMonths, LocalTime(2024, 1, 31, 9), 1, LocalTime(2024, 2, 29, 9)},
        {AddMonths, LocalTime(2024, 1, 31, 9), 13, LocalTime(2025, 2, 28, 9)},
        {AddMonths, LocalTime(2023, 1, 31, 9), 13, LocalTime(2024, 2, 29, 9)},
        {AddMonths, LocalTime(2023, 12, 15, 9), 1, LocalTime(2024, 1, 15, 9)},
        {AddMonths, LocalTime(2023, 11, 30, 9), 3, LocalTime(2024, 2, 29, 9)},
        {AddMonths, LocalTime(2024, 3, 31, 9), -1, LocalTime(2024, 2, 29, 9)},
        {SubtractMonths, LocalTime(2024, 1, 31, 9), -1, LocalTime(2024, 2, 29, 9)},
        // Across the spring change: same clock time, one hour fewer.
        {SubtractMonths, LocalTime(2024, 4, 15, 12), 1, LocalTime(2024, 3, 15, 12)},
        {GetMonthEndAfterMonths, LocalTime(2023, 1, 15, 9, 30), 1, LocalTime(2023, 2, 28, 9, 30)},
        {GetMonthEndAfterMonths, LocalTime(2023, 1, 15, 9, 30), 0, LocalTime(2023, 1, 31, 9, 30)},
        {GetMonthEndAfterMonths, LocalTime(2023, 12, 10, 9, 30), 2, LocalTime(2024, 2, 29, 9, 30)},
        {GetMonthEndAfterMonths, LocalTime(2099, 12, 10, 9, 30), 2, LocalTime(2100, 2, 28, 9, 30)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.pMove(c.t, c.n)), Text(c.tExpected)) << Text(c.t) << " by " << c.n;

    EXPECT_EQ(SubtractMonths(LocalTime(2024, 4, 15, 12), 1), LocalTime(2024, 4, 15, 12) - 31 * 86400 + 3600);
}

TEST_F(DateTimeTest, CalendarDaysCrossMonthAndYearEnds)
{
    struct Case {
        int64_t t;
        int n;
        int64_t tExpected;
    } cases[] = {
        {LocalTime(2024, 2, 28, 10), 1, LocalTime(2024, 2, 29, 10)},
        {LocalTime(2023, 2, 28, 10), 1, LocalTime(2023, 3, 1, 10)},
        {LocalTime(2024, 12, 31, 23, 59, 59), 1, LocalTime(2025, 1, 1, 23, 59, 59)},
        {LocalTime(2024, 3, 1, 10), -1, LocalTime(2024, 2, 29, 10)},
        {LocalTime(2024, 3, 10, 10), -40, LocalTime(2024, 1, 30, 10)},
        {LocalTime(2024, 3, 10, 10), 0, LocalTime(2024, 3, 10, 10)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(AddCalendarDays(c.t, c.n)), Text(c.tExpected)) << Text(c.t) << " + " << c.n;
        EXPECT_EQ(Text(GetCalendarDaysAgo(-c.n, c.t)), Text(c.tExpected)) << Text(c.t) << " + " << c.n;
        EXPECT_EQ(Text(TimeAfterDays(c.n, c.t)), Text(c.tExpected)) << Text(c.t) << " + " << c.n;
    }
    EXPECT_EQ(Text(GetCalendarDaysAgo(10, LocalTime(2024, 1, 5, 7))), Text(LocalTime(2023, 12, 26, 7)));
}

TEST_F(DateTimeTest, CalendarDaysKeepTheClockAcrossDaylightSavingChanges)
{
    int64_t tSpring = LocalTime(2024, 3, 30, 12);
    EXPECT_EQ(AddCalendarDays(tSpring, 1), tSpring + 86400 - 3600);
    EXPECT_EQ(Text(AddCalendarDays(tSpring, 1)), "2024-03-31 12:00:00 CEST");
    EXPECT_EQ(GetCalendarDaysAgo(1, tSpring + 86400 - 3600), tSpring);

    int64_t tAutumn = LocalTime(2024, 10, 26, 12);
    EXPECT_EQ(AddCalendarDays(tAutumn, 1), tAutumn + 86400 + 3600);
    EXPECT_EQ(Text(AddCalendarDays(tAutumn, 1)), "2024-10-27 12:00:00 CET");

    // A clock time the change skips lands on that day all the same.
    int64_t tSkipped = AddCalendarDays(LocalTime(2024, 3, 30, 2, 30), 1);
    EXPECT_TRUE(IsSameDay(tSkipped, LocalTime(2024, 3, 31, 12))) << Text(tSkipped);
}

TEST_F(DateTimeTest, RelativeToNow)
{
    int64_t tBefore = time(nullptr);
    int64_t tNormalized = GetCurrentTimeNormalized();
    int64_t tDayAhead = GetDaysAgo(-1);
    int64_t tSeconds = GetSecondsAgo(30);
    int64_t tMinutes = GetMinutesAgo(INT_MAX);
    int64_t tHours = GetHoursAgo(-5);
    int64_t tDays = GetDaysAgo(30000);
    int64_t tCalendarAhead = GetDaysFromNow(1);
    int64_t tMonthBack = GetMonthsAgo(1);
    int64_t tMonthAhead = GetMonthsFromNow(1);
    int64_t tAfter = time(nullptr);
    // The fixed steps are exact multiples, also beyond a 32-bit product.
    auto Within = [&](int64_t t, int64_t nOffset) { return t >= tBefore + nOffset && t <= tAfter + nOffset; };
    EXPECT_TRUE(Within(tNormalized, 0));
    EXPECT_TRUE(Within(tDayAhead, 86400));
    EXPECT_TRUE(Within(tSeconds, -30));
    EXPECT_TRUE(Within(tMinutes, -static_cast<int64_t>(INT_MAX) * 60));
    EXPECT_TRUE(Within(tHours, 5 * 3600));
    EXPECT_TRUE(Within(tDays, -30000LL * 86400));
    // The calendar steps agree with the same steps from a fixed time.
    EXPECT_GE(tCalendarAhead, AddCalendarDays(tBefore, 1));
    EXPECT_LE(tCalendarAhead, AddCalendarDays(tAfter, 1));
    EXPECT_GE(tMonthBack, SubtractMonths(tBefore, 1));
    EXPECT_LE(tMonthBack, SubtractMonths(tAfter, 1));
    EXPECT_GE(tMonthAhead, AddMonths(tBefore, 1));
    EXPECT_LE(tMonthAhead, AddMonths(tAfter, 1));
    int64_t tMonthStart = tAfter;
    int64_t tMonthEnd = tAfter;
    EXPECT_EQ(GetStartOfMonthMonthsAgo(0), GetStartOfMonth(tMonthStart));
    EXPECT_EQ(GetEndOfMonthMonthsAgo(0, true), GetEndOfMonth(tMonthEnd));
}

TEST_F(DateTimeTest, BillingPeriodsCloseOnTheGivenDay)
{
    int64_t tOn10th = LocalTime(2024, 3, 10, 15);
    int64_t tOn11th = LocalTime(2024, 3, 11, 0, 0, 1);
    EXPECT_EQ(Text(GetPeriodStartForDay(10, tOn10th)), "2024-02-01 00:00:00 CET");
    EXPECT_EQ(Text(GetPeriodEndForDay(10, tOn10th)), "2024-02-29 23:59:59 CET");
    EXPECT_EQ(Text(GetPeriodStartForDay(10, tOn11th)), "2024-03-01 00:00:00 CET");
    EXPECT_EQ(Text(GetPeriodEndForDay(10, tOn11th)), "2024-03-31 23:59:59 CEST");
    // January steps back into the previous year.
    EXPECT_EQ(Text(GetPeriodStartForDay(10, LocalTime(2024, 1, 5))), "2023-12-01 00:00:00 CET");
    EXPECT_EQ(Text(GetPeriodEndForDay(10, LocalTime(2024, 1, 5))), "2023-12-31 23:59:59 CET");
    // Day 31 always means the previous month.
    EXPECT_EQ(Text(GetPeriodStartForDay(31, LocalTime(2024, 3, 31, 23))), "2024-02-01 00:00:00 CET");

    int64_t tNow = LocalTime(2024, 3, 31, 12);
    EXPECT_EQ(Text(GetEndOfMonthMonthsAgo(1, true, tNow)), "2024-02-29 23:59:59 CET");
    EXPECT_EQ(Text(GetEndOfMonthMonthsAgo(1, false, tNow)), "2024-02-29 00:00:00 CET");
    EXPECT_EQ(Text(GetEndOfMonthMonthsAgo(14, true, tNow)), "2023-01-31 23:59:59 CET");
    EXPECT_EQ(Text(GetEndOfMonthMonthsAgo(0, true, tNow)), "2024-03-31 23:59:59 CEST");
    EXPECT_EQ(Text(GetStartOfMonthMonthsAgo(4, tNow)), "2023-11-01 00:00:00 CET");
    EXPECT_EQ(Text(GetStartOfMonthMonthsAgo(0, tNow)), "2024-03-01 00:00:00 CET");
}

TEST_F(DateTimeTest, PeriodBoundaries)
{
    int64_t t = LocalTime(2024, 2, 14, 13, 45, 27);
    struct Case {
        int nUnit;
        const char* pszStart;
        const char* pszEnd;
    } cases[] = {
        {PeriodUnitYear, "2024-01-01 00:00:00 CET", "2024-12-31 23:59:59 CET"},
        {PeriodUnitMonth, "2024-02-01 00:00:00 CET", "2024-02-29 23:59:59 CET"},
        {PeriodUnitDay, "2024-02-14 00:00:00 CET", "2024-02-14 23:59:59 CET"},
        {PeriodUnitHour, "2024-02-14 13:00:00 CET", "2024-02-14 13:59:59 CET"},
        {PeriodUnitMinute, "2024-02-14 13:45:00 CET", "2024-02-14 13:45:59 CET"},
        {0, "2024-02-14 13:45:27 CET", "2024-02-14 13:45:27 CET"},
        {6, "2024-02-14 13:45:27 CET", "2024-02-14 13:45:27 CET"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(GetPeriodBoundary(c.nUnit, true, t)), c.pszStart) << c.nUnit;
        EXPECT_EQ(Text(GetPeriodBoundary(c.nUnit, false, t)), c.pszEnd) << c.nUnit;
    }
    EXPECT_EQ(Text(GetPeriodBoundary(PeriodUnitMonth, false, LocalTime(2100, 2, 3))), "2100-02-28 23:59:59 CET");
}

TEST_F(DateTimeTest, DayAndMonthBoundsUpdateTheirArgument)
{
    int64_t t = LocalTime(2024, 2, 10, 8, 30);
    EXPECT_EQ(GetEndOfMonth(t), LocalTime(2024, 2, 29, 23, 59, 59));
    EXPECT_EQ(t, LocalTime(2024, 2, 29, 23, 59, 59));
    t = LocalTime(2023, 2, 10, 8, 30);
    GetEndOfMonth(t);
    EXPECT_EQ(Text(t), "2023-02-28 23:59:59 CET");
    GetStartOfMonth(t);
    EXPECT_EQ(Text(t), "2023-02-01 00:00:00 CET");

    // The day of the spring change has 23 hours, the autumn one 25.
    int64_t tStart = LocalTime(2024, 3, 31, 12);
    int64_t tEnd = tStart;
    GetStartOfDay(tStart);
    GetEndOfDay(tEnd);
    EXPECT_EQ(Text(tStart), "2024-03-31 00:00:00 CET");
    EXPECT_EQ(Text(tEnd), "2024-03-31 23:59:59 CEST");
    EXPECT_EQ(tEnd - tStart, 23 * 3600 - 1);
    tStart = tEnd = LocalTime(2024, 10, 27, 12);
    EXPECT_EQ(GetEndOfDay(tEnd) - GetStartOfDay(tStart), 25 * 3600 - 1);
}

TEST_F(DateTimeTest, SetDayOfMonth)
{
    int64_t tApril = LocalTime(2024, 4, 17, 6, 5, 4);
    EXPECT_EQ(SetDayOfMonthChecked(32, tApril), 0);
    EXPECT_EQ(SetDayOfMonthChecked(-32, tApril), 0);
    EXPECT_EQ(Text(SetDayOfMonthChecked(0, tApril)), "2024-04-01 06:05:04 CEST");
    EXPECT_EQ(Text(SetDayOfMonthChecked(31, tApril)), "2024-04-30 06:05:04 CEST");
    EXPECT_EQ(Text(SetDayOfMonthChecked(15, tApril)), "2024-04-15 06:05:04 CEST");
    // Negative days count back from the end of the previous month.
    EXPECT_EQ(Text(SetDayOfMonthChecked(-1, tApril)), "2024-03-30 06:05:04 CET");
    EXPECT_EQ(Text(SetDayOfMonth(tApril, 40)), "2024-04-30 06:05:04 CEST");
    EXPECT_EQ(Text(SetDayOfMonth(LocalTime(2023, 2, 3, 6), 29)), "2023-02-28 06:00:00 CET");
}

TEST_F(DateTimeTest, DayTests)
{
    EXPECT_TRUE(IsSameDay(LocalTime(2024, 3, 31, 0), LocalTime(2024, 3, 31, 23, 59, 59)));
    EXPECT_FALSE(IsSameDay(LocalTime(2024, 3, 31, 23, 59, 59), LocalTime(2024, 4, 1)));
    EXPECT_FALSE(IsSameDay(LocalTime(2024, 3, 15), LocalTime(2024, 4, 15)));
    EXPECT_FALSE(IsSameDay(LocalTime(2023, 3, 15), LocalTime(2024, 3, 15)));

    EXPECT_TRUE(IsLastDayOfMonth(LocalTime(2024, 2, 29, 12)));
    EXPECT_TRUE(IsLastDayOfMonth(LocalTime(2023, 2, 28, 12)));
    EXPECT_FALSE(IsLastDayOfMonth(LocalTime(2024, 2, 28, 12)));
    EXPECT_TRUE(IsLastDayOfMonth(LocalTime(2024, 12, 31, 23, 59, 59)));
    EXPECT_FALSE(IsLastDayOfMonth(LocalTime(2024, 4, 1)));
}

TEST_F(DateTimeTest, DaysBetweenCountsWholeDaysForTheUnitDayOnly)
{
    int64_t t = LocalTime(2024, 3, 30, 12);
    struct Case {
        const char* pszUnit;
        int64_t t1;
        int64_t t2;
        int nDays;
    } cases[] = {
        {"day", t, t + 86399, 0},
        {"day", t + 86399, t, 0},
        {"day", t, t + 86400, 1},
        {"day", t + 86400, t, 1},
        {"day", t, t + 10 * 86400 + 5, 10},
        {"day", INT64_MIN, INT64_MAX, INT_MAX},
        {"days", t, t + 10 * 86400, 0},
        {"Day", t, t + 10 * 86400, 0},
        {"month", t, t + 100 * 86400, 0},
        {"", t, t + 10 * 86400, 0},
        {nullptr, t, t + 10 * 86400, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDaysBetween(c.pszUnit, c.t1, c.t2), c.nDays)
            << (c.pszUnit ? c.pszUnit : "(null)") << " " << c.t1 << " " << c.t2;
}

TEST_F(DateTimeTest, FieldGetters)
{
    int64_t t = LocalTime(2024, 2, 29, 13, 45, 27);  // a Thursday
    struct Case {
        int (*pGet)(const int64_t*);
        int nValue;
    } cases[] = {
        {GetSecondOf, 27}, {GetMinuteOf, 45},    {GetHourOf, 13}, {GetDayOfMonthOf, 29},
        {GetDayOfWeekOf, 4}, {GetDayOfYearOf, 59}, {GetMonthOf, 1}, {GetYearOf, 124},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.pGet(&t), c.nValue);
        EXPECT_EQ(c.pGet(nullptr), -1);
    }
}

TEST_F(DateTimeTest, MakeLocalTimeLetsTheConversionDecideDaylightSaving)
{
    // A winter date wrongly marked as summer time still means its clock time.
    struct tm tmLocal {};
    tmLocal.tm_year = 124;
    tmLocal.tm_mon = 0;
    tmLocal.tm_mday = 32;
    tmLocal.tm_hour = 10;
    tmLocal.tm_isdst = 1;
    int64_t t = MakeLocalTime(tmLocal);
    EXPECT_EQ(Text(t), "2024-02-01 10:00:00 CET");
    EXPECT_EQ(tmLocal.tm_mon, 1);
    EXPECT_EQ(tmLocal.tm_mday, 1);
    EXPECT_EQ(tmLocal.tm_isdst, 0);
}

}  // namespace
