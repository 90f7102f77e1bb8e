// The arithmetic of bandwidth limits: the "smaller non-zero" combination, a
// client's schedule under the server's flat limit and the reverse, the merge
// of two weekly schedules (checked against the limit in force at every
// minute of the week) and the shift of a schedule between time zones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "system/bandwidth/bandwidthmanager.h"
#include "system/bandwidth/bandwidthschedule.h"

bool operator==(const _bandwidth_schedule_detail& a, const _bandwidth_schedule_detail& b)
{
    return a.nWeekMinute == b.nWeekMinute && a.nLimit == b.nLimit;
}

void PrintTo(const _bandwidth_schedule_detail& entry, std::ostream* pOut)
{
    *pOut << "{" << entry.nWeekMinute << ": " << entry.nLimit << "}";
}

namespace {

// The limit a schedule holds at a minute of the week, as the limiter reads
// it: the last entry at or before the minute (the first of a repeated
// minute), else the week's last entry; an empty schedule: no limit.
int64_t InForce(BandwidthSchedule schedule, int64_t nMinute)
{
    std::stable_sort(schedule.begin(), schedule.end(), UDsmaller);
    if (schedule.empty())
        return 0;
    int64_t nLimit = schedule.back().nLimit;
    for (size_t i = 0; i < schedule.size(); ++i) {
        if (schedule[i].nWeekMinute > nMinute)
            break;
        if (i == 0 || schedule[i].nWeekMinute != schedule[i - 1].nWeekMinute)
            nLimit = schedule[i].nLimit;
    }
    return nLimit;
}

// The minutes where a step function of these schedules can change, with the
// minute before each and the week's first and last: between them every
// schedule holds one limit.
std::vector<int64_t> TellingMinutes(const std::vector<const BandwidthSchedule*>& schedules)
{
    std::vector<int64_t> minutes = {0, kMinutesPerWeek - 1};
    for (const BandwidthSchedule* pSchedule : schedules) {
        for (const auto& entry : *pSchedule) {
            minutes.push_back(entry.nWeekMinute);
            if (entry.nWeekMinute > 0)
                minutes.push_back(entry.nWeekMinute - 1);
        }
    }
    return minutes;
}

} // namespace

TEST(BandwidthLimits, SmallerNonZeroTreatsZeroAndLessAsNoLimit)
{
    const struct {
        int64_t nFirst, nSecond, nExpected;
    } cases[] = {{0, 0, 0}, {0, 50, 50}, {50, 0, 50}, {20, 50, 20}, {50, 20, 20}, {-5, 30, 30}, {-1, -7, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nFirst << ", " << c.nSecond);
        EXPECT_EQ(SmallerNonZero(c.nFirst, c.nSecond), c.nExpected);
    }
    EXPECT_EQ(LimitBytes(100), 102400);
    EXPECT_EQ(LimitBytes(0), 0);
    EXPECT_EQ(LimitBytes(-3), 0);
    EXPECT_EQ(ScheduleBytes({{0, 20}, {600, -1}}), (BandwidthSchedule{{0, 20480}, {600, 0}}));
}

TEST(BandwidthLimits, FlatLimitsAgainstASchedule)
{
    const BandwidthSchedule client = {{0, 100}, {600, 0}, {900, 10}};
    // The client's schedule under the server's flat limit: an unlimited
    // entry takes the server's limit.
    EXPECT_EQ(LimitScheduleBy(client, 20), (BandwidthSchedule{{0, 20}, {600, 20}, {900, 10}}));
    EXPECT_EQ(LimitScheduleBy(client, 0), client);

    // The server's schedule under the client's flat request: an unlimited
    // entry stays unlimited, the others are lowered to the request.
    const BandwidthSchedule server = {{0, 0}, {480, 100}, {1020, 10}, {1200, -4}};
    EXPECT_EQ(CapScheduleAt(server, 50), (BandwidthSchedule{{0, 0}, {480, 50}, {1020, 10}, {1200, 0}}));
    EXPECT_EQ(CapScheduleAt(server, 0), (BandwidthSchedule{{0, 0}, {480, 100}, {1020, 10}, {1200, 0}}));
}

TEST(BandwidthLimits, MergeGivesOneEntryPerMinuteOfEitherList)
{
    const struct {
        const char* pszName;
        BandwidthSchedule client, server, expected;
    } cases[] = {
        {"an unlimited client entry takes the server's limit",
         {{0, 100}, {600, 0}},
         {{300, 50}},
         {{0, 50}, {300, 50}, {600, 50}}},
        {"entries at the same minute make one entry",
         {{0, 100}, {300, 30}},
         {{300, 50}, {900, 0}},
         {{0, 100}, {300, 30}, {900, 30}}},
        {"the week starts with both lists' last entries in force",
         {{600, 100}, {9000, 0}},
         {{1200, 0}, {3000, 70}},
         {{600, 70}, {1200, 100}, {3000, 70}, {9000, 70}}},
        {"unsorted input with a repeated minute; the first counts",
         {{600, 10}, {0, 100}, {600, 99}},
         {},
         {{0, 100}, {600, 10}}},
        {"no schedules", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(MergeSchedules(c.client, c.server), c.expected);
        EXPECT_EQ(MergeSchedules(c.server, c.client), c.expected);
    }
}

TEST(BandwidthLimits, MergedScheduleHoldsTheSmallerNonZeroAtEveryMinuteOfTheWeek)
{
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int64_t> minute(0, kMinutesPerWeek - 1);
    std::uniform_int_distribution<int64_t> limit(-1, 6);
    std::uniform_int_distribution<int> count(0, 6);
    for (int nRound = 0; nRound < 1000; ++nRound) {
        BandwidthSchedule a, b;
        for (int i = count(random); i > 0; --i)
            a.push_back({minute(random), limit(random) * 10});
        for (int i = count(random); i > 0; --i)
            b.push_back({i == 1 && !a.empty() ? a.front().nWeekMinute : minute(random), limit(random) * 10});
        const BandwidthSchedule merged = MergeSchedules(a, b);
        ASSERT_TRUE(std::is_sorted(merged.begin(), merged.end(), UDsmaller));
        for (const int64_t m : TellingMinutes({&a, &b, &merged})) {
            const int64_t nExpected = SmallerNonZero(InForce(a, m), InForce(b, m));
            ASSERT_EQ(InForce(merged, m), nExpected) << "round " << nRound << " minute " << m;
        }
    }
}

TEST(BandwidthLimits, ShiftMovesMinutesBetweenZonesAndSortsAfterAWrap)
{
    const struct {
        const char* pszName;
        BandwidthSchedule schedule;
        int64_t nClientOffset, nServerOffset;
        BandwidthSchedule expected;
    } cases[] = {
        {"a client an hour west: the week's end wraps to its start",
         {{0, 5}, {600, 6}, {10050, 7}},
         60, 0,
         {{30, 7}, {60, 5}, {660, 6}}},
        {"a client an hour east: the week's start wraps to its end",
         {{0, 5}, {30, 6}, {600, 7}},
         -60, 0,
         {{540, 7}, {10020, 5}, {10050, 6}}},
        {"the last minute of the week and the first",
         {{0, 1}, {10079, 2}},
         -120, -119,
         {{10078, 2}, {10079, 1}}},
        {"one minute past the week's end", {{10079, 3}}, 1, 0, {{0, 3}}},
        {"no wrap keeps the order", {{100, 2}, {0, 1}}, 0, -120, {{220, 2}, {120, 1}}},
        {"equal offsets change nothing", {{600, 1}, {0, 2}}, 300, 300, {{600, 1}, {0, 2}}},
        {"an empty schedule", {}, 60, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        BandwidthSchedule schedule = c.schedule;
        CQvBandWidthManager::ShiftSchedule(schedule, c.nClientOffset, c.nServerOffset);
        EXPECT_EQ(schedule, c.expected);
    }
}
