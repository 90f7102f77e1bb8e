// The director flag and the cluster events a node broadcasts.
#include "cluster/clustermanager.h"

#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clusterrecords.h"

bool CClusterManager::IsDirector() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A cluster id of 0 or below gives false whatever the flag holds: with id 0 and m_bDirector
    // set, the node is still no director.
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
        // Published before m_Lock is released, so no other change of the flags comes between the
        // new value and its publication.
        PublishRole();
    }
    m_JoinStateChanged.notify_all();
}

bool CClusterManager::IsJoinedLeaf() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Nothing but the id and the two flags counts: id 3 with both flags clear gives true, id 0
    // gives false.
    return m_nClusterID > 0 && !m_bDirector && !m_bJoining;
}

void CClusterManager::SetClusterEventObserver(ClusterEventObserver observer)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_EventObserver = std::move(observer);
}

void CClusterManager::BroadcastClusterEvent(int nEvent, const std::string& sText)
{
    // The observer is copied under the lock and called after its release, so it may call methods
    // that take m_Lock. One replaced meanwhile can still get this event.
    ClusterEventObserver observer;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        observer = m_EventObserver;
    }
    if (observer)
        observer(nEvent, sText);
    // The nodes linked now; one that is not gets nothing, and nothing waits
    // for the others.
    std::vector<int64_t> nodes;
    CApiError error;
    GetConnectedNodeIds(nodes, error);
    for (int64_t nNodeId : nodes) {
        // The link may have gone since the ids were listed; the shared pointer keeps it alive
        // while the notice is posted.
        const std::shared_ptr<Api_Manager> pLink = GetNodeConnection(nNodeId);
        if (!pLink)
            continue;
        auto* pNotice = new ClusterBroadCast_Request_Msg();
        pNotice->m_Header.m_nEvent = nEvent;
        pNotice->m_Header.m_sArgument = sText;
        pLink->PostRequest(pNotice, 0, 0);
    }
}
