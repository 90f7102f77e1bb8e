/*
 * Runs one owned worker thread around a mutex, a condition variable and a stop flag. Start clears
 * the flag and launches the loop, Stop sets it and WaitEnded joins the thread. Between those, the
 * loop sleeps until work or a stop arrives.
 */
#include "system/chain/servicethread.h"

#include <system_error>

CServiceThread::~CServiceThread()
{
    Stop();
    WaitEnded();
}

void CServiceThread::Prepare()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bStop = false;
}

bool CServiceThread::Start(const char* pszFile, int nLine)
{
    std::lock_guard<std::mutex> start(m_StartLock);
    if (m_Thread.Size() != 0)
        return false;
    Prepare();
    try {
        StartGroupThread(m_Thread, [this] { Run(); }, pszFile, nLine);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CServiceThread::Run()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        m_Wake.wait(lock, [this] { return m_bStop || HasWorkLocked(); });
        // Stop is tested before work, so work still waiting when the flag is set stays undone.
        if (m_bStop)
            return;
        lock.unlock();
        DoWork();
        lock.lock();
    }
}

void CServiceThread::Stop()
{
    {
        // Changing the flag under the lock keeps Run from missing the wake-up between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bStop = true;
    }
    m_Wake.notify_all();
}

void CServiceThread::WaitEnded()
{
    std::lock_guard<std::mutex> start(m_StartLock);
    m_Thread.JoinAll();
}

bool CServiceThread::IsStopRequested() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_bStop;
}

void CServiceThread::Wake()
{
    m_Wake.notify_all();
}
