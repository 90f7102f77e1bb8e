// The job pool: runs queued jobs (callables without arguments or result) on
// pool threads, for work that must not run on the thread that queues it.
#pragma once

#include <ctime>
#include <functional>

#include "api/workerpool.h"

class AsyncHandler {
public:
    using Job = std::function<void()>;
    // A thread ends when it finds more than this many other threads idle.
    static constexpr int kIdleLimit = 10;

    AsyncHandler();
    AsyncHandler(const AsyncHandler&) = delete;
    AsyncHandler& operator=(const AsyncHandler&) = delete;
    // Stops, waits until every thread has left Run, then drops queued jobs.
    ~AsyncHandler();

    // Brings the pool to two idle threads.
    void Start();
    // Sets the stop flag and wakes every thread.
    void Stop();
    // Queues a copy of the job; may start one more thread.  An empty job
    // raises std::bad_function_call on the pool thread, which is reported.
    void Add(const Job& job);

    int GetRunningThreads() { return m_Pool.GetRunningThreads(); }
    int GetIdleThreads() { return m_Pool.GetIdleThreads(); }
    size_t GetQueueSize() { return m_Pool.GetQueueSize(); }
    void SetClock(std::function<time_t()> clock) { m_Pool.SetClock(std::move(clock)); }

private:
    static void Execute(Job& job);

    CWorkerPool<Job> m_Pool;
};

// The process's pool.  The application's run starts it and its stop stops
// it (qvsystem/app/applicationrun.cpp); the destructor waits for its threads.
extern AsyncHandler g_AsyncHandler;
