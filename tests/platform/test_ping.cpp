// ICMP echo: the checksum against an independent network-order sum, the
// reply checks on crafted datagrams carried by a loopback UDP socket, and
// real echo exchanges with 127.0.0.1 and a silent address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/shortwaits.h"
#include "platform/ping.h"

namespace {

// RFC 1071 over the bytes as big-endian words, zero-padded; the checksum as
// the two bytes that go on the wire.
std::vector<unsigned char> NetworkChecksum(const std::vector<unsigned char>& data)
{
    uint32_t nSum = 0;
    for (size_t i = 0; i < data.size(); i += 2)
        nSum += (data[i] << 8) | (i + 1 < data.size() ? data[i + 1] : 0);
    while (nSum >> 16)
        nSum = (nSum & 0xFFFF) + (nSum >> 16);
    nSum = ~nSum & 0xFFFF;
    return {static_cast<unsigned char>(nSum >> 8), static_cast<unsigned char>(nSum & 0xFF)};
}

std::vector<unsigned char> WireBytes(uint16_t nChecksum)
{
    std::vector<unsigned char> bytes(2);
    memcpy(bytes.data(), &nChecksum, 2);
    return bytes;
}

uint16_t Sum(const std::vector<unsigned char>& data)
{
    std::vector<unsigned short> words((data.size() + 1) / 2 + 1);
    memcpy(words.data(), data.data(), data.size());
    return CICMP::ChkSum(words.data(), static_cast<int>(data.size()));
}

bool Valid(const std::vector<unsigned char>& data)
{
    std::vector<unsigned short> words((data.size() + 1) / 2 + 1);
    memcpy(words.data(), data.data(), data.size());
    return CICMP::validChkSum(words.data(), static_cast<int>(data.size()));
}

TEST(IcmpChecksum, KnownValues)
{
    // The worked example of RFC 1071: sum 0xDDF2, checksum 0x220D.
    EXPECT_EQ((std::vector<unsigned char>{0x22, 0x0D}),
              WireBytes(Sum({0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7})));
    EXPECT_EQ(0xFFFF, CICMP::ChkSum(nullptr, 0));
    EXPECT_EQ(0xFFFF, Sum({0x00, 0x00}));
    // The carry out of the top bit comes back in at the bottom.
    EXPECT_EQ((std::vector<unsigned char>{0xFF, 0xFE}), WireBytes(Sum({0xFF, 0xFF, 0x00, 0x01})));
}

TEST(IcmpChecksum, AgreesWithTheNetworkOrderSumAndValidates)
{
    // An odd last byte is added as the low byte of its word, which is the
    // zero padding of the network-order sum on a little-endian host.
    const bool bOddToo = std::endian::native == std::endian::little;
    for (size_t n = 1; n < 80; ++n) {
        if (n % 2 == 1 && !bOddToo)
            continue;
        std::vector<unsigned char> data(n);
        for (size_t i = 0; i < n; ++i)
            data[i] = static_cast<unsigned char>(i * 37 + n * 11 + 0xA5);
        EXPECT_EQ(NetworkChecksum(data), WireBytes(Sum(data))) << n;
        if (n % 2 == 0 && n >= 4) {
            data[2] = data[3] = 0;
            std::vector<unsigned char> sum = WireBytes(Sum(data));
            data[2] = sum[0];
            data[3] = sum[1];
            EXPECT_TRUE(Valid(data)) << n;
            data[n - 1] ^= 0x10;
            EXPECT_FALSE(Valid(data)) << n;
        }
    }
}

TEST(IcmpResolve, DottedAddressesAndNames)
{
    CICMP icmp;
    EXPECT_TRUE(icmp.Resolve("127.0.0.1"));
    EXPECT_TRUE(icmp.Resolve("localhost"));
    EXPECT_FALSE(icmp.Resolve("no-such-host.invalid"));
    EXPECT_FALSE(icmp.Resolve(""));
    EXPECT_FALSE(icmp.Resolve(nullptr));
    EXPECT_EQ(-1, icmp.Ping("no-such-host.invalid", 0));
    // No socket: connect fails.
    EXPECT_EQ(-1, icmp.Ping("127.0.0.1", 0));
}

// ---- reply checks on crafted datagrams ---------------------------------------

// One reply as a raw socket hands it over: IPv4 header (with options when
// nHeaderWords > 5), then the ICMP header and the data.
struct Reply {
    int nHeaderWords = 5;
    unsigned char nType = 0;
    uint16_t nIdent = 1;     // stored in host order, as the request writes it
    uint16_t nSequence = 1;
    int nData = 4;
    int nCut = 0;            // bytes left off the end

    std::vector<unsigned char> Bytes() const
    {
        std::vector<unsigned char> b(static_cast<size_t>(nHeaderWords * 4 + 8 + nData), 0);
        b[0] = static_cast<unsigned char>(0x40 | nHeaderWords);
        b[8] = 57;  // time-to-live
        b[9] = IPPROTO_ICMP;
        const unsigned char src[4] = {10, 1, 2, 3};
        const unsigned char dst[4] = {10, 4, 5, 6};
        memcpy(&b[12], src, 4);
        memcpy(&b[16], dst, 4);
        unsigned char* pIcmp = &b[static_cast<size_t>(nHeaderWords * 4)];
        pIcmp[0] = nType;
        memcpy(pIcmp + 4, &nIdent, 2);
        memcpy(pIcmp + 6, &nSequence, 2);
        for (int i = 0; i < nData; ++i)
            pIcmp[8 + i] = static_cast<unsigned char>(0xD0 + i);
        b.resize(b.size() - static_cast<size_t>(nCut));
        return b;
    }
};

// The CICMP reads from a loopback UDP socket, so the test decides what
// arrives and from where.
class IcmpReceiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        memset(&m_Address, 0, sizeof(m_Address));
        m_Address.sin_family = AF_INET;
        m_Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLength = sizeof(m_Address);
        ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&m_Address), sizeof(m_Address)));
        ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&m_Address), &nLength));
        timeval tv{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        m_Icmp.Attach(fd, true);
        m_fdSend = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_fdSend, 0);
        ASSERT_TRUE(m_Icmp.Resolve("127.0.0.1"));
    }
    void TearDown() override
    {
        if (m_fdSend >= 0)
            close(m_fdSend);
    }
    int Deliver(const Reply& reply)
    {
        std::vector<unsigned char> b = reply.Bytes();
        EXPECT_EQ(static_cast<ssize_t>(b.size()), sendto(m_fdSend, b.data(), b.size(), 0,
                                                         reinterpret_cast<sockaddr*>(&m_Address),
                                                         sizeof(m_Address)));
        return m_Icmp.Receive();
    }

    CICMP m_Icmp;
    sockaddr_in m_Address;
    int m_fdSend = -1;
};

TEST_F(IcmpReceiveTest, AcceptsTheAwaitedReplyAndRecordsIt)
{
    Reply reply;
    ASSERT_EQ(0, Deliver(reply));
    EXPECT_EQ(57, m_Icmp.ReplyTtl());
    EXPECT_STREQ("10.1.2.3", inet_ntoa(m_Icmp.ReplySource()));
    EXPECT_STREQ("10.4.5.6", inet_ntoa(m_Icmp.ReplyDestination()));
    EXPECT_EQ(0xD0, m_Icmp.ReplyFirstDataByte());
    std::vector<unsigned char> b = reply.Bytes();
    EXPECT_EQ(0, memcmp(m_Icmp.ReplyIcmpHeader(), &b[20], 8));
    EXPECT_GT(m_Icmp.ReceiveTime(), 0);
}

TEST_F(IcmpReceiveTest, ChecksEveryDatagram)
{
    struct Case {
        const char* pszWhat;
        Reply reply;
        int nExpected;
    };
    auto With = [](auto change) {
        Reply r;
        change(r);
        return r;
    };
    const Case cases[] = {
        {"header with options", With([](Reply& r) { r.nHeaderWords = 7; }), 0},
        {"no data", With([](Reply& r) { r.nData = 0; }), 0},
        {"echo request", With([](Reply& r) { r.nType = 8; }), -1},
        {"destination unreachable", With([](Reply& r) { r.nType = 3; }), -1},
        {"other identifier", With([](Reply& r) { r.nIdent = 2; }), -1},
        {"sequence bytes swapped", With([](Reply& r) { r.nSequence = 0x0100; }), -1},
        {"ICMP header cut", With([](Reply& r) { r.nData = 0; r.nCut = 1; }), -1},
        {"header length below 20", With([](Reply& r) { r.nHeaderWords = 4; }), -1},
        {"header longer than the datagram", With([](Reply& r) { r.nHeaderWords = 15; r.nCut = 40; }), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.nExpected, Deliver(c.reply)) << c.pszWhat;
}

TEST_F(IcmpReceiveTest, ReplyFromAnotherHostFailsTheAttempt)
{
    ASSERT_TRUE(m_Icmp.Resolve("127.0.0.2"));
    EXPECT_EQ(-1, Deliver(Reply()));
    ASSERT_TRUE(m_Icmp.Resolve("127.0.0.1"));
    EXPECT_EQ(0, Deliver(Reply()));
}

TEST_F(IcmpReceiveTest, NothingArrivingEndsAfterTheTimeOut)
{
    auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, m_Icmp.Receive());
    auto elapsed = std::chrono::steady_clock::now() - tStart;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// ---- real echo exchanges -----------------------------------------------------

// Why no ICMP socket can be opened here; empty when one can.
std::string NoIcmpSocketReason()
{
    for (int nType : {SOCK_DGRAM, SOCK_RAW}) {
        int fd = socket(AF_INET, nType, IPPROTO_ICMP);
        if (fd >= 0) {
            close(fd);
            return std::string();
        }
    }
    return std::string("no ICMP socket: ") + strerror(errno);
}

TEST(IcmpEcho, LoopbackAnswers)
{
    std::string sReason = NoIcmpSocketReason();
    if (!sReason.empty())
        GTEST_SKIP() << sReason;
    EXPECT_TRUE(CPing("127.0.0.1", 4).StartPing());
    EXPECT_TRUE(CPing("localhost", 4).StartPing());

    // One exchange by hand: a raw socket also sees the request itself, so a
    // few attempts may be needed, as in StartPing.
    CICMP icmp;
    ASSERT_GE(icmp.CreateRawSocket(), 0);
    bool bAnswered = false;
    for (int i = 0; i < 4 && !bAnswered; ++i)
        bAnswered = icmp.Ping("127.0.0.1", 0) == 0 && icmp.Receive() == 0;
    ASSERT_TRUE(bAnswered);
    EXPECT_STREQ("127.0.0.1", inet_ntoa(icmp.ReplySource()));
    EXPECT_GT(icmp.ReplyTtl(), 0);
    EXPECT_EQ(0, icmp.ReplyIcmpHeader()[0]);
    EXPECT_GT(icmp.SendTime(), 0);
    EXPECT_LE(icmp.SendTime(), icmp.ReceiveTime());
}

TEST(IcmpEcho, UnresolvableHostFailsEveryAttemptAtOnce)
{
    std::string sReason = NoIcmpSocketReason();
    if (!sReason.empty())
        GTEST_SKIP() << sReason;
    auto tStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(CPing("no-such-host.invalid", 3).StartPing());
    EXPECT_FALSE(CPing(nullptr, 3).StartPing());
    // No attempt waits for a reply: far below the three receive time-outs.
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::milliseconds(2500));
}

TEST(IcmpEcho, SilentHostFailsAfterItsTries)
{
    std::string sReason = NoIcmpSocketReason();
    if (!sReason.empty())
        GTEST_SKIP() << sReason;
    // Each try's receive time-out shortened from its second (the time-out
    // itself: IcmpReceiveTest.NothingArrivingEndsAfterTheTimeOut).
    const std::chrono::milliseconds wait(300);
    CShortWaits waits{{CICMP::s_ReceiveWait, wait}};
    auto tStart = std::chrono::steady_clock::now();
    // An address of the documentation range that nothing here uses.
    EXPECT_FALSE(CPing("192.0.2.213", 2).StartPing());
    // At most one receive time-out per try.
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 3 * wait + wait / 2);
}

}  // namespace
