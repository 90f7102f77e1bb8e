// The director's replication request queue.
#include "qvsystem/director/replicationqueue.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<ReplicationWakeHook> g_pfnReplicationWake{nullptr};

constexpr int32_t kTypeNativeSizes = 4;
constexpr int32_t kTypeLdapSettings = 6;
constexpr int32_t kTypeTwoFactorUsers = 7;

}  // namespace

void SetReplicationWakeHook(ReplicationWakeHook pfnWake)
{
    g_pfnReplicationWake.store(pfnWake);
}

bool ReplicationRequestQueue::IsHousekeepingType(int32_t nType)
{
    return nType == kTypeNativeSizes || nType == kTypeLdapSettings || nType == kTypeTwoFactorUsers;
}

void ReplicationRequestQueue::Put(const std::vector<ReplicationRequest>& requests, bool bUrgent)
{
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (!bUrgent) {
            for (const ReplicationRequest& request : requests) {
                if (std::find(m_Queue.begin(), m_Queue.end(), request) == m_Queue.end())
                    m_Queue.push_back(request);
            }
            return;
        }
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            const auto found = std::find(m_Queue.begin(), m_Queue.end(), *it);
            if (found != m_Queue.end())
                m_Queue.erase(found);
            m_Queue.push_front(*it);
        }
    }
    if (const ReplicationWakeHook pfnWake = g_pfnReplicationWake.load())
        pfnWake();
}

bool ReplicationRequestQueue::Next(ReplicationRequest& request, bool bRestricted, int64_t nNow)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const auto found = std::find_if(m_Queue.begin(), m_Queue.end(), [&](const ReplicationRequest& queued) {
        if (queued.nNotBefore > nNow)
            return false;
        if (request.nBoxId == 0)
            return true;
        return queued.nBoxId == request.nBoxId && (request.nSetId == 0 || queued.nSetId == request.nSetId);
    });
    if (found == m_Queue.end())
        return false;
    request.nAccountId = found->nAccountId;
    request.nBoxId = found->nBoxId;
    request.nSetId = found->nSetId;
    request.nKind = found->nKind;
    request.nMemberId = found->nMemberId;
    request.nNotBefore = found->nNotBefore;
    if (bRestricted && !IsHousekeepingType(found->nKind))
        return false;
    m_Queue.erase(found);
    return true;
}

std::vector<ReplicationRequest> ReplicationRequestQueue::Copy()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return std::vector<ReplicationRequest>(m_Queue.begin(), m_Queue.end());
}

void ReplicationRequestQueue::Clear()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Queue.clear();
}
