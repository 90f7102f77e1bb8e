// The listener over real loopback sockets: the cipher agreed with encrypted
// clients, plain clients and configuration value 14, the accept and close
// records, bind failures, closing and stopping the loop, closing one
// connection, and accept errors that must not end the loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "common/capturedlog.h"
#include "common/listenertest.h"
#include "common/loopback.h"
#include "ombrixapi/records/transportrecords.h"

namespace {

using namespace std::chrono_literals;

// These two texts are searched for within the captured records, so changing the listener's wording
// means changing them here.
constexpr const char* kAcceptText = "Accepted socket connection";
constexpr const char* kCloseText = "Socket connection closed";

// ---------------------------------------------------------------------------
// ciphers

struct CipherCase {
    const char* pszName;
    // The ciphers the client offers, as CHANNEL_ALLOW bits; the server has to choose among these.
    unsigned nClientFlags;
    // Index of the cipher chosen in the client's list, which is ordered
    // NONE, MARC4, Salsa20 as far as the flags offer them.
    int nChosenIndex;
};

void PrintTo(const CipherCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class ListenerCipherTest : public ::testing::TestWithParam<CipherCase> {};

TEST_P(ListenerCipherTest, ClientGetsTheBestCipherBothAllowAndIsServed)
{
    const CipherCase& c = GetParam();
    // The configuration and the log capture are set up before the server, so the accept record
    // cannot be missed. They are also destroyed after it, so a server still shutting down finds
    // both in place.
    CListenerConfigGuard config("0");
    CCapturedLog log;
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());

    {
        CListenerTestClient client;
        CApiError error;
        ASSERT_TRUE(client.ConnectEncrypted(server.Port(), c.nClientFlags, error)) << error.m_sText;
        const CApiError keepAlive = client.KeepAlive();
        EXPECT_EQ(keepAlive.m_nNumber, 0) << keepAlive.m_sText;
        // The answer is a position in the client's own list, not a fixed number for a cipher:
        // MARC4 is 1 when NONE is offered before it, and 0 when it is offered alone.
        EXPECT_EQ(client.FirstByte(), c.nChosenIndex);
        EXPECT_TRUE(client.IsEncrypted());

        // The server's factory knows KeepAlive as a request, not a made-up id.
        EXPECT_EQ(client.MessageStatus(10, 1, error), 1) << error.m_sText;
        // A status of 1 means the message is known and 0 that it is not. The KeepAlive that
        // follows shows that asking about an unknown id does no harm to the connection.
        EXPECT_EQ(client.MessageStatus(12346, 1, error), 0) << error.m_sText;
        EXPECT_EQ(client.KeepAlive().m_nNumber, 0);
        // The listener keeps its count on another thread, so the test polls for the value instead
        // of reading it once.
        ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 1; }));

        client.Close();
        ASSERT_TRUE(client.WaitDisconnected());
    }
    // The listener counts the closed connection out and records it.
    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 0; }));
    ASSERT_TRUE(ListenerWaitUntil([&] { return ListenerLogCount(log, kCloseText) == 1; }));
    EXPECT_EQ(ListenerLogCount(log, kAcceptText), 1u);
    // Both records name the peer.
    EXPECT_EQ(ListenerLogCount(log, "(127.0.0.1)"), 2u);
    // The server is finished explicitly, so that the end of its loop can still be checked while
    // the object exists.
    server.Finish();
    EXPECT_TRUE(server.LoopEnded());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListenerCipherTest,
    ::testing::Values(CipherCase{"AllOffered_Salsa20", CHANNEL_ALLOW_NONE | CHANNEL_ALLOW_MARC4 |
                                                           CHANNEL_ALLOW_SALSA20, 2},
                      CipherCase{"NoneAndMarc4_Marc4", CHANNEL_ALLOW_NONE | CHANNEL_ALLOW_MARC4, 1},
                      CipherCase{"Marc4Only", CHANNEL_ALLOW_MARC4, 0},
                      CipherCase{"Salsa20Only", CHANNEL_ALLOW_SALSA20, 0}),
    [](const ::testing::TestParamInfo<CipherCase>& info) { return info.param.pszName; });

// ---------------------------------------------------------------------------
// plain connections and configuration value 14

TEST(ApiServer, PlainClientIsRefusedWithAReplyUnlessValue14Allows)
{
    // One server runs through both blocks while the configuration value changes around it, so the
    // value has to be read for new connections and not just when the server starts.
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());
    {
        CListenerConfigGuard config("0");
        CListenerTestClient client;
        CApiError error;
        // Connecting succeeds even when the value forbids plain clients; the refusal shows only in
        // the first call.
        ASSERT_TRUE(client.ConnectPlain(server.Port(), error)) << error.m_sText;
        // The refusal is an error response to the KeepAlive frame, then the
        // listener closes the connection.
        const CApiError refused = client.KeepAlive();
        EXPECT_NE(refused.m_nNumber, 0);
        EXPECT_EQ(client.FirstByte(), 0xFF);
        EXPECT_TRUE(client.WaitDisconnected());
    }
    {
        CListenerConfigGuard config("1");
        CListenerTestClient client;
        CApiError error;
        ASSERT_TRUE(client.ConnectPlain(server.Port(), error)) << error.m_sText;
        const CApiError answered = client.KeepAlive();
        EXPECT_EQ(answered.m_nNumber, 0) << answered.m_sText;
        EXPECT_EQ(client.MessageStatus(10, 1, error), 1) << error.m_sText;
        // The same client type that was disconnected above must stay connected once the value
        // allows it.
        EXPECT_TRUE(client.IsConnected());
    }
}

TEST(ApiServer, NoneCipherOnlyWhenValue14AllowsIt)
{
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());
    {
        CListenerConfigGuard config("0");
        CListenerTestClient client;
        CApiError error;
        // As with the plain client, this step succeeds and the first KeepAlive brings the refusal,
        // although the client used the encrypted way of connecting.
        ASSERT_TRUE(client.ConnectEncrypted(server.Port(), CHANNEL_ALLOW_NONE, error));
        EXPECT_NE(client.KeepAlive().m_nNumber, 0);
        EXPECT_TRUE(client.WaitDisconnected());
    }
    {
        CListenerConfigGuard config("1");
        CListenerTestClient client;
        CApiError error;
        ASSERT_TRUE(client.ConnectEncrypted(server.Port(), CHANNEL_ALLOW_NONE, error));
        const CApiError answered = client.KeepAlive();
        EXPECT_EQ(answered.m_nNumber, 0) << answered.m_sText;
        // NONE is the only entry in the client's list and so has index 0. The server did choose a
        // cipher, yet the channel counts as not encrypted.
        EXPECT_EQ(client.FirstByte(), 0);
        EXPECT_FALSE(client.IsEncrypted());
    }
}

// ---------------------------------------------------------------------------
// close records

TEST(ApiServer, ConnectionResetByPeerIsRecordedWithTheSystemError)
{
    CCapturedLog log;
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());

    // A raw socket is used because the test has to decide how the connection ends, which the test
    // client does not offer here.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_in address = LoopbackAddress(server.Port());
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // The first byte of an encrypted connection, then a reset.
    const unsigned char cFirst = 0xAA;
    ASSERT_EQ(send(fd, &cFirst, 1, MSG_NOSIGNAL), 1);
    // The listener must have taken the connection before the reset; a reset that came earlier
    // could end the connection while it is still waiting to be accepted.
    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 1; }));
    // Lingering switched on with a time of zero makes close() drop the connection with a reset
    // instead of the usual orderly end.
    const linger reset{1, 0};
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)), 0);
    close(fd);

    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 0; }));
    // Waited for separately from the count, as the record may be written after the connection has
    // been counted out.
    ASSERT_TRUE(ListenerWaitUntil(
        [&] { return ListenerLogCount(log, std::strerror(ECONNRESET)) == 1; }));
    // The record with the system error takes the place of the normal close record, so one ended
    // connection is not reported twice.
    EXPECT_EQ(ListenerLogCount(log, kCloseText), 0u);
    EXPECT_EQ(ListenerLogCount(log, kAcceptText), 1u);
}

// ---------------------------------------------------------------------------
// bind failures

TEST(ApiServer, SecondPortInUseFailsTheBindAndTheLoopReturns)
{
    // Something else listens on the second port.
    const int blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(blocker, 0);
    // The port stays 0, so the system picks a free one, and the socket takes it on every local
    // address.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(blocker, reinterpret_cast<const sockaddr*>(&any), sizeof(any)), 0);
    // Listening is what makes the port reliably taken: on Linux, a socket that is merely bound can
    // let another bind succeed when both set SO_REUSEADDR.
    ASSERT_EQ(listen(blocker, 4), 0);
    const int nTaken = BoundPort(blocker);
    const int nFree = ClosedPort();

    CCapturedLog log;
    CListenerTestServer server;
    // Capturing starts before the loop's thread can write and ends before the first assertion
    // after it. That is why the outcome is kept in bEnded: an early return would leave stderr
    // captured for later tests.
    testing::internal::CaptureStderr();
    // The free port comes first, so its bind succeeds and has to be undone when the second one
    // fails.
    server.StartLoop({nFree, nTaken});
    const bool bEnded = server.WaitLoopEnded(30s);
    const std::string sErr = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bEnded);
    server.Join();
    close(blocker);

    EXPECT_NE(sErr.find("bind: "), std::string::npos) << sErr;
    EXPECT_NE(sErr.find(std::strerror(EADDRINUSE)), std::string::npos) << sErr;
    // The port-in-use message names the second port, at error level.
    bool bFound = false;
    // Both parts must appear in the same record; the port in one and the error text in another
    // would not count.
    for (const std::string& sLine : log.Texts(LOG_ERR))
        if (sLine.find(std::to_string(nTaken)) != std::string::npos &&
            sLine.find(std::strerror(EADDRINUSE)) != std::string::npos)
            bFound = true;
    EXPECT_TRUE(bFound);
    EXPECT_TRUE(server.GetHandler().IsStopping());
    EXPECT_FALSE(server.IsListening());

    // The first port was closed again: it can be bound once more.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The address used for the blocker is reused with the first port, which bind expects in
    // network byte order.
    any.sin_port = htons(static_cast<uint16_t>(nFree));
    const int nOpt = 1;
    // With this option, old connections of the port in a waiting state do not disturb the probe,
    // but on Linux a socket still listening there would make the bind fail.
    setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &nOpt, sizeof(nOpt));
    EXPECT_EQ(bind(probe, reinterpret_cast<const sockaddr*>(&any), sizeof(any)), 0);
    EXPECT_EQ(listen(probe, 1), 0);
    close(probe);
}

// ---------------------------------------------------------------------------
// closing and stopping

TEST(ApiServer, SetClosedEndsAnIdleLoopPromptly)
{
    CListenerTestServer server;
    // Two zeros ask for two listening sockets on ports the system chooses, so the loop has more
    // than one socket to give up.
    ASSERT_TRUE(server.Start({0, 0}));
    EXPECT_EQ(server.GetListeningPorts().size(), 2u);
    // Let the loop settle into its one-second wait.
    std::this_thread::sleep_for(50ms);
    const auto tStart = std::chrono::steady_clock::now();
    server.SetClosed();
    ASSERT_TRUE(server.WaitLoopEnded(10s));
    // The limit leaves room for one full wait of a second and a slow machine; the ten seconds
    // above only keep a hanging loop from blocking the test.
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 2500ms);
    server.Join();
    EXPECT_TRUE(server.GetHandler().IsStopping());
}

TEST(ApiServer, SetClosedClosesLiveConnectionsBeforeTheLoopReturns)
{
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());
    // The port is read now because it is needed again after the server has closed.
    const int nPort = server.Port();
    CListenerTestClient a, b;
    CApiError error;
    ASSERT_TRUE(a.ConnectEncrypted(nPort, CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    ASSERT_TRUE(b.ConnectEncrypted(nPort, CHANNEL_ALLOW_MARC4, error)) << error.m_sText;
    ASSERT_EQ(a.KeepAlive().m_nNumber, 0);
    ASSERT_EQ(b.KeepAlive().m_nNumber, 0);

    // The helper uses fatal assertions, and these leave only the helper itself. The macro turns
    // such a failure into an end of this test too.
    ASSERT_NO_FATAL_FAILURE(server.CloseAndExpectNoConnection(30s));
    EXPECT_TRUE(a.WaitDisconnected());
    EXPECT_TRUE(b.WaitDisconnected());
    // Nobody listens any more.
    CListenerTestClient late;
    EXPECT_FALSE(late.ConnectEncrypted(nPort, CHANNEL_ALLOW_SALSA20, error));
}

TEST(ApiServer, StopListeningKeepsServingUntilTheConnectionsEnd)
{
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());
    const int nPort = server.Port();
    CListenerTestClient client;
    CApiError error;
    ASSERT_TRUE(client.ConnectEncrypted(nPort, CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    ASSERT_EQ(client.KeepAlive().m_nNumber, 0);
    // The connection has to be counted before listening stops; otherwise the loop might find
    // nothing to wait for and return at once.
    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 1; }));

    server.StopListening();
    // No new connections, but the one there is still served.
    CListenerTestClient late;
    EXPECT_FALSE(late.ConnectEncrypted(nPort, CHANNEL_ALLOW_SALSA20, error));
    EXPECT_EQ(client.KeepAlive().m_nNumber, 0);
    // This gives a loop that wrongly ends with its listening sockets the time to do so before the
    // check.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(server.LoopEnded());
    // Stopping to listen is milder than SetClosed: the handler must not be told to stop while a
    // connection is still being served.
    EXPECT_FALSE(server.GetHandler().IsStopping());

    // The loop returns once the connection has gone.
    client.Close();
    ASSERT_TRUE(server.WaitLoopEnded(30s));
    server.Join();
}

TEST(ApiServer, CloseSocketsEndsTheLoopAtOnceKeepsConnectionsAndHoldsUntilListenAgain)
{
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());
    const int nPort = server.Port();
    CListenerTestClient client;
    CApiError error;
    ASSERT_TRUE(client.ConnectEncrypted(nPort, CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 1; }));

    // Unlike StopListening, this ends the loop even though a connection is open, and unlike
    // SetClosed it leaves that connection alone.
    server.CloseSockets();
    ASSERT_TRUE(server.WaitLoopEnded(5s)) << "the loop does not wait for its connections";
    // The finished loop's thread is joined before StartLoop is called again on the same server.
    server.Join();
    EXPECT_EQ(client.KeepAlive().m_nNumber, 0) << "the connection is still served";
    CListenerTestClient refused;
    EXPECT_FALSE(refused.ConnectEncrypted(nPort, CHANNEL_ALLOW_SALSA20, error));

    // A loop started before ListenAgain does not bind.
    server.StartLoop({nPort});
    // The second loop is expected to return by itself, since the hold set by CloseSockets is still
    // in force.
    ASSERT_TRUE(server.WaitLoopEnded(5s));
    server.Join();
    CListenerTestClient stillRefused;
    EXPECT_FALSE(stillRefused.ConnectEncrypted(nPort, CHANNEL_ALLOW_SALSA20, error));

    server.ListenAgain();
    // The same port is bound again while the first client's connection to it is still open, so
    // that connection must not make the bind fail.
    ASSERT_TRUE(server.Start({nPort}));
    CListenerTestClient fresh;
    ASSERT_TRUE(fresh.ConnectEncrypted(nPort, CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    EXPECT_EQ(fresh.KeepAlive().m_nNumber, 0);
    // A connection taken by the first loop goes on being served beside those of the new one.
    EXPECT_EQ(client.KeepAlive().m_nNumber, 0);
    ASSERT_NO_FATAL_FAILURE(server.CloseAndExpectNoConnection(30s));
}

TEST(ApiServer, CloseConnectionByIdClosesOnlyThatConnection)
{
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());
    CListenerTestClient a, b;
    CApiError error;
    ASSERT_TRUE(a.ConnectEncrypted(server.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    // The first client is answered before the second connects, which fixes the accept order the
    // test relies on below.
    ASSERT_EQ(a.KeepAlive().m_nNumber, 0);
    ASSERT_TRUE(b.ConnectEncrypted(server.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    ASSERT_EQ(b.KeepAlive().m_nNumber, 0);
    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 2; }));
    // This list keeps shared ownership of both managers, so the address compared at the end cannot
    // belong to a new object in reused memory.
    const std::vector<std::shared_ptr<Api_Manager>> connections = server.GetConnections();
    ASSERT_EQ(connections.size(), 2u);

    // A negative id does nothing.
    server.CloseConnectionById(-1);
    EXPECT_EQ(a.KeepAlive().m_nNumber, 0);
    EXPECT_EQ(b.KeepAlive().m_nNumber, 0);
    EXPECT_EQ(server.GetConnectionCount(), 2u);

    // The connections are listed in accept order: the first is a's.
    server.CloseConnectionById(connections[0]->GetUniqueID());
    EXPECT_TRUE(a.WaitDisconnected());
    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 1; }));
    // Counting alone would not show which connection was closed; the one left must be the second
    // of the earlier list.
    EXPECT_EQ(server.GetConnections().front().get(), connections[1].get());
    EXPECT_EQ(b.KeepAlive().m_nNumber, 0);
}

// ---------------------------------------------------------------------------
// accept errors

// The first accept calls fail with the chosen error, later ones accept.
std::atomic<int> g_nFailuresLeft{0};
// Both values are atomic because the test writes them while the listener's thread reads them in
// its accept call.
std::atomic<int> g_nFailError{0};

// fetch_sub returns the value before the subtraction. Starting from 4, the calls see 4, 3, 2 and 1
// and fail, and the fifth sees 0 and really accepts. Later calls push the counter below zero,
// which still means accepting, until the next case sets it again.
int FailingAccept(int nSocket, sockaddr* pAddress, socklen_t* pLength, int nFlags)
{
    if (g_nFailuresLeft.fetch_sub(1) > 0) {
        errno = g_nFailError.load();
        return -1;
    }
    return accept4(nSocket, pAddress, pLength, nFlags);
}

class CFailingAcceptServer : public CListenerTestServer {
public:
    // The replacement is put in place during construction, before the loop can be started.
    CFailingAcceptServer() { SetAcceptFunction(&FailingAccept); }
    // Ended before the bases' destructors run (see CNodeLinkListener).
    ~CFailingAcceptServer() override { EndAcceptLoop(); }
};

struct AcceptErrorCase {
    const char* pszName;
    int nError;
    // How many accept calls in a row fail before the real one is reached.
    int nFailures;
    // The error ends the loop; otherwise the waiting peer is served.
    bool bEndsLoop;
    // Reports in the system log ("The listener keeps trying").
    size_t nReports;
    // Shortest time from the peer's connect to its accept.
    std::chrono::milliseconds minDelay;
};

void PrintTo(const AcceptErrorCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class AcceptErrorTest : public ::testing::TestWithParam<AcceptErrorCase> {};

TEST_P(AcceptErrorTest, PassingErrorsKeepTheLoopOthersEndIt)
{
    const AcceptErrorCase& c = GetParam();
    CCapturedLog log;
    CFailingAcceptServer server;
    ASSERT_TRUE(server.Start());
    // The error is stored before the counter, because the counter is what arms the failures; the
    // other way round, a call could fail with the previous case's error.
    g_nFailError = c.nError;
    g_nFailuresLeft = c.nFailures;

    testing::internal::CaptureStderr();
    const auto tConnect = std::chrono::steady_clock::now();
    CListenerTestClient client;
    CApiError error;
    // The result is only kept, not asserted: the system can complete a TCP connection before the
    // listener accepts it, so it does not tell whether the peer was served.
    const bool bConnected = client.ConnectEncrypted(server.Port(), CHANNEL_ALLOW_SALSA20, error);
    bool bServed = false;
    if (!c.bEndsLoop) {
        bServed = bConnected && ListenerWaitUntil([&] { return server.GetConnectionCount() == 1; });
    }
    const auto delay = std::chrono::steady_clock::now() - tConnect;
    // A loop that should end is given time to do so; for the others the state at this moment is
    // enough, since the peer has been accepted by then.
    const bool bEnded = c.bEndsLoop ? server.WaitLoopEnded(30s) : server.LoopEnded();
    const std::string sErr = testing::internal::GetCapturedStderr();

    if (c.bEndsLoop) {
        EXPECT_TRUE(bEnded);
        EXPECT_NE(sErr.find(std::string("Accepting failed: ") + std::strerror(c.nError)),
                  std::string::npos)
            << sErr;
        EXPECT_TRUE(server.GetHandler().IsStopping());
        // The failing call was the only attempt, so the peer that was waiting must not appear as
        // accepted.
        EXPECT_EQ(ListenerLogCount(log, kAcceptText), 0u);
    } else {
        ASSERT_TRUE(bServed) << error.m_sText;
        EXPECT_FALSE(bEnded);
        // Four failures wait 100 + 200 + 400 + 800 = 1500 ms in all, checked against 1400; a
        // single one waits 100 ms, checked against 90. The small margin allows for timer
        // differences.
        EXPECT_GE(delay, c.minDelay);
        EXPECT_EQ(client.KeepAlive().m_nNumber, 0);
        EXPECT_EQ(ListenerLogCount(log, kAcceptText), 1u);
    }
    // Four failures in a row still give a single report, so a long shortage does not flood the
    // log; errors that are simply ignored give none.
    EXPECT_EQ(ListenerLogCount(log, "The listener keeps trying"), c.nReports);
    if (c.nReports > 0) {
        EXPECT_EQ(ListenerLogCount(log, std::strerror(c.nError)), c.nReports);
    }
    // Reached both with a running loop and with one that has already ended, so Finish has to cope
    // with either.
    server.Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptErrorTest,
    ::testing::Values(
        // Out of descriptors: one report, then waits of 100, 200, 400 and
        // 800 ms instead of spinning, and the peer is served after them.
        AcceptErrorCase{"DescriptorShortageBacksOff", EMFILE, 4, false, 1, 1400ms},
        AcceptErrorCase{"MemoryShortageBacksOff", ENOBUFS, 1, false, 1, 90ms},
        // A connection that failed before it was taken: the next is fine.
        AcceptErrorCase{"AbortedConnectionIsSkipped", ECONNABORTED, 1, false, 1, 0ms},
        AcceptErrorCase{"NothingWaitingIsIgnored", EAGAIN, 3, false, 0, 0ms},
        AcceptErrorCase{"InterruptedCallIsIgnored", EINTR, 1, false, 0, 0ms},
        AcceptErrorCase{"OtherErrorEndsTheLoop", EINVAL, 1, true, 0, 0ms}),
    [](const ::testing::TestParamInfo<AcceptErrorCase>& info) { return info.param.pszName; });

}  // namespace
