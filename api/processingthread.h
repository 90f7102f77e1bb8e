// CProcessingThread: one processing thread of a connection handler.  It
// takes managers that hold received requests from the handler's ready queue
// and dispatches their requests, one at a time per manager.  After an
// answer, while no other manager waits on the ready queue, it stays with the
// connection for its next request (Api_Manager::TakeNextWhileOwned); after
// a request handed on to a protocol's worker that waits for the next one
// itself (Api_Manager::ServeNextAfterAnswer) it takes only those already
// received and then lets the connection go.
#pragma once

#include <atomic>

#include "api/threadrunflag.h"

class CManagerHandler;

class CProcessingThread {
public:
    // Constructed stopped.
    explicit CProcessingThread(CManagerHandler* pHandler);
    CProcessingThread(const CProcessingThread&) = delete;
    CProcessingThread& operator=(const CProcessingThread&) = delete;
    // Sets the stop flag and waits for the run to end.  The handler must be
    // stopping (or its queue fed), or the run ends only at its next item.
    ~CProcessingThread();

    // Waits for a previous run to end, clears the stop flag and starts Run
    // on a protected detached thread.  Throws (std::system_error) when no
    // thread can be created.
    void Start();
    // Sets the stop flag only; the handler's stop wakes the waiting thread.
    void Stop();
    // Waits until the run has ended.
    void WaitExit();
    // The thread's loop: WaitReady, TakeReceived, ProcessReceived,
    // ReleaseOwnership until the handler stops or the stop flag is set.
    void Run();

    bool IsStopping() const { return m_bStop.load(); }

private:
    CManagerHandler* m_pHandler;
    // Set by Start before the thread exists, cleared when Run ends; its lock
    // (the run lock) is held by the thread for the whole of its run, also
    // while it dispatches.  So a dispatch must not join or reset its own
    // handler (JoinThreads, Reset, EndAcceptLoop or the destructor of its
    // listener): it would wait for itself.
    CThreadRunFlag m_Run;
    std::atomic<bool> m_bStop{true};
};
