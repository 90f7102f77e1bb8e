// CQvOperThread: the worker of one operator connection.  It runs the
// connection's queued requests one after another, in arrival order, on a
// protected thread of its own (platform/threadstart.h), so that the long
// requests of one console never overlap while the transport's threads stay
// free.
#pragma once

#include <condition_variable>
#include <mutex>

class COperatorServer;

class CQvOperThread {
public:
    // The server must outlive the run (its owner waits with WaitUntilStopped before
    // it lets go of either).
    explicit CQvOperThread(COperatorServer* pServer);
    CQvOperThread(const CQvOperThread&) = delete;
    CQvOperThread& operator=(const CQvOperThread&) = delete;
    // Waits until the run has ended.
    ~CQvOperThread();

    // Starts the run on a protected detached thread; COperatorServer::
    // Dispatch does so for the connection's first queued request.  The run
    // ends when NextRequest answers false: after the connection's end
    // (COperatorServer::DetachConnection, the dispatcher's destructor) has
    // set the stopping flag and what was queued has run; the server then
    // waits for it and deletes it.  Once only; throws
    // std::system_error when no thread can be made (the object is then not
    // running and may be destroyed).
    void Start();
    // The run: holds the run mutex throughout and loops
    // COperatorServer::NextRequest / PerformOperRequest until the first
    // answers false.  An exception of one request is logged and the loop
    // goes on.
    void run();
    // Returns once the run has ended, or at once when it never started.
    void WaitUntilStopped();

private:
    COperatorServer* m_pServer;
    // The run lock: held by run() for its whole loop, under which the
    // server's queue mutex is taken (NextRequest) and the connection's
    // requests are dispatched.
    std::mutex m_RunMutex;
    // Started and ended flags, so that a wait issued before the thread took
    // the run mutex still waits for it.  A leaf, taken under the server's
    // worker mutex (WaitUntilStopped) and never under the run mutex.
    std::mutex m_StateMutex;
    std::condition_variable m_StateChanged;
    bool m_bStarted = false;
    bool m_bEnded = false;
};
