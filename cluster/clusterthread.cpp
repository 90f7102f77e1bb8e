#include "cluster/clusterthread.h"

#include <exception>

#include "cluster/clusterworkers.h"

void CClusterThread::Start()
{
    StartGroupThread(m_Thread, [this] { Run(); }, __FILE__, __LINE__);
}

void CClusterThread::Run()
{
    try {
        ClusterPendingRequest request;
        while (m_Pool.GetNextRequest(request)) {
            m_Pool.ProcessRequest(request);
            request = ClusterPendingRequest();
        }
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
    }
    m_Pool.RemoveWorker(this);
}
