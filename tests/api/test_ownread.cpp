// Threads other than the manager thread reading the socket themselves: a
// caller that waits for its response, and the processing thread that has
// answered a request and looks for the connection's next one.  The manager
// thread here is a stand-in that only counts its wake-ups and never reads,
// so whatever arrives was read by the waiting thread; the peer is a manager
// driven by the unit-test pump, or a raw socket.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/apicreator.h"
#include "api/apimanager.h"
#include "api/apioperationmanager.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "api/xdrarchive.h"
#include "common/apipump.h"
#include "common/loopbacklistener.h"
#include "common/testgate.h"
#include "common/waituntil.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "process/apiservermanager.h"

using namespace std::chrono_literals;

namespace {

struct OwnReadNoHead {
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(OwnReadNoHead);

struct OwnReadTagItem {
    int32_t m_nTag = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(OwnReadTagItem, QV_INT32(m_nTag));

using OwnReadTagMsg = Api_Structure<OwnReadNoHead, OwnReadTagItem>;

enum : int {
    ID_TAG = 100,    // answered with every tag + 1
    ID_GATED = 102,  // answered once the test opens the gate
    ID_HANDED = 104, // answered like ID_TAG, later, by the thread the test makes its worker
};

class CTagCreator : public Api_Creator {
public:
    Abstract_Api_Structure* Create(int nId, int nVersion, int) override
    {
        return (nId == ID_TAG || nId == ID_GATED || nId == ID_HANDED) && nVersion == 1 ? new OwnReadTagMsg(nId, nVersion)
                                                                                     : nullptr;
    }
};

class CTagOperations : public Api_Operation_Manager {
public:
    int GetOperationFlags(Api_Server_Manager*, int, int, int) override
    {
        return API_FLAG_REQ_LIST | API_FLAG_RESP_LIST;
    }
};

CTagCreator g_TagCreator;
CTagOperations g_TagOperations;

class CTagDispatcher : public Api_Server_Manager {
public:
    explicit CTagDispatcher(std::shared_ptr<Api_Manager> pConnection) : Api_Server_Manager(std::move(pConnection)) {}
    ~CTagDispatcher() override { WaitForActiveCalls(); }

    int Dispatch(CApiServer*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int) override
    {
        BeginCall();
        if (pRequest->m_nMessageId == ID_GATED)
            m_Gate.Wait();
        for (const OwnReadTagItem& item : static_cast<OwnReadTagMsg*>(pRequest)->m_Items) {
            OwnReadTagItem out;
            out.m_nTag = item.m_nTag + 1;
            static_cast<OwnReadTagMsg*>(pResponse)->m_Items.push_back(out);
        }
        ++m_nDispatched;
        if (pRequest->m_nMessageId == ID_HANDED) {
            std::lock_guard<std::mutex> guard(m_HandedMutex);
            m_Handed.push_back({pRequest, pResponse, std::this_thread::get_id()});
            EndCall();
            return API_DISPATCH_NO_SEND | API_DISPATCH_NO_FREE;
        }
        EndCall();
        return 0;
    }

    // A request handed on (ID_HANDED), its answer and the thread that
    // dispatched it.
    struct Handed {
        Abstract_Api_Structure* pRequest;
        Abstract_Api_Structure* pResponse;
        std::thread::id dispatcher;
    };
    bool TakeHanded(Handed& handed)
    {
        std::lock_guard<std::mutex> guard(m_HandedMutex);
        if (m_Handed.empty())
            return false;
        handed = m_Handed.front();
        m_Handed.erase(m_Handed.begin());
        return true;
    }

    CTestGate m_Gate;
    std::atomic<int> m_nDispatched{0};

private:
    std::mutex m_HandedMutex;
    std::vector<Handed> m_Handed;
};

// The stand-in for a manager thread: the wake hook counts its wake-ups.
class COwnReadStandIn {
public:
    static void Hook(CManagerThread* pThread) { ++reinterpret_cast<COwnReadStandIn*>(pThread)->m_nWakes; }
    CManagerThread* AsThread() { return reinterpret_cast<CManagerThread*>(this); }
    int Wakes() const { return m_nWakes.load(); }

private:
    std::atomic<int> m_nWakes{0};
};

// One end of a loopback connection: its manager with the tag protocol, over
// the socket given.
struct COwnReadEnd {
    std::shared_ptr<Api_Manager> m_pManager;
    std::shared_ptr<CTagDispatcher> m_pDispatcher;
    std::unique_ptr<CApiPump> m_pPump;
    int m_nSocket = -1;

    explicit COwnReadEnd(int nSocket, CManagerHandler* pHandler = nullptr) : m_nSocket(nSocket)
    {
        auto* pSender = new SocketSender(0);
        pSender->Attach(nSocket, 0x7F000001);
        m_pManager = std::make_shared<Api_Manager>(0, false);
        m_pDispatcher = std::make_shared<CTagDispatcher>(m_pManager);
        m_pManager->Init(nullptr, &g_TagCreator, &g_TagOperations, m_pDispatcher, false);
        m_pManager->Attach(std::make_shared<XDRArchive>(new CSendReceiveBuffer(pSender, 4096, 4096), 1024, 1024),
                           pHandler);
    }
    ~COwnReadEnd()
    {
        m_pDispatcher->m_Gate.Open();
        m_pManager->SetManagerThread(nullptr);
        m_pManager->Close(true);
        if (m_pPump)
            m_pPump->Stop();
        m_pManager->Shutdown();
    }
    // Driven by the unit-test pump (no manager thread of its own).
    void Pump() { m_pPump = std::make_unique<CApiPump>(m_pManager, m_nSocket); }
};

std::unique_ptr<OwnReadTagMsg> TagRequest(int nId, int32_t nTag)
{
    auto pRequest = std::make_unique<OwnReadTagMsg>(nId, 1);
    OwnReadTagItem item;
    item.m_nTag = nTag;
    pRequest->m_Items.push_back(item);
    return pRequest;
}

class OwnRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Listener.IsListening());
        m_pfnSavedWake = Api_Manager::s_pfnWakeThread;
        m_pfnSavedReady = Api_Manager::s_pfnQueueReady;
        Api_Manager::s_pfnWakeThread = &COwnReadStandIn::Hook;
        Api_Manager::s_pfnQueueReady = &CountReady;
        s_nReady = 0;
        const auto sockets = m_Listener.ConnectPair(true);
        ASSERT_GE(sockets.first, 0);
        m_nFirst = sockets.first;
        m_nSecond = sockets.second;
    }
    void TearDown() override
    {
        Api_Manager::s_pfnWakeThread = m_pfnSavedWake;
        Api_Manager::s_pfnQueueReady = m_pfnSavedReady;
    }

    // The ready-queue hook: counts the hand-overs to processing threads.
    static void CountReady(CManagerHandler*, const std::shared_ptr<Api_Manager>&) { ++s_nReady; }
    static CManagerHandler* FakeHandler() { return reinterpret_cast<CManagerHandler*>(&s_nReady); }
    static std::atomic<int> s_nReady;

    CLoopbackListener m_Listener;
    COwnReadStandIn m_StandIn;
    int m_nFirst = -1;   // connecting side
    int m_nSecond = -1;  // accepting side

private:
    void (*m_pfnSavedWake)(CManagerThread*) = nullptr;
    void (*m_pfnSavedReady)(CManagerHandler*, const std::shared_ptr<Api_Manager>&) = nullptr;
};
std::atomic<int> OwnRead::s_nReady{0};

// The caller gets its responses though the manager thread never reads: it
// read them itself, and nobody was woken for a request or a response.  Right
// after a call the read side stays parked for the caller's next request
// (the manager thread keeps out and polls in short turns), and the manager
// thread may read again once the park is over.
TEST_F(OwnRead, CallerReadsItsOwnResponse)
{
    COwnReadEnd server(m_nSecond);
    server.Pump();
    COwnReadEnd client(m_nFirst);
    client.m_pManager->SetManagerThread(m_StandIn.AsThread());

    for (int32_t i = 0; i < 20; ++i) {
        auto pRequest = TagRequest(ID_TAG, i);
        OwnReadTagMsg response(ID_TAG, 1);
        client.m_pManager->CallOperation(pRequest.get(), &response, 0, 0);
        ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        ASSERT_EQ(response.m_Items.size(), 1u);
        EXPECT_EQ(response.m_Items[0].m_nTag, i + 1);
    }
    EXPECT_EQ(m_StandIn.Wakes(), 0);

    const unsigned nDue = client.m_pManager->ReadResumeDueMs();
    EXPECT_GE(nDue, 1u);
    EXPECT_LE(nDue, Api_Manager::kReadParkMs);
    EXPECT_TRUE(WaitUntil([&] { return client.m_pManager->MayRead(); }));
    EXPECT_EQ(client.m_pManager->ReadResumeDueMs(), 0u);
    // The manager thread holds the read side now: a caller would wait for
    // its wake-up instead of reading.
    EXPECT_TRUE(client.m_pManager->HoldReadForThread());
    EXPECT_FALSE(client.m_pManager->HoldReadForThread());
    client.m_pManager->ReleaseReadForThread();
}

// A caller that reads is interrupted by a close at once (not after its
// poll's time-out, which is as long as a waiting caller's slice) and returns
// with the connection error; the manager thread is handed the connection.
TEST_F(OwnRead, CloseInterruptsAReadingCaller)
{
    COwnReadEnd server(m_nSecond);
    server.Pump();
    COwnReadEnd client(m_nFirst);
    client.m_pManager->SetManagerThread(m_StandIn.AsThread());

    auto pRequest = TagRequest(ID_GATED, 1);
    OwnReadTagMsg response(ID_GATED, 1);
    std::atomic<bool> bReturned{false};
    std::chrono::steady_clock::time_point tReturned;
    std::thread caller([&] {
        client.m_pManager->CallOperation(pRequest.get(), &response, 0, 0);
        tReturned = std::chrono::steady_clock::now();
        bReturned = true;
    });
    // The caller reads (the manager thread is kept out) and the request has
    // reached the handler.
    ASSERT_TRUE(WaitUntil([&] { return server.m_pDispatcher->m_Gate.Waiting() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return client.m_pManager->IsReadByOtherThread(); }));
    EXPECT_FALSE(client.m_pManager->MayRead());
    std::this_thread::sleep_for(20ms);  // into the caller's poll

    const auto tClose = std::chrono::steady_clock::now();
    client.m_pManager->Close(false);
    caller.join();
    EXPECT_TRUE(bReturned);
    EXPECT_LT(tReturned - tClose, 100ms);
    EXPECT_EQ(response.m_Error.m_nNumber, 104400);
    EXPECT_EQ(response.m_Error.m_sText, "Connection not valid. Message send failed. (ApiMsg: 102 Ver: 1 Op: 0)");
    EXPECT_EQ(client.m_pManager->ReadResumeDueMs(), 0u);
    EXPECT_GE(m_StandIn.Wakes(), 1);
}

// A caller that waits long for a slow answer does not keep the manager
// thread polling in short turns for all that time: after the first
// milliseconds of the read the manager thread is told to wait without a
// time-out, and the read's end wakes it, so that it reads again.
TEST_F(OwnRead, LongWaitEndsTheShortTurnsAndItsEndWakesTheManagerThread)
{
    COwnReadEnd server(m_nSecond);
    server.Pump();
    COwnReadEnd client(m_nFirst);
    client.m_pManager->SetManagerThread(m_StandIn.AsThread());

    auto pRequest = TagRequest(ID_GATED, 1);
    OwnReadTagMsg response(ID_GATED, 1);
    std::thread caller([&] { client.m_pManager->CallOperation(pRequest.get(), &response, 0, 0); });
    ASSERT_TRUE(WaitUntil([&] { return server.m_pDispatcher->m_Gate.Waiting() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return client.m_pManager->IsReadByOtherThread(); }));
    // Short turns at first, then none.
    ASSERT_TRUE(WaitUntil([&] { return client.m_pManager->ReadResumeDueMs() == 0; }));
    EXPECT_TRUE(client.m_pManager->IsReadByOtherThread()) << "still reading";
    const int nWakesBefore = m_StandIn.Wakes();

    server.m_pDispatcher->m_Gate.Open();
    caller.join();
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    ASSERT_EQ(response.m_Items.size(), 1u);
    EXPECT_EQ(response.m_Items[0].m_nTag, 2);
    // One wake-up for the end of the read (and one more for each wait slice
    // of the caller that ended meanwhile).
    EXPECT_GE(m_StandIn.Wakes(), nWakesBefore + 1) << "the end of the long read wakes the manager thread";
    EXPECT_TRUE(WaitUntil([&] { return client.m_pManager->MayRead(); }));
}

// Input the caller reads goes through the same checks as the manager
// thread's: a stream out of step past the bound closes the connection, and
// the caller returns with the connection error.  A peer that closes is left
// to the manager thread (woken, and free to read).
TEST_F(OwnRead, CallerHandsBadInputAndClosedPeersOn)
{
    struct Case {
        const char* pszName;
        bool bGarbage;
    };
    for (const Case& c : {Case{"out of step", true}, Case{"peer closed", false}}) {
        SCOPED_TRACE(c.pszName);
        const auto sockets = m_Listener.ConnectPair(true);
        ASSERT_GE(sockets.first, 0);
        const int nPeer = sockets.second;
        COwnReadStandIn standIn;
        COwnReadEnd client(sockets.first);
        client.m_pManager->SetManagerThread(standIn.AsThread());

        auto pRequest = TagRequest(ID_TAG, 1);
        OwnReadTagMsg response(ID_TAG, 1);
        std::thread caller([&] { client.m_pManager->CallOperation(pRequest.get(), &response, 0, 0); });
        char request[256];
        ASSERT_GT(read(nPeer, request, sizeof(request)), 0);
        ASSERT_TRUE(WaitUntil([&] { return client.m_pManager->IsReadByOtherThread(); }));
        if (c.bGarbage) {
            // Out of step for more than the bound (lowered to 8 bytes here).
            const uint64_t nSavedBound = Api_Manager::m_nMaxOutOfSyncBytes;
            Api_Manager::m_nMaxOutOfSyncBytes = 8;
            const char garbage[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
            EXPECT_EQ(write(nPeer, garbage, sizeof(garbage)), 16);
            caller.join();
            Api_Manager::m_nMaxOutOfSyncBytes = nSavedBound;
            EXPECT_FALSE(client.m_pManager->IsConnected());
            EXPECT_EQ(response.m_Error.m_nNumber, 104400);
        } else {
            shutdown(nPeer, SHUT_WR);
            EXPECT_TRUE(WaitUntil([&] { return standIn.Wakes() >= 1; }));
            EXPECT_EQ(client.m_pManager->ReadResumeDueMs(), 0u);
            EXPECT_TRUE(client.m_pManager->IsConnected());
            // The manager thread's close releases the waiting caller.
            client.m_pManager->Close(true);
            caller.join();
        }
        close(nPeer);
    }
}

class CClosedGate : public CDataConsumer {
public:
    bool CanReceive() override { return false; }
};

// The processing thread that has answered a request takes the connection's
// next ones itself: read from the socket while it waits (the manager thread
// never reads), served without a hand-over through the ready queue, in
// order.  Once no request follows within the park time it gives up, and the
// manager thread may read at once.  A closed receive gate keeps it from
// reading.
TEST_F(OwnRead, ProcessingThreadServesTheNextRequests)
{
    COwnReadEnd client(m_nFirst);
    client.Pump();
    COwnReadEnd server(m_nSecond, FakeHandler());
    server.m_pManager->SetManagerThread(m_StandIn.AsThread());
    Api_Manager& manager = *server.m_pManager;

    constexpr int32_t kCalls = 6;
    std::vector<int32_t> answers;
    std::thread caller([&] {
        for (int32_t i = 0; i < kCalls; ++i) {
            auto pRequest = TagRequest(ID_TAG, 10 * i);
            OwnReadTagMsg response(ID_TAG, 1);
            client.m_pManager->CallOperation(pRequest.get(), &response, 0, 0);
            answers.push_back(response.m_Items.empty() ? -1 : response.m_Items[0].m_nTag);
        }
    });

    // The first request as the manager thread takes it: read, then handed
    // to the ready queue.
    ASSERT_TRUE(WaitUntil([&] {
        if (manager.HoldReadForThread()) {
            manager.ReceiveNext();
            manager.ReleaseReadForThread();
        }
        return manager.GetReceivedCount() == 1;
    }));
    EXPECT_EQ(s_nReady.load(), 1);
    ApiReceivedItem item;
    ASSERT_TRUE(manager.TakeReceived(item));
    manager.ProcessReceived(item);
    // The next ones: the loop of a processing thread, which only stays
    // while a request follows within the park time (a loaded machine may
    // miss it, then the loop asks again).
    int nServed = 1;
    const auto tEnd = std::chrono::steady_clock::now() + 30s;
    while (nServed < kCalls && std::chrono::steady_clock::now() < tEnd) {
        if (manager.TakeNextWhileOwned(item)) {
            manager.ProcessReceived(item);
            ++nServed;
        }
    }
    caller.join();
    EXPECT_EQ(nServed, kCalls);
    EXPECT_FALSE(manager.TakeNextWhileOwned(item));
    EXPECT_EQ(manager.ReadResumeDueMs(), 0u);

    // A receive gate that holds reading back holds this thread back too.
    CClosedGate gate;
    manager.SetReceiveGate(&gate);
    std::thread late([&] {
        auto pRequest = TagRequest(ID_TAG, 70);
        OwnReadTagMsg response(ID_TAG, 1);
        client.m_pManager->CallOperation(pRequest.get(), &response, 0, 0);
        answers.push_back(response.m_Items.empty() ? -1 : response.m_Items[0].m_nTag);
    });
    ASSERT_TRUE(WaitUntil([&] {
        int nBytes = 0;
        ioctl(m_nSecond, FIONREAD, &nBytes);
        return nBytes > 0;
    }));
    EXPECT_FALSE(manager.TakeNextWhileOwned(item));
    EXPECT_EQ(manager.GetReceivedCount(), 0);
    manager.SetReceiveGate(nullptr);
    ASSERT_TRUE(WaitUntil([&] { return manager.TakeNextWhileOwned(item); }));
    manager.ProcessReceived(item);
    late.join();
    manager.ReleaseOwnership();

    EXPECT_EQ(s_nReady.load(), 1);
    EXPECT_EQ(m_StandIn.Wakes(), 0);
    ASSERT_EQ(answers.size(), static_cast<size_t>(kCalls) + 1);
    for (int32_t i = 0; i < kCalls; ++i)
        EXPECT_EQ(answers[i], 10 * i + 1);
    EXPECT_EQ(answers[kCalls], 71);
    // The read side stays parked for a moment after this thread's last read
    // (the park time, longer when the machine is slow to end it).
    EXPECT_TRUE(WaitUntil([&] { return manager.MayRead(); }));
}

// A protocol's worker that answers the requests handed to it serves the
// connection's next one itself: after its answer it reads the socket (the
// manager thread never reads here), dispatches what came on its own thread
// without a hand-over through the ready queue, and lets the connection go
// after the dispatch hands that request on to it again; from then on a
// processing thread does not wait for the connection's next request after
// handing one on.  The dispatch that hands a request on tells so; one that
// answers at once tells that too.
// While a request waits for a processing thread the worker leaves the
// connection alone.
TEST_F(OwnRead, WorkerServesTheNextRequestAfterItsAnswer)
{
    COwnReadEnd client(m_nFirst);
    client.Pump();
    COwnReadEnd server(m_nSecond, FakeHandler());
    server.m_pManager->SetManagerThread(m_StandIn.AsThread());
    Api_Manager& manager = *server.m_pManager;
    CTagDispatcher& dispatcher = *server.m_pDispatcher;

    constexpr int32_t kCalls = 6;
    std::vector<int32_t> answers;
    std::thread caller([&] {
        for (int32_t i = 0; i < kCalls; ++i) {
            auto pRequest = TagRequest(ID_HANDED, 10 * i);
            OwnReadTagMsg response(ID_HANDED, 1);
            client.m_pManager->CallOperation(pRequest.get(), &response, 0, 0);
            answers.push_back(response.m_Items.empty() ? -1 : response.m_Items[0].m_nTag);
        }
    });

    // The first request as a processing thread takes it from the manager
    // thread; its dispatch hands it on, and the thread lets go.
    ASSERT_TRUE(WaitUntil([&] {
        if (manager.HoldReadForThread()) {
            manager.ReceiveNext();
            manager.ReleaseReadForThread();
        }
        return manager.GetReceivedCount() == 1;
    }));
    ApiReceivedItem item;
    ASSERT_TRUE(manager.TakeReceived(item));
    EXPECT_FALSE(manager.ProcessReceived(item));
    EXPECT_FALSE(manager.WorkerServesNext());
    manager.ReleaseOwnership();

    // The worker: answers each handed request, then serves the next (again
    // when none came within the park time on a loaded machine).
    std::vector<std::thread::id> dispatchers;
    std::thread::id workerId;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        const auto tEnd = std::chrono::steady_clock::now() + 30s;
        int32_t nAnswered = 0;
        while (nAnswered < kCalls && std::chrono::steady_clock::now() < tEnd) {
            CTagDispatcher::Handed handed{};
            if (!dispatcher.TakeHanded(handed)) {
                manager.ServeNextAfterAnswer();
                continue;
            }
            dispatchers.push_back(handed.dispatcher);
            manager.SendResponse(handed.pResponse, handed.pResponse->m_nSequence, 0);
            delete handed.pRequest;
            ++nAnswered;
        }
    });
    worker.join();
    caller.join();
    ASSERT_EQ(answers.size(), static_cast<size_t>(kCalls));
    for (int32_t i = 0; i < kCalls; ++i)
        EXPECT_EQ(answers[i], 10 * i + 1);
    ASSERT_EQ(dispatchers.size(), static_cast<size_t>(kCalls));
    for (int32_t i = 1; i < kCalls; ++i)
        EXPECT_EQ(dispatchers[i], workerId) << "request " << i;
    EXPECT_EQ(s_nReady.load(), 1) << "no hand-over after the first request";
    EXPECT_EQ(m_StandIn.Wakes(), 0);
    EXPECT_TRUE(manager.WorkerServesNext()) << "a processing thread does not wait for the next request";

    // A request waiting for a processing thread is that thread's: the
    // worker neither takes nor reads it.  Its dispatch answers at once.
    std::thread late([&] {
        auto pRequest = TagRequest(ID_TAG, 70);
        OwnReadTagMsg response(ID_TAG, 1);
        client.m_pManager->CallOperation(pRequest.get(), &response, 0, 0);
        answers.push_back(response.m_Items.empty() ? -1 : response.m_Items[0].m_nTag);
    });
    ASSERT_TRUE(WaitUntil([&] {
        // As the manager thread reads once the worker's park is over.
        if (manager.MayRead() && manager.HoldReadForThread()) {
            manager.ReceiveNext();
            manager.ReleaseReadForThread();
        }
        return manager.GetReceivedCount() == 1;
    }));
    const int nDispatched = dispatcher.m_nDispatched.load();
    manager.ServeNextAfterAnswer();
    EXPECT_EQ(manager.GetReceivedCount(), 1);
    EXPECT_EQ(dispatcher.m_nDispatched.load(), nDispatched);
    ASSERT_TRUE(manager.TakeReceived(item));
    EXPECT_TRUE(manager.ProcessReceived(item));
    manager.ReleaseOwnership();
    late.join();
    ASSERT_EQ(answers.size(), static_cast<size_t>(kCalls) + 1);
    EXPECT_EQ(answers[kCalls], 71);
}

}  // namespace
