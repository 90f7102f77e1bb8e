// The once-a-period rules of the scheduled work on times of a real zone with
// daylight saving (Europe/Berlin): which job is due when, the monthly
// window (from the second day, 10:00 to 16:59), and the log clean-up's
// tasks from the settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "common/timezone.h"
#include "platform/platform.h"
#include "qvsystem/maintenance/scheduledperiods.h"

namespace {

class SchedulePeriodsTest : public ::testing::Test {
protected:
    CScopedTimeZone m_Zone{"Europe/Berlin"};
};

SScheduleTime At(int nYear, int nMonth, int nDay, int nHour = 0, int nMinute = 0, int nSecond = 0)
{
    return MakeScheduleTime(LocalTime(nYear, nMonth, nDay, nHour, nMinute, nSecond));
}

TEST_F(SchedulePeriodsTest, LocalFactsFollowTheZoneAcrossDaylightSaving)
{
    // The day of the spring change has 23 hours; its start is still local
    // midnight, and the month start is the first of the month.
    const SScheduleTime when = At(2024, 3, 31, 12, 30);
    EXPECT_EQ(LocalTime(2024, 3, 31), when.tDayStart);
    EXPECT_EQ(LocalTime(2024, 3, 1), when.tMonthStart);
    EXPECT_EQ(31, when.nMonthDay);
    EXPECT_EQ(12, when.nHour);
    const SScheduleTime midnight = At(2024, 10, 27, 0, 0, 0);
    EXPECT_EQ(midnight.tNow, midnight.tDayStart);
}

TEST_F(SchedulePeriodsTest, MonthlyWindowIsFromTheSecondDayBetweenTenAndSixteen)
{
    struct SCase {
        int nDay, nHour, nMinute;
        bool bIn;
    };
    const SCase cases[] = {
        {1, 10, 0, false}, {1, 15, 0, false}, {2, 9, 59, false}, {2, 10, 0, true},
        {2, 16, 59, true}, {2, 17, 0, false}, {31, 13, 0, true}, {31, 23, 0, false},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.bIn, InMonthlyWindow(At(2024, 1, c.nDay, c.nHour, c.nMinute)))
            << "day " << c.nDay << " " << c.nHour << ":" << c.nMinute;
}

TEST_F(SchedulePeriodsTest, EveryJobIsDueOnceAtTheStartThenOncePerPeriod)
{
    const EScheduledJob daily[] = {EScheduledJob::kServiceEndDay, EScheduledJob::kClientStatusDay,
                                   EScheduledJob::kZekSizeDay};
    const EScheduledJob monthly[] = {EScheduledJob::kStorageHistoryMonth, EScheduledJob::kPrivateFilesMonth,
                                     EScheduledJob::kCleanLogsMonth};
    CSchedulePeriods periods;
    const SScheduleTime first = At(2024, 5, 10, 23, 55);
    for (EScheduledJob job : daily) {
        EXPECT_TRUE(periods.IsDue(job, first));
        periods.Remember(job, first);
        EXPECT_FALSE(periods.IsDue(job, At(2024, 5, 10, 0, 0)));
        EXPECT_FALSE(periods.IsDue(job, At(2024, 5, 10, 23, 59, 59)));
        EXPECT_TRUE(periods.IsDue(job, At(2024, 5, 11, 0, 0)));
    }
    for (EScheduledJob job : monthly) {
        EXPECT_TRUE(periods.IsDue(job, first));
        periods.Remember(job, first);
        EXPECT_FALSE(periods.IsDue(job, At(2024, 5, 1, 0, 0)));
        EXPECT_FALSE(periods.IsDue(job, At(2024, 5, 31, 23, 59, 59)));
        EXPECT_TRUE(periods.IsDue(job, At(2024, 6, 1, 0, 0)));
    }
    // A job that is not remembered (it failed) stays due.
    CSchedulePeriods failed;
    EXPECT_TRUE(failed.IsDue(EScheduledJob::kServiceEndDay, first));
    EXPECT_TRUE(failed.IsDue(EScheduledJob::kServiceEndDay, At(2024, 5, 10, 23, 59)));
}

TEST_F(SchedulePeriodsTest, ClockSetBackRerunsOnlyTheJobsThatCompareForChange)
{
    CSchedulePeriods periods;
    const SScheduleTime june = At(2024, 6, 5, 12);
    const SScheduleTime may = At(2024, 5, 5, 12);
    const std::map<EScheduledJob, bool> dueAfterSetBack = {
        {EScheduledJob::kStorageHistoryMonth, false}, {EScheduledJob::kServiceEndDay, false},
        {EScheduledJob::kClientStatusDay, false},     {EScheduledJob::kZekSizeDay, true},
        {EScheduledJob::kPrivateFilesMonth, true},    {EScheduledJob::kCleanLogsMonth, true},
    };
    for (const auto& [job, bDue] : dueAfterSetBack) {
        periods.Remember(job, june);
        EXPECT_EQ(bDue, periods.IsDue(job, may)) << static_cast<int>(job);
    }
}

TEST_F(SchedulePeriodsTest, CleanLogsTasksComeFromThePositiveSettingsInTheirOrder)
{
    std::map<int, long> settings;
    const auto read = [&](int nId) {
        const auto it = settings.find(nId);
        return it == settings.end() ? 0L : it->second;
    };
    EXPECT_TRUE(BuildCleanLogsTasks(read).empty());

    settings = {{100, 30}};
    EXPECT_EQ((std::vector<CleanLogsTask>{{11, 30}}), BuildCleanLogsTasks(read));

    settings = {{41, 1}, {42, 2}, {43, 3}, {44, 4}, {45, 5}, {46, 6}, {47, 7}, {48, 8}, {53, 9}, {100, 10}};
    EXPECT_EQ((std::vector<CleanLogsTask>{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {8, 6}, {7, 7}, {6, 8},
                                          {9, 9}, {10, 9}, {11, 10}}),
              BuildCleanLogsTasks(read));

    // Zero and negative settings give no task.
    settings = {{41, 0}, {42, -3}, {53, 12}};
    EXPECT_EQ((std::vector<CleanLogsTask>{{9, 12}, {10, 12}}), BuildCleanLogsTasks(read));
}

} // namespace
