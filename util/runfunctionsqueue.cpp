// Run-functions queue and stop requests.
#include "util/runfunctionsqueue.h"

#include <utility>

#include "platform/threadstart.h"

CRunFunctionsQueue::~CRunFunctionsQueue()
{
    std::deque<Function> dropped;
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait(lock, [this] { return m_nRunning == 0; });
        dropped.swap(m_Queue);
    }
    // The dropped jobs are destroyed here, outside the lock, never run.
}

void CRunFunctionsQueue::AddFunction(Function task, int nMode)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Queue.push_back(std::move(task));
    if (nMode == 0 || m_nRunning != 0)
        return; // the draining thread (or a later drain) runs it

    if (nMode == 2) {
        lock.unlock();
        ProcessQueue();
        return;
    }

    if (m_bStarting) {
        // A worker is being started; it will run this job as well.
        m_Cond.wait(lock, [this] { return !m_bStarting; });
        return;
    }
    m_bStarting = true;
    lock.unlock();
    try {
        StartDetachedThread([this] { RunQueueAndWait(); }, "../../util/runqueue", 30);
    } catch (...) {
        lock.lock();
        m_bStarting = false;
        m_Cond.notify_all();
        throw;
    }
    lock.lock();
    m_Cond.wait(lock, [this] { return !m_bStarting; });
}

void CRunFunctionsQueue::RunQueueAndWait()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_bStarting = false;
    m_Cond.notify_all();
    if (m_nRunning != 0) {
        // Another thread drains the queue and runs the new jobs as well.
        m_Cond.wait(lock, [this] { return m_nRunning == 0; });
        return;
    }
    // Claimed without releasing the lock in between, so that the owner can
    // never see the queue idle (and destroy it) while this worker is about
    // to drain it.
    m_nRunning = 1;
    Drain(lock, true);
}

void CRunFunctionsQueue::ProcessQueue()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (m_nRunning != 0)
        return;
    m_nRunning = 1;
    m_bStarting = false;
    m_Cond.notify_all();
    Drain(lock, true);
}

void CRunFunctionsQueue::RunQueue()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    Drain(lock, false);
}

// Runs the queued jobs in order, each without the lock.  With bClaimed the
// caller has set m_nRunning, which is reset (and the waiters woken) when the
// queue is empty or a job throws; the exception goes on to the caller.
void CRunFunctionsQueue::Drain(std::unique_lock<std::mutex>& lock, bool bClaimed)
{
    while (!m_Queue.empty()) {
        Function job = std::move(m_Queue.front());
        m_Queue.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            job = nullptr;
            lock.lock();
            if (bClaimed) {
                m_nRunning = 0;
                m_Cond.notify_all();
            }
            throw;
        }
        job = nullptr; // the job's captured objects go before the lock is retaken
        lock.lock();
    }
    if (bClaimed) {
        m_Cond.notify_all();
        m_nRunning = 0;
    }
}

CStopRequest::~CStopRequest()
{
    AcknowledgeAll();
}

void CStopRequest::Request()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    ++m_nCount;
}

bool CStopRequest::IsRequested()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_nCount != 0;
}

void CStopRequest::WaitAcknowledged()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Cond.wait(lock, [this] { return m_nCount == 0; });
    // Releases the next requester waiting, one after another.
    m_Cond.notify_one();
}

void CStopRequest::AcknowledgeAll()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    while (m_nCount > 0) {
        --m_nCount;
        m_Cond.notify_one();
    }
}
