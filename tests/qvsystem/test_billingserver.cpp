// The billing link's listener, per-connection queue and worker, and its
// gate: which requests pass before and after login, which are answered at
// once and which wait for the connection's worker, in order, that the
// worker takes the next request itself after an answer, and what a
// teardown leaves.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/operatorconsole.h"
#include "common/testgate.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apiservermanager.h"
#include "qvsystem/billing/billingmessages.h"
#include "qvsystem/billing/billingserver.h"

namespace billingservertest {
namespace {

using namespace std::chrono_literals;

constexpr int kHeaders = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;

// What the test rows' handlers see and do.
struct HandlerLog {
    std::mutex mutex;
    std::vector<std::string> calls;   // "slow", "fast", "throw", in order
    CTestGate gate;                   // the slow handler waits here
    // The threads MessageStatus was handed to the connection on (its
    // dispatch) and run on (its handler, the worker), in order.
    std::vector<std::thread::id> statusDispatched, statusRun;
    void Add(const char* psz)
    {
        std::lock_guard<std::mutex> guard(mutex);
        calls.emplace_back(psz);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }
};
HandlerLog* g_pLog = nullptr;

int OnSlow(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    g_pLog->Add("slow-begin");
    g_pLog->gate.Wait();
    g_pLog->Add("slow-end");
    return 0;
}

int OnFast(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    g_pLog->Add("fast");
    return 0;
}

int OnThrow(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    g_pLog->Add("throw");
    throw std::runtime_error("handler failed");
}

// MessageStatus as the base answers it, its thread noted.
int OnStatus(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
             Abstract_Api_Structure* pResponse, int nOperation)
{
    {
        std::lock_guard<std::mutex> guard(g_pLog->mutex);
        g_pLog->statusRun.push_back(std::this_thread::get_id());
    }
    return Api_Server_Manager::OnMessageStatus(pListener, pDispatcher, pRequest, pResponse, nOperation);
}

// The billing session rows, and three test rows: SpecialKeepAlive (4236)
// waits at the gate, NotifyMsg (18) needs a login and returns at once;
// operation 1 of SpecialKeepAlive throws, operation 2 returns -1.
int OnSlowOrThrow(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation)
{
    if (nOperation == 2) {
        g_pLog->Add("minus-one");
        return -1;
    }
    if (nOperation == 1)
        return OnThrow(pListener, pDispatcher, pRequest, pResponse, nOperation);
    return OnSlow(pListener, pDispatcher, pRequest, pResponse, nOperation);
}

const ApiMessageEntry kTestRows[] = {
    QV_MESSAGE_ROW(KeepAlive, {{0, 0}}, ApiAccess::kAny, &Api_Server_Manager::OnKeepAlive),
    QV_MESSAGE_ROW(MessageStatus, {{0, kHeaders}}, ApiAccess::kAny, &OnStatus),
    QV_MESSAGE_ROW(SpecialKeepAlive, {{0, kHeaders}, {1, kHeaders}, {2, kHeaders}}, ApiAccess::kAny,
                   &OnSlowOrThrow),
    QV_MESSAGE_ROW(NotifyMsg, {{0, kHeaders | API_FLAG_REQ_LIST}}, ApiAccess::kLoggedIn, &OnFast),
};

CApiMessageTable& TestTable()
{
    static CApiMessageTable s_Table({kTestRows});
    return s_Table;
}

// The connecting side's table: the same messages, every operation code
// sent as asked, so that whatever refuses one is the server.
const ApiMessageEntry kClientRows[] = {
    QV_MESSAGE_ROW(KeepAlive, {{kAnyOperation, 0}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(MessageStatus, {{kAnyOperation, kHeaders}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SpecialKeepAlive, {{kAnyOperation, kHeaders}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(NotifyMsg, {{kAnyOperation, kHeaders | API_FLAG_REQ_LIST}}, ApiAccess::kAny, nullptr),
};

CApiMessageTable& ClientTable()
{
    static CApiMessageTable s_Table({kClientRows});
    return s_Table;
}

class BillingQueueTest : public ::testing::Test {
protected:
    void SetUp() override { g_pLog = &m_Log; }
    void TearDown() override
    {
        m_Log.gate.Open();
        g_pLog = nullptr;
    }

    // A request and its response of the test table, as the transport hands
    // them on (no connection: nothing is sent).
    struct Pair {
        Abstract_Api_Structure* pRequest;
        Abstract_Api_Structure* pResponse;
    };
    static Pair Make(int nId, int nVersion)
    {
        return {TestTable().Create(nId, nVersion, 1), TestTable().Create(nId, nVersion, 2)};
    }
    // Dispatches as the transport does: a result without 0x400 frees both.
    static int Hand(CBillingServer& server, int nId, int nVersion, int nOperation = 0,
                    CApiError* pError = nullptr)
    {
        Pair pair = Make(nId, nVersion);
        const int nResult = server.Dispatch(nullptr, pair.pRequest, pair.pResponse, nOperation);
        if (pError != nullptr)
            *pError = pair.pResponse->m_Error;
        if (nResult == -1 || (nResult & Api_Server_Manager::kResultKeep) == 0) {
            delete pair.pRequest;
            delete pair.pResponse;
        }
        return nResult;
    }

    HandlerLog m_Log;
};

// The gate over the billing table: the session rows at their operations
// (the login cookie's 0 with its answer record, 1 and 2 without) pass
// whatever the login state; anything else is "not logged in" (-2) before
// login and unknown (-1) after, unless it is a row's listed operation.
TEST(BillingGate, SessionRowsBeforeLoginEverythingElseAfter)
{
    auto pServerManager = std::make_shared<EmptyApiServerManager>(nullptr);
    struct Case {
        bool bLoggedIn;
        int nId, nVersion, nOperation, nExpected;
    };
    const Case cases[] = {
        {false, 10, 1, 0, 0},     {false, 5562, 1, 0, 5},    {false, 10, 1, 1, -2},
        {false, 5562, 1, 1, -2},  {false, 10, 2, 0, -2},     {false, 4706, 2, 0, -2},
        {false, 122, 60, 0, -2},  {false, 10, 1, -1, -2},    {false, 4690, 1, 0, 5},
        {false, 4690, 1, 1, -2},  {false, 4700, 2, 0, 5},    {false, 4700, 2, 1, 1},
        {false, 4700, 2, 2, 1},   {false, 4700, 2, 3, -2},   {false, 4700, 1, 0, -2},
        {true, 10, 1, 0, 0},      {true, 4700, 2, 2, 1},     {true, 4700, 2, 3, -1},
        {true, 5562, 1, 0, 5},    {true, 10, 1, 1, -1},      {true, 5562, 1, -1, -1},
        {true, 10, 2, 0, -1},     {true, 4706, 2, 0, 2},     {true, 4706, 2, 2, -1},
        {true, 4690, 1, 1, -1},
    };
    // The cases before login come first: once logged in, it stays.
    for (const Case& c : cases) {
        if (c.bLoggedIn && !pServerManager->IsLoggedIn())
            pServerManager->SetLoginEx("Billing", "", "127.0.0.1");
        EXPECT_EQ(g_BillingOperationManager.GetOperationFlags(pServerManager.get(), c.nId, c.nVersion,
                                                              c.nOperation),
                  c.nExpected)
            << "logged in " << c.bLoggedIn << ", " << c.nId << "/" << c.nVersion << " operation " << c.nOperation;
    }
    // Without a dispatcher nothing but the session rows passes.
    EXPECT_EQ(g_BillingOperationManager.GetOperationFlags(nullptr, 10, 1, 0), 0);
    EXPECT_EQ(g_BillingOperationManager.GetOperationFlags(nullptr, 10, 1, 1), -2);
    // The factory makes the session messages and nothing of another version.
    std::unique_ptr<Abstract_Api_Structure> pStatus(g_BillingCreator.Create(5562, 1, 1));
    ASSERT_NE(pStatus, nullptr);
    EXPECT_EQ(pStatus->m_nMessageId, 5562);
    EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(g_BillingCreator.Create(5562, 2, 1)), nullptr);
    EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(g_BillingCreator.Create(18, 4, 1)), nullptr);
}

// A login marks the connection logged in as "Billing", whatever user text
// it is given.
TEST(BillingGate, ALoginOpensTheLoggedInRowsAsBilling)
{
    auto pServerManager = std::make_shared<CBillingServerManager>(nullptr);
    auto flags = [&] { return g_BillingOperationManager.GetOperationFlags(pServerManager.get(), 4690, 1, 1); };
    EXPECT_EQ(flags(), -2);
    pServerManager->SetLoginEx("someone", "", "127.0.0.2");
    EXPECT_EQ(flags(), -1);
    EXPECT_EQ(pServerManager->GetUserName(), "Billing");
    EXPECT_EQ(pServerManager->GetOriginText(), "127.0.0.2");
}

// A connection that sends only KeepAlive never gets a worker; its teardown
// has none to stop, and a request after it is answered at once with the
// stop error and not queued.
TEST_F(BillingQueueTest, ImmediateOnlyNeedsNoWorkerAndTeardownRefusesLater)
{
    auto pServer = std::make_shared<CBillingServer>(nullptr, TestTable());
    EXPECT_EQ(Hand(*pServer, 10, 1), 0);
    EXPECT_EQ(Hand(*pServer, 10, 1), 0);
    EXPECT_FALSE(pServer->HasWorker());
    pServer->DetachConnection();
    EXPECT_TRUE(pServer->IsStopping());

    for (int nId : {10, 4236}) {
        CApiError error;
        EXPECT_EQ(Hand(*pServer, nId, 1, 0, &error), 0) << nId;
        EXPECT_TRUE(HasKey(error, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP")) << nId << ": " << error.m_sText;
    }
    EXPECT_EQ(pServer->QueuedRequests(), 0u);
    EXPECT_FALSE(pServer->HasWorker());
    EXPECT_TRUE(m_Log.Calls().empty());
}

// Queued requests run one at a time in arrival order, the next only after
// the handler before it has returned; KeepAlive is answered on the calling
// thread while the worker is busy; MessageStatus waits its turn.
TEST_F(BillingQueueTest, QueuedRunInOrderWhileImmediateAnswerAtOnce)
{
    auto pServer = std::make_shared<CBillingServer>(nullptr, TestTable());
    EXPECT_EQ(Hand(*pServer, 4236, 1), Api_Server_Manager::kResultQueued);
    ASSERT_TRUE(WaitUntil([&] { return m_Log.gate.Waiting() == 1; }, 30s));
    EXPECT_TRUE(pServer->HasWorker());
    EXPECT_EQ(Hand(*pServer, 18, 4), Api_Server_Manager::kResultQueued);
    EXPECT_EQ(Hand(*pServer, 5562, 1), Api_Server_Manager::kResultQueued);
    EXPECT_EQ(Hand(*pServer, 10, 1), 0);   // answered here, worker busy
    EXPECT_EQ(pServer->QueuedRequests(), 2u);
    EXPECT_EQ(m_Log.Calls(), std::vector<std::string>({"slow-begin"}));

    m_Log.gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return pServer->QueuedRequests() == 0 && m_Log.Calls().size() == 3; }, 30s));
    EXPECT_EQ(m_Log.Calls(), std::vector<std::string>({"slow-begin", "slow-end", "fast"}));
    pServer->DetachConnection();
    EXPECT_FALSE(pServer->HasWorker());
}

// Teardown with one request being served and three queued: the one being
// served finishes, the three are deleted unrun (ASan sees the frees), and
// the teardown returns only after the worker has ended.
TEST_F(BillingQueueTest, TeardownFinishesTheRunningOneAndDropsTheQueue)
{
    auto pServer = std::make_shared<CBillingServer>(nullptr, TestTable());
    EXPECT_EQ(Hand(*pServer, 4236, 1), Api_Server_Manager::kResultQueued);
    ASSERT_TRUE(WaitUntil([&] { return m_Log.gate.Waiting() == 1; }, 30s));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Hand(*pServer, 18, 4), Api_Server_Manager::kResultQueued);
    EXPECT_EQ(pServer->QueuedRequests(), 3u);

    std::atomic<bool> bDetached{false};
    std::thread teardown([&] {
        pServer->DetachConnection();
        bDetached = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return pServer->IsStopping(); }, 30s));
    // Still waiting for the running handler.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(bDetached.load());
    m_Log.gate.Open();
    teardown.join();
    EXPECT_TRUE(bDetached.load());
    EXPECT_EQ(m_Log.Calls(), std::vector<std::string>({"slow-begin", "slow-end"}));
    EXPECT_EQ(pServer->QueuedRequests(), 0u);
    EXPECT_FALSE(pServer->HasWorker());
}

// The billing listener over the test table with the test key; it keeps the
// dispatcher of its latest connection for the test to look at.
// A connection's dispatcher that notes the thread each MessageStatus is
// handed to it on.
class CStatusNotingServer : public CBillingServer {
public:
    using CBillingServer::CBillingServer;
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override
    {
        if (pRequest->m_nMessageId == 5562 && g_pLog != nullptr) {
            std::lock_guard<std::mutex> guard(g_pLog->mutex);
            g_pLog->statusDispatched.push_back(std::this_thread::get_id());
        }
        return CBillingServer::Dispatch(pListener, pRequest, pResponse, nOperation);
    }
};

class CRecordingBillingServer : public CQvSysBillingServer {
public:
    CRecordingBillingServer() : CQvSysBillingServer(TestRsaKey().m_PrivateKeyDer, TestTable()) {}
    // The accept loop ends before the members it reaches go.
    ~CRecordingBillingServer() override { EndAcceptLoop(); }
    std::shared_ptr<Api_Server_Manager> CreateServerManager(const std::shared_ptr<Api_Manager>& pManager) override
    {
        auto pServer = std::make_shared<CStatusNotingServer>(pManager, TestTable());
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_pLast = std::dynamic_pointer_cast<CBillingServer>(pServer);
        return pServer;
    }
    std::shared_ptr<CBillingServer> Last()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_pLast;
    }

private:
    std::mutex m_Mutex;
    std::shared_ptr<CBillingServer> m_pLast;
};

// Over real sockets and the encrypted channel.
class BillingListenerTest : public BillingQueueTest {
protected:
    void SetUp() override
    {
        BillingQueueTest::SetUp();
        m_pConfig = std::make_unique<CListenerConfigGuard>("0");
        m_pServer = std::make_shared<CRecordingBillingServer>();
        m_Loop = std::thread([this] { m_pServer->AcceptLoop({0}, "BillingListenerTest", "tov", 0, false); });
        ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->IsListening(); }));
        m_nPort = m_pServer->GetListeningPorts().at(0);
    }
    void TearDown() override
    {
        m_Log.gate.Open();
        if (m_Loop.joinable()) {
            m_pServer->EndAcceptLoop();
            m_Loop.join();
        }
        m_pServer.reset();
        m_pConfig.reset();
        BillingQueueTest::TearDown();
    }

    std::unique_ptr<CListenerConfigGuard> m_pConfig;   // no plain channels
    std::shared_ptr<CRecordingBillingServer> m_pServer;
    std::thread m_Loop;
    int m_nPort = 0;
};

TEST_F(BillingListenerTest, HandshakeGateAndWorkerOverTheWire)
{
    COperatorConsole console(ClientTable());
    CApiError error;
    ASSERT_TRUE(console.Connect(m_nPort, error)) << error.m_sText;
    EXPECT_EQ(console.Send(10, 1, 0), "ok, 0 items");
    EXPECT_TRUE(console.Client().IsEncrypted());
    // MessageStatus runs on the worker and knows the table's rows.
    EXPECT_EQ(console.MessageStatus(4236, 1), 1);
    EXPECT_EQ(console.MessageStatus(4236, 2), 0);
    // Refused before login, nothing dispatched.
    for (const auto& [nId, nVersion, nOperation] : {std::tuple{18, 4, 0}, std::tuple{10, 1, 1}}) {
        console.Send(nId, nVersion, nOperation);
        EXPECT_TRUE(HasKey(console.LastError(), "QVERR_UNAUTHORIZED_REQUEST"))
            << nId << "/" << nOperation << ": " << console.LastError().m_sText;
    }
    // A handler's exception on the worker is answered, and the worker goes
    // on with the next request.
    const std::string sThrown = console.Send(4236, 1, 1);
    EXPECT_NE(sThrown.find("handler failed"), std::string::npos) << sThrown;
    EXPECT_EQ(console.MessageStatus(5562, 1), 1);
    // A handler's -1 is answered with the dispatcher's error (both messages
    // freed, which ASan checks), and the connection goes on.
    console.Send(4236, 1, 2);
    EXPECT_TRUE(HasKey(console.LastError(), "QVERR_INVALID_CALLBACK_RETURN")) << console.LastError().m_sText;
    EXPECT_EQ(console.MessageStatus(5562, 1), 1);
    EXPECT_EQ(m_Log.Calls(), std::vector<std::string>({"throw", "minus-one"}));
}

// The service's next request, sent as soon as the answer is there, is
// read and handed on by the connection's worker itself (not by one of the
// transport's threads, of which the listener has fewer than it may have
// connections).  The worker waits for it only briefly, so on a loaded
// machine many go the transport's way: the service asks again until one
// has come the worker's way.
TEST_F(BillingListenerTest, WorkerTakesTheNextRequestAfterItsAnswer)
{
    COperatorConsole console(ClientTable());
    CApiError error;
    ASSERT_TRUE(console.Connect(m_nPort, error)) << error.m_sText;
    constexpr size_t kMostRequests = 2000;
    size_t nSent = 0;
    bool bByWorker = false;
    while (!bByWorker && nSent < kMostRequests) {
        ASSERT_EQ(console.MessageStatus(5562, 1), 1);
        ++nSent;
        std::lock_guard<std::mutex> guard(m_Log.mutex);
        ASSERT_EQ(m_Log.statusDispatched.size(), nSent);
        ASSERT_EQ(m_Log.statusRun.size(), nSent);
        EXPECT_EQ(m_Log.statusRun.back(), m_Log.statusRun[0]) << "one worker";
        bByWorker = nSent > 1 && m_Log.statusDispatched.back() == m_Log.statusRun[0];
    }
    std::lock_guard<std::mutex> guard(m_Log.mutex);
    EXPECT_NE(m_Log.statusDispatched[0], m_Log.statusRun[0]) << "the first comes from the transport";
    EXPECT_TRUE(bByWorker) << "none of " << nSent;
}

// KeepAlive is answered while the connection's worker is busy with a long
// request; the long request's answer comes once it ends.
TEST_F(BillingListenerTest, KeepAliveAnsweredWhileWorkerBusy)
{
    COperatorConsole console(ClientTable());
    CApiError error;
    ASSERT_TRUE(console.Connect(m_nPort, error)) << error.m_sText;
    std::string sSlow;
    std::thread slow([&] { sSlow = console.Send(4236, 1, 0); });
    ASSERT_TRUE(WaitUntil([&] { return m_Log.gate.Waiting() == 1; }, 30s));
    EXPECT_EQ(console.Client().KeepAlive().m_nNumber, 0);
    EXPECT_TRUE(sSlow.empty());
    m_Log.gate.Open();
    slow.join();
    EXPECT_EQ(sSlow, "ok, 0 items");
}

// Closing the connection with one request being served and three queued:
// the one being served finishes, the three never run, and the server lets
// go of the connection and of every message (ASan sees the frees).
TEST_F(BillingListenerTest, ClosedConnectionDropsItsQueue)
{
    COperatorConsole console(ClientTable());
    CApiError error;
    ASSERT_TRUE(console.Connect(m_nPort, error)) << error.m_sText;
    std::vector<std::thread> senders;
    senders.emplace_back([&] { console.Send(4236, 1, 0); });
    ASSERT_TRUE(WaitUntil([&] { return m_Log.gate.Waiting() == 1; }, 30s));
    for (int i = 0; i < 3; ++i)
        senders.emplace_back([&] { console.Send(4236, 1, 0); });
    std::shared_ptr<CBillingServer> pConnection = m_pServer->Last();
    ASSERT_NE(pConnection, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return pConnection->QueuedRequests() == 3; }, 30s));

    console.Client().Close();
    ASSERT_TRUE(WaitUntil([&] { return pConnection->IsStopping(); }, 30s));
    m_Log.gate.Open();
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_TRUE(ListenerWaitUntil([&] {
        return m_pServer->GetConnectionCount() == 0 && pConnection->QueuedRequests() == 0 && !pConnection->HasWorker();
    }));
    EXPECT_EQ(m_Log.Calls(), std::vector<std::string>({"slow-begin", "slow-end"}));
}

}  // namespace
}  // namespace billingservertest
