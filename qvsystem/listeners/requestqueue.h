// CRequestQueue: the queue of one connection whose requests run on a worker
// of their own (the operator's and the billing link's), and that worker
// (Worker: CRequestWorker<Item> or a class made like it, from the queue's
// next-request call and the perform call).  Push queues a request and starts
// the worker for the first one; Stop ends the queueing and waits for the
// worker; Discard deletes what is still queued, unanswered.  At a stop the
// worker either runs what is queued and then ends (kRunQueued) or ends after
// the request it runs (kDropQueued).
//
// Locks: the worker mutex guards the worker and is held across its start
// and, by Stop, while it waits for the worker's end; it is never held with
// the queue mutex, and a push once the worker is made does not take it (the
// worker itself pushes the requests it reads after its answers,
// Api_Manager::ServeNextAfterAnswer, also while a stop waits for it).  The
// queue mutex is a leaf (requests are made, run and answered outside it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/threadstart.h"

template <class Item, class Worker>
class CRequestQueue {
public:
    enum class AtStop { kRunQueued, kDropQueued };

    // perform runs one request on the worker; what it reaches must outlive
    // Stop.
    CRequestQueue(AtStop eAtStop, std::function<void(Item&)> perform)
        : m_eAtStop(eAtStop), m_Perform(std::move(perform))
    {
    }
    CRequestQueue(const CRequestQueue&) = delete;
    CRequestQueue& operator=(const CRequestQueue&) = delete;
    ~CRequestQueue()
    {
        Stop();
        Discard();
    }

    // Unless the queue is stopping: queues what make gives (called under the
    // queue mutex), starts the worker when there is none and answers true.
    // Stopping: false, and make is not called.  Should no thread be made the
    // request waits for the next attempt or the stop (logged).
    bool Push(const std::function<Item()>& make)
    {
        {
            std::lock_guard<std::mutex> guard(m_QueueMutex);
            if (m_bStopping.load())
                return false;
            m_Queue.push_back(make());
            m_QueueCondition.notify_one();
        }
        // The worker is there (the push of its own thread, which serves the
        // connection's next request itself, always finds it so): the worker
        // mutex, which a stop holds while it waits for that thread, is not
        // taken.
        if (m_bWorkerMade.load())
            return true;
        std::lock_guard<std::mutex> guard(m_WorkerMutex);
        // A stop that has passed the worker mutex already will not wait for
        // a worker made now: the request stays for the queue's clean-up.
        if (!m_pWorker && !m_bStopping.load()) {
            auto pWorker = std::make_unique<Worker>([this](Item& item) { return Next(item); }, m_Perform);
            try {
                pWorker->Start();
                m_pWorker = std::move(pWorker);
                m_bWorkerMade = true;
            } catch (const std::exception& e) {
                LogException(e, __FILE__, __LINE__);
            }
        }
        return true;
    }

    // No more queueing; wakes the worker and waits until it has ended.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> guard(m_QueueMutex);
            m_bStopping = true;
            m_QueueCondition.notify_all();
        }
        std::lock_guard<std::mutex> guard(m_WorkerMutex);
        if (m_pWorker) {
            m_pWorker->WaitForExit();
            m_pWorker.reset();
        }
    }

    // Deletes what is still queued (outside the lock), unanswered.
    void Discard()
    {
        std::deque<Item> discarded;
        std::lock_guard<std::mutex> guard(m_QueueMutex);
        discarded.swap(m_Queue);
    }

    bool IsStopping() const { return m_bStopping.load(); }
    size_t Size()
    {
        std::lock_guard<std::mutex> guard(m_QueueMutex);
        return m_Queue.size();
    }
    // Whether a worker has been started (and not yet ended by Stop).
    bool HasWorker()
    {
        std::lock_guard<std::mutex> guard(m_WorkerMutex);
        return m_pWorker != nullptr;
    }

private:
    // The worker's next request (moved out of the queue), or false when it
    // is to end; waits while the queue is empty and no stop was asked.
    bool Next(Item& item)
    {
        std::unique_lock<std::mutex> lock(m_QueueMutex);
        for (;;) {
            const bool bStopping = m_bStopping.load();
            if (!m_Queue.empty() && (!bStopping || m_eAtStop == AtStop::kRunQueued))
                break;
            if (bStopping)
                return false;
            m_QueueCondition.wait(lock);
        }
        item = std::move(m_Queue.front());
        m_Queue.pop_front();
        return true;
    }

    const AtStop m_eAtStop;
    const std::function<void(Item&)> m_Perform;
    std::mutex m_WorkerMutex;
    std::unique_ptr<Worker> m_pWorker;
    // Set once the worker is made (under m_WorkerMutex); it stays set after
    // the stop, after which no worker is made.
    std::atomic<bool> m_bWorkerMade{false};
    std::atomic<bool> m_bStopping{false};  // written under m_QueueMutex
    std::mutex m_QueueMutex;
    std::condition_variable m_QueueCondition;
    std::deque<Item> m_Queue;
};
