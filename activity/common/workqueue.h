// The queue between an activity's producer and its worker threads: the
// producer pushes items and then says it is finished; each worker takes the
// next item until the queue is finished and empty or its stop is asked for.
// Waiters look at the stop again when woken (Wake, the activity's OnStop)
// and at least every wake interval, so a stop nobody woke them for is still
// seen.  All members: any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

template <class Item>
class CWorkQueue {
public:
    void Push(Item item)
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Items.push_back(std::move(item));
        }
        m_Changed.notify_all();
    }
    // No more items come.
    void Finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_bFinished = true;
        }
        m_Changed.notify_all();
    }
    // Wakes the waiters so that they ask their stop again; taking the lock
    // orders the wake after a waiter's last look at it.
    void Wake()
    {
        { std::lock_guard<std::mutex> lock(m_Lock); }
        m_Changed.notify_all();
    }
    // Waits for the next item and takes it: false once stopRequested()
    // answers true, or the queue is finished and empty.
    template <class StopRequested>
    bool Next(Item& item, StopRequested stopRequested, std::chrono::steady_clock::duration wakeInterval)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        while (!stopRequested() && !m_bFinished && m_Items.empty())
            m_Changed.wait_for(lock, wakeInterval);
        if (stopRequested() || m_Items.empty())
            return false;
        item = std::move(m_Items.front());
        m_Items.pop_front();
        return true;
    }
    int64_t Size() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return static_cast<int64_t>(m_Items.size());
    }

private:
    // Guards the items and the finished flag; a leaf (items are processed
    // outside it).
    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::deque<Item> m_Items;
    bool m_bFinished = false;
};
