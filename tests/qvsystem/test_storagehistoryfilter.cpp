// The samples the operator's storage history answers, in Europe/Berlin: a
// client's thinning to an interval (the first sample of each local day, and
// every multiple of the interval, across both clock changes), and the
// summed lists' local midnights and month ends (a leap February and a
// common one, the last second of the days of the clock changes).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "common/timezone.h"
#include "qvsystem/operator/storage/storagehistoryfilter.h"

namespace storagehistoryfilter_test {

namespace {

// "HH:MM" of each sample the thinning passes, apart by blanks.
std::string Passed(int64_t nInterval, const std::vector<int64_t>& samples)
{
    storagehistory::CSampleThinning thinning(nInterval);
    std::string s;
    for (int64_t t : samples) {
        if (!thinning.Passes(t))
            continue;
        char sz[32];
        struct tm local {};
        PlatformLocalTime(static_cast<long>(t), &local);
        snprintf(sz, sizeof(sz), "%02d.%02d %02d:%02d", local.tm_mday, local.tm_mon + 1, local.tm_hour, local.tm_min);
        s += (s.empty() ? "" : " ") + std::string(sz);
    }
    return s;
}

// Samples every nStep seconds from nFrom (inclusive) to nTo (exclusive).
std::vector<int64_t> Every(int64_t nFrom, int64_t nTo, int64_t nStep)
{
    std::vector<int64_t> samples;
    for (int64_t t = nFrom; t < nTo; t += nStep)
        samples.push_back(t);
    return samples;
}

} // namespace

TEST(StorageHistoryThinning, TheFirstSampleOfADayAndTheMultiplesOfTheIntervalPass)
{
    CScopedTimeZone zone("Europe/Berlin");
    // Every 15 minutes from 00:07 on the 3rd of June: 00:07 opens the day,
    // then only full hours; on the 4th, 00:07 again, not 00:00 twice.
    const int64_t nStart = LocalTime(2026, 6, 3, 0, 7);
    const std::vector<int64_t> samples = Every(nStart, LocalTime(2026, 6, 3, 3, 0), 15 * 60);
    // Samples at :07, :22, :37, :52 never fall on a full hour: only the
    // day's first passes.
    EXPECT_EQ(Passed(60, samples), "03.06 00:07");
    // A sample at 10:00 on a new day passes once.
    EXPECT_EQ(Passed(60, {LocalTime(2026, 6, 3, 23, 30), LocalTime(2026, 6, 4, 10, 0), LocalTime(2026, 6, 4, 10, 15)}),
              "03.06 23:30 04.06 10:00");
    // Interval 0 passes every sample; a negative one thins as its magnitude.
    EXPECT_EQ(Passed(0, {nStart, nStart + 15 * 60, nStart + 30 * 60}), "03.06 00:07 03.06 00:22 03.06 00:37");
    EXPECT_EQ(Passed(-5, {nStart, nStart + 60, nStart + 3 * 60}), "03.06 00:07 03.06 00:10");

    const struct {
        const char* pszCase;
        int64_t nInterval;
        std::vector<int64_t> samples;
        const char* pszPassed;
    } cases[] = {
        {"every 15 minutes from 00:00, interval 60",
         60,
         Every(LocalTime(2026, 6, 3, 0, 0), LocalTime(2026, 6, 3, 2, 1), 15 * 60),
         "03.06 00:00 03.06 01:00 03.06 02:00"},
        // 29 March 2026: 02:00 becomes 03:00; the hour's samples follow on.
        {"spring forward, every 30 minutes, interval 60",
         60,
         Every(LocalTime(2026, 3, 29, 1, 0), LocalTime(2026, 3, 29, 4, 1), 30 * 60),
         "29.03 01:00 29.03 03:00 29.03 04:00"},
        // 25 October 2026: 03:00 becomes 02:00; the hour 02:00-03:00 comes
        // twice and its full hour passes twice.
        {"fall back, every 30 minutes, interval 60",
         60,
         Every(LocalTime(2026, 10, 25, 1, 0), LocalTime(2026, 10, 25, 1, 0) + 4 * 3600 + 1, 30 * 60),
         "25.10 01:00 25.10 02:00 25.10 02:00 25.10 03:00 25.10 04:00"},
        // A day is local: the sample after local midnight opens the next day
        // even when UTC still has the day before.
        {"the local day opens at local midnight",
         120,
         {LocalTime(2026, 6, 3, 23, 50), LocalTime(2026, 6, 4, 0, 10), LocalTime(2026, 6, 4, 0, 30)},
         "03.06 23:50 04.06 00:10"},
        // A skipped sample counts as the day's previous one.
        {"a skipped sample keeps its day",
         60,
         {LocalTime(2026, 6, 3, 0, 5), LocalTime(2026, 6, 3, 0, 35), LocalTime(2026, 6, 4, 0, 20)},
         "03.06 00:05 04.06 00:20"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Passed(c.nInterval, c.samples), c.pszPassed) << c.pszCase;
}

TEST(StorageHistorySummaryPoints, OnlyLocalMidnightsAndTheLastSecondOfAMonthAreAnswered)
{
    CScopedTimeZone zone("Europe/Berlin");
    const struct {
        const char* pszCase;
        int64_t nTime;
        bool bAnswered;
    } cases[] = {
        {"local midnight", LocalTime(2026, 6, 3), true},
        {"one second after midnight", LocalTime(2026, 6, 3) + 1, false},
        {"UTC midnight is 02:00 in summer", LocalTime(2026, 6, 3, 2, 0), false},
        {"23:59:59 on a day inside the month", LocalTime(2026, 6, 3, 23, 59, 59), false},
        {"23:59:59 on the month's last day", LocalTime(2026, 6, 30, 23, 59, 59), true},
        {"leap February's 29th", LocalTime(2028, 2, 29, 23, 59, 59), true},
        {"leap February's 28th", LocalTime(2028, 2, 28, 23, 59, 59), false},
        {"common February's 28th", LocalTime(2027, 2, 28, 23, 59, 59), true},
        {"December's end", LocalTime(2026, 12, 31, 23, 59, 59), true},
        {"midnight of the spring-forward day", LocalTime(2026, 3, 29), true},
        {"03:00 just after the clock jumps", LocalTime(2026, 3, 29, 3, 0), false},
        {"March's end after the spring forward", LocalTime(2026, 3, 31, 23, 59, 59), true},
        {"midnight after the fall-back day", LocalTime(2026, 10, 26), true},
        {"October's end after the fall back", LocalTime(2026, 10, 31, 23, 59, 59), true},
        {"23:59:58 on the month's last day", LocalTime(2026, 10, 31, 23, 59, 58), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storagehistory::IsDayOrMonthPoint(c.nTime), c.bAnswered) << c.pszCase;
}

} // namespace storagehistoryfilter_test
