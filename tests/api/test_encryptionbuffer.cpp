// The channel of the message protocols over real loopback TCP connections:
// the first byte, the key exchange driven from Send and Receive, data in
// both directions through the negotiated filter (large transfers in mixed
// chunk sizes included), plain peers accepted or refused with one error
// response, peers of another protocol, and failed key exchanges.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "api/apiframe.h"
#include "api/encryptionbuffer.h"
#include "api/eventlog.h"
#include "api/socketsender.h"
#include "api/sourcereports.h"
#include "common/capturedlog.h"
#include "common/shortwaits.h"
#include "common/loopbacklistener.h"
#include "common/rawframes.h"
#include "common/testkeychannel.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {

using Clock = std::chrono::steady_clock;
using Channel = std::unique_ptr<CGenericSendReceiveBuffer>;

constexpr auto kDeadline = std::chrono::seconds(60);

// Both ends of one loopback TCP connection (blocking sockets).
struct CSocketPair {
    CSocketPair()
    {
        CLoopbackListener listener(1);
        std::tie(m_nClient, m_nServer) = listener.ConnectPair();
        EXPECT_GE(m_nServer, 0);
    }
    ~CSocketPair()
    {
        if (m_nClient >= 0)
            close(m_nClient);
        if (m_nServer >= 0)
            close(m_nServer);
    }
    // Hands one end to a sender, which closes it from then on.
    static SocketSender* Attach(int& nSocket)
    {
        auto* pSender = new SocketSender(0);
        pSender->Attach(nSocket, 0x7F000001);
        nSocket = -1;
        return pSender;
    }
    int m_nClient = -1;
    int m_nServer = -1;
};

Channel ServerChannel(int& nSocket, unsigned nFlags)
{
    return Channel(NewTestServerChannel(CSocketPair::Attach(nSocket), nFlags));
}

Channel ClientChannel(int& nSocket, unsigned nFlags)
{
    return Channel(NewTestClientChannel(CSocketPair::Attach(nSocket), nFlags));
}

std::vector<char> RandomChars(size_t nSize, unsigned nSeed)
{
    std::mt19937 rng(nSeed);
    std::vector<char> bytes(nSize);
    for (auto& c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

// Chunk sizes from 1 byte to 1 MiB, mostly small, adding up to nTotal.
std::vector<unsigned> MixedSizes(size_t nTotal, unsigned nSeed)
{
    std::mt19937 rng(nSeed);
    std::vector<unsigned> sizes;
    size_t nSum = 0;
    while (nSum < nTotal) {
        const unsigned nKind = rng() % 20;
        unsigned n;
        if (nKind < 10)
            n = 1 + rng() % 16;
        else if (nKind < 16)
            n = 17 + rng() % 4080;
        else if (nKind < 19)
            n = 4097 + rng() % 61440;
        else
            n = 65537 + rng() % (1048576 - 65536);
        n = static_cast<unsigned>(std::min<size_t>(n, nTotal - nSum));
        sizes.push_back(n);
        nSum += n;
    }
    return sizes;
}

// One end of a transfer: sends its data in the planned chunks (then asks the
// channel to flush, as the message pump does when its queue runs empty) and
// receives the expected number of bytes in the planned chunks.
class CBufferEnd {
public:
    explicit CBufferEnd(CGenericSendReceiveBuffer& channel) : m_Channel(channel) {}

    void PlanSend(std::vector<char> data, std::vector<unsigned> sizes)
    {
        m_Out = std::move(data);
        m_SendSizes = std::move(sizes);
    }
    void PlanReceive(size_t nExpected, std::vector<unsigned> sizes)
    {
        m_nExpected = nExpected;
        m_ReceiveSizes = std::move(sizes);
        m_In.reserve(nExpected);
    }

    // One pass; true when something moved.
    bool Step()
    {
        bool bMoved = false;
        if (m_nSendIndex < m_SendSizes.size()) {
            const unsigned n = m_SendSizes[m_nSendIndex];
            // Every third chunk asks for a flush, the others let the filter
            // collect.
            if (m_Channel.Send(m_Out.data() + m_nSent, n, m_nSendIndex % 3 == 0)) {
                m_nSent += n;
                ++m_nSendIndex;
                bMoved = true;
            }
        } else {
            m_Channel.Send(nullptr, 0, true);
        }
        if (m_In.size() == m_nExpected) {
            // Nothing more is expected, but the channel is read whenever
            // bytes arrive, as the message pump does (the key exchange
            // moves on there).
            char c;
            EXPECT_FALSE(m_Channel.Receive(&c, 1));
        }
        while (m_In.size() < m_nExpected) {
            const unsigned n = m_ReceiveSizes[m_nReceiveIndex];
            const size_t nOld = m_In.size();
            m_In.resize(nOld + n);
            if (!m_Channel.Receive(m_In.data() + nOld, n)) {
                m_In.resize(nOld);
                break;
            }
            ++m_nReceiveIndex;
            bMoved = true;
        }
        return bMoved;
    }

    bool Done() const
    {
        return m_nSendIndex == m_SendSizes.size() && m_In.size() == m_nExpected && !m_Channel.HasPendingSend();
    }

    CGenericSendReceiveBuffer& m_Channel;
    std::vector<char> m_Out;
    std::vector<unsigned> m_SendSizes;
    size_t m_nSendIndex = 0;
    size_t m_nSent = 0;
    std::vector<char> m_In;
    size_t m_nExpected = 0;
    std::vector<unsigned> m_ReceiveSizes;
    size_t m_nReceiveIndex = 0;
};

// Waits up to nMs for one of the sockets to become readable.
void WaitReadable(std::initializer_list<int> sockets, int nMs)
{
    std::vector<pollfd> fds;
    for (int fd : sockets)
        if (fd >= 0)
            fds.push_back(pollfd{fd, POLLIN, 0});
    poll(fds.data(), fds.size(), nMs);
}

int SocketOf(CGenericSendReceiveBuffer& channel)
{
    auto* pSender = dynamic_cast<SocketSender*>(channel.GetSender());
    return pSender != nullptr ? pSender->GetSocket() : -1;
}

// Drives both ends until both are done or the deadline passes.
bool PumpEnds(CBufferEnd& a, CBufferEnd& b)
{
    const auto tEnd = Clock::now() + kDeadline;
    while (Clock::now() < tEnd) {
        // Both ends step every round.
        const bool bMovedA = a.Step();
        const bool bMovedB = b.Step();
        const bool bMoved = bMovedA || bMovedB;
        if (a.Done() && b.Done())
            return true;
        if (!a.m_Channel.IsConnected() || !b.m_Channel.IsConnected())
            return false;
        if (!bMoved)
            WaitReadable({SocketOf(a.m_Channel), SocketOf(b.m_Channel)}, 5);
    }
    return false;
}

// ---- a raw peer -------------------------------------------------------------

void WriteAllToFd(int fd, const void* pData, size_t nLen)
{
    const char* p = static_cast<const char*>(pData);
    while (nLen != 0) {
        const ssize_t n = send(fd, p, nLen, MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << strerror(errno);
        p += n;
        nLen -= static_cast<size_t>(n);
    }
}

// Reads from a blocking socket without blocking: appends what is there;
// answers 0 at the end of the stream, -1 on an error, else 1.
int ReadSome(int fd, std::vector<char>& into)
{
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) {
        into.insert(into.end(), buf, buf + n);
        return 1;
    }
    if (n == 0)
        return 0;
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 1 : -1;
}

// Reads a raw peer's socket until the stream ends (or fails), calling tick
// between reads; answers 0 (end) or -1 (error), or 1 at the deadline.
int ReadToEnd(int fd, std::vector<char>& into, const std::function<void()>& tick,
              std::chrono::milliseconds limit = std::chrono::milliseconds(kDeadline))
{
    const auto tEnd = Clock::now() + limit;
    while (Clock::now() < tEnd) {
        const int nResult = ReadSome(fd, into);
        if (nResult != 1)
            return nResult;
        tick();
        WaitReadable({fd}, 5);
    }
    return 1;
}

std::string BufferKeyText(const char* pszKey, int64_t* pNumber = nullptr)
{
    CApiError error;
    SetKeyError(error, 0x301, pszKey);
    if (pNumber != nullptr)
        *pNumber = error.m_nNumber;
    return error.m_sText;
}

bool HasEvent(CCapturedLog& log, const std::string& sText)
{
    FlushEventLog();
    for (const std::string& line : log.Texts(LOG_ERR))
        if (line.find("FAILED TO ADD EVENT: '" + sText) != std::string::npos)
            return true;
    return false;
}

// ---- negotiation and data -----------------------------------------------------

struct NegotiationCase {
    const char* pszName;
    unsigned nServerFlags;
    unsigned nClientFlags;
    bool bEncrypted;
};

void PrintTo(const NegotiationCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class EncryptionBufferNegotiation : public ::testing::TestWithParam<NegotiationCase> {};

// The two ends agree on a cipher and move data both ways intact: small
// messages, then several MiB in chunks from 1 byte to 1 MiB (and one chunk
// larger than one filter call takes), read in differently mixed chunks.
TEST_P(EncryptionBufferNegotiation, AgreeAndMoveDataBothWays)
{
    const NegotiationCase& c = GetParam();
    CSocketPair pair;
    Channel server = ServerChannel(pair.m_nServer, c.nServerFlags);
    Channel client = ClientChannel(pair.m_nClient, c.nClientFlags);

    {
        CBufferEnd clientEnd(*client);
        CBufferEnd serverEnd(*server);
        clientEnd.PlanSend(RandomChars(100, 1), {10, 1, 89});
        serverEnd.PlanReceive(100, {4, 96});
        serverEnd.PlanSend(RandomChars(33, 2), {33});
        clientEnd.PlanReceive(33, {1, 32});
        ASSERT_TRUE(PumpEnds(clientEnd, serverEnd));
        EXPECT_EQ(serverEnd.m_In, clientEnd.m_Out);
        EXPECT_EQ(clientEnd.m_In, serverEnd.m_Out);
    }
    EXPECT_EQ(client->IsEncrypted(), c.bEncrypted);
    EXPECT_EQ(server->IsEncrypted(), c.bEncrypted);
    EXPECT_FALSE(client->GetHandshakeState());
    EXPECT_FALSE(server->GetHandshakeState());

    constexpr size_t kUp = 6 * 1048576 + 12345;
    constexpr size_t kDown = 3 * 1048576 + 777;
    CBufferEnd clientEnd(*client);
    CBufferEnd serverEnd(*server);
    std::vector<unsigned> upSends = MixedSizes(kUp - 2500000, 11);
    upSends.insert(upSends.begin() + static_cast<long>(upSends.size() / 2), 2500000);
    clientEnd.PlanSend(RandomChars(kUp, 3), upSends);
    serverEnd.PlanReceive(kUp, MixedSizes(kUp, 12));
    serverEnd.PlanSend(RandomChars(kDown, 4), MixedSizes(kDown, 13));
    clientEnd.PlanReceive(kDown, MixedSizes(kDown, 14));
    ASSERT_TRUE(PumpEnds(clientEnd, serverEnd));
    EXPECT_TRUE(serverEnd.m_In == clientEnd.m_Out);
    EXPECT_TRUE(clientEnd.m_In == serverEnd.m_Out);
    EXPECT_TRUE(client->IsConnected());
    EXPECT_TRUE(server->IsConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Ciphers, EncryptionBufferNegotiation,
    ::testing::Values(NegotiationCase{"Salsa20", 7, 7, true}, NegotiationCase{"MARC4", 3, 7, true},
                      NegotiationCase{"MARC4Only", 2, 2, true}, NegotiationCase{"NoneOnly", 1, 1, false},
                      NegotiationCase{"NoneOfferedOnly", 7, 1, false}),
    [](const ::testing::TestParamInfo<NegotiationCase>& info) { return std::string(info.param.pszName); });

// Many small reads from one large decoded packet cost no more per byte than
// large reads: 1 MiB packets read one byte at a time take a fraction of a
// second (moving the unread rest forward on every read takes a terabyte of
// copying, many seconds even on a fast machine).
TEST(EncryptionBuffer, SmallReadsFromLargePacketsStayCheap)
{
    CSocketPair pair;
    Channel server = ServerChannel(pair.m_nServer, 7);
    Channel client = ClientChannel(pair.m_nClient, 7);
    constexpr size_t kTotal = 2 * 1048576;
    CBufferEnd clientEnd(*client);
    CBufferEnd serverEnd(*server);
    clientEnd.PlanSend(RandomChars(kTotal, 9), {1048576, 1048576});
    serverEnd.PlanReceive(kTotal, std::vector<unsigned>(kTotal, 1));
    const auto tStart = Clock::now();
    ASSERT_TRUE(PumpEnds(clientEnd, serverEnd));
    EXPECT_LT(Clock::now() - tStart, std::chrono::seconds(10));
    EXPECT_TRUE(serverEnd.m_In == clientEnd.m_Out);
    EXPECT_TRUE(server->IsEncrypted());
}

// While the key exchange runs Send never takes the caller's bytes; the first
// Send after it has ended on this side does.
TEST(EncryptionBuffer, SendTakesBytesOnlyAfterTheKeyExchange)
{
    CSocketPair pair;
    Channel server = ServerChannel(pair.m_nServer, 7);
    Channel client = ClientChannel(pair.m_nClient, 7);
    const std::vector<char> message = RandomChars(50, 5);

    int nRefused = 0;
    const auto tEnd = Clock::now() + kDeadline;
    bool bTaken = false;
    while (!bTaken && Clock::now() < tEnd) {
        const bool bReady = client->IsEncrypted();
        bTaken = client->Send(message.data(), static_cast<unsigned>(message.size()), true);
        ASSERT_EQ(bTaken, bReady);
        if (bTaken)
            break;
        ++nRefused;
        char c;
        EXPECT_FALSE(server->Receive(&c, 1));
        server->Send(nullptr, 0, true);
        client->Receive(&c, 0);
        WaitReadable({SocketOf(*client), SocketOf(*server)}, 5);
    }
    ASSERT_TRUE(bTaken);
    EXPECT_GT(nRefused, 0);

    CBufferEnd serverEnd(*server);
    CBufferEnd clientEnd(*client);
    serverEnd.PlanReceive(message.size(), {static_cast<unsigned>(message.size())});
    ASSERT_TRUE(PumpEnds(clientEnd, serverEnd));
    EXPECT_EQ(serverEnd.m_In, message);
}

// A block given in one Send becomes one packet once more than 60,000 bytes
// wait, whatever its size up to one filter call: all of a 100,000-byte block
// sent without a flush reaches the peer at once (none of it is held back for
// a later flush as the tail of a split block would be).
TEST(EncryptionBuffer, OneSendOfALargeBlockIsOnePacketWithoutAFlush)
{
    CSocketPair pair;
    Channel server = ServerChannel(pair.m_nServer, 7);
    Channel client = ClientChannel(pair.m_nClient, 7);
    const std::vector<char> hello = RandomChars(10, 6);
    {
        CBufferEnd clientEnd(*client);
        CBufferEnd serverEnd(*server);
        clientEnd.PlanSend(hello, {10});
        serverEnd.PlanReceive(10, {10});
        ASSERT_TRUE(PumpEnds(clientEnd, serverEnd));
    }
    ASSERT_TRUE(client->IsEncrypted());

    const std::vector<char> block = RandomChars(100000, 7);
    ASSERT_TRUE(client->Send(block.data(), static_cast<unsigned>(block.size()), false));
    std::vector<char> received(block.size());
    bool bReceived = false;
    const auto tEnd = Clock::now() + std::chrono::seconds(5);
    while (!bReceived && Clock::now() < tEnd) {
        client->Send(nullptr, 0, false);
        bReceived = server->Receive(received.data(), static_cast<unsigned>(received.size()));
        if (!bReceived)
            WaitReadable({SocketOf(*server)}, 5);
    }
    ASSERT_TRUE(bReceived);
    EXPECT_TRUE(received == block);
}

// The connecting side reads nothing before its first Send, which puts 0xAA
// on the wire ahead of the key exchange request.
TEST(EncryptionBuffer, ConnectingSideStartsWithItsFirstSend)
{
    CSocketPair pair;
    Channel client = ClientChannel(pair.m_nClient, 7);
    const char cEarly = 0x11;
    WriteAllToFd(pair.m_nServer, &cEarly, 1);
    WaitReadable({SocketOf(*client)}, 2000);

    char c = 0;
    EXPECT_FALSE(client->Receive(&c, 1));
    EXPECT_FALSE(client->HasPendingReceive());
    EXPECT_TRUE(client->HasPendingSend());

    const char data[4] = {1, 2, 3, 4};
    EXPECT_FALSE(client->Send(data, sizeof(data), true));

    // 0xAA, then the length of the RSA block (the key's modulus length).
    std::vector<char> wire;
    const auto tEnd = Clock::now() + kDeadline;
    while (wire.size() < 5 && Clock::now() < tEnd) {
        ASSERT_EQ(ReadSome(pair.m_nServer, wire), 1);
        client->Send(data, sizeof(data), true);
        WaitReadable({pair.m_nServer}, 5);
    }
    ASSERT_GE(wire.size(), 5u);
    EXPECT_EQ(static_cast<unsigned char>(wire[0]), 0xAA);
    uint32_t nLength = 0;
    memcpy(&nLength, wire.data() + 1, 4);
    EXPECT_EQ(ntohl(nLength), TestRsaKey().m_Modulus.size());
}

// ---- plain peers ------------------------------------------------------------

// A listener that allows plain connections passes the first frame through
// unchanged, its 0xFF byte first, and sends unchanged bytes back.
TEST(EncryptionBufferPlain, AllowedPlainPeerGetsItsFrameThrough)
{
    CSocketPair pair;
    Channel server = ServerChannel(pair.m_nServer, 7);
    CRawRequest request;
    request.body = RandomChars(40, 6);
    const std::vector<char> frame = EncodeRequestFrame<char>(request);
    ASSERT_EQ(static_cast<unsigned char>(frame[0]), 0xFF);
    WriteAllToFd(pair.m_nClient, frame.data(), frame.size());

    std::vector<char> received(frame.size());
    const auto tEnd = Clock::now() + kDeadline;
    bool bGot = false;
    while (!bGot && Clock::now() < tEnd) {
        bGot = server->Receive(received.data(), static_cast<unsigned>(received.size()));
        if (!bGot)
            WaitReadable({SocketOf(*server)}, 5);
    }
    ASSERT_TRUE(bGot);
    EXPECT_EQ(received, frame);
    EXPECT_FALSE(server->IsEncrypted());
    EXPECT_FALSE(server->GetHandshakeState());

    const std::vector<char> reply = RandomChars(70000, 7);
    ASSERT_TRUE(server->Send(reply.data(), static_cast<unsigned>(reply.size()), true));
    std::vector<char> back;
    const auto tBack = Clock::now() + kDeadline;
    while (back.size() < reply.size() && Clock::now() < tBack) {
        ASSERT_EQ(ReadSome(pair.m_nClient, back), 1);
        server->Send(nullptr, 0, true);
        WaitReadable({pair.m_nClient}, 5);
    }
    EXPECT_EQ(back, reply);
}

struct RefusalCase {
    const char* pszName;
    bool bWholeFrame;     // else only the prefix and the message id arrive
    bool bPeerCloses;     // the peer shuts its side down after the reply
};

void PrintTo(const RefusalCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class EncryptionBufferRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A listener that does not allow plain connections answers the first frame
// with one error response (its sequence number, id + 1, the refusal text),
// logs the refusal and closes, without making its thread wait: another
// connection served by the same thread goes on meanwhile.
TEST_P(EncryptionBufferRefusal, PlainPeerGetsOneErrorResponseThenTheEnd)
{
    const RefusalCase& c = GetParam();
    // A peer that does not close is let go after the grace, here 200 ms
    // instead of a second; one that closes must end it before either.
    const std::chrono::milliseconds grace = c.bPeerCloses ? CEncryptionSendReceiveBuffer::s_CloseGrace.Get()
                                                          : std::chrono::milliseconds(200);
    CShortWaits waits{{CEncryptionSendReceiveBuffer::s_CloseGrace, grace}};
    // The refusal is reported per source and minute, and every case comes
    // from the same address: what earlier refusals of this minute held back
    // is written before the log is captured, this case's before the check.
    ReportHeldBackFromSources(true);
    FlushEventLog();
    CCapturedLog log;
    CSocketPair pair;
    Channel server = ServerChannel(pair.m_nServer, 6);
    CSocketPair other;
    Channel otherServer = ServerChannel(other.m_nServer, 7);

    CRawRequest request;
    request.body = RandomChars(24, 8);
    std::vector<char> frame = EncodeRequestFrame<char>(request);
    if (!c.bWholeFrame)
        frame.resize(API_FRAME_PREFIX_SIZE + 4);
    WriteAllToFd(pair.m_nClient, frame.data(), frame.size());
    WaitReadable({SocketOf(*server)}, 2000);

    char c1 = 0;
    auto tStart = Clock::now();
    EXPECT_FALSE(server->Receive(&c1, 1));
    EXPECT_LT(Clock::now() - tStart, std::chrono::milliseconds(300));
    tStart = Clock::now();
    EXPECT_FALSE(server->Receive(&c1, 1));
    EXPECT_LT(Clock::now() - tStart, std::chrono::milliseconds(100));

    // The other connection is served meanwhile.
    const std::vector<char> otherFrame = EncodeRequestFrame<char>(CRawRequest());
    WriteAllToFd(other.m_nClient, otherFrame.data(), otherFrame.size());

    std::vector<char> reply;
    std::vector<char> otherReceived(otherFrame.size());
    bool bOtherDone = false;
    bool bOtherDoneWhileRefusing = false;
    bool bShutDown = false;
    size_t nFrameEnd = 0;
    const auto tick = [&] {
        server->IsConnected();
        server->HasPendingSend();
        char b;
        server->Receive(&b, 1);
        server->Send(nullptr, 0, true);
        if (!bOtherDone && otherServer->Receive(otherReceived.data(), static_cast<unsigned>(otherReceived.size()))) {
            bOtherDone = true;
            bOtherDoneWhileRefusing = server->IsConnected();
        }
        if (nFrameEnd == 0 && reply.size() >= static_cast<size_t>(API_FRAME_PREFIX_SIZE)) {
            uint32_t nLength = 0;
            memcpy(&nLength, reply.data() + 12, 4);
            nFrameEnd = API_FRAME_PREFIX_SIZE + ntohl(nLength);
        }
        if (c.bPeerCloses && bOtherDone && !bShutDown && nFrameEnd != 0 && reply.size() >= nFrameEnd) {
            shutdown(pair.m_nClient, SHUT_WR);
            bShutDown = true;
        }
    };
    const auto tRead = Clock::now();
    ASSERT_EQ(ReadToEnd(pair.m_nClient, reply, tick), 0) << "the connection must end cleanly";
    const auto nClosedAfter = Clock::now() - tRead;
    EXPECT_FALSE(server->IsConnected());
    if (c.bPeerCloses) {
        EXPECT_LT(nClosedAfter, std::chrono::milliseconds(900));
    }
    EXPECT_TRUE(bOtherDone && bOtherDoneWhileRefusing);
    EXPECT_EQ(otherReceived, otherFrame);

    CMemoryArchive memory(reply.data(), reply.size());
    CRawResponseHead response;
    ASSERT_TRUE(ReadResponseHead(memory.Archive(), response));
    EXPECT_EQ(reply.size(), static_cast<size_t>(API_FRAME_PREFIX_SIZE + response.prefix.m_nLength));
    EXPECT_EQ(response.prefix.m_nSequence, request.nSequence);
    EXPECT_EQ(response.prefix.m_nVersion, request.nVersion);
    EXPECT_EQ(response.nMessageId, request.nMessageId + 1);
    int64_t nNumber = 0;
    const std::string sText = BufferKeyText("QVERR_UNENCRYPTED_CONNECTION_UNSUPPORTED", &nNumber);
    EXPECT_EQ(response.pHeader->m_nErrorCode, nNumber);
    EXPECT_EQ(std::string(response.pHeader->m_szErrorText), sText);
    EXPECT_EQ(response.pHeader->m_nFlags, 1u);
    EXPECT_EQ(response.pHeader->m_bHasExtra, c.bWholeFrame);
    if (c.bWholeFrame) {
        EXPECT_EQ(response.pHeader->m_nExtraValue, request.nStatus);
    }
    EXPECT_EQ(response.pHeader->m_nBodySize, 0);

    ReportHeldBackFromSources(true);
    EXPECT_TRUE(HasEvent(log, BufferKeyText("QVERR_UNENCRYPTED_CONNECTION_REJECTED")));
    EXPECT_FALSE(HasEvent(log, sText));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, EncryptionBufferRefusal,
    ::testing::Values(RefusalCase{"WholeFramePeerCloses", true, true},
                      RefusalCase{"WholeFramePeerWaits", true, false},
                      RefusalCase{"PartialFramePeerWaits", false, false}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.pszName); });

// A first byte that is neither 0xAA nor 0xFF closes the connection at once,
// without a reply.
TEST(EncryptionBufferPlain, OtherFirstByteClosesAtOnce)
{
    CSocketPair pair;
    Channel server = ServerChannel(pair.m_nServer, 7);
    const char bytes[] = "A request of another protocol";
    WriteAllToFd(pair.m_nClient, bytes, sizeof(bytes));
    WaitReadable({SocketOf(*server)}, 2000);

    char c = 0;
    EXPECT_FALSE(server->Receive(&c, 1));
    EXPECT_FALSE(server->IsConnected());
    EXPECT_FALSE(server->HasPendingSend());
    std::vector<char> reply;
    const int nEnd = ReadToEnd(pair.m_nClient, reply, [] {});
    EXPECT_NE(nEnd, 1);
    EXPECT_TRUE(reply.empty());
}

// ---- failed key exchanges ---------------------------------------------------------

struct FailureCase {
    const char* pszName;
    bool bBadKey;
    unsigned nServerFlags;
    unsigned nClientFlags;
    const char* pszExpectedKey;  // the accepting side's error, told to the peer (or null)
};

void PrintTo(const FailureCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class EncryptionBufferFailure : public ::testing::TestWithParam<FailureCase> {};

// A key exchange that fails on the accepting side ends with its error reply
// reaching the connecting side, which logs it, and both ends closing.
TEST_P(EncryptionBufferFailure, BothEndsCloseAfterTheErrorReply)
{
    const FailureCase& c = GetParam();
    CCapturedLog log;
    CSocketPair pair;
    const unsigned char badKey[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    Channel server;
    if (c.bBadKey)
        server.reset(NewServerEncryptionBuffer(CSocketPair::Attach(pair.m_nServer), badKey, sizeof(badKey),
                                               c.nServerFlags));
    else
        server = ServerChannel(pair.m_nServer, c.nServerFlags);
    Channel client = ClientChannel(pair.m_nClient, c.nClientFlags);

    const char data[8] = {};
    const auto tEnd = Clock::now() + kDeadline;
    while ((client->IsConnected() || server->IsConnected()) && Clock::now() < tEnd) {
        char b;
        if (client->IsConnected()) {
            EXPECT_FALSE(client->Send(data, sizeof(data), true));
            EXPECT_FALSE(client->Receive(&b, 1));
        }
        if (server->IsConnected()) {
            EXPECT_FALSE(server->Receive(&b, 1));
            EXPECT_FALSE(server->Send(data, sizeof(data), true));
        }
        WaitReadable({SocketOf(*client), SocketOf(*server)}, 5);
    }
    EXPECT_FALSE(client->IsConnected());
    EXPECT_FALSE(server->IsConnected());
    EXPECT_FALSE(client->IsEncrypted());
    EXPECT_FALSE(server->IsEncrypted());

    FlushEventLog();
    // One event on each side: the accepting side's own error, and the same
    // text as the connecting side learnt it from the reply.
    const std::vector<std::string> events = log.Texts(LOG_ERR);
    ASSERT_GE(events.size(), 2u);
    if (c.pszExpectedKey != nullptr) {
        const std::string sText = BufferKeyText(c.pszExpectedKey);
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [&](const std::string& s) { return s.find(sText) != std::string::npos; }),
                  2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, EncryptionBufferFailure,
    ::testing::Values(FailureCase{"BadPrivateKey", true, 7, 7, nullptr},
                      FailureCase{"NoCommonCipher", false, 6, 1, "QVERR_NO_ENC_ALG_AVAILABLE"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.pszName); });

} // namespace
