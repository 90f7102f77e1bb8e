// A wait of the process (a time-out, a poll interval, a pause between two
// tries) kept with its built-in length, which a test shortens for a while
// (tests/common/shortwaits.h) instead of waiting it out.  The code that
// waits reads it at each use.  Lock-free; constant-initialised, so a
// global or static member is usable from any static constructor.
//
//   static inline CWaitSetting s_ConnectWait{std::chrono::seconds(5)};
//   poll(&pfd, 1, s_ConnectWait.Ms());
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>

class CWaitSetting {
public:
    constexpr explicit CWaitSetting(std::chrono::milliseconds builtIn)
        : m_nBuiltInMs(builtIn.count()), m_nMs(builtIn.count())
    {
    }
    CWaitSetting(const CWaitSetting&) = delete;
    CWaitSetting& operator=(const CWaitSetting&) = delete;

    std::chrono::milliseconds Get() const { return std::chrono::milliseconds(m_nMs.load()); }
    // The wait in whole milliseconds for calls that take an int (poll),
    // at most INT_MAX.
    int Ms() const
    {
        const int64_t nMs = m_nMs.load();
        return nMs > INT_MAX ? INT_MAX : static_cast<int>(nMs);
    }
    // The wait in whole seconds, rounded up: a wait set below a second
    // still waits at least one.
    int64_t Seconds() const { return (m_nMs.load() + 999) / 1000; }
    std::chrono::milliseconds BuiltIn() const { return std::chrono::milliseconds(m_nBuiltInMs); }

    // Replaces the length (negative counts as 0); for tests.
    void Set(std::chrono::milliseconds wait) { m_nMs.store(wait.count() < 0 ? 0 : wait.count()); }
    void Reset() { m_nMs.store(m_nBuiltInMs); }

private:
    const int64_t m_nBuiltInMs;
    std::atomic<int64_t> m_nMs;
};
