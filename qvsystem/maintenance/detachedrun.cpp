// Runs of an object on a detached thread that can be waited for.
#include "qvsystem/maintenance/detachedrun.h"

#include <system_error>
#include <utility>

#include "platform/threadstart.h"

bool CDetachedRun::Start(std::function<void()> body, const char* pszFile, int nLine)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_bRunning)
            return false;
        m_bRunning = true;
    }
    try {
        StartDetachedThread(
            [this, body = std::move(body)] {
                // The end is marked even when the body throws (the thread
                // start logs the exception).
                struct SEndMark {
                    CDetachedRun* pRun;
                    ~SEndMark()
                    {
                        // Notified under the lock: a waiter that owns this
                        // object returns only after the thread let go of it.
                        std::lock_guard<std::mutex> lock(pRun->m_Lock);
                        pRun->m_bRunning = false;
                        pRun->m_Ended.notify_all();
                    }
                } mark{this};
                body();
            },
            pszFile, nLine);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bRunning = false;
        m_Ended.notify_all();
        return false;
    }
    return true;
}

void CDetachedRun::WaitEnded()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Ended.wait(lock, [this] { return !m_bRunning; });
}

bool CDetachedRun::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_bRunning;
}
