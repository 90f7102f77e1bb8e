// CBillingThread: the worker of one billing connection.  It runs the
// connection's queued requests one after another on a protected detached
// thread of its own (platform/threadstart.h).
#pragma once

#include <condition_variable>
#include <mutex>

class CBillingServer;

class CBillingThread {
public:
    // The server must outlive the run (its teardown waits with WaitForExit
    // before it lets go of either).
    explicit CBillingThread(CBillingServer* pServer);
    CBillingThread(const CBillingThread&) = delete;
    CBillingThread& operator=(const CBillingThread&) = delete;
    // Waits until the run has ended.
    ~CBillingThread();

    // Starts the run on a detached thread.  Once only; throws
    // std::system_error when no thread can be made (the object is then not
    // running and may be destroyed).
    void Start();
    // The run: holds the run mutex throughout and loops
    // CBillingServer::WaitForRequest / ProcessRequest until the first
    // answers false.
    void run();
    // Returns once the run has ended, or at once when it never started.
    void WaitForExit();

private:
    CBillingServer* m_pServer;
    std::mutex m_RunMutex;     // held by run() for its whole loop
    // Started and ended flags (a wait issued before the thread took the run
    // mutex still waits for it).  A leaf.
    std::mutex m_StateMutex;
    std::condition_variable m_StateChanged;
    bool m_bStarted = false;
    bool m_bEnded = false;
};
