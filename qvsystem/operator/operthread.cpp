// The operator connection's worker.
#include "qvsystem/operator/operthread.h"

#include <exception>

#include "platform/threadstart.h"
#include "qvsystem/operator/operserver.h"

CQvOperThread::CQvOperThread(COperatorServer* pServer) : m_pServer(pServer) {}

CQvOperThread::~CQvOperThread()
{
    WaitUntilStopped();
}

void CQvOperThread::Start()
{
    {
        std::lock_guard<std::mutex> guard(m_StateMutex);
        m_bStarted = true;
    }
    try {
        StartDetachedThread([this] { run(); }, __FILE__, __LINE__);
    } catch (...) {
        std::lock_guard<std::mutex> guard(m_StateMutex);
        m_bStarted = false;
        m_StateChanged.notify_all();
        throw;
    }
}

void CQvOperThread::run()
{
    {
        std::lock_guard<std::mutex> run(m_RunMutex);
        PENDING_OPER_REQUEST request;
        while (m_pServer->GetNextOperRequest(request)) {
            try {
                m_pServer->PerformOperRequest(request);
            } catch (const std::exception& e) {
                LogException(e, __FILE__, __LINE__);
            }
            request = PENDING_OPER_REQUEST();
        }
    }
    // The last touch of this object: a waiter may delete it from here on.
    std::lock_guard<std::mutex> guard(m_StateMutex);
    m_bEnded = true;
    m_StateChanged.notify_all();
}

void CQvOperThread::WaitUntilStopped()
{
    std::unique_lock<std::mutex> lock(m_StateMutex);
    m_StateChanged.wait(lock, [this] { return !m_bStarted || m_bEnded; });
}
