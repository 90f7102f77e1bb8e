// The cluster's request workers over a queue of the test's own: each worker
// registers, runs requests until the queue tells it to end, unregisters and
// deletes itself (the sanitizer's leak check sees one that does not); an
// exception escaping a request is logged, frees the request and ends that
// worker only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cluster/clusterthread.h"
#include "common/capturedlog.h"
#include "common/waituntil.h"

namespace {

// Workers and test bodies meet only in a queue guarded by one mutex and one condition variable. A
// worker blocks in GetNextRequest, takes ownership of the front request and hands it to
// ProcessRequest, which runs the test's closure on the worker's thread. The counters outlast each
// request and worker, so a test can still read them afterwards. Each test starts its workers,
// waits for their effects, then calls Stop and WaitNoWorkers before its locals go out of scope.
class CTestRequest : public IClusterRequestQueue::CRequest {
public:
    CTestRequest(std::function<void()> body, std::atomic<int>& freed) : m_Body(std::move(body)), m_Freed(freed) {}
    ~CTestRequest() override { ++m_Freed; }
    std::function<void()> m_Body;
    std::atomic<int>& m_Freed;
};

class CTestQueue : public IClusterRequestQueue {
public:
    void AddWorker(CClusterThread* pWorker) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Workers.push_back(pWorker);
        ++m_nRegistered;
    }
    void RemoveWorker(CClusterThread* pWorker) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The worker must be registered: erasing the end iterator that a failed find returns is
        // undefined.
        m_Workers.erase(std::find(m_Workers.begin(), m_Workers.end(), pWorker));
        // Idle workers and WaitNoWorkers share this condition, so waking just one thread could
        // miss the one waiting for the list to empty.
        m_Changed.notify_all();
    }
    bool GetNextRequest(std::unique_ptr<CRequest>& pRequest) override
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return m_bStop || !m_Queue.empty(); });
        // Stop wins over waiting requests; they stay in the queue and are freed with it.
        if (m_bStop)
            return false;
        pRequest = std::move(m_Queue.front());
        m_Queue.pop_front();
        return true;
    }
    bool ProcessRequest(std::unique_ptr<CRequest>& pRequest) override
    {
        // The cast holds because Queue puts in nothing but CTestRequest. An exception from the
        // body passes straight to the worker.
        static_cast<CTestRequest&>(*pRequest).m_Body();
        return true;
    }

    void Queue(std::function<void()> body)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Queue.push_back(std::make_unique<CTestRequest>(std::move(body), m_nFreed));
        m_Changed.notify_one();
    }
    void Stop()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bStop = true;
        m_Changed.notify_all();
    }
    // What StopWorkers does first: waits until no worker is registered.
    bool WaitNoWorkers()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // Also true at once if no worker has registered yet, so the tests first wait for the
        // registrations.
        return m_Changed.wait_for(lock, kWaitUntilDefault, [this] { return m_Workers.empty(); });
    }
    size_t Workers()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Workers.size();
    }

    // Declared before m_Queue and so destroyed after it: requests still queued at the end can
    // count their deletion here.
    std::atomic<int> m_nFreed{0};
    std::atomic<int> m_nRegistered{0};

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::deque<std::unique_ptr<CRequest>> m_Queue;
    std::vector<CClusterThread*> m_Workers;
    bool m_bStop = false;
};

void StartWorker(CTestQueue& queue)
{
    (new CClusterThread(queue))->Start();
}

} // namespace

TEST(ClusterThread, WorkersServeTheQueueUntilItEndsThemAndGo)
{
    CTestQueue queue;
    std::atomic<int> nRun{0};
    for (int i = 0; i < 5; ++i)
        queue.Queue([&nRun] { ++nRun; });
    StartWorker(queue);
    StartWorker(queue);
    // One worker may run all five before the other registers, so both conditions are awaited.
    ASSERT_TRUE(WaitUntil([&] { return nRun.load() == 5 && queue.Workers() == 2; }));
    EXPECT_EQ(queue.m_nFreed.load(), 5);

    // Two requests at once: each worker runs one.
    std::atomic<int> nInside{0};
    std::atomic<bool> bRelease{false};
    for (int i = 0; i < 2; ++i)
        queue.Queue([&] {
            ++nInside;
            WaitUntil([&] { return bRelease.load(); });
        });
    // A lone worker would be held inside the first body, leaving the count at 1.
    EXPECT_TRUE(WaitUntil([&] { return nInside.load() == 2; }));
    bRelease = true;

    queue.Stop();
    EXPECT_TRUE(queue.WaitNoWorkers());
    EXPECT_EQ(queue.m_nRegistered.load(), 2);
    // The five earlier requests plus these two.
    EXPECT_EQ(queue.m_nFreed.load(), 7);
}

TEST(ClusterThread, AnExceptionEndsOnlyItsWorker)
{
    CCapturedLog log;
    CTestQueue queue;
    StartWorker(queue);
    StartWorker(queue);
    // With only one registered so far, the wait for a count of 1 below could pass before the
    // exception.
    ASSERT_TRUE(WaitUntil([&] { return queue.Workers() == 2; }));
    queue.Queue([] { throw std::runtime_error("request failed"); });
    ASSERT_TRUE(WaitUntil([&] { return queue.Workers() == 1; }));
    EXPECT_EQ(queue.m_nFreed.load(), 1);
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& line : log.Lines())
            if (line.second.find("cluster/clusterthread") != std::string::npos)
                return true;
        return false;
    }));

    std::atomic<bool> bRun{false};
    queue.Queue([&bRun] { bRun = true; });
    EXPECT_TRUE(WaitUntil([&] { return bRun.load(); }));
    queue.Stop();
    EXPECT_TRUE(queue.WaitNoWorkers());
}
