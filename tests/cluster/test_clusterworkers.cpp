// The cluster request workers: when a queued request starts a worker (at
// most one idle, fewer than 4 x node count), the repeated keep-alive probe
// that may go above that up to 4 x node count + 4 and is served first, the
// surplus idle workers that end, the stop that leaves queued requests to
// the wind-down, and a worker lost to an exception.  Over real links: the
// node dispatch queues the nodes' requests, answers the rest at once or
// refuses them, a link at its queue bound is not read until a worker takes
// one of its requests, many links share the pool without losing an
// answer, and the service that ends amid their requests leaves links that
// refuse them.
//
// The pool keeps no time of its own: every case is driven by handlers that
// wait until the test releases them, and by the pool's counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <set>
#include <vector>

#include "api/apimanager.h"
#include "api/asyncrequest.h"
#include "api/encryptionbuffer.h"
#include "cluster/activityarray.h"
#include "cluster/activitymanagement.h"
#include "cluster/clustermanager.h"
#include "cluster/clusterworkers.h"
#include "cluster/directorexecutor.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "common/capturedlog.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/nodelinklistener.h"
#include "common/waituntil.h"
#include "ombrixapi/records/activitymanagementrecords.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/directorrequestrecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "system/chain/apiapplication.h"

namespace clusterworkerstest {

using namespace std::chrono_literals;

// What the test handler does: requests wait until released; each answers
// with its tag; tag -1 throws.
struct SHandlerState {
    std::mutex lock;
    std::condition_variable released;
    bool bReleased = false;
    std::atomic<int> nEntered{0};
    std::atomic<int> nDone{0};
    std::atomic<int> nRunning{0};
    std::atomic<int> nMostRunning{0};
    // Once released, each request takes this long.
    std::chrono::microseconds work{0};
    // When set, the most workers it had while a request ran.
    std::atomic<const CClusterWorkerPool*> pPool{nullptr};
    std::atomic<size_t> nMostWorkers{0};
};

template <class T>
void RaiseTo(std::atomic<T>& most, T value)
{
    T seen = most.load();
    while (value > seen && !most.compare_exchange_weak(seen, value)) {
    }
}
SHandlerState* g_pState = nullptr;
std::atomic<int> g_nFreed{0};

int TaggedHandler(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int /*nOperation*/)
{
    SHandlerState& state = *g_pState;
    const int64_t nTag = static_cast<ActivityManagement_Request_Msg*>(pRequest)->m_Header.m_nActivityId;
    state.nEntered.fetch_add(1);
    RaiseTo(state.nMostRunning, state.nRunning.fetch_add(1) + 1);
    if (const CClusterWorkerPool* pPool = state.pPool.load())
        RaiseTo(state.nMostWorkers, pPool->Workers());
    {
        std::unique_lock<std::mutex> lock(state.lock);
        state.released.wait(lock, [&] { return state.bReleased; });
    }
    if (state.work.count() > 0)
        std::this_thread::sleep_for(state.work);
    state.nRunning.fetch_sub(1);
    state.nDone.fetch_add(1);
    if (nTag == -1)
        throw std::runtime_error("request failed");
    static_cast<ActivityManagement_Response_Msg*>(pResponse)->m_Header.m_nStateOrNewId = nTag;
    return 0;
}

// A request that counts its deletion.
class CCountedRequest : public ActivityManagement_Request_Msg {
public:
    ~CCountedRequest() override { g_nFreed.fetch_add(1); }
};

class ClusterWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_pState = &m_State;
        g_nFreed.store(0);
        m_Handlers.Set(ActivityManagement_Request_Msg::MESSAGE_ID, &TaggedHandler);
    }
    void TearDown() override
    {
        Release();
        m_pPool.reset();
        g_pState = nullptr;
    }

    CClusterWorkerPool& MakePool(size_t nNodes)
    {
        m_pPool = std::make_unique<CClusterWorkerPool>(
            CClusterWorkerPool::SSettings{[nNodes] { return nNodes; }, &m_Handlers});
        return *m_pPool;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_State.lock);
            m_State.bReleased = true;
        }
        m_State.released.notify_all();
    }
    // An ordinary request without a link (nothing is sent back).
    void Queue(int64_t nTag)
    {
        auto* pRequest = new CCountedRequest();
        pRequest->m_Header.m_nActivityId = nTag;
        m_pPool->Enqueue(nullptr, nullptr, nullptr, pRequest, new ActivityManagement_Response_Msg(), 2);
    }
    void Probe(int32_t nProbe)
    {
        auto* pRequest = new SpecialKeepAlive_Request_Msg();
        pRequest->m_Header.m_nProbe = nProbe;
        m_pPool->Enqueue(nullptr, nullptr, nullptr, pRequest, new SpecialKeepAlive_Response_Msg(), 0);
    }

    SHandlerState m_State;
    CClusterRequestHandlers m_Handlers;
    std::unique_ptr<CClusterWorkerPool> m_pPool;
};

} // namespace clusterworkerstest

using namespace clusterworkerstest;

TEST_F(ClusterWorkerTest, ARequestStartsAWorkerWhileAtMostOneIsIdle)
{
    CClusterWorkerPool& pool = MakePool(1);
    Release();
    Queue(1);
    ASSERT_TRUE(WaitUntil([&] { return m_State.nDone == 1 && pool.IdleWorkers() == 1; }));
    EXPECT_EQ(pool.WorkersStarted(), 1u);

    Queue(2);   // one idle: still one more
    ASSERT_TRUE(WaitUntil([&] { return m_State.nDone == 2 && pool.IdleWorkers() == 2; }));
    EXPECT_EQ(pool.WorkersStarted(), 2u);

    Queue(3);   // two idle: none
    ASSERT_TRUE(WaitUntil([&] { return m_State.nDone == 3 && pool.IdleWorkers() == 2; }));
    EXPECT_EQ(pool.WorkersStarted(), 2u);
    EXPECT_EQ(pool.Workers(), 2u);
}

TEST_F(ClusterWorkerTest, OnThreeNodesTwelveWorkersServeTheRestWaitsAndSurplusIdleWorkersEnd)
{
    CClusterWorkerPool& pool = MakePool(3);
    for (int i = 1; i <= 20; ++i)
        Queue(i);
    ASSERT_TRUE(WaitUntil([&] { return m_State.nEntered == 12; }));
    EXPECT_EQ(pool.Workers(), 12u);
    EXPECT_EQ(pool.WorkersStarted(), 12u);
    EXPECT_EQ(pool.QueueLength(), 8u);
    EXPECT_EQ(m_State.nMostRunning, 12);

    Release();
    ASSERT_TRUE(WaitUntil([&] { return m_State.nDone == 20; }));
    // Each worker that comes back finds more than six idle ones and ends.
    EXPECT_TRUE(WaitUntil([&] { return pool.Workers() == 7 && pool.IdleWorkers() == 7; }))
        << pool.Workers() << " workers, " << pool.IdleWorkers() << " idle";
    EXPECT_EQ(pool.WorkersStarted(), 12u);
    EXPECT_EQ(g_nFreed, 20);
}

TEST_F(ClusterWorkerTest, ARepeatedProbeGoesFirstAndAddsAWorkerUpToFourMoreThanTheLimit)
{
    // One node: 4 workers for ordinary requests, 8 with repeated probes.
    CClusterWorkerPool& pool = MakePool(1);
    for (int i = 1; i <= 10; ++i)
        Queue(i);
    ASSERT_TRUE(WaitUntil([&] { return m_State.nEntered == 4; }));
    ASSERT_EQ(pool.QueueLength(), 6u);

    Probe(0);   // a first probe: the ordinary rule, so no worker
    EXPECT_EQ(pool.WorkersStarted(), 4u);
    EXPECT_EQ(pool.QueueLength(), 7u);

    // Each repeated probe brings a worker, which answers both probes ahead
    // of the six older requests, then takes the next of them.
    Probe(1);
    ASSERT_TRUE(WaitUntil([&] { return m_State.nEntered == 5; }));
    EXPECT_EQ(pool.QueueLength(), 5u) << "both probes and one request taken, in that order";
    for (int32_t nProbe = 2; nProbe <= 4; ++nProbe)
        Probe(nProbe);
    ASSERT_TRUE(WaitUntil([&] { return m_State.nEntered == 8; }));
    EXPECT_EQ(pool.Workers(), 8u);
    EXPECT_EQ(pool.QueueLength(), 2u);

    // At 4 x 1 + 4 a repeated probe waits like any request.
    Probe(5);
    Probe(6);
    EXPECT_EQ(pool.WorkersStarted(), 8u);
    EXPECT_EQ(pool.QueueLength(), 4u);

    Release();
    ASSERT_TRUE(WaitUntil([&] { return m_State.nDone == 10 && pool.QueueLength() == 0; }));
    EXPECT_EQ(pool.WorkersStarted(), 8u);
    EXPECT_EQ(m_State.nMostRunning, 8);
}

TEST_F(ClusterWorkerTest, AfterTheStopNoQueuedRequestRunsAndTheWindDownFreesThemUnanswered)
{
    CClusterWorkerPool& pool = MakePool(1);
    for (int i = 1; i <= 7; ++i)
        Queue(i);
    ASSERT_TRUE(WaitUntil([&] { return m_State.nEntered == 4; }));

    pool.RequestStop();
    Queue(8);   // still queued, but no worker starts
    EXPECT_EQ(pool.WorkersStarted(), 4u);
    EXPECT_EQ(pool.QueueLength(), 4u);

    Release();
    pool.StopWorkers();   // the busy four end after their request
    EXPECT_EQ(pool.Workers(), 0u);
    EXPECT_EQ(pool.QueueLength(), 0u);
    EXPECT_EQ(m_State.nDone, 4) << "no queued request ran after the stop";
    EXPECT_EQ(g_nFreed, 8);

    // Re-armed for the next join.
    pool.ClearStop();
    Queue(9);
    ASSERT_TRUE(WaitUntil([&] { return m_State.nDone == 5; }));
    EXPECT_EQ(pool.WorkersStarted(), 5u);
}

TEST_F(ClusterWorkerTest, AnExceptionEndsOnlyTheWorkerThatRanTheRequest)
{
    CCapturedLog log;
    CClusterWorkerPool& pool = MakePool(1);
    Release();
    Queue(-1);
    ASSERT_TRUE(WaitUntil([&] { return m_State.nDone == 1 && pool.Workers() == 0; }));
    EXPECT_EQ(g_nFreed, 1);
    // Logged, with the worker's source.
    auto logged = [&log](const char* pszPart) {
        for (const auto& line : log.Lines())
            if (line.second.find(pszPart) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(logged("request failed"));
    EXPECT_TRUE(logged("cluster/clusterthread"));
    Queue(2);
    ASSERT_TRUE(WaitUntil([&] { return m_State.nDone == 2 && pool.IdleWorkers() == 1; }));
    EXPECT_EQ(pool.WorkersStarted(), 2u);
}

TEST(ClusterRequestHandlers, TheWorkersRunTheTablesHandlersAndEveryRowButTheLinksOwnIsQueued)
{
    // The node-bound operator requests whose handlers the program has: the
    // administration run, browsing, validation, recompression, the trash,
    // media orders, the initial import and the standby-VM restore.
    const std::set<int> kProgramsNodeRequests = {16, 270, 336, 610, 4384, 4398, 4880, 4984, 5170, 5234};
    std::vector<int> answeredByTheLink;
    for (const ApiMessageEntry& row : NodeMessageRows()) {
        if (row.nMessageId == QvDirectorRequest_Request_Msg::MESSAGE_ID)
            EXPECT_EQ(ClusterRequestHandlers().Find(row.nMessageId), &ExecuteDirectorRequest)
                << "the program registers the director request's handler";
        else if (kProgramsNodeRequests.count(row.nMessageId) != 0)
            EXPECT_NE(ClusterRequestHandlers().Find(row.nMessageId), nullptr)
                << row.nMessageId << ": the program registers the operator handler the node runs";
        else if (IsQueuedClusterRequest(row.nMessageId))
            EXPECT_EQ(ClusterRequestHandlers().Find(row.nMessageId), row.pfnHandler) << row.nMessageId;
        else
            answeredByTheLink.push_back(row.nMessageId);
    }
    // KeepAlive and MessageStatus at once; identification and votes are the
    // join's.
    EXPECT_EQ(answeredByTheLink, (std::vector<int>{10, 602, 604, 5562}));
    EXPECT_NE(ClusterRequestHandlers().Find(kClusterKeepAliveProbeId), nullptr);
    EXPECT_NE(ClusterRequestHandlers().Find(ClusterNodeStatus_Request_Msg::MESSAGE_ID), nullptr);
}

// ---------------------------------------------------------------------------
// over real links

namespace clusterworkerstest {

// One node's links in this process: the node (a cluster of nNodes), its
// service with the test handlers, a listener for the links.
class ClusterWorkerLinkTest : public ClusterWorkerTest {
protected:
    void StartNode(size_t nNodes, size_t nBound)
    {
        std::vector<std::string> hosts;
        for (size_t i = 0; i < nNodes; ++i)
            hosts.push_back("node" + std::to_string(i + 1));
        m_Cluster.SetClusterConfiguration(1, hosts);
        m_pService = std::make_unique<CNodeService>(m_Cluster, m_Application, m_Proxies,
                                                    CNodeService::SSettings{nBound, &m_Handlers});
        m_pListener = std::make_unique<CNodeLinkListener>(*m_pService);
        ASSERT_TRUE(m_pListener->Start());
    }
    std::unique_ptr<CListenerTestClient> Connect()
    {
        auto pClient = std::make_unique<CListenerTestClient>(NodeMessages());
        CApiError error;
        EXPECT_TRUE(pClient->ConnectEncrypted(m_pListener->Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        return pClient;
    }
    void TearDown() override
    {
        Release();
        m_Clients.clear();
        if (m_pListener)
            m_pListener->Finish();
        m_pListener.reset();
        m_pService.reset();
        ClusterWorkerTest::TearDown();
    }

    // Answers that arrived, by tag (-2: an error answer).
    struct SAnswers {
        std::mutex lock;
        std::vector<int64_t> tags;
        std::atomic<int> nCount{0};
    };
    static bool Ask(CListenerTestClient& client, int64_t nTag, const std::shared_ptr<SAnswers>& pAnswers)
    {
        auto* pRequest = new ActivityManagement_Request_Msg();
        pRequest->m_Header.m_nActivityId = nTag;
        return SendAsyncRequest(
            client.Manager(), pRequest,
            [pAnswers](Abstract_Api_Structure* pResponse) {
                auto* pAnswer = static_cast<ActivityManagement_Response_Msg*>(pResponse);
                std::lock_guard<std::mutex> lock(pAnswers->lock);
                pAnswers->tags.push_back(pAnswer->m_Error.m_nNumber != 0 ? -2 : pAnswer->m_Header.m_nStateOrNewId);
                pAnswers->nCount.fetch_add(1);
            },
            kActivityState, 0);
    }
    static bool SendProbe(CListenerTestClient& client, int32_t nProbe, std::atomic<int>& nAnswered)
    {
        auto* pRequest = new SpecialKeepAlive_Request_Msg();
        pRequest->m_Header.m_nProbe = nProbe;
        return SendAsyncRequest(
            client.Manager(), pRequest, [&nAnswered](Abstract_Api_Structure*) { nAnswered.fetch_add(1); }, 0, 0);
    }

    CClusterManager m_Cluster;
    CApiApplication m_Application;
    CActivityArray m_Proxies{m_Application.Activities()};
    std::unique_ptr<CNodeService> m_pService;
    std::unique_ptr<CNodeLinkListener> m_pListener;
    std::vector<std::unique_ptr<CListenerTestClient>> m_Clients;
};

} // namespace clusterworkerstest

TEST_F(ClusterWorkerLinkTest, TheLinkQueuesNodeRequestsAnswersTransportOnesAtOnceAndRefusesTheRest)
{
    StartNode(1, 32);
    std::unique_ptr<CListenerTestClient> pClient = Connect();
    auto pAnswers = std::make_shared<SAnswers>();
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(Ask(*pClient, i, pAnswers));
    ASSERT_TRUE(WaitUntil([&] { return m_State.nEntered == 4; }));

    // Every worker is busy: the transport's own requests are answered by
    // the link's dispatch all the same.
    EXPECT_EQ(pClient->KeepAlive().m_nNumber, 0);
    CApiError error;
    EXPECT_EQ(pClient->MessageStatus(608, 6, error), 1) << error.m_sText;
    // A first probe waits for a worker; a repeated one brings its own and
    // is answered while the four requests still run.
    std::atomic<int> nProbes{0};
    ASSERT_TRUE(SendProbe(*pClient, 0, nProbes));
    ASSERT_TRUE(SendProbe(*pClient, 1, nProbes));
    EXPECT_TRUE(WaitUntil([&] { return nProbes == 2; }));
    EXPECT_EQ(pAnswers->nCount, 0);

    // A request the link does not queue (the join's), and a queued one
    // without handler.
    ClusterIdentify_Request_Msg identify;
    ClusterIdentify_Response_Msg refused;
    pClient->Manager()->CallOperation(&identify, &refused, 0, 0);
    EXPECT_EQ(refused.m_Error.m_nNumber, KeyNumber("QVERR_UNKNOWN_OPERATION"));
    Release();
    ASSERT_TRUE(WaitUntil([&] { return pAnswers->nCount == 4; }));
    m_Handlers.Set(ActivityManagement_Request_Msg::MESSAGE_ID, nullptr);
    ActivityManagement_Request_Msg request;
    ActivityManagement_Response_Msg unknown;
    pClient->Manager()->CallOperation(&request, &unknown, kActivityState, 0);
    EXPECT_EQ(unknown.m_Error.m_nNumber, KeyNumber("QVERR_UNKNOWN_OPERATION"));
    std::lock_guard<std::mutex> lock(pAnswers->lock);
    std::sort(pAnswers->tags.begin(), pAnswers->tags.end());
    EXPECT_EQ(pAnswers->tags, (std::vector<int64_t>{1, 2, 3, 4}));
}

TEST_F(ClusterWorkerLinkTest, ALinkAtItsQueueBoundIsNotReadUntilAWorkerTakesOneOfItsRequests)
{
    constexpr size_t kBound = 8;
    constexpr int kSent = 120;
    StartNode(1, kBound);
    std::unique_ptr<CListenerTestClient> pBusy = Connect();
    std::unique_ptr<CListenerTestClient> pOther = Connect();
    auto pAnswers = std::make_shared<SAnswers>();
    for (int i = 1; i <= kSent; ++i)
        ASSERT_TRUE(Ask(*pBusy, i, pAnswers));
    ASSERT_TRUE(WaitUntil([&] { return m_State.nEntered == 4 && m_pService->Workers().QueueLength() >= kBound; }));

    // What the link still reads once the bound is reached is what the
    // transport had read already; the rest stays unread.
    std::this_thread::sleep_for(300ms);
    const size_t nQueued = m_pService->Workers().QueueLength();
    EXPECT_LT(nQueued + 4, static_cast<size_t>(kSent)) << "the link was read to the end";
    EXPECT_LT(nQueued, kBound + 2 * static_cast<size_t>(Api_Manager::m_nMaxReceiveQueueSize) + 4);
    // Another link is read as before: its keep-alive is answered.
    EXPECT_EQ(pOther->KeepAlive().m_nNumber, 0);

    Release();
    ASSERT_TRUE(WaitUntil([&] { return pAnswers->nCount == kSent; }));
    std::lock_guard<std::mutex> lock(pAnswers->lock);
    std::sort(pAnswers->tags.begin(), pAnswers->tags.end());
    for (int i = 0; i < kSent; ++i)
        EXPECT_EQ(pAnswers->tags[static_cast<size_t>(i)], i + 1);
}

TEST_F(ClusterWorkerLinkTest, ManyLinksShareThePoolWithinItsLimitsAndEveryOpenLinkIsAnswered)
{
    constexpr size_t kNodes = 3;
    constexpr int kLinks = 12;
    constexpr int kPerLink = 60;
    StartNode(kNodes, 16);
    m_State.work = 2ms;
    m_State.pPool.store(&m_pService->Workers());
    Release();
    std::vector<std::shared_ptr<SAnswers>> answers;
    for (int i = 0; i < kLinks; ++i) {
        m_Clients.push_back(Connect());
        answers.push_back(std::make_shared<SAnswers>());
    }
    // Every link sends its requests and now and then a repeated probe, from
    // a thread of its own; two links close half-way.
    std::atomic<int> nProbes{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < kLinks; ++i)
        senders.emplace_back([&, i] {
            std::mt19937 random(static_cast<unsigned>(i));
            for (int n = 1; n <= kPerLink; ++n) {
                Ask(*m_Clients[static_cast<size_t>(i)], i * 1000 + n, answers[static_cast<size_t>(i)]);
                if (random() % 8 == 0)
                    SendProbe(*m_Clients[static_cast<size_t>(i)], static_cast<int32_t>(random() % 3), nProbes);
                if (i < 2 && n == kPerLink / 2) {
                    m_Clients[static_cast<size_t>(i)]->Close();
                    return;
                }
            }
        });
    for (std::thread& sender : senders)
        sender.join();
    for (int i = 2; i < kLinks; ++i)
        EXPECT_TRUE(WaitUntil([&] { return answers[static_cast<size_t>(i)]->nCount == kPerLink; }))
            << "link " << i << ": " << answers[static_cast<size_t>(i)]->nCount;
    EXPECT_LE(m_State.nMostWorkers, 4 * kNodes + 4);
    EXPECT_GT(m_State.nMostRunning, 1) << "the links' requests ran side by side";
    for (int i = 2; i < kLinks; ++i) {
        std::lock_guard<std::mutex> lock(answers[static_cast<size_t>(i)]->lock);
        for (int64_t nTag : answers[static_cast<size_t>(i)]->tags)
            EXPECT_EQ(nTag / 1000, i);
    }

    // The wind-down joins every worker.
    m_Clients.clear();
    m_pService->Workers().RequestStop();
    m_pService->Workers().StopWorkers();
    EXPECT_EQ(m_pService->Workers().Workers(), 0u);
    m_State.pPool.store(nullptr);
}

TEST_F(ClusterWorkerLinkTest, TheServiceEndsAmidABurstOfNodeRequestsAndItsLinksThenRefuseThem)
{
    constexpr int kLinks = 4;
    StartNode(3, 16);
    m_State.work = 200us;
    Release();
    std::vector<std::shared_ptr<SAnswers>> answers;
    for (int i = 0; i < kLinks; ++i) {
        m_Clients.push_back(Connect());
        answers.push_back(std::make_shared<SAnswers>());
    }
    const auto answered = [&] {
        int nCount = 0;
        for (const std::shared_ptr<SAnswers>& pAnswers : answers)
            nCount += pAnswers->nCount.load();
        return nCount;
    };
    // Every link sends without pause from a thread of its own until the
    // service has ended and a few more have gone out.
    std::atomic<bool> bEnded{false};
    std::atomic<int> nAfterEnd{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < kLinks; ++i)
        senders.emplace_back([&, i] {
            for (int n = 1; nAfterEnd.load() < 200; ++n) {
                if (!Ask(*m_Clients[static_cast<size_t>(i)], i * 100000 + n, answers[static_cast<size_t>(i)]))
                    return;
                if (bEnded.load())
                    nAfterEnd.fetch_add(1);
            }
        });
    const bool bBurst = WaitUntil([&] { return answered() >= 100; });
    // The service ends while requests arrive and run; its links stay.
    m_pService.reset();
    bEnded.store(true);
    for (std::thread& sender : senders)
        sender.join();
    ASSERT_TRUE(bBurst);

    // What a link receives now is refused.  Sent past the flow control: the
    // requests the service's end dropped unanswered still count as awaited
    // on the sending side.
    for (const std::unique_ptr<CListenerTestClient>& pClient : m_Clients) {
        ActivityManagement_Request_Msg request;
        ActivityManagement_Response_Msg refused;
        pClient->Manager()->CallOperation(&request, &refused, kActivityState, API_FLAG_URGENT);
        EXPECT_EQ(refused.m_Error.m_nNumber, KeyNumber("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP"));
    }
}
