// The empty-trash manager of node 1 of a cluster, with node 2 in the same
// process behind a real loopback link and node 4 known only from the
// activities the director lists: a node busy with activities of other types
// gets fewer of the run's activities, a node without a link is logged with
// "QVERR_N1_LEAF_NOT_FOUND" and "QVERR_N1_FAILED_START_REMOTE" and its
// location is not tried again, and node 2 starts the activity of its
// location from the remote start's text, and only from exactly that text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "activity/maintenance/emptytrashactivity.h"
#include "api/encryptionbuffer.h"
#include "api/eventlog.h"
#include "cluster/activityarray.h"
#include "cluster/clustermanager.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "common/sqltext.h"
#include "cluster/remotestart.h"
#include "common/listenertest.h"
#include "common/nodelinklistener.h"
#include "common/waitingactivity.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorselection.h"
#include "scheduledfixture.h"
#include "system/chain/apiapplication.h"
#include "system/scheduled/emptytrashmanager.h"

namespace {

constexpr int64_t kThisNode = 1;
constexpr int64_t kLinkedNode = 2;
constexpr int64_t kUnlinkedNode = 4;

// Registers an activity of another type that the director lists for
// another node (its start makes it this node's, so the node is set after).
bool StartOtherActivityOn(CActivityManager& activities, int64_t nNode, int nType)
{
    auto pActivity = std::make_shared<CWaitingActivity>(nType);
    if (!StartTestActivity(activities, pActivity))
        return false;
    pActivity->SetNodeId(nNode);
    return true;
}

class EmptyTrashClusterPg : public CScheduledManagerTest {
protected:
    void SetUp() override
    {
        CScheduledManagerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        g_ClusterManager.SetClusterConfiguration(kThisNode, {"node1", "node2", "node3", "node4"});
        // The activity framework's node (the installed server role) is
        // node 1 of this cluster, its director.
        g_ClusterManager.SetDirector(true);
        // Ids and locks from this process's own director.
        g_DirectorSelection.nClusterId.store(0);
        m_PreviousMaker = FindRemoteStart(CEmptyTrash::kActivityType);
        RegisterRemoteStart(CEmptyTrash::kActivityType, &MakeRemoteEmptyTrash);
        m_Manager.SetActivityManager(&m_Activities);
    }
    void TearDown() override
    {
        m_Activities.Open();
        m_Activities.StopAllActivities(kStopReasonServerStop, nullptr);
        m_Activities.WaitForActivities();
        g_ClusterManager.SetNodeConnection(kLinkedNode, nullptr);
        RegisterRemoteStart(CEmptyTrash::kActivityType, m_PreviousMaker);
        g_ClusterManager.SetClusterConfiguration(0, {});
        g_ClusterManager.SetDirector(false);
        g_DirectorSelection.nClusterId.store(0);
        CScheduledManagerTest::TearDown();
    }

    int64_t Rows(const std::string& sSQL) { return std::stoll(m_Db.Query(sSQL)); }

    RemoteStartMaker m_PreviousMaker;
    CGatedActivityManager m_Activities;
    CEmptyTrashManager m_Manager;
};

TEST_F(EmptyTrashClusterPg, ABusyNodeGetsFewerAndANodeWithoutALinkIsLogged)
{
    // Node 2: its own cluster view (node 1's link is a node link there), its
    // application and its node service behind a listener.
    CClusterManager nodeCluster;
    nodeCluster.SetClusterConfiguration(kLinkedNode, {"node1", "node2", "node3", "node4"});
    nodeCluster.SetJoined(true);
    nodeCluster.SetDirectorNodeId(kThisNode);
    CApiApplication node;
    CActivityArray nodeProxies(node.Activities());
    CNodeService nodeService(nodeCluster, node, nodeProxies);
    CNodeLinkListener listener(nodeService);
    ASSERT_TRUE(listener.Start());
    CListenerTestClient link(NodeMessages());
    CApiError error;
    ASSERT_TRUE(link.ConnectEncrypted(listener.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    ASSERT_TRUE(ListenerWaitUntil([&] { return listener.Accepted() != nullptr; }));
    nodeCluster.SetNodeConnection(kThisNode, listener.Accepted());
    g_ClusterManager.SetNodeConnection(kLinkedNode, link.Manager());

    // Node 2 runs two activities of other types, node 4 one.
    ASSERT_TRUE(StartOtherActivityOn(m_Activities, kLinkedNode, 101));
    ASSERT_TRUE(StartOtherActivityOn(m_Activities, kLinkedNode, 153));
    ASSERT_TRUE(StartOtherActivityOn(m_Activities, kUnlinkedNode, 130));

    MakeLocations({1, 2, 3, 4});
    FlushEventLog();
    const int64_t nEventsBefore = Rows("SELECT count(*) FROM event_log");
    // Counts local 0, node 2 2, node 4 1: location 1 here (node 4 is
    // busier); location 2 to node 4 (a tie with this node's 1), which has
    // no link; location 3 here (node 2's 2 against this node's 1); location
    // 4 to node 2 (a tie).
    ASSERT_TRUE(m_Manager.StartSchedule(ScheduleStartInfo{8, 61, false, 4, 3, 0x10}));
    const std::vector<int64_t> vIds = m_Manager.GetActivityIds();
    ASSERT_EQ(vIds.size(), 3u) << "two here, one on node 2; the failed start has no id";
    std::vector<int64_t> vHere;
    for (int64_t nId : vIds)
        if (auto p = std::dynamic_pointer_cast<CEmptyTrash>(m_Activities.FindActivity(nId)))
            vHere.push_back(p->GetLocationId());
    EXPECT_EQ(vHere, (std::vector<int64_t>{1, 3}));

    // Node 2 started the activity of location 4 with the run's trigger.
    const int64_t nRemote = vIds.back();
    EXPECT_GT(nRemote, 0);
    const std::string sTrigger = ScheduleTriggerText(61);
    const std::string sDescription =
        CTranslatedLocalizedString("DESC_EMPTY_FILES_DESCRIPTION", CFormattableData(int64_t{16}),
                                   CFormattableData(Path("loc4") + "/"),
                                   CFormattableData(sTrigger))
            .m_sText;
    ASSERT_TRUE(WaitUntil([&] {
        return Rows("SELECT count(*) FROM connection_log WHERE completion = 0 AND session_id = " +
                    std::to_string(nRemote)) == 1;
    }));
    EXPECT_EQ(m_Db.Query("SELECT session_type, description FROM connection_log WHERE session_id = " +
                         std::to_string(nRemote)),
              "16|" + sDescription + "\n");

    // The start for node 4 was logged once, with the trigger as extra text.
    FlushEventLog();
    EXPECT_EQ(Rows("SELECT count(*) FROM event_log"), nEventsBefore + 1);
    const std::string sRow = m_Db.Query("SELECT error, ex_text FROM event_log WHERE ex_text = " + SqlText(sTrigger));
    EXPECT_EQ(sRow, std::to_string(CTranslatedLocalizedString("QVERR_N1_LEAF_NOT_FOUND", CFormattableData(
                                                                                            kUnlinkedNode))
                                       .m_nNumber) +
                        "|" + sTrigger + "\n");
    const std::string sText = m_Db.Query("SELECT ev_text FROM event_log WHERE ex_text = " + SqlText(sTrigger));
    EXPECT_NE(sText.find(CTranslatedLocalizedString("QVERR_N1_FAILED_START_REMOTE").m_sText), std::string::npos)
        << sText;

    // Every location had its turn: once the local ones have ended (and the
    // remote id is not registered here), the next top-up closes the run.
    m_Activities.Open();
    ASSERT_TRUE(WaitUntil([&] {
        for (int64_t nId : vIds)
            if (m_Activities.FindActivity(nId))
                return false;
        return true;
    }));
    m_Manager.ContinueSchedule();
    EXPECT_TRUE(m_Manager.IsScheduleFinished());

    // Over the link, a text other than four numbers, or a location the node
    // does not have, starts nothing there; the node says why.
    struct Refusal {
        const char* pszText;
        const char* pszKey;
    };
    for (const Refusal& r : {Refusal{"61:4:3", "QVERR_N1_REMOTE_START_REFUSED"},
                             Refusal{"61:4:3:16:0", "QVERR_N1_REMOTE_START_REFUSED"},
                             Refusal{"61:x:3:16", "QVERR_N1_REMOTE_START_REFUSED"},
                             Refusal{"61:9:3:16", "QVERR_INVALID_STORAGE_LOCATION_ID"}}) {
        const char* pszText = r.pszText;
        SCOPED_TRACE(pszText);
        int64_t nId = -5;
        CApiError refusal;
        EXPECT_FALSE(StartActivityOnNode(kLinkedNode, CEmptyTrash::kActivityType, pszText, nId, refusal));
        EXPECT_EQ(refusal.m_nNumber, CTranslatedLocalizedString(r.pszKey).m_nNumber);
        EXPECT_NE(refusal.m_sText.find(CTranslatedLocalizedString("QVERR_N1_FAILED_START_REMOTE").m_sText),
                  std::string::npos);
    }
    EXPECT_EQ(Rows("SELECT count(*) FROM connection_log WHERE session_type = 16"), 3);

    g_ClusterManager.SetNodeConnection(kLinkedNode, nullptr);
    link.Close();
    node.Activities().WaitForActivities();
    listener.Finish();
}

} // namespace
