// One cluster request worker: a thread of its own that takes the requests
// of its pool's queue and runs them (cluster/clusterworkers.h) until the
// pool tells it to end.  The pool makes, owns and joins it.
#pragma once

#include "platform/threadstart.h"

class CClusterWorkerPool;

class CClusterThread {
public:
    // The pool outlives the thread.
    explicit CClusterThread(CClusterWorkerPool& pool) : m_Pool(pool) {}
    CClusterThread(const CClusterThread&) = delete;
    CClusterThread& operator=(const CClusterThread&) = delete;

    // Starts the thread (protected start, "cluster/clusterthread"); throws
    // std::system_error when no thread can be made.
    void Start();
    // Waits for the thread's end (after its Run has returned).  Not from
    // the thread itself.
    void Join() { m_Thread.JoinAll(); }

private:
    // GetNextRequest and ProcessRequest in turn until the pool says end or
    // a standard exception escapes a request (logged with this file and
    // line; it ends this worker only); then RemoveWorker.
    void Run();

    CClusterWorkerPool& m_Pool;
    CThreadGroup m_Thread;
};
