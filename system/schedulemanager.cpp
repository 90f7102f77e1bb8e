#include "system/schedulemanager.h"

CScheduleManager g_ScheduleManager;

bool CScheduleManager::Start()
{
    std::lock_guard<std::mutex> start(m_StartLock);
    if (!m_bStopped.load())
        return false;
    // A thread that has seen the stop but not yet ended would run on beside
    // the new one.
    m_Thread.WaitEnded();
    m_bStopped.store(false);
    if (!m_Thread.Start(__FILE__, __LINE__)) {
        m_bStopped.store(true);
        return false;
    }
    return true;
}

void CScheduleManager::SetStopped()
{
    // Flag and thread together: a Start that sees the flag set finds its
    // thread already told to stop, and a stop never reaches only half of a
    // Start.
    std::lock_guard<std::mutex> start(m_StartLock);
    m_bStopped.store(true);
    m_Thread.Stop();
}

void CScheduleManager::WaitEnded()
{
    m_Thread.WaitEnded();
}
