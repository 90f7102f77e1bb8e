// Today's occurrence of a schedule row: a table of (row, last start, now)
// in Europe/Berlin for every recurrence category and day-of-month code,
// with month ends, leap years and both daylight-saving changes, and the
// speed windows of a running schedule.
#include <gtest/gtest.h>

#include <vector>

#include "common/timezone.h"
#include "ombrixapi/records/schedulerecords.h"
#include "system/schedule/scheduleoccurrence.h"
#include "system/schedule/schedulespeed.h"

namespace {

constexpr int64_t kMonWedFri = (1 << 1) | (1 << 3) | (1 << 5);
constexpr int64_t kSundayBit = 1 << 0;

// A day-of-month code: a plain day, or ordinal n of day kind k.
constexpr int64_t Day(int nDay) { return nDay; }
constexpr int64_t Nth(int nOrdinal, int nKind) { return int64_t{0x80000000LL} | (nOrdinal << 8) | nKind; }

struct Date {
    int y, m, d;
};

struct OccurrenceCase {
    const char* pszWhat;
    int nCategory;
    int nEvery;
    int64_t nPara;
    Date last;  // {0,0,0}: no last start
    Date today;
    bool bDue;
};

ScheduleList Row(int nCategory, int nEvery, int64_t nPara, int nHour, int nMinute)
{
    ScheduleList row;
    row.schedule_type = 1;
    row.detail_id = 1;
    row.category = nCategory;
    row.type_every = nEvery;
    row.type_para = nPara;
    row.from_time = LocalTime(2025, 6, 1, nHour, nMinute);
    return row;
}

TEST(ScheduleOccurrence, EveryCategoryAndDayCode)
{
    CScopedTimeZone zone("Europe/Berlin");
    const Date kNone{0, 0, 0};
    const OccurrenceCase cases[] = {
        {"daily, never ran", 1, 1, 0, kNone, {2026, 3, 10}, true},
        {"every 3 days, ran 5 days ago", 1, 3, 0, {2026, 3, 5}, {2026, 3, 10}, true},
        {"every 3 days, ran 2 days ago", 1, 3, 0, {2026, 3, 8}, {2026, 3, 10}, false},
        {"every 3 days, ran 3 days ago", 1, 3, 0, {2026, 3, 7}, {2026, 3, 10}, true},
        {"every 3 days, ran today", 1, 3, 0, {2026, 3, 10}, {2026, 3, 10}, true},
        {"every 2 days across the spring change", 1, 2, 0, {2026, 3, 28}, {2026, 3, 30}, true},
        {"every 2 days across the autumn change", 1, 2, 0, {2026, 10, 24}, {2026, 10, 26}, true},
        {"every 2 days, the day after the autumn change", 1, 2, 0, {2026, 10, 25}, {2026, 10, 26}, false},
        // Weekly on Monday, Wednesday and Friday every second week; ran
        // Monday 9 March 2026.
        {"weekly, same week Wednesday", 2, 2, kMonWedFri, {2026, 3, 9}, {2026, 3, 11}, true},
        {"weekly, same week Friday", 2, 2, kMonWedFri, {2026, 3, 9}, {2026, 3, 13}, true},
        {"weekly, a Tuesday is not in the mask", 2, 2, kMonWedFri, kNone, {2026, 3, 10}, false},
        {"weekly, the skipped week's Monday", 2, 2, kMonWedFri, {2026, 3, 13}, {2026, 3, 16}, false},
        {"weekly, the skipped week's Friday", 2, 2, kMonWedFri, {2026, 3, 13}, {2026, 3, 20}, false},
        {"weekly, two weeks on", 2, 2, kMonWedFri, {2026, 3, 13}, {2026, 3, 23}, true},
        {"weekly, never ran", 2, 2, kMonWedFri, kNone, {2026, 3, 16}, true},
        // The week that begins with the spring change is an hour short: a
        // run that Sunday gives no run one week later.
        {"fortnightly Sunday, a week after the spring change", 2, 2, kSundayBit, {2026, 3, 29}, {2026, 4, 5}, false},
        {"fortnightly Sunday, two weeks after the spring change", 2, 2, kSundayBit, {2026, 3, 29}, {2026, 4, 12},
         true},
        {"fortnightly Sunday, a week after the autumn change", 2, 2, kSundayBit, {2026, 10, 25}, {2026, 11, 1}, false},
        // Monthly on a day of the month.
        {"day 31 in a month of 30 days", 3, 1, Day(31), kNone, {2026, 4, 30}, false},
        {"day 31 after 31 January: due from 3 March", 3, 1, Day(31), {2026, 1, 31}, {2026, 3, 31}, true},
        {"day 31 after 31 January of a leap year", 3, 1, Day(31), {2024, 1, 31}, {2024, 3, 31}, true},
        {"day 30 after 30 January: 2 March is too late for February", 3, 1, Day(30), {2026, 1, 30}, {2026, 3, 30},
         true},
        {"day 15 every 2 months, one month on", 3, 2, Day(15), {2026, 1, 15}, {2026, 2, 15}, false},
        {"day 15 every 2 months, two months on", 3, 2, Day(15), {2026, 1, 15}, {2026, 3, 15}, true},
        {"day 15, ran today", 3, 2, Day(15), {2026, 3, 15}, {2026, 3, 15}, true},
        {"day 15, another day", 3, 1, Day(15), kNone, {2026, 3, 14}, false},
        // Ordinals of a weekday (March 2026 begins on a Sunday).
        {"second Monday", 3, 1, Nth(1, 1), kNone, {2026, 3, 9}, true},
        {"second Monday: the first", 3, 1, Nth(1, 1), kNone, {2026, 3, 2}, false},
        {"second Monday: the third", 3, 1, Nth(1, 1), kNone, {2026, 3, 16}, false},
        {"last Sunday, on the spring change", 3, 1, Nth(4, 0), kNone, {2026, 3, 29}, true},
        {"last Sunday: the fourth", 3, 1, Nth(4, 0), kNone, {2026, 3, 22}, false},
        {"second Monday, ran today", 3, 1, Nth(1, 1), {2026, 3, 9}, {2026, 3, 9}, true},
        {"quarterly first Monday, ran in November: not December", 3, 3, Nth(0, 1), {2025, 11, 3}, {2025, 12, 1},
         false},
        {"quarterly first Monday, ran in November: not January", 3, 3, Nth(0, 1), {2025, 11, 3}, {2026, 1, 5},
         false},
        {"quarterly first Monday, ran in November: February", 3, 3, Nth(0, 1), {2025, 11, 3}, {2026, 2, 2}, true},
        // Any day, working days, weekend days.
        {"first day of the month", 3, 1, Nth(0, 7), kNone, {2026, 3, 1}, true},
        {"last day of February", 3, 1, Nth(4, 7), kNone, {2026, 2, 28}, true},
        {"last day of February: the 27th", 3, 1, Nth(4, 7), kNone, {2026, 2, 27}, false},
        {"last day of a leap February", 3, 1, Nth(4, 7), kNone, {2024, 2, 29}, true},
        {"first working day", 3, 1, Nth(0, 8), kNone, {2026, 3, 2}, true},
        {"first working day: a Sunday", 3, 1, Nth(0, 8), kNone, {2026, 3, 1}, false},
        {"third working day", 3, 1, Nth(2, 8), kNone, {2026, 3, 4}, true},
        {"last working day", 3, 1, Nth(4, 8), kNone, {2026, 3, 31}, true},
        {"last working day: the day before", 3, 1, Nth(4, 8), kNone, {2026, 3, 30}, false},
        {"second weekend day", 3, 1, Nth(1, 9), kNone, {2026, 3, 7}, true},
        {"second weekend day: the third", 3, 1, Nth(1, 9), kNone, {2026, 3, 8}, false},
        {"last weekend day", 3, 1, Nth(4, 9), kNone, {2026, 3, 29}, true},
        {"last weekend day: the Saturday before", 3, 1, Nth(4, 9), kNone, {2026, 3, 28}, false},
        {"day kind 10", 3, 1, Nth(0, 10), kNone, {2026, 3, 2}, false},
        {"ordinal 5", 3, 1, Nth(5, 7), kNone, {2026, 3, 31}, false},
        // After every start; others never.
        {"after start, never ran", 4, 0, 0, kNone, {2026, 3, 10}, true},
        {"after start, ran", 4, 0, 0, {2026, 3, 10}, {2026, 3, 10}, false},
        {"category 6", 6, 1, 0, kNone, {2026, 3, 10}, false},
        {"category 0", 0, 1, 0, kNone, {2026, 3, 10}, false},
        {"category 7", 7, 1, 0, kNone, {2026, 3, 10}, false},
    };
    for (const OccurrenceCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const ScheduleList row = Row(c.nCategory, c.nEvery, c.nPara, 2, 0);
        const int64_t tLast = c.last.y == 0 ? 0 : LocalTime(c.last.y, c.last.m, c.last.d, 2, 0);
        const int64_t tNow = LocalTime(c.today.y, c.today.m, c.today.d, 12, 0);
        ScheduleOccurrence occurrence;
        ASSERT_EQ(EvaluateScheduleOccurrence(row, tLast, tNow, occurrence), c.bDue);
        if (c.bDue) {
            EXPECT_EQ(occurrence.start_time, LocalTime(c.today.y, c.today.m, c.today.d, 2, 0));
        }
    }
}

TEST(ScheduleOccurrence, OnceOnTheDateOfItsStart)
{
    CScopedTimeZone zone("Europe/Berlin");
    ScheduleList row = Row(5, 0, 0, 0, 0);
    row.from_time = LocalTime(2026, 3, 10, 14, 30);
    ScheduleOccurrence occurrence;
    ASSERT_TRUE(EvaluateScheduleOccurrence(row, 0, LocalTime(2026, 3, 10, 9, 0), occurrence));
    EXPECT_EQ(occurrence.start_time, row.from_time);
    EXPECT_TRUE(EvaluateScheduleOccurrence(row, row.from_time - 60, LocalTime(2026, 3, 10, 9, 0), occurrence));
    EXPECT_FALSE(EvaluateScheduleOccurrence(row, row.from_time, LocalTime(2026, 3, 10, 15, 0), occurrence))
        << "already ran";
    EXPECT_FALSE(EvaluateScheduleOccurrence(row, 0, LocalTime(2026, 3, 11, 9, 0), occurrence)) << "another day";
}

TEST(ScheduleOccurrence, WindowEndsAfterItsDaysAtItsClockTime)
{
    CScopedTimeZone zone("Europe/Berlin");
    ScheduleList row = Row(1, 1, 0, 22, 15);
    row.end_time = LocalTime(2025, 1, 1, 6, 45);
    row.end_after = 1;
    row.allow_speed_control = 1;
    ScheduleOccurrence occurrence;
    // The night of the spring change: the window spans it.
    ASSERT_TRUE(EvaluateScheduleOccurrence(row, 0, LocalTime(2026, 3, 28, 12, 0), occurrence));
    EXPECT_EQ(occurrence.start_time, LocalTime(2026, 3, 28, 22, 15));
    EXPECT_EQ(occurrence.end_time, LocalTime(2026, 3, 29, 6, 45));
    EXPECT_EQ(occurrence.end_time - occurrence.start_time, 8 * 3600 + 30 * 60 - 3600) << "an hour less";
    EXPECT_TRUE(occurrence.allow_speed_control);
    row.end_time = 0;
    ASSERT_TRUE(EvaluateScheduleOccurrence(row, 0, LocalTime(2026, 3, 28, 12, 0), occurrence));
    EXPECT_EQ(occurrence.end_time, 0) << "no end";
}

TEST(ScheduleOccurrence, StartsInHoursTheChangeSkipsOrRepeats)
{
    CScopedTimeZone zone("Europe/Berlin");
    const ScheduleList row = Row(1, 1, 0, 2, 30);
    ScheduleOccurrence occurrence;
    // 02:30 does not exist on 29 March 2026: the platform puts the start
    // within the hour around the gap.
    ASSERT_TRUE(EvaluateScheduleOccurrence(row, 0, LocalTime(2026, 3, 29, 12, 0), occurrence));
    EXPECT_GE(occurrence.start_time, LocalTime(2026, 3, 29, 1, 30));
    EXPECT_LE(occurrence.start_time, LocalTime(2026, 3, 29, 3, 30));
    // 02:30 happens twice on 25 October 2026: one of them.
    ASSERT_TRUE(EvaluateScheduleOccurrence(row, 0, LocalTime(2026, 10, 25, 12, 0), occurrence));
    const int64_t tFirst = LocalTime(2026, 10, 25, 1, 30) + 3600;
    EXPECT_TRUE(occurrence.start_time == tFirst || occurrence.start_time == tFirst + 3600);
}

TEST(ScheduleSpeed, WindowsByMinuteOfTheDay)
{
    CScopedTimeZone zone("Europe/Berlin");
    auto Window = [](int32_t nType, int64_t nDetail, int nFromHour, int nToHour, int32_t nSpeed) {
        SpeedControlList window;
        window.schedule_type = nType;
        window.detail_id = nDetail;
        window.start_time = LocalTime(2025, 1, 1, nFromHour, 0);
        window.end_time = LocalTime(2025, 1, 1, nToHour, 0);
        window.speed = nSpeed;
        return window;
    };
    const std::vector<SpeedControlList> windows = {
        Window(1, 5, 8, 18, 30),   // day
        Window(1, 5, 22, 6, 10),   // ends before it starts: never
        Window(1, 5, 20, 0, 60),   // to the end of the day
        Window(1, 5, 9, 10, 70),   // inside the first: the first wins
        Window(2, 5, 0, 0, 40),    // another schedule
    };
    struct Case {
        int nHour, nMinute;
        int32_t nSpeed;
    };
    const Case cases[] = {
        {7, 59, 100}, {8, 0, 30}, {9, 30, 30}, {18, 0, 30}, {18, 1, 100},
        {19, 59, 100}, {20, 0, 60}, {23, 59, 60}, {23, 0, 60}, {3, 0, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetCurrentSpeed(windows, 1, 5, LocalTime(2026, 3, 10, c.nHour, c.nMinute)), c.nSpeed)
            << c.nHour << ":" << c.nMinute;
    EXPECT_EQ(GetCurrentSpeed(windows, 2, 5, LocalTime(2026, 3, 10, 12, 0)), 40);
    EXPECT_EQ(GetCurrentSpeed(windows, 1, 6, LocalTime(2026, 3, 10, 12, 0)), 100) << "no window";
}

} // namespace
