// Connection handlers with their manager and processing threads over real
// loopback TCP: requests and responses, thread counts and the choice of the
// least loaded thread, a peer that closes, flow control and receive gates,
// stop and reset,
// and that a stopped handler leaves neither threads nor descriptors behind.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/apiframe.h"
#include "api/apimanager.h"
#include "api/connectionresource.h"
#include "api/managercleanup.h"
#include "api/managerhandler.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "process/apiservermanager.h"
#include "process/transportmessages.h"
#include "system/links/commandlink.h"
#include "system/links/nativearchiveconnection.h"
#include "system/links/zekprotocol.h"
#include "vuv/vuvlink.h"
#include "common/loopbacklistener.h"
#include "common/processresources.h"
#include "common/testgate.h"
#include "common/waituntil.h"

using namespace std::chrono_literals;

namespace {

constexpr int kKeepAlive = Api_Server_Manager::kKeepAliveId;

// The links' dispatcher (KeepAlive and MessageStatus), counting its
// dispatches and holding each one at the gate.
class CGatedDispatcher : public EmptyApiServerManager {
public:
    CGatedDispatcher(std::shared_ptr<Api_Manager> pConnection, std::shared_ptr<CTestGate> pGate)
        : EmptyApiServerManager(std::move(pConnection)), m_pGate(std::move(pGate))
    {
    }
    ~CGatedDispatcher() override
    {
        m_pGate->Open();
        WaitForActiveCalls();
    }
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation) override
    {
        BeginCall();
        ++m_nDispatched;
        m_pGate->Wait();
        const int nResult = EmptyApiServerManager::Dispatch(pListener, pRequest, pResponse,
                                                            nOperation);
        EndCall();
        return nResult;
    }
    std::atomic<int> m_nDispatched{0};

private:
    std::shared_ptr<CTestGate> m_pGate;
};

// Records how a connection's close is reported.
class CCloseRecorder : public CApiConnectionResource {
public:
    void OnConnectionClosed(const std::shared_ptr<Api_Manager>& pManager) override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        ++m_nCalls;
        m_ThreadId = std::this_thread::get_id();
        m_bThreadRecordCleared = pManager && pManager->GetManagerThread() == nullptr;
    }
    int Calls()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_nCalls;
    }
    std::mutex m_Mutex;
    int m_nCalls = 0;
    std::thread::id m_ThreadId;
    bool m_bThreadRecordCleared = false;
};

// An observer that, when its connection comes up, asks the connection's
// handler for its manager threads from another thread and waits for the
// answer: it gets one only if the handler holds no lock around the call.
class CHandlerAskingObserver : public CApiManagerEventListener {
public:
    explicit CHandlerAskingObserver(CManagerHandler& handler) : m_Handler(handler) {}
    void OnConnected(const std::shared_ptr<Api_Manager>&) override
    {
        m_Loads = std::async(std::launch::async,
                             [this] { return m_Handler.GetManagerThreadLoads(); });
        m_bAnsweredAtOnce = m_Loads.wait_for(5s) == std::future_status::ready;
    }
    void OnClosed(int64_t, const std::shared_ptr<Api_Manager>&) override {}

    CManagerHandler& m_Handler;
    std::future<std::vector<size_t>> m_Loads;  // read once the connection is taken
    bool m_bAnsweredAtOnce = false;
};

// A socket sender that counts the bytes its socket took, readable from any
// thread (the manager's own send state belongs to its manager thread).
class CCountingSender : public SocketSender {
public:
    CCountingSender() : SocketSender(0) {}
    long Send(const void* pData, unsigned nLen) override
    {
        const long nSent = SocketSender::Send(pData, nLen);
        if (nSent > 0)
            m_nSent.fetch_add(static_cast<uint64_t>(nSent));
        return nSent;
    }
    std::atomic<uint64_t> m_nSent{0};
};

// One end of a connection: its manager (with the transport's message table
// as factory and classifier) and dispatcher.  The manager is
// always shut down in the end (a handler's stop does it; Finish covers a
// manager that no handler took), so that nothing keeps it alive.
struct CHandlerEnd {
    std::shared_ptr<Api_Manager> m_pManager;
    std::shared_ptr<CGatedDispatcher> m_pDispatcher;
    std::shared_ptr<CTestGate> m_pGate = std::make_shared<CTestGate>(true);
    int m_nSocket = -1;
    CCountingSender* m_pSender = nullptr;  // owned by the channel

    explicit CHandlerEnd(CApiManagerEventListener* pObserver = nullptr)
    {
        m_pManager = std::make_shared<Api_Manager>(0, false);
        m_pDispatcher = std::make_shared<CGatedDispatcher>(m_pManager, m_pGate);
        m_pManager->Init(pObserver, &TransportMessages(), &TransportMessages(), m_pDispatcher,
                         false);
    }
    ~CHandlerEnd() { Finish(); }
    CHandlerEnd(const CHandlerEnd&) = delete;
    CHandlerEnd& operator=(const CHandlerEnd&) = delete;

    // Hands the socket to the handler over a plain channel.  When the
    // handler refuses before taking the channel, the channel (and with it
    // the socket) is freed here.
    bool TakeInto(CManagerHandler& handler, int nSocket, CApiError& error)
    {
        m_nSocket = nSocket;
        auto* pSender = new CCountingSender();
        m_pSender = pSender;
        pSender->Attach(nSocket, 0x7F000001);
        auto* pChannel = new CSendReceiveBuffer(pSender, 1024, 1024);
        const bool bTaken = handler.AddConnection(m_pManager, pSender, pChannel, error);
        if (!bTaken && !m_pManager->GetArchive())
            delete pChannel;
        return bTaken;
    }

    // One KeepAlive round trip; the response's error number (0: answered).
    int64_t KeepAlive()
    {
        Api_EmptyMessage request(kKeepAlive, 1);
        Api_EmptyMessage response(kKeepAlive, 1);
        m_pManager->CallOperation(&request, &response, 0, 0);
        return response.m_Error.m_nNumber;
    }

    void Finish()
    {
        if (!m_pManager)
            return;
        m_pGate->Open();
        m_pManager->Close(true);
        m_pManager->Shutdown();
        m_pDispatcher.reset();
        m_pManager.reset();
    }
};

// Both ends of one connection, each driven by its own handler.
struct CLink {
    CHandlerEnd m_Client;
    CHandlerEnd m_Server;
};

class ManagerHandlerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_ManagerCleanup.Start(); }
    // The process ends only once every protected thread has left.
    static void TearDownTestSuite()
    {
        g_ManagerCleanup.Stop();
        EXPECT_TRUE(WaitUntil([] { return g_ManagerCleanup.GetRunningThreads() == 0; }));
    }
    void SetUp() override { ASSERT_TRUE(m_Listener.IsListening()); }
    void TearDown() override
    {
        CManagerHandler::m_nMaxCommManPerThread = m_nSavedPerThread;
        CManagerHandler::m_nMaxCommManPerProcThread = m_nSavedPerProcThread;
        for (int nSocket : m_RawSockets)
            close(nSocket);
    }

    // Connects a link whose client end is served by clientHandler and whose
    // server end by serverHandler.
    void Connect(CLink& link, CManagerHandler& clientHandler, CManagerHandler& serverHandler)
    {
        const auto sockets = m_Listener.ConnectPair();
        CApiError error;
        ASSERT_TRUE(link.m_Client.TakeInto(clientHandler, sockets.first, error)) << error.m_sText;
        ASSERT_TRUE(link.m_Server.TakeInto(serverHandler, sockets.second, error)) << error.m_sText;
    }

    // A connection whose server end goes to the handler and whose client end
    // is a bare socket kept by the test.
    void ConnectBare(CHandlerEnd& end, CManagerHandler& handler)
    {
        const auto sockets = m_Listener.ConnectPair();
        m_RawSockets.push_back(sockets.first);
        CApiError error;
        ASSERT_TRUE(end.TakeInto(handler, sockets.second, error)) << error.m_sText;
    }

    // Serves the end on the handler with the recorder among its resources,
    // then holds the clean-up pool and closes the bare peer: the closed
    // manager is left waiting in the pool's queue.
    void ClosePeerWithThePoolHeld(CHandlerEnd& end, CManagerHandler& handler, CCloseRecorder& recorder)
    {
        end.m_pManager->AddConnectionResource(&recorder);
        const auto sockets = m_Listener.ConnectPair();
        CApiError error;
        ASSERT_TRUE(end.TakeInto(handler, sockets.second, error)) << error.m_sText;
        ASSERT_EQ(handler.GetConnectionCount(), 1u);
        g_ManagerCleanup.Stop();
        const size_t nQueuedBefore = g_ManagerCleanup.GetQueueSize();
        close(sockets.first);
        ASSERT_TRUE(WaitUntil([&] { return g_ManagerCleanup.GetQueueSize() == nQueuedBefore + 1; }));
    }

    CLoopbackListener m_Listener;
    std::vector<int> m_RawSockets;
    const int64_t m_nSavedPerThread = CManagerHandler::m_nMaxCommManPerThread;
    const int64_t m_nSavedPerProcThread = CManagerHandler::m_nMaxCommManPerProcThread;
};

TEST_F(ManagerHandlerTest, RequestsAndResponsesFlowBetweenHandlers)
{
    CManagerHandler clientHandler;
    CManagerHandler serverHandler;
    CLink link;
    Connect(link, clientHandler, serverHandler);

    // The first connection brings one manager thread and four processing
    // threads.
    for (CManagerHandler* pHandler : {&clientHandler, &serverHandler}) {
        EXPECT_EQ(pHandler->GetConnectionCount(), 1u);
        EXPECT_EQ(pHandler->GetManagerThreadCount(), 1u);
        EXPECT_EQ(pHandler->GetProcessingThreadCount(), 4u);
    }

    // Several callers share the connection.
    std::atomic<int> nFailures{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (link.m_Client.KeepAlive() != 0)
                    ++nFailures;
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(nFailures.load(), 0);
    EXPECT_EQ(link.m_Server.m_pDispatcher->m_nDispatched.load(), 300);
    EXPECT_EQ(link.m_Client.m_pManager->GetPendingCount(), 0);

    // And the other way.
    EXPECT_EQ(link.m_Server.KeepAlive(), 0);
    EXPECT_EQ(link.m_Client.m_pDispatcher->m_nDispatched.load(), 1);
}

// A close asked for while a request is being dispatched (an activity of
// the connection ending on another thread) waits for the request's answer:
// the peer gets the answer, then the connection's end.  A request received
// after the close was asked is not dispatched; the bound of a close whose
// answers do not leave closes anyway; with nothing owed it closes at once.
TEST_F(ManagerHandlerTest, CloseAfterAnswersLetsTheAnswerUnderWayReachThePeerFirst)
{
    CManagerHandler clientHandler;
    CManagerHandler serverHandler;
    CLink link;
    Connect(link, clientHandler, serverHandler);
    Api_Manager& server = *link.m_Server.m_pManager;

    link.m_Server.m_pGate->Close();
    std::future<int64_t> first = std::async(std::launch::async, [&] { return link.m_Client.KeepAlive(); });
    ASSERT_TRUE(WaitUntil([&] { return link.m_Server.m_pDispatcher->m_nDispatched.load() == 1; }));
    server.CloseAfterAnswers();
    EXPECT_TRUE(server.IsConnected());
    EXPECT_FALSE(server.CloseIfAnswersOverdue(time(nullptr)));
    std::future<int64_t> second = std::async(std::launch::async, [&] { return link.m_Client.KeepAlive(); });
    ASSERT_TRUE(WaitUntil([&] { return server.GetReceivedCount() == 1; }));
    EXPECT_TRUE(server.IsConnected());

    link.m_Server.m_pGate->Open();
    EXPECT_EQ(first.get(), 0);
    EXPECT_NE(second.get(), 0);
    EXPECT_TRUE(WaitUntil([&] { return !server.IsConnected(); }));
    EXPECT_EQ(link.m_Server.m_pDispatcher->m_nDispatched.load(), 1);

    // A dispatch that never ends holds the close up to the bound only.
    CLink held;
    Connect(held, clientHandler, serverHandler);
    held.m_Server.m_pGate->Close();
    std::future<int64_t> unanswered = std::async(std::launch::async, [&] { return held.m_Client.KeepAlive(); });
    ASSERT_TRUE(WaitUntil([&] { return held.m_Server.m_pDispatcher->m_nDispatched.load() == 1; }));
    held.m_Server.m_pManager->CloseAfterAnswers();
    EXPECT_FALSE(held.m_Server.m_pManager->CloseIfAnswersOverdue(time(nullptr)));
    EXPECT_TRUE(held.m_Server.m_pManager->CloseIfAnswersOverdue(time(nullptr) + Api_Manager::kCloseAfterAnswersSeconds));
    EXPECT_FALSE(held.m_Server.m_pManager->IsConnected());
    EXPECT_NE(unanswered.get(), 0);
    held.m_Server.m_pGate->Open();

    // An answer handed to another thread holds the close until its token
    // goes.
    CLink handed;
    Connect(handed, clientHandler, serverHandler);
    std::shared_ptr<void> pOwed = handed.m_Server.m_pManager->HoldCloseForAnswer();
    ASSERT_TRUE(pOwed);
    handed.m_Server.m_pManager->CloseAfterAnswers();
    EXPECT_TRUE(handed.m_Server.m_pManager->IsConnected());
    pOwed.reset();
    EXPECT_TRUE(WaitUntil([&] { return !handed.m_Server.m_pManager->IsConnected(); }, 2s));

    // Nothing owed (the last dispatch released, its answer gone): closed at
    // once, before any bound.
    CLink idle;
    Connect(idle, clientHandler, serverHandler);
    EXPECT_EQ(idle.m_Client.KeepAlive(), 0);
    idle.m_Server.m_pManager->CloseAfterAnswers();
    EXPECT_TRUE(WaitUntil([&] { return !idle.m_Server.m_pManager->IsConnected(); }, 2s));
    EXPECT_NE(idle.m_Client.KeepAlive(), 0);
}

TEST_F(ManagerHandlerTest, ThreadsAreAddedAsConnectionsGrow)
{
    CManagerHandler::m_nMaxCommManPerThread = 2;
    CManagerHandler::m_nMaxCommManPerProcThread = 1;
    CManagerHandler handler;
    EXPECT_EQ(handler.GetManagerThreadCount(), 0u);
    EXPECT_EQ(handler.GetProcessingThreadCount(), 0u);

    struct Expected {
        size_t nManagerThreads;
        size_t nProcessingThreads;
    } const expected[] = {{1, 4}, {1, 4}, {2, 4}, {2, 4}, {3, 8}};
    std::vector<std::unique_ptr<CHandlerEnd>> ends;
    for (const Expected& e : expected) {
        ends.push_back(std::make_unique<CHandlerEnd>());
        ConnectBare(*ends.back(), handler);
        const size_t nConnection = ends.size();
        EXPECT_EQ(handler.GetConnectionCount(), nConnection);
        EXPECT_EQ(handler.GetManagerThreadCount(), e.nManagerThreads) << nConnection;
        EXPECT_EQ(handler.GetProcessingThreadCount(), e.nProcessingThreads) << nConnection;
    }
    EXPECT_EQ(handler.GetManagerThreadLoads(), (std::vector<size_t>{2, 2, 1}));
}

TEST_F(ManagerHandlerTest, NewConnectionGoesToTheLeastLoadedThread)
{
    CManagerHandler::m_nMaxCommManPerThread = 3;
    CManagerHandler handler;
    std::vector<std::unique_ptr<CHandlerEnd>> ends;
    auto add = [&] {
        ends.push_back(std::make_unique<CHandlerEnd>());
        ConnectBare(*ends.back(), handler);
    };
    for (int i = 0; i < 5; ++i)
        add();
    ASSERT_EQ(handler.GetManagerThreadLoads(), (std::vector<size_t>{3, 2}));

    CManagerHandler::m_nMaxCommManPerThread = 4;
    add();  // 3 and 2: the second
    EXPECT_EQ(handler.GetManagerThreadLoads(), (std::vector<size_t>{3, 3}));
    add();  // 3 and 3: the first
    EXPECT_EQ(handler.GetManagerThreadLoads(), (std::vector<size_t>{4, 3}));
}

TEST_F(ManagerHandlerTest, ConcurrentConnectionsNeverExceedTheThreadLimit)
{
    CManagerHandler::m_nMaxCommManPerThread = 2;
    CManagerHandler handler;
    constexpr int kConnections = 12;
    std::vector<std::pair<int, int>> sockets;
    for (int i = 0; i < kConnections; ++i) {
        sockets.push_back(m_Listener.ConnectPair());
        m_RawSockets.push_back(sockets.back().first);
    }
    std::vector<std::unique_ptr<CHandlerEnd>> ends;
    for (int i = 0; i < kConnections; ++i)
        ends.push_back(std::make_unique<CHandlerEnd>());
    std::atomic<int> nTaken{0};
    std::vector<std::thread> adders;
    for (int i = 0; i < kConnections; ++i) {
        adders.emplace_back([&, i] {
            CApiError error;
            if (ends[i]->TakeInto(handler, sockets[i].second, error))
                ++nTaken;
        });
    }
    for (std::thread& adder : adders)
        adder.join();
    EXPECT_EQ(nTaken.load(), kConnections);
    for (size_t nLoad : handler.GetManagerThreadLoads())
        EXPECT_LE(nLoad, 2u);
    EXPECT_EQ(handler.GetManagerThreadCount(), static_cast<size_t>(kConnections / 2));
}

TEST_F(ManagerHandlerTest, PeerThatClosesIsClosedAndCleanedUpOffTheThread)
{
    CCloseRecorder recorder;  // outlives the manager
    CManagerHandler handler;
    CHandlerEnd end;
    // With the pool held, the closed manager is seen waiting in its queue.
    ASSERT_NO_FATAL_FAILURE(ClosePeerWithThePoolHeld(end, handler, recorder));
    EXPECT_FALSE(end.m_pManager->IsConnected());
    EXPECT_EQ(end.m_pManager->GetManagerThread(), nullptr);
    EXPECT_EQ(handler.GetManagerThreadLoads(), (std::vector<size_t>{0}));
    EXPECT_EQ(recorder.Calls(), 0);  // shut down by the pool, not yet

    g_ManagerCleanup.Start();
    ASSERT_TRUE(WaitUntil([&] { return recorder.Calls() == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return handler.GetConnectionCount() == 0; }));
    {
        std::lock_guard<std::mutex> guard(recorder.m_Mutex);
        EXPECT_NE(recorder.m_ThreadId, std::this_thread::get_id());
        EXPECT_TRUE(recorder.m_bThreadRecordCleared);
    }

    // The idle thread takes the next connection and serves it.
    CManagerHandler clientHandler;
    CLink link;
    Connect(link, clientHandler, handler);
    EXPECT_EQ(link.m_Client.KeepAlive(), 0);
    EXPECT_EQ(handler.GetManagerThreadCount(), 1u);
    EXPECT_EQ(handler.GetConnectionCount(), 1u);
}

TEST_F(ManagerHandlerTest, HandlerGoneBeforeTheCleanUpPoolIsNotTold)
{
    CCloseRecorder recorder;  // outlives the manager
    CHandlerEnd end;
    {
        CManagerHandler handler;
        ASSERT_NO_FATAL_FAILURE(ClosePeerWithThePoolHeld(end, handler, recorder));
    }
    // The pool shuts the manager down after the handler has gone: only the
    // resource still alive hears of it (the sanitizers would report a call
    // into the destroyed handler).
    g_ManagerCleanup.Start();
    ASSERT_TRUE(WaitUntil([&] { return recorder.Calls() == 1; }));
}

TEST_F(ManagerHandlerTest, FlowControlStopsReadingUntilRequestsAreTaken)
{
    CManagerHandler clientHandler;
    CManagerHandler serverHandler;
    CLink link;
    Connect(link, clientHandler, serverHandler);
    const int nLimit = Api_Manager::m_nMaxReceiveQueueSize;
    constexpr int kPosted = 60;

    // A request frame of an empty message: prefix and request header.
    constexpr uint64_t kFrameBytes = API_FRAME_PREFIX_SIZE + API_REQUEST_HEADER_SIZE;

    link.m_Server.m_pGate->Close();
    const uint64_t nSentBefore = link.m_Client.m_pSender->m_nSent.load();
    for (int i = 0; i < kPosted; ++i)
        link.m_Client.m_pManager->PostRequest(new Api_EmptyMessage(kKeepAlive, 1), 0, 0);

    // One request is held in dispatch, the next ones wait in the manager
    // until more than the limit are there; the rest stays in the socket.
    Api_Manager& server = *link.m_Server.m_pManager;
    ASSERT_TRUE(WaitUntil([&] {
        return link.m_Server.m_pDispatcher->m_nDispatched.load() == 1 &&
               server.GetReceivedCount() == nLimit + 1;
    })) << server.GetReceivedCount();
    auto unreadBytes = [&] {
        int nBytes = 0;
        ioctl(link.m_Server.m_nSocket, FIONREAD, &nBytes);
        return nBytes;
    };
    // Everything posted has left the client (its socket took every frame)
    // and its socket.
    auto unsentBytes = [&] {
        int nBytes = 0;
        ioctl(link.m_Client.m_nSocket, TIOCOUTQ, &nBytes);
        return nBytes;
    };
    const uint64_t nPostedBytes = kPosted * kFrameBytes;
    ASSERT_TRUE(WaitUntil([&] {
        return link.m_Client.m_pSender->m_nSent.load() - nSentBefore == nPostedBytes &&
               unsentBytes() == 0;
    })) << link.m_Client.m_pSender->m_nSent.load() - nSentBefore << " of " << nPostedBytes
        << " bytes sent";
    const int nUnread = unreadBytes();
    EXPECT_GT(nUnread, 0);
    // Several passes of the manager thread later nothing more was read.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.GetReceivedCount(), nLimit + 1);
    EXPECT_EQ(unreadBytes(), nUnread);

    // A manager that waits for a response is read: the response lies behind
    // the requests still in the socket.
    EXPECT_EQ(link.m_Server.KeepAlive(), 0);
    EXPECT_GT(server.GetReceivedCount(), nLimit + 1);

    link.m_Server.m_pGate->Open();
    EXPECT_TRUE(WaitUntil(
        [&] { return link.m_Server.m_pDispatcher->m_nDispatched.load() == kPosted; }));
    EXPECT_TRUE(WaitUntil([&] { return server.GetReceivedCount() == 0; }));
    EXPECT_EQ(link.m_Client.KeepAlive(), 0);
}

// A receive gate of the connection's consumer: refusing while closed; while
// held, an answer stays inside CanReceive until it is let go.
class CConsumerGate : public CDataConsumer {
public:
    bool CanReceive() override
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_nAsked;
        m_bInCall = true;
        m_Changed.notify_all();
        // Bounded, so that a removal that does not wait fails the test
        // instead of hanging it.
        m_Changed.wait_for(lock, 20s, [this] { return !m_bHold; });
        m_bInCall = false;
        return m_bOpen;
    }
    void Set(bool bOpen, bool bHold)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bOpen = bOpen;
        m_bHold = bHold;
        m_Changed.notify_all();
    }
    bool WaitInCall()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, 10s, [this] { return m_bInCall; });
    }
    int Asked()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nAsked;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bOpen = false;
    bool m_bHold = false;
    bool m_bInCall = false;
    int m_nAsked = 0;
};

// A closed gate holds back the requests of its connection only: they stay
// unread in the socket over several passes while another connection of the
// same manager thread is served; once the gate opens they are dispatched,
// with the owner's wake-up and without it (the thread's next pass).
TEST_F(ManagerHandlerTest, ReceiveGateHoldsBackItsConnectionOnly)
{
    CManagerHandler clientHandler;
    CManagerHandler serverHandler;
    CLink gated;
    CLink other;
    Connect(gated, clientHandler, serverHandler);
    Connect(other, clientHandler, serverHandler);
    ASSERT_EQ(serverHandler.GetManagerThreadCount(), 1u);
    Api_Manager& server = *gated.m_Server.m_pManager;
    auto unreadBytes = [&] {
        int nBytes = 0;
        ioctl(gated.m_Server.m_nSocket, FIONREAD, &nBytes);
        return nBytes;
    };

    // A gate set while the thread polls the connection for input holds
    // back the message that ends the poll.
    CConsumerGate gate;
    server.SetReceiveGate(&gate);
    gated.m_Client.m_pManager->PostRequest(new Api_EmptyMessage(kKeepAlive, 1), 0, 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(gated.m_Server.m_pDispatcher->m_nDispatched.load(), 0);
    EXPECT_GT(unreadBytes(), 0);
    gate.Set(true, false);
    server.ReceiveGateOpened();
    EXPECT_TRUE(WaitUntil([&] { return gated.m_Server.m_pDispatcher->m_nDispatched.load() == 1; }));
    server.ClearReceiveGate(&gate);

    for (bool bWake : {true, false}) {
        SCOPED_TRACE(bWake ? "woken by the owner" : "next pass");
        gate.Set(false, false);
        server.SetReceiveGate(&gate);
        // The thread's passes ask the gate.
        const int nAskedBefore = gate.Asked();
        ASSERT_TRUE(WaitUntil([&] { return gate.Asked() > nAskedBefore + 1; }));
        const int nBefore = gated.m_Server.m_pDispatcher->m_nDispatched.load();
        constexpr int kPosted = 5;
        for (int i = 0; i < kPosted; ++i)
            gated.m_Client.m_pManager->PostRequest(new Api_EmptyMessage(kKeepAlive, 1), 0, 0);
        ASSERT_TRUE(WaitUntil([&] { return unreadBytes() > 0; }));
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(other.m_Client.KeepAlive(), 0);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(gated.m_Server.m_pDispatcher->m_nDispatched.load(), nBefore);
        EXPECT_EQ(server.GetReceivedCount(), 0);
        EXPECT_GT(unreadBytes(), 0);
        EXPECT_GT(gate.Asked(), 0);

        gate.Set(true, false);
        if (bWake)
            server.ReceiveGateOpened();
        EXPECT_TRUE(WaitUntil([&] {
            return gated.m_Server.m_pDispatcher->m_nDispatched.load() == nBefore + kPosted;
        }));
        EXPECT_EQ(gated.m_Client.KeepAlive(), 0);
        server.ClearReceiveGate(&gate);
    }
    EXPECT_EQ(other.m_Server.m_pDispatcher->m_nDispatched.load(), 40);
    EXPECT_EQ(gated.m_Server.m_pDispatcher->m_nDispatched.load(), 13);
}

// The gate's removal waits for an answer under way (its owner may be
// destroyed once the removal returns), and after it the gate is not asked
// again; the removal of another owner's gate leaves the set one in place.
TEST_F(ManagerHandlerTest, ReceiveGateRemovalWaitsForTheAnswerUnderWay)
{
    CManagerHandler clientHandler;
    CManagerHandler serverHandler;
    CLink link;
    Connect(link, clientHandler, serverHandler);
    Api_Manager& server = *link.m_Server.m_pManager;

    CConsumerGate gate;
    gate.Set(false, true);
    server.SetReceiveGate(&gate);
    link.m_Client.m_pManager->PostRequest(new Api_EmptyMessage(kKeepAlive, 1), 0, 0);
    ASSERT_TRUE(gate.WaitInCall());

    std::future<void> removal = std::async(std::launch::async, [&] { server.ClearReceiveGate(&gate); });
    EXPECT_EQ(removal.wait_for(300ms), std::future_status::timeout);
    gate.Set(false, false);
    ASSERT_EQ(removal.wait_for(10s), std::future_status::ready);
    const int nAsked = gate.Asked();
    // Without the gate the request is read.
    EXPECT_TRUE(WaitUntil([&] { return link.m_Server.m_pDispatcher->m_nDispatched.load() == 1; }));
    EXPECT_EQ(link.m_Client.KeepAlive(), 0);
    EXPECT_EQ(gate.Asked(), nAsked);

    // Another owner's removal leaves the gate in place: it is still asked.
    server.SetReceiveGate(&gate);
    CConsumerGate stranger;
    server.ClearReceiveGate(&stranger);
    const int nAskedAgain = gate.Asked();
    EXPECT_TRUE(WaitUntil([&] { return gate.Asked() > nAskedAgain; }));
    server.ClearReceiveGate(&gate);
}

TEST_F(ManagerHandlerTest, ObserverIsToldOfTheConnectionWithNoHandlerLockHeld)
{
    CManagerHandler handler;
    CHandlerAskingObserver observer(handler);
    CHandlerEnd end(&observer);
    ConnectBare(end, handler);
    EXPECT_TRUE(observer.m_bAnsweredAtOnce);
    ASSERT_TRUE(observer.m_Loads.valid());
    // Once the connection is in, the answer comes in any case.
    EXPECT_EQ(observer.m_Loads.get().size(), 1u);
    EXPECT_EQ(handler.GetManagerThreadLoads(), (std::vector<size_t>{1}));
}

TEST_F(ManagerHandlerTest, StoppedHandlerRefusesUntilReset)
{
    CManagerHandler clientHandler;
    CManagerHandler serverHandler;
    CLink old;
    Connect(old, clientHandler, serverHandler);

    serverHandler.Stop();
    EXPECT_TRUE(serverHandler.IsStopping());
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(serverHandler.WaitReady(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 5s);

    // Refused before the channel is taken: the caller still owns it.
    CHandlerEnd refused;
    const auto sockets = m_Listener.ConnectPair();
    m_RawSockets.push_back(sockets.first);
    CApiError error;
    EXPECT_FALSE(refused.TakeInto(serverHandler, sockets.second, error));
    EXPECT_EQ(error.m_nNumber, 105200);
    EXPECT_EQ(error.m_nType, 0x301);
    EXPECT_FALSE(refused.m_pManager->GetArchive());

    serverHandler.JoinThreads();
    EXPECT_EQ(serverHandler.GetManagerThreadCount(), 0u);
    EXPECT_EQ(serverHandler.GetProcessingThreadCount(), 0u);
    EXPECT_FALSE(old.m_Server.m_pManager->IsConnected());

    serverHandler.Reset();
    EXPECT_FALSE(serverHandler.IsStopping());
    CLink renewed;
    Connect(renewed, clientHandler, serverHandler);
    EXPECT_EQ(renewed.m_Client.KeepAlive(), 0);
    EXPECT_EQ(serverHandler.GetConnectionCount(), 1u);
    // A connection of before the reset that reports its close (again) does
    // not change the new count.
    serverHandler.OnConnectionClosed(old.m_Server.m_pManager);
    EXPECT_EQ(serverHandler.GetConnectionCount(), 1u);
}

TEST_F(ManagerHandlerTest, StopAndJoinLeaveNoThreadAndNoDescriptor)
{
    const size_t nThreadsBefore = ProcessThreadCount();
    const size_t nDescriptorsBefore = OpenDescriptors().size();
    size_t nThreadsDuring = 0;
    {
        CManagerHandler clientHandler;
        CManagerHandler serverHandler;
        std::vector<std::unique_ptr<CLink>> links;
        for (int i = 0; i < 3; ++i) {
            links.push_back(std::make_unique<CLink>());
            Connect(*links.back(), clientHandler, serverHandler);
            EXPECT_EQ(links.back()->m_Client.KeepAlive(), 0);
        }
        // A caller that waits for a response during the stop is released.
        links[0]->m_Server.m_pGate->Close();
        std::thread waiting([&] { links[0]->m_Client.KeepAlive(); });
        EXPECT_TRUE(WaitUntil(
            [&] { return links[0]->m_Server.m_pDispatcher->m_nDispatched.load() == 2; }));
        // One manager and four processing threads per handler, and the caller.
        nThreadsDuring = ProcessThreadCount();

        serverHandler.Stop();
        links[0]->m_Server.m_pGate->Open();
        serverHandler.JoinThreads();
        clientHandler.Stop();
        clientHandler.JoinThreads();
        waiting.join();
        // Connections that closed before the stop are counted out by the
        // clean-up pool, which shuts them down on its own threads.
        EXPECT_TRUE(WaitUntil([&] { return serverHandler.GetConnectionCount() == 0; }))
            << serverHandler.GetConnectionCount();
        EXPECT_TRUE(WaitUntil([&] { return clientHandler.GetConnectionCount() == 0; }))
            << clientHandler.GetConnectionCount();
        for (auto& link : links) {
            EXPECT_FALSE(link->m_Client.m_pManager->IsConnected());
            EXPECT_FALSE(link->m_Server.m_pManager->IsConnected());
        }
    }
    EXPECT_TRUE(WaitUntil([&] {
        const size_t nThreads = ProcessThreadCount();
        return nThreads <= nThreadsBefore && nThreads + 2 * (1 + 4) + 1 <= nThreadsDuring;
    })) << ProcessThreadCount() << " threads, " << nThreadsBefore << " before, " << nThreadsDuring
        << " during";
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors().size() <= nDescriptorsBefore; }))
        << OpenDescriptors().size() << " descriptors, " << nDescriptorsBefore << " before";
}

TEST(ConnectionResource, IdsIncreaseByOne)
{
    CApiConnectionResource first;
    CApiConnectionResource second;
    EXPECT_EQ(second.GetResourceId(), first.GetResourceId() + 1);
    EXPECT_GT(first.GetResourceId(), 0);
}

// The link handlers made before main hold ids 1 to 4, in any order.
bool LinkHandlersHoldTheFirstIds()
{
    std::vector<int64_t> ids = {g_morvaManagerHandler.GetResourceId(), g_zekManagerHandler.GetResourceId(),
                                g_NativeArchiveManagerHandler.GetResourceId(), g_vuvManagerHandler.GetResourceId()};
    std::sort(ids.begin(), ids.end());
    return ids == std::vector<int64_t>{1, 2, 3, 4};
}

TEST(ConnectionResourceDeathTest, FirstIdOfTheProcessIsOne)
{
    // A fresh process: the test program is started again for this test only.
    // The resources made before main are the handlers of the server's links
    // (the command link, the archiving, native-archive and standby-VM
    // servers) that every test program links, in any order: they live in
    // files of their own.  The first resource made after them takes the
    // next id.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CApiConnectionResource first;
            CApiConnectionResource second;
            std::_Exit(LinkHandlersHoldTheFirstIds() && first.GetResourceId() == 5 && second.GetResourceId() == 6
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
