// The system's clock of whole seconds.
#include "qvsystem/maintenance/secondclock.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

void CSecondWake::Wake()
{
    {
        // Changing the flag under the lock keeps a wake from slipping between a waiter's test and
        // its sleep.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bWoken = true;
    }
    m_Woken.notify_all();
}

void CSecondWake::Reset()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bWoken = false;
}

bool CSecondWake::IsWoken() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_bWoken;
}

void CSecondWake::WaitSecond()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    // The predicate makes an already woken pause return at once and sends a spurious wake-up back
    // to waiting.
    m_Woken.wait_for(lock, std::chrono::seconds(1), [this] { return m_bWoken; });
}

SSecondClock SSecondClock::System()
{
    SSecondClock clock;
    clock.Now = [] { return std::time(nullptr); };
    clock.SleepSecond = [](CSecondWake& wake) { wake.WaitSecond(); };
    return clock;
}

SSecondClock SSecondClock::Paced(std::chrono::milliseconds second)
{
    // Shared by both lambdas, and by copies of the clock, so a pause on one copy advances them
    // all.
    auto pNow = std::make_shared<std::atomic<time_t>>(std::time(nullptr));
    SSecondClock clock;
    clock.Now = [pNow] { return pNow->load(); };
    clock.SleepSecond = [pNow, second](CSecondWake& wake) {
        if (!wake.IsWoken())
            std::this_thread::sleep_for(second);
        // The time advances even when the sleep was skipped.
        ++*pNow;
    };
    return clock;
}
