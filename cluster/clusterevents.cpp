// The director flag and the cluster events a node broadcasts.
#include "cluster/clustermanager.h"

#include <utility>

bool CClusterManager::IsDirector() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nClusterID > 0 && m_bDirector;
}

void CClusterManager::SetDirector(bool bDirector)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bDirector = bDirector;
    PublishRole();
}

bool CClusterManager::IsJoining() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nClusterID > 0 && m_bJoining;
}

void CClusterManager::SetJoining(bool bJoining)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bJoining = bJoining;
        PublishRole();
    }
    m_JoinStateChanged.notify_all();
}

bool CClusterManager::IsJoinedLeaf() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nClusterID > 0 && !m_bDirector && !m_bJoining;
}

void CClusterManager::SetClusterEventObserver(ClusterEventObserver observer)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_EventObserver = std::move(observer);
}

void CClusterManager::BroadcastClusterEvent(int nEvent, const std::string& sText)
{
    ClusterEventObserver observer;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        observer = m_EventObserver;
    }
    if (observer)
        observer(nEvent, sText);
    // The node connections come with the cluster join; until then there is
    // no node to send the event to.
}
