// The handshake deadline: a connection that has not completed its channel
// start (first byte and key exchange) within configuration value
// configid::kHandshakeDeadline is closed, on the accepting and on the
// connecting side, and reported once per source address and minute.  The
// channels' clock is replaced, so no test waits for the deadline itself.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/channelstart.h"
#include "api/encryptionbuffer.h"
#include "api/eventlog.h"
#include "api/sourcereports.h"
#include "common/capturedlog.h"
#include "common/channelclock.h"
#include "common/listenertest.h"
#include "common/loopbacklistener.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/config/qvconfig.h"
#include "rawpeer.h"
#include "util/configids.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kSourceA = 0x7F000001;  // 127.0.0.1
constexpr uint32_t kSourceB = 0x7F000002;  // 127.0.0.2
constexpr uint64_t kMinute = CTestChannelClock::kMinute;

// Sets the handshake deadline for the life of the object.
class CDeadlineSetting {
public:
    explicit CDeadlineSetting(const std::string& sValue)
        : m_sSaved(g_Configure.GetString(configid::kHandshakeDeadline))
    {
        g_Configure.SetValue(configid::kHandshakeDeadline, sValue);
    }
    ~CDeadlineSetting() { g_Configure.SetValue(configid::kHandshakeDeadline, m_sSaved); }
    CDeadlineSetting(const CDeadlineSetting&) = delete;
    CDeadlineSetting& operator=(const CDeadlineSetting&) = delete;

private:
    std::string m_sSaved;
};

std::string DeadlineText(int64_t nSeconds, uint64_t nCloses)
{
    CApiError warning;
    SetKeyError(warning, 0x201, "QVERR_CHANNEL_START_DEADLINE", nSeconds);
    return SourceReportText(warning, nCloses);
}

// Reports of overdue channel starts in the log, whatever their figures, for
// one source address.
size_t ReportCount(CCapturedLog& log, const char* pszSource)
{
    FlushEventLog();
    // The text before its first figure.
    const std::string sOne = DeadlineText(1, 1);
    const std::string sTwo = DeadlineText(2, 2);
    size_t nSame = 0;
    while (nSame < sOne.size() && nSame < sTwo.size() && sOne[nSame] == sTwo[nSame])
        ++nSame;
    const std::string sBegin = sOne.substr(0, nSame);
    const std::string sSource = std::string("' (") + pszSource + ")";
    size_t nCount = 0;
    for (const auto& line : log.Lines())
        if (line.second.find(sBegin) != std::string::npos && line.second.find(sSource) != std::string::npos)
            ++nCount;
    return nCount;
}

// The report with exactly these figures for the source.
bool HasReport(CCapturedLog& log, const char* pszSource, int64_t nSeconds, uint64_t nCloses)
{
    FlushEventLog();
    const std::string sLine =
        "'" + DeadlineText(nSeconds, nCloses) + "' (" + pszSource + ")";
    for (const auto& line : log.Lines())
        if (line.second.find(sLine) != std::string::npos)
            return true;
    return false;
}

// True when the peers' connections are all still open after several passes
// of the manager thread's selector (each waits at most its idle poll time).
bool StayOpen(const std::vector<CRawPeer*>& peers)
{
    std::this_thread::sleep_for(600ms);
    bool bOpen = true;
    for (CRawPeer* pPeer : peers)
        bOpen = pPeer->ReadAvailable() && bOpen;
    return bOpen;
}

}  // namespace

TEST(HandshakeDeadline, SettingDefaultsToTwoMinutesAndKeepsItsRange)
{
    struct Case {
        const char* pszValue;
        uint64_t nDeadlineMs;
    } cases[] = {
        {"120", 120000}, {"1", 1000}, {"5", 5000}, {"3600", 3600000},
        {"0", 120000},   {"-5", 120000}, {"3601", 120000}, {"soon", 120000},
    };
    EXPECT_STREQ(ConfigDefaultText(configid::kHandshakeDeadline), "120");
    EXPECT_EQ(ChannelStartDeadlineMs(), 120000u);
    for (const Case& c : cases) {
        CDeadlineSetting setting(c.pszValue);
        EXPECT_EQ(ChannelStartDeadlineMs(), c.nDeadlineMs) << c.pszValue;
    }
}

// On a real listener: peers that send nothing or stop inside the key
// exchange are closed once the deadline has passed, an encrypted client
// that completed its start stays, and each source is reported once a minute,
// the closes of the minute when it is over.
TEST(HandshakeDeadline, ListenerClosesUnfinishedStartsAndReportsEachSourceOncePerMinute)
{
    CTestChannelClock clock;
    CDeadlineSetting setting("5");
    CCapturedLog log;
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());

    CListenerTestClient client;
    CApiError error;
    ASSERT_TRUE(client.ConnectEncrypted(server.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    ASSERT_EQ(client.KeepAlive().m_nNumber, 0);

    CRawPeer silentA;
    CRawPeer halfwayA;
    CRawPeer silentB;
    ASSERT_TRUE(silentA.Connect(server.Port(), kSourceA));
    ASSERT_TRUE(halfwayA.Connect(server.Port(), kSourceA));
    ASSERT_TRUE(silentB.Connect(server.Port(), kSourceB));
    // The first byte of an encrypted connection and the first bytes of the
    // key exchange's length field.
    const unsigned char halfway[] = {0xAA, 0x00, 0x00};
    ASSERT_TRUE(halfwayA.Send(halfway, sizeof(halfway)));
    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 4; }));

    clock.Advance(4999);
    EXPECT_TRUE(StayOpen({&silentA, &halfwayA, &silentB}));

    clock.Advance(1);
    EXPECT_TRUE(CRawPeer::ReadToEnd({&silentA, &halfwayA, &silentB}, 30s));
    EXPECT_TRUE(silentA.Received().empty());
    EXPECT_TRUE(halfwayA.Received().empty());
    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 1; }));
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(client.KeepAlive().m_nNumber, 0);
    ASSERT_TRUE(ListenerWaitUntil([&] { return ReportCount(log, "127.0.0.2") == 1; }));
    EXPECT_TRUE(HasReport(log, "127.0.0.2", 5, 1));
    EXPECT_EQ(ReportCount(log, "127.0.0.1"), 1u);
    EXPECT_TRUE(HasReport(log, "127.0.0.1", 5, 1));

    // Within the minute another overdue start of source A is closed without
    // a report.
    CRawPeer lateA;
    ASSERT_TRUE(lateA.Connect(server.Port(), kSourceA));
    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 2; }));
    clock.Advance(6000);
    EXPECT_TRUE(CRawPeer::ReadToEnd({&lateA}, 30s));
    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 1; }));

    // Once the minute after A's report is over, the closes held back are
    // reported without another close: the one held back at the first
    // report and the one within the minute.  B had nothing held back.
    clock.Advance(kMinute);
    ASSERT_TRUE(ListenerWaitUntil([&] { return ReportCount(log, "127.0.0.1") == 2; }));
    EXPECT_TRUE(HasReport(log, "127.0.0.1", 5, 2));
    EXPECT_EQ(ReportCount(log, "127.0.0.2"), 1u);

    // The next close within the new minute waits for its end.
    CRawPeer nextA;
    ASSERT_TRUE(nextA.Connect(server.Port(), kSourceA));
    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 2; }));
    clock.Advance(6000);
    EXPECT_TRUE(CRawPeer::ReadToEnd({&nextA}, 30s));
    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 1; }));
    EXPECT_EQ(ReportCount(log, "127.0.0.1"), 2u);
    clock.Advance(kMinute);
    ASSERT_TRUE(ListenerWaitUntil([&] { return ReportCount(log, "127.0.0.1") == 3; }));
    EXPECT_EQ(ReportCount(log, "127.0.0.2"), 1u);

    EXPECT_EQ(client.KeepAlive().m_nNumber, 0);
    server.Finish();
}

// The connecting side keeps the deadline too: a service that accepts the
// connection and never answers the key exchange does not hold it.
TEST(HandshakeDeadline, ConnectingSideClosesWhenTheKeyExchangeIsNeverAnswered)
{
    CTestChannelClock clock;
    CDeadlineSetting setting("5");
    CCapturedLog log;
    CLoopbackListener silent;
    ASSERT_TRUE(silent.IsListening());

    CListenerTestClient client;
    CApiError error;
    ASSERT_TRUE(client.ConnectEncrypted(silent.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    uint64_t nPeer = 0;
    const int nAccepted = silent.Accept(nPeer);
    ASSERT_GE(nAccepted, 0);
    CRawPeer::Clock::time_point tEnd = CRawPeer::Clock::now() + 30s;
    // The key exchange request arrives, and nothing answers it.
    std::vector<char> request(2048);
    ssize_t nRequest = 0;
    while (nRequest <= 0 && CRawPeer::Clock::now() < tEnd)
        nRequest = recv(nAccepted, request.data(), request.size(), MSG_DONTWAIT);
    ASSERT_GT(nRequest, 0);
    EXPECT_EQ(static_cast<unsigned char>(request[0]), CEncryptionSendReceiveBuffer::FIRST_BYTE_ENCRYPTED);

    clock.Advance(4000);
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(client.IsConnected());
    clock.Advance(1000);
    EXPECT_TRUE(client.WaitDisconnected());
    EXPECT_TRUE(ListenerWaitUntil([&] { return HasReport(log, "127.0.0.1", 5, 1); }));
    close(nAccepted);
}
