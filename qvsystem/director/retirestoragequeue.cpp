// The director's retire-storage queue.
#include "qvsystem/director/retirestoragequeue.h"

#include <algorithm>

RetireStorageRequest* CRetireStorageQueue::Find(int64_t nLocationId)
{
    for (RetireStorageRequest& request : m_Requests)
        if (request.nLocationId == nLocationId)
            return &request;
    return nullptr;
}

void CRetireStorageQueue::Add(int64_t nLocationId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (RetireStorageRequest* pRequest = Find(nLocationId)) {
        if (pRequest->eState == RetireStorageRequest::EState::Failed)
            pRequest->eState = RetireStorageRequest::EState::Pending;
        return;
    }
    RetireStorageRequest request;
    request.nLocationId = nLocationId;
    m_Requests.push_back(request);
}

void CRetireStorageQueue::Cancel(int64_t nLocationId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Requests.erase(std::remove_if(m_Requests.begin(), m_Requests.end(),
                                    [&](const RetireStorageRequest& r) { return r.nLocationId == nLocationId; }),
                     m_Requests.end());
}

bool CRetireStorageQueue::Next(RetireStorageRequest& out)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    for (RetireStorageRequest& request : m_Requests) {
        if (request.eState != RetireStorageRequest::EState::Pending)
            continue;
        request.eState = RetireStorageRequest::EState::Running;
        out = request;
        return true;
    }
    return false;
}

void CRetireStorageQueue::Status(const RetireStorageRequest& request, bool bOk)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    RetireStorageRequest* pRequest = Find(request.nLocationId);
    if (pRequest == nullptr)
        return;
    if (bOk)
        m_Requests.erase(m_Requests.begin() + (pRequest - m_Requests.data()));
    else
        pRequest->eState = RetireStorageRequest::EState::Failed;
}

void CRetireStorageQueue::Progress(const RetireStorageRequest& request, int64_t nDoneCount, int64_t nDoneBytes)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    RetireStorageRequest* pRequest = Find(request.nLocationId);
    if (pRequest == nullptr)
        return;
    pRequest->nAccountId = request.nAccountId;
    pRequest->nBoxId = request.nBoxId;
    pRequest->nSetId = request.nSetId;
    pRequest->nDoneCount = nDoneCount;
    pRequest->nDoneBytes = nDoneBytes;
}

std::vector<RetireStorageRequest> CRetireStorageQueue::List()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Requests;
}

void CRetireStorageQueue::Clear()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Requests.clear();
}
