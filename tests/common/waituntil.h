// Waiting in tests for something another thread does: the condition is
// polled every few milliseconds up to a deadline, never a fixed sleep.
//
//   ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 0; }));
//   EXPECT_TRUE(WaitUntil([&] { return pool.GetIdleThreads() == 2; }, 5s));
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// The deadline of a wait without one of its own: generous, since the tests
// run under the sanitizers, many at a time on few cores.
inline constexpr std::chrono::milliseconds kWaitUntilDefault = std::chrono::seconds(30);

// Polls the condition until it holds or the timeout has passed; answers the
// last result (the condition is checked once more at the deadline).
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = kWaitUntilDefault)
{
    const auto tEnd = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= tEnd)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
