// The division of the archiving server's and a replication group's
// bandwidth among the cluster's nodes: the director's operations over a
// recording share object (the worked cases: 3 archiving activities of which
// one runs here, none at all, two replication sends of a group on leaves),
// then the server's share object over a real activity manager and real
// limiters, on the director and on a node that receives the events.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/bandwidthcontrol.h"
#include "common/nulldirectorservices.h"
#include "common/waitingactivity.h"
#include "qvsystem/app/bandwidthshares.h"
#include "qvsystem/director/bandwidthshares.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorselection.h"
#include "system/chain/activitymanager.h"
#include "system/bandwidth/bandwidthmanager.h"

namespace {

// Stands in for the director's outgoing events: it overrides the broadcast alone and appends each
// one, so a test can check the number and order of events as well as their text.
class CBroadcasts : public CNullDirectorServices {
public:
    void BroadcastClusterEvent(int32_t nEvent, const std::string& sText) override
    {
        m_Events.emplace_back(nEvent, sText);
    }
    std::vector<std::pair<int32_t, std::string>> m_Events;
};

// Counts as told; keeps the shares it is asked to set.
class CToldShares : public IBandwidthShares {
public:
    // The type is recorded but does not influence the answer, so a caller asking for the wrong
    // type is caught through m_Types and not through the count.
    ActivityCount CountActivities(int32_t nType) override
    {
        m_Types.push_back(nType);
        return m_Archiving;
    }
    ActivityCount CountGroupActivities(int32_t nType, int64_t nGroupId) override
    {
        m_Types.push_back(nType);
        m_Groups.push_back(nGroupId);
        return m_Group;
    }
    // Both setters append instead of overwriting, so a share set twice by one operation fails the
    // comparison with a one-element vector.
    void SetArchivingShare(int64_t nPercent) override { m_ArchivingShares.push_back(nPercent); }
    void SetGroupShare(int64_t nGroupId, int64_t nPercent) override { m_GroupShares.emplace_back(nGroupId, nPercent); }

    // Both counts are written {total in the cluster, running on this node}; {3, 1} means three
    // activities, one of them here, which gives 1 * 100 / 3 = 33 percent.
    ActivityCount m_Archiving;
    ActivityCount m_Group;
    std::vector<int32_t> m_Types;
    std::vector<int64_t> m_Groups;
    std::vector<int64_t> m_ArchivingShares;
    std::vector<std::pair<int64_t, int64_t>> m_GroupShares;
};

// An activity another node runs (as the director's proxies do).
class CLeafActivity : public CWaitingActivity {
public:
    using CWaitingActivity::CWaitingActivity;
    // Being non-local makes the activity count towards the total but not towards this node's part,
    // which is the only difference from the base class that these tests need.
    bool IsLocal() override { return false; }
};

// Puts the process in the role of a cluster's director, with recording objects in place of the
// global services and share object. Both globals point at members of the fixture, so they have to
// be put back before it is destroyed.
class BandwidthShares : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pPreviousServices = GetDirectorServices();
        SetDirectorServices(&m_Broadcasts);
        m_pPreviousShares = SetBandwidthShares(&m_Told);
        g_DirectorSelection.bDirector.store(true);
        // A non-zero cluster id is what makes the director's operations act; with 0 they return
        // without counting anything.
        g_DirectorSelection.nClusterId.store(1);
    }
    void TearDown() override
    {
        g_DirectorSelection.nClusterId.store(0);
        g_DirectorSelection.bDirector.store(false);
        SetBandwidthShares(m_pPreviousShares);
        SetDirectorServices(m_pPreviousServices);
    }

    CBroadcasts m_Broadcasts;
    CToldShares m_Told;
    CLocalQvDirector m_Director;
    IDirectorServices* m_pPreviousServices = nullptr;
    IBandwidthShares* m_pPreviousShares = nullptr;
};

TEST_F(BandwidthShares, TheDirectorSetsItsShareAndBroadcastsTheTotal)
{
    struct Case {
        const char* pszCase;
        ActivityCount count;
        int64_t nShare;
        const char* pszText;
    };
    // The share is truncated to whole percent and kept at 1 or more, and the broadcast total is
    // also at least 1. With {0, 0} the total becomes 1, the share 0 * 100 / 1 = 0 is raised to 1,
    // and the text is "1".
    const Case archiving[] = {
        {"3 of which 1 here", {3, 1}, 33, "3"},
        {"none at all: 0 clamped", {0, 0}, 1, "1"},
        {"all here", {2, 2}, 100, "2"},
    };
    for (const Case& c : archiving) {
        // Assigning a fresh object clears what the previous case recorded while keeping the
        // address that SetUp installed, so the global pointer stays valid.
        m_Told = CToldShares();
        m_Broadcasts.m_Events.clear();
        m_Told.m_Archiving = c.count;
        m_Director.GetZekBandwidthPercentage();
        EXPECT_EQ(m_Told.m_Types, std::vector<int32_t>{135}) << c.pszCase;
        EXPECT_EQ(m_Told.m_ArchivingShares, std::vector<int64_t>{c.nShare}) << c.pszCase;
        // Fatal on purpose: the next check indexes the first event, which must exist.
        ASSERT_EQ(m_Broadcasts.m_Events.size(), 1u) << c.pszCase;
        EXPECT_EQ(m_Broadcasts.m_Events[0], std::make_pair(int32_t{14}, std::string(c.pszText))) << c.pszCase;
    }

    // The text holds the group id, a line break and the total. For {2, 0} the local part is 0
    // percent, yet 1 already reaches the recording object, so the raise happens before
    // SetGroupShare and not just in the limiters.
    const Case groups[] = {
        {"2 of the group on leaves", {2, 0}, 1, "7\n2"},
        {"none of the group", {0, 0}, 1, "7\n1"},
        {"1 of 4 here", {4, 1}, 25, "7\n4"},
    };
    for (const Case& c : groups) {
        m_Told = CToldShares();
        m_Broadcasts.m_Events.clear();
        m_Told.m_Group = c.count;
        m_Director.CalculateQvSysGroupBandwidth(7);
        EXPECT_EQ(m_Told.m_Types, std::vector<int32_t>{147}) << c.pszCase;
        EXPECT_EQ(m_Told.m_Groups, std::vector<int64_t>{7}) << c.pszCase;
        EXPECT_EQ(m_Told.m_GroupShares, (std::vector<std::pair<int64_t, int64_t>>{{7, c.nShare}})) << c.pszCase;
        ASSERT_EQ(m_Broadcasts.m_Events.size(), 1u) << c.pszCase;
        EXPECT_EQ(m_Broadcasts.m_Events[0], std::make_pair(int32_t{15}, std::string(c.pszText))) << c.pszCase;
    }
}

TEST_F(BandwidthShares, OffAClusterNothingIsCountedSetOrSent)
{
    // The director flag stays set, so the cluster id alone has to stop both operations.
    g_DirectorSelection.nClusterId.store(0);
    m_Told.m_Archiving = {3, 1};
    m_Director.GetZekBandwidthPercentage();
    m_Director.CalculateQvSysGroupBandwidth(7);
    EXPECT_TRUE(m_Told.m_Types.empty());
    EXPECT_TRUE(m_Told.m_ArchivingShares.empty());
    EXPECT_TRUE(m_Told.m_GroupShares.empty());
    EXPECT_TRUE(m_Broadcasts.m_Events.empty());
    // Without a share object a cluster node does nothing either.
    g_DirectorSelection.nClusterId.store(1);
    // With the cluster id back at 1, the missing share object is the sole reason that nothing is
    // broadcast.
    SetBandwidthShares(nullptr);
    m_Director.GetZekBandwidthPercentage();
    m_Director.CalculateQvSysGroupBandwidth(7);
    EXPECT_TRUE(m_Broadcasts.m_Events.empty());
}

TEST(BandwidthShareTexts, ReadBackAsAReceivingNodeReadsThem)
{
    EXPECT_EQ(ArchivingShareText(0), "1");
    EXPECT_EQ(GroupShareText(7, 0), "7\n1");
    struct Case {
        const char* pszText;
        int64_t nGroupId;
        int64_t nTotal;
    };
    // Each line counts by its leading digits: "12x" reads as 12 and "5 apples" as 5. A line
    // without leading digits, or a missing second line, gives 0.
    const Case cases[] = {
        {"7\n2", 7, 2},
        {"12x\n5 apples", 12, 5},
        {"qvsys", 0, 0},
        {"9", 9, 0},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that the reader writes both outputs even when it finds no number.
        int64_t nGroupId = -1;
        int64_t nTotal = -1;
        ReadGroupShareText(c.pszText, nGroupId, nTotal);
        EXPECT_EQ(nGroupId, c.nGroupId) << c.pszText;
        EXPECT_EQ(nTotal, c.nTotal) << c.pszText;
    }
    EXPECT_EQ(ReadArchivingShareText("3"), 3);
    EXPECT_EQ(ReadArchivingShareText("AddNode"), 0);
}

// The server's share object over a real activity manager (local activities
// and activities of other nodes) and a bandwidth manager of the test's own,
// whose limiters keep every share within 1..100.
TEST_F(BandwidthShares, TheServerCountsItsActivitiesAndSetsTheLimiters)
{
    CActivityManager activities;
    CQvBandWidthManager bandwidth;
    CServerBandwidthShares shares(&activities, &bandwidth);
    // From here the director's operations count the registered activities and set real limiters;
    // m_Told no longer takes part.
    SetBandwidthShares(&shares);

    std::vector<std::shared_ptr<CWaitingActivity>> running;
    // The id comes from the size of the list, which grows after each success, so ids run 9000,
    // 9001 and on without repeating. The list also keeps shared ownership of the activities for
    // the rest of the test.
    auto add = [&](std::shared_ptr<CWaitingActivity> pActivity, int64_t nGroupId) {
        pActivity->SetGroupId(nGroupId);
        CApiError error;
        ASSERT_TRUE(activities.RegisterActivity(pActivity, 9000 + static_cast<int64_t>(running.size()), error))
            << error.m_sText;
        running.push_back(std::move(pActivity));
    };
    // Type 135 has three activities, one local: 33 percent. Group 7 has two, none local: 0, raised
    // to 1. Group 8 has one, local: 100.
    add(std::make_shared<CWaitingActivity>(135), 0);
    add(std::make_shared<CLeafActivity>(135), 0);
    add(std::make_shared<CLeafActivity>(135), 0);
    add(std::make_shared<CLeafActivity>(147), 7);
    add(std::make_shared<CLeafActivity>(147), 7);
    add(std::make_shared<CWaitingActivity>(147), 8);
    // An ASSERT inside the lambda leaves only the lambda, so the test body has to stop itself
    // here.
    if (HasFatalFailure())
        return;

    m_Director.GetZekBandwidthPercentage();
    EXPECT_EQ(bandwidth.GetZekServerControl(false)->GetPercent(), 33);
    m_Director.CalculateQvSysGroupBandwidth(7);
    EXPECT_EQ(bandwidth.GetGroupControl(7, false)->GetPercent(), 1) << "0 % is raised to 1";
    m_Director.CalculateQvSysGroupBandwidth(8);
    EXPECT_EQ(bandwidth.GetGroupControl(8, false)->GetPercent(), 100);
    const std::vector<std::pair<int32_t, std::string>> expected = {{14, "3"}, {15, "7\n2"}, {15, "8\n1"}};
    EXPECT_EQ(m_Broadcasts.m_Events, expected);

    // A receiving node: its own activities over the director's totals.
    shares.ApplyArchivingEvent("4");
    // The received total replaces the node's own count of three: one local activity out of 4 gives
    // 25.
    EXPECT_EQ(bandwidth.GetZekServerControl(false)->GetPercent(), 25);
    shares.ApplyGroupEvent("8\n3");
    // One local activity of group 8 over the received total of 3 is 33, down from the 100 set
    // above.
    EXPECT_EQ(bandwidth.GetGroupControl(8, false)->GetPercent(), 33);
    shares.ApplyGroupEvent("7\n2");
    EXPECT_EQ(bandwidth.GetGroupControl(7, false)->GetPercent(), 1);

    activities.Clear();
}

}  // namespace
