// The daily administration's choice of the next client list entry: oldest
// administration day first among equal attempts, fewer attempts first
// otherwise, never an entry that is busy, excluded, running or chosen five
// times; the option bits of a scheduled selection; the run's first midnight.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "common/timezone.h"
#include "system/scheduled/sysadminselect.h"

using namespace sysadmin;

namespace {

constexpr time_t kWindow = 1000000;   // the run's first midnight
constexpr time_t kDay = 86400;

SysAdminEntry Client(int64_t nBoxId, time_t tLast, int64_t nAttempts = 0, int64_t nState = kStateIdle)
{
    SysAdminEntry entry;
    entry.box_id = nBoxId;
    entry.last_sysadm = tLast;
    entry.attempts = nAttempts;
    entry.state = nState;
    return entry;
}

SysAdminEntry SetRequest(int64_t nBoxId, int64_t nReqId, int64_t nAttempts = 0)
{
    SysAdminEntry entry = Client(nBoxId, 0, nAttempts);
    entry.req_id = nReqId;
    return entry;
}

TEST(SysAdminSelection, TableOfLists)
{
    struct Case {
        const char* pszCase;
        std::vector<SysAdminEntry> entries;
        std::set<std::pair<int64_t, int64_t>> busy;   // (client, set) with an activity
        int nExpected;
    };
    const Case cases[] = {
        {"empty list", {}, {}, -1},
        {"yesterday, two days ago, today: two days ago",
         {Client(1, kWindow - kDay), Client(2, kWindow - 2 * kDay), Client(3, kWindow)}, {}, 1},
        {"yesterday and today once two days ago is running",
         {Client(1, kWindow - kDay), Client(2, kWindow - 2 * kDay, 1, kStateRunning), Client(3, kWindow)}, {}, 0},
        {"today only: nobody this run", {Client(3, kWindow), Client(4, kWindow + 5)}, {}, -1},
        {"excluded (service ended) never, however old",
         {Client(1, 0, 0, kStateExcluded), Client(2, kWindow - kDay)}, {}, 1},
        {"chosen (start under way) is not chosen again",
         {Client(1, 0, 1, kStateChosen), Client(2, kWindow - kDay)}, {}, 1},
        {"five attempts: given up for the run", {Client(1, 0, 5), Client(2, kWindow - kDay, 4)}, {}, 1},
        {"only five-attempt entries: none", {Client(1, 0, 5), Client(2, 0, 5)}, {}, -1},
        {"fewer attempts wins over an older day", {Client(1, 0, 2), Client(2, kWindow - kDay, 1)}, {}, 1},
        {"fewer attempts wins even with today's day once a best is found",
         {Client(1, 0, 2), Client(2, kWindow, 1)}, {}, 1},
        {"but not as the first candidate: its day must be before the window",
         {Client(2, kWindow, 1), Client(1, 0, 2)}, {}, 1},
        {"equal attempts and days: the first in the list", {Client(1, 50), Client(2, 50)}, {}, 0},
        {"a set request always qualifies on time", {Client(1, 10), SetRequest(1, 4)}, {}, 1},
        {"a busy set request is passed over", {Client(1, 10), SetRequest(1, 4)}, {{1, 4}}, 0},
        {"busy is asked of set requests only", {Client(1, 10)}, {{1, 0}}, 0},
        {"another set of the same client is not busy", {SetRequest(1, 4), SetRequest(1, 5)}, {{1, 4}}, 1},
    };
    for (const Case& c : cases) {
        const SetBusyProbe busy = [&c](int64_t nBoxId, int64_t nReqId) {
            return c.busy.count({nBoxId, nReqId}) != 0;
        };
        EXPECT_EQ(PickNextEntry(c.entries, kWindow, busy), c.nExpected) << c.pszCase;
    }
}

TEST(SysAdminSelection, OptionBitsOfTheRun)
{
    struct Case {
        int32_t nRunOptions;
        int64_t nBits;
    };
    const Case cases[] = {
        {0x00, kOptionScheduled | kOptionNoScan},
        {0x40, kOptionScheduled},
        {0x41, kOptionScheduled | kOptionFullScan},
        {0x11, kOptionScheduled | kOptionFullScan | kOptionNoScan},   // low four bits 1
        {0x42, kOptionScheduled},                                     // 2: regular scan
        {0xC0, kOptionScheduled | kOptionUncleanStop},
        {0x81, kOptionScheduled | kOptionFullScan | kOptionNoScan | kOptionUncleanStop},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScheduledOptionBits(c.nRunOptions), c.nBits) << std::hex << c.nRunOptions;
}

TEST(SysAdminSelection, FindsTheClientOrTheSetEntry)
{
    const std::vector<SysAdminEntry> entries{SetRequest(1, 3), Client(1, 0), Client(2, 0), SetRequest(2, 4)};
    EXPECT_EQ(FindEntry(entries, 1, 0), 1);
    EXPECT_EQ(FindEntry(entries, 1, -1), 1) << "below 1: the client's own entry";
    EXPECT_EQ(FindEntry(entries, 1, 3), 0);
    EXPECT_EQ(FindEntry(entries, 2, 4), 3);
    EXPECT_EQ(FindEntry(entries, 2, 3), -1);
    EXPECT_EQ(FindEntry(entries, 9, 0), -1);
}

TEST(SysAdminSelection, DayStartIsLocalMidnightAcrossDaylightSaving)
{
    CScopedTimeZone zone("Europe/Berlin");
    struct Case {
        int nYear, nMonth, nDay, nHour;
    };
    // Spring (23-hour day) and autumn (25-hour day) changes, and plain days.
    const Case cases[] = {{2026, 3, 29, 0}, {2026, 3, 29, 1}, {2026, 3, 29, 3}, {2026, 3, 29, 23},
                          {2026, 10, 25, 1}, {2026, 10, 25, 2}, {2026, 10, 25, 23}, {2026, 12, 18, 12}};
    for (const Case& c : cases) {
        const time_t tMidnight = static_cast<time_t>(LocalTime(c.nYear, c.nMonth, c.nDay));
        EXPECT_EQ(LocalDayStart(static_cast<time_t>(LocalTime(c.nYear, c.nMonth, c.nDay, c.nHour, 30))), tMidnight)
            << c.nMonth << "-" << c.nDay << " " << c.nHour;
    }
    EXPECT_EQ(LocalTime(2026, 3, 30) - LocalTime(2026, 3, 29), 23 * 3600);
    EXPECT_EQ(LocalTime(2026, 10, 26) - LocalTime(2026, 10, 25), 25 * 3600);
}

} // namespace
