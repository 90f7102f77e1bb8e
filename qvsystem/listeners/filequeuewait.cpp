#include "qvsystem/listeners/filequeuewait.h"

#include <algorithm>

namespace {

std::chrono::steady_clock::time_point FileQueueSteadyNow()
{
    return std::chrono::steady_clock::now();
}

}  // namespace

CFileQueueWait::CFileQueueWait() : m_Clock(&FileQueueSteadyNow) {}

void CFileQueueWait::ReleaseOneLocked()
{
    if (m_nReleases < m_nWaiting) {
        ++m_nReleases;
        m_Condition.notify_all();
    }
}

void CFileQueueWait::OnFileQueue(int64_t nValue, bool bConnected)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bClientPaused = bConnected && nValue == 0;
    ReleaseOneLocked();
}

void CFileQueueWait::Wake()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ReleaseOneLocked();
}

void CFileQueueWait::OnConnectionEnded()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bClientPaused = false;
    ReleaseOneLocked();
}

bool CFileQueueWait::WaitWhileFull(bool bConnected)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!m_bClientPaused || !bConnected)
        return false;
    ++m_nWaiting;
    const Clock clock = m_Clock;
    const auto tEnd = clock() + kMaxWait;
    while (m_nReleases == 0) {
        const auto tNow = clock();
        if (tNow >= tEnd)
            break;
        const auto tLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - tNow);
        m_Condition.wait_for(lock, std::min<std::chrono::milliseconds>(tLeft, kPollInterval));
    }
    if (m_nReleases > 0)
        --m_nReleases;
    --m_nWaiting;
    ReleaseOneLocked();
    return true;
}

bool CFileQueueWait::IsFull()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bClientPaused;
}

int CFileQueueWait::Waiting()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nWaiting;
}

void CFileQueueWait::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Clock = clock ? std::move(clock) : Clock(&FileQueueSteadyNow);
}
