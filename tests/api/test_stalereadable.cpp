// A manager thread whose poll called a socket readable, while another thread
// (here the processing thread that owns the connection, reading its next
// request itself) took the bytes before the manager thread came to read
// them.  The manager thread's receive then finds nothing: the connection is
// alive and must stay open; only the real end of the peer's stream closes it.
//
// The manager thread is a real one over loopback TCP with two connections;
// the peers are raw sockets that write request frames by hand.  The thread
// is held inside the read phase of the first connection (its request
// reaches the ready-queue hook, which waits for the test) while the test
// takes the second connection's bytes on its own thread.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "api/apicreator.h"
#include "api/apimanager.h"
#include "api/apioperationmanager.h"
#include "api/managerthread.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "api/xdrarchive.h"
#include "common/loopbacklistener.h"
#include "common/messagebody.h"
#include "common/rawframes.h"
#include "common/waituntil.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "process/apiservermanager.h"

namespace {

struct StaleReadNoHead {
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(StaleReadNoHead);

// One byte block per item, large enough to travel straight from the socket
// into the record.
struct StaleReadBlock {
    int32_t m_nLength = 0;
    char m_Data[200000];
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(StaleReadBlock, QV_COUNTED_BYTES(m_nLength, m_Data));

using StaleReadMsg = Api_Structure<StaleReadNoHead, StaleReadBlock>;

constexpr int kStaleReadId = 100;

class CStaleReadCreator : public Api_Creator {
public:
    Abstract_Api_Structure* Create(int nId, int nVersion, int) override
    {
        return nId == kStaleReadId && nVersion == 1 ? new StaleReadMsg(nId, nVersion) : nullptr;
    }
};

class CStaleReadOperations : public Api_Operation_Manager {
public:
    int GetOperationFlags(Api_Server_Manager*, int, int, int) override
    {
        return API_FLAG_REQ_LIST | API_FLAG_RESP_LIST;
    }
};

// Answers every request with an empty list.
class CStaleReadDispatcher : public Api_Server_Manager {
public:
    explicit CStaleReadDispatcher(std::shared_ptr<Api_Manager> pConnection)
        : Api_Server_Manager(std::move(pConnection))
    {
    }
    int Dispatch(CApiServer*, Abstract_Api_Structure*, Abstract_Api_Structure*, int) override { return 0; }
};

CStaleReadCreator g_StaleReadCreator;
CStaleReadOperations g_StaleReadOperations;

// The ready-queue hook: a request of a held connection stops the manager
// thread that received it until the test lets that many through.
struct SStaleReadHold {
    std::mutex mux;
    std::condition_variable cv;
    std::vector<Api_Manager*> held;
    int nArrived = 0;
    int nLetThrough = 0;
    bool bOpen = false;

    void LetThrough(int n)
    {
        std::lock_guard<std::mutex> guard(mux);
        nLetThrough = n;
        cv.notify_all();
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(mux);
        bOpen = true;
        cv.notify_all();
    }
    int Arrived()
    {
        std::lock_guard<std::mutex> guard(mux);
        return nArrived;
    }
};
SStaleReadHold g_StaleReadHold;

void StaleReadQueueReady(CManagerHandler*, const std::shared_ptr<Api_Manager>& pManager)
{
    std::unique_lock<std::mutex> lock(g_StaleReadHold.mux);
    const auto& held = g_StaleReadHold.held;
    if (std::find(held.begin(), held.end(), pManager.get()) == held.end())
        return;
    const int nMe = ++g_StaleReadHold.nArrived;
    g_StaleReadHold.cv.notify_all();
    g_StaleReadHold.cv.wait(lock, [&] { return g_StaleReadHold.bOpen || g_StaleReadHold.nLetThrough >= nMe; });
}

// The frame of a request with one byte block of nBlock bytes.
std::vector<char> StaleReadFrame(int64_t nSequence, int32_t nBlock)
{
    StaleReadMsg request(kStaleReadId, 1);
    StaleReadBlock& block = request.m_Items.emplace_back();
    block.m_nLength = nBlock;
    for (int32_t i = 0; i < nBlock; ++i)
        block.m_Data[i] = static_cast<char>(i * 7 + 1);
    const Bytes body = WriteBody(request, 2);
    CRawRequest head;
    head.nVersion = 1;
    head.nSequence = nSequence;
    head.nMessageId = kStaleReadId;
    head.nOperation = 0;
    head.nStatus = 0;
    std::vector<char> frame = EncodeRequestHead<char>(head, static_cast<int64_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

bool StaleReadSend(int nSocket, const char* p, size_t n)
{
    while (n != 0) {
        const ssize_t nSent = send(nSocket, p, n, MSG_NOSIGNAL);
        if (nSent <= 0)
            return false;
        p += nSent;
        n -= static_cast<size_t>(nSent);
    }
    return true;
}

// A server end on the manager thread: its manager over the accepted socket,
// with a handler (never used but as the hook's argument) so that received
// requests reach the ready-queue hook.
struct SStaleReadEnd {
    std::shared_ptr<Api_Manager> pManager;
    std::shared_ptr<CStaleReadDispatcher> pDispatcher;
    SocketSender* pSender = nullptr;

    explicit SStaleReadEnd(int nSocket)
    {
        pSender = new SocketSender(0);
        pSender->Attach(nSocket, 0x7F000001);
        pManager = std::make_shared<Api_Manager>(0, false);
        pDispatcher = std::make_shared<CStaleReadDispatcher>(pManager);
        pManager->Init(nullptr, &g_StaleReadCreator, &g_StaleReadOperations, pDispatcher, false);
        pManager->Attach(std::make_shared<XDRArchive>(new CSendReceiveBuffer(pSender, 4096, 4096), 1024, 1024),
                         reinterpret_cast<CManagerHandler*>(&g_StaleReadHold));
    }
};

class StaleReadable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Listener.IsListening());
        m_pfnSavedWake = Api_Manager::s_pfnWakeThread;
        m_pfnSavedReady = Api_Manager::s_pfnQueueReady;
        Api_Manager::s_pfnWakeThread = &CManagerThread::WakeHook;
        Api_Manager::s_pfnQueueReady = &StaleReadQueueReady;
        {
            std::lock_guard<std::mutex> guard(g_StaleReadHold.mux);
            g_StaleReadHold.held.clear();
            g_StaleReadHold.nArrived = 0;
            g_StaleReadHold.nLetThrough = 0;
            g_StaleReadHold.bOpen = false;
        }
        m_Thread.Start();
    }
    void TearDown() override
    {
        g_StaleReadHold.Open();
        m_Thread.Stop();
        m_Thread.WaitStopped();
        Api_Manager::s_pfnWakeThread = m_pfnSavedWake;
        Api_Manager::s_pfnQueueReady = m_pfnSavedReady;
        for (const int nPeer : m_Peers)
            close(nPeer);
    }

    // A connection on the manager thread; nPeer is its raw peer's socket.
    std::unique_ptr<SStaleReadEnd> Connect(int& nPeer, int& nServerSocket)
    {
        const auto sockets = m_Listener.ConnectPair(true);
        EXPECT_GE(sockets.first, 0);
        nPeer = sockets.first;
        nServerSocket = sockets.second;
        m_Peers.push_back(nPeer);
        auto pEnd = std::make_unique<SStaleReadEnd>(nServerSocket);
        CApiError error;
        EXPECT_TRUE(m_Thread.AddManager(pEnd->pManager, pEnd->pSender, error)) << error.m_sText;
        return pEnd;
    }

    CLoopbackListener m_Listener;
    CManagerThread m_Thread;
    std::vector<int> m_Peers;

private:
    void (*m_pfnSavedWake)(CManagerThread*) = nullptr;
    void (*m_pfnSavedReady)(CManagerHandler*, const std::shared_ptr<Api_Manager>&) = nullptr;
};

// The manager thread polls two connections and finds both readable; it is
// held while it reads the first.  Meanwhile the owner of the second reads
// part of a large request itself, so that the socket holds nothing when the
// manager thread comes to it.  The connection stays open and the request,
// once its rest arrives, is whole; a peer that then closes is closed.
TEST_F(StaleReadable, BytesTakenByAnotherThreadAfterThePollLeaveTheConnectionOpen)
{
    // Held connections: the first holds the thread while the test makes
    // the others readable, the second in the read phase after the poll that
    // finds them so, the last once the thread is past the owned one.
    int nHeldPeer = -1, nHeldSocket = -1, nNextPeer = -1, nNextSocket = -1, nOwnedPeer = -1, nOwnedSocket = -1;
    int nLastPeer = -1, nLastSocket = -1;
    const auto pHeld = Connect(nHeldPeer, nHeldSocket);
    const auto pNext = Connect(nNextPeer, nNextSocket);
    const auto pOwned = Connect(nOwnedPeer, nOwnedSocket);
    const auto pLast = Connect(nLastPeer, nLastSocket);
    ASSERT_FALSE(HasFailure());
    // The read phase goes through the sockets in ascending order.
    ASSERT_LT(nHeldSocket, nNextSocket);
    ASSERT_LT(nNextSocket, nOwnedSocket);
    ASSERT_LT(nOwnedSocket, nLastSocket);
    Api_Manager& owned = *pOwned->pManager;
    {
        std::lock_guard<std::mutex> guard(g_StaleReadHold.mux);
        g_StaleReadHold.held = {pHeld->pManager.get(), pNext->pManager.get(), pLast->pManager.get()};
    }

    // The owned connection: its first request is taken and answered as a
    // processing thread does; the thread keeps the connection.
    const std::vector<char> first = StaleReadFrame(1, 16);
    ASSERT_TRUE(StaleReadSend(nOwnedPeer, first.data(), first.size()));
    ASSERT_TRUE(WaitUntil([&] { return owned.GetReceivedCount() == 1; }));
    ApiReceivedItem item;
    ASSERT_TRUE(owned.TakeReceived(item));
    owned.ProcessReceived(item);

    // The manager thread held in the read phase of the first connection.
    const std::vector<char> held = StaleReadFrame(1, 16);
    ASSERT_TRUE(StaleReadSend(nHeldPeer, held.data(), held.size()));
    ASSERT_TRUE(WaitUntil([&] { return g_StaleReadHold.Arrived() == 1; }));
    // The other sockets get bytes before its next poll: the first half of
    // a large request, and the other held connections' requests, which
    // hold the thread again in the next read phase, after that poll.
    const std::vector<char> large = StaleReadFrame(2, 200000);
    const size_t nHalf = large.size() / 2;
    ASSERT_TRUE(StaleReadSend(nOwnedPeer, large.data(), nHalf));
    ASSERT_TRUE(StaleReadSend(nNextPeer, held.data(), held.size()));
    ASSERT_TRUE(StaleReadSend(nLastPeer, held.data(), held.size()));
    g_StaleReadHold.LetThrough(1);
    ASSERT_TRUE(WaitUntil([&] { return g_StaleReadHold.Arrived() == 2; }));

    // The owner reads what there is of the large request on its own thread
    // (the request is not whole: nothing to take yet) and gives the read
    // side back.
    EXPECT_FALSE(owned.TakeNextWhileOwned(item));
    EXPECT_FALSE(owned.IsReadByOtherThread());
    // The manager thread goes on to the owned connection and finds the
    // socket empty; the last held connection, read after it, shows that it
    // has.
    g_StaleReadHold.LetThrough(2);
    ASSERT_TRUE(WaitUntil([&] { return g_StaleReadHold.Arrived() == 3; }));
    g_StaleReadHold.LetThrough(3);

    // The rest arrives: the request is whole.
    ASSERT_TRUE(StaleReadSend(nOwnedPeer, large.data() + nHalf, large.size() - nHalf));
    EXPECT_TRUE(WaitUntil([&] { return owned.GetReceivedCount() == 1 || !owned.IsConnected(); }));
    ASSERT_TRUE(owned.IsConnected());
    ASSERT_TRUE(owned.TakeNextWhileOwned(item));
    auto* pLarge = static_cast<StaleReadMsg*>(item.m_pMessage);
    ASSERT_EQ(pLarge->m_Items.size(), 1u);
    EXPECT_EQ(pLarge->m_Items[0].m_nLength, 200000);
    EXPECT_EQ(pLarge->m_Items[0].m_Data[199999], static_cast<char>(199999 * 7 + 1));
    owned.ProcessReceived(item);
    owned.ReleaseOwnership();

    // The end of the peer's stream closes the connection.
    shutdown(nOwnedPeer, SHUT_WR);
    EXPECT_TRUE(WaitUntil([&] { return !owned.IsConnected(); }));
}

}  // namespace
