// Where the healing queue's operations run: on this node's table when the
// node is not clustered or is the director, handed to the director from a
// joined leaf, refused while the leaf joins.  The director here is the
// local one with recording services (the selection of GetQvDirector is
// pointed at it), so a handed-over call is seen arriving.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "activity/healing/healingflags.h"
#include "cluster/clustermanager.h"
#include "qvsystem/director/directorselection.h"
#include "qvsystem/director/directorservices.h"
#include "common/nulldirectorservices.h"
#include "system/scheduled/healingmanager.h"

namespace {

// The services of the director: the healing calls that reach them.
struct CHealingRouteServices : CNullDirectorServices {
    std::vector<std::string> calls;
    bool NextHealing(HealingEntry& entry, uint64_t nFlags, int64_t nActivityId) override
    {
        calls.push_back("next " + std::to_string(nFlags) + " " + std::to_string(nActivityId));
        entry.req_id = 42;
        return true;
    }
    bool UpdateHealing(HealingEntry& entry, int32_t nEvent, int64_t nActivityId) override
    {
        calls.push_back("update " + std::to_string(entry.req_id) + " " + std::to_string(nEvent) + " " +
                        std::to_string(nActivityId));
        return true;
    }
    bool NeedHealing(uint64_t nFlags) override
    {
        calls.push_back("need " + std::to_string(nFlags));
        return true;
    }
};

class HealingRoute : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pPrevious = GetDirectorServices();
        SetDirectorServices(&m_Services);
        g_ClusterManager.SetClusterConfiguration(2, {"one", "two"});
        g_ClusterManager.SetDirector(false);
        // GetQvDirector gives the local director although this node is a leaf.
        g_DirectorSelection.nClusterId.store(0);
    }
    void TearDown() override
    {
        g_ClusterManager.SetJoining(false);
        g_ClusterManager.SetClusterConfiguration(0, {});
        SetDirectorServices(m_pPrevious);
    }

    CHealingRouteServices m_Services;
    IDirectorServices* m_pPrevious = nullptr;
    CQvHealingManager m_Manager;
};

} // namespace

TEST_F(HealingRoute, ALeafHandsTheQueueToTheDirectorButNotWhileItJoins)
{
    HealingEntry entry;
    ASSERT_TRUE(m_Manager.NextHealing(entry, healing::HEAL_SCHEDULED, 7));
    EXPECT_EQ(entry.req_id, 42);
    EXPECT_TRUE(m_Manager.UpdateHealing(entry, healing::kEventStart, 7));
    EXPECT_TRUE(m_Manager.NeedHealing(healing::HEAL_SELECTED));
    EXPECT_TRUE(m_Manager.NeedHealing(healing::HEAL_SCHEDULED)) << "answered here";
    EXPECT_FALSE(m_Manager.NeedHealing(healing::HEAL_SCHEDULED | healing::HEAL_RUN_ONCE)) << "answered here";
    EXPECT_EQ(m_Services.calls,
              (std::vector<std::string>{"next 134217728 7", "update 42 2 7", "need 8"}));

    m_Services.calls.clear();
    g_ClusterManager.SetJoining(true);
    g_DirectorSelection.nClusterId.store(0);
    EXPECT_FALSE(m_Manager.NextHealing(entry, 0, 7));
    EXPECT_FALSE(m_Manager.UpdateHealing(entry, healing::kEventStart, 7));
    EXPECT_FALSE(m_Manager.NeedHealing(healing::HEAL_RUN_ONCE));
    EXPECT_TRUE(m_Manager.NeedHealing(0));
    EXPECT_TRUE(m_Services.calls.empty());
}
