// The healing queue's order and choices without a database: how rows are
// classified and sorted, which entry is handed out, where the next activity
// of a cluster starts, the breakpoint text and the pace factor from the CPU
// load (read from prepared stat files).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "activity/healing/healingflags.h"
#include "common/tempdir.h"
#include "platform/sysprobe.h"
#include "system/scheduled/healingorder.h"
#include "system/scheduled/healingspeed.h"

namespace {

constexpr int64_t kOrderNow = 1000000;

// A queue row as the list reads it.
struct HealingRow {
    int64_t req_id;
    int64_t priority;
    int64_t original_priority;
    uint64_t options;
    int64_t last_try;   // seconds before now; 0: never
    int64_t last_end;   // seconds before now; 0: never
    int64_t box_id = 1;
    int64_t activity_id = 0;
};

HealingEntry HealingEntryOf(const HealingRow& row)
{
    using namespace healing;
    HealingEntry entry;
    entry.box_id = row.box_id;
    entry.req_id = row.req_id;
    entry.priority = row.priority;
    entry.original_priority = row.original_priority;
    entry.options = row.options;
    entry.last_try = row.last_try != 0 ? kOrderNow - row.last_try : 0;
    entry.last_end = row.last_end != 0 ? kOrderNow - row.last_end : 0;
    entry.activity_id = row.activity_id;
    return entry;
}

// The listed req_ids in order, and the one handed out (-1: none).
struct HealingListed {
    std::vector<int64_t> order;
    int64_t nPicked = -1;
    std::vector<int64_t> stale;
};

HealingListed HealingListOf(const std::vector<HealingRow>& rows, uint64_t nFlags)
{
    using namespace healing;
    HealingListContext context;
    context.nNow = kOrderNow;
    context.nFlags = nFlags;
    context.nRecentThreshold = HealingRecentThreshold(nFlags, kOrderNow, 0);
    context.liveActivityIds = {77};
    context.deactivatedBoxes = {9};
    context.sDeactivatedText = "deactivated";
    std::vector<HealingEntry> list;
    HealingListed listed;
    for (const HealingRow& row : rows) {
        HealingEntry entry = HealingEntryOf(row);
        bool bStale = false;
        if (!ClassifyHealingEntry(entry, context, bStale))
            continue;
        if (bStale)
            listed.stale.push_back(entry.req_id);
        list.push_back(entry);
    }
    SortHealingList(list);
    for (const HealingEntry& entry : list)
        listed.order.push_back(entry.req_id);
    const int nPick = PickHealingEntry(list);
    if (nPick >= 0)
        listed.nPicked = list[static_cast<size_t>(nPick)].req_id;
    return listed;
}

} // namespace

TEST(HealingOrder, TableOfQueues)
{
    using namespace healing;
    const struct {
        const char* pszCase;
        std::vector<HealingRow> rows;
        uint64_t nFlags;
        std::vector<int64_t> order;
        int64_t nPicked;
    } cases[] = {
        {"never healed: the higher priority first whatever the scores",
         {{1, 1, 0, 0, 0, 9000}, {2, 3, 0, 0, 0, 10}},
         0,
         {2, 1},
         2},
        {"urgent before every ready set",
         {{1, 5, 0, 0, 0, 0}, {2, 0, 0, kOptionUrgent, 0, 0}, {3, 0, 0, 0, 0, 0}},
         0,
         {2, 1, 3},
         2},
        {"urgent but completed within the hour: behind every ready set, never picked",
         {{1, 0, 0, kOptionUrgent | kOptionCompleted, 0, 100}, {2, 0, 0, kOptionCompleted, 0, 7200}},
         0,
         {2, 1},
         2},
        {"the operator's priority counts: original 5 beats priority 3",
         {{1, 3, 0, 0, 0, 0}, {2, 0, 5, 0, 0, 0}},
         0,
         {2, 1},
         2},
        {"interrupted competes with never healed by priority; completed waits behind by score",
         {{1, 0, 0, kOptionCompleted, 0, 9000}, {2, 0, 0, kOptionCompleted, 0, 20000},
          {3, 1, 0, kOptionInterrupted, 0, 4000}, {4, 0, 0, 0, 0, 0}},
         0,
         {3, 4, 2, 1},
         3},
        {"equal keys: box then set",
         {{2, 0, 0, 0, 0, 0, 2}, {1, 0, 0, 0, 0, 0, 2}, {3, 0, 0, 0, 0, 0, 1}},
         0,
         {3, 1, 2},
         3},
        {"selected only: unselected rows unlisted, 61 s ago is not recent",
         {{1, 0, 0, kOptionSelected | kOptionInterrupted, 61, 0}, {2, 0, 0, kOptionInterrupted, 0, 0},
          {3, 0, 0, kOptionSelected | kOptionCompleted, 59, 0}},
         HEAL_SELECTED,
         {1, 3},
         1},
        {"the same 61 s ago without selected only: recent",
         {{1, 0, 0, kOptionSelected | kOptionInterrupted, 61, 0}},
         0,
         {1},
         -1},
        {"running with a live activity: after every ready set, never picked",
         {{1, 9, 0, kOptionRunning, 5, 0, 1, 77}, {2, 0, 0, kOptionCompleted, 0, 9000}},
         0,
         {2, 1},
         2},
        {"running whose activity is gone: listed by its other bits",
         {{1, 0, 0, kOptionRunning | kOptionCompleted, 0, 9000, 1, 55}, {2, 0, 0, 0, 0, 0}},
         0,
         {2, 1},
         2},
        {"a deactivated client: last and never picked",
         {{1, 9, 0, kOptionUrgent, 0, 0, 9}, {2, 0, 0, kOptionCompleted, 0, 100}},
         0,
         {2, 1},
         -1},
    };
    for (const auto& c : cases) {
        const HealingListed listed = HealingListOf(c.rows, c.nFlags);
        EXPECT_EQ(listed.order, c.order) << c.pszCase;
        EXPECT_EQ(listed.nPicked, c.nPicked) << c.pszCase;
    }
}

TEST(HealingOrder, EntriesCarryTheDerivedFields)
{
    using namespace healing;
    HealingListContext context;
    context.nNow = kOrderNow;
    context.nRecentThreshold = HealingRecentThreshold(0, kOrderNow, 0);
    context.deactivatedBoxes = {9};
    context.sDeactivatedText = "deactivated";
    bool bStale = false;

    HealingEntry entry = HealingEntryOf({1, 0, 5, kOptionRunning | kOptionInterrupted, 100, 50, 1, 55});
    ASSERT_TRUE(ClassifyHealingEntry(entry, context, bStale));
    EXPECT_TRUE(bStale);
    EXPECT_EQ(entry.priority, 5);
    EXPECT_EQ(entry.score, 6 * 50);   // since the later of last try and last end
    EXPECT_EQ(entry.run_state, 0);    // interrupted reads as not running
    EXPECT_EQ(entry.wait_class, 1);   // but recent
    EXPECT_NE(entry.options & kOptionRunning, 0u) << "the entry keeps the bit";

    entry = HealingEntryOf({2, 0, 0, 0, 0, 0, 9});
    ASSERT_TRUE(ClassifyHealingEntry(entry, context, bStale));
    EXPECT_EQ(entry.wait_class, 2);
    EXPECT_EQ(entry.description, "deactivated");
    EXPECT_FALSE(HealingWorkWaits({entry}));
    entry.box_id = 1;
    entry.wait_class = 1;   // recently attempted still counts as work
    EXPECT_TRUE(HealingWorkWaits({entry}));
    entry.run_state = 3;
    EXPECT_FALSE(HealingWorkWaits({entry}));

    EXPECT_EQ(HealingRecentThreshold(HEAL_RUN_ONCE | HEAL_SELECTED, kOrderNow, 1234), 1234);
    EXPECT_EQ(HealingRecentThreshold(HEAL_SELECTED, kOrderNow, 1234), kOrderNow - 60);
    EXPECT_EQ(HealingRecentThreshold(HEAL_SCHEDULED, kOrderNow, 1234), kOrderNow - 3600);
}

TEST(HealingOrder, BreakpointTexts)
{
    using namespace healing;
    const struct {
        const char* pszText;
        bool bParsed;
        int64_t parts[3];
    } cases[] = {
        {"1/2/3", true, {1, 2, 3}},      {"-1/0/99999999999", true, {-1, 0, 99999999999}},
        {"", false, {0, 0, 0}},          {"1/2", false, {0, 0, 0}},
        {"1/2/3/4", false, {0, 0, 0}},   {"1/2/3 ", false, {0, 0, 0}},
        {"a/b/c", false, {0, 0, 0}},     {"1//3", false, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        int64_t parts[3] = {7, 7, 7};
        EXPECT_EQ(ParseHealingBreakpoint(c.pszText, parts), c.bParsed) << c.pszText;
        EXPECT_EQ(std::vector<int64_t>(parts, parts + 3), std::vector<int64_t>(c.parts, c.parts + 3)) << c.pszText;
    }
    const int64_t parts[3] = {4, 0, -2};
    EXPECT_EQ(FormatHealingBreakpoint(parts), "4/0/-2");
}

TEST(HealingPlacement, TheLeastBusyNodeTiesGoingToTheOtherNode)
{
    using namespace healing;
    // Local 2, node 2 and node 3 one each: node 2, node 3, node 2 (2 = 2),
    // node 3 (2 = 2), then this node (2 against 3 and 3).
    std::map<int64_t, int64_t> counts{{2, 1}, {3, 1}};
    int64_t nLocal = 2;
    std::vector<int64_t> chosen;
    for (int i = 0; i < 5; ++i) {
        const int64_t nNode = ChooseHealingNode(counts, nLocal);
        chosen.push_back(nNode);
        if (nNode == 0)
            ++nLocal;
        else
            ++counts[nNode];
    }
    EXPECT_EQ(chosen, (std::vector<int64_t>{2, 3, 2, 3, 0}));

    EXPECT_EQ(ChooseHealingNode({}, 5), 0) << "no node linked";
    EXPECT_EQ(ChooseHealingNode({{0, 0}}, 5), 0) << "a node id below 1";
    EXPECT_EQ(ChooseHealingNode({{4, 1}}, 0), 0) << "this node runs fewer";
    EXPECT_EQ(ChooseHealingNode({{4, 0}}, 0), 4) << "a tie";
}

namespace {

// A stat file whose counters grow by the given busy and idle ticks before
// every read of the load.
class CStatFile {
public:
    explicit CStatFile(const std::string& sPath) : m_sPath(sPath) {}
    int Read(uint64_t nBusy, uint64_t nIdle)
    {
        m_nUser += nBusy;
        m_nIdle += nIdle;
        std::ofstream(m_sPath) << "cpu  " << m_nUser << " 0 0 " << m_nIdle << " 0 0 0 0 0 0\n";
        return GetCpuLoad(m_Sample, m_sPath.c_str());
    }

private:
    std::string m_sPath;
    uint64_t m_nUser = 0;
    uint64_t m_nIdle = 0;
    CCpuLoadSample m_Sample;
};

} // namespace

TEST(HealingSpeed, FactorFromTheCpuLoad)
{
    using namespace healing;
    CTestDir dir("qvhealspeed_");
    ASSERT_TRUE(dir.IsCreated());
    CStatFile stat(dir.Path("stat"));
    uint64_t nBusy = 100;
    uint64_t nIdle = 0;
    CHealingSpeed speed;
    speed.SetLoadSource([&] { return stat.Read(nBusy, nIdle); });

    EXPECT_EQ(speed.Factor(HEAL_UNPACED, 100), 1.0f);
    // A steady full load: 1 - 1 is below 0.1, so 0.1; scaled when scheduled.
    EXPECT_FLOAT_EQ(speed.Factor(0, 100), 0.1f);
    EXPECT_FLOAT_EQ(speed.Factor(0, 160), 0.1f) << "kept within 60 s";
    speed.SetSpeedPercent(50);
    EXPECT_FLOAT_EQ(speed.Factor(HEAL_SCHEDULED, 161), 0.05f);
    EXPECT_EQ(speed.Factor(HEAL_UNPACED | HEAL_SCHEDULED, 162), 1.0f);

    // An idle machine from now on: the ring average falls by the samples.
    nBusy = 0;
    nIdle = 100;
    EXPECT_FLOAT_EQ(speed.Factor(0, 300), 1.0f - 0.67f * 0.67f);   // 100 + (0 - 100) / 3
    EXPECT_EQ(speed.GetLoadAverage(), 67);
}

TEST(HealingSpeed, UnknownAndRisingLoadsAndTheFullRing)
{
    using namespace healing;
    std::vector<int> loads;
    size_t nNext = 0;
    CHealingSpeed speed;
    speed.SetLoadSource([&] { return nNext < loads.size() ? loads[nNext++] : 0; });
    int64_t nNow = 0;
    auto Sample = [&](int nFirst, int nSecond) {
        loads = {nFirst, nSecond};
        nNext = 0;
        nNow += 61;
        return speed.Factor(0, nNow);
    };
    EXPECT_FLOAT_EQ(Sample(-1, 0), 0.75f) << "unknown reads 50";
    EXPECT_EQ(speed.GetLoadAverage(), 50);
    Sample(40, 90);   // 40 + (90 - 40) / 5 = 50
    EXPECT_EQ(speed.GetLoadAverage(), 50);
    Sample(90, 40);   // a falling second read adds nothing
    EXPECT_EQ(speed.GetLoadAverage(), 63);   // 50 + (90 - 50) / 3
    for (int i = 3; i < 10; ++i)
        Sample(63, 0);
    EXPECT_EQ(speed.GetLoadAverage(), 63);
    // The ring is full: the 11th sample replaces the first (50) by 100.
    Sample(100, 0);
    EXPECT_EQ(speed.GetLoadAverage(), 63 + (100 - 50) / 10);
}

TEST(HealingOrder, CompareHealingRequestsKeyByKey)
{
    // {wait class, run state, priority, score, box, set}
    struct SHealingKeys {
        int64_t nWait, nRun, nPriority, nScore, nBox, nReq;
    };
    const auto EntryOf = [](const SHealingKeys& k) {
        HealingEntry entry;
        entry.wait_class = k.nWait;
        entry.run_state = k.nRun;
        entry.priority = k.nPriority;
        entry.score = k.nScore;
        entry.box_id = k.nBox;
        entry.req_id = k.nReq;
        return entry;
    };
    const struct {
        const char* pszCase;
        SHealingKeys first, second;
    } cases[] = {
        {"state first, whatever the rest", {-1, 3, 0, 0, 9, 9}, {0, 0, 9, 9, 1, 1}},
        {"then the run state", {0, 0, 0, 0, 9, 9}, {0, 2, 9, 9, 1, 1}},
        {"not running: the higher priority", {0, 0, 2, 0, 9, 9}, {0, 0, 1, 500, 1, 1}},
        {"equal state and a run state other than 0: the score, not the priority", {1, 2, 0, 500, 9, 9},
         {1, 2, 7, 100, 1, 1}},
        {"then the smaller client", {0, 0, 1, 5, 1, 9}, {0, 0, 1, 5, 2, 1}},
        {"then the smaller set", {0, 0, 1, 5, 1, 1}, {0, 0, 1, 5, 1, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(CompareHealingRequests(EntryOf(c.first), EntryOf(c.second))) << c.pszCase;
        EXPECT_FALSE(CompareHealingRequests(EntryOf(c.second), EntryOf(c.first))) << c.pszCase;
    }
    EXPECT_FALSE(CompareHealingRequests(EntryOf(cases[0].first), EntryOf(cases[0].first))) << "irreflexive";
}
