// The plain channel over real loopback sockets and over memory blocks:
// buffered sends, all-or-nothing receives, block growth and compaction.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/bandwidthcontrol.h"
#include "api/buffersender.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"

namespace {

// A connected TCP pair on 127.0.0.1: the accepted end goes into a channel,
// the test plays the peer on the other end (blocking).
class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int nListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(nListen, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(nListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ASSERT_EQ(listen(nListen, 4), 0);
        socklen_t nLen = sizeof(addr);
        ASSERT_EQ(getsockname(nListen, reinterpret_cast<sockaddr*>(&addr), &nLen), 0);
        m_nPeer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(m_nPeer, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        m_nAccepted = accept(nListen, nullptr, nullptr);
        ASSERT_GE(m_nAccepted, 0);
        close(nListen);
    }
    void TearDown() override
    {
        if (m_nPeer >= 0)
            close(m_nPeer);
    }

    // A channel over the accepted socket (the channel owns it).
    CSendReceiveBuffer* MakeChannel(unsigned nSend, unsigned nReceive, int nMaxPerCall = 0)
    {
        auto* pSender = new SocketSender(nMaxPerCall);
        pSender->Attach(m_nAccepted, INADDR_LOOPBACK);
        m_nAccepted = -1;
        return new CSendReceiveBuffer(pSender, nSend, nReceive);
    }

    void PeerWrite(const std::string& s)
    {
        ASSERT_EQ(write(m_nPeer, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // Reads exactly n bytes from the peer end (blocking).
    std::string PeerRead(size_t n)
    {
        std::string s(n, '\0');
        size_t nDone = 0;
        while (nDone < n) {
            ssize_t r = read(m_nPeer, &s[nDone], n - nDone);
            if (r <= 0)
                break;
            nDone += static_cast<size_t>(r);
        }
        s.resize(nDone);
        return s;
    }
    // Reads what the peer end can read now without waiting; appends it to
    // the string when one is given.  Answers the number of bytes read.
    size_t PeerAvailable(std::string* pOut = nullptr)
    {
        // One buffer for every call: the drain loops call this thousands of
        // times.
        std::vector<char>& buf = m_PeerBuffer;
        buf.resize(1 << 20);
        size_t nTotal = 0;
        for (;;) {
            ssize_t r = recv(m_nPeer, buf.data(), buf.size(), MSG_DONTWAIT);
            if (r <= 0)
                break;
            nTotal += static_cast<size_t>(r);
            if (pOut)
                pOut->append(buf.data(), static_cast<size_t>(r));
        }
        return nTotal;
    }
    // Waits until the channel's socket has bytes to read.
    void WaitReadable(CGenericSendReceiveBuffer* pChannel)
    {
        pollfd pfd{static_cast<SocketSender*>(pChannel->GetSender())->GetSocket(), POLLIN, 0};
        poll(&pfd, 1, 2000);
    }
    // Receives with retries until the bytes arrived.
    bool ReceiveAll(CGenericSendReceiveBuffer* pChannel, void* pDst, unsigned nLen)
    {
        for (int i = 0; i < 200; ++i) {
            if (pChannel->Receive(pDst, nLen))
                return true;
            WaitReadable(pChannel);
        }
        return false;
    }
    // Fills the socket's outgoing buffers until the kernel takes nothing more.
    void FillSocket(CGenericSendReceiveBuffer* pChannel)
    {
        int nSocket = static_cast<SocketSender*>(pChannel->GetSender())->GetSocket();
        std::vector<char> junk(65536, 'j');
        // Small fixed buffers on both ends: the kernel then does not grow
        // them while the test runs, which would let the socket take more.
        const int nSmall = 8192;
        setsockopt(nSocket, SOL_SOCKET, SO_SNDBUF, &nSmall, sizeof(nSmall));
        setsockopt(m_nPeer, SOL_SOCKET, SO_RCVBUF, &nSmall, sizeof(nSmall));
        // Until the socket stays full: loopback keeps moving bytes into the
        // peer's receive buffer for a while (longer on a loaded machine).
        int nQuietRounds = 0;
        for (int nRound = 0; nRound < 400 && nQuietRounds < 3; ++nRound) {
            bool bTook = false;
            while (send(nSocket, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
                bTook = true;
            nQuietRounds = bTook ? 0 : nQuietRounds + 1;
            usleep(5000);
        }
    }
    static std::string Pattern(size_t n, char cBase = 'a')
    {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>(cBase + i % 23);
        return s;
    }

    int m_nPeer = -1;
    std::vector<char> m_PeerBuffer;
    int m_nAccepted = -1;
};

TEST_F(ChannelTest, SendsAndReceivesOverSocket)
{
    std::unique_ptr<CSendReceiveBuffer> pChannel(MakeChannel(1024, 1024));
    EXPECT_TRUE(pChannel->IsConnected());
    EXPECT_FALSE(pChannel->IsEncrypted());
    EXPECT_FALSE(pChannel->GetHandshakeState());
    EXPECT_FALSE(pChannel->IsThrottled());
    EXPECT_TRUE(pChannel->GetSender()->IsAccepted());
    EXPECT_EQ(pChannel->GetSender()->GetPeerAddress(), uint64_t(INADDR_LOOPBACK));

    EXPECT_TRUE(pChannel->Send("hello", 5, false));
    EXPECT_FALSE(pChannel->HasPendingSend());
    EXPECT_EQ(PeerRead(5), "hello");

    // One refill pulls all 10 bytes; the later reads come from memory.
    PeerWrite("0123456789");
    char buf[8] = {};
    ASSERT_TRUE(ReceiveAll(pChannel.get(), buf, 4));
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_TRUE(pChannel->HasPendingReceive());
    const uint64_t nCalls = pChannel->GetReceiveCallCount();
    const uint64_t nProgress = pChannel->GetReceiveProgressCount();
    ASSERT_TRUE(pChannel->Receive(buf, 6));
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_FALSE(pChannel->HasPendingReceive());
    EXPECT_EQ(pChannel->GetReceiveCallCount(), nCalls + 1);
    EXPECT_EQ(pChannel->GetReceiveProgressCount(), nProgress + 1);
}

TEST_F(ChannelTest, ReceiveIsAllOrNothing)
{
    std::unique_ptr<CSendReceiveBuffer> pChannel(MakeChannel(1024, 1024));
    PeerWrite("ABCDEF");
    char buf[8] = {};
    ASSERT_TRUE(ReceiveAll(pChannel.get(), buf, 4));
    // 2 bytes wait and the socket has none: nothing is delivered, the
    // attempt counts, progress does not.
    const uint64_t nCalls = pChannel->GetReceiveCallCount();
    const uint64_t nProgress = pChannel->GetReceiveProgressCount();
    memset(buf, 0, sizeof(buf));
    EXPECT_FALSE(pChannel->Receive(buf, 4));
    EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
    EXPECT_TRUE(pChannel->HasPendingReceive());
    EXPECT_EQ(pChannel->GetReceiveCallCount(), nCalls + 1);
    EXPECT_EQ(pChannel->GetReceiveProgressCount(), nProgress);
    EXPECT_FALSE(pChannel->GetSender()->LastReceiveMoved());

    PeerWrite("GH");
    ASSERT_TRUE(ReceiveAll(pChannel.get(), buf, 4));
    EXPECT_EQ(std::string(buf, 4), "EFGH");
}

TEST_F(ChannelTest, ReceiveCompactsAndGrowsBlock)
{
    std::unique_ptr<CSendReceiveBuffer> pChannel(MakeChannel(1024, 1024));
    const std::string sData = Pattern(1000) + Pattern(600, 'A');
    PeerWrite(sData.substr(0, 1000));
    std::string sGot(1600, '\0');
    ASSERT_TRUE(ReceiveAll(pChannel.get(), &sGot[0], 600));
    // 400 bytes wait at offset 600; a read of 1000 moves them to the front
    // and appends behind them.
    PeerWrite(sData.substr(1000));
    ASSERT_TRUE(ReceiveAll(pChannel.get(), &sGot[600], 1000));
    EXPECT_EQ(sGot, sData);

    // A read larger than the block grows it.
    const std::string sBig = Pattern(5000, 'K');
    PeerWrite(sBig);
    std::string sBigGot(5000, '\0');
    ASSERT_TRUE(ReceiveAll(pChannel.get(), &sBigGot[0], 5000));
    EXPECT_EQ(sBigGot, sBig);
    EXPECT_FALSE(pChannel->HasPendingReceive());
}

TEST_F(ChannelTest, LargeSendGrowsBlockWhenSocketTakesNothing)
{
    std::unique_ptr<CSendReceiveBuffer> pChannel(MakeChannel(1024, 1024));
    FillSocket(pChannel.get());
    const std::string sData = Pattern(3000, 'A');
    EXPECT_TRUE(pChannel->Send(sData.data(), 3000, false));
    EXPECT_TRUE(pChannel->HasPendingSend());
    // More data cannot be taken while the 3000 bytes wait.
    EXPECT_FALSE(pChannel->Send("x", 1, false));

    // Drain the peer; pushes with no new data deliver the rest in order
    // behind the filler bytes.
    std::string sGot;
    for (int i = 0; i < 500 && pChannel->HasPendingSend(); ++i) {
        PeerAvailable(&sGot);
        usleep(1000);
        EXPECT_TRUE(pChannel->Send(nullptr, 0, false));
    }
    EXPECT_FALSE(pChannel->HasPendingSend());
    for (int i = 0; i < 500 && (sGot.size() < 3000 ||
                                sGot.compare(sGot.size() - 3000, 3000, sData) != 0);
         ++i) {
        PeerAvailable(&sGot);
        usleep(1000);
    }
    ASSERT_GE(sGot.size(), 3000u);
    EXPECT_EQ(sGot.substr(sGot.size() - 3000), sData);
    EXPECT_EQ(sGot.find_first_not_of('j'), sGot.size() - 3000);
}

TEST_F(ChannelTest, FullBlockRefusesNewDataAndPushesPending)
{
    std::unique_ptr<CSendReceiveBuffer> pChannel(MakeChannel(1024, 1024));
    FillSocket(pChannel.get());
    const std::string s400 = Pattern(400, 'A');
    const std::string s800 = Pattern(800, '0');
    EXPECT_TRUE(pChannel->Send(s400.data(), 400, false));
    EXPECT_TRUE(pChannel->HasPendingSend());

    // Make room in the socket, then offer 800 bytes: they do not fit beside
    // the 400 pending ones, so they stay with the caller while the 400 go.
    std::string sGot;
    for (int i = 0; i < 500 && pChannel->HasPendingSend(); ++i) {
        PeerAvailable(&sGot);
        usleep(1000);
        EXPECT_FALSE(pChannel->Send(s800.data(), 800, false));
    }
    EXPECT_FALSE(pChannel->HasPendingSend());
    EXPECT_TRUE(pChannel->Send(s800.data(), 800, false));
    EXPECT_FALSE(pChannel->HasPendingSend());
    const std::string sExpected = s400 + s800;
    for (int i = 0; i < 500 && (sGot.size() < sExpected.size() ||
                                sGot.compare(sGot.size() - sExpected.size(), sExpected.size(),
                                             sExpected) != 0);
         ++i) {
        PeerAvailable(&sGot);
        usleep(1000);
    }
    ASSERT_GE(sGot.size(), sExpected.size());
    EXPECT_EQ(sGot.substr(sGot.size() - sExpected.size()), sExpected);
    EXPECT_EQ(sGot.find_first_not_of('j'), sGot.size() - sExpected.size());
}

TEST_F(ChannelTest, PartialPushesKeepOrder)
{
    // At most 600 bytes per send call: the first send leaves 400 pending at
    // offset 600, the second moves them to the front to make room.
    std::unique_ptr<CSendReceiveBuffer> pChannel(MakeChannel(1024, 1024, 600));
    const std::string s1 = Pattern(1000, 'a');
    const std::string s2 = Pattern(500, 'A');
    EXPECT_TRUE(pChannel->Send(s1.data(), 1000, false));
    EXPECT_TRUE(pChannel->HasPendingSend());
    EXPECT_TRUE(pChannel->Send(s2.data(), 500, false));
    EXPECT_TRUE(pChannel->Send(nullptr, 0, false));
    EXPECT_FALSE(pChannel->HasPendingSend());
    EXPECT_EQ(PeerRead(1500), s1 + s2);
}

TEST_F(ChannelTest, PeerCloseLeavesChannelConnected)
{
    std::unique_ptr<CSendReceiveBuffer> pChannel(MakeChannel(1024, 1024));
    close(m_nPeer);
    m_nPeer = -1;
    WaitReadable(pChannel.get());
    char buf[4];
    EXPECT_FALSE(pChannel->Receive(buf, 4));
    EXPECT_FALSE(pChannel->GetSender()->LastReceiveMoved());
    // The end of the stream is seen; closing is the manager thread's.
    EXPECT_TRUE(pChannel->GetSender()->PeerEnded());
    EXPECT_TRUE(pChannel->IsConnected());
}

TEST_F(ChannelTest, CloseSoftThenHard)
{
    std::unique_ptr<CSendReceiveBuffer> pChannel(MakeChannel(1024, 1024));
    auto* pSender = static_cast<SocketSender*>(pChannel->GetSender());
    pChannel->Close(false);
    EXPECT_FALSE(pChannel->IsConnected());
    // The socket stays open: the peer sees no end of stream yet.
    EXPECT_NE(pSender->GetSocket(), -1);
    pollfd pfd{m_nPeer, POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 50), 0);
    pChannel->Close(true);
    EXPECT_EQ(pSender->GetSocket(), -1);
    char c;
    EXPECT_EQ(read(m_nPeer, &c, 1), 0);
}

TEST_F(ChannelTest, BandwidthControlLimitsPushes)
{
    std::unique_ptr<CSendReceiveBuffer> pChannel(MakeChannel(1024, 1024));
    CBandwidthControl control;
    control.SetLimit(1024);
    pChannel->SetBandwidthControl(&control);
    const std::string sData = Pattern(4000);
    EXPECT_TRUE(pChannel->Send(sData.data(), 4000, false));
    EXPECT_TRUE(pChannel->HasPendingSend());
    EXPECT_TRUE(pChannel->IsThrottled());
    EXPECT_EQ(PeerRead(1024), sData.substr(0, 1024));
    // Within the same second nothing more goes out.
    EXPECT_TRUE(pChannel->Send(nullptr, 0, false));
    EXPECT_EQ(PeerAvailable(), 0u);

    pChannel->SetBandwidthControl(nullptr);
    EXPECT_FALSE(pChannel->IsThrottled());
    EXPECT_TRUE(pChannel->Send(nullptr, 0, false));
    EXPECT_FALSE(pChannel->HasPendingSend());
    EXPECT_EQ(PeerRead(4000 - 1024), sData.substr(1024));
}

TEST_F(ChannelTest, ReceiveSomeHandsOverWaitingBytesThenReadsLargeRestsInPlace)
{
    std::unique_ptr<CSendReceiveBuffer> pChannel(MakeChannel(1024, 1024));
    // Nothing there: no bytes, the attempt counts, progress does not, and
    // it is no end of the peer's stream.
    char c = 0;
    uint64_t nCalls = pChannel->GetReceiveCallCount();
    uint64_t nProgress = pChannel->GetReceiveProgressCount();
    EXPECT_EQ(pChannel->ReceiveSome(&c, 1), 0u);
    EXPECT_EQ(pChannel->GetReceiveCallCount(), nCalls + 1);
    EXPECT_EQ(pChannel->GetReceiveProgressCount(), nProgress);
    EXPECT_FALSE(pChannel->GetSender()->PeerEnded());

    // Ten bytes buffered by a small receive, then a rest far larger than the
    // block: the first call hands over the six waiting bytes, later calls
    // read from the socket straight into the destination.
    PeerWrite("0123456789");
    char head[4];
    ASSERT_TRUE(ReceiveAll(pChannel.get(), head, 4));
    const std::string sBig = Pattern(300000, 'A');
    std::string sGot(6 + sBig.size(), '\0');
    nCalls = pChannel->GetReceiveCallCount();
    nProgress = pChannel->GetReceiveProgressCount();
    EXPECT_EQ(pChannel->ReceiveSome(&sGot[0], static_cast<unsigned>(sGot.size())), 6u);
    std::thread writer([&] { PeerWrite(sBig); });
    size_t nDone = 6;
    int nFruitless = 0;
    while (nDone < sGot.size() && nFruitless < 200) {
        const unsigned n = pChannel->ReceiveSome(&sGot[nDone], static_cast<unsigned>(sGot.size() - nDone));
        if (n == 0) {
            ++nFruitless;
            WaitReadable(pChannel.get());
        }
        nDone += n;
    }
    writer.join();
    EXPECT_EQ(sGot, "456789" + sBig);
    EXPECT_FALSE(pChannel->HasPendingReceive());
    EXPECT_GT(pChannel->GetReceiveCallCount(), nCalls);
    EXPECT_GT(pChannel->GetReceiveProgressCount(), nProgress);

    // Small requests are served through the block, which reads ahead.
    PeerWrite("abcdefgh");
    WaitReadable(pChannel.get());
    char small[3];
    ASSERT_EQ(pChannel->ReceiveSome(small, 3), 3u);
    EXPECT_EQ(std::string(small, 3), "abc");
    EXPECT_TRUE(pChannel->HasPendingReceive());
    char rest[8];
    EXPECT_EQ(pChannel->ReceiveSome(rest, 8), 5u);
    EXPECT_EQ(std::string(rest, 5), "defgh");
}

TEST_F(ChannelTest, SendDirectPutsTheHeadFirstAndLeavesWhatTheSocketRefusesWithTheCaller)
{
    // At most 600 bytes per send call: bytes of an earlier send still wait
    // in the block when the head and the data come.
    std::unique_ptr<CSendReceiveBuffer> pChannel(MakeChannel(1024, 1024, 600));
    const std::string sEarlier = Pattern(1000, 'e');
    ASSERT_TRUE(pChannel->Send(sEarlier.data(), 1000, false));
    ASSERT_TRUE(pChannel->HasPendingSend());
    const std::string sHead = "HEAD";
    const std::string sData = Pattern(5000, 'D');
    unsigned nMoved = 99;
    ASSERT_TRUE(pChannel->SendDirect(sHead.data(), 4, sData.data(), 5000, &nMoved));
    size_t nDone = nMoved;
    for (int i = 0; i < 100 && nDone < sData.size(); ++i) {
        ASSERT_TRUE(pChannel->SendDirect(nullptr, 0, sData.data() + nDone,
                                         static_cast<unsigned>(sData.size() - nDone), &nMoved));
        nDone += nMoved;
    }
    ASSERT_EQ(nDone, sData.size());
    EXPECT_TRUE(pChannel->Send(nullptr, 0, false));
    EXPECT_FALSE(pChannel->HasPendingSend());
    EXPECT_EQ(PeerRead(1000 + 4 + 5000), sEarlier + sHead + sData);
}

TEST_F(ChannelTest, SendDirectOnAFullSocketReportsTheCallersBytesAsPending)
{
    std::unique_ptr<CSendReceiveBuffer> pChannel(MakeChannel(1024, 1024));
    FillSocket(pChannel.get());
    const std::string sHead = Pattern(40, 'h');
    // Many times what the socket's small buffers hold.
    const unsigned nData = 256 * 1024;
    const std::string sData = Pattern(nData, 'X');
    unsigned nMoved = 0;
    // The head is taken (sent or queued); of the data the full socket takes
    // at most a part, and the channel says that bytes wait.
    ASSERT_TRUE(pChannel->SendDirect(sHead.data(), 40, sData.data(), nData, &nMoved));
    ASSERT_LT(nMoved, sData.size());
    EXPECT_TRUE(pChannel->HasPendingSend());

    // The peer drains while the rest is offered again, until all is gone.
    // Through the small buffers each round moves a few KiB, and loopback
    // opens the window again only after a delay (about 150 KB a second).
    std::string sGot;
    size_t nDone = nMoved;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (nDone < sData.size() && std::chrono::steady_clock::now() < deadline) {
        PeerAvailable(&sGot);
        ASSERT_TRUE(pChannel->SendDirect(nullptr, 0, sData.data() + nDone,
                                         static_cast<unsigned>(sData.size() - nDone), &nMoved));
        nDone += nMoved;
        EXPECT_EQ(pChannel->HasPendingSend(), nDone < sData.size());
        if (nMoved == 0)
            usleep(1000);
    }
    ASSERT_EQ(nDone, sData.size());
    EXPECT_FALSE(pChannel->HasPendingSend());
    // Filler first, then the head and the data in order.
    const std::string sExpected = sHead + sData;
    auto arrived = [&] {
        const size_t nFiller = sGot.find_first_not_of('j');
        return nFiller == std::string::npos ? 0 : sGot.size() - nFiller;
    };
    while (arrived() < sExpected.size() && std::chrono::steady_clock::now() < deadline) {
        if (PeerAvailable(&sGot) == 0)
            usleep(1000);
    }
    ASSERT_EQ(arrived(), sExpected.size());
    EXPECT_TRUE(sGot.compare(sGot.size() - sExpected.size(), sExpected.size(), sExpected) == 0);
}

TEST_F(ChannelTest, SendDirectUnderBandwidthControlGoesThroughTheBlock)
{
    std::unique_ptr<CSendReceiveBuffer> pChannel(MakeChannel(1024, 1024));
    CBandwidthControl control;
    control.SetLimit(1024);
    pChannel->SetBandwidthControl(&control);
    const std::string sData = Pattern(4000);
    unsigned nMoved = 0;
    ASSERT_TRUE(pChannel->SendDirect("hd", 2, sData.data(), 4000, &nMoved));
    // All of it was taken (queued) and only the window's worth went out.
    EXPECT_EQ(nMoved, 4000u);
    EXPECT_TRUE(pChannel->IsThrottled());
    EXPECT_EQ(PeerRead(1024), ("hd" + sData).substr(0, 1024));
    pChannel->SetBandwidthControl(nullptr);
    EXPECT_TRUE(pChannel->Send(nullptr, 0, false));
    EXPECT_EQ(PeerRead(4002 - 1024), ("hd" + sData).substr(1024));
}

// ---- memory blocks ----------------------------------------------------------

TEST(BufferSenderTest, ChannelOverMemoryBlocks)
{
    // A datagram of 10 bytes in a zero-filled 16-byte input block.
    unsigned char input[16] = {};
    memcpy(input, "datagram!!", 10);
    unsigned char output[12];
    memset(output, 0xEE, sizeof(output));
    auto* pSender = new BufferSender(input, sizeof(input), output, sizeof(output));
    CSendReceiveBuffer channel(pSender, 1024, 1024);

    char buf[16];
    ASSERT_TRUE(channel.Receive(buf, 8));
    EXPECT_EQ(std::string(buf, 8), "datagram");
    ASSERT_TRUE(channel.Receive(buf, 8));
    EXPECT_EQ(std::string(buf, 8), std::string("!!\0\0\0\0\0\0", 8));

    // The output block takes 12 bytes; the rest stays pending.
    EXPECT_TRUE(channel.Send("reply to you", 12, false));
    EXPECT_FALSE(channel.HasPendingSend());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(output), 12), "reply to you");
    EXPECT_TRUE(channel.Send("more", 4, false));
    EXPECT_TRUE(channel.HasPendingSend());
    EXPECT_EQ(pSender->GetWritePosition(), 12);

    EXPECT_FALSE(channel.IsConnected());
    EXPECT_EQ(pSender->GetPeerAddress(), 0u);
    EXPECT_TRUE(pSender->LastSendMoved());
    EXPECT_TRUE(pSender->LastReceiveMoved());
    EXPECT_EQ(pSender->GetLastErrno(), 0);
    EXPECT_FALSE(pSender->IsAccepted());
}

TEST(BufferSenderTest, PairOfBlocksStopsWhereTheOutputIsFull)
{
    unsigned char output[10];
    BufferSender sender(nullptr, 0, output, sizeof(output));
    // The first block does not fit: the second is not started.
    EXPECT_EQ(sender.SendPair("0123456789AB", 12, "xy", 2), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(output), 10), "0123456789");
    unsigned char wide[16];
    BufferSender roomy(nullptr, 0, wide, sizeof(wide));
    EXPECT_EQ(roomy.SendPair("abc", 3, "defghijklmnopqrstu", 18), 16);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(wide), 16), "abcdefghijklmnop");
    EXPECT_EQ(roomy.SendPair(nullptr, 0, "z", 1), 0);
}

TEST(BufferSenderTest, ReceiveBlockReadsAheadOnceAStreamArrives)
{
    // Values of 4 bytes from a long input, through a 1 KiB receive block:
    // the first two refills take a block each; the block, full twice in a
    // row, then grows to kReadAheadSize and the next refill takes that much.
    std::vector<unsigned char> input(200000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<unsigned char>(i % 251);
    auto* pSender = new BufferSender(input.data(), static_cast<int>(input.size()), nullptr, 0);
    CSendReceiveBuffer channel(pSender, 1024, 1024);
    std::vector<int> positions;
    unsigned char value[4];
    for (size_t nOffset = 0; nOffset < 3 * 1024; nOffset += 4) {
        ASSERT_TRUE(channel.Receive(value, 4));
        ASSERT_EQ(value[3], static_cast<unsigned char>((nOffset + 3) % 251));
        if (positions.empty() || positions.back() != pSender->GetReadPosition())
            positions.push_back(pSender->GetReadPosition());
    }
    EXPECT_EQ(positions, (std::vector<int>{1024, 2048, 2048 + static_cast<int>(CSendReceiveBuffer::kReadAheadSize)}));

    // One refill of a datagram: the block keeps its size.
    unsigned char datagram[64] = {1, 2, 3, 4};
    auto* pDatagram = new BufferSender(datagram, sizeof(datagram), nullptr, 0);
    CSendReceiveBuffer small(pDatagram, 1024, 1024);
    ASSERT_TRUE(small.Receive(value, 4));
    ASSERT_TRUE(small.Receive(value, 4));
    EXPECT_EQ(pDatagram->GetReadPosition(), 64);
    EXPECT_TRUE(small.HasPendingReceive());
}

TEST(BufferSenderTest, ReceivePastInputReadsZeros)
{
    const unsigned char input[4] = {1, 2, 3, 4};
    BufferSender sender(input, sizeof(input), nullptr, 0);
    unsigned char buf[8];
    memset(buf, 0xEE, sizeof(buf));
    EXPECT_EQ(sender.Receive(buf, 3), 3);
    EXPECT_EQ(sender.Receive(buf, 8), 8);
    const unsigned char expected[8] = {4, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(buf, expected, 8), 0);
    EXPECT_EQ(sender.GetReadPosition(), 4);
    EXPECT_EQ(sender.Send("x", 1), 0);
}

TEST(BufferSenderTest, EmptyBlocksGrowOnFirstUse)
{
    unsigned char input[2000];
    for (size_t i = 0; i < sizeof(input); ++i)
        input[i] = static_cast<unsigned char>(i * 7);
    auto* pSender = new BufferSender(input, sizeof(input), nullptr, 0);
    CSendReceiveBuffer channel(pSender, 0, 0);
    unsigned char buf[2000];
    ASSERT_TRUE(channel.Receive(buf, 1500));
    ASSERT_TRUE(channel.Receive(buf + 1500, 500));
    EXPECT_EQ(memcmp(buf, input, sizeof(input)), 0);
    // A zero-length receive delivers at once.
    EXPECT_TRUE(channel.Receive(buf, 0));
}

} // namespace
