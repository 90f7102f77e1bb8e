// The scheduler of the standby restores (g_RVDRManager's kind, with the
// services the server installs) on node 1 of a cluster of three nodes in
// this process, linked over loopback: the restore of a scheduled set goes
// to the least busy linked node as "client:set:0" of type 166 (the node's
// start routine a test one, which reports the start to node 1 as a leaf
// does), is watched through the proxy of that report, and the end of the
// schedule stops it there with reason 2; a node that refuses is logged and
// tried once a pass.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "cluster/activityarray.h"
#include "cluster/activitymanagement.h"
#include "cluster/clustermanager.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "cluster/remotestart.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/nodelinklistener.h"
#include "common/pgtestfixture.h"
#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/remotevuvstart.h"
#include "qvsystem/app/rvdrservices.h"
#include "qvsystem/director/directorselection.h"
#include "system/chain/apiapplication.h"
#include "vuv/rvdrmanager.h"

namespace rvdrnodes_test {

constexpr int64_t kThisNode = 1;

// Another node of the cluster: its own cluster manager, application and
// node service, listening for node 1's link.
struct CRVDRPeer {
    CClusterManager cluster;
    CApiApplication application;
    CActivityArray proxies{application.Activities()};
    CNodeService service{cluster, application, proxies};
    CNodeLinkListener listener{service};
};

class RVDRNodesPg : public CPgTestFixture {
protected:
    RVDRNodesPg() : m_ThisService(g_ClusterManager, m_ThisApplication, m_ThisProxies) {}

    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"scheduled_validation", "schedule_details", "backup_sets", "event_log"})
            ShadowTable(pszTable);
        Exec("INSERT INTO schedule_details (detail_id, schedule_type) VALUES (7, 11)");
        Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active) VALUES (10, 2, 'esx', 1)");
        Exec("INSERT INTO scheduled_validation (detail_id, box_id, req_id) VALUES (7, 10, 2)");
        // The nodes' start of a standby restore: a waiting restore on node 2
        // described by the text, or a refusal.
        RegisterRemoteStartRoutine(kRVDRActivityType,
                                   [this](const std::string& sText, int64_t& nActivityId, CApiError& error) {
                                       m_Texts.push_back(sText);
                                       if (m_bRefuse) {
                                           SetKeyError(error, 0x301, "QVERR_N1_REMOTE_START_REFUSED", 166);
                                           return false;
                                       }
                                       auto pActivity = std::make_shared<CWaitingActivity>(kRVDRActivityType);
                                       pActivity->SetDescription(sText.c_str());
                                       if (!m_Peers[2]->application.Activities().StartActivity(pActivity, error,
                                                                                                ++m_nNextId))
                                           return false;
                                       m_pRemote = pActivity;
                                       nActivityId = pActivity->GetActivityId();
                                       // As a leaf does: the director learns of the start.
                                       return SendActivityNotice(m_Peers[2]->listener.Accepted(), kActivityStarted,
                                                                 nActivityId, sText, kRVDRActivityType, "", 0, error);
                                   });

        const std::vector<std::string> nodeList = {"node1", "node2", "node3"};
        g_ClusterManager.SetClusterConfiguration(kThisNode, nodeList);
        g_ClusterManager.SetDirector(true);
        g_ClusterManager.SetJoined(true);
        g_DirectorSelection.nClusterId.store(0);
        for (int64_t nNode : {2, 3}) {
            CRVDRPeer& peer = *(m_Peers[nNode] = std::make_unique<CRVDRPeer>());
            peer.cluster.SetClusterConfiguration(static_cast<int>(nNode), nodeList);
            peer.cluster.SetJoined(true);
            peer.cluster.SetDirectorNodeId(kThisNode);
            ASSERT_TRUE(peer.listener.Start());
            std::shared_ptr<CNodeDispatcher> pDispatcher = m_ThisService.MakeDispatcher(nullptr);
            auto pLink = std::make_unique<CListenerTestClient>(NodeMessages(), pDispatcher);
            CApiError error;
            ASSERT_TRUE(pLink->ConnectEncrypted(peer.listener.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
            pDispatcher->BindConnection(pLink->Manager());
            ASSERT_TRUE(ListenerWaitUntil([&] { return peer.listener.Accepted() != nullptr; }));
            peer.cluster.SetNodeConnection(kThisNode, peer.listener.Accepted());
            g_ClusterManager.SetNodeConnection(nNode, pLink->Manager());
            m_Links[nNode] = std::move(pLink);
        }
        m_Manager.SetServices(MakeServerRVDRServices());
        m_Manager.SetActivityManager(&m_ThisApplication.Activities());
    }

    void TearDown() override
    {
        if (!IsSkipped()) {
            RegisterRemoteStartRoutine(kRemoteVUVActivityType, &StartRemoteVUV);   // the server's own again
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
            g_ClusterManager.SetJoined(false);
            g_ClusterManager.SetDirector(false);
            g_ClusterManager.SetClusterConfiguration(0, {});
        }
        CPgTestFixture::TearDown();
    }

    bool StartDetail()
    {
        ScheduleStartInfo info;
        info.schedule_type = 11;
        info.detail_id = 7;
        return m_Manager.StartSchedule(info);
    }

    CApiApplication m_ThisApplication;
    CActivityArray m_ThisProxies{m_ThisApplication.Activities()};
    CNodeService m_ThisService;
    std::map<int64_t, std::unique_ptr<CRVDRPeer>> m_Peers;
    std::map<int64_t, std::unique_ptr<CListenerTestClient>> m_Links;
    CRVDRManager m_Manager;
    std::vector<std::string> m_Texts;
    std::shared_ptr<CWaitingActivity> m_pRemote;
    bool m_bRefuse = false;
    int64_t m_nNextId = 7000;
};

TEST_F(RVDRNodesPg, TheRestoreGoesToTheLeastBusyNodeAndTheScheduleEndStopsItThere)
{
    const bool bWatching = StartDetail();
    FlushEventLog();
    EXPECT_TRUE(bWatching) << Rows("SELECT error, ev_text, ex_text FROM event_log", 3);
    ASSERT_EQ(m_Texts, std::vector<std::string>{"10:2:0"});
    ASSERT_TRUE(m_pRemote);
    EXPECT_EQ(m_Manager.GetDetailActivity(7), m_pRemote->GetActivityId());
    EXPECT_EQ(m_Manager.GetStartedActivities(), std::vector<int64_t>{m_pRemote->GetActivityId()});
    // Node 2 reported its restore; its proxy here keeps the schedule running.
    m_Manager.SetCurrentDetailId(7);
    EXPECT_FALSE(m_Manager.IsScheduleFinished());
    m_Manager.StopSchedule(2);
    EXPECT_TRUE(WaitUntil([&] { return m_pRemote->Reason() == 2; }, std::chrono::seconds(10))) << m_pRemote->How();
    EXPECT_EQ(m_Manager.GetDetailActivity(7), 0);
}

TEST_F(RVDRNodesPg, ARefusingNodeIsLoggedAndTriedOncePerPass)
{
    m_bRefuse = true;
    EXPECT_FALSE(StartDetail());
    m_Manager.ContinueSchedule();
    EXPECT_EQ(m_Texts, (std::vector<std::string>{"10:2:0", "10:2:0"}));
    EXPECT_EQ(m_Manager.GetDetailActivity(7), 0);
    FlushEventLog();
    const std::string sRow = KeyNumberText("QVERR_N1_REMOTE_START_REFUSED") + "|Schedule Remote Qv-VUV restore\n";
    EXPECT_EQ(Rows("SELECT error, ex_text FROM event_log WHERE ex_text LIKE 'Schedule%' ORDER BY ev_id", 2),
              sRow + sRow);
}

} // namespace rvdrnodes_test
