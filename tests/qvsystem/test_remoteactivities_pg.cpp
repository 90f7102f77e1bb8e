// A leaf node and its director in one process, over a real loopback link:
// the leaf's start and end notices keep the director's proxies, a stop on
// the director reaches the leaf's activity, the leaf's status lines arrive
// in batches, and losing the link drops the proxies and frees the locks the
// leaf held, each freed lock an event_log row.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "api/eventlog.h"
#include "cluster/activityarray.h"
#include "cluster/activitymanagement.h"
#include "cluster/clustermanager.h"
#include "cluster/lockarray.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "cluster/remoteactivity.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/nodelinklistener.h"
#include "common/monitorline.h"
#include "common/serverconnection.h"
#include "common/waitingactivity.h"
#include "ombrixapi/records/activitymanagementrecords.h"
#include "process/activityevent.h"
#include "qvsystem/app/application.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorselection.h"
#include "system/chain/apiapplication.h"

namespace {

constexpr int64_t kDirectorNode = 1;
constexpr int64_t kLeafNode = 2;

// A read/write lock of set nSet of client (1, 1) on the director; null when
// refused.
std::shared_ptr<CBackupSetLock> LockSet(int64_t nSet)
{
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError error;
    GetQvDirector().LockBackupSet(1, 1, nSet, kLockModeReadWrite, 10, "set", pLock, error);
    return pLock;
}

// The director's application: the status lines that reach it, as
// "id:text".
class CDirectorApplication : public CApiApplication {
public:
    bool AddMonitorLog(int64_t nActivityId, const SysMonitorLogList& line) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Lines.push_back(std::to_string(nActivityId) + ":" + line.m_sText);
        return true;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Lines;
    }

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Lines;
};

// The leaf's activity ids come from this process's local director: the
// leaf's remote director has no connection to the director node yet.  The
// activity framework still sees a leaf (it asks the cluster manager); only
// the director selection is told otherwise, until the cluster manager's
// next change.
void DrawIdsInThisProcess()
{
    g_DirectorSelection.nClusterId.store(0);
}

class RemoteActivitiesPg : public CServerDatabaseTest {
protected:
    RemoteActivitiesPg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    void TearDown() override
    {
        g_ClusterManager.SetDirectorConnection(nullptr);
        g_ClusterManager.SetDirectorNodeId(0);
        g_ClusterManager.SetJoined(false);
        g_ClusterManager.SetClusterConfiguration(0, {});
        g_ActivityEvent.Clear();
        CServerDatabaseTest::TearDown();
    }

};

} // namespace

TEST_F(RemoteActivitiesPg, TheDirectorKeepsStopsAndFreesWhatALeafDoesOverItsLink)
{
    // The director: a cluster manager of its own, its application, proxies.
    CClusterManager directorCluster;
    directorCluster.SetClusterConfiguration(kLeafNode, {"director", "leaf"});
    directorCluster.SetDirector(true);
    directorCluster.SetJoined(true);
    CDirectorApplication director;
    CActivityArray proxies(director.Activities());
    CNodeService directorService(directorCluster, director, proxies);
    CNodeLinkListener listener(directorService);
    ASSERT_TRUE(listener.Start());

    // The leaf: the process's cluster manager, which the activity framework
    // asks (InstallServerHooks), and the server's application.
    g_ClusterManager.SetClusterConfiguration(kLeafNode, {"director", "leaf"});
    g_ClusterManager.SetDirector(false);
    g_ClusterManager.SetJoined(true);
    DrawIdsInThisProcess();
    g_ActivityEvent.Clear();
    CQvSystemApplication leaf;
    CActivityArray leafProxies(leaf.Activities());
    CNodeService leafService(g_ClusterManager, leaf, leafProxies);
    std::shared_ptr<CNodeDispatcher> pLeafDispatcher = leafService.MakeDispatcher(nullptr);
    CListenerTestClient link(NodeMessages(), pLeafDispatcher);
    CApiError error;
    ASSERT_TRUE(link.ConnectEncrypted(listener.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    pLeafDispatcher->BindConnection(link.Manager());
    ASSERT_TRUE(ListenerWaitUntil([&] { return listener.Accepted() != nullptr; }));
    const std::shared_ptr<Api_Manager> pAccepted = listener.Accepted();

    // Before the join has made it a node link, the director refuses the
    // leaf's notices, so the leaf's start fails.
    g_ClusterManager.SetDirectorConnection(link.Manager());
    g_ClusterManager.SetDirectorNodeId(kDirectorNode);
    auto pRefused = std::make_shared<CWaitingActivity>(130);
    EXPECT_FALSE(leaf.Activities().StartActivity(pRefused, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_NOT_NODE_CONNECTION"));

    // The join's part: the link is the leaf's (the service gave it the
    // proxies and the lock array as its resources when it took it).
    directorCluster.SetNodeConnection(kLeafNode, pAccepted);

    // A start notice registers a proxy on the director.
    auto pFirst = std::make_shared<CWaitingActivity>(130);
    pFirst->SetDescription("healing on the leaf");
    ASSERT_TRUE(StartTestActivity(leaf.Activities(), pFirst));
    const int64_t nFirst = pFirst->GetActivityId();
    std::shared_ptr<CGenericActivity> pProxy = director.Activities().FindActivity(nFirst);
    ASSERT_NE(pProxy, nullptr);
    ActivityInfo info;
    ASSERT_TRUE(director.Activities().GetActivityInfo(nFirst, info));
    EXPECT_FALSE(info.m_bIsLocal);
    EXPECT_EQ(info.m_nActivityType, 130);
    EXPECT_EQ(info.m_nNodeId, kLeafNode);
    EXPECT_EQ(info.m_nOwnerId, 100);
    EXPECT_STREQ(info.m_szDescription, "healing on the leaf");
    EXPECT_FALSE(static_cast<IStoppable&>(*pProxy).IsStopRequested()) << "asked of the leaf";

    // The leaf's status lines reach the director in batches.
    leaf.AddMonitorLog(nFirst, MonitorLine(kMonitorKindProgress, "p1"));
    leaf.AddMonitorLog(nFirst, MonitorLine(kMonitorKindProgress, "p2"));
    EXPECT_TRUE(director.Lines().empty()) << "kept on the leaf until released";
    leaf.AddMonitorLog(nFirst, MonitorLine(kMonitorKindFinal, "last"));
    EXPECT_EQ(director.Lines(), (std::vector<std::string>{std::to_string(nFirst) + ":p2",
                                                           std::to_string(nFirst) + ":last"}));

    // Stopping every registered activity on the director reaches the leaf's
    // activity through its proxy; its end notice drops the proxy.
    std::vector<ActivityInfo> all;
    director.Activities().ListActivities(all);
    ASSERT_EQ(all.size(), 1u);
    for (const ActivityInfo& activity : all)
        if (std::shared_ptr<CGenericActivity> pActivity = director.Activities().FindActivity(activity.m_nActivityId))
            static_cast<IStoppable&>(*pActivity).StopWithReason(18, "stopped on the director");
    pProxy.reset();
    EXPECT_EQ(pFirst->How(), "18 stopped on the director");
    ASSERT_TRUE(ListenerWaitUntil([&] { return director.Activities().FindActivity(nFirst) == nullptr; }));
    EXPECT_EQ(proxies.Count(), 0u);

    // A second activity, and two backup-set locks the leaf took through the
    // director over its link.
    auto pSecond = std::make_shared<CWaitingActivity>(134);
    ASSERT_TRUE(StartTestActivity(leaf.Activities(), pSecond));
    ASSERT_NE(director.Activities().FindActivity(pSecond->GetActivityId()), nullptr);
    std::shared_ptr<CBackupSetLock> pLockA = LockSet(1);
    std::shared_ptr<CBackupSetLock> pLockB = LockSet(2);
    ASSERT_NE(pLockA, nullptr);
    ASSERT_NE(pLockB, nullptr);
    const int64_t nLockA = pLockA->LockId();
    const int64_t nLockB = pLockB->LockId();
    LockArrayHandler().AddLock(pAccepted, pLockA);
    LockArrayHandler().AddLock(pAccepted, pLockB);
    pLockA.reset();
    pLockB.reset();
    EXPECT_EQ(LockSet(1), nullptr) << "held for the leaf";

    // The link goes down: the proxy leaves, both locks are freed and logged.
    g_ClusterManager.SetDirectorConnection(nullptr);
    link.Close();
    ASSERT_TRUE(ListenerWaitUntil([&] {
        return proxies.Count() == 0 && LockArrayHandler().Count() == 0 &&
               director.Activities().FindActivity(pSecond->GetActivityId()) == nullptr;
    }));
    EXPECT_NE(LockSet(1), nullptr);
    EXPECT_NE(LockSet(2), nullptr);
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT type, category, ev_text FROM event_log WHERE error = " +
                         std::to_string(KeyNumber("QVERR_N1_CONNECTION_LOST_LOCK_FREE")) + " ORDER BY ev_id"),
              "2|1|The link to a node was lost: its backup-set lock " + std::to_string(nLockA) + " was freed\n" +
                  "2|1|The link to a node was lost: its backup-set lock " + std::to_string(nLockB) + " was freed\n");

    leaf.Activities().StopAllActivities(kStopReasonServerStop, nullptr);
    leaf.Activities().WaitForActivities();
    listener.Finish();
}

namespace {

// A director and a leaf already joined over one loopback link (the join's
// part done by hand), as in the test above.
class CJoinedNodes {
public:
    CJoinedNodes()
        : m_Proxies(m_Director.Activities()),
          m_DirectorService(m_DirectorCluster, m_Director, m_Proxies),
          m_Listener(m_DirectorService),
          m_LeafProxies(m_Leaf.Activities()),
          m_LeafService(g_ClusterManager, m_Leaf, m_LeafProxies),
          m_pLeafDispatcher(m_LeafService.MakeDispatcher(nullptr)),
          m_Link(NodeMessages(), m_pLeafDispatcher)
    {
        m_DirectorCluster.SetClusterConfiguration(kLeafNode, {"director", "leaf"});
        m_DirectorCluster.SetDirector(true);
        m_DirectorCluster.SetJoined(true);
        g_ClusterManager.SetClusterConfiguration(kLeafNode, {"director", "leaf"});
        g_ClusterManager.SetDirector(false);
        g_ClusterManager.SetJoined(true);
        DrawIdsInThisProcess();
    }
    ~CJoinedNodes()
    {
        g_ClusterManager.SetDirectorConnection(nullptr);
        m_Link.Close();
        m_Leaf.Activities().StopAllActivities(kStopReasonServerStop, nullptr);
        m_Leaf.Activities().WaitForActivities();
        m_Listener.Finish();
    }

    bool Join()
    {
        m_pAccepted = m_Listener.StartAndConnect(m_Link, *m_pLeafDispatcher);
        if (!m_pAccepted)
            return false;
        g_ClusterManager.SetDirectorConnection(m_Link.Manager());
        g_ClusterManager.SetDirectorNodeId(kDirectorNode);
        m_DirectorCluster.SetNodeConnection(kLeafNode, m_pAccepted);
        return true;
    }

    // One request of the director to the leaf over the link.
    ActivityManagement_Response_Msg Ask(int nOperation, int64_t nId, int32_t nCode, const std::string& sText = "")
    {
        ActivityManagement_Request_Msg request;
        request.m_Header.m_nActivityId = nId;
        request.m_Header.m_nTypeOrCommand = nCode;
        request.m_Header.m_sText = sText;
        ActivityManagement_Response_Msg response;
        m_pAccepted->CallOperation(&request, &response, nOperation, 0);
        return response;
    }

    CClusterManager m_DirectorCluster;
    CDirectorApplication m_Director;
    CActivityArray m_Proxies;
    CNodeService m_DirectorService;
    CNodeLinkListener m_Listener;
    CQvSystemApplication m_Leaf;
    CActivityArray m_LeafProxies;
    CNodeService m_LeafService;
    std::shared_ptr<CNodeDispatcher> m_pLeafDispatcher;
    CListenerTestClient m_Link;
    std::shared_ptr<Api_Manager> m_pAccepted;
};

} // namespace

TEST_F(RemoteActivitiesPg, AProxyForwardsEachStopAndAnErrorAnswerIsLoggedOnce)
{
    CJoinedNodes nodes;
    ASSERT_TRUE(nodes.Join());
    auto pActivity = std::make_shared<CWaitingActivity>(130);
    ASSERT_TRUE(StartTestActivity(nodes.m_Leaf.Activities(), pActivity));
    const int64_t nId = pActivity->GetActivityId();
    auto pProxy = std::dynamic_pointer_cast<CRemoteActivity>(nodes.m_Director.Activities().FindActivity(nId));
    ASSERT_NE(pProxy, nullptr);

    // The operations the leaf refuses, each with its error.
    struct Case {
        const char* pszCase;
        int nOperation;
        int64_t nId;
        int32_t nCode;
        const char* pszKey;
    };
    const Case cases[] = {
        {"unknown stop command", 4, nId, 7, "QVERR_N1_INVALID_CANCEL_TYPE"},
        {"unknown activity", 4, nId + 1000, 2, "QVERR_N1_INVALID_ACTIVITY"},
        {"a notice to a node that is not the director", 0, nId + 1, 130, "QVERR_N1_NOT_DIRECTOR"},
    };
    for (const Case& c : cases) {
        const ActivityManagement_Response_Msg response = nodes.Ask(c.nOperation, c.nId, c.nCode);
        EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber(c.pszKey)) << c.pszCase;
    }
    // A type this node does not start remotely starts nothing, and that is
    // no error.
    const ActivityManagement_Response_Msg unknownType = nodes.Ask(3, 199, 0);
    EXPECT_EQ(unknownType.m_Error.m_nNumber, 0) << unknownType.m_Error.m_sText;
    EXPECT_EQ(unknownType.m_Header.m_nStateOrNewId, 0);
    EXPECT_EQ(pActivity->How(), "running");

    // The state answer.
    const ActivityManagement_Response_Msg state = nodes.Ask(2, nId, 0);
    EXPECT_EQ(state.m_Error.m_nNumber, 0);
    EXPECT_EQ(state.m_Header.m_nStateOrNewId, 0);
    EXPECT_EQ(state.m_Header.m_nObjectNumber, pActivity->GetOwnerId());

    // A proxy whose id the leaf does not know: each failed request is one
    // event_log row tied to the proxy's id (an error read from the link
    // keeps the leaf's type word: information, category 1); the proxy
    // stays, and counts as stopping.
    const int64_t nStray = nId + 500;
    auto pStray = std::make_shared<CRemoteActivity>(130, "stray", nodes.m_pAccepted, kLeafNode, 0, "");
    CApiError error;
    ASSERT_TRUE(nodes.m_Proxies.AddActivity(nodes.m_pAccepted, pStray, nStray, error)) << error.m_sText;
    pStray->Stop();
    EXPECT_TRUE(pStray->IsStopRequested());
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT type, category, error, ev_text LIKE '%(Failed remote activity request)' FROM "
                         "event_log WHERE ex_long = " + std::to_string(nStray)),
              "0|1|" + std::to_string(KeyNumber("QVERR_N1_INVALID_ACTIVITY")) + "|t\n" +
                  "0|1|" + std::to_string(KeyNumber("QVERR_N1_INVALID_ACTIVITY")) + "|t\n");
    EXPECT_NE(nodes.m_Director.Activities().FindActivity(nStray), nullptr);

    // A stop with a reason travels as code * 65536 + 1 with its text; the
    // leaf's activity has it, and the proxy then reads it as stopping.
    pProxy->StopWithReason(18, "from the director");
    EXPECT_EQ(pActivity->How(), "18 from the director");
    EXPECT_TRUE(pProxy->IsStopRequested());
    ASSERT_TRUE(ListenerWaitUntil([&] { return nodes.m_Director.Activities().FindActivity(nId) == nullptr; }));

    // Abort with interrupt is answered only once the leaf's activity has
    // ended; without interrupt at once.
    auto pAborted = std::make_shared<CWaitingActivity>(134);
    ASSERT_TRUE(StartTestActivity(nodes.m_Leaf.Activities(), pAborted));
    auto pAbortProxy = nodes.m_Director.Activities().FindActivity(pAborted->GetActivityId());
    ASSERT_NE(pAbortProxy, nullptr);
    pAbortProxy->Abort(nullptr, true);
    EXPECT_EQ(nodes.m_Leaf.Activities().FindActivity(pAborted->GetActivityId()), nullptr) << "ended before the answer";
    EXPECT_TRUE(pAborted->IsStopRequested());

    // An abort code other than "wait" aborts and is answered at once, like
    // the plain abort.
    auto pOddAbort = std::make_shared<CWaitingActivity>(134);
    ASSERT_TRUE(StartTestActivity(nodes.m_Leaf.Activities(), pOddAbort));
    const ActivityManagement_Response_Msg oddAbort = nodes.Ask(5, pOddAbort->GetActivityId(), 3, "odd code");
    EXPECT_EQ(oddAbort.m_Error.m_nNumber, 0) << oddAbort.m_Error.m_sText;
    EXPECT_TRUE(pOddAbort->IsStopRequested());

    // Without a connected link nothing is sent or logged, and the proxy
    // counts as stopping.
    nodes.m_Link.Close();
    ASSERT_TRUE(ListenerWaitUntil([&] { return !nodes.m_pAccepted->IsConnected(); }));
    // The link's resources are released by the thread that shuts the
    // closed connection down, a little after it counts as closed.
    EXPECT_TRUE(ListenerWaitUntil([&] { return nodes.m_Director.Activities().FindActivity(nStray) == nullptr; }))
        << "dropped with its link";
    pStray->Stop();
    EXPECT_TRUE(pStray->IsStopRequested());
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE ex_long = " + std::to_string(nStray)), "2\n");
}

TEST(ClusterNodeLinks, OnlyConnectedLinksCountAndEachConnectionNamesItsNode)
{
    CClusterManager cluster;
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());
    CListenerTestClient first, second;
    CApiError error;
    ASSERT_TRUE(first.ConnectEncrypted(server.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    ASSERT_TRUE(second.ConnectEncrypted(server.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    cluster.SetNodeConnection(3, first.Manager());
    cluster.SetNodeConnection(2, second.Manager());
    cluster.SetDirectorConnection(second.Manager());
    cluster.SetDirectorNodeId(2);

    std::vector<int64_t> ids;
    ASSERT_TRUE(cluster.GetConnectedNodeIds(ids, error));
    EXPECT_EQ(ids, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(cluster.GetNodeConnection(3), first.Manager());
    EXPECT_EQ(cluster.GetNodeConnection(4), nullptr);
    int64_t nNode = -1;
    EXPECT_TRUE(cluster.FindNodeOfConnection(first.Manager()->GetUniqueID(), nNode));
    EXPECT_EQ(nNode, 3);
    EXPECT_TRUE(cluster.FindNodeOfConnection(second.Manager()->GetUniqueID(), nNode));
    EXPECT_EQ(nNode, 2);
    EXPECT_FALSE(cluster.FindNodeOfConnection(-7, nNode));
    EXPECT_EQ(nNode, 0);

    first.Close();
    ASSERT_TRUE(first.WaitDisconnected());
    ASSERT_TRUE(cluster.GetConnectedNodeIds(ids, error));
    EXPECT_EQ(ids, (std::vector<int64_t>{2}));
    EXPECT_EQ(cluster.GetNodeConnection(3), nullptr);
    cluster.SetNodeConnection(2, nullptr);
    cluster.SetDirectorConnection(nullptr);
    EXPECT_FALSE(cluster.FindNodeOfConnection(second.Manager()->GetUniqueID(), nNode));
    second.Close();
    server.Finish();
}
