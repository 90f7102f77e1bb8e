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

namespace {

// The value need not be a real midnight: 1000000 is no multiple of 86400. The cases only place
// entries before it (kW - kD is 913600) or at and after it (kW, kW + 5).
constexpr time_t kSelectWindow = 1000000;   // the run's first midnight
constexpr time_t kSelectDay = 86400;

// By default an idle entry without attempts, so a case spells out only what it is about. The
// req_id keeps the struct's default, which makes this the client's own entry and not a set
// request.
SysAdminEntry AdmCl(int64_t nBoxId, time_t tLast, int64_t nAttempts = 0, int64_t nState = sysadmin::kStateIdle)
{
    SysAdminEntry entry;
    entry.box_id = nBoxId;
    entry.last_sysadm = tLast;
    entry.attempts = nAttempts;
    entry.state = nState;
    return entry;
}

// The last administration is fixed at 0, which is before the window and older than the other
// entries' days. That is why AdmReq(1, 4) beats AdmCl(1, 10) at equal attempts.
SysAdminEntry AdmReq(int64_t nBoxId, int64_t nReqId, int64_t nAttempts = 0)
{
    SysAdminEntry entry = AdmCl(nBoxId, 0, nAttempts);
    entry.req_id = nReqId;
    return entry;
}

TEST(SysAdminSelection, TableOfLists)
{
    namespace sa = sysadmin;
    const time_t kW = kSelectWindow;
    const time_t kD = kSelectDay;
    struct Case {
        const char* pszCase;
        std::vector<SysAdminEntry> entries;
        // Read only through the probe built in the loop below; a pair missing here means not busy.
        std::set<std::pair<int64_t, int64_t>> busy;   // (client, set) with an activity
        // An index into entries, not a client id; -1 when no entry may be chosen.
        int nExpected;
    };
    // The order of the entries matters. With client 1 at (day 0, 2 attempts) and client 2 at (kW,
    // 1 attempt), client 2 wins when it comes second, but is passed over when it comes first, as
    // nothing has been found yet. Both cases expect index 1, yet it names a different client in
    // each.
    const Case cases[] = {
        {"empty list", {}, {}, -1},
        {"yesterday, two days ago, today: two days ago",
         {AdmCl(1, kW - kD), AdmCl(2, kW - 2 * kD), AdmCl(3, kW)}, {}, 1},
        {"yesterday and today once two days ago is running",
         {AdmCl(1, kW - kD), AdmCl(2, kW - 2 * kD, 1, sa::kStateRunning), AdmCl(3, kW)}, {}, 0},
        {"today only: nobody this run", {AdmCl(3, kW), AdmCl(4, kW + 5)}, {}, -1},
        {"excluded (service ended) never, however old",
         {AdmCl(1, 0, 0, sa::kStateExcluded), AdmCl(2, kW - kD)}, {}, 1},
        {"chosen (start under way) is not chosen again",
         {AdmCl(1, 0, 1, sa::kStateChosen), AdmCl(2, kW - kD)}, {}, 1},
        {"five attempts: given up for the run", {AdmCl(1, 0, 5), AdmCl(2, kW - kD, 4)}, {}, 1},
        {"only five-attempt entries: none", {AdmCl(1, 0, 5), AdmCl(2, 0, 5)}, {}, -1},
        {"fewer attempts wins over an older day", {AdmCl(1, 0, 2), AdmCl(2, kW - kD, 1)}, {}, 1},
        {"fewer attempts wins even with today's day once a best is found",
         {AdmCl(1, 0, 2), AdmCl(2, kW, 1)}, {}, 1},
        {"but not as the first candidate: its day must be before the window",
         {AdmCl(2, kW, 1), AdmCl(1, 0, 2)}, {}, 1},
        {"equal attempts and days: the first in the list", {AdmCl(1, 50), AdmCl(2, 50)}, {}, 0},
        {"a set request always qualifies on time", {AdmCl(1, 10), AdmReq(1, 4)}, {}, 1},
        {"a busy set request is passed over", {AdmCl(1, 10), AdmReq(1, 4)}, {{1, 4}}, 0},
        {"busy is asked of set requests only", {AdmCl(1, 10)}, {{1, 0}}, 0},
        {"another set of the same client is not busy", {AdmReq(1, 4), AdmReq(1, 5)}, {{1, 4}}, 1},
    };
    for (const Case& c : cases) {
        // Answers from this case's own set. In the case with {1, 0} it would report busy if asked
        // about the client's own entry, so the expected index 0 shows that it has no say there.
        const sa::SetBusyProbe busy = [&c](int64_t nBoxId, int64_t nReqId) {
            return c.busy.count({nBoxId, nReqId}) != 0;
        };
        EXPECT_EQ(sa::PickNextEntry(c.entries, kW, busy), c.nExpected) << c.pszCase;
    }
}

TEST(SysAdminSelection, OptionBitsOfTheRun)
{
    namespace sa = sysadmin;
    struct Case {
        int32_t nRunOptions;
        int64_t nBits;
    };
    // 0x40 takes the no-scan bit away and 0x80 adds the unclean-stop bit. So 0x81 has low bits 1
    // for a full scan, lacks 0x40 and thus keeps no-scan, and carries 0x80.
    const Case cases[] = {
        {0x00, sa::kOptionScheduled | sa::kOptionNoScan},
        {0x40, sa::kOptionScheduled},
        {0x41, sa::kOptionScheduled | sa::kOptionFullScan},
        {0x11, sa::kOptionScheduled | sa::kOptionFullScan | sa::kOptionNoScan},   // low four bits 1
        {0x42, sa::kOptionScheduled},                                     // 2: regular scan
        {0xC0, sa::kOptionScheduled | sa::kOptionUncleanStop},
        {0x81, sa::kOptionScheduled | sa::kOptionFullScan | sa::kOptionNoScan | sa::kOptionUncleanStop},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sa::ScheduledOptionBits(c.nRunOptions), c.nBits) << std::hex << c.nRunOptions;
}

TEST(SysAdminSelection, FindsTheClientOrTheSetEntry)
{
    namespace sa = sysadmin;
    // Client 1's set request stands before its own entry, so a search by client alone would return
    // 0 where 1 is expected.
    const std::vector<SysAdminEntry> entries{AdmReq(1, 3), AdmCl(1, 0), AdmCl(2, 0), AdmReq(2, 4)};
    EXPECT_EQ(sa::FindEntry(entries, 1, 0), 1);
    EXPECT_EQ(sa::FindEntry(entries, 1, -1), 1) << "below 1: the client's own entry";
    EXPECT_EQ(sa::FindEntry(entries, 1, 3), 0);
    EXPECT_EQ(sa::FindEntry(entries, 2, 4), 3);
    // Set 3 is listed, but for client 1: client and set must match in the same entry.
    EXPECT_EQ(sa::FindEntry(entries, 2, 3), -1);
    EXPECT_EQ(sa::FindEntry(entries, 9, 0), -1);
}

TEST(SysAdminSelection, DayStartIsLocalMidnightAcrossDaylightSaving)
{
    namespace sa = sysadmin;
    // Must come before the first LocalTime call, since inputs and expected midnights are both
    // worked out in this zone.
    CScopedTimeZone zone("Europe/Berlin");
    struct Case {
        int nYear, nMonth, nDay, nHour;
    };
    // Spring (23-hour day) and autumn (25-hour day) changes, and plain days.
    const Case cases[] = {{2026, 3, 29, 0}, {2026, 3, 29, 1}, {2026, 3, 29, 3}, {2026, 3, 29, 23},
                          {2026, 10, 25, 1}, {2026, 10, 25, 2}, {2026, 10, 25, 23}, {2026, 12, 18, 12}};
    for (const Case& c : cases) {
        const time_t tMidnight = static_cast<time_t>(LocalTime(c.nYear, c.nMonth, c.nDay));
        // Counting back whole 24-hour days would not do: on 25 October 23:30 is 24.5 hours after
        // midnight, and on 29 March 03:30 is only 2.5 hours after it.
        EXPECT_EQ(sa::GetDayStart(static_cast<time_t>(LocalTime(c.nYear, c.nMonth, c.nDay, c.nHour, 30))), tMidnight)
            << c.nMonth << "-" << c.nDay << " " << c.nHour;
    }
    // Shows that the zone's clock changes are in force; in a zone without them both days would
    // last 24 hours and the loop above would prove little.
    EXPECT_EQ(LocalTime(2026, 3, 30) - LocalTime(2026, 3, 29), 23 * 3600);
    EXPECT_EQ(LocalTime(2026, 10, 26) - LocalTime(2026, 10, 25), 25 * 3600);
}

} // namespace
