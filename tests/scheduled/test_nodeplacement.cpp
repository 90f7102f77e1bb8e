// Where the scheduled managers start their next activity in a cluster: the
// counts per node from the registered activities and the node chosen.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "system/scheduled/nodeplacement.h"

namespace {

ActivityInfo OnNode(int64_t nNode, int32_t nType)
{
    ActivityInfo info;
    info.m_nNodeId = nNode;
    info.m_nActivityType = nType;
    return info;
}

TEST(NodePlacement, CountsFollowTheNodesAndTheType)
{
    const std::vector<ActivityInfo> activities = {OnNode(1, 116), OnNode(2, 153), OnNode(2, 116), OnNode(2, 101),
                                                  OnNode(5, 116)};
    NodeCounts counts;
    // Every type: this node 1, linked nodes 2 and 3 (3 at 0), node 5 known
    // only from its activity.
    CountActivitiesPerNode(1, {2, 3}, activities, 0, counts);
    EXPECT_EQ(counts.nLocal, 1);
    EXPECT_EQ(counts.nodes, (std::map<int64_t, int64_t>{{2, 3}, {3, 0}, {5, 1}}));
    // One type only.
    CountActivitiesPerNode(1, {2, 3}, activities, 153, counts);
    EXPECT_EQ(counts.nLocal, 0);
    EXPECT_EQ(counts.nodes, (std::map<int64_t, int64_t>{{2, 1}, {3, 0}}));
    // Not clustered: nothing counts and there are no nodes.
    CountActivitiesPerNode(0, {2, 3}, activities, 0, counts);
    EXPECT_EQ(counts.nLocal, 0);
    EXPECT_TRUE(counts.nodes.empty());
    EXPECT_EQ(ChooseStartNode(counts), 0);
}

TEST(NodePlacement, TheLeastBusyNodeUnlessThisOneRunsFewer)
{
    struct Case {
        int64_t nLocal;
        std::map<int64_t, int64_t> nodes;
        int64_t nChosen;
    };
    const Case cases[] = {
        {1, {{2, 1}, {3, 0}}, 3},   // the smallest count
        {0, {{2, 0}}, 2},           // a tie goes to the other node
        {0, {{2, 1}}, 0},           // busier than this node: here
        {2, {{3, 2}, {2, 2}}, 2},   // the smallest id among equals
        {0, {}, 0},                 // no node
        {5, {{0, 0}}, 0},           // a node id below 1 is never chosen
        {4, {{2, 9}, {3, 4}, {4, 4}}, 3},
    };
    for (const Case& c : cases) {
        NodeCounts counts;
        counts.nLocal = c.nLocal;
        counts.nodes = c.nodes;
        EXPECT_EQ(ChooseStartNode(counts), c.nChosen) << "local " << c.nLocal;
    }
}

} // namespace
