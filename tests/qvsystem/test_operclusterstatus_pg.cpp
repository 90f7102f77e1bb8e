// The operator's cluster view and node administration (ClusterStatus) and
// one node's status rows (SysStatus), run by their handlers on a director
// (this process's cluster manager) linked to a leaf served over a real
// loopback node link; and the database servers' check against the test
// PostgreSQL, a closed port and an address that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "api/xdrarchive.h"
#include "cluster/activityarray.h"
#include "cluster/clustermanager.h"
#include "cluster/noderoute.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/loopback.h"
#include "common/nodelinklistener.h"
#include "common/serverdatabase.h"
#include "common/shortwaits.h"
#include "common/tempdir.h"
#include "common/testchannel.h"
#include "common/waitingactivity.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/app/application.h"
#include "qvsystem/app/leafstatus.h"
#include "qvsystem/database/qvsdbmanager.h"
#include "cluster/nodestatuslist.h"
#include "cluster/nodestopper.h"
#include "qvsystem/operator/status/operclusterstatus.h"
#include "qvsystem/operator/status/opersysstatus.h"
#include "system/chain/activitymanager.h"
#include "system/chain/genericactivity.h"
#include "util/config/configfile.h"
#include "util/localdate.h"

using namespace std::chrono_literals;

namespace operclusterstatus_pg {

namespace {

constexpr time_t kNow = 1700000000;

std::string DateText()
{
    std::string sDate;
    FormatLocalizedDate(sDate, kNow, DATE_STYLE_DATETIME);
    return sDate;
}

// A link that reports itself connected and never answers.
std::shared_ptr<Api_Manager> SilentLink()
{
    auto pManager = std::make_shared<Api_Manager>(0, false);
    pManager->Attach(std::make_shared<XDRArchive>(new CTestChannel(), 1024, 1024), nullptr);
    return pManager;
}

ClusterStatus_Response_Msg Ask(int nOperation, int64_t nNodeId = 0, std::vector<ClusterStatusList> items = {})
{
    ClusterStatus_Request_Msg request;
    request.m_Header.m_nNodeId = nNodeId;
    for (ClusterStatusList& item : items)
        request.m_Items.push_back(item);
    ClusterStatus_Response_Msg response;
    EXPECT_EQ(OperOnClusterStatus(nullptr, nullptr, &request, &response, nOperation), 0);
    return response;
}

ClusterStatusList NodeItem(const std::string& sHost, int32_t nPort)
{
    ClusterStatusList item;
    item.m_sHost = sHost;
    item.m_nPort = nPort;
    return item;
}

std::vector<std::string> States(const ClusterStatus_Response_Msg& response)
{
    std::vector<std::string> states;
    for (const ClusterStatusList& item : response.m_Items)
        states.push_back(std::to_string(item.m_nNodeId) + ":" + std::to_string(item.m_nNodeState));
    return states;
}

// Node 1 of three, the director, linked to node 2, a leaf of its own
// cluster manager served over a loopback node link.
class OperClusterStatus : public ::testing::Test, protected CTestDir {
protected:
    OperClusterStatus()
        : CTestDir("qvoperclusterstatus_"), m_LeafProxies(m_LeafApp.Activities()),
          m_LeafService(m_LeafCluster, m_LeafApp, m_LeafProxies), m_Listener(m_LeafService),
          m_Link(NodeMessages())
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        std::filesystem::create_directories(Path("root/cluster"));
        m_sList = "127.0.0.1 4401\n127.0.0.1 4402\n127.0.0.1 4403\n";
        std::ofstream(Path("root/cluster/config")) << m_sList;
        CConfigFile config;
        config.SetValue("ClusterID", "1");
        CApiError error;
        ASSERT_TRUE(g_ClusterManager.ReadClusterConfig(config, Path("root"), error)) << error.m_sText;
        g_ClusterManager.SetDirector(true);
        g_ClusterManager.SetJoined(true);
        g_ClusterManager.SetClock([] { return kNow; });
        SetNodeRequestTimeoutMs(3000);

        m_LeafCluster.SetClusterConfiguration(2, {"127.0.0.1", "127.0.0.1", "127.0.0.1"});
        m_LeafCluster.SetJoined(true);
        ASSERT_TRUE(m_Listener.Start());
        ASSERT_TRUE(m_Link.ConnectEncrypted(m_Listener.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        ASSERT_TRUE(ListenerWaitUntil([&] { return m_Listener.Accepted() != nullptr; }));
        m_LeafCluster.SetNodeConnection(1, m_Listener.Accepted());
        m_LeafCluster.SetDirectorConnection(m_Listener.Accepted());
        m_LeafCluster.SetDirectorNodeId(1);
        g_ClusterManager.SetNodeConnection(2, m_Link.Manager());
    }
    void TearDown() override
    {
        for (int64_t nId = 1; nId <= 9; ++nId)
            g_ClusterManager.SetNodeConnection(nId, nullptr);
        if (m_pSilent) {
            m_pSilent->Close(true);
            m_pSilent->Shutdown();
        }
        SetNodeRequestTimeoutMs(0);
        g_ClusterManager.SetClock(nullptr);
        g_ClusterManager.SetDirector(false);
        g_ClusterManager.SetJoined(false);
        g_ClusterManager.SetClusterConfiguration(0, {});
        m_LeafCluster.SetNodeConnection(1, nullptr);
        m_LeafCluster.SetDirectorConnection(nullptr);
    }
    std::string NodeList() { return ReadFile(Path("root/cluster/config")); }
    void LinkNode3()
    {
        m_pSilent = SilentLink();
        g_ClusterManager.SetNodeConnection(3, m_pSilent);
    }

    CQvSystemApplication m_LeafApp;
    CClusterManager m_LeafCluster;
    CActivityArray m_LeafProxies;
    CNodeService m_LeafService;
    CNodeLinkListener m_Listener;
    CListenerTestClient m_Link;
    std::shared_ptr<Api_Manager> m_pSilent;
    std::string m_sList;
};

}  // namespace

TEST_F(OperClusterStatus, TheNodesStatesAndALeafsFiguresAsTheDirectorSeesThem)
{
    // Node 2 answers as a leaf, node 3 has no link, this node directs.
    ClusterStatus_Response_Msg listed = Ask(2);
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_EQ(States(listed), (std::vector<std::string>{"2:3", "3:2", "1:4"}));
    for (const ClusterStatusList& item : listed.m_Items) {
        EXPECT_EQ(item.m_sHost, "127.0.0.1");
        EXPECT_EQ(item.m_nPort, 4400 + item.m_nNodeId);
        EXPECT_EQ(item.m_nSendRate, 0);
        EXPECT_EQ(item.m_tStartTime, 0);
    }

    // The leaf's latest words: 3,000,000 B/s sent is 2929 KiB/s; a figure
    // of 12.9 arrives cut to 12.
    SysMonitorLogList library;
    library.m_nValue1 = 41;
    library.m_dCounter1 = 12.9;
    library.m_dCounter5 = -3.7;
    const LeafStatusWords words = MakeNodeStatusWords(3000000, 2048, 5, 1690000000, &library);
    g_ClusterManager.UpdateLeafStatus(2, words);
    ClusterStatus_Response_Msg figures = Ask(4);
    ASSERT_EQ(States(figures), (std::vector<std::string>{"2:3", "3:2", "1:4"}));
    const ClusterStatusList& leaf = figures.m_Items[0];
    EXPECT_EQ(leaf.m_nSendRate, 2929);
    EXPECT_EQ(leaf.m_nReceiveRate, 2);
    EXPECT_EQ(leaf.m_nActivities, 5);
    EXPECT_EQ(leaf.m_tStartTime, 1690000000);
    EXPECT_EQ(leaf.m_nCounter1, 41);
    EXPECT_EQ(leaf.m_dCounter1, 12.0);
    EXPECT_EQ(leaf.m_dCounter5, -3.0);
    // Node 3 never reported.
    EXPECT_EQ(figures.m_Items[1].m_nSendRate, 0);
    EXPECT_EQ(figures.m_Items[1].m_nCounter1, 0);

    // A leaf's own view: the leaf that asked as director would is refused
    // nothing, but other operations off the director are.
    g_ClusterManager.SetDirector(false);
    EXPECT_EQ(States(Ask(2)).back(), "1:3");
}

TEST_F(OperClusterStatus, NodesAddedAndDeletedOnlyByTheDirectorWithTheFileRewrittenExactly)
{
    // Off the director: refused, nothing written.
    g_ClusterManager.SetDirector(false);
    EXPECT_EQ(Ask(0, 0, {NodeItem("127.0.0.1", 4404)}).m_Error.m_nNumber,
              KeyNumber("QVERR_N1_INVALID_REQUEST_NOT_DIRECTOR"));
    EXPECT_EQ(Ask(1, 3).m_Error.m_nNumber, KeyNumber("QVERR_N1_INVALID_REQUEST_NOT_DIRECTOR"));
    EXPECT_EQ(NodeList(), m_sList);
    g_ClusterManager.SetDirector(true);

    // Three nodes need two links to add one.
    EXPECT_EQ(Ask(0, 0, {NodeItem("127.0.0.1", 4404)}).m_Error.m_nNumber,
              KeyNumber("QVERR_N1_CONNECTIONS_TOO_FEW_ADD_NODE"));
    EXPECT_EQ(NodeList(), m_sList);
    LinkNode3();

    // The second of three fails: only the first is added.
    const ClusterStatus_Response_Msg added =
        Ask(0, 0, {NodeItem("node-4.example", 4404), NodeItem("evil\n127.0.0.1 9", 4405), NodeItem("n6", 4406)});
    EXPECT_EQ(added.m_Error.m_nNumber, KeyNumber("QVERR_N1_INVALID_NODE_ADDRESS"));
    const std::string sAdded = m_sList + "node-4.example 4404 # Added, " + DateText() + "\n";
    EXPECT_EQ(NodeList(), sAdded);
    EXPECT_EQ(g_ClusterManager.GetNodeCount(), 4u);
    for (const std::string sHost : {"a#b", "under_score", "h:1", ""})
        EXPECT_EQ(Ask(0, 0, {NodeItem(sHost, 4407)}).m_Error.m_nNumber, KeyNumber("QVERR_N1_INVALID_NODE_ADDRESS"))
            << sHost;
    EXPECT_EQ(Ask(0, 0, {NodeItem("n7", 0)}).m_Error.m_nNumber, KeyNumber("QVERR_N1_INVALID_NODE_ADDRESS"));
    EXPECT_EQ(NodeList(), sAdded);

    // Node 3 is linked: it cannot go; node 4 can.
    EXPECT_EQ(Ask(1, 3).m_Error.m_nNumber, KeyNumber("QVERR_N1_ACTIVE_DEL_NODE"));
    EXPECT_EQ(Ask(1, 4).m_Error.m_nNumber, 0);
    EXPECT_EQ(NodeList(), m_sList + "# node-4.example 4404 # Added, " + DateText() + " # Deleted, " + DateText() + "\n");
    EXPECT_EQ(g_ClusterManager.GetNodeCount(), 3u);
}

TEST_F(OperClusterStatus, StopsAndStatusRowsGoToTheNodeTheyNameAndTheRefusals)
{
    LinkNode3();
    SetNodeRequestTimeoutMs(300);
    struct Case {
        const char* pszName;
        int nOperation;
        int64_t nNodeId;
        const char* pszKey;
    } const cases[] = {
        {"unknown operation", 6, 0, "QVERR_INVALID_OPERATION"},
        {"negative operation", -1, 0, "QVERR_INVALID_OPERATION"},
        {"stop of node 0", 5, 0, "QVERR_INVALID_N_PLUS_1_ID"},
        {"stop beyond the list", 5, 4, "QVERR_INVALID_N_PLUS_1_ID"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ask(c.nOperation, c.nNodeId).m_Error.m_nNumber, KeyNumber(c.pszKey)) << c.pszName;
    // The leaf takes a forwarded request only over its link to its own
    // director: without one it refuses the stop, and its refusal comes
    // back.
    m_LeafCluster.SetDirectorConnection(nullptr);
    EXPECT_EQ(Ask(5, 2).m_Error.m_nNumber, KeyNumber("QVERR_N1_FORWARD_NOT_FROM_DIRECTOR"));
    EXPECT_FALSE(g_sNodeStopper.IsStopping());
    SysStatus_Request_Msg leafRows;
    leafRows.m_Header.m_nNodeId = 2;
    SysStatus_Response_Msg notForwarded;
    OperOnSysStatus(nullptr, nullptr, &leafRows, &notForwarded, 0);
    EXPECT_EQ(notForwarded.m_Error.m_nNumber, KeyNumber("QVERR_N1_FORWARD_NOT_FROM_DIRECTOR"));
    // Over its director's link the leaf answers with its rows.
    m_LeafCluster.SetDirectorConnection(m_Listener.Accepted());
    SysStatus_Response_Msg forwarded;
    OperOnSysStatus(nullptr, nullptr, &leafRows, &forwarded, 0);
    EXPECT_EQ(forwarded.m_Error.m_nNumber, 0) << forwarded.m_Error.m_sText;
    bool bLinkRow = false;
    for (const SysStatusList& row : forwarded.m_Items)
        bLinkRow = bLinkRow || row.m_nKind == 51;
    EXPECT_TRUE(bLinkRow);
    g_ClusterManager.SetNodeConnection(3, nullptr);
    EXPECT_EQ(Ask(5, 3).m_Error.m_nNumber, KeyNumber("QVERR_N1_LEAF_NOT_FOUND"));

    // This node's rows: one link row for node 2, none for the node that has
    // none.
    SysStatus_Request_Msg request;
    request.m_Header.m_nNodeId = 1;
    SysStatus_Response_Msg own;
    EXPECT_EQ(OperOnSysStatus(nullptr, nullptr, &request, &own, 0), 0);
    EXPECT_EQ(own.m_Error.m_nNumber, 0) << own.m_Error.m_sText;
    int nLinkRows = 0;
    for (const SysStatusList& row : own.m_Items)
        if (row.m_nKind == 51) {
            ++nLinkRows;
            EXPECT_EQ(row.m_sText, CTranslatedLocalizedString("QVERR_N1_LINK_WITH_ID", CFormattableData(int64_t{2})).m_sText);
            EXPECT_EQ(row.m_nConnectionId, m_Link.Manager()->GetUniqueID());
        }
    EXPECT_EQ(nLinkRows, 1);
    struct StatusCase {
        int nOperation;
        int64_t nNodeId;
        const char* pszKey;
    } const refused[] = {
        {1, 1, "QVERR_INVALID_OPERATION"},
        {0, 0, "QVERR_INVALID_N_PLUS_1_ID"},
        {0, 3, "QVERR_N1_LEAF_NOT_FOUND"},
    };
    for (const StatusCase& c : refused) {
        SysStatus_Request_Msg asked;
        asked.m_Header.m_nNodeId = c.nNodeId;
        SysStatus_Response_Msg answer;
        OperOnSysStatus(nullptr, nullptr, &asked, &answer, c.nOperation);
        EXPECT_EQ(answer.m_Error.m_nNumber, KeyNumber(c.pszKey)) << c.nOperation << " " << c.nNodeId;
        EXPECT_TRUE(answer.m_Items.empty());
    }
}

namespace {

ClusterStatus_Response_Msg AskStop(int64_t nNodeId, int64_t nWaitSeconds)
{
    ClusterStatus_Request_Msg request;
    request.m_Header.m_nNodeId = nNodeId;
    request.m_Header.m_nWaitSeconds = nWaitSeconds;
    ClusterStatus_Response_Msg response;
    EXPECT_EQ(OperOnClusterStatus(nullptr, nullptr, &request, &response, 5), 0);
    return response;
}

// What the process's node stopper did, in order: "pause", "look <n>" (n
// local activities listed), "stop".  The stopper is one per process: the
// host lists the activities of the node the case stops, and the director,
// which shares the process, reads stopping as well while a stop runs.
class CRecordingStopperHost : public INodeStopperHost {
public:
    void Watch(CActivityManager* pActivities)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_pActivities = pActivities;
        m_Events.clear();
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Events;
    }
    bool Stopped()
    {
        const std::vector<std::string> events = Events();
        return !events.empty() && events.back() == "stop";
    }
    void PauseListeners() override { Record("pause"); }
    void ResumeListeners() override { Record("resume"); }
    void StopServer() override { Record("stop"); }
    void ListLocalActivities(std::vector<ActivityInfo>& out) override
    {
        CActivityManager* pActivities = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            pActivities = m_pActivities;
        }
        if (pActivities != nullptr)
            pActivities->ListActivities(out, true);
        Record("look " + std::to_string(out.size()));
    }

private:
    void Record(const std::string& sEvent)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Events.push_back(sEvent);
    }
    std::mutex m_Lock;
    CActivityManager* m_pActivities = nullptr;
    std::vector<std::string> m_Events;
};

// Never destroyed: the stopper's thread may still use it at the process's
// end.
CRecordingStopperHost& StopperHost()
{
    static CRecordingStopperHost& host = *new CRecordingStopperHost;
    return host;
}

}  // namespace

// Both stop cases run in a process of their own: a stopper that has stopped
// its node stays stopping.
TEST_F(OperClusterStatus, AStoppedLeafWaitsForItsActivityReadingStoppingWhileTheDirectorRunsOn)
{
    // The stopper looks at the activities every 50 ms instead of every 5 s.
    CShortWaits waits{{CNodeStopper::s_LookPause, 50ms}};
    CRecordingStopperHost& host = StopperHost();
    host.Watch(&m_LeafApp.Activities());
    g_sNodeStopper.SetHost(&host);
    auto pWork = std::make_shared<CWaitingActivity>(116);
    ASSERT_TRUE(StartTestActivity(m_LeafApp.Activities(), pWork));
    EXPECT_EQ(States(Ask(2)), (std::vector<std::string>{"2:3", "3:2", "1:4"}));

    // Forwarded to the leaf, which starts its stop and answers at once.
    const ClusterStatus_Response_Msg stop = AskStop(2, -1);
    EXPECT_EQ(stop.m_Error.m_nNumber, 0) << stop.m_Error.m_sText;
    ASSERT_TRUE(ListenerWaitUntil([&] { return host.Events().size() >= 2; }, 10s));
    // The running activity holds it: the leaf reads 5 meanwhile, and each
    // look of the stopper so far has seen it.
    const ClusterStatus_Response_Msg waiting = Ask(2);
    ASSERT_FALSE(waiting.m_Items.empty());
    EXPECT_EQ(States(waiting).front(), "2:5");
    const std::vector<std::string> held = host.Events();
    ASSERT_GE(held.size(), 2u);
    EXPECT_EQ(held.front(), "pause");
    for (size_t i = 1; i < held.size(); ++i)
        EXPECT_EQ(held[i], "look 1") << i;

    // Once the activity has ended the next look stops the leaf, and only
    // it: the director still directs and answers.
    static_cast<IStoppable&>(*pWork).StopWithReason(18, "done");
    m_LeafApp.Activities().WaitForActivities();
    ASSERT_TRUE(ListenerWaitUntil([&] { return host.Stopped(); }, 15s));
    const std::vector<std::string> events = host.Events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[events.size() - 2], "look 0");
    for (size_t i = 1; i + 2 < events.size(); ++i)
        EXPECT_EQ(events[i], "look 1") << i;
    EXPECT_TRUE(g_ClusterManager.IsDirector());
    const ClusterStatus_Response_Msg after = Ask(4);
    EXPECT_EQ(after.m_Error.m_nNumber, 0) << after.m_Error.m_sText;
    EXPECT_EQ(after.m_Items.size(), 3u);
    host.Watch(nullptr);
}

TEST_F(OperClusterStatus, AStopNamingTheDirectorsOwnIdStopsTheDirectorItself)
{
    CQvSystemApplication director;
    CRecordingStopperHost& host = StopperHost();
    host.Watch(&director.Activities());
    g_sNodeStopper.SetHost(&host);
    auto pLeafWork = std::make_shared<CWaitingActivity>(116);
    ASSERT_TRUE(StartTestActivity(m_LeafApp.Activities(), pLeafWork));

    // Not forwarded: the director stops at its first look (nothing runs on
    // it), whatever runs on the leaf.
    const ClusterStatus_Response_Msg stop = AskStop(1, -1);
    EXPECT_EQ(stop.m_Error.m_nNumber, 0) << stop.m_Error.m_sText;
    ASSERT_TRUE(ListenerWaitUntil([&] { return host.Stopped(); }, 10s));
    EXPECT_EQ(host.Events(), (std::vector<std::string>{"pause", "look 0", "stop"}));
    EXPECT_EQ(States(Ask(2)).back(), "1:6");
    host.Watch(nullptr);
    static_cast<IStoppable&>(*pLeafWork).StopWithReason(18, "done");
    m_LeafApp.Activities().WaitForActivities();
}

namespace {

// One more leaf of this process's own, served over a loopback node link
// and reading the node list of the shared backup root.
struct SLinkedLeaf {
    SLinkedLeaf() : proxies(app.Activities()), service(cluster, app, proxies), listener(service), link(NodeMessages()) {}
    ~SLinkedLeaf()
    {
        cluster.SetNodeConnection(1, nullptr);
        cluster.SetDirectorConnection(nullptr);
    }
    bool Link(int64_t nId, const std::string& sRoot, CApiError& error)
    {
        CConfigFile config;
        config.SetValue("ClusterID", std::to_string(nId));
        if (!cluster.ReadClusterConfig(config, sRoot, error))
            return false;
        cluster.SetJoined(true);
        if (!listener.Start() || !link.ConnectEncrypted(listener.Port(), CHANNEL_ALLOW_SALSA20, error) ||
            !ListenerWaitUntil([&] { return listener.Accepted() != nullptr; }))
            return false;
        cluster.SetNodeConnection(1, listener.Accepted());
        cluster.SetDirectorConnection(listener.Accepted());
        cluster.SetDirectorNodeId(1);
        return true;
    }

    CQvSystemApplication app;
    CClusterManager cluster;
    CActivityArray proxies;
    CNodeService service;
    CNodeLinkListener listener;
    CListenerTestClient link;
};

std::vector<std::string> Hosts(const CClusterManager& cluster)
{
    std::vector<std::string> hosts;
    for (const NodeEntry& node : cluster.GetNodes())
        hosts.push_back(node.m_sHost + " " + std::to_string(node.m_nPort));
    return hosts;
}

}  // namespace

// Three nodes, each with its own cluster manager over the one node-list
// file: what the director adds or deletes reaches both leaves' lists by the
// node-list event.
TEST_F(OperClusterStatus, EveryLinkedNodesListFollowsANodeAddedAndDeletedOnTheDirector)
{
    CApiError error;
    CConfigFile config;
    config.SetValue("ClusterID", "2");
    ASSERT_TRUE(m_LeafCluster.ReadClusterConfig(config, Path("root"), error)) << error.m_sText;
    SLinkedLeaf node3;
    ASSERT_TRUE(node3.Link(3, Path("root"), error)) << error.m_sText;
    g_ClusterManager.SetNodeConnection(3, node3.link.Manager());
    const std::vector<CClusterManager*> nodes{&g_ClusterManager, &m_LeafCluster, &node3.cluster};
    const std::vector<std::string> three{"127.0.0.1 4401", "127.0.0.1 4402", "127.0.0.1 4403"};
    for (CClusterManager* pNode : nodes)
        EXPECT_EQ(Hosts(*pNode), three);

    const ClusterStatus_Response_Msg added = Ask(0, 0, {NodeItem("node-4.example", 4404)});
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    std::vector<std::string> four = three;
    four.push_back("node-4.example 4404");
    for (size_t i = 0; i < nodes.size(); ++i)
        EXPECT_TRUE(ListenerWaitUntil([&] { return Hosts(*nodes[i]) == four; }, 10s)) << "node " << i + 1;
    // The leaves' status lists carry the new node too.
    std::vector<NodeStatusRow> rows;
    node3.cluster.GetNodeStatusList(rows);
    bool bListed = false;
    for (const NodeStatusRow& row : rows)
        bListed = bListed || (row.nNodeId == 4 && row.sHost == "node-4.example" && row.nState == 2);
    EXPECT_TRUE(bListed);

    const ClusterStatus_Response_Msg deleted = Ask(1, 4);
    ASSERT_EQ(deleted.m_Error.m_nNumber, 0) << deleted.m_Error.m_sText;
    for (size_t i = 0; i < nodes.size(); ++i)
        EXPECT_TRUE(ListenerWaitUntil([&] { return Hosts(*nodes[i]) == three; }, 10s)) << "node " << i + 1;
    EXPECT_EQ(NodeList(), m_sList + "# node-4.example 4404 # Added, " + DateText() + " # Deleted, " + DateText() + "\n");
    g_ClusterManager.SetNodeConnection(3, nullptr);
}

// A server of its own (cluster id 0): adding and deleting nodes does
// nothing and reports nothing, and a stop for any id but its own (0) is
// refused as naming no node, the stopper untouched.  Runs alone: a stop
// wrongly started would keep the process's stopper stopping.
TEST(OperClusterStatusAlone, NodesAreNotChangedAndOnlyItsOwnIdStopsIt)
{
    ASSERT_FALSE(g_ClusterManager.IsClustered());
    CRecordingStopperHost& host = StopperHost();
    host.Watch(nullptr);
    g_sNodeStopper.SetHost(&host);
    EXPECT_EQ(Ask(0, 0, {NodeItem("node-4.example", 4404)}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Ask(1, 2).m_Error.m_nNumber, 0);
    EXPECT_EQ(g_ClusterManager.GetNodeCount(), 0u);
    for (const int64_t nId : {int64_t{1}, int64_t{3}, int64_t{-1}}) {
        const ClusterStatus_Response_Msg stop = AskStop(nId, -1);
        EXPECT_EQ(stop.m_Error.m_nNumber, KeyNumber("QVERR_INVALID_N_PLUS_1_ID")) << nId;
        EXPECT_NE(stop.m_Error.m_sText.find(std::to_string(nId)), std::string::npos) << stop.m_Error.m_sText;
    }
    EXPECT_FALSE(g_sNodeStopper.IsStopping());
    EXPECT_TRUE(host.Events().empty());
}

TEST(NodeFigures, ThePrivateLibraryThreadsStartIsFoundAmongTheRunningActivities)
{
    CQvSystemApplication application;
    time_t tStart = 0;
    SysMonitorLogList monitor;
    EXPECT_FALSE(application.GetLibraryThreadStatus(tStart, monitor));
    const time_t tBefore = time(nullptr);
    auto pLibrary = std::make_shared<CWaitingActivity>(CPrivateThread::kActivityType);
    ASSERT_TRUE(StartTestActivity(application.Activities(), pLibrary));
    EXPECT_TRUE(application.GetLibraryThreadStatus(tStart, monitor));
    EXPECT_GE(tStart, tBefore);
    static_cast<IStoppable&>(*pLibrary).StopWithReason(18, "done");
    application.Activities().WaitForActivities();
    EXPECT_FALSE(application.GetLibraryThreadStatus(tStart, monitor));
}

namespace {

class CServerCheck : public QVS_DBManager {
public:
    void AddServer(long nId, const std::string& sHost, long nPort)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        DatabaseEntry& entry = m_Databases[nId];
        entry.sHost = sHost;
        entry.sHostName = sHost;
        entry.nPort = nPort;
    }
};

}  // namespace

TEST(DatabaseServerCheck, TheTestDatabaseIsUsableAClosedPortAndASilentHostAreNotWithinTheProbeTime)
{
    if (const char* pszReason = CServerDatabase::SkipReason())
        GTEST_SKIP() << pszReason;
    CServerCheck manager;
    manager.AddServer(0, CServerDatabase::Host(), std::atol(CServerDatabase::Port().c_str()));
    const int nClosed = ClosedPort();
    manager.AddServer(1, "127.0.0.1", nClosed);
    manager.AddServer(2, "192.0.2.1", 5432);
    manager.AddServer(3, "(local)", 0);
    std::vector<DBServerState> servers(1);  // replaced
    const auto tStart = std::chrono::steady_clock::now();
    manager.CheckServers(servers);
    const auto elapsed = std::chrono::steady_clock::now() - tStart;
    ASSERT_EQ(servers.size(), 4u);
    EXPECT_EQ(servers[0].m_sHost, CServerDatabase::Host());
    EXPECT_EQ(servers[0].m_nState, 1);
    EXPECT_EQ(servers[1].m_nPort, nClosed);
    EXPECT_EQ(servers[1].m_nState, 0);
    EXPECT_EQ(servers[2].m_sHost, "192.0.2.1");
    EXPECT_EQ(servers[2].m_nState, 0);
    EXPECT_EQ(servers[3].m_sHost, "(local)");
    EXPECT_EQ(servers[3].m_nPort, 5432);
    // One probe may wait its whole time, the others fail at once.
    EXPECT_LT(elapsed, std::chrono::milliseconds(DBManager::kServerProbeMs) + 3s);

    // ClusterStatus operation 3 numbers them -1, -2, ... (the server's own
    // manager: the databases it holds, in its order).
    ClusterStatus_Response_Msg listed = Ask(3);
    EXPECT_EQ(listed.m_Error.m_nNumber, 0);
    for (size_t i = 0; i < listed.m_Items.size(); ++i)
        EXPECT_EQ(listed.m_Items[i].m_nNodeId, -static_cast<int64_t>(i) - 1);
}

}  // namespace operclusterstatus_pg
