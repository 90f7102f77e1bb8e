// The proxies' array as a resource of real node links: it may go before a
// closed link of its has been shut down by the process's clean-up pool, and
// no close notice reaches it afterwards.  (Under AddressSanitizer a notice
// to a freed array is a use after free.)  Node listeners that go as their
// links close hear no notice on their way out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "api/apimanager.h"
#include "api/connectionresource.h"
#include "api/encryptionbuffer.h"
#include "api/managercleanup.h"
#include "cluster/activityarray.h"
#include "cluster/clustermanager.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "cluster/remoteactivity.h"
#include "common/cleanuppoolend.h"
#include "common/listenertest.h"
#include "common/nodelinklistener.h"
#include "ombrixapi/apierror.h"
#include "system/chain/apiapplication.h"

using namespace std::chrono_literals;

namespace {

// A resource whose close notice waits until it is released: the shut-down
// of its connection is held inside the notices.
class CHeldNotice : public CApiConnectionResource {
public:
    void OnConnectionClosed(const std::shared_ptr<Api_Manager>&) override
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_bEntered = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return m_bReleased; });
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, 30s, [this] { return m_bEntered; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bReleased = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bEntered = false;
    bool m_bReleased = false;
};

// A node with its proxies' array on the heap and one node link, served as
// the program serves them.
class ActivityArrayLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_ManagerCleanup.Start();
        m_Cluster.SetClusterConfiguration(1, {"node1"});
        m_pProxies = std::make_unique<CActivityArray>(m_Application.Activities());
        m_pService = std::make_unique<CNodeService>(m_Cluster, m_Application, *m_pProxies);
        m_pListener = std::make_unique<CNodeLinkListener>(*m_pService);
        ASSERT_TRUE(m_pListener->Start());
        m_pClient = std::make_unique<CListenerTestClient>(NodeMessages());
        CApiError error;
        ASSERT_TRUE(m_pClient->ConnectEncrypted(m_pListener->Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        ASSERT_TRUE(ListenerWaitUntil([this] { return m_pListener->Accepted() != nullptr; }));
    }
    void TearDown() override
    {
        m_Held.Release();
        m_pClient.reset();
        if (m_pListener)
            m_pListener->Finish();
        EXPECT_TRUE(FinishCleanupPool(g_ManagerCleanup));
        g_ManagerCleanup.Start();
        m_pListener.reset();
        m_pService.reset();
        m_pProxies.reset();
    }

    // A proxy bound to the link, registered in the node's activity manager.
    int64_t AddProxy(CActivityArray& proxies, const std::shared_ptr<Api_Manager>& pLink)
    {
        auto pProxy = std::make_shared<CRemoteActivity>(153, "proxy", pLink, 2, 0, "");
        CApiError error;
        EXPECT_TRUE(proxies.AddActivity(pLink, pProxy, 0, error)) << error.m_sText;
        return pProxy->GetActivityId();
    }

    CHeldNotice m_Held;   // outlives the connections it is a resource of
    CClusterManager m_Cluster;
    CApiApplication m_Application;
    std::unique_ptr<CActivityArray> m_pProxies;
    std::unique_ptr<CNodeService> m_pService;
    std::unique_ptr<CNodeLinkListener> m_pListener;
    std::unique_ptr<CListenerTestClient> m_pClient;
};

}  // namespace

// The node goes (service, then array) while its closed link waits in the
// stopped pool; the pool shuts the link down afterwards.
TEST_F(ActivityArrayLinkTest, AClosedLinkWaitingForItsShutdownNeverReachesTheArrayGoneMeanwhile)
{
    std::shared_ptr<Api_Manager> pLink = m_pListener->Accepted();
    g_ManagerCleanup.Stop();
    ASSERT_TRUE(ListenerWaitUntil([] { return g_ManagerCleanup.GetRunningThreads() == 0; }));
    const size_t nQueued = g_ManagerCleanup.GetQueueSize();
    // Both ends of the link close and wait for their shut-down.
    m_pClient->Close();
    ASSERT_TRUE(ListenerWaitUntil([&] { return g_ManagerCleanup.GetQueueSize() == nQueued + 2; }));
    EXPECT_FALSE(pLink->IsConnected());
    pLink.reset();

    m_pService.reset();
    m_pProxies.reset();
    EXPECT_TRUE(FinishCleanupPool(g_ManagerCleanup));
    EXPECT_EQ(0u, g_ManagerCleanup.GetQueueSize());
}

// A clean-up of the link is held inside the link's close notices, before
// the array's turn, while the array's owner lets it go: the array's end
// waits for those notices, so the array's own notice still finds it (the
// link's proxy leaves the manager) and none comes after it has gone.
TEST_F(ActivityArrayLinkTest, TheArrayGoesOnlyOnceACloseNoticeOfItsLinkHeldRunningHasEnded)
{
    std::shared_ptr<Api_Manager> pLink = m_pClient->Manager();
    auto pArray = std::make_unique<CActivityArray>(m_Application.Activities());
    pLink->AddConnectionResource(&m_Held);
    pArray->AttachLink(pLink);
    const int64_t nProxy = AddProxy(*pArray, pLink);
    ASSERT_NE(nullptr, m_Application.Activities().FindActivity(nProxy));

    m_pClient->Close();
    pLink.reset();
    ASSERT_TRUE(m_Held.WaitEntered()) << "the pool did not shut the closed link down";

    std::atomic<bool> bGone{false};
    std::thread owner([&] {
        pArray.reset();
        bGone = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(bGone) << "the array went while a close notice of its link was running";
    m_Held.Release();
    owner.join();
    EXPECT_TRUE(bGone);
    EXPECT_EQ(nullptr, m_Application.Activities().FindActivity(nProxy));
}

// A link that is down when the array is attached is told at once: its
// proxies leave, and the array keeps nothing of it (its end asks no link).
TEST_F(ActivityArrayLinkTest, ALinkDownAlreadyIsToldAtOnceAndNotKept)
{
    std::shared_ptr<Api_Manager> pLink = m_pClient->Manager();
    CActivityArray proxies(m_Application.Activities());
    const int64_t nProxy = AddProxy(proxies, pLink);
    m_pClient->Close();
    ASSERT_TRUE(m_pClient->WaitDisconnected());
    ASSERT_TRUE(ListenerWaitUntil([&] { return !pLink->IsConnected(); }));
    proxies.AttachLink(pLink);
    EXPECT_EQ(0u, proxies.Count());
    EXPECT_EQ(nullptr, m_Application.Activities().FindActivity(nProxy));
}

// Node listeners go one after another while their accept loops pass every
// few milliseconds, a second link is still being taken and the first one's
// ends close: the loop's virtual calls and the accepted ends' close notices
// (from the pool's threads) run while each listener goes, and none reaches
// a listener part way through its end.  (Under ThreadSanitizer such a call
// racing with a listener's end is reported.)
TEST_F(ActivityArrayLinkTest, NodeListenersGoingAsTheirLinksCloseAreToldNothingOnTheirWayOut)
{
    for (int nRound = 0; nRound < 10; ++nRound) {
        auto pListener = std::make_unique<CNodeLinkListener>(*m_pService);
        pListener->SetPollMs(2);
        ASSERT_TRUE(pListener->Start()) << nRound;
        auto pFirst = std::make_unique<CListenerTestClient>(NodeMessages());
        CApiError error;
        ASSERT_TRUE(pFirst->ConnectEncrypted(pListener->Port(), CHANNEL_ALLOW_SALSA20, error))
            << nRound << ": " << error.m_sText;
        ASSERT_TRUE(ListenerWaitUntil([&] { return pListener->Accepted() != nullptr; })) << nRound;
        // Taken by the accept loop while the listener goes (or refused).
        auto pSecond = std::make_unique<CListenerTestClient>(NodeMessages());
        pSecond->ConnectEncrypted(pListener->Port(), CHANNEL_ALLOW_SALSA20, error);
        // A few idle passes of the loop, none of them waited for.
        std::this_thread::sleep_for(10ms);
        pFirst.reset();
        pListener.reset();
        pSecond.reset();
    }
    EXPECT_TRUE(FinishCleanupPool(g_ManagerCleanup));
    g_ManagerCleanup.Start();
}
