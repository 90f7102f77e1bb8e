// What a refused plain connection costs a listener that does not admit
// them: the grace in which the refused connection waits for its peer is spent
// waiting in poll, not reading an empty socket over and over, and the peer
// still gets exactly one error response and then the end of the connection.
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "api/encryptionbuffer.h"
#include "common/listenertest.h"
#include "common/shortwaits.h"
#include "common/rawframes.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "rawpeer.h"

namespace {

using namespace std::chrono_literals;

// Refusals measured: waves of peers that connect together and keep their
// side open, so that every refused connection waits out its whole grace.
// Reading the socket throughout a grace of a second cost about a CPU-second
// per wave.
constexpr int kWaves = 5;
constexpr int kPeersPerWave = 4;
// CPU of the whole process per refusal, on average: an accept, a channel,
// one small reply, a few event lines and the idle polls of the threads.
// Under the address sanitizer every connection's memory is fresh pages
// (freed memory waits in its quarantine), which costs several milliseconds;
// under the thread sanitizer every memory access and lock is recorded.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_REFUSAL_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    defined(QV_REFUSAL_UNDER_SANITIZER)
constexpr double kMaxCpuMsPerRefusal = 40.0;
#else
constexpr double kMaxCpuMsPerRefusal = 10.0;
#endif

double ProcessCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Checks what one refused peer got: one error response to its frame, then
// the end of the connection after the grace.
void ExpectRefused(const CRawPeer& peer, int64_t nSequence, CRawPeer::Clock::time_point tSent)
{
    ASSERT_TRUE(peer.Ended()) << "the listener must end the connection cleanly";
    const std::vector<size_t> frames = WholeFrameLengths(peer.Received());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], peer.Received().size());

    CMemoryArchive memory(peer.Received().data(), peer.Received().size());
    CRawResponseHead response;
    ASSERT_TRUE(ReadResponseHead(memory.Archive(), response));
    EXPECT_EQ(response.prefix.m_nSequence, nSequence);
    EXPECT_EQ(response.nMessageId, 11);
    CApiError unsupported;
    SetKeyError(unsupported, 0x301, "QVERR_UNENCRYPTED_CONNECTION_UNSUPPORTED");
    EXPECT_EQ(response.pHeader->m_nErrorCode, unsupported.m_nNumber);

    // The peer kept its side open: the listener waited out its grace.
    const auto nHeld = peer.EndedAt() - tSent;
    EXPECT_GE(nHeld, CEncryptionSendReceiveBuffer::s_CloseGrace.Get() - 50ms);
    EXPECT_LT(nHeld, std::chrono::milliseconds(CEncryptionSendReceiveBuffer::CLOSE_LIMIT_MS));
}

// Connects a wave of plain peers, sends each a KeepAlive frame and reads
// all of them to the end.
void RefuseWave(int nPort, int nPeers, int64_t nFirstSequence)
{
    std::vector<std::unique_ptr<CRawPeer>> peers;
    std::vector<CRawPeer*> pointers;
    std::vector<CRawPeer::Clock::time_point> sent;
    for (int i = 0; i < nPeers; ++i) {
        peers.push_back(std::make_unique<CRawPeer>());
        pointers.push_back(peers.back().get());
        ASSERT_TRUE(peers.back()->Connect(nPort));
        const std::vector<char> frame = KeepAliveFrame(nFirstSequence + 2 * i);
        sent.push_back(CRawPeer::Clock::now());
        ASSERT_TRUE(peers.back()->Send(frame.data(), frame.size()));
    }
    ASSERT_TRUE(CRawPeer::ReadToEnd(pointers, 30s));
    for (int i = 0; i < nPeers; ++i)
        ExpectRefused(*peers[i], nFirstSequence + 2 * i, sent[i]);
}

}  // namespace

TEST(RefusalCost, RefusedPlainConnectionsWaitOutTheirGraceWithoutSpinning)
{
    // Each refused connection waits out a grace of 300 ms instead of a
    // second: a thread that spun through it would still cost several times
    // the bound below.
    CShortWaits waits{{CEncryptionSendReceiveBuffer::s_CloseGrace, 300ms}};
    CListenerConfigGuard config("0");
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());

    // The first connection starts the listener's threads and loads the key.
    RefuseWave(server.Port(), 1, 1);
    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 0; }));

    const double dCpuBefore = ProcessCpuMs();
    for (int nWave = 0; nWave < kWaves; ++nWave) {
        RefuseWave(server.Port(), kPeersPerWave, 1001 + 100 * nWave);
        if (HasFatalFailure())
            return;
    }
    ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 0; }));
    const double dCpuPerRefusal = (ProcessCpuMs() - dCpuBefore) / (kWaves * kPeersPerWave);
    RecordProperty("CpuMicrosecondsPerRefusal", static_cast<int>(dCpuPerRefusal * 1000));
    EXPECT_LT(dCpuPerRefusal, kMaxCpuMsPerRefusal) << "CPU milliseconds per refused connection";
    server.Finish();
}
