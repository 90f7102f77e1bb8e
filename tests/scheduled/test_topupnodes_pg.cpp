// The validation and file optimisation managers on node 1 of a cluster of
// three nodes in this process, linked over loopback: where each new
// activity starts (the node with the fewest, a tie to the other node), the
// start texts the other nodes receive, a node without a link, and the real
// optimisation started on another node.  Plus the choice of the node and
// the reading of start texts as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "activity/optimise/fileoptimizeactivity.h"
#include "activity/common/startparameters.h"
#include "activity/validation/sysvalidation.h"
#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "api/eventlog.h"
#include "cluster/activityarray.h"
#include "cluster/clustermanager.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "cluster/remotestart.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "common/listenertest.h"
#include "common/nodelinklistener.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/directorselection.h"
#include "scheduled/topupfixture.h"
#include "system/chain/apiapplication.h"
#include "system/scheduled/fileoptimizemanager.h"
#include "system/scheduled/validationmanager.h"

TEST(TopUpPlacement, TheNodeWithTheFewestTakesTheNextActivityATieGoesToTheOtherNode)
{
    struct Case {
        std::map<int64_t, int64_t> nodes;
        int64_t nLocal;
        int64_t nExpected;
    };
    const Case cases[] = {
        {{{2, 1}, {3, 0}}, 1, 3},
        {{{2, 0}}, 0, 2},           // tie: the other node
        {{{2, 1}}, 0, 0},           // here
        {{}, 0, 0},                 // not clustered
        {{{2, 1}, {3, 1}}, 4, 2},   // equals: the smallest id
        {{{0, 0}, {2, 5}}, 3, 0},   // a node id below 1 is never asked
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseStartNode(c.nodes, c.nLocal), c.nExpected) << c.nLocal << " " << c.nodes.size();
}

TEST(TopUpPlacement, StartTextsAreExactlyTheNumbersJoinedByColons)
{
    struct Case {
        const char* pszText;
        size_t nCount;
        bool bRead;
    };
    const Case cases[] = {
        {"1:2:3:4", 4, true}, {"-1:0:9223372036854775807:-9223372036854775808", 4, true},
        {"1:2:3", 4, false},  {"1:2:3:4:5", 4, false}, {"1:2::4", 4, false},
        {" 1:2:3:4", 4, false}, {"1:2:3:4\n", 4, false}, {"1:+2:3:4", 4, false},
        {"1:2:3:9223372036854775808", 4, false}, {"1:2:3:0x10", 4, false}, {"", 1, false},
        {"-", 1, false}, {"7", 1, true},
    };
    for (const Case& c : cases) {
        std::vector<int64_t> numbers;
        EXPECT_EQ(ParseStartParameters(c.pszText, c.nCount, numbers), c.bRead) << c.pszText;
    }
    std::vector<int64_t> numbers;
    ASSERT_TRUE(ParseStartParameters("-1:0:9223372036854775807:-9223372036854775808", 4, numbers));
    EXPECT_EQ(numbers, (std::vector<int64_t>{-1, 0, INT64_MAX, INT64_MIN}));
}

TEST(TopUpPlacement, TheServerTakesValidationsAndOptimisationsFromOtherNodes)
{
    // Installed by the program's hooks, as every test program installs them.
    EXPECT_TRUE(FindRemoteStart(CSysValidation::kActivityType));
    EXPECT_TRUE(FindRemoteStart(CFileOptimizeActivity::kActivityType));
}

namespace {

constexpr int64_t kTopUpThisNode = 1;

// A remote-start maker for tests: a waiting activity described by the text.
std::shared_ptr<CGenericActivity> MakeDescribedWaiting(int nType, const std::string& sText)
{
    auto pActivity = std::make_shared<CWaitingActivity>(nType);
    pActivity->SetDescription(sText.c_str());
    return pActivity;
}

// Another node of the cluster: its own cluster manager, application and
// node service, listening for node 1's link.
struct CPeerNode {
    CClusterManager cluster;
    CApiApplication application;
    CActivityArray proxies{application.Activities()};
    CNodeService service{cluster, application, proxies};
    CNodeLinkListener listener{service};

    // The descriptions of the activities that run here, sorted.
    std::vector<std::string> Descriptions()
    {
        std::vector<ActivityInfo> infos;
        application.Activities().ListActivities(infos);
        std::vector<std::string> out;
        for (const ActivityInfo& info : infos)
            out.push_back(info.m_szDescription);
        std::sort(out.begin(), out.end());
        return out;
    }
};

class TopUpNodesPg : public CTopUpTest {
protected:
    TopUpNodesPg() : m_ThisService(g_ClusterManager, m_ThisApplication, m_ThisProxies) {}

    void SetUp() override
    {
        CTopUpTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        AddClients();
        AddSet(10, 1, "last_validation", "NULL");
        AddSet(10, 2, "last_validation", "50");
        AddSet(10, 3, "last_validation", "20");
        AddSet(11, 1, "last_validation", "30");
        Exec("INSERT INTO scheduled_validation (detail_id, box_id, req_id) VALUES (7, 10, 0), (7, 11, 1)");
        Exec("INSERT INTO deltachain_change_log (account_id, box_id, set_id, appl_id, dir_id) VALUES "
             "(1, 10, 2, 1, 5)");

        const std::vector<std::string> nodeList = {"node1", "node2", "node3"};
        g_ClusterManager.SetClusterConfiguration(kTopUpThisNode, nodeList);
        g_ClusterManager.SetDirector(true);
        // Activity ids and locks come from this process's director.
        g_DirectorSelection.nClusterId.store(0);
        for (int64_t nNode : {2, 3}) {
            CPeerNode& peer = *(m_Peers[nNode] = std::make_unique<CPeerNode>());
            peer.cluster.SetClusterConfiguration(static_cast<int>(nNode), nodeList);
            peer.cluster.SetJoined(true);
            peer.cluster.SetDirectorNodeId(kTopUpThisNode);
            ASSERT_TRUE(peer.listener.Start());
            std::shared_ptr<CNodeDispatcher> pDispatcher = m_ThisService.MakeDispatcher(nullptr);
            auto pLink = std::make_unique<CListenerTestClient>(NodeMessages(), pDispatcher);
            CApiError error;
            ASSERT_TRUE(pLink->ConnectEncrypted(peer.listener.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
            pDispatcher->BindConnection(pLink->Manager());
            ASSERT_TRUE(ListenerWaitUntil([&] { return peer.listener.Accepted() != nullptr; }));
            peer.cluster.SetNodeConnection(kTopUpThisNode, peer.listener.Accepted());
            g_ClusterManager.SetNodeConnection(nNode, pLink->Manager());
            m_Links[nNode] = std::move(pLink);
        }
    }

    void TearDown() override
    {
        // The program's own makers (InstallServerHooks) again.
        RegisterRemoteStart(CSysValidation::kActivityType, &MakeRemoteSysValidation);
        RegisterRemoteStart(CFileOptimizeActivity::kActivityType, &MakeRemoteFileOptimize);
        for (auto& [nNode, pPeer] : m_Peers) {
            g_ClusterManager.SetNodeConnection(nNode, nullptr);
            pPeer->application.Activities().StopAllActivities(5, "end of test");
            pPeer->application.Activities().WaitForActivities();
        }
        for (auto& [nNode, pLink] : m_Links)
            pLink->Close();
        for (auto& [nNode, pPeer] : m_Peers)
            pPeer->listener.Finish();
        m_Links.clear();
        m_Peers.clear();
        g_ClusterManager.SetDirector(false);
        g_ClusterManager.SetClusterConfiguration(0, {});
        CTopUpTest::TearDown();
    }

    CApiApplication m_ThisApplication;
    CActivityArray m_ThisProxies{m_ThisApplication.Activities()};
    CNodeService m_ThisService;
    std::map<int64_t, std::unique_ptr<CPeerNode>> m_Peers;
    std::map<int64_t, std::unique_ptr<CListenerTestClient>> m_Links;
};

ScheduleStartInfo ValidationRun(int32_t nMax)
{
    ScheduleStartInfo info;
    info.schedule_type = 7;
    info.detail_id = 7;
    info.para1 = nMax;
    info.para2 = 2;
    return info;
}

} // namespace

TEST_F(TopUpNodesPg, ValidationsGoToTheOtherNodesInTurnThenHere)
{
    RegisterRemoteStart(CSysValidation::kActivityType, [](const std::string& sText, CApiError&) {
        return MakeDescribedWaiting(CSysValidation::kActivityType, sText);
    });
    CValidationManager manager;
    manager.SetActivityManager(&m_Activities);
    // All counts 0: node 2 (a tie goes to the other node), then node 3, then
    // here, where both other nodes run one more than this node.
    ASSERT_TRUE(manager.StartSchedule(ValidationRun(3)));
    EXPECT_EQ(m_Peers[2]->Descriptions(), std::vector<std::string>{"10:1:2:32768"});
    EXPECT_EQ(m_Peers[3]->Descriptions(), std::vector<std::string>{"10:3:2:32768"});
    EXPECT_EQ(manager.GetActivityIds().size(), 3u) << "two remote ids and the local one";
    manager.StopSchedule(5);
}

TEST_F(TopUpNodesPg, RegisteredValidationsSteerThePlacementAndANodeWithoutLinkIsLogged)
{
    RegisterRemoteStart(CSysValidation::kActivityType, [](const std::string& sText, CApiError&) {
        return MakeDescribedWaiting(CSysValidation::kActivityType, sText);
    });
    // Here 2, node 2 2, node 3 none of type 153 (three of another type),
    // node 5 (known only from its activity, no link) 1.
    StartOnNode(CSysValidation::kActivityType, kTopUpThisNode);
    StartOnNode(CSysValidation::kActivityType, kTopUpThisNode);
    StartOnNode(CSysValidation::kActivityType, 2);
    StartOnNode(CSysValidation::kActivityType, 2);
    for (int n = 0; n < 3; ++n)
        StartOnNode(101, 3);
    StartOnNode(CSysValidation::kActivityType, 5);

    CValidationManager manager;
    manager.SetActivityManager(&m_Activities);
    ASSERT_TRUE(manager.StartSchedule(ValidationRun(3)));
    EXPECT_EQ(m_Peers[3]->Descriptions(), (std::vector<std::string>{"10:1:2:32768", "10:3:2:32768"}));
    EXPECT_TRUE(m_Peers[2]->Descriptions().empty());
    EXPECT_EQ(manager.GetActivityIds().size(), 2u) << "the failed start has no id";

    FlushEventLog();
    const std::string sRows =
        m_Db.Query("SELECT error, ex_text FROM event_log WHERE ex_text LIKE 'Schedule%' ORDER BY ev_id");
    EXPECT_EQ(sRows, KeyNumberText("QVERR_N1_LEAF_NOT_FOUND") + "|Schedule Validation\n");
    const std::string sText = m_Db.Query("SELECT ev_text FROM event_log WHERE ex_text = 'Schedule Validation'");
    EXPECT_NE(sText.find('5'), std::string::npos) << sText;
    EXPECT_NE(sText.find(CTranslatedLocalizedString("QVERR_N1_FAILED_START_REMOTE").m_sText), std::string::npos)
        << sText;
    manager.StopSchedule(5);
}

TEST_F(TopUpNodesPg, AnOptimisationStartedOnAnotherNodeTakesItsWholeSetTaskThere)
{
    RegisterRemoteStart(CFileOptimizeActivity::kActivityType, &MakeRemoteFileOptimize);
    // The set's description, which the start loads; the node stores nothing
    // else of the set.
    CTestDir storage("topupnodes_test_");
    ASSERT_TRUE(storage.IsCreated());
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, 1, 10, 2);
    std::filesystem::create_directories(storage.Path("loc1/" + sSetPath));
    CLiveLocations locations;
    locations.Make(storage);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    desc.text1 = "set10-2";
    CApiError descError;
    ASSERT_TRUE(desc.Save(sSetPath, descError)) << descError.m_sText;
    // Any activity counts for the optimisation: here 1, the other nodes 0.
    StartOnNode(101, kTopUpThisNode);
    CFileOptimizeManager manager;
    manager.SetActivityManager(&m_Activities);
    ScheduleStartInfo info;
    info.schedule_type = 10;
    info.detail_id = 41;
    info.para1 = 1;
    info.para2 = 3;
    ASSERT_TRUE(manager.StartSchedule(info));
    ASSERT_EQ(manager.GetActivityIds().size(), 1u);
    EXPECT_GE(manager.GetActivityIds()[0], 1);
    // The real optimisation ran on node 2 and ended once it had its task
    // (with a warning: the node stores nothing of the set).
    ASSERT_TRUE(WaitUntil([&] {
        return m_Db.Query("SELECT count(*) FROM connection_log WHERE session_type = 44 AND completion IN (0, -10)") ==
               "1\n";
    }));
    EXPECT_TRUE(WaitUntil([&] { return m_Peers[2]->Descriptions().empty(); }));
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE ex_text LIKE 'Schedule%'"), "0\n");
    manager.StopSchedule(5);
}
