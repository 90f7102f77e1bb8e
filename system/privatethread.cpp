#include "system/privatethread.h"

CPrivateThread::CPrivateThread() : CGenericSystemActivity(kActivityType)
{
    SetActivityType(kActivityType);
    SetOwner(kSystemOwnerId, "");
}

void CPrivateThread::Run()
{
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        if (!m_bFinished && !IsStopRequested()) {
            m_bRunning = true;
            m_Changed.wait(lock, [this] { return m_bFinished || IsStopRequested(); });
            m_bRunning = false;
        }
        m_Changed.notify_all();
    }
    SetResultCode(0);
}

void CPrivateThread::OnStop()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Changed.notify_all();
}

void CPrivateThread::StopAndWait()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bFinished = true;
    }
    StopWithReason(kStopReasonServerStop, nullptr);
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Changed.wait(lock, [this] { return !m_bRunning; });
}
