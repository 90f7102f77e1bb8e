// The small-segment delay is off on every channel socket, on both ends of a
// connection: two requests written back to back are answered within a few
// milliseconds on loopback, instead of the second answer waiting for the
// acknowledgement of the first, which the peer delays while it has nothing
// to send.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "api/xdrarchive.h"
#include "common/listenertest.h"
#include "common/rawframes.h"
#include "ombrixapi/records/transportrecords.h"
#include "rawpeer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 300;
// A round trip on loopback takes well under a millisecond without
// sanitizers (about one with them); a delayed acknowledgement costs about
// 40 ms.  The bounds leave room for a loaded machine: most rounds must be
// quick, and slow ones rare.
constexpr auto kMaxMedian = 5ms;
constexpr auto kMaxNinetyFifthPercentile = 20ms;

int NoDelayOption(int nSocket)
{
    int nValue = -1;
    socklen_t nLength = sizeof(nValue);
    if (getsockopt(nSocket, IPPROTO_TCP, TCP_NODELAY, &nValue, &nLength) != 0)
        return -1;
    return nValue;
}

// The socket under a manager's channel, -1 when it has none.
int ManagerSocket(const std::shared_ptr<Api_Manager>& pManager)
{
    const std::shared_ptr<XDRArchive> pArchive = pManager->GetArchive();
    if (!pArchive || pArchive->GetChannel() == nullptr)
        return -1;
    auto* pSender = dynamic_cast<SocketSender*>(pArchive->GetChannel()->GetSender());
    return pSender != nullptr ? pSender->GetSocket() : -1;
}

// Median and 95th percentile of the round times.
struct RoundFigures {
    std::chrono::microseconds median;
    std::chrono::microseconds ninetyFifth;
    int nOver30ms;
};

RoundFigures Figures(std::vector<std::chrono::microseconds> rounds)
{
    std::sort(rounds.begin(), rounds.end());
    RoundFigures figures{rounds[rounds.size() / 2], rounds[rounds.size() * 95 / 100], 0};
    for (const auto& round : rounds)
        if (round > 30ms)
            ++figures.nOver30ms;
    return figures;
}

void ExpectQuickRounds(const std::vector<std::chrono::microseconds>& rounds)
{
    ASSERT_EQ(rounds.size(), static_cast<size_t>(kRounds));
    const RoundFigures figures = Figures(rounds);
    ::testing::Test::RecordProperty("MedianMicroseconds", static_cast<int>(figures.median.count()));
    ::testing::Test::RecordProperty("NinetyFifthPercentileMicroseconds",
                                    static_cast<int>(figures.ninetyFifth.count()));
    ::testing::Test::RecordProperty("RoundsOver30ms", figures.nOver30ms);
    EXPECT_LT(figures.median, kMaxMedian) << figures.nOver30ms << " of " << kRounds << " rounds over 30 ms";
    EXPECT_LT(figures.ninetyFifth, kMaxNinetyFifthPercentile)
        << figures.nOver30ms << " of " << kRounds << " rounds over 30 ms";
}

}  // namespace

// Both the socket the connecting side opens and the one the listener accepts.
TEST(ChannelNoDelay, BothEndsOfAConnectionSendWithoutDelay)
{
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());
    CListenerTestClient client;
    CApiError error;
    ASSERT_TRUE(client.ConnectEncrypted(server.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    EXPECT_EQ(client.KeepAlive().m_nNumber, 0);

    ASSERT_GE(client.Socket(), 0);
    EXPECT_NE(NoDelayOption(client.Socket()), 0);
    EXPECT_NE(NoDelayOption(client.Socket()), -1);

    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 1; }));
    const std::vector<std::shared_ptr<Api_Manager>> accepted = server.GetConnections();
    ASSERT_EQ(accepted.size(), 1u);
    const int nAccepted = ManagerSocket(accepted[0]);
    ASSERT_GE(nAccepted, 0);
    EXPECT_NE(NoDelayOption(nAccepted), 0);
    EXPECT_NE(NoDelayOption(nAccepted), -1);
}

// A plain peer writes two KeepAlive frames in one write; the listener
// answers each with a frame of its own.
TEST(ChannelNoDelay, TwoFramesInOneWriteAreBothAnsweredAtOnce)
{
    CListenerConfigGuard config("1");
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());
    CRawPeer peer;
    ASSERT_TRUE(peer.Connect(server.Port()));

    std::vector<std::chrono::microseconds> rounds;
    int64_t nSequence = 2;
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        std::vector<char> frames;
        for (int i = 0; i < 2; ++i) {
            const std::vector<char> frame = KeepAliveFrame(nSequence);
            nSequence += 2;
            frames.insert(frames.end(), frame.begin(), frame.end());
        }
        peer.ClearReceived();
        const auto tStart = Clock::now();
        ASSERT_TRUE(peer.Send(frames.data(), frames.size()));
        ASSERT_TRUE(WaitWholeFrames(peer, 2, 30s)) << "round " << nRound;
        rounds.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - tStart));
        ASSERT_EQ(WholeFrameLengths(peer.Received()).size(), 2u);
    }
    ExpectQuickRounds(rounds);
}

// The connecting side's manager sends two KeepAlive requests back to back
// over an encrypted channel and gets both answers.
TEST(ChannelNoDelay, TwoRequestsSentBackToBackAreBothAnsweredAtOnce)
{
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());
    CListenerTestClient client;
    CApiError error;
    ASSERT_TRUE(client.ConnectEncrypted(server.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    ASSERT_EQ(client.KeepAlive().m_nNumber, 0);

    std::mutex mutex;
    std::condition_variable answered;
    int nAnswers = 0;
    int nFailed = 0;
    const ApiResponseCallback onAnswer = [&](Abstract_Api_Structure* pResponse) {
        std::lock_guard<std::mutex> guard(mutex);
        if (pResponse == nullptr || pResponse->m_Error.m_nNumber != 0)
            ++nFailed;
        ++nAnswers;
        answered.notify_all();
    };

    std::vector<std::chrono::microseconds> rounds;
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            nAnswers = 0;
        }
        const auto tStart = Clock::now();
        client.Manager()->CallOperationAsync(new KeepAlive_Request_Msg, onAnswer, 0, 0);
        client.Manager()->CallOperationAsync(new KeepAlive_Request_Msg, onAnswer, 0, 0);
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, 30s, [&] { return nAnswers == 2; })) << "round " << nRound;
        rounds.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - tStart));
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(nFailed, 0);
    }
    ExpectQuickRounds(rounds);
}
