// The director's replication request queue.
#include "qvsystem/director/replicationqueue.h"

#include <algorithm>

bool CReplicationQueue::CheckClient(const std::string& /*sBoxNumber*/, CApiError& /*error*/, bool /*bFlag*/)
{
    return true;
}

bool CReplicationQueue::CheckBackupset(int64_t /*nAccountId*/, int64_t /*nBoxId*/, int64_t /*nSetId*/,
                                       CApiError& /*error*/, bool /*bFlag*/)
{
    return true;
}

void CReplicationQueue::Queue(const ReplicationRequest& request)
{
    if (std::find(m_Queue.begin(), m_Queue.end(), request) == m_Queue.end())
        m_Queue.push_back(request);
}

bool CReplicationQueue::Next(ReplicationRequest& out, bool /*bFlag*/)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_Queue.empty())
        return false;
    out = m_Queue.front();
    m_Queue.pop_front();
    return true;
}

void CReplicationQueue::Put(const std::vector<ReplicationRequest>& requests, bool bFront)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (!bFront) {
        for (const ReplicationRequest& request : requests)
            Queue(request);
        return;
    }
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        auto queued = std::find(m_Queue.begin(), m_Queue.end(), *it);
        if (queued != m_Queue.end())
            m_Queue.erase(queued);
        m_Queue.push_front(*it);
    }
}

void CReplicationQueue::AddKind0(int64_t nAccountId, int64_t nBoxId, int64_t nSetId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Queue(ReplicationRequest{nAccountId, nBoxId, nSetId, 0});
}

void CReplicationQueue::AddKind1(int64_t nAccountId, int64_t nBoxId, int64_t nSetId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Queue(ReplicationRequest{nAccountId, nBoxId, nSetId, 1});
}

void CReplicationQueue::AddKind2(int64_t nAccountId, int64_t nBoxId, int64_t nSetId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Queue(ReplicationRequest{nAccountId, nBoxId, nSetId, 2});
}

std::vector<ReplicationRequest> CReplicationQueue::Copy()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return std::vector<ReplicationRequest>(m_Queue.begin(), m_Queue.end());
}

void CReplicationQueue::Clear()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Queue.clear();
}
