/*
 * Keeps one background thread that runs a pass, sleeps in one-second steps and repeats until a
 * stop flag is set, then stops the schedules still running. Start joins an earlier thread, clears
 * the flag, prepares the rows and launches the loop. SetStopped sets the flag and wakes the sleep,
 * and WaitEnded joins, so they are called in that order. The clock and the sleep are replaceable
 * functions, which lets a pass run at a chosen time.
 */
#include "system/schedule/schedulemanager.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/platform.h"
#include "system/schedule/schedulestore.h"

CScheduleManager g_ScheduleManager;

namespace schedulethread {
namespace {

// Where a failed pass is logged.
const char kPassSource[] = "system/ScheduleManager";
constexpr int kPassSourceLine = 102;
// Seconds between two passes, and after a pass that failed.
constexpr int kPassSeconds = 60;
constexpr int kRetrySeconds = 1;

int64_t SystemNow()
{
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace
} // namespace schedulethread

CScheduleManager::CScheduleManager()
    : m_Clock(schedulethread::SystemNow), m_Sleep([this] { DefaultSleep(); }), m_nPassSeconds(schedulethread::kPassSeconds)
{
}

CScheduleManager::~CScheduleManager()
{
    // The flag goes first: Run loops until it is set, so joining before that would not return.
    SetStopped();
    WaitEnded();
}

void CScheduleManager::SetManager(int32_t nScheduleType, ISchedule* pManager)
{
    // Registering the same manager again writes nothing (each run of the
    // program registers its managers anew).
    if (GetManager(nScheduleType) == pManager)
        return;
    if (pManager == nullptr)
        m_Managers.erase(nScheduleType);
    else
        m_Managers[nScheduleType] = pManager;
}

ISchedule* CScheduleManager::GetManager(int32_t nScheduleType) const
{
    const auto found = m_Managers.find(nScheduleType);
    return found == m_Managers.end() ? nullptr : found->second;
}

void CScheduleManager::SetClock(Clock clock)
{
    m_Clock = std::move(clock);
}

void CScheduleManager::SetSleep(SleepSecond sleep)
{
    m_Sleep = std::move(sleep);
}

void CScheduleManager::SetPassSeconds(int nSeconds)
{
    m_nPassSeconds = nSeconds >= 1 && nSeconds <= schedulethread::kPassSeconds ? nSeconds : schedulethread::kPassSeconds;
}

bool CScheduleManager::Start()
{
    std::lock_guard<std::mutex> start(m_StartLock);
    if (!m_bStopped.load())
        return false;
    // A thread that has seen the stop but not yet ended would run on beside
    // the new one.
    m_Thread.JoinAll();
    {
        std::lock_guard<std::mutex> wake(m_WakeLock);
        m_bStopped.store(false);
    }
    m_bReload.store(true);
    // Done before the thread exists, so that its first pass, which reloads, already reads the
    // changed rows.
    schedulestore::ApplyRebootTime(m_Clock());
    try {
        StartGroupThread(m_Thread, [this] { Run(); }, __FILE__, __LINE__);
    } catch (const std::system_error&) {
        // Back to stopped, or IsStopped would report a running manager and the next Start would
        // return false.
        std::lock_guard<std::mutex> wake(m_WakeLock);
        m_bStopped.store(true);
        return false;
    }
    return true;
}

void CScheduleManager::SetStopped()
{
    std::lock_guard<std::mutex> start(m_StartLock);
    {
        // Without m_WakeLock the store could fall between DefaultSleep's test of the flag and its
        // wait; the notification would be lost and the sleep would last its full second.
        std::lock_guard<std::mutex> wake(m_WakeLock);
        m_bStopped.store(true);
    }
    m_Wake.notify_all();
}

void CScheduleManager::WaitEnded()
{
    // Held through the whole join, so SetStopped cannot get in meanwhile: with the flag still
    // clear, neither call would return.
    std::lock_guard<std::mutex> start(m_StartLock);
    m_Thread.JoinAll();
}

void CScheduleManager::DefaultSleep()
{
    std::unique_lock<std::mutex> wake(m_WakeLock);
    m_Wake.wait_for(wake, std::chrono::seconds(1), [this] { return m_bStopped.load(); });
}

void CScheduleManager::Run()
{
    {
        struct tm local {};
        PlatformLocalTime(static_cast<long>(m_Clock()), &local);
        m_nNotedDay = local.tm_yday;
    }
    while (!m_bStopped.load()) {
        int nSeconds = m_nPassSeconds;
        try {
            RunPass();
        } catch (const std::exception& e) {
            LogException(e, schedulethread::kPassSource, schedulethread::kPassSourceLine);
            // The next pass follows after a second: a fault that repeats
            // neither spins nor floods the log.
            nSeconds = schedulethread::kRetrySeconds;
        }
        // The flag is tested before each sleep, so a stop cuts a 60-second pause short after the
        // current second at the latest.
        for (int i = 0; i < nSeconds && !m_bStopped.load(); ++i)
            m_Sleep();
    }
    try {
        StopAllRunning();
    } catch (const std::exception& e) {
        LogException(e, schedulethread::kPassSource, schedulethread::kPassSourceLine);
    }
}

void CScheduleManager::RunPass()
{
    Pass(m_Clock());
}

void CScheduleManager::StopRunning()
{
    StopAllRunning();
}

std::vector<ScheduleEntry> CScheduleManager::GetEntries() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return std::vector<ScheduleEntry>(m_Entries.begin(), m_Entries.end());
}
