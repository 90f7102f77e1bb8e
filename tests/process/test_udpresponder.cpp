// The locate responders, over real UDP on the loopback address: the answer
// frame and its items, requests that get no answer, the per-source answer
// limit, a port that is already taken, stopping and turning the responders
// off; the announcement source of the listeners.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/apiframe.h"
#include "common/listenertest.h"
#include "common/loopback.h"
#include "common/rawframes.h"
#include "common/waituntil.h"
#include "ombrixapi/records/transportrecords.h"
#include "platform/platform.h"
#include "process/udpresponder.h"
#include "qvsystem/config/qvconfig.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;

// A request frame: prefix, request header and nBodyBytes zero bytes of body.
Bytes BuildRequest(int64_t nSequence, int nMessageId = 4, int nBodyBytes = 0)
{
    CRawRequest request;
    request.nVersion = 6;
    request.nSequence = nSequence;
    request.nMessageId = nMessageId;
    request.nOperation = 0;
    request.nStatus = 0;
    request.body.assign(static_cast<size_t>(nBodyBytes), 0);
    return EncodeRequestFrame(request);
}

// The decoded answer datagram.
struct Answer : CRawResponseHead {
    Locate_Response_Msg response;
    size_t nDatagramSize = 0;

    std::vector<std::string> Items() const
    {
        std::vector<std::string> items;
        for (const LocateList& item : response.m_Items)
            items.push_back(item.m_sText);
        return items;
    }
};

std::unique_ptr<Answer> DecodeAnswer(const Bytes& datagram)
{
    auto pAnswer = std::make_unique<Answer>();
    pAnswer->nDatagramSize = datagram.size();
    CMemoryArchive memory(datagram.data(), datagram.size(), 0);
    EXPECT_TRUE(ReadResponseHead(memory.Archive(), *pAnswer));
    EXPECT_TRUE(pAnswer->response.Read(&memory.Archive(), 3));
    EXPECT_EQ(memory.ReadPosition(), static_cast<int>(datagram.size()))
        << "the answer has bytes the frame does not account for";
    return pAnswer;
}

// A UDP socket on a loopback address that talks to one responder port.
class UdpClient {
public:
    explicit UdpClient(const char* pszAddress = "127.0.0.1")
    {
        m_nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = LoopbackAddress();
        inet_pton(AF_INET, pszAddress, &addr.sin_addr);
        m_bBound = m_nSocket >= 0 && BindTo(m_nSocket, addr) == 0;
    }
    ~UdpClient()
    {
        if (m_nSocket >= 0)
            close(m_nSocket);
    }
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    bool IsBound() const { return m_bBound; }

    void Send(int nPort, const Bytes& datagram) const
    {
        const sockaddr_in to = LoopbackAddress(nPort);
        ASSERT_EQ(sendto(m_nSocket, datagram.data(), datagram.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
                  static_cast<ssize_t>(datagram.size()));
    }

    // The next datagram, or nothing when none arrives within the timeout.
    std::optional<Bytes> Receive(std::chrono::milliseconds timeout = kDeadline) const
    {
        pollfd entry{m_nSocket, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(timeout.count())) <= 0)
            return std::nullopt;
        Bytes buffer(65536);
        const ssize_t n = recv(m_nSocket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0)
            return std::nullopt;
        buffer.resize(static_cast<size_t>(n));
        return buffer;
    }

    // Sends a locate request and decodes the answer.
    std::unique_ptr<Answer> Ask(int nPort, int64_t nSequence) const
    {
        Send(nPort, BuildRequest(nSequence));
        const std::optional<Bytes> datagram = Receive();
        if (!datagram)
            return nullptr;
        return DecodeAnswer(*datagram);
    }

private:
    int m_nSocket = -1;
    bool m_bBound = false;
};

// A UDP port for one responder.  The port is taken by automatic binding
// (which only hands out unused ports) and held until the responder has bound
// it too: the holder turns SO_REUSEADDR on after its own bind so that the
// responder's bind succeeds, and no other test can pick the number meanwhile.
class ReservedPort {
public:
    // A UDP port whose TCP number is free too (the listeners bind both):
    // the system's choice of a UDP port knows nothing of TCP sockets.
    ReservedPort()
    {
        for (int nTry = 0; nTry < 50; ++nTry) {
            Release();
            m_nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_ANY);
            EXPECT_EQ(BindTo(m_nSocket, addr), 0);
            m_nPort = BoundPort(m_nSocket);
            const int nOne = 1;
            setsockopt(m_nSocket, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
            const int nTcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            addr.sin_port = htons(static_cast<uint16_t>(m_nPort));
            const bool bTcpFree = nTcp >= 0 && BindTo(nTcp, addr) == 0;
            if (nTcp >= 0)
                close(nTcp);
            if (bTcpFree)
                return;
        }
        ADD_FAILURE() << "no port free for both TCP and UDP";
    }
    ~ReservedPort() { Release(); }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    int Port() const { return m_nPort; }
    void Release()
    {
        if (m_nSocket >= 0)
            close(m_nSocket);
        m_nSocket = -1;
    }

private:
    int m_nSocket = -1;
    int m_nPort = 0;
};

class UdpResponderTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetUdpRespondersEnabled(true);
        g_Configure.SetValue(14, "0");
        m_Announcement.m_sServerHostName = GetHostName();
        m_Announcement.m_sVersionText = "1.0.0-test";
        ASSERT_TRUE(m_Client.IsBound());
    }

    void TearDown() override
    {
        StopUdpResponders();
        EXPECT_EQ(GetRunningUdpResponderCount(), 0);
        SetUdpRespondersEnabled(true);
        g_Configure.SetValue(14, "0");
    }

    // Starts the operator listener's responder (service "qvoper", short name
    // "qva") with m_Announcement and waits until it answers.
    int Start(const std::string& sHostName, int nCount = 1)
    {
        ReservedPort port;
        const int nListening = GetListeningUdpResponderCount();
        const char* strings[] = {sHostName.c_str()};
        StartUdpResponder(port.Port(), sHostName, "qvoper", "qva", nCount, strings, m_Announcement);
        EXPECT_TRUE(WaitUntil([&] { return GetListeningUdpResponderCount() > nListening; }));
        return port.Port();
    }

    // Sends a fresh request and expects the next datagram to be its answer:
    // whatever was sent before it got no answer (one sender's datagrams are handled
    // in order, and every answer goes back before the next is read).
    void ExpectOnlyProbeAnswered(int nPort, int64_t nProbeSequence)
    {
        const std::unique_ptr<Answer> pAnswer = m_Client.Ask(nPort, nProbeSequence);
        ASSERT_NE(pAnswer, nullptr) << "the responder stopped answering";
        EXPECT_EQ(pAnswer->prefix.m_nSequence, nProbeSequence) << "an earlier datagram was answered";
    }

    UdpClient m_Client;
    // What the server announces (not clustered unless a test says so).
    LocateAnnouncement m_Announcement;
};

TEST_F(UdpResponderTest, LocateRequestGetsOneAnswerFramedAndFilledOutsideACluster)
{
    m_Announcement.m_sServerHostName = "app-host.example";
    m_Announcement.m_sVersionText = "7.0.4-build";
    const int nPort = Start("locate-node");

    const std::unique_ptr<Answer> pAnswer = m_Client.Ask(nPort, 77);
    ASSERT_NE(pAnswer, nullptr);
    const Answer& answer = *pAnswer;
    EXPECT_EQ(answer.prefix.m_nVersion, 6);
    EXPECT_EQ(answer.prefix.m_nSequence, 77);
    EXPECT_EQ(answer.prefix.m_nContinuation, 0);
    EXPECT_EQ(answer.prefix.m_nLength, static_cast<int64_t>(answer.nDatagramSize) - API_FRAME_PREFIX_SIZE);
    EXPECT_EQ(answer.nMessageId, 5);
    EXPECT_EQ(answer.pHeader->m_nErrorCode, 0);
    EXPECT_EQ(answer.pHeader->m_nFlags, 0u);
    EXPECT_FALSE(answer.pHeader->m_bHasExtra);
    EXPECT_STREQ(answer.pHeader->m_szErrorText, "");
    EXPECT_EQ(answer.pHeader->m_nBodySize, answer.prefix.m_nLength - API_RESPONSE_HEADER_SIZE);

    const LocateResp& header = answer.response.m_Header;
    EXPECT_EQ(header.m_nReserved, 0);
    EXPECT_STREQ(header.m_szHostName, "locate-node");
    EXPECT_STREQ(header.m_szServiceName, "qvoper");
    ASSERT_EQ(header.m_nShortNameLength, 3);
    EXPECT_EQ(std::string(header.m_ShortName, 3), "qva");
    EXPECT_EQ(header.m_nReserved2, 0);

    const std::vector<std::string> expected = {
        "app-host.example",
        "#ALLOW_UNENCRYPTED_CONNECTION:false",
        "#COMPUTERFULLNAME:locate-node",
        "#VERSION:7.0.4-build",
    };
    EXPECT_EQ(answer.Items(), expected);

    // Exactly one datagram came back for the request.
    ExpectOnlyProbeAnswered(nPort, 79);
}

TEST_F(UdpResponderTest, ClusterLineOnlyInsideAClusterAndWithStrings)
{
    m_Announcement.m_sVersionText = "7.1.2-test";
    m_Announcement.m_nClusterId = 7;
    m_Announcement.m_nClusterNodeCount = 3;
    const int nClustered = Start("node-a", 1);
    const int nNoStrings = Start("node-b", 0);
    // What the cluster looked like at start is what each responder reports.
    m_Announcement.m_nClusterId = 0;
    m_Announcement.m_nClusterNodeCount = 0;
    const int nOutside = Start("node-c", 1);
    const std::string sServer = m_Announcement.m_sServerHostName;

    struct Case {
        const char* pszName;
        int nPort;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"clustered", nClustered,
         {sServer, "#CLUSTERED:3", "#ALLOW_UNENCRYPTED_CONNECTION:false",
          "#COMPUTERFULLNAME:node-a", "#VERSION:7.1.2-test"}},
        {"no strings", nNoStrings,
         {sServer, "#ALLOW_UNENCRYPTED_CONNECTION:false", "#COMPUTERFULLNAME:node-b",
          "#VERSION:7.1.2-test"}},
        {"outside", nOutside,
         {sServer, "#ALLOW_UNENCRYPTED_CONNECTION:false", "#COMPUTERFULLNAME:node-c",
          "#VERSION:7.1.2-test"}},
    };
    int64_t nSequence = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::unique_ptr<Answer> pAnswer = m_Client.Ask(c.nPort, nSequence += 2);
        ASSERT_NE(pAnswer, nullptr);
        EXPECT_EQ(pAnswer->Items(), c.items);
    }
}

TEST_F(UdpResponderTest, ListenerRespondersAnnounceTheClusterSize)
{
    // The accept loop starts the responders with the host name as their one
    // string, so a node inside a cluster announces its size.
    const LocateAnnouncementSource pfnSaved = SetLocateAnnouncementSource([] {
        LocateAnnouncement announcement;
        announcement.m_sServerHostName = GetHostName();
        announcement.m_sVersionText = "7.1.2-test";
        announcement.m_nClusterId = 7;
        announcement.m_nClusterNodeCount = 3;
        return announcement;
    });
    ReservedPort port;
    const int nListening = GetListeningUdpResponderCount();
    CListenerTestServer listener;
    ASSERT_TRUE(listener.Start({port.Port()}, 0, true));
    ASSERT_TRUE(WaitUntil([&] { return GetListeningUdpResponderCount() > nListening; }));
    const std::unique_ptr<Answer> pAnswer = m_Client.Ask(port.Port(), 5);
    listener.Finish();
    SetLocateAnnouncementSource(pfnSaved);
    ASSERT_NE(pAnswer, nullptr);
    const std::vector<std::string> items = pAnswer->Items();
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[1], "#CLUSTERED:3");
    EXPECT_EQ(items.back(), "#VERSION:7.1.2-test");
}

TEST_F(UdpResponderTest, PlainConnectionSettingShowsInTheNextAnswer)
{
    const int nPort = Start("flip-node");
    const char* const settings[] = {"0", "1", "0", "25"};
    int64_t nSequence = 11;
    for (const char* pszValue : settings) {
        SCOPED_TRACE(pszValue);
        g_Configure.SetValue(14, pszValue);
        const std::unique_ptr<Answer> pAnswer = m_Client.Ask(nPort, nSequence += 2);
        ASSERT_NE(pAnswer, nullptr);
        const std::vector<std::string> items = pAnswer->Items();
        ASSERT_EQ(items.size(), 4u);
        EXPECT_EQ(items[1], std::string("#ALLOW_UNENCRYPTED_CONNECTION:") +
                                (std::string(pszValue) == "0" ? "false" : "true"));
    }
}

TEST_F(UdpResponderTest, LongHostNameCutInHeaderButWholeInComputerName)
{
    const std::string sLong = "a-rather-long-host-name-of-the-storage-node-42";  // 46 characters
    ASSERT_GT(sLong.size(), 32u);
    const int nPort = Start(sLong);
    const std::unique_ptr<Answer> pAnswer = m_Client.Ask(nPort, 3);
    ASSERT_NE(pAnswer, nullptr);
    EXPECT_EQ(std::string(pAnswer->response.m_Header.m_szHostName), sLong.substr(0, 32));
    const std::vector<std::string> items = pAnswer->Items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[2], "#COMPUTERFULLNAME:" + sLong);
}

struct IgnoredCase {
    const char* pszName;
    std::function<Bytes()> make;
};

Bytes Patched(Bytes bytes, size_t nOffset, unsigned char nValue)
{
    bytes.at(nOffset) = nValue;
    return bytes;
}

// Rewrites the frame's length (and checksum) so that only the length lies.
Bytes WithFrameLength(Bytes bytes, int64_t nLength)
{
    const int64_t nSequence = (int64_t{bytes[4]} << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7];
    const uint32_t n = static_cast<uint32_t>(nLength);
    bytes[12] = static_cast<unsigned char>(n >> 24);
    bytes[13] = static_cast<unsigned char>(n >> 16);
    bytes[14] = static_cast<unsigned char>(n >> 8);
    bytes[15] = static_cast<unsigned char>(n);
    bytes[1] = ApiFramePrefix::Checksum(6, nSequence, 0, nLength);
    return bytes;
}

// Rewrites the request header's body size (offset 28).
Bytes WithBodySize(Bytes bytes, int32_t nBody)
{
    const uint32_t n = static_cast<uint32_t>(nBody);
    bytes[28] = static_cast<unsigned char>(n >> 24);
    bytes[29] = static_cast<unsigned char>(n >> 16);
    bytes[30] = static_cast<unsigned char>(n >> 8);
    bytes[31] = static_cast<unsigned char>(n);
    return bytes;
}

TEST_F(UdpResponderTest, DatagramsThatAreNotWellFormedLocateRequestsGetNoAnswer)
{
    const int nPort = Start("quiet-node");
    const IgnoredCase cases[] = {
        {"another message id", [] { return BuildRequest(21, 6); }},
        {"first byte not 0xFF", [] { return Patched(BuildRequest(21), 0, 0xFE); }},
        {"checksum wrong", [] { return Patched(BuildRequest(21), 1, BuildRequest(21)[1] ^ 0x01); }},
        {"truncated body", [] {
             Bytes bytes = BuildRequest(21, 4, 8);
             bytes.resize(bytes.size() - 8);
             return bytes;
         }},
        {"prefix only", [] {
             Bytes bytes = BuildRequest(21);
             bytes.resize(API_FRAME_PREFIX_SIZE);
             return bytes;
         }},
        {"frame shorter than its header", [] { return WithFrameLength(BuildRequest(21), 8); }},
        {"negative body size", [] { return WithBodySize(BuildRequest(21, 4, 8), -4); }},
        {"body size beyond the frame", [] { return WithBodySize(BuildRequest(21, 4, 8), 12); }},
        {"empty datagram", [] { return Bytes{}; }},
    };
    int64_t nProbe = 100;
    for (const IgnoredCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_Client.Send(nPort, c.make());
        ExpectOnlyProbeAnswered(nPort, nProbe += 2);
    }
}

TEST_F(UdpResponderTest, ShortDatagramAfterALongOneIsNotReadWithItsLeftovers)
{
    const int nPort = Start("leftover-node");
    const Bytes full = BuildRequest(41, 4, 64);
    m_Client.Send(nPort, full);
    const std::optional<Bytes> first = m_Client.Receive();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(DecodeAnswer(*first)->prefix.m_nSequence, 41);

    // Prefix and header of the same request without its body: together with
    // what the long datagram left in the block they would form it again.
    const Bytes head(full.begin(), full.begin() + API_FRAME_PREFIX_SIZE + API_REQUEST_HEADER_SIZE);
    m_Client.Send(nPort, head);
    ExpectOnlyProbeAnswered(nPort, 43);
}

TEST_F(UdpResponderTest, BurstFromOneSourceGetsAtMostTheBurstAnswered)
{
    UdpClient other("127.0.0.2");
    if (!other.IsBound())
        GTEST_SKIP() << "127.0.0.2 is not usable here";
    const int nPort = Start("burst-node");

    constexpr int kRequests = 40;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i)
        m_Client.Send(nPort, BuildRequest(1001 + 2 * i));
    // Another source has its own allowance; its answer shows that the whole
    // burst, sent before it, has been handled.
    const std::unique_ptr<Answer> pProbe = other.Ask(nPort, 9);
    ASSERT_NE(pProbe, nullptr);
    EXPECT_EQ(pProbe->prefix.m_nSequence, 9);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int nAnswered = 0;
    while (m_Client.Receive(0ms))
        ++nAnswered;
    EXPECT_GE(nAnswered, static_cast<int>(CLocateRateLimiter::DEFAULT_BURST));
    EXPECT_LE(nAnswered, static_cast<int>(CLocateRateLimiter::DEFAULT_BURST +
                                          dSeconds * CLocateRateLimiter::DEFAULT_PER_SECOND) + 1);
    EXPECT_LT(nAnswered, kRequests);
}

TEST(LocateRateLimiter, BurstThenSteadyRateCappedAtTheBurst)
{
    using Clock = CLocateRateLimiter::Clock;
    CLocateRateLimiter limiter(3, 2, 16);
    const Clock::time_point t0{};
    const uint32_t nSource = 0x7F000001;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(limiter.Allow(nSource, t0)) << i;
    EXPECT_FALSE(limiter.Allow(nSource, t0));
    EXPECT_FALSE(limiter.Allow(nSource, t0 + 400ms));  // 0.8 tokens
    EXPECT_TRUE(limiter.Allow(nSource, t0 + 500ms));   // 1.0 token
    EXPECT_FALSE(limiter.Allow(nSource, t0 + 500ms));
    // A long silence refills to the burst, not beyond.
    int nAllowed = 0;
    while (limiter.Allow(nSource, t0 + 1h))
        ++nAllowed;
    EXPECT_EQ(nAllowed, 3);
    // Another source is not affected by this one.
    EXPECT_TRUE(limiter.Allow(0x7F000002, t0 + 1h));
}

TEST(LocateRateLimiter, TableBoundedAndTheSourceSeenLongestAgoMakesRoom)
{
    CLocateRateLimiter limiter(1, 0.001, 2);
    const CLocateRateLimiter::Clock::time_point t{};
    const uint32_t a = 1, b = 2, c = 3, d = 4;
    EXPECT_TRUE(limiter.Allow(a, t));
    EXPECT_TRUE(limiter.Allow(b, t));
    EXPECT_FALSE(limiter.Allow(a, t));  // a used up, and now the most recent
    EXPECT_TRUE(limiter.Allow(c, t));   // b made room
    EXPECT_EQ(limiter.GetSourceCount(), 2u);
    EXPECT_FALSE(limiter.Allow(a, t));  // a kept its empty bucket
    EXPECT_TRUE(limiter.Allow(d, t));   // c made room
    EXPECT_TRUE(limiter.Allow(b, t));   // b comes back with a new bucket (a made room)
    EXPECT_EQ(limiter.GetSourceCount(), 2u);
}

TEST_F(UdpResponderTest, PortTakenByAnotherSocketEndsTheResponder)
{
    // Bound without SO_REUSEADDR, so the responder's bind fails.
    const int nBlocker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(BindTo(nBlocker, addr), 0);
    const int nPort = BoundPort(nBlocker);

    testing::internal::CaptureStderr();
    StartUdpResponder(nPort, "blocked-node", "qvoper", "qva", 0, nullptr, m_Announcement);
    const bool bEnded = WaitUntil([] { return GetRunningUdpResponderCount() == 0; });
    const std::string sErr = testing::internal::GetCapturedStderr();
    close(nBlocker);
    EXPECT_TRUE(bEnded);
    EXPECT_NE(sErr.find("bind (UDP)"), std::string::npos) << sErr;
    EXPECT_EQ(GetListeningUdpResponderCount(), 0);
}

TEST_F(UdpResponderTest, StopEndsEveryResponderWithinAboutOneSecond)
{
    const int nFirst = Start("stop-node-1");
    const int nSecond = Start("stop-node-2");
    EXPECT_EQ(GetRunningUdpResponderCount(), 2);
    ASSERT_NE(m_Client.Ask(nFirst, 5), nullptr);

    const auto start = std::chrono::steady_clock::now();
    StopUdpResponders();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, 2500ms);
    EXPECT_EQ(GetRunningUdpResponderCount(), 0);
    EXPECT_EQ(GetListeningUdpResponderCount(), 0);

    // The ports are free again: a socket without SO_REUSEADDR binds them.
    for (int nPort : {nFirst, nSecond}) {
        const int nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<uint16_t>(nPort));
        EXPECT_EQ(BindTo(nSocket, addr), 0) << nPort;
        close(nSocket);
    }

    // Responders start again after a stop.
    const int nAgain = Start("stop-node-3");
    const std::unique_ptr<Answer> pAnswer = m_Client.Ask(nAgain, 7);
    ASSERT_NE(pAnswer, nullptr);
    EXPECT_EQ(pAnswer->prefix.m_nSequence, 7);
}

TEST_F(UdpResponderTest, TurnedOffRespondersStartNothing)
{
    SetUdpRespondersEnabled(false);
    EXPECT_FALSE(GetUdpRespondersEnabled());
    ReservedPort port;
    StartUdpResponder(port.Port(), "off-node", "qvoper", "qva", 0, nullptr, m_Announcement);
    // A started responder is counted before its thread runs.
    EXPECT_EQ(GetRunningUdpResponderCount(), 0);

    SetUdpRespondersEnabled(true);
    StartUdpResponder(port.Port(), "on-node", "qvoper", "qva", 0, nullptr, m_Announcement);
    EXPECT_EQ(GetRunningUdpResponderCount(), 1);
}

TEST(LocateResponse, RefreshStampsTheTimeAndReplacesOnlyThePlainConnectionItem)
{
    _tag_st_udp_info info;
    info.m_sHostName = "refresh-node";
    info.m_Announcement.m_sVersionText = "3.2.1";
    const std::unique_ptr<Locate_Response_Msg> pResponse(BuildLocateResponse(&info));
    // An earlier state, and a later item that happens to look the same.
    pResponse->m_Items[1].m_sText = "#ALLOW_UNENCRYPTED_CONNECTION:true";
    pResponse->m_Items[2].m_sText = "#ALLOW_UNENCRYPTED_CONNECTION:true";
    g_Configure.SetValue(14, "0");
    const int64_t nBefore = time(nullptr);
    EXPECT_EQ(RefreshLocateResponse(pResponse.get()), 3);
    EXPECT_GE(pResponse->m_nLastRefresh, nBefore);
    ASSERT_EQ(pResponse->m_Items.size(), 4u);
    EXPECT_EQ(pResponse->m_Items[1].m_sText, "#ALLOW_UNENCRYPTED_CONNECTION:false");
    EXPECT_EQ(pResponse->m_Items[2].m_sText, "#ALLOW_UNENCRYPTED_CONNECTION:true");
    EXPECT_EQ(pResponse->m_Items[3].m_sText, "#VERSION:3.2.1");
}

// Listeners start their responders with what the installed source says;
// without a source they announce this machine's name and nothing else.
TEST(LocateAnnouncement, ListenersAnnounceWhatTheInstalledSourceSays)
{
    const LocateAnnouncementSource pfnSaved = SetLocateAnnouncementSource(nullptr);
    const LocateAnnouncement fallback = CurrentLocateAnnouncement();
    EXPECT_EQ(fallback.m_sServerHostName, GetHostName());
    EXPECT_EQ(fallback.m_sVersionText, "");
    EXPECT_EQ(fallback.m_nClusterId, 0);
    EXPECT_EQ(fallback.m_nClusterNodeCount, 0u);

    SetLocateAnnouncementSource([] {
        LocateAnnouncement announcement;
        announcement.m_sServerHostName = "source-host";
        announcement.m_sVersionText = "9.8.7";
        announcement.m_nClusterId = 2;
        announcement.m_nClusterNodeCount = 4;
        return announcement;
    });
    const LocateAnnouncement installed = CurrentLocateAnnouncement();
    EXPECT_EQ(installed.m_sServerHostName, "source-host");
    EXPECT_EQ(installed.m_sVersionText, "9.8.7");
    EXPECT_EQ(installed.m_nClusterId, 2);
    EXPECT_EQ(installed.m_nClusterNodeCount, 4u);
    SetLocateAnnouncementSource(pfnSaved);
}

}  // namespace
