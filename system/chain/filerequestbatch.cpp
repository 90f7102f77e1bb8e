#include "system/chain/filerequestbatch.h"

#include <memory>
#include <utility>

CFileRequestBatch::CFileRequestBatch(size_t nMax, std::chrono::milliseconds maxHold)
    : m_nMax(nMax > 0 ? nMax : 1), m_MaxHold(maxHold)
{
    m_Held.reserve(m_nMax);
}

CFileRequestBatch::~CFileRequestBatch() = default;

bool CFileRequestBatch::Add(IClientFileQueue* pQueue, const Abstract_Api_Structure& message, int nOperation)
{
    if (pQueue == nullptr) {
        Clear();
        return false;
    }
    const Clock::time_point tNow = Clock::now();
    if (m_Held.empty())
        m_tOldest = tNow;
    std::unique_ptr<Abstract_Api_Structure> pCopy(message.Clone());
    if (pCopy)
        m_Held.push_back(SQueuedFileRequest{std::move(pCopy), nOperation});
    if (m_Held.size() >= m_nMax || tNow - m_tOldest >= m_MaxHold)
        return Flush(pQueue);
    return true;
}

bool CFileRequestBatch::Flush(IClientFileQueue* pQueue)
{
    if (m_Held.empty())
        return true;
    if (pQueue == nullptr) {
        Clear();
        return false;
    }
    std::vector<SQueuedFileRequest> requests;
    requests.swap(m_Held);
    m_Held.reserve(m_nMax);
    return pQueue->QueueFileRequests(std::move(requests));
}
