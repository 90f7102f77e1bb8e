// The manager's thread: a check once a second while the status is normal.
#include "criticalstatus/criticalstatusmanager.h"

#include <chrono>
#include <exception>
#include <string>

#include "platform/logger.h"

namespace {

// System-log level of a failed pass.
constexpr int kCriticalPassLogLevel = 2;

} // namespace

void CCriticalStatusManager::Start()
{
    // The exchange lets one caller through, so two simultaneous calls cannot start two threads.
    if (m_bRunning.exchange(true))
        return;
    // Must precede the thread's start: after an earlier Stop the flag is still true and the new
    // loop would end at once.
    m_bStop.store(false);
    StartGroupThread(m_Thread, [this] { Run(); }, __FILE__, __LINE__);
}

void CCriticalStatusManager::Stop()
{
    if (!m_bRunning.load())
        return;
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        // Set under the mutex of the wait, so the change cannot slip between the thread's test of
        // the flag and its sleep and lose the wake-up. The lock is released before the join
        // because the thread needs it to leave its wait.
        m_bStop.store(true);
    }
    m_StopWake.notify_all();
    m_Thread.JoinAll();
    m_bRunning.store(false);
}

void CCriticalStatusManager::Run()
{
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        // Counts gathered before the thread began are dropped, not forwarded.
        m_nPending = 0;
    }
    if (!m_bLoaded.load())
        Load();
    std::lock_guard<std::mutex> runLock(m_RunLock);
    while (!m_bStop.load()) {
        // An exception costs this one pass: it is logged, and the loop tries again after the wait.
        try {
            if (m_nCritical.load() == 0)
                Check();
        } catch (const std::exception& exception) {
            const std::string sText = std::string("critical status check failed (") + __FILE__ + ":" +
                                      std::to_string(__LINE__) + "): " + exception.what();
            g_PlatformLogger.LogMessage(sText.c_str(), 0, kCriticalPassLogLevel);
        }
        std::unique_lock<std::mutex> lock(m_StateLock);
        m_StopWake.wait_for(lock, std::chrono::seconds(1), [this] { return m_bStop.load(); });
    }
}
