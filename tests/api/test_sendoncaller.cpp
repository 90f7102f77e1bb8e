// Frames written by the thread that queues them: a manager whose connection a
// manager thread drives writes a frame straight to the socket when nothing is
// queued ahead of it, the channel carries data only and the frame is short,
// and wakes the manager thread only for what it leaves.  The manager thread
// here is a stand-in that the wake hook counts (and, where a test needs one,
// runs send steps when woken); the peer is a raw socket that parses frames.
// A group of posted requests (PostRequests) is queued at once and written
// after its last frame: on an encrypted channel one write for the group.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <utility>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/apiemptymessage.h"
#include "api/apiframe.h"
#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "api/xdrarchive.h"
#include "common/loopbacklistener.h"
#include "common/testkeychannel.h"
#include "common/waituntil.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "process/apiservermanager.h"
#include "process/transportmessages.h"

using namespace std::chrono_literals;

namespace {

struct TagItem {
    int32_t m_nTag = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(TagItem, QV_INT32(m_nTag));

struct NoHead {
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(NoHead);

using TagMsg = Api_Structure<NoHead, TagItem>;

// Bytes on the wire of a frame of n items (prefix, request header, count).
uint64_t FrameBytes(int nItems)
{
    return API_FRAME_PREFIX_SIZE + API_REQUEST_HEADER_SIZE + 4 + 4 * static_cast<uint64_t>(nItems);
}

// A socket sender that counts its writes to the socket.
class CWriteCountingSender : public SocketSender {
public:
    CWriteCountingSender() : SocketSender(0) {}
    long Send(const void* pData, unsigned nLen) override
    {
        m_nWrites.fetch_add(1);
        return SocketSender::Send(pData, nLen);
    }
    long SendPair(const void* p1, unsigned n1, const void* p2, unsigned n2) override
    {
        m_nWrites.fetch_add(1);
        return SocketSender::SendPair(p1, n1, p2, n2);
    }
    int Writes() const { return m_nWrites.load(); }

private:
    std::atomic<int> m_nWrites{0};
};

// The stand-in for the connection's manager thread: the wake hook counts its
// wake-ups; with Serve it runs send steps after each one, as the manager
// thread's write phase does (waiting for room when the socket is full), and
// never without one.
class CStandIn {
public:
    static void Hook(CManagerThread* pThread) { reinterpret_cast<CStandIn*>(pThread)->Woken(); }
    CManagerThread* AsThread() { return reinterpret_cast<CManagerThread*>(this); }
    int Wakes()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_nWakes;
    }
    void Serve(const std::shared_ptr<Api_Manager>& pManager, int nSocket)
    {
        m_Thread = std::thread([this, pManager, nSocket] {
            int nSeen = 0;
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(m_Mutex);
                    m_cv.wait(lock, [&] { return m_bStop || m_nWakes != nSeen; });
                    if (m_bStop)
                        return;
                    nSeen = m_nWakes;
                }
                while (pManager->IsConnected() && pManager->HasMoreToSend()) {
                    pManager->SendNext();
                    if (pManager->HasChannelBacklog()) {
                        pollfd fd{nSocket, POLLOUT, 0};
                        poll(&fd, 1, 10);
                    }
                }
            }
        });
    }
    ~CStandIn()
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_bStop = true;
        }
        m_cv.notify_all();
        if (m_Thread.joinable())
            m_Thread.join();
    }

private:
    void Woken()
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            ++m_nWakes;
        }
        m_cv.notify_all();
    }
    std::mutex m_Mutex;
    std::condition_variable m_cv;
    int m_nWakes = 0;
    bool m_bStop = false;
    std::thread m_Thread;
};

// One accepted connection whose manager the stand-in drives; the peer is a
// raw socket.  bSmallBuffers: socket buffers of a few KiB, so that a frame
// of some ten KiB fills them while the peer does not read.
struct CConnection {
    int m_nPeer = -1;
    int m_nSocket = -1;
    SocketSender* m_pSender = nullptr;  // owned by the channel
    std::shared_ptr<Api_Manager> m_pManager;

    CConnection(CLoopbackListener& listener, CStandIn& standIn, bool bSmallBuffers = false)
    {
        const auto sockets = listener.ConnectPair(true);
        m_nPeer = sockets.first;
        m_nSocket = sockets.second;
        if (bSmallBuffers) {
            const int nSize = 4096;
            setsockopt(m_nPeer, SOL_SOCKET, SO_RCVBUF, &nSize, sizeof(nSize));
            setsockopt(m_nSocket, SOL_SOCKET, SO_SNDBUF, &nSize, sizeof(nSize));
        }
        m_pSender = new SocketSender(0);
        m_pSender->Attach(m_nSocket, 0x7F000001);
        m_pManager = std::make_shared<Api_Manager>(0, false);
        m_pManager->Init(nullptr, nullptr, nullptr, nullptr, false);
        m_pManager->Attach(std::make_shared<XDRArchive>(new CSendReceiveBuffer(m_pSender, 4096, 4096), 1024, 1024),
                           nullptr);
        m_pManager->SetManagerThread(standIn.AsThread());
    }
    ~CConnection()
    {
        m_pManager->SetManagerThread(nullptr);
        m_pManager->Close(true);
        m_pManager->Shutdown();
        close(m_nPeer);
    }
    // Posts frames of nItems items each, tagged nFirstTag on, as one group.
    void PostGroup(int nFrames, int nItems, int32_t nFirstTag)
    {
        std::vector<ApiPostedRequest> group;
        for (int i = 0; i < nFrames; ++i) {
            auto* pMessage = new TagMsg(100, 1);
            pMessage->m_Items.resize(static_cast<size_t>(nItems));
            for (TagItem& item : pMessage->m_Items)
                item.m_nTag = nFirstTag + i;
            group.push_back(ApiPostedRequest{pMessage, 0});
        }
        m_pManager->PostRequests(group, API_FLAG_REQ_LIST);
    }
    // Queues a request frame of nItems items tagged nTag (no response).
    void Queue(int nItems, int32_t nTag)
    {
        auto* pMessage = new TagMsg(100, 1);
        pMessage->m_Items.resize(static_cast<size_t>(nItems));
        for (TagItem& item : pMessage->m_Items)
            item.m_nTag = nTag;
        ApiSendItem item;
        item.m_nFlags = API_FLAG_REQ_LIST | API_FLAG_OWNED | API_FLAG_NO_RESPONSE;
        item.m_nSequence = m_pManager->NextSequence();
        item.m_pMessage = pMessage;
        m_pManager->QueueSend(item, false);
    }
    int UnreadAtPeer() const
    {
        int nBytes = 0;
        ioctl(m_nPeer, FIONREAD, &nBytes);
        return nBytes;
    }
};

// A frame as the peer parsed it: its items' tag and count.
struct CParsedFrame {
    int32_t nTag = 0;
    int nItems = 0;
};

uint32_t BigEndian32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Reads frames from the peer's socket until nFrames have come or the time is
// up; a frame that is not whole and consistent (marker, lengths, one tag for
// all its items) fails the test.
std::vector<CParsedFrame> ReadFrames(int nPeer, size_t nFrames, std::chrono::milliseconds timeout = 30s)
{
    std::vector<CParsedFrame> frames;
    std::vector<unsigned char> bytes;
    size_t nAt = 0;
    const auto tEnd = std::chrono::steady_clock::now() + timeout;
    while (frames.size() < nFrames && std::chrono::steady_clock::now() < tEnd) {
        const size_t nHead = API_FRAME_PREFIX_SIZE + API_REQUEST_HEADER_SIZE + 4;
        if (bytes.size() - nAt >= nHead) {
            const unsigned char* p = bytes.data() + nAt;
            EXPECT_EQ(p[0], 0xFF) << "frame " << frames.size();
            const uint64_t nLength = BigEndian32(p + 12);
            const uint64_t nBody = BigEndian32(p + 28);
            const int nItems = static_cast<int>(BigEndian32(p + 32));
            EXPECT_EQ(nLength, API_REQUEST_HEADER_SIZE + nBody) << "frame " << frames.size();
            EXPECT_EQ(nBody, 4 + 4 * static_cast<uint64_t>(nItems)) << "frame " << frames.size();
            if (nLength != API_REQUEST_HEADER_SIZE + nBody || p[0] != 0xFF)
                return frames;
            if (bytes.size() - nAt >= API_FRAME_PREFIX_SIZE + nLength) {
                CParsedFrame frame;
                frame.nItems = nItems;
                frame.nTag = nItems > 0 ? static_cast<int32_t>(BigEndian32(p + nHead)) : 0;
                for (int i = 0; i < nItems; ++i) {
                    if (static_cast<int32_t>(BigEndian32(p + nHead + 4 * i)) != frame.nTag) {
                        ADD_FAILURE() << "frame " << frames.size() << " mixes items of other frames";
                        return frames;
                    }
                }
                frames.push_back(frame);
                nAt += API_FRAME_PREFIX_SIZE + nLength;
                continue;
            }
        }
        pollfd fd{nPeer, POLLIN, 0};
        if (poll(&fd, 1, 20) == 1) {
            unsigned char chunk[65536];
            const ssize_t n = read(nPeer, chunk, sizeof(chunk));
            if (n <= 0)
                break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
    }
    return frames;
}

// Reads nFrames frames tagged (thread << 16) | index at the peer while the
// threads queue them, then joins the threads: all came, each thread's in its
// order, and nothing is left to send.
void ExpectEveryThreadsFramesInOrder(CConnection& conn, std::vector<std::thread>& threads, size_t nFrames)
{
    const std::vector<CParsedFrame> frames = ReadFrames(conn.m_nPeer, nFrames);
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(frames.size(), nFrames);
    std::map<int, int> next;
    for (const CParsedFrame& frame : frames) {
        const int nThread = frame.nTag >> 16;
        const int nIndex = frame.nTag & 0xFFFF;
        EXPECT_EQ(nIndex, next[nThread]) << "thread " << nThread;
        next[nThread] = nIndex + 1;
    }
    EXPECT_FALSE(conn.m_pManager->HasMoreToSend());
}

// One end of an encrypted connection over the socket sender given, driven by
// the stand-in; its dispatcher answers nothing.
std::pair<std::shared_ptr<Api_Manager>, std::shared_ptr<EmptyApiServerManager>> EncryptedEnd(SocketSender* pSender,
                                                                                          bool bAccepted,
                                                                                          CStandIn& standIn)
{
    CGenericSendReceiveBuffer* pChannel = bAccepted ? NewTestServerChannel(pSender, CHANNEL_ALLOW_SALSA20)
                                                    : NewTestClientChannel(pSender, CHANNEL_ALLOW_SALSA20);
    auto pManager = std::make_shared<Api_Manager>(0, false);
    auto pDispatcher = std::make_shared<EmptyApiServerManager>(pManager);
    pManager->Init(nullptr, &TransportMessages(), &TransportMessages(), pDispatcher, false);
    pManager->Attach(std::make_shared<XDRArchive>(pChannel, 1024, 1024), nullptr);
    pManager->SetManagerThread(standIn.AsThread());
    return std::make_pair(pManager, pDispatcher);
}

class SendOnCaller : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Listener.IsListening());
        m_pfnSavedHook = Api_Manager::s_pfnWakeThread;
        Api_Manager::s_pfnWakeThread = &CStandIn::Hook;
    }
    void TearDown() override { Api_Manager::s_pfnWakeThread = m_pfnSavedHook; }

    CLoopbackListener m_Listener;
    CStandIn m_StandIn;

private:
    void (*m_pfnSavedHook)(CManagerThread*) = nullptr;
};

// An idle connection: the frame is on the wire when QueueSend returns, and
// the manager thread was not woken.  A manager that no thread drives keeps
// the frame queued for the send steps of its owner.
TEST_F(SendOnCaller, IdleConnectionWritesTheFrameOnTheCallingThread)
{
    CConnection conn(m_Listener, m_StandIn);
    conn.Queue(300, 7);
    EXPECT_FALSE(conn.m_pManager->HasMoreToSend());
    EXPECT_EQ(m_StandIn.Wakes(), 0);
    const std::vector<CParsedFrame> frames = ReadFrames(conn.m_nPeer, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].nTag, 7);
    EXPECT_EQ(frames[0].nItems, 300);

    conn.m_pManager->SetManagerThread(nullptr);
    conn.Queue(5, 8);
    EXPECT_TRUE(conn.m_pManager->HasMoreToSend());
    EXPECT_EQ(conn.UnreadAtPeer(), 0);
    while (conn.m_pManager->HasMoreToSend())
        conn.m_pManager->SendNext();
    const std::vector<CParsedFrame> later = ReadFrames(conn.m_nPeer, 1);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].nTag, 8);
}

// What the calling thread does not finish is the manager thread's, which is
// woken once: a frame longer than the calling thread writes (nothing of it
// on the wire), a frame the full socket takes only in part, and a frame
// queued behind one of those (no write, no second wake-up).  Once the manager
// thread's steps have run, the frames arrive whole and in queue order.
TEST_F(SendOnCaller, UnfinishedFramesAreLeftToTheManagerThread)
{
    const int nLongItems = static_cast<int>(Api_Manager::kCallingThreadFrameMax / 4);
    struct Case {
        const char* pszName;
        bool bSmallBuffers;
        int nItems;
        bool bSomethingWritten;
    };
    for (const Case& c : {Case{"long frame", false, nLongItems, false},
                          Case{"full socket", true, 20000, true}}) {
        SCOPED_TRACE(c.pszName);
        ASSERT_LE(FrameBytes(20000), Api_Manager::kCallingThreadFrameMax);
        CStandIn standIn;
        CConnection conn(m_Listener, standIn, c.bSmallBuffers);
        conn.Queue(c.nItems, 1);
        EXPECT_TRUE(conn.m_pManager->HasMoreToSend());
        EXPECT_EQ(standIn.Wakes(), 1);
        if (c.bSomethingWritten)
            EXPECT_TRUE(WaitUntil([&] { return conn.UnreadAtPeer() > 0; }));
        else
            EXPECT_EQ(conn.UnreadAtPeer(), 0);

        conn.Queue(3, 2);
        EXPECT_EQ(standIn.Wakes(), 1);

        // The stand-in answers the wake-up it has had.
        standIn.Serve(conn.m_pManager, conn.m_nSocket);
        const std::vector<CParsedFrame> frames = ReadFrames(conn.m_nPeer, 2);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].nTag, 1);
        EXPECT_EQ(frames[0].nItems, c.nItems);
        EXPECT_EQ(frames[1].nTag, 2);
        EXPECT_EQ(frames[1].nItems, 3);
    }
}

// Several threads queue frames of all sizes at once while the stand-in sends
// only when woken: every frame arrives whole (no items of one inside
// another), each thread's frames in the order it queued them, and none is
// left behind for want of a wake-up.
TEST_F(SendOnCaller, ConcurrentQueueingKeepsFramesWholeAndNoneBehind)
{
    constexpr int kThreads = 4;
    constexpr int kFramesEach = 150;
    CConnection conn(m_Listener, m_StandIn);
    m_StandIn.Serve(conn.m_pManager, conn.m_nSocket);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&conn, t] {
            for (int i = 0; i < kFramesEach; ++i) {
                // Mostly small frames, some of tens of KiB, now and then one
                // too long for the calling thread.
                const int nItems = i % 50 == 49 ? 40000 : i % 7 == 3 ? 9000 : 1 + (i * 37 + t) % 300;
                conn.Queue(nItems, (t << 16) | i);
            }
        });
    }
    ExpectEveryThreadsFramesInOrder(conn, threads, kThreads * kFramesEach);
}

// An encrypted channel: frames queued while the key exchange runs are the
// manager thread's (nothing goes out on the calling thread, not even the
// first byte); once the exchange has ended a frame goes out on the calling
// thread, and the peer reads it without a send step of this side.
TEST_F(SendOnCaller, EncryptedChannelWritesOnTheCallingThreadOnlyAfterItsKeyExchange)
{
    const auto sockets = m_Listener.ConnectPair(true);
    auto makeEnd = [](int nSocket, bool bAccepted, CStandIn& standIn) {
        auto* pSender = new SocketSender(0);
        pSender->Attach(nSocket, 0x7F000001);
        return EncryptedEnd(pSender, bAccepted, standIn);
    };
    CStandIn serverStandIn;
    auto client = makeEnd(sockets.first, false, m_StandIn);
    auto server = makeEnd(sockets.second, true, serverStandIn);
    Api_Manager& clientManager = *client.first;
    Api_Manager& serverManager = *server.first;
    auto post = [&] { clientManager.PostRequest(new Api_EmptyMessage(Api_Server_Manager::kKeepAliveId, 1), 0, 0); };

    post();
    EXPECT_EQ(m_StandIn.Wakes(), 1);
    int nUnread = -1;
    ioctl(sockets.second, FIONREAD, &nUnread);
    EXPECT_EQ(nUnread, 0);

    // The key exchange and the first frame, by the steps of both sides.
    ASSERT_TRUE(WaitUntil([&] {
        for (Api_Manager* pManager : {&clientManager, &serverManager}) {
            pManager->SendNext();
            pManager->ReceiveNext();
        }
        return serverManager.GetReceivedCount() == 1;
    }));
    EXPECT_TRUE(clientManager.GetArchive()->GetChannel()->IsEncrypted());

    const int nWakes = m_StandIn.Wakes();
    post();
    EXPECT_EQ(m_StandIn.Wakes(), nWakes);
    EXPECT_FALSE(clientManager.HasMoreToSend());
    EXPECT_TRUE(WaitUntil([&] {
        serverManager.ReceiveNext();
        return serverManager.GetReceivedCount() == 2;
    }));

    for (auto* pEnd : {&client, &server}) {
        pEnd->first->SetManagerThread(nullptr);
        pEnd->first->Close(true);
        pEnd->first->Shutdown();
    }
}

// Groups of posted requests, from several threads at once and larger than
// the send queue's limit, while the stand-in sends only when woken: every
// frame arrives whole, each thread's in the order it posted them, none is
// left behind, and nothing waits for good on the limit.
TEST_F(SendOnCaller, PostedGroupsArriveWholeInOrderAndNoneBehind)
{
    constexpr int kThreads = 3;
    constexpr int kFramesEach = 240;
    ASSERT_LT(Api_Manager::m_nMaxSendingQueueSize, 45);
    CConnection conn(m_Listener, m_StandIn);
    m_StandIn.Serve(conn.m_pManager, conn.m_nSocket);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&conn, t] {
            for (int i = 0, nGroup = 1; i < kFramesEach; i += nGroup, nGroup = nGroup % 45 + 7) {
                const int nFrames = std::min(nGroup, kFramesEach - i);
                conn.PostGroup(nFrames, 1 + (i * 13 + t) % 200, (t << 16) | i);
            }
        });
    }
    ExpectEveryThreadsFramesInOrder(conn, threads, kThreads * kFramesEach);
}

// On an encrypted channel whose key exchange has ended, a group of small
// posted requests goes out on the calling thread in one write (one packet
// of the channel), where the same requests posted one by one take a write
// each; the peer reads them all.
TEST_F(SendOnCaller, APostedGroupLeavesAnEncryptedChannelInOneWrite)
{
    const auto sockets = m_Listener.ConnectPair(true);
    CStandIn serverStandIn;
    auto* pCounting = new CWriteCountingSender();
    pCounting->Attach(sockets.first, 0x7F000001);
    auto* pServerSender = new SocketSender(0);
    pServerSender->Attach(sockets.second, 0x7F000001);
    auto client = EncryptedEnd(pCounting, false, m_StandIn);
    auto server = EncryptedEnd(pServerSender, true, serverStandIn);
    Api_Manager& clientManager = *client.first;
    Api_Manager& serverManager = *server.first;
    auto keepAlive = [] { return new Api_EmptyMessage(Api_Server_Manager::kKeepAliveId, 1); };

    // The key exchange and a first frame, by the steps of both sides.
    clientManager.PostRequest(keepAlive(), 0, 0);
    ASSERT_TRUE(WaitUntil([&] {
        for (Api_Manager* pManager : {&clientManager, &serverManager}) {
            pManager->SendNext();
            pManager->ReceiveNext();
        }
        return serverManager.GetReceivedCount() == 1;
    }));
    ASSERT_FALSE(clientManager.HasMoreToSend());

    constexpr int kGroup = 8;   // the peer keeps what it reads: at most 20 before it stops reading
    ASSERT_LE(kGroup, Api_Manager::m_nMaxSendingQueueSize);
    const auto received = [&](int nCount) {
        return WaitUntil([&] {
            serverManager.ReceiveNext();
            return serverManager.GetReceivedCount() == nCount;
        });
    };
    int nWrites = pCounting->Writes();
    std::vector<ApiPostedRequest> group;
    for (int i = 0; i < kGroup; ++i)
        group.push_back(ApiPostedRequest{keepAlive(), 0});
    clientManager.PostRequests(group, 0);
    EXPECT_FALSE(clientManager.HasMoreToSend());
    EXPECT_EQ(pCounting->Writes() - nWrites, 1);
    EXPECT_TRUE(received(1 + kGroup));

    nWrites = pCounting->Writes();
    for (int i = 0; i < kGroup; ++i)
        clientManager.PostRequest(keepAlive(), 0, 0);
    EXPECT_EQ(pCounting->Writes() - nWrites, kGroup);
    EXPECT_TRUE(received(1 + 2 * kGroup));

    for (auto* pEnd : {&client, &server}) {
        pEnd->first->SetManagerThread(nullptr);
        pEnd->first->Close(true);
        pEnd->first->Shutdown();
    }
}

// On a plain channel too: a group of small posted requests leaves in one
// write (the frames gather in the archive's write block until the last),
// where the same requests posted one by one take a write each.
TEST_F(SendOnCaller, APostedGroupLeavesAPlainChannelInOneWrite)
{
    const auto sockets = m_Listener.ConnectPair(true);
    auto* pCounting = new CWriteCountingSender();
    pCounting->Attach(sockets.second, 0x7F000001);
    auto pManager = std::make_shared<Api_Manager>(0, false);
    pManager->Init(nullptr, nullptr, nullptr, nullptr, false);
    pManager->Attach(std::make_shared<XDRArchive>(new CSendReceiveBuffer(pCounting, 4096, 4096), 1024, 1024),
                     nullptr);
    pManager->SetManagerThread(m_StandIn.AsThread());

    constexpr int kGroup = 8;
    constexpr int kItems = 20;   // the group's frames within the 1024-byte write block
    ASSERT_LE(kGroup * FrameBytes(kItems), 1024u);
    ASSERT_LE(kGroup, Api_Manager::m_nMaxSendingQueueSize);
    const auto post = [&](bool bAsGroup, int32_t nFirstTag) {
        std::vector<ApiPostedRequest> group;
        for (int i = 0; i < kGroup; ++i) {
            auto* pMessage = new TagMsg(100, 1);
            pMessage->m_Items.resize(kItems);
            for (TagItem& item : pMessage->m_Items)
                item.m_nTag = nFirstTag + i;
            if (bAsGroup)
                group.push_back(ApiPostedRequest{pMessage, 0});
            else
                pManager->PostRequest(pMessage, 0, API_FLAG_REQ_LIST);
        }
        if (bAsGroup)
            pManager->PostRequests(group, API_FLAG_REQ_LIST);
    };
    for (const bool bAsGroup : {true, false}) {
        SCOPED_TRACE(bAsGroup ? "group" : "one by one");
        const int nWrites = pCounting->Writes();
        post(bAsGroup, bAsGroup ? 10 : 20);
        EXPECT_FALSE(pManager->HasMoreToSend());
        EXPECT_EQ(pCounting->Writes() - nWrites, bAsGroup ? 1 : kGroup);
        const std::vector<CParsedFrame> frames = ReadFrames(sockets.first, kGroup);
        ASSERT_EQ(frames.size(), static_cast<size_t>(kGroup));
        for (int i = 0; i < kGroup; ++i) {
            EXPECT_EQ(frames[i].nTag, (bAsGroup ? 10 : 20) + i);
            EXPECT_EQ(frames[i].nItems, kItems);
        }
    }
    EXPECT_EQ(m_StandIn.Wakes(), 0);

    pManager->SetManagerThread(nullptr);
    pManager->Close(true);
    pManager->Shutdown();
    close(sockets.first);
}

}  // namespace
