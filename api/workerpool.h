// A self-sizing pool of protected threads that work off a FIFO queue of
// items.  It is the common design of the clean-up pool (CManagerClean) and
// the job pool (AsyncHandler).
//
// Start brings the pool to two idle threads.  Add appends an item and wakes
// one thread; when no thread is idle, no thread has taken an item for more
// than 2 seconds and the last extra start is more than 300 seconds old, Add
// also starts one more thread.  A thread that finds more than the idle limit
// of other threads idle ends.  Stop wakes every thread; each ends after its
// current item.  StopAndWait also waits, for a bounded time, until they
// have; FinishAndStop first lets the threads work off the queue, within the
// same kind of bound.  Items still queued at destruction are dropped there.
//
// Locks: the queue lock guards the queue, the idle and busy counts and both
// times; the count lock guards only the running-thread count; they are never
// held together.  Items are processed outside every lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/threadstart.h"

template <typename Item>
class CWorkerPool {
public:
    // Works off one item, outside every lock.  Exceptions are reported and
    // the thread goes on.
    using Worker = std::function<void(Item& item)>;
    // Called after an extra thread was started by Add (outside the locks).
    using ExtraStartHook = std::function<void()>;
    using Clock = std::function<time_t()>;

    static constexpr int kStartThreads = 2;
    static constexpr time_t kBusySeconds = 2;
    static constexpr time_t kExtraStartSeconds = 300;

    CWorkerPool(int nIdleLimit, Worker worker, ExtraStartHook onExtraStart)
        : m_nIdleLimit(nIdleLimit), m_Worker(std::move(worker)),
          m_OnExtraStart(std::move(onExtraStart))
    {
    }
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // Stop flag and broadcast, then waits (checking at least every second)
    // until no thread is inside Run; then drops the queued items.
    ~CWorkerPool()
    {
        m_bStop = true;
        {
            std::lock_guard<std::mutex> lock(m_QueueLock);
            m_QueueCondition.notify_all();
        }
        std::unique_lock<std::mutex> lock(m_CountLock);
        while (m_nRunning != 0)
            m_CountCondition.wait_for(lock, std::chrono::seconds(1));
        lock.unlock();
        std::lock_guard<std::mutex> queueLock(m_QueueLock);
        m_Queue.clear();
    }

    // Clears the stop flag and starts (2 - idle) threads; none when two or
    // more are idle.
    void Start()
    {
        m_bStop = false;
        int nIdle;
        {
            std::lock_guard<std::mutex> lock(m_QueueLock);
            nIdle = m_nIdle;
        }
        for (int i = nIdle; i < kStartThreads; ++i)
            StartThread();
    }

    // Sets the stop flag and wakes every thread.
    void Stop()
    {
        m_bStop = true;
        std::lock_guard<std::mutex> lock(m_QueueLock);
        m_QueueCondition.notify_all();
    }

    // Stop, then waits at most the timeout until every thread has left Run
    // (an idle one leaves at once, a busy one after its current item).
    // False when one was still inside an item then: the pool stays stopped
    // and that thread ends by itself once its item returns.
    bool StopAndWait(std::chrono::milliseconds timeout)
    {
        Stop();
        std::unique_lock<std::mutex> lock(m_CountLock);
        return m_CountCondition.wait_for(lock, timeout, [this] { return m_nRunning == 0; });
    }

    // Lets the threads work off the queue, then stops and waits as
    // StopAndWait does, all within the timeout: the stop flag is set only
    // once the queue is empty and no item is being worked off, so an item
    // queued just before the call is never left behind by threads that had
    // not yet taken it.  A stopped pool (or one without threads) that holds
    // items is started again for that.  False when the timeout passed first
    // (an item that does not end): the pool is stopped all the same and what
    // is still queued stays queued.
    bool FinishAndStop(std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        if (GetQueueSize() != 0 && (m_bStop || GetRunningThreads() == 0))
            Start();
        bool bWorkedOff = false;
        {
            std::unique_lock<std::mutex> lock(m_QueueLock);
            bWorkedOff =
                m_DoneCondition.wait_until(lock, end, [this] { return m_Queue.empty() && m_nBusy == 0; });
        }
        Stop();
        std::unique_lock<std::mutex> lock(m_CountLock);
        const bool bLeft = m_CountCondition.wait_until(lock, end, [this] { return m_nRunning == 0; });
        return bWorkedOff && bLeft;
    }

    // Queues the item; never refuses one (an item added after Stop waits
    // until the pool is started again or destroyed).
    void Add(Item item)
    {
        std::unique_lock<std::mutex> lock(m_QueueLock);
        m_Queue.push_back(std::move(item));
        const time_t now = Now();
        if (m_nIdle == 0 && now - m_nLastTake > kBusySeconds &&
            now - m_nLastExtraStart > kExtraStartSeconds) {
            m_nLastExtraStart = now;
            m_QueueCondition.notify_one();
            lock.unlock();
            StartThread();
            if (m_OnExtraStart)
                m_OnExtraStart();
            return;
        }
        m_QueueCondition.notify_one();
    }

    // Thread body.
    // The running-thread count was raised by StartThread before the thread
    // existed, so that the destructor cannot miss a thread that is starting.
    void Run()
    {
        while (!m_bStop) {
            bool bHaveItem = false;
            try {
                Item item{};
                {
                    std::unique_lock<std::mutex> lock(m_QueueLock);
                    if (m_nIdle > m_nIdleLimit)
                        break;
                    ++m_nIdle;
                    m_QueueCondition.wait(lock, [this] { return !m_Queue.empty() || m_bStop; });
                    // A stopped pool takes no further item: what is queued
                    // now stays until a new Start or the destructor.
                    if (!m_bStop && !m_Queue.empty()) {
                        item = std::move(m_Queue.front());
                        m_Queue.pop_front();
                        m_nLastTake = Now();
                        ++m_nBusy;
                        bHaveItem = true;
                    }
                    --m_nIdle;
                }
                if (bHaveItem)
                    m_Worker(item);
            } catch (const std::exception& e) {
                LogException(e, __FILE__, __LINE__);
            }
            // The item is gone (worked off and released with the block).
            if (bHaveItem) {
                std::lock_guard<std::mutex> lock(m_QueueLock);
                --m_nBusy;
                if (m_nBusy == 0 && m_Queue.empty())
                    m_DoneCondition.notify_all();
            }
        }
        // Last touch of the object: the destructor may run once the count
        // lock is released.
        std::lock_guard<std::mutex> lock(m_CountLock);
        --m_nRunning;
        m_CountCondition.notify_all();
    }

    int GetRunningThreads()
    {
        std::lock_guard<std::mutex> lock(m_CountLock);
        return m_nRunning;
    }
    int GetIdleThreads()
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        return m_nIdle;
    }
    size_t GetQueueSize()
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        return m_Queue.size();
    }

    // Time source of the two timing rules (seconds); the default reads time().
    void SetClock(Clock clock)
    {
        std::lock_guard<std::mutex> lock(m_ClockLock);
        m_Clock = std::move(clock);
    }

private:
    time_t Now()
    {
        std::lock_guard<std::mutex> lock(m_ClockLock);
        return m_Clock ? m_Clock() : time(nullptr);
    }

    void StartThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_CountLock);
            ++m_nRunning;
        }
        try {
            StartDetachedThread([this] { Run(); }, __FILE__, __LINE__);
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_CountLock);
            --m_nRunning;
            m_CountCondition.notify_all();
            throw;
        }
    }

    const int m_nIdleLimit;
    Worker m_Worker;
    ExtraStartHook m_OnExtraStart;

    // m_CountLock (the running count), m_QueueLock (queue, idle and busy
    // counts, take times) and m_ClockLock (the clock; the installed clock is
    // called under it) are leaves, never two held together; items run and
    // threads start outside all of them.
    std::mutex m_CountLock;
    std::condition_variable m_CountCondition;
    int32_t m_nRunning = 0;

    std::mutex m_QueueLock;
    std::condition_variable m_QueueCondition;
    std::deque<Item> m_Queue;
    int32_t m_nIdle = 0;
    // Items taken and not yet worked off; m_DoneCondition is signalled when
    // the last of them ends with the queue empty.
    int32_t m_nBusy = 0;
    std::condition_variable m_DoneCondition;
    time_t m_nLastExtraStart = 0;
    time_t m_nLastTake = 0;

    std::atomic<bool> m_bStop{false};

    std::mutex m_ClockLock;
    Clock m_Clock;
};
