// The clean-up pool: message managers whose connection has closed are handed
// here (by the manager threads and the link pools) and shut down and
// destroyed on a pool thread.  Destroying a manager destroys its dispatcher,
// which waits for dispatches still running; that wait must never happen on
// a socket-polling thread.  Add only appends and signals.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>

#include "api/workerpool.h"

class Api_Manager;

class CManagerClean {
public:
    // A thread ends when it finds more than this many other threads idle.
    static constexpr int kIdleLimit = 50;

    CManagerClean();
    CManagerClean(const CManagerClean&) = delete;
    CManagerClean& operator=(const CManagerClean&) = delete;
    // Stops, waits until every thread has left Run, then drops the queued
    // managers without shutting them down: one that was initialised keeps
    // itself alive (its self reference) and is not freed.  A caller that
    // needs them freed ends the pool with StopAndWait.
    ~CManagerClean();

    // Brings the pool to two idle threads.
    void Start();
    // Sets the stop flag and wakes every thread; what is queued stays there
    // until the next Start or the destructor.
    void Stop();
    // Shuts down every manager queued (starting the pool again when it is
    // stopped and holds some), then stops it and waits until every thread
    // has gone, all within the timeout: a manager handed over just before
    // the call is freed even when no thread had taken it yet.  False when a
    // shut-down was still running then (a dispatch that does not end),
    // logged as a warning ("QVERR_MANAGER_CLEAN_STOP_TIMEOUT"); that thread
    // ends by itself once its shut-down returns, and what is still queued
    // stays queued, as after Stop.
    bool StopAndWait(std::chrono::milliseconds timeout);
    // Queues the manager; may start one more thread, which is logged as a
    // warning ("QVERR_START_MANAGER_CLEAN").
    void Add(std::shared_ptr<Api_Manager> manager);

    int GetRunningThreads() { return m_Pool.GetRunningThreads(); }
    int GetIdleThreads() { return m_Pool.GetIdleThreads(); }
    size_t GetQueueSize() { return m_Pool.GetQueueSize(); }
    void SetClock(std::function<time_t()> clock) { m_Pool.SetClock(std::move(clock)); }

private:
    // Records the clean-up event, "Starting to clean: " id, shuts the manager
    // down, drops the reference, "Finished clean: " id.
    static void Clean(std::shared_ptr<Api_Manager>& manager);
    static void LogExtraStart();

    CWorkerPool<std::shared_ptr<Api_Manager>> m_Pool;
};

// The process's pool.  The application's run starts it and its stop ends it
// with StopAndWait (qvsystem/app/applicationrun.cpp); tests start their own.
extern CManagerClean g_ManagerCleanup;
