// The daily administration's start and stop reports, and its chain rebuild
// rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "activity/maintenance/sysadminactivity.h"
#include "activity/maintenance/sysadminrules.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvlocale/localizedstring.h"
#include "system/chain/genericactivity.h"

namespace {

// Keeps each report as one line of mode, flags, client, set and start-next: "3 0 4 2 1" is mode 3
// with flags 0 for client 4, set 2, with start-next true.
struct RecordedReports : ISysAdminReport {
    std::vector<std::string> reports;
    bool UpdateClientAdminState(int nMode, int64_t nFlags, int64_t nBoxId, int64_t nSetId, bool bStartNext) override
    {
        reports.push_back(std::to_string(nMode) + " " + std::to_string(nFlags) + " " + std::to_string(nBoxId) + " " +
                          std::to_string(nSetId) + " " + std::to_string(bStartNext));
        return true;
    }
};

// A stopped run walks nothing and keeps the work owed, without the bits of
// one start: mode 8 after a user's stop, else mode 4.  The start is
// mode 3 with options 0, a whole client's under request id 0.
TEST(SysAdminActivity, AStoppedRunKeepsTheWorkOwed)
{
    struct Case {
        const char* pszCase;
        int64_t nSetId;
        int64_t nFlags;
        int nStopReason;
        std::vector<std::string> reports;
    };
    // Of 0x80000 | 0x20000 | 0x8 only the 8 is reported back as owed, and set id -1 is reported as
    // 0. The flags 0x10 come back whole, as 16.
    const Case cases[] = {
        {"stopped by the end of the schedule", -1, 0x80000 | 0x20000 | 0x8, 2,
         {"3 0 4 0 1", "4 8 4 0 1"}},
        {"stopped by a user", 2, 0x10, 1, {"3 0 4 2 1", "8 16 4 2 1"}},
        {"a scheduled run without contents stopped by a user", -1, 0x80000 | 0x20000 | 0x8, 1,
         {"3 0 4 0 1", "8 8 4 0 1"}},
    };
    for (const Case& c : cases) {
        RecordedReports recorded;
        CQvSysAdmin activity(3, 4, c.nSetId, c.nFlags, nullptr, "C4", &recorded);
        EXPECT_EQ(activity.GetActivityType(), 108) << c.pszCase;
        // The stop is requested before Run, so the run meets it at once and needs no stored files
        // or database here.
        activity.StopWithReason(c.nStopReason, nullptr);
        activity.Run();
        // Comparing the whole list also checks the order and that no further report was made.
        EXPECT_EQ(recorded.reports, c.reports) << c.pszCase;
    }
}

// A displacement (Abort) is pending until the run gives the set up: asked
// as a stoppable, the activity says it is waiting.
TEST(SysAdminActivity, APendingDisplacementShowsAsWaiting)
{
    CQvSysAdmin activity(3, 4, 2, 0, nullptr, "C4", nullptr);
    IStoppable& stoppable = activity;
    EXPECT_FALSE(stoppable.IsWaiting());
    // Abort alone makes the activity waiting; it doesn't count as a stop request, which the last
    // check pins down.
    activity.Abort("another activity", false);
    EXPECT_TRUE(stoppable.IsWaiting());
    EXPECT_FALSE(stoppable.IsStopRequested());
}

// The description names the client and, by the options, the scheduled
// start, the kind of scan and the stored-size recount; a scheduled start
// also shows in the status flags word (sub type 20).
TEST(SysAdminActivity, TheDescriptionSaysWhatTheRunDoes)
{
    const std::string sHead = "Daily client administration - C4";
    // The tail is put together from the flags: " (scheduled)" first, then the kind of scan, then
    // "(Stored size)". Skipping the contents drops the kind of scan altogether, so that flag alone
    // leaves an empty tail.
    struct Case {
        int64_t nFlags;
        std::string sTail;
        int nSubType;
    } const cases[] = {
        {0, "(Regular)", 0},
        {CQvSysAdmin::SYSADMIN_OPT_FULL, "(Full)", 0},
        {CQvSysAdmin::SYSADMIN_OPT_SCHEDULED | CQvSysAdmin::SYSADMIN_OPT_FULL, " (scheduled)(Full)", 20},
        {CQvSysAdmin::SYSADMIN_OPT_SKIP_CONTENTS, "", 0},
        {CQvSysAdmin::SYSADMIN_OPT_SKIP_CONTENTS | CQvSysAdmin::SYSADMIN_OPT_STORED_SIZE, "(Stored size)", 0},
        {CQvSysAdmin::SYSADMIN_OPT_SCHEDULED | CQvSysAdmin::SYSADMIN_OPT_STORED_SIZE,
         " (scheduled)(Regular)(Stored size)", 20},
    };
    for (const Case& c : cases) {
        // Set id -1 stands for the whole client, so no set name appears between the client number
        // and the tail.
        CQvSysAdmin activity(3, 4, -1, c.nFlags, nullptr, "C4", nullptr);
        EXPECT_EQ(activity.GetDescription(), sHead + c.sTail) << c.nFlags;
        EXPECT_EQ(activity.GetSubType(), c.nSubType) << c.nFlags;
        EXPECT_EQ(activity.GetClientNumber(), "C4");
        EXPECT_EQ(activity.GetOwnerId(), kSystemOwnerId);
    }
}

// The operator's option letters, in either case; anything else is ignored.
TEST(SysAdminActivity, TheOptionTextGivesTheOptionBits)
{
    const int64_t kAll = CQvSysAdmin::SYSADMIN_OPT_SKIP_CONTENTS | CQvSysAdmin::SYSADMIN_OPT_STORED_SIZE | CQvSysAdmin::SYSADMIN_OPT_FULL;
    // The letters don't follow the option names: f gives SYSADMIN_OPT_STORED_SIZE, while
    // SYSADMIN_OPT_FULL comes from u and SYSADMIN_OPT_SKIP_CONTENTS from s. Each letter adds its
    // bit, so their order doesn't matter.
    struct Case {
        const char* pszText;
        int64_t nOptions;
    } const cases[] = {
        {"", 0},
        {"sfu", kAll},
        {"SFU", kAll},
        {"uS", CQvSysAdmin::SYSADMIN_OPT_FULL | CQvSysAdmin::SYSADMIN_OPT_SKIP_CONTENTS},
        {"f", CQvSysAdmin::SYSADMIN_OPT_STORED_SIZE},
        {"x-9 ", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SysAdminOptionsFromText(c.pszText), c.nOptions) << c.pszText;
}

// However the run ends, the monitor's current location is cleared last.
TEST(SysAdminActivity, TheRunEndsWithTheCurrentLocationCleared)
{
    // Overrides the status call to note the detail texts in the order they are set; other kinds
    // are passed on without being noted.
    struct CWatched : CQvSysAdmin {
        using CQvSysAdmin::CQvSysAdmin;
        void SetStatusText(int nKind, const CLocalizedString& text) override
        {
            if (nKind == kMonitorKindDetail)
                locations.push_back(text.m_sText);
            // The base class still gets every text, so watching doesn't change what the run does.
            CQvSysAdmin::SetStatusText(nKind, text);
        }
        std::vector<std::string> locations;
    };
    RecordedReports recorded;
    CWatched activity(3, 4, 2, 0, nullptr, "C4", &recorded);
    activity.StopWithReason(2, nullptr);
    activity.Run();
    // A run stopped beforehand visits no location, so the one text noted is the empty one that
    // clears it.
    EXPECT_EQ(activity.locations, std::vector<std::string>{""});
}

TEST(SysAdminRules, ChainsAreRebuiltOnlyWhenARuleFires)
{
    // The time is passed into the rule, so the age cases can test the limit to the second.
    const int64_t kNow = 1700000000;
    struct Case {
        const char* pszCase;
        RecycledFigures figures;
        RebuildRules rules;
        bool bRebuild;
    };
    RebuildRules defaults;
    RebuildRules off;
    // With the rules off, a single recycled generation is enough for a rebuild; with none recycled
    // there is still no rebuild.
    off.bRulesOn = false;
    RebuildRules share;
    // Bit 8 turns on the share rule: recycled delta bytes plus the first live delta, in percent of
    // the recycled master bytes. (100 + 50) * 100 / 1000 is 15 and fires at the default threshold;
    // 149 bytes give 14 after integer division and don't. With no master bytes there is no share,
    // and the rule stays quiet.
    share.nExtraBits = 8;
    RebuildRules count;
    count.nExtraBits = 1;
    count.nCountThreshold = 2;
    RebuildRules bytes;
    // Bit 2 compares the recycled delta and master bytes together: 200 + 300 reaches 500, 200 +
    // 299 does not.
    bytes.nExtraBits = 2;
    bytes.nBytesThreshold = 500;
    RebuildRules age;
    age.nExtraBits = 4;
    // Ten days are 864000 seconds, counted from the latest recycled time; the limit itself already
    // fires.
    age.nAgeDays = 10;
    // The arguments are positional: live count, recycled count, recycled delta bytes, recycled
    // master bytes, first live delta bytes, latest recycled time.
    auto figures = [](int64_t nLive, int64_t nRecycled, int64_t nDeltaBytes, int64_t nMasterBytes,
                      int64_t nFirstLive, int64_t nTime) {
        RecycledFigures f;
        f.nLive = nLive;
        f.nRecycled = nRecycled;
        f.nRecycledDeltaBytes = nDeltaBytes;
        f.nRecycledMasterBytes = nMasterBytes;
        f.nFirstLiveDeltaBytes = nFirstLive;
        f.nLatestRecycledTime = nTime;
        return f;
    };
    // The cases for the extra bits keep five live generations against one or two recycled, too few
    // for the default rule to fire. The outcome therefore rests on the one rule that the bit turns
    // on.
    const Case cases[] = {
        {"only live generations, rules off", figures(5, 0, 0, 0, 0, 0), off, false},
        {"only live generations, every rule", figures(5, 0, 0, 0, 0, 0), share, false},
        {"rules off, one recycled", figures(5, 1, 10, 0, 0, kNow), off, true},
        {"defaults: two recycled, three live", figures(3, 2, 10, 10, 0, kNow), defaults, false},
        {"defaults: three recycled, two live", figures(2, 3, 10, 10, 0, kNow), defaults, true},
        {"share of 150 bytes in 1000 is 15 %", figures(5, 1, 100, 1000, 50, kNow), share, true},
        {"share of 149 bytes in 1000 is 14 %", figures(5, 1, 100, 1000, 49, kNow), share, false},
        {"share without recycled masters", figures(5, 1, 1000, 0, 1000, kNow), share, false},
        {"count at its threshold", figures(5, 2, 1, 1, 0, kNow), count, true},
        {"count under its threshold", figures(5, 1, 1, 1, 0, kNow), count, false},
        {"bytes at their threshold", figures(5, 1, 200, 300, 0, kNow), bytes, true},
        {"bytes under their threshold", figures(5, 1, 200, 299, 0, kNow), bytes, false},
        {"recycled exactly ten days ago", figures(5, 1, 1, 1, 0, kNow - 10 * 86400), age, true},
        {"recycled a second later", figures(5, 1, 1, 1, 0, kNow - 10 * 86400 + 1), age, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShouldRebuild(c.figures, c.rules, kNow), c.bRebuild) << c.pszCase;
}

}  // namespace
