// The director's link-cache operations through the server's own director
// services: invalidating empties g_ExtLinkCache and deletes the matching
// rows of extfs_root_cache, the switches turn the cache on and off, and in a
// cluster each is broadcast as events 9, 11 and 12, which a receiving node
// applies to its own cache.  Asked of the director itself and through an
// in-process leaf (its remote director over a real link to a director node
// running that director).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster/clustermanager.h"
#include "cluster/linkcacheevents.h"
#include "common/buildpaths.h"
#include "common/directorleaf.h"
#include "common/serverconnection.h"
#include "extendfs/linkcache.h"
#include "qvsystem/director/director.h"

namespace directorlinkcachetest {

class DirectorLinkCachePg : public CServerDatabaseTest, public ::testing::WithParamInterface<bool> {
protected:
    DirectorLinkCachePg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Under.Ready());
        g_ClusterManager.SetClusterEventObserver(
            [this](int nEvent, const std::string& sText) { m_Events.push_back(std::to_string(nEvent) + sText); });
    }
    void TearDown() override
    {
        g_ClusterManager.SetClusterEventObserver(nullptr);
        g_ClusterManager.SetDirector(false);
        g_ClusterManager.SetClusterConfiguration(0, {});
        extendfs::g_ExtLinkCache.SetEnabled(true);
        extendfs::g_ExtLinkCache.Clear();
        CServerDatabaseTest::TearDown();
    }

    // Local: the director itself; Leaf: through an in-process leaf.
    CDirectorUnderTest m_Under{GetParam()};
    CQvDirector& m_Director = m_Under.Caller();
    std::vector<std::string> m_Events;
};

INSTANTIATE_TEST_SUITE_P(Callers, DirectorLinkCachePg, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Leaf" : "Local"; });

} // namespace directorlinkcachetest

using directorlinkcachetest::DirectorLinkCachePg;

TEST_P(DirectorLinkCachePg, OnAStandAloneServerTheOperationsActOnTheCacheAndTheTableAndBroadcastNothing)
{
    extendfs::CLinkCache& cache = extendfs::g_ExtLinkCache;
    ASSERT_TRUE(m_Db.Exec("INSERT INTO extfs_root_cache (acc_id, box_id, req_id, loc_id) VALUES "
                          "(1, 2, 3, 1), (1, 2, 4, 1), (5, 0, 0, 2)"));
    cache.Insert(1, 2, 3, 1);
    cache.Insert(5, 0, 0, 2);

    m_Director.InvalidateExtRootCache(1, 2, 3);
    EXPECT_TRUE(cache.Known().empty());
    EXPECT_TRUE(cache.Pending().empty());
    EXPECT_EQ(m_Db.Query("SELECT acc_id, box_id, req_id FROM extfs_root_cache ORDER BY 1, 2, 3"),
              "1|2|4\n5|0|0\n");

    m_Director.DisableExtLinkCache();
    EXPECT_FALSE(cache.IsEnabled());
    cache.Insert(7, 0, 0, 1);
    EXPECT_EQ(cache.Lookup(7, 0, 0), 0);
    m_Director.EnableExtLinkCache();
    EXPECT_TRUE(cache.IsEnabled());

    m_Director.InvalidateExtRootCache(0, 0, 0);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM extfs_root_cache"), "0\n") << "account 0: every row";
    EXPECT_TRUE(m_Events.empty());
}

TEST_P(DirectorLinkCachePg, InAClusterEachOperationReachesTheOtherNodesCaches)
{
    g_ClusterManager.SetClusterConfiguration(1, {"director", "leaf"});
    g_ClusterManager.SetDirector(true);
    extendfs::CLinkCache leaf;
    leaf.Insert(1, 1, 1, 1);

    m_Director.DisableExtLinkCache();
    m_Director.EnableExtLinkCache();
    m_Director.InvalidateExtRootCache(1, 1, 1);
    EXPECT_EQ(m_Events, (std::vector<std::string>{"12", "11", "9"}));

    // What a leaf makes of them, and of an event that is not the cache's.
    EXPECT_TRUE(ApplyLinkCacheEvent(12, leaf));
    EXPECT_FALSE(leaf.IsEnabled());
    EXPECT_TRUE(ApplyLinkCacheEvent(11, leaf));
    EXPECT_TRUE(leaf.IsEnabled());
    EXPECT_FALSE(ApplyLinkCacheEvent(6, leaf));
    EXPECT_EQ(leaf.Lookup(1, 1, 1), 1);
    EXPECT_TRUE(ApplyLinkCacheEvent(9, leaf));
    EXPECT_EQ(leaf.Lookup(1, 1, 1), 0);
}
