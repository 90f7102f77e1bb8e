// The size of mounted file systems under a time limit: real answers, a path
// that cannot be asked, and a file system that does not answer (the caller
// gives up in time; later calls start no second thread until it answers).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/waituntil.h"
#include "platform/mountblocks.h"

namespace mountblockstest {

// A statvfs that waits until the gate opens (a network mount whose server is
// away), counting its calls.
std::mutex g_GateLock;
std::condition_variable g_GateOpened;
bool g_bGateOpen = false;
std::atomic<int> g_nCalls{0};

int HangingStat(const char* pszPath, struct statvfs* pInfo)
{
    ++g_nCalls;
    std::unique_lock<std::mutex> lock(g_GateLock);
    g_GateOpened.wait(lock, [] { return g_bGateOpen; });
    return ::statvfs(pszPath, pInfo);
}

void OpenGate(bool bOpen)
{
    {
        std::lock_guard<std::mutex> lock(g_GateLock);
        g_bGateOpen = bOpen;
    }
    g_GateOpened.notify_all();
}

}  // namespace mountblockstest

TEST(MountBlocksProbe, AnswersEachPathInOrderAndZeroForOneThatCannotBeAsked)
{
    CMountBlocksProbe probe;
    std::vector<uint64_t> blocks;
    ASSERT_EQ(probe.Probe({"/", "/nonexistent/qv-mount-probe", "/proc"}, std::chrono::seconds(10), blocks),
              CMountBlocksProbe::kAnswered);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_GT(blocks[0], 0u);
    EXPECT_EQ(blocks[1], 0u);
    // /proc is mounted but has no blocks: what the monitor never offers.
    EXPECT_EQ(blocks[2], 0u);
    ASSERT_EQ(probe.Probe({}, std::chrono::seconds(10), blocks), CMountBlocksProbe::kAnswered);
    EXPECT_TRUE(blocks.empty());
}

TEST(MountBlocksProbe, AFileSystemThatDoesNotAnswerHoldsOneThreadNotTheCaller)
{
    using namespace mountblockstest;
    OpenGate(false);
    g_nCalls = 0;
    {
        CMountBlocksProbe probe(&HangingStat);
        std::vector<uint64_t> blocks = {7};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(probe.Probe({"/"}, std::chrono::milliseconds(50), blocks), CMountBlocksProbe::kTimedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(blocks, std::vector<uint64_t>{7});
        // While the first thread waits, no second one is started.
        EXPECT_EQ(probe.Probe({"/"}, std::chrono::milliseconds(50), blocks), CMountBlocksProbe::kBusy);
        EXPECT_EQ(g_nCalls.load(), 1);
        // Once it has answered, the probe asks again.
        OpenGate(true);
        EXPECT_TRUE(WaitUntil([&] {
            return probe.Probe({"/"}, std::chrono::seconds(10), blocks) == CMountBlocksProbe::kAnswered;
        }));
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_GT(blocks[0], 0u);
        OpenGate(false);
        EXPECT_EQ(probe.Probe({"/"}, std::chrono::milliseconds(20), blocks), CMountBlocksProbe::kTimedOut);
    }
    // The probe is gone while its thread still waits: the thread holds only
    // what it shares, and ends once its file system answers.
    EXPECT_TRUE(WaitUntil([] { return g_nCalls.load() == 3; }));
    OpenGate(true);
}
