// The socket selector over real loopback TCP connections: each connection is
// an accepted socket wrapped in a socket sender, a plain channel and a
// message manager (as the listener builds them), with a raw client socket as
// the peer.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/bandwidthcontrol.h"
#include "api/sendreceivebuffer.h"
#include "api/socketselect.h"
#include "api/socketsender.h"
#include "api/xdrarchive.h"
#include "common/loopbacklistener.h"
#include "common/testchannel.h"
#include "common/waituntil.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/apirecord.h"

using namespace std::chrono_literals;

namespace {

struct BulkItem {
    int32_t m_nValue = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(BulkItem, QV_INT32(m_nValue));

struct BulkHead {
    int32_t m_nValue = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(BulkHead, QV_INT32(m_nValue));

using BulkMsg = Api_Structure<BulkHead, BulkItem>;

class CRefusingGate : public CDataConsumer {
public:
    bool CanReceive() override { return m_bOpen.load(); }
    std::atomic<bool> m_bOpen{false};
};

// One accepted connection with its manager; the peer is a raw socket.
struct CSelectConnection {
    int m_nPeer = -1;
    SocketSender* m_pSender = nullptr;  // owned by the channel
    CSendReceiveBuffer* m_pChannel = nullptr;
    std::shared_ptr<Api_Manager> m_pManager;

    // nSmallBuffers: small socket buffers, so that a large send stalls.
    explicit CSelectConnection(CLoopbackListener& listener, bool bSmallBuffers = false)
    {
        m_nPeer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bSmallBuffers) {
            int nSize = 4096;
            setsockopt(m_nPeer, SOL_SOCKET, SO_RCVBUF, &nSize, sizeof(nSize));
        }
        const sockaddr_in addr = LoopbackAddress(listener.Port());
        EXPECT_EQ(connect(m_nPeer, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
        uint64_t nPeerAddress = 0;
        const int nAccepted = listener.Accept(nPeerAddress);
        EXPECT_GE(nAccepted, 0);
        if (bSmallBuffers) {
            int nSize = 4096;
            setsockopt(nAccepted, SOL_SOCKET, SO_SNDBUF, &nSize, sizeof(nSize));
        }
        m_pSender = new SocketSender(0);
        m_pSender->Attach(nAccepted, nPeerAddress);
        m_pSender->SetSocketOptions();
        m_pChannel = new CSendReceiveBuffer(m_pSender, 4096, 4096);
        m_pManager = std::make_shared<Api_Manager>(0, false);
        m_pManager->Init(nullptr, nullptr, nullptr, nullptr, false);
        m_pManager->Attach(std::make_shared<XDRArchive>(m_pChannel, 1024, 1024), nullptr);
    }
    ~CSelectConnection()
    {
        m_pManager->Close(true);
        m_pManager->Shutdown();
        if (m_nPeer >= 0)
            close(m_nPeer);
    }
    int Socket() const { return m_pSender->GetSocket(); }
    void PeerWrite(const std::string& sBytes)
    {
        ASSERT_EQ(write(m_nPeer, sBytes.data(), sBytes.size()),
                  static_cast<ssize_t>(sBytes.size()));
    }
    // Queues one request frame of nItems items (no response awaited).
    void QueueRequest(int nItems)
    {
        auto* pMessage = new BulkMsg(100, 1);
        pMessage->m_Items.resize(static_cast<size_t>(nItems));
        ApiSendItem item;
        item.m_nFlags = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_OWNED |
                        API_FLAG_NO_RESPONSE;
        item.m_nSequence = m_pManager->NextSequence();
        item.m_pMessage = pMessage;
        m_pManager->QueueSend(item, false);
    }
};

struct CSets {
    std::set<int> R, W, K;
};

// Wait on another thread, so that a test can see whether it blocks.
std::future<CSets> WaitAsync(CSocketSelect& selector)
{
    return std::async(std::launch::async, [&selector] {
        CSets sets;
        selector.Wait(sets.R, sets.W, sets.K);
        return sets;
    });
}

TEST(SocketSelect, WaitWithoutConnectionsReturnsEmptyAtOnce)
{
    CSocketSelect selector;
    CSets sets;
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(selector.Wait(sets.R, sets.W, sets.K));
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 100ms);
    EXPECT_TRUE(sets.R.empty());
    EXPECT_TRUE(sets.W.empty());
    EXPECT_TRUE(sets.K.empty());
}

TEST(SocketSelect, HoldsConnectionsBySocket)
{
    CLoopbackListener listener;
    CSelectConnection first(listener), second(listener);
    CSocketSelect selector;
    CApiError error;
    ASSERT_TRUE(selector.Add(second.m_pSender, second.m_pManager, &error));
    ASSERT_TRUE(selector.Add(first.m_pSender, first.m_pManager, &error));
    EXPECT_EQ(selector.GetCount(), 2u);
    EXPECT_EQ(selector.Find(first.Socket()), first.m_pManager);
    EXPECT_EQ(selector.Find(second.Socket()), second.m_pManager);
    EXPECT_EQ(selector.Find(first.m_nPeer), nullptr);

    // GetAll clears the vector and lists the managers in socket order.
    std::vector<std::shared_ptr<Api_Manager>> all = {first.m_pManager};
    selector.GetAll(all);
    ASSERT_EQ(all.size(), 2u);
    const bool bFirstLower = first.Socket() < second.Socket();
    EXPECT_EQ(all[0], bFirstLower ? first.m_pManager : second.m_pManager);
    EXPECT_EQ(all[1], bFirstLower ? second.m_pManager : first.m_pManager);

    // The selector's reference goes with the entry.
    const long nUses = first.m_pManager.use_count();
    EXPECT_TRUE(selector.Remove(first.Socket(), &error));
    EXPECT_EQ(first.m_pManager.use_count(), nUses - 1);
    EXPECT_EQ(selector.Find(first.Socket()), nullptr);
    EXPECT_EQ(selector.GetCount(), 1u);

    selector.Clear();
    EXPECT_EQ(selector.GetCount(), 0u);
}

TEST(SocketSelect, RemoveOfAbsentSocketNamesIt)
{
    CSocketSelect selector;
    CApiError error;
    EXPECT_FALSE(selector.Remove(4711, &error));
    EXPECT_EQ(error.m_nType, 0x301);
    EXPECT_EQ(error.m_nNumber, 104901);
    EXPECT_NE(error.m_sText.find("4711"), std::string::npos) << error.m_sText;
}

TEST(SocketSelect, ReportsReadableSocket)
{
    CLoopbackListener listener;
    CSelectConnection idle(listener), busy(listener);
    CSocketSelect selector;
    ASSERT_TRUE(selector.Add(idle.m_pSender, idle.m_pManager, nullptr));
    ASSERT_TRUE(selector.Add(busy.m_pSender, busy.m_pManager, nullptr));

    auto pending = WaitAsync(selector);
    // Nothing to do: the wait goes on over its idle polls.
    EXPECT_EQ(pending.wait_for(450ms), std::future_status::timeout);
    busy.PeerWrite("abcd");
    ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
    const CSets sets = pending.get();
    EXPECT_EQ(sets.R, std::set<int>{busy.Socket()});
    EXPECT_TRUE(sets.W.empty());
    EXPECT_TRUE(sets.K.empty());
}

TEST(SocketSelect, BufferedInputIsReportedWithoutPolling)
{
    CLoopbackListener listener;
    CSelectConnection conn(listener);
    CSocketSelect selector;
    ASSERT_TRUE(selector.Add(conn.m_pSender, conn.m_pManager, nullptr));
    conn.PeerWrite("12345678");
    // Wait until the channel has taken all eight bytes from the socket
    // while delivering one: the socket itself is then empty.
    char c = 0;
    ASSERT_TRUE(WaitUntil([&] { return conn.m_pChannel->Receive(&c, 1); }));
    ASSERT_EQ(c, '1');
    ASSERT_TRUE(conn.m_pChannel->HasPendingReceive());

    CSets sets;
    selector.Wait(sets.R, sets.W, sets.K);
    EXPECT_EQ(sets.R, std::set<int>{conn.Socket()});
}

// A read that found fewer bytes than it had room for has emptied the socket:
// the selector polls for more instead of reporting the socket at once (where
// the next read would find nothing).
TEST(SocketSelect, ReadThatEmptiedTheSocketIsFollowedByAPoll)
{
    CLoopbackListener listener;
    CSelectConnection conn(listener);
    CSocketSelect selector;
    ASSERT_TRUE(selector.Add(conn.m_pSender, conn.m_pManager, nullptr));
    conn.PeerWrite("1234");
    char buf[4];
    ASSERT_TRUE(WaitUntil([&] { return conn.m_pChannel->Receive(buf, 4); }));
    ASSERT_TRUE(conn.m_pSender->LastReceiveMoved());
    ASSERT_FALSE(conn.m_pChannel->HasPendingReceive());

    auto pending = WaitAsync(selector);
    EXPECT_EQ(pending.wait_for(450ms), std::future_status::timeout);
    conn.PeerWrite("5");
    ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(pending.get().R, std::set<int>{conn.Socket()});
}

TEST(SocketSelect, RefusedReadingStillPollsErrorsAndWrites)
{
    CLoopbackListener listener;
    CRefusingGate gate;  // outlives the connection that points to it
    CSelectConnection conn(listener);
    conn.m_pManager->SetReceiveGate(&gate);
    CSocketSelect selector;
    ASSERT_TRUE(selector.Add(conn.m_pSender, conn.m_pManager, nullptr));
    conn.PeerWrite("data");

    // Input waits but the gate refuses it: not reported.
    auto pending = WaitAsync(selector);
    EXPECT_EQ(pending.wait_for(450ms), std::future_status::timeout);

    // A frame to send is still written; the input still is not read.  The
    // first send step has never happened, so no poll is needed for it.
    conn.QueueRequest(1);
    selector.Wake();
    ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
    CSets sets = pending.get();
    EXPECT_TRUE(sets.R.empty());
    EXPECT_EQ(sets.W, std::set<int>{conn.Socket()});
    while (conn.m_pManager->HasMoreToSend())
        conn.m_pManager->SendNext();

    // Reading resumes when the gate opens and the thread is woken.
    pending = WaitAsync(selector);
    EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
    gate.m_bOpen = true;
    selector.Wake();
    ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
    sets = pending.get();
    EXPECT_EQ(sets.R, std::set<int>{conn.Socket()});

    // A peer that resets the connection is reported even while reading is
    // refused (the thread then finds the channel down).
    gate.m_bOpen = false;
    linger hard{1, 0};
    setsockopt(conn.m_nPeer, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    close(conn.m_nPeer);
    conn.m_nPeer = -1;
    sets = CSets();
    selector.Wait(sets.R, sets.W, sets.K);
    EXPECT_TRUE(sets.R.empty());
    EXPECT_EQ(sets.K, std::set<int>{conn.Socket()});
    conn.m_pManager->SetReceiveGate(nullptr);
}

TEST(SocketSelect, StalledSendIsPolledForRoom)
{
    CLoopbackListener listener;
    CSelectConnection conn(listener, true);
    CSocketSelect selector;
    ASSERT_TRUE(selector.Add(conn.m_pSender, conn.m_pManager, nullptr));

    // A large frame that the peer does not read fills the socket buffers.
    conn.QueueRequest(2000000);
    // Send until a send moves nothing and the socket stays without room (the
    // kernel may still free some room after a refused send).
    for (int n = 0; n < 100000 && conn.m_pManager->HasMoreToSend(); ++n) {
        conn.m_pManager->SendNext();
        if (!conn.m_pSender->LastSendMoved() && conn.m_pChannel->HasPendingSend()) {
            pollfd fd{conn.Socket(), POLLOUT, 0};
            if (poll(&fd, 1, 100) == 0)
                break;
        }
    }
    ASSERT_TRUE(conn.m_pManager->HasMoreToSend());
    ASSERT_FALSE(conn.m_pSender->LastSendMoved());

    // No room, and the last send step is recent: the socket is polled for
    // room and nothing is reported.
    auto pending = WaitAsync(selector);
    EXPECT_EQ(pending.wait_for(450ms), std::future_status::timeout);

    // The peer reads: room appears and the socket is reported writable.
    std::vector<char> buffer(1 << 20);
    ASSERT_GT(read(conn.m_nPeer, buffer.data(), buffer.size()), 0);
    ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
    const CSets sets = pending.get();
    EXPECT_EQ(sets.W, std::set<int>{conn.Socket()});
    EXPECT_TRUE(sets.K.empty());
}

uint64_t FixedClockMs()
{
    return 5000000;
}

TEST(SocketSelect, ThrottledChannelWaitsForTheNextSecond)
{
    CLoopbackListener listener;
    // A clock that stands still keeps the bandwidth window used up.
    CBandwidthControl control;
    control.SetLimit(1000);
    control.SetTimeSources(nullptr, &FixedClockMs);
    CSelectConnection conn(listener);
    conn.m_pChannel->SetBandwidthControl(&control);
    CSocketSelect selector;
    ASSERT_TRUE(selector.Add(conn.m_pSender, conn.m_pManager, nullptr));
    conn.QueueRequest(10000);

    // Start right after a second begins, so the checks below fall into it.
    const time_t tStart = time(nullptr);
    ASSERT_TRUE(WaitUntil([&] { return time(nullptr) != tStart; }));
    for (int n = 0; n < 4; ++n)
        conn.m_pManager->SendNext();
    ASSERT_TRUE(conn.m_pChannel->IsThrottled());
    ASSERT_TRUE(conn.m_pManager->HasMoreToSend());
    const time_t tSent = conn.m_pManager->GetLastSendStep();

    // Throttled within the second of the last send step: no write attempt.
    auto pending = WaitAsync(selector);
    const auto status = pending.wait_for(300ms);
    if (time(nullptr) == tSent) {
        EXPECT_EQ(status, std::future_status::timeout);
    }
    // In a later second the send is tried again.
    ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(pending.get().W, std::set<int>{conn.Socket()});
    conn.m_pChannel->SetBandwidthControl(nullptr);
}

TEST(SocketSelect, NeverSentFrameIsWrittenWithoutPolling)
{
    // The last send step lies more than 61 seconds back (here: never), so a
    // queued frame makes the socket writable at once.
    CLoopbackListener listener;
    CSelectConnection conn(listener);
    CSocketSelect selector;
    ASSERT_TRUE(selector.Add(conn.m_pSender, conn.m_pManager, nullptr));
    conn.QueueRequest(1);
    ASSERT_EQ(conn.m_pManager->GetLastSendStep(), 0);
    CSets sets;
    selector.Wait(sets.R, sets.W, sets.K);
    EXPECT_EQ(sets.W, std::set<int>{conn.Socket()});
}

TEST(SocketSelect, DeadOrReplacedConnectionsAreClosed)
{
    CLoopbackListener listener;
    CSelectConnection closed(listener), foreign(listener), healthy(listener);
    CSocketSelect selector;
    ASSERT_TRUE(selector.Add(closed.m_pSender, closed.m_pManager, nullptr));
    ASSERT_TRUE(selector.Add(healthy.m_pSender, healthy.m_pManager, nullptr));
    // An entry whose sender is not the one of its manager's channel.
    ASSERT_TRUE(selector.Add(foreign.m_pSender, healthy.m_pManager, nullptr));
    // A manager without a channel.
    auto pDetached = std::make_shared<Api_Manager>(0, false);
    auto* pLoose = new SocketSender(0);
    const int nLoose = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    pLoose->Attach(nLoose, 0);
    ASSERT_TRUE(selector.Add(pLoose, pDetached, nullptr));

    const int nClosedSocket = closed.Socket();
    closed.m_pManager->Close(true);

    CSets sets;
    selector.Wait(sets.R, sets.W, sets.K);
    EXPECT_EQ(sets.K, (std::set<int>{nClosedSocket, foreign.Socket(), nLoose}));
    EXPECT_TRUE(sets.R.empty());
    EXPECT_TRUE(sets.W.empty());
    selector.Clear();
    delete pLoose;
}

TEST(SocketSelect, ReusedSocketNumberWaitsForRemoval)
{
    CLoopbackListener listener;
    CSelectConnection older(listener), newer(listener);
    CSocketSelect selector;
    CApiError error;
    ASSERT_TRUE(selector.Add(older.m_pSender, older.m_pManager, &error));

    // The same number again (the same sender stands for a reused number).
    auto adding = std::async(std::launch::async, [&] {
        CApiError addError;
        return selector.Add(older.m_pSender, newer.m_pManager, &addError);
    });
    EXPECT_EQ(adding.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(selector.Find(older.Socket()), older.m_pManager);
    ASSERT_TRUE(selector.Remove(older.Socket(), &error));
    ASSERT_EQ(adding.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(adding.get());
    EXPECT_EQ(selector.Find(older.Socket()), newer.m_pManager);

    // A waiting Add gives up when the selector stops.
    auto stopped = std::async(std::launch::async, [&] {
        CApiError addError;
        const bool bAdded = selector.Add(older.m_pSender, older.m_pManager, &addError);
        return std::make_pair(bAdded, addError.m_nNumber);
    });
    EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout);
    selector.Stop();
    ASSERT_EQ(stopped.wait_for(2s), std::future_status::ready);
    const auto result = stopped.get();
    EXPECT_FALSE(result.first);
    EXPECT_EQ(result.second, 104900);
}

TEST(SocketSelect, StopEndsWaitAndRefusesAdd)
{
    CLoopbackListener listener;
    CSelectConnection conn(listener), other(listener);
    CSocketSelect selector;
    ASSERT_TRUE(selector.Add(conn.m_pSender, conn.m_pManager, nullptr));

    auto pending = WaitAsync(selector);
    EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
    selector.Stop();
    ASSERT_EQ(pending.wait_for(500ms), std::future_status::ready);
    const CSets sets = pending.get();
    EXPECT_TRUE(sets.R.empty() && sets.W.empty() && sets.K.empty());

    CApiError error;
    EXPECT_FALSE(selector.Add(other.m_pSender, other.m_pManager, &error));
    EXPECT_EQ(error.m_nType, 0x301);
    EXPECT_EQ(error.m_nNumber, 104900);
    EXPECT_FALSE(error.m_sText.empty());
    EXPECT_EQ(selector.GetCount(), 1u);
}

TEST(SocketSelect, ServesManyConnectionsInOnePoll)
{
    // More connections than the poll set's first capacity.
    CLoopbackListener listener;
    std::vector<std::unique_ptr<CSelectConnection>> connections;
    CSocketSelect selector;
    for (int i = 0; i < 40; ++i) {
        connections.push_back(std::make_unique<CSelectConnection>(listener));
        ASSERT_TRUE(selector.Add(connections.back()->m_pSender, connections.back()->m_pManager,
                                 nullptr));
    }
    std::set<int> expected;
    for (int i = 0; i < 40; i += 7) {
        connections[i]->PeerWrite("x");
        expected.insert(connections[i]->Socket());
    }
    std::set<int> seen;
    EXPECT_TRUE(WaitUntil([&] {
        CSets sets;
        selector.Wait(sets.R, sets.W, sets.K);
        EXPECT_TRUE(sets.K.empty());
        seen.insert(sets.R.begin(), sets.R.end());
        return seen == expected;
    }));
    EXPECT_EQ(seen, expected);
}

}  // namespace
