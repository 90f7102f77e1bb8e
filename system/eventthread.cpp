/*
 * Carries posted records to their subscribers on one worker thread. Post queues under m_Lock and
 * wakes Run, which takes one record at a time, copies the matching subscribers and calls them
 * unlocked. Stop flags the worker, joins it and only then empties the queue and the subscriber
 * map.
 */
#include "system/eventthread.h"

#include <system_error>

CEventThread::~CEventThread()
{
    Stop();
}

bool CEventThread::Start()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_bRunning)
        return true;
    m_bStop = false;
    try {
        // Run waits for m_Lock until Start leaves. If creation throws, m_bRunning stays false and
        // Stop has nothing to join.
        m_Thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    m_bRunning = true;
    return true;
}

void CEventThread::Stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_bRunning)
            return;
        m_bStop = true;
        m_bRunning = false;
        // Moved out so that the join runs without m_Lock, which Run needs to see m_bStop.
        thread = std::move(m_Thread);
    }
    m_Wake.notify_all();
    thread.join();
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Queue.clear();
    m_Subscribers.clear();
}

bool CEventThread::IsRunning()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_bRunning;
}

int64_t CEventThread::AddSubscriber(int64_t nActivityId, Subscriber subscriber)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_bRunning)
        return 0;
    const int64_t nHandle = m_nNextHandle++;
    m_Subscribers[nHandle] = {nActivityId, std::move(subscriber)};
    return nHandle;
}

void CEventThread::RemoveSubscriber(int64_t nHandle)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Subscribers.erase(nHandle);
}

bool CEventThread::Post(int64_t nActivityId, const SMonitorRecord& record)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_bRunning)
            return false;
        m_Queue.emplace_back(nActivityId, record);
    }
    m_Wake.notify_all();
    return true;
}

void CEventThread::Run()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        // The predicate also catches a post or stop made while the lock was released for delivery.
        m_Wake.wait(lock, [this] { return m_bStop || !m_Queue.empty(); });
        if (m_bStop)
            return;
        const auto item = std::move(m_Queue.front());
        m_Queue.pop_front();
        // Copies, so the map may change during delivery; a subscriber removed meanwhile can still
        // get this record.
        std::vector<Subscriber> targets;
        for (const auto& [nHandle, subscription] : m_Subscribers)
            if (subscription.m_nActivityId == item.first)
                targets.push_back(subscription.m_Subscriber);
        // Delivered unlocked: a subscriber may post or unsubscribe.
        lock.unlock();
        for (const Subscriber& subscriber : targets)
            subscriber(item.first, item.second);
        lock.lock();
    }
}
