// A queue of jobs run one after the other by exactly one thread at a time:
// the thread that adds a job (mode 2), a worker thread started for the
// purpose (mode 1), or the owner at a point of its own choosing (mode 0,
// then RunQueue or a later add).  Jobs run in the order they were added; no
// job runs while the queue's lock is held.  A job's exception ends the
// draining and goes on to the draining thread; the jobs behind it stay queued.
//
//   queue.AddFunction([this] { Refresh(); }, 1);   // runs on a worker thread
//
// CStopRequest: pending stop requests with acknowledgement, by which one
// thread asks a worker loop to stop its current work and may wait until the
// worker has acknowledged.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class CRunFunctionsQueue {
public:
    using Function = std::function<void()>;

    CRunFunctionsQueue() = default;
    CRunFunctionsQueue(const CRunFunctionsQueue&) = delete;
    CRunFunctionsQueue& operator=(const CRunFunctionsQueue&) = delete;
    // Waits until no thread drains the queue; jobs still queued are dropped
    // without being run.
    virtual ~CRunFunctionsQueue();

    // Appends the job.  Unless a thread is draining the queue already:
    // mode 2 drains it in the calling thread before returning; mode 1 makes
    // sure a worker thread drains it and returns once that worker has begun;
    // mode 0 leaves the job queued.
    void AddFunction(Function task, int nMode);

    // Body of the worker thread.
    void RunQueueAndWait();
    // Drains the queue unless another thread is draining it already.
    void ProcessQueue();
    // Drains the queue in the calling thread without claiming it; the caller
    // must be the only thread draining this queue at this moment.
    void RunQueue();

private:
    void Drain(std::unique_lock<std::mutex>& lock, bool bClaimed);

    // Guards the queue and the worker state; a leaf: jobs run and the worker
    // starts with it released.
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::deque<Function> m_Queue;
    bool m_bStarting = false;
    int m_nRunning = 0;
};

class CStopRequest {
public:
    CStopRequest() = default;
    CStopRequest(const CStopRequest&) = delete;
    CStopRequest& operator=(const CStopRequest&) = delete;
    // Acknowledges every pending request.
    ~CStopRequest();

    void Request();
    bool IsRequested();
    // Waits until every request is acknowledged.
    void WaitAcknowledged();
    void AcknowledgeAll();

private:
    // Guards m_nCount; a leaf.
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    int m_nCount = 0;
};
