// A director and a leaf in one process over a real loopback link, joined by
// hand: the director's cluster events reach the leaf and act there (the
// caches, flags and shares they name; spies for the actions that reach
// further), numbers outside the list do nothing; activity requests wait for
// a join under way and are refused before one; a leaf cannot have the
// director start an activity; the director request's admission follows the
// node's state; a lost link is mailed and trapped.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/bandwidthcontrol.h"
#include "api/encryptionbuffer.h"
#include "cluster/activityarray.h"
#include "cluster/clusterbroadcast.h"
#include "common/keynumber.h"
#include "qvsystem/director/bandwidthshares.h"
#include "cluster/clustermanager.h"
#include "cluster/linkloss.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "cluster/nodestatus.h"
#include "common/buildpaths.h"
#include "common/listenertest.h"
#include "common/nodelinklistener.h"
#include "common/serverconnection.h"
#include "common/waitingactivity.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/linkcache.h"
#include "ombrixapi/records/activitymanagementrecords.h"
#include "ombrixapi/records/clusterrecords.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/app/application.h"
#include "qvsystem/app/clustereventactions.h"
#include "qvsystem/director/directorselection.h"
#include "qvsystem/maintenance/qvstorage.h"
#include "system/chain/apiapplication.h"
#include "system/bandwidth/bandwidthmanager.h"
#include "system/bandwidth/bandwidthschedule.h"
#include "system/notify/notifymanager.h"
#include "system/notify/smtpsender.h"
#include "system/notify/snmpmanager.h"

using namespace std::chrono_literals;

namespace {

constexpr int64_t kDirectorNode = 1;
constexpr int64_t kLeafNode = 2;

// The director (a cluster manager of its own) and the leaf (the process's
// manager, which the activity framework asks), linked and joined.
class CLinkedNodes {
public:
    CLinkedNodes()
        : m_Proxies(m_Director.Activities()),
          m_DirectorService(m_DirectorCluster, m_Director, m_Proxies),
          m_Listener(m_DirectorService),
          m_LeafProxies(m_Leaf.Activities()),
          m_LeafService(g_ClusterManager, m_Leaf, m_LeafProxies),
          m_pLeafDispatcher(m_LeafService.MakeDispatcher(nullptr)),
          m_Link(NodeMessages(), m_pLeafDispatcher)
    {
        const std::vector<std::string> hosts = {"director", "leaf"};
        m_DirectorCluster.SetClusterConfiguration(kDirectorNode, hosts);
        m_DirectorCluster.SetDirector(true);
        m_DirectorCluster.SetJoined(true);
        g_ClusterManager.SetClusterConfiguration(kLeafNode, hosts);
        g_ClusterManager.SetDirector(false);
        g_ClusterManager.SetJoined(true);
        // Activity ids from this process's director.
        g_DirectorSelection.nClusterId.store(0);
    }
    ~CLinkedNodes()
    {
        // The links may close after the proxies below are gone (the
        // accepted side learns of the close later): they forget them first.
        for (const std::shared_ptr<Api_Manager>& pLink : {m_pAccepted, m_Link.Manager()}) {
            if (pLink) {
                pLink->RemoveConnectionResource(&m_Proxies);
                pLink->RemoveConnectionResource(&m_LeafProxies);
            }
        }
        g_ClusterManager.SetDirectorConnection(nullptr);
        g_ClusterManager.SetDirectorNodeId(0);
        m_Link.Close();
        m_Leaf.Activities().StopAllActivities(kStopReasonServerStop, nullptr);
        m_Leaf.Activities().WaitForActivities();
        m_Listener.Finish();
        g_ClusterManager.SetJoined(false);
        g_ClusterManager.SetClusterConfiguration(0, {});
        g_DirectorSelection.nClusterId.store(0);
    }

    bool Join()
    {
        m_pAccepted = m_Listener.StartAndConnect(m_Link, *m_pLeafDispatcher);
        if (!m_pAccepted)
            return false;
        g_ClusterManager.SetDirectorConnection(m_Link.Manager());
        g_ClusterManager.SetDirectorNodeId(kDirectorNode);
        m_DirectorCluster.SetNodeConnection(kLeafNode, m_pAccepted);
        // The accepted side counts as a link once its connection is up.
        return ListenerWaitUntil([&] { return m_DirectorCluster.GetNodeConnection(kLeafNode) != nullptr; });
    }

    // An activity request over the link: from the director to the leaf, or
    // (bFromLeaf) the other way.
    ActivityManagement_Response_Msg Ask(int nOperation, int64_t nId, int32_t nCode, bool bFromLeaf = false)
    {
        ActivityManagement_Request_Msg request;
        request.m_Header.m_nActivityId = nId;
        request.m_Header.m_nTypeOrCommand = nCode;
        ActivityManagement_Response_Msg response;
        (bFromLeaf ? m_Link.Manager() : m_pAccepted)->CallOperation(&request, &response, nOperation, 0);
        return response;
    }

    CClusterManager m_DirectorCluster;
    CApiApplication m_Director;
    CActivityArray m_Proxies;
    CNodeService m_DirectorService;
    CNodeLinkListener m_Listener;
    CApiApplication m_Leaf;
    CActivityArray m_LeafProxies;
    CNodeService m_LeafService;
    std::shared_ptr<CNodeDispatcher> m_pLeafDispatcher;
    CListenerTestClient m_Link;
    std::shared_ptr<Api_Manager> m_pAccepted;
};

class ClusterServicesPg : public CServerDatabaseTest {
protected:
    ClusterServicesPg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}
};

// What the spies saw: event number and text.
class CEventSpies {
public:
    explicit CEventSpies(std::vector<int> events) : m_Events(std::move(events))
    {
        for (int nEvent : m_Events)
            RegisterClusterEventAction(nEvent, [this, nEvent](const std::string& sText) {
                std::lock_guard<std::mutex> lock(m_Lock);
                m_Seen[nEvent].push_back(sText);
            });
    }
    // The program's actions again, and none for the others.
    ~CEventSpies()
    {
        for (int nEvent : m_Events)
            RegisterClusterEventAction(nEvent, nullptr);
        InstallClusterEventActions();
    }
    std::map<int, std::vector<std::string>> Seen()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Seen;
    }

private:
    std::vector<int> m_Events;
    std::mutex m_Lock;
    std::map<int, std::vector<std::string>> m_Seen;
};

} // namespace

TEST(ClusterEventTexts, SharesAndTextsReadAsTheReceiversReadThem)
{
    struct Share {
        int64_t nLocal, nCluster, nPercent;
    };
    // Three local activities of "0" in the cluster: 300 clamped to 100; none
    // local: the floor of 1; a third of the cluster's: 33.
    for (const Share& c : {Share{3, 0, 100}, Share{0, 4, 1}, Share{1, 3, 33}, Share{2, 2, 100}, Share{1, -5, 100}})
        EXPECT_EQ(BandwidthSharePercent(c.nLocal, c.nCluster), c.nPercent) << c.nLocal << "/" << c.nCluster;

    struct Text {
        const char* pszText;
        int64_t nGroup, nCount;
    };
    for (const Text& c : {Text{"7\n3", 7, 3}, Text{"0\n5", 0, 5}, Text{"12", 12, 0}, Text{"x\n2", 0, 2},
                          Text{"", 0, 0}, Text{"9\n4\n1", 9, 4}}) {
        int64_t nGroup = -1, nCount = -1;
        ParseGroupShareText(c.pszText, nGroup, nCount);
        EXPECT_EQ(nGroup, c.nGroup) << c.pszText;
        EXPECT_EQ(nCount, c.nCount) << c.pszText;
    }
    EXPECT_EQ(ParseEventNumber("17 and more"), 17);
    EXPECT_EQ(ParseEventNumber("none"), 0);

    // Numbers outside the list, and an event whose action has nothing to
    // act on, do nothing.
    const SClusterEventTarget none;
    for (int64_t nEvent : {int64_t{0}, int64_t{-1}, int64_t{19}, int64_t{42}})
        EXPECT_FALSE(ApplyClusterEvent(nEvent, "text", none)) << nEvent;
    EXPECT_FALSE(ApplyClusterEvent(clusterevent::kNodeList, "AddNode", none));
}

TEST_F(ClusterServicesPg, TheDirectorsEventsActOnTheLeaf)
{
    CLinkedNodes nodes;
    ASSERT_TRUE(nodes.Join());
    // The events whose actions reach beyond what this test can watch.
    CEventSpies spies({2, 3, 5, 6, 10, 13, 16, 17, 18});

    // The leaf's state before: SNMP settings held, link cache on, storage
    // unlocked, one archiving activity of its own, one replication sender of
    // group 7.
    CQvSnmpManager::SSettings snmp;
    snmp.m_Destinations = {"192.0.2.1"};
    g_SnmpManager.SetSettings(snmp);
    g_SnmpManager.SendTrap(0x8000, 0);
    ASSERT_TRUE(g_SnmpManager.IsLoaded());
    extendfs::g_ExtLinkCache.SetEnabled(true);
    const int64_t nInvalidations = g_FileSysMonitor.InvalidationCount();
    ASSERT_FALSE(g_QvStorage.IsLocked());
    // The shares count the program's own activities (g_Application's): one
    // archiving activity and one sender of group 7 there; the limits the
    // director's totals divide are read again from the database, so the
    // rows written now are the ones shared.
    auto pArchiving = std::make_shared<CWaitingActivity>(clusterevent::kArchivingType);
    ASSERT_TRUE(StartTestActivity(g_Application.Activities(), pArchiving));
    auto pSender = std::make_shared<CWaitingActivity>(clusterevent::kReplicationSendType);
    pSender->SetGroupId(7);
    ASSERT_TRUE(StartTestActivity(g_Application.Activities(), pSender));
    g_BandWidthManager.GetZekServerControl(false)->SetPercent(100);
    g_BandWidthManager.GetGroupControl(9, false)->SetPercent(100);
    ASSERT_TRUE(m_Db.Exec("INSERT INTO zek_server (zekactive, bandwidth) VALUES (1, 400)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvsys_group_bandwidth (grp_id, bandwidth) VALUES (7, 800)"));
    const int64_t nZekBytes = LimitBytes(400);
    const int64_t nGroupBytes = LimitBytes(800);

    // Every event the director sends, with its text; numbers outside the
    // list travel too and are dropped.
    const std::vector<std::pair<int, std::string>> sent = {
        {0, "zero"},      {42, "beyond"},   {1, "operator"},   {2, "operator"},   {3, "operator"},
        {4, "operator"},  {5, "operator"},  {6, "reload"},     {7, "qvsys"},      {10, "operator"},
        {12, ""},         {13, "AddNode"},  {14, "4"},         {15, "7\n4"},      {15, "0\n1"},
        {15, "9\n2"},     {16, "operator"},
        {17, "1"},        {18, ""},
    };
    for (const auto& [nEvent, sText] : sent)
        nodes.m_DirectorCluster.BroadcastClusterEvent(nEvent, sText);

    const std::map<int, std::vector<std::string>> expected = {
        {2, {"operator"}}, {3, {"operator"}}, {5, {"operator"}}, {6, {"reload"}}, {10, {"operator"}},
        {13, {"AddNode"}}, {16, {"operator"}}, {17, {"1"}},      {18, {""}},
    };
    EXPECT_TRUE(ListenerWaitUntil([&] {
        return spies.Seen() == expected && !g_SnmpManager.IsLoaded() && g_QvStorage.IsLocked() &&
               !extendfs::g_ExtLinkCache.IsEnabled() && g_FileSysMonitor.InvalidationCount() == nInvalidations + 1 &&
               g_BandWidthManager.GetZekServerControl(false)->GetCurrentLimit() == nZekBytes / 4 &&
               g_BandWidthManager.GetGroupControl(7, false)->GetCurrentLimit() == nGroupBytes / 4 &&
               g_BandWidthManager.GetGroupControl(9, false)->GetPercent() == 1;
    })) << "SNMP loaded " << g_SnmpManager.IsLoaded() << ", storage locked " << g_QvStorage.IsLocked()
        << ", link cache on " << extendfs::g_ExtLinkCache.IsEnabled() << ", archiving share "
        << g_BandWidthManager.GetZekServerControl(false)->GetPercent() << " % of "
        << g_BandWidthManager.GetZekServerControl(false)->GetCurrentLimit() << ", group share "
        << g_BandWidthManager.GetGroupControl(7, false)->GetPercent() << " % of "
        << g_BandWidthManager.GetGroupControl(7, false)->GetCurrentLimit() << ", group 9 "
        << g_BandWidthManager.GetGroupControl(9, false)->GetPercent();

    // The unlock and the cache back on, through the program's own actions.
    nodes.m_DirectorCluster.BroadcastClusterEvent(8, "qvsys");
    nodes.m_DirectorCluster.BroadcastClusterEvent(11, "");
    EXPECT_TRUE(ListenerWaitUntil([&] { return !g_QvStorage.IsLocked() && extendfs::g_ExtLinkCache.IsEnabled(); }));
    // No answer came back, and the link still carries requests.
    EXPECT_TRUE(nodes.m_pAccepted->IsConnected());
    auto pLeafActivity = std::make_shared<CWaitingActivity>(130);
    ASSERT_TRUE(StartTestActivity(nodes.m_Leaf.Activities(), pLeafActivity));
    EXPECT_EQ(nodes.Ask(2, pLeafActivity->GetActivityId(), 0).m_Error.m_nNumber, 0);

    g_Application.Activities().StopAllActivities(kStopReasonServerStop, nullptr);
    g_Application.Activities().WaitForActivities();
    // The program's manager serves the later tests of this process too.
    g_Application.Activities().Reset();
    g_BandWidthManager.GetZekServerControl(true)->SetPercent(100);
    g_BandWidthManager.GetGroupControl(7, true)->SetPercent(100);
    g_BandWidthManager.GetGroupControl(9, true)->SetPercent(100);
    g_SnmpManager.SetSettings({});
    g_SnmpManager.ClearSentTraps();
}

TEST_F(ClusterServicesPg, ActivityRequestsWaitForAJoinAndAreRefusedBeforeOne)
{
    CLinkedNodes nodes;
    ASSERT_TRUE(nodes.Join());
    auto pActivity = std::make_shared<CWaitingActivity>(130);
    ASSERT_TRUE(StartTestActivity(nodes.m_Leaf.Activities(), pActivity));
    const int64_t nId = pActivity->GetActivityId();

    // The leaf joins again: the director's question waits until it has.
    g_ClusterManager.SetJoining(true);
    std::future<ActivityManagement_Response_Msg> answer =
        std::async(std::launch::async, [&] { return nodes.Ask(2, nId, 0); });
    EXPECT_EQ(answer.wait_for(500ms), std::future_status::timeout) << "answered during the join";
    g_ClusterManager.SetJoining(false);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get().m_Error.m_nNumber, 0);

    // Not joined (the join failed): refused, whatever the operation.
    g_ClusterManager.SetJoined(false);
    for (int nOperation : {2, 3, 4, 5})
        EXPECT_EQ(nodes.Ask(nOperation, nId, 2).m_Error.m_nNumber, KeyNumber("QVERR_N1_ACTIVITY_BEFORE_JOIN"))
            << nOperation;
    EXPECT_EQ(pActivity->How(), "running");
    g_ClusterManager.SetJoined(true);

    // A standby restore asked for by the director: its start routine
    // reads the set and starts nothing (no standby machines are built); a
    // text that is not its three numbers is refused.
    ActivityManagement_Request_Msg vuv;
    vuv.m_Header.m_nActivityId = 166;
    vuv.m_Header.m_sParam = "5:7:0";
    ActivityManagement_Response_Msg vuvAnswer;
    nodes.m_pAccepted->CallOperation(&vuv, &vuvAnswer, 3, 0);
    EXPECT_EQ(vuvAnswer.m_Error.m_nNumber, 0) << vuvAnswer.m_Error.m_sText;
    EXPECT_EQ(vuvAnswer.m_Header.m_nStateOrNewId, 0);
    vuv.m_Header.m_sParam = "5:7";
    ActivityManagement_Response_Msg refused;
    nodes.m_pAccepted->CallOperation(&vuv, &refused, 3, 0);
    EXPECT_EQ(refused.m_Error.m_nNumber, KeyNumber("QVERR_N1_REMOTE_START_REFUSED"));

    // The director starts activities where it chooses; a leaf asking the
    // director is refused.
    const ActivityManagement_Response_Msg start = nodes.Ask(3, 116, 0, true);
    EXPECT_EQ(start.m_Error.m_nNumber, KeyNumber("QVERR_N1_REMOTE_START_NOT_DIRECTOR"));
}

TEST(DirectorRequestAdmission, TheNodesStateDecides)
{
    struct Case {
        const char* pszCase;
        bool bJoining, bJoined, bDirector;
        const char* pszKey;   // null: admitted
    };
    const Case cases[] = {
        {"joining", true, false, false, nullptr},
        {"joined director", false, true, true, nullptr},
        {"joined leaf", false, true, false, "QVERR_N1_INVALID_REQUEST_NOT_DIRECTOR"},
        {"not joined", false, false, false, "QVERR_N1_INVALID_REQUEST_NOT_JOIN"},
        {"a director whose join ended", false, false, true, "QVERR_N1_INVALID_REQUEST_NOT_JOIN"},
    };
    for (const Case& c : cases) {
        CClusterManager cluster;
        cluster.SetClusterConfiguration(2, {"a", "b", "c"});
        cluster.SetJoining(c.bJoining);
        cluster.SetJoined(c.bJoined);
        cluster.SetDirector(c.bDirector);
        CApiError error;
        EXPECT_EQ(cluster.AdmitDirectorRequest(error), c.pszKey == nullptr) << c.pszCase;
        EXPECT_EQ(error.m_nNumber, c.pszKey == nullptr ? 0 : KeyNumber(c.pszKey)) << c.pszCase;
    }
}

TEST_F(ClusterServicesPg, ALostLinkIsMailedAndTrapped)
{
    // Texts: the director names the leaf it lost, a leaf its director; a
    // host beyond 127 bytes is cut.
    const SLinkLossNotice director = MakeLinkLossNotice(true, "machine", "node-a", 1, 3, "node-c");
    EXPECT_EQ(director.sBody, CTranslatedLocalizedString("QVERR_N1_LEAF_CONN_LOST_FD", CFormattableData("machine"),
                                                         CFormattableData("node-a"), CFormattableData(int64_t{3}),
                                                         CFormattableData("node-c"))
                                  .m_sText);
    const SLinkLossNotice leaf = MakeLinkLossNotice(false, "machine", "node-b", 2, 1, "node-a");
    EXPECT_NE(leaf.sBody.find("node-a"), std::string::npos) << leaf.sBody;
    EXPECT_NE(leaf.sBody.find("node-b"), std::string::npos) << leaf.sBody;
    EXPECT_NE(leaf.sSubject.find("node-b"), std::string::npos) << leaf.sSubject;

    ASSERT_TRUE(m_Db.Exec("INSERT INTO notification_admin (type, enabled) VALUES (8, 1)"));
    ASSERT_TRUE(m_Db.Exec("DELETE FROM var_data; INSERT INTO var_data (notif_email) VALUES ('admin@example.com')"));
    g_NotifyManager.Invalidate();
    CQvSnmpManager::SSettings settings;
    settings.m_nMonitorMask = kSnmpEventNodeLinkLost;
    settings.m_Destinations = {"192.0.2.1"};
    g_SnmpManager.SetSettings(settings);
    g_SnmpManager.ClearSentTraps();
    const size_t nMailsBefore = g_SmtpSender.QueuedMails().size();

    CClusterManager cluster;
    const std::string sLongHost(200, 'h');
    cluster.SetClusterConfiguration(1, {"node-a", "node-b", sLongHost});
    AnnounceNodeLinkLost(cluster, true, 3);

    const std::vector<CQvSnmpManager::STrap> traps = g_SnmpManager.SentTraps();
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(traps[0].m_sTrapNumber, "14");
    const std::deque<SmtpSender::SMail> mails = g_SmtpSender.QueuedMails();
    ASSERT_EQ(mails.size(), nMailsBefore + 1);
    const std::string sBody = mails.back().m_sBody;
    EXPECT_NE(sBody.find("node-a"), std::string::npos) << sBody;
    EXPECT_NE(sBody.find(std::string(127, 'h')), std::string::npos) << sBody;
    EXPECT_EQ(sBody.find(std::string(128, 'h')), std::string::npos) << "the lost host is cut";

    g_SnmpManager.SetSettings({});
    g_SnmpManager.ClearSentTraps();
    g_NotifyManager.Invalidate();
}

TEST_F(ClusterServicesPg, AForwardedRequestGetsTheNodesAnswer)
{
    CLinkedNodes nodes;
    struct Case {
        const char* pszCase;
        int64_t nNode;
        const char* pszKey;
    };
    // Before the link: the numbers outside the cluster, and the leaf
    // without a link.
    for (const Case& c : {Case{"node 0", 0, "QVERR_INVALID_N_PLUS_1_ID"}, Case{"beyond", 3, "QVERR_INVALID_N_PLUS_1_ID"},
                          Case{"no link", kLeafNode, "QVERR_N1_LEAF_NOT_FOUND"}}) {
        ClusterNodeStatus_Request_Msg request;
        ClusterNodeStatus_Response_Msg response;
        nodes.m_DirectorCluster.SendRequestToNode(c.nNode, &request, &response, 0);
        EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber(c.pszKey)) << c.pszCase;
        EXPECT_NE(response.m_Error.m_sText.find(std::to_string(c.nNode)), std::string::npos) << c.pszCase;
    }
    ASSERT_TRUE(nodes.Join());
    ClusterNodeStatus_Request_Msg request;
    ClusterNodeStatus_Response_Msg response;
    nodes.m_DirectorCluster.SendRequestToNode(kLeafNode, &request, &response, 0);
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    EXPECT_EQ(response.m_Header.m_nStatus, NodeStatusBits(false, kLeafNode, false, false)) << "the leaf's own bits";
}
