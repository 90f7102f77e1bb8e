#include "system/privatethread.h"

void CPrivateThread::Run()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    if (m_bStop)
        return;
    m_bRunning = true;
    m_Changed.wait(lock, [this] { return m_bStop; });
    m_bRunning = false;
    m_Changed.notify_all();
}

void CPrivateThread::StopWithReason(int /*nReason*/, const std::string& /*sText*/)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bStop = true;
    }
    m_Changed.notify_all();
}

bool CPrivateThread::IsStopRequested() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_bStop;
}

void CPrivateThread::Stop()
{
    StopWithReason(kStopReasonServerStop, "");
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Changed.wait(lock, [this] { return !m_bRunning; });
}
