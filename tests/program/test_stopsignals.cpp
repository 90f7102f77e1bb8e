// The worker's signal traps: stop signals reach the stop action on the
// relay's own thread, one call per signal; the ignored signals do nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/waituntil.h"
#include "program/stopsignals.h"

namespace {

using namespace std::chrono_literals;

const int kTrappedSignals[] = {SIGTERM, SIGABRT, SIGINT, SIGQUIT, SIGPIPE, SIGHUP, SIGUSR1};

// Puts the test process's own handling of the trapped signals back.
class CSignalActionsGuard {
public:
    CSignalActionsGuard()
    {
        for (size_t i = 0; i < std::size(kTrappedSignals); ++i)
            sigaction(kTrappedSignals[i], nullptr, &m_Saved[i]);
    }
    ~CSignalActionsGuard()
    {
        for (size_t i = 0; i < std::size(kTrappedSignals); ++i)
            sigaction(kTrappedSignals[i], &m_Saved[i], nullptr);
        TakeStopSignal();
    }
    CSignalActionsGuard(const CSignalActionsGuard&) = delete;
    CSignalActionsGuard& operator=(const CSignalActionsGuard&) = delete;

private:
    struct sigaction m_Saved[std::size(kTrappedSignals)] {};
};

} // namespace

TEST(StopSignals, EachStopSignalReachesTheStopActionOnTheRelayThreadWithinASecond)
{
    CSignalActionsGuard guard;
    InstallWorkerSignalTraps();
    TakeStopSignal();

    std::mutex mux;
    std::vector<std::thread::id> callers;
    CStopSignalRelay relay([&] {
        std::lock_guard<std::mutex> lock(mux);
        callers.push_back(std::this_thread::get_id());
    });
    relay.Start();
    auto Calls = [&] {
        std::lock_guard<std::mutex> lock(mux);
        return callers.size();
    };

    size_t nExpected = 0;
    for (int nSignal : {SIGTERM, SIGABRT, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(nSignal);
        const auto tRaised = std::chrono::steady_clock::now();
        ASSERT_EQ(raise(nSignal), 0);
        ++nExpected;
        ASSERT_TRUE(WaitUntil([&] { return Calls() == nExpected; }, 10s));
        EXPECT_LT(std::chrono::steady_clock::now() - tRaised, 1s);
    }
    for (int nSignal : {SIGPIPE, SIGHUP, SIGUSR1})
        ASSERT_EQ(raise(nSignal), 0);  // the process lives on
    std::this_thread::sleep_for(300ms);
    relay.Stop();

    std::lock_guard<std::mutex> lock(mux);
    EXPECT_EQ(callers.size(), nExpected) << "ignored signals must not stop";
    for (const std::thread::id& id : callers)
        EXPECT_NE(id, std::this_thread::get_id());
}
