// A clock for standby-VM restore tests (activity/vdractivity/vdrclock.h):
// its time starts where the test sets it and a wait moves it on, so a
// restore of many minutes runs in moments.  A wait still lasts a quarter
// of a real millisecond: a poll for work other threads do (the file
// restore manager's preparation) then leaves them time on a loaded
// machine instead of spending all its polls at once.  The test may watch
// each wait (OnSleep, called after the time moved, on the waiting thread).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "activity/vdractivity/vdrclock.h"

class CStepVDRClock : public IVDRClock {
public:
    explicit CStepVDRClock(int64_t nStart = 1700000000) : m_nNow(nStart) {}

    int64_t Now() override { return m_nNow.load(); }
    uint64_t Milliseconds() override { return static_cast<uint64_t>(m_nNow.load()) * 1000 + m_nMilli++; }
    void SleepSeconds(int64_t nSeconds) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(250));
        m_nNow += nSeconds;
        ++m_nSleeps;
        if (OnSleep)
            OnSleep(m_nNow.load());
    }

    // Seconds waited through SleepSeconds calls.
    int64_t Sleeps() const { return m_nSleeps.load(); }

    std::function<void(int64_t nNow)> OnSleep;

private:
    std::atomic<int64_t> m_nNow;
    std::atomic<int64_t> m_nSleeps{0};
    std::atomic<uint64_t> m_nMilli{0};
};
