/*
 * Runs one worker's loop: it takes a request, has the pool process it and repeats until the pool
 * declines, then reports itself ended.
 */
#include "cluster/clusterthread.h"

#include <exception>

#include "cluster/clusterworkers.h"

namespace {
// The source text of the workers' thread starts and logged exceptions.
const char kWorkerSource[] = "cluster/clusterthread";
}  // namespace

void CClusterThread::Start()
{
    StartGroupThread(m_Thread, [this] { Run(); }, kWorkerSource, __LINE__);
}

void CClusterThread::Run()
{
    try {
        PendingRequest request;
        while (m_Pool.GetNextRequest(request)) {
            m_Pool.ProcessRequest(request);
            request = PendingRequest();
        }
    } catch (const std::exception& e) {
        LogException(e, kWorkerSource, __LINE__);
    }
    // Reached after a caught exception too; StopWorkers waits until this call has removed the
    // worker.
    m_Pool.RemoveWorker(this);
}
