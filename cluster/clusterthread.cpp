#include "cluster/clusterthread.h"

#include <exception>

#include "platform/threadstart.h"

namespace {
const char kWorkerSource[] = "cluster/clusterthread";
}

void CClusterThread::Start()
{
    StartDetachedThread([this] { Run(); }, kWorkerSource, __LINE__);
}

void CClusterThread::Run()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Queue.AddWorker(this);
        try {
            std::unique_ptr<IClusterRequestQueue::CRequest> pRequest;
            while (m_Queue.GetNextRequest(pRequest)) {
                m_Queue.ProcessRequest(pRequest);
                pRequest.reset();
            }
        } catch (const std::exception& e) {
            LogException(e, kWorkerSource, __LINE__);
        }
        m_Queue.RemoveWorker(this);
    }
    delete this;
}
