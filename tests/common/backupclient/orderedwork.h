// Items one producer makes in order, finished by a few worker threads side
// by side and taken by one consumer in the order they were made: how the
// test client codes several files at once and still sends them in the
// order it read them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace backupclient {

template <class T>
class COrderedWork {
public:
    // finish(nWorker, item) runs on worker nWorker (0 .. nWorkers-1, so a
    // worker may keep state of its own by that index) for every item pushed
    // with work.  bytes(item) is what an item holds, before and after its
    // work; the items pushed and not yet taken hold at most nMaxBytes (one
    // item always fits).
    COrderedWork(size_t nWorkers, size_t nMaxBytes, std::function<void(size_t, T&)> finish,
                 std::function<size_t(const T&)> bytes)
        : m_nMaxBytes(nMaxBytes), m_Finish(std::move(finish)), m_Bytes(std::move(bytes))
    {
        for (size_t i = 0; i < nWorkers; ++i)
            m_Workers.emplace_back([this, i] { Work(i); });
    }
    // Drops what is left (a worker finishes the item it holds) and joins
    // the workers.
    ~COrderedWork()
    {
        Cancel();
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bStopping = true;
        }
        m_Wake.notify_all();
        for (std::thread& worker : m_Workers)
            worker.join();
    }
    COrderedWork(const COrderedWork&) = delete;
    COrderedWork& operator=(const COrderedWork&) = delete;

    // Waits for room; false once the consumer cancelled (the item is dropped).
    bool Push(T&& item, bool bWork)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Room.wait(lock, [&] { return m_bCancelled || m_Slots.empty() || m_nBytes < m_nMaxBytes; });
        if (m_bCancelled)
            return false;
        auto pSlot = std::make_unique<SSlot>();
        pSlot->item = std::move(item);
        pSlot->bDone = !bWork;
        pSlot->nBytes = m_Bytes(pSlot->item);
        m_nBytes += pSlot->nBytes;
        if (bWork)
            m_Waiting.push_back(pSlot.get());
        m_Slots.push_back(std::move(pSlot));
        if (bWork)
            m_Wake.notify_one();
        else
            m_Ready.notify_one();
        return true;
    }
    // No more items.
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bClosed = true;
        m_Ready.notify_one();
    }
    // The consumer stops: every Push from now on fails, what waits is dropped.
    void Cancel()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bCancelled = true;
        m_Waiting.clear();
        m_Room.notify_one();
        m_Ready.notify_one();
    }
    // The next item in the order pushed, once its work is done; false once
    // closed and empty, or cancelled.
    bool Pop(T& item)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Ready.wait(lock, [&] {
            return m_bCancelled || (m_bClosed && m_Slots.empty()) || (!m_Slots.empty() && m_Slots.front()->bDone);
        });
        if (m_bCancelled || m_Slots.empty())
            return false;
        item = std::move(m_Slots.front()->item);
        m_nBytes -= m_Slots.front()->nBytes;
        m_Slots.pop_front();
        m_Room.notify_one();
        return true;
    }

private:
    struct SSlot {
        T item;
        size_t nBytes = 0;
        bool bDone = false;
    };

    void Work(size_t nWorker)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;) {
            m_Wake.wait(lock, [&] { return m_bStopping || !m_Waiting.empty(); });
            if (m_bStopping)
                return;
            SSlot* pSlot = m_Waiting.front();
            m_Waiting.pop_front();
            lock.unlock();
            m_Finish(nWorker, pSlot->item);
            const size_t nBytes = m_Bytes(pSlot->item);
            lock.lock();
            pSlot->bDone = true;
            m_nBytes = m_nBytes - pSlot->nBytes + nBytes;
            pSlot->nBytes = nBytes;
            m_Ready.notify_one();
            m_Room.notify_one();
        }
    }

    const size_t m_nMaxBytes;
    const std::function<void(size_t, T&)> m_Finish;
    const std::function<size_t(const T&)> m_Bytes;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;    // workers: work waits, or stop
    std::condition_variable m_Ready;   // consumer: the front is done, or closed
    std::condition_variable m_Room;    // producer: below the bound, or cancelled
    std::deque<std::unique_ptr<SSlot>> m_Slots;   // in the order pushed
    std::deque<SSlot*> m_Waiting;                 // pushed with work, no worker yet
    size_t m_nBytes = 0;
    bool m_bClosed = false;
    bool m_bCancelled = false;
    bool m_bStopping = false;
    std::vector<std::thread> m_Workers;
};

}  // namespace backupclient
