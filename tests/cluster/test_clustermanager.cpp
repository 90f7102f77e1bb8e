// The cluster manager of a node that has not joined a cluster.
#include <gtest/gtest.h>

#include "cluster/clustermanager.h"

TEST(ClusterManager, NodeOutsideAClusterHasIdZeroAndNoNodes)
{
    EXPECT_EQ(g_ClusterManager.GetClusterID(), 0);
    EXPECT_FALSE(g_ClusterManager.IsClustered());
    EXPECT_TRUE(g_ClusterManager.GetNodeList().empty());
    EXPECT_EQ(g_ClusterManager.GetNodeCount(), 0u);
}
