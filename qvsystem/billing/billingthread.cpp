// The billing connection's worker.
#include "qvsystem/billing/billingthread.h"

#include <exception>

#include "platform/threadstart.h"
#include "qvsystem/billing/billingserver.h"

CBillingThread::CBillingThread(CBillingServer* pServer) : m_pServer(pServer) {}

CBillingThread::~CBillingThread()
{
    WaitForExit();
}

void CBillingThread::Start()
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

void CBillingThread::run()
{
    {
        std::lock_guard<std::mutex> run(m_RunMutex);
        BillingRequestItem item;
        while (m_pServer->WaitForRequest(item)) {
            try {
                m_pServer->ProcessRequest(item);
            } catch (const std::exception& e) {
                LogException(e, __FILE__, __LINE__);
            }
            item = BillingRequestItem();
        }
    }
    // The last touch of this object: a waiter may delete it from here on.
    std::lock_guard<std::mutex> guard(m_StateMutex);
    m_bEnded = true;
    m_StateChanged.notify_all();
}

void CBillingThread::WaitForExit()
{
    std::unique_lock<std::mutex> lock(m_StateMutex);
    m_StateChanged.wait(lock, [this] { return !m_bStarted || m_bEnded; });
}
