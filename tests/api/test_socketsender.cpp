// The TCP sender on loopback: connecting and its failures, accepted sockets,
// socket options, error handling of send and receive, and the class-wide
// transfer rates.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/socketsender.h"
#include "common/shortwaits.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"

namespace {

// A listening socket on 127.0.0.1 with a free port.
struct Listener {
    // Port 0 in the zeroed address lets the kernel choose a free port. It is known only after
    // bind, so getsockname reads it back, and ntohs turns it into the host order that the tests
    // pass to Connect.
    explicit Listener(int nBacklog = 8)
    {
        m_nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_nSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(m_nSocket, nBacklog);
        socklen_t nLen = sizeof(addr);
        getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&addr), &nLen);
        m_nPort = ntohs(addr.sin_port);
    }
    ~Listener()
    {
        if (m_nSocket >= 0)
            close(m_nSocket);
    }
    // Blocks until a connection is queued. The caller owns the returned descriptor and has to
    // close it or hand it to a sender.
    int Accept() { return accept(m_nSocket, nullptr, nullptr); }

    int m_nSocket = -1;
    int m_nPort = 0;
};

bool EndsWith(const std::string& s, const std::string& sTail)
{
    // The size test comes first because the subtraction is unsigned and would wrap for a tail
    // longer than the string. With 5 characters and a tail of 3, the comparison starts at offset
    // 2.
    return s.size() >= sTail.size() && s.compare(s.size() - sTail.size(), sTail.size(), sTail) == 0;
}

// Connects a sender and accepts the other end; answers the accepted socket.
int ConnectPair(SocketSender& sender, Listener& listener)
{
    CApiError err;
    // Connecting before accepting on one thread does not deadlock: the kernel completes the
    // handshake for a listening socket and queues the connection until Accept fetches it. A
    // failure is recorded here and answered with -1, which callers check before using the socket.
    if (!sender.Connect("127.0.0.1", listener.m_nPort, &err)) {
        ADD_FAILURE() << err.m_sText;
        return -1;
    }
    return listener.Accept();
}

TEST(SocketSenderTest, ConnectsToLoopback)
{
    Listener listener;
    SocketSender sender(0);
    CApiError err;
    ASSERT_TRUE(sender.Connect("localhost", listener.m_nPort, &err)) << err.m_sText;
    EXPECT_EQ(err.m_nNumber, 0);
    EXPECT_TRUE(sender.IsConnected());
    EXPECT_FALSE(sender.IsAccepted());
    // The peer address is held in host byte order: 0x7F000001 is 127.0.0.1.
    EXPECT_EQ(sender.GetPeerAddress(), uint64_t(0x7F000001));
    EXPECT_EQ(sender.GetLastErrno(), 0);

    const int nSocket = sender.GetSocket();
    // Two separate flag sets: O_NONBLOCK is a status flag read with F_GETFL, while FD_CLOEXEC
    // belongs to the descriptor and is read with F_GETFD.
    EXPECT_TRUE(fcntl(nSocket, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(nSocket, F_GETFD) & FD_CLOEXEC);
    int nKeepAlive = 0;
    socklen_t nLen = sizeof(nKeepAlive);
    getsockopt(nSocket, SOL_SOCKET, SO_KEEPALIVE, &nKeepAlive, &nLen);
    EXPECT_NE(nKeepAlive, 0);

    int nPeer = listener.Accept();
    ASSERT_GE(nPeer, 0);
    EXPECT_EQ(sender.Send("ping", 4), 4);
    EXPECT_TRUE(sender.LastSendMoved());
    char buf[4];
    // The accepted end is a blocking socket, so this read waits for the bytes and needs no poll.
    ASSERT_EQ(read(nPeer, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    close(nPeer);
}

TEST(SocketSenderTest, AttachTakesAcceptedSocket)
{
    Listener listener;
    int nClient = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(listener.m_nPort));
    ASSERT_EQ(connect(nClient, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

    // The buffer size is class-wide, so it is set just around the Attach call and put back to 0
    // before a later test makes a sender.
    SocketSender::sm_nTCPBufSize = 65536;
    SocketSender sender(0);
    sender.Attach(listener.Accept(), 0x7F000001);
    SocketSender::sm_nTCPBufSize = 0;

    EXPECT_TRUE(sender.IsAccepted());
    EXPECT_TRUE(sender.IsConnected());
    EXPECT_EQ(sender.GetPeerAddress(), uint64_t(0x7F000001));
    EXPECT_TRUE(fcntl(sender.GetSocket(), F_GETFL) & O_NONBLOCK);
    // The kernel reports twice the size asked for.
    int nSize = 0;
    socklen_t nLen = sizeof(nSize);
    getsockopt(sender.GetSocket(), SOL_SOCKET, SO_RCVBUF, &nSize, &nLen);
    EXPECT_GE(nSize, 65536);
    getsockopt(sender.GetSocket(), SOL_SOCKET, SO_SNDBUF, &nSize, &nLen);
    EXPECT_GE(nSize, 65536);

    // Nothing to read yet: 0 without an error.
    char buf[16];
    EXPECT_EQ(sender.Receive(buf, sizeof(buf)), 0);
    EXPECT_FALSE(sender.LastReceiveMoved());
    // An empty non-blocking read also answers 0, as a failed one does; that the sender stays
    // connected is what tells the two apart.
    EXPECT_TRUE(sender.IsConnected());

    ASSERT_EQ(write(nClient, "abc", 3), 3);
    // Receive does not wait on the non-blocking socket, so poll gives the three bytes up to 2 s to
    // arrive.
    pollfd pfd{sender.GetSocket(), POLLIN, 0};
    poll(&pfd, 1, 2000);
    EXPECT_EQ(sender.Receive(buf, sizeof(buf)), 3);
    EXPECT_TRUE(sender.LastReceiveMoved());
    close(nClient);
}

TEST(SocketSenderTest, MaximumBytesPerSendCall)
{
    Listener listener;
    // The constructor's argument is the limit in bytes for one send call; the 0 used by other
    // tests sets no limit.
    SocketSender sender(100);
    int nPeer = ConnectPair(sender, listener);
    ASSERT_GE(nPeer, 0);
    std::vector<char> data(1000, 'm');
    // A call over the limit is cut, not refused: 100 of the 1000 bytes go out and the caller has
    // to send the other 900 itself.
    EXPECT_EQ(sender.Send(data.data(), 1000), 100);
    close(nPeer);
}

// Both blocks of a pair go out in one call and arrive as one stream, in
// order; the per-call limit counts both together.
TEST(SocketSenderTest, SendPairGathersBothBlocksInOneCall)
{
    struct Case {
        int nLimit;
        unsigned n1, n2;
        long nTaken;  // what one call takes
    };
    // The first three rows have no limit and cover an empty first and an empty second block, whose
    // data pointer may be null. With limit 100, a first block of 40 leaves room for 60 bytes of
    // the second; a first block of 150 is itself cut at 100 and nothing of the second goes out.
    for (const Case& c : {Case{0, 40, 10000, 10040}, Case{0, 0, 5000, 5000}, Case{0, 300, 0, 300},
                          Case{100, 40, 1000, 100}, Case{100, 150, 1000, 100}}) {
        Listener listener;
        SocketSender sender(c.nLimit);
        const int nPeer = ConnectPair(sender, listener);
        ASSERT_GE(nPeer, 0);
        std::vector<char> first(c.n1), second(c.n2);
        // Lower case fills the first block and upper case the second, so swapped blocks or a gap
        // at the seam show up in the comparison.
        for (size_t i = 0; i < first.size(); ++i)
            first[i] = static_cast<char>('a' + i % 26);
        for (size_t i = 0; i < second.size(); ++i)
            second[i] = static_cast<char>('A' + i % 26);
        EXPECT_EQ(sender.SendPair(first.data(), c.n1, second.data(), c.n2), c.nTaken) << c.nLimit << " " << c.n1;
        EXPECT_TRUE(sender.LastSendMoved());

        // The expected stream is both blocks joined and then cut to what one call takes, so the
        // same code serves the limited and the unlimited rows.
        std::vector<char> expected(first);
        expected.insert(expected.end(), second.begin(), second.end());
        expected.resize(static_cast<size_t>(c.nTaken));
        std::vector<char> got(expected.size());
        size_t nGot = 0;
        // TCP keeps no message boundaries, so a read may return part of the data. The loop
        // collects until the expected size is reached; an early end of stream or an error stops
        // the test instead of looping on.
        while (nGot < got.size()) {
            const ssize_t n = read(nPeer, got.data() + nGot, got.size() - nGot);
            ASSERT_GT(n, 0);
            nGot += static_cast<size_t>(n);
        }
        EXPECT_EQ(got, expected) << c.nLimit << " " << c.n1;
        close(nPeer);
    }
}

// "Filled" tells whether the last read took all the room it was given (more
// may wait); "moved" only whether it took anything.
TEST(SocketSenderTest, ReceiveReportsWhetherItFilledItsRoom)
{
    Listener listener;
    SocketSender sender(0);
    const int nPeer = ConnectPair(sender, listener);
    ASSERT_GE(nPeer, 0);
    ASSERT_EQ(write(nPeer, "abcdefgh", 8), 8);
    pollfd pfd{sender.GetSocket(), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 2000), 1);

    char buf[16];
    // Eight bytes wait. Room for 5 is filled completely, the remaining 3 do not fill 16, and the
    // third read finds nothing, so it neither moved nor filled.
    EXPECT_EQ(sender.Receive(buf, 5), 5);
    EXPECT_TRUE(sender.LastReceiveMoved());
    EXPECT_TRUE(sender.LastReceiveFilled());
    EXPECT_EQ(sender.Receive(buf, sizeof(buf)), 3);
    EXPECT_TRUE(sender.LastReceiveMoved());
    EXPECT_FALSE(sender.LastReceiveFilled());
    EXPECT_EQ(sender.Receive(buf, sizeof(buf)), 0);
    EXPECT_FALSE(sender.LastReceiveMoved());
    EXPECT_FALSE(sender.LastReceiveFilled());
    close(nPeer);
}

TEST(SocketSenderTest, UnresolvableNameFails)
{
    // The empty name fails in the resolver itself, without a network query.
    SocketSender sender(0);
    CApiError err;
    EXPECT_FALSE(sender.Connect("", 80, &err));
    // Two numberings are in play: the sender's errno is EINVAL, while the error object carries the
    // resolver's own code, which is not an errno value and is turned into text by hstrerror, not
    // strerror.
    EXPECT_EQ(sender.GetLastErrno(), EINVAL);
    EXPECT_EQ(err.m_nType, 0x307);
    // The number is the resolver's own (HOST_NOT_FOUND ... NO_DATA), and so
    // is its text.
    EXPECT_GE(err.m_nNumber, HOST_NOT_FOUND);
    EXPECT_LE(err.m_nNumber, NO_DATA);
    EXPECT_EQ(err.m_sText,
              std::string(hstrerror(static_cast<int>(err.m_nNumber))) + " (gethostbyname)");
    EXPECT_FALSE(sender.IsConnected());
    EXPECT_EQ(sender.GetSocket(), -1);
}

TEST(SocketSenderTest, RefusedConnectionFails)
{
    // A port that was just free: nobody listens on it.
    int nPort;
    {
        // The inner scope destroys the listener, which closes its socket, before the sender
        // connects to the port.
        Listener listener;
        nPort = listener.m_nPort;
    }
    SocketSender sender(0);
    CApiError err;
    EXPECT_FALSE(sender.Connect("127.0.0.1", nPort, &err));
    EXPECT_EQ(sender.GetLastErrno(), ECONNREFUSED);
    EXPECT_EQ(err.m_nNumber, ECONNREFUSED);
    EXPECT_EQ(err.m_nType, 0x307);
    // A refusal of a non-blocking connect can come from connect itself or later, when the pending
    // error is fetched with getsockopt, so either call may be named at the end of the text.
    EXPECT_TRUE(EndsWith(err.m_sText, " (getsockopt)") || EndsWith(err.m_sText, " (connect)"))
        << err.m_sText;
    EXPECT_EQ(sender.GetSocket(), -1);
    EXPECT_FALSE(sender.IsConnected());
}

TEST(SocketSenderTest, UnansweredConnectTimesOutAfterOnePoll)
{
    // A listener with a full accept queue drops further connection requests:
    // the connect stays in progress and the single wait (5 s, here 300 ms)
    // runs out.
    CShortWaits waits{{SocketSender::s_ConnectWait, std::chrono::milliseconds(300)}};
    // On Linux a backlog of 0 still admits one connection, so the single filler below fills the
    // queue. It is not accepted and stays open until the sender's attempt has ended.
    Listener listener(0);
    int nFiller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(listener.m_nPort));
    connect(nFiller, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    pollfd pfd{nFiller, POLLOUT, 0};
    // Writable means that the filler's handshake is complete. Without this wait the sender could
    // take the one place in the queue and connect.
    ASSERT_EQ(poll(&pfd, 1, 2000), 1);

    SocketSender sender(0);
    CApiError err;
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(sender.Connect("127.0.0.1", listener.m_nPort, &err));
    const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - tStart)
                         .count();
    // The lower bound leaves 10 ms for timer rounding. The upper one lies below the normal 5 s
    // wait, so the test also fails if the shortened wait is not used.
    EXPECT_GE(nMs, 290);
    EXPECT_LT(nMs, 4000);
    EXPECT_EQ(sender.GetLastErrno(), ETIMEDOUT);
    EXPECT_EQ(err.m_nNumber, ETIMEDOUT);
    EXPECT_EQ(err.m_nType, 0x307);
    EXPECT_TRUE(EndsWith(err.m_sText, " (poll timeout)")) << err.m_sText;
    EXPECT_EQ(sender.GetSocket(), -1);
    EXPECT_FALSE(sender.IsConnected());
    close(nFiller);
}

TEST(SocketSenderTest, SendToClosedPeerClosesWithoutSignal)
{
    Listener listener;
    SocketSender sender(0);
    int nPeer = ConnectPair(sender, listener);
    ASSERT_GE(nPeer, 0);
    // An abortive close of the peer: the next sends fail with a reset or a
    // broken pipe, which must not raise SIGPIPE.
    linger lg{1, 0};
    setsockopt(nPeer, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    close(nPeer);
    // Gives the reset time to reach the sender's socket before the first send.
    usleep(20000);
    std::vector<char> data(4096, 's');
    // A send that fails answers 0 or more, not -1, and closes the sender, which ends the loop. The
    // limit of 50 keeps the test finite if the sender stays connected.
    for (int i = 0; i < 50 && sender.IsConnected(); ++i)
        EXPECT_GE(sender.Send(data.data(), 4096), 0);
    EXPECT_FALSE(sender.IsConnected());
    EXPECT_EQ(sender.GetSocket(), -1);
    // The last call was the failing one, so it must have cleared the flag even if earlier sends
    // were still taken by the kernel.
    EXPECT_FALSE(sender.LastSendMoved());
    EXPECT_TRUE(sender.GetLastErrno() == EPIPE || sender.GetLastErrno() == ECONNRESET)
        << sender.GetLastErrno();
}

TEST(SocketSenderTest, ReceiveErrorClosesAndZeroesBuffer)
{
    Listener listener;
    SocketSender sender(0);
    int nPeer = ConnectPair(sender, listener);
    ASSERT_GE(nPeer, 0);
    linger lg{1, 0};
    setsockopt(nPeer, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    close(nPeer);
    pollfd pfd{sender.GetSocket(), POLLIN, 0};
    // The arriving reset makes the socket readable, so this wait ends as soon as Receive can see
    // the error.
    poll(&pfd, 1, 2000);
    char buf[8];
    // Filled with another character first, so that zeros found afterwards must have been written
    // by Receive.
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(sender.Receive(buf, sizeof(buf)), 0);
    EXPECT_EQ(std::string(buf, 8), std::string(8, '\0'));
    EXPECT_EQ(sender.GetLastErrno(), ECONNRESET);
    EXPECT_FALSE(sender.IsConnected());
    EXPECT_EQ(sender.GetSocket(), -1);
}

TEST(SocketSenderTest, SoftCloseKeepsSocketUntilDestruction)
{
    Listener listener;
    // Declared outside the inner scope because the peer's socket has to outlive the sender to see
    // what its destructor does.
    int nPeer;
    {
        SocketSender sender(0);
        nPeer = ConnectPair(sender, listener);
        ASSERT_GE(nPeer, 0);
        sender.Close(false);
        EXPECT_FALSE(sender.IsConnected());
        EXPECT_NE(sender.GetSocket(), -1);
        pollfd pfd{nPeer, POLLIN, 0};
        // Nothing within 50 ms means that the peer has not been sent an end of stream, which would
        // make its socket readable.
        EXPECT_EQ(poll(&pfd, 1, 50), 0);
    }
    // The destructor closed it.
    char c;
    // Reading 0 bytes is the end of the stream. The read blocks until it arrives, so no delay is
    // needed.
    EXPECT_EQ(read(nPeer, &c, 1), 0);
    close(nPeer);
}

// ---- transfer rates ---------------------------------------------------------

class TransferRateTest : public ::testing::Test {
protected:
    // Sets the rate window under its lock.
    static void SetWindow(uint64_t nSent, uint64_t nRecv, uint64_t tStart, bool bAdjust = false,
                          uint64_t nSentDiscard = 0, uint64_t nRecvDiscard = 0)
    {
        std::lock_guard<std::mutex> lock(SocketSender::sm_muxRateGet);
        // These values are shared by all senders of the process, so each rate test sets the window
        // before it measures; otherwise bytes sent by earlier tests would count.
        SocketSender::sm_nDeltaSent = nSent;
        SocketSender::sm_nDeltaRecv = nRecv;
        SocketSender::sm_tDeltaTime = tStart;
        SocketSender::sm_bNeedAdjust = bAdjust;
        SocketSender::sm_nSentDiscard = nSentDiscard;
        SocketSender::sm_nRecvDiscard = nRecvDiscard;
    }
};

TEST_F(TransferRateTest, ZeroElapsedGivesRawTotals)
{
    // Retry until the call ran within the window start's millisecond.
    bool bChecked = false;
    for (int i = 0; i < 1000 && !bChecked; ++i) {
        const uint64_t tNow = PlatformClockCount();
        SetWindow(12345, 678, tNow);
        uint64_t nSent = 0, nRecv = 0;
        SocketSender::GetTransferRates(nSent, nRecv);
        // If the clock has moved on, the call may have seen a non-zero elapsed time and divided by
        // it, so the attempt is dropped and a new window set.
        if (PlatformClockCount() != tNow)
            continue;
        EXPECT_EQ(nSent, 12345u);
        EXPECT_EQ(nRecv, 678u);
        bChecked = true;
    }
    // Fails the test if no attempt stayed within one millisecond, as the checks in the loop would
    // then not have run.
    EXPECT_TRUE(bChecked);
}

TEST_F(TransferRateTest, RatesOverWindowAndTrimming)
{
    // 10 s with 100000 bytes sent and 50000 received: 10000 and 5000 per
    // second.  The window is trimmed to its last 3 s.
    SetWindow(100000, 50000, PlatformClockCount() - 10000);
    uint64_t nSent = 0, nRecv = 0;
    SocketSender::GetTransferRates(nSent, nRecv);
    // The elapsed time can be a little more than 10 s by the time of the call. A tolerance of 50
    // allows about 50 ms of it: 100000 / 10.05 is 9950.
    EXPECT_NEAR(double(nSent), 10000.0, 50.0);
    EXPECT_NEAR(double(nRecv), 5000.0, 25.0);
    EXPECT_TRUE(SocketSender::sm_bNeedAdjust);
    // Trimming replaces the total by an estimate, the rate times the time kept: 10000 per second
    // for 3 s is 30000. The same figure is stored as the discard amount, so that it can be taken
    // off later.
    EXPECT_NEAR(double(SocketSender::sm_nDeltaSent.load()), 30000.0, 150.0);
    EXPECT_EQ(SocketSender::sm_nSentDiscard, SocketSender::sm_nDeltaSent.load());
    EXPECT_EQ(SocketSender::sm_nRecvDiscard, SocketSender::sm_nDeltaRecv.load());
    EXPECT_NEAR(double(SocketSender::sm_tDeltaTime), double(PlatformClockCount() - 3000), 50.0);

    // Right after the trim the rate is unchanged.
    SocketSender::GetTransferRates(nSent, nRecv);
    // The estimate gives the same rate again, 30000 bytes over 3 s. The shorter window reacts more
    // strongly to a delay, hence the wider tolerance.
    EXPECT_NEAR(double(nSent), 10000.0, 100.0);
    EXPECT_NEAR(double(nRecv), 5000.0, 50.0);

    // Once the window has grown past 6 s, the estimated part is taken off
    // and the window starts where it was trimmed: only the bytes counted
    // since then remain.
    const uint64_t nDiscard = SocketSender::sm_nSentDiscard;
    // A window of 7 s is past the limit of 6 s. Its first 3 s are the estimated part, so 4 s of
    // counted bytes remain.
    const uint64_t tStart = PlatformClockCount() - 7000;
    SetWindow(nDiscard + 8000, SocketSender::sm_nRecvDiscard + 4000, tStart, true, nDiscard,
              SocketSender::sm_nRecvDiscard);
    SocketSender::GetTransferRates(nSent, nRecv);
    EXPECT_FALSE(SocketSender::sm_bNeedAdjust);
    EXPECT_EQ(SocketSender::sm_tDeltaTime, tStart + 3000);
    EXPECT_EQ(SocketSender::sm_nDeltaSent.load(), 8000u);
    EXPECT_EQ(SocketSender::sm_nDeltaRecv.load(), 4000u);
    // Worked out after the adjustment: 8000 sent bytes over the remaining 4 s are 2000 per second,
    // and 4000 received bytes are 1000.
    EXPECT_NEAR(double(nSent), 2000.0, 30.0);
    EXPECT_NEAR(double(nRecv), 1000.0, 15.0);
}

TEST_F(TransferRateTest, ConcurrentSendersCountEveryByte)
{
    constexpr int kThreads = 4;
    constexpr int kSends = 200;
    Listener listener(kThreads * 2);
    std::vector<std::unique_ptr<SocketSender>> senders;
    std::vector<int> peers;
    for (int i = 0; i < kThreads; ++i) {
        senders.emplace_back(new SocketSender(0));
        peers.push_back(ConnectPair(*senders.back(), listener));
        ASSERT_GE(peers.back(), 0);
    }
    // Reset after the connections are made and before the threads start, so that the counter and
    // nMoved both begin at 0.
    SetWindow(0, 0, PlatformClockCount());
    std::atomic<uint64_t> nMoved{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop changes it while the thread runs. Each
        // thread uses a sender of its own, so what they contend for is the class-wide counter.
        threads.emplace_back([&, i] {
            char data[100];
            memset(data, 'c', sizeof(data));
            for (int n = 0; n < kSends; ++n)
                nMoved += static_cast<uint64_t>(senders[i]->Send(data, sizeof(data)));
        });
    }
    // Joining comes before the comparison, which needs the final totals, and before the locals
    // captured by reference go out of scope.
    for (auto& t : threads)
        t.join();
    // Compared with what the sends answered, not with the 80000 bytes offered (4 threads, 200
    // sends, 100 bytes), because the peers do not read and a send may take less. The next check
    // rules out that both are 0.
    EXPECT_EQ(SocketSender::sm_nDeltaSent.load(), nMoved.load());
    EXPECT_GT(nMoved.load(), 0u);
    for (int nPeer : peers)
        close(nPeer);
}

} // namespace
