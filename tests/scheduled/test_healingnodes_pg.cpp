// Healing activities across three nodes of a cluster in this process: this
// node (the process's cluster manager, node 1 and director) is linked over
// loopback to nodes 2 and 3, each with a cluster manager, an application
// and a node service of its own.  The activity-management start reaches a
// node's maker; the manager puts each new activity on the least busy node.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/healing/healingflags.h"
#include "activity/healing/qvhealing.h"
#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "cluster/activityarray.h"
#include "cluster/clustermanager.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "cluster/remotestart.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/nodelinklistener.h"
#include "common/serverconnection.h"
#include "common/waitingactivity.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "system/chain/apiapplication.h"
#include "system/scheduled/healingmanager.h"

namespace {

const std::vector<std::string> kHealingNodeHosts{"one", "two", "three"};

// One other node: its cluster manager, application and node service, and
// this node's link to it.
struct CHealingNode {
    explicit CHealingNode(int nId)
        : nId(nId), proxies(application.Activities()), service(cluster, application, proxies), listener(service),
          link(NodeMessages())
    {
        cluster.SetClusterConfiguration(nId, kHealingNodeHosts);
        cluster.SetJoined(true);
        cluster.SetDirectorNodeId(1);
    }
    // Links the node both ways; false when the link cannot be made.
    bool Link()
    {
        if (!listener.Start())
            return false;
        CApiError error;
        if (!link.ConnectEncrypted(listener.Port(), CHANNEL_ALLOW_SALSA20, error))
            return false;
        if (!ListenerWaitUntil([&] { return listener.Accepted() != nullptr; }))
            return false;
        cluster.SetNodeConnection(1, listener.Accepted());
        g_ClusterManager.SetNodeConnection(nId, link.Manager());
        return true;
    }
    void Unlink()
    {
        g_ClusterManager.SetNodeConnection(nId, nullptr);
        application.Activities().StopAllActivities(5, "test");
        application.Activities().WaitForActivities();
        link.Close();
        listener.Finish();
    }
    // The node's healing activities by sub type.
    std::vector<int> SubTypes()
    {
        std::vector<ActivityInfo> infos;
        application.Activities().ListActivitiesOfType(infos, healing::kActivityType);
        std::vector<int> subTypes;
        for (const ActivityInfo& info : infos)
            subTypes.push_back(info.m_nSubType);
        return subTypes;
    }

    const int nId;
    CClusterManager cluster;
    CApiApplication application;
    CActivityArray proxies;
    CNodeService service;
    CNodeLinkListener listener;
    CListenerTestClient link;
};

// A healing activity of another node as this node's registry lists it.
class CHealingProxy : public CWaitingActivity {
public:
    explicit CHealingProxy(int64_t nNode) : CWaitingActivity(healing::kActivityType), m_nNode(nNode) {}
    bool IsLocal() override { return false; }
    // The start gives an activity this node's id; a proxy keeps its node's.
    void Begin(int64_t nActivityId) override
    {
        CWaitingActivity::Begin(nActivityId);
        SetNodeId(m_nNode);
    }

private:
    const int64_t m_nNode;
};

class HealingNodesPg : public CServerDatabaseTest {
protected:
    HealingNodesPg() : CServerDatabaseTest(buildpaths::SqlDir(), false), m_Two(2), m_Three(3) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        g_ClusterManager.SetClusterConfiguration(1, kHealingNodeHosts);
        g_ClusterManager.SetDirector(true);
        RegisterRemoteStart(healing::kActivityType, MakeRemoteHealing);
        ASSERT_TRUE(m_Two.Link());
        ASSERT_TRUE(m_Three.Link());
        m_Manager.SetActivityManager(&m_Local.Activities());
    }
    void TearDown() override
    {
        // The proxies of this test run a body too, which only a stop of its
        // own ends.
        std::vector<ActivityInfo> infos;
        m_Local.Activities().ListActivities(infos);
        for (const ActivityInfo& info : infos)
            if (std::shared_ptr<CGenericActivity> pActivity = m_Local.Activities().FindActivity(info.m_nActivityId))
                pActivity->StopWithReason(5, "test");
        m_Local.Activities().StopAllActivities(5, "test");
        m_Local.Activities().WaitForActivities();
        m_Two.Unlink();
        m_Three.Unlink();
        RegisterRemoteStart(healing::kActivityType, RemoteStartMaker());
        g_ClusterManager.SetDirector(false);
        g_ClusterManager.SetClusterConfiguration(0, {});
        CServerDatabaseTest::TearDown();
    }

    CApiApplication m_Local;
    CQvHealingManager m_Manager;
    CHealingNode m_Two;
    CHealingNode m_Three;
};

} // namespace

TEST_F(HealingNodesPg, AStartOnAnotherNodeIsAnsweredWithTheIdOrTheNodesError)
{
    using namespace healing;
    int64_t nId = 0;
    CApiError error;
    ASSERT_TRUE(StartActivityOnNode(2, kActivityType, "134217728", nId, error)) << error.m_sText;
    EXPECT_GT(nId, 0);
    ASSERT_EQ(m_Two.SubTypes(), std::vector<int>{kSubTypeScheduled});

    // No link to the node.
    error = CApiError();
    EXPECT_FALSE(StartActivityOnNode(9, kActivityType, "0", nId, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_LEAF_NOT_FOUND"));

    // Refused there: anything but one decimal number makes no activity.
    for (const char* pszText : {"", "12x", " 12", "12:0", "+", "-"}) {
        error = CApiError();
        EXPECT_FALSE(StartActivityOnNode(3, kActivityType, pszText, nId, error)) << pszText;
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_REMOTE_START_REFUSED")) << pszText;
        EXPECT_NE(error.m_sText.find(CTranslatedLocalizedString("QVERR_N1_FAILED_START_REMOTE").m_sText),
                  std::string::npos)
            << pszText;
    }
    EXPECT_TRUE(m_Three.SubTypes().empty());
    CApiError makerError;
    EXPECT_EQ(MakeRemoteHealing("8", makerError)->GetSubType(), kSubTypeSelected);
    EXPECT_EQ(MakeRemoteHealing("-1", makerError)->GetSubType(), kSubTypeScheduled) << "every bit of the flags";
}

TEST_F(HealingNodesPg, NewActivitiesGoToTheLeastBusyNodeTiesToTheOtherNode)
{
    using namespace healing;
    // This node runs 2, nodes 2 and 3 one each.
    CActivityManager& local = m_Local.Activities();
    for (const std::shared_ptr<CGenericActivity>& pActivity :
         {std::shared_ptr<CGenericActivity>(std::make_shared<CWaitingActivity>(kActivityType)),
          std::shared_ptr<CGenericActivity>(std::make_shared<CWaitingActivity>(kActivityType)),
          std::shared_ptr<CGenericActivity>(std::make_shared<CHealingProxy>(2)),
          std::shared_ptr<CGenericActivity>(std::make_shared<CHealingProxy>(3))})
        ASSERT_TRUE(StartTestActivity(local, pActivity));

    CApiError error;
    ASSERT_TRUE(m_Manager.StartHealingActivities(HEAL_SCHEDULED, error, 3)) << error.m_sText;
    EXPECT_EQ(m_Two.SubTypes(), (std::vector<int>{kSubTypeScheduled, kSubTypeScheduled}));
    EXPECT_EQ(m_Three.SubTypes(), std::vector<int>{kSubTypeScheduled});
    EXPECT_EQ(local.CountActivitiesOfType(kActivityType), 2) << "the local ones";

    // Each call counts afresh from the registry, where a director keeps the
    // other nodes' activities as proxies (their start notices, which these
    // nodes in one process do not send): this node 2, node 2 three, node 3
    // two give node 3 (a tie), then this node.
    for (int64_t nNode : {2, 2, 3})
        ASSERT_TRUE(StartTestActivity(local, std::make_shared<CHealingProxy>(nNode)));
    ASSERT_TRUE(m_Manager.StartHealingActivities(0, error, 2)) << error.m_sText;
    EXPECT_EQ(m_Three.SubTypes().size(), 2u);
    EXPECT_EQ(m_Two.SubTypes().size(), 2u);
    EXPECT_EQ(local.CountActivitiesOfType(kActivityType), 3);

    // A node that refuses: its error, and the ones started stay.
    RegisterRemoteStart(kActivityType, [](const std::string&, CApiError&) { return std::shared_ptr<CGenericActivity>(); });
    error = CApiError();
    EXPECT_FALSE(m_Manager.StartHealingActivities(0, error, 1));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_REMOTE_START_REFUSED"));
    EXPECT_EQ(m_Two.SubTypes().size() + m_Three.SubTypes().size(), 4u);

    // The least busy node is one without a link (known only from an
    // activity of its own): refused with both texts.
    ASSERT_TRUE(StartTestActivity(local, std::make_shared<CHealingProxy>(9)));
    error = CApiError();
    EXPECT_FALSE(m_Manager.StartHealingActivities(0, error, 1));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_LEAF_NOT_FOUND"));
    EXPECT_NE(error.m_sText.find(CTranslatedLocalizedString("QVERR_N1_FAILED_START_REMOTE").m_sText),
              std::string::npos)
        << error.m_sText;
}
