// The links to the other nodes of the cluster.  The manager's mutex guards
// the table only: connections are asked whether they are connected, and a
// replaced connection is let go, after it is released.
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "cluster/clusterlinks.h"
#include "cluster/clustermanager.h"
#include "cluster/joinnegotiator.h"

// Once the join runs, its negotiator holds the links; the table keeps the
// links set by hand (tests).

void CClusterManager::SetNodeConnection(int64_t nNodeId, std::shared_ptr<Api_Manager> pConnection)
{
    std::shared_ptr<Api_Manager> pReplaced;
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_NodeConnections.find(nNodeId);
    // A null pConnection takes the entry out, and for an id the table does not hold it changes
    // nothing. This method therefore never stores a null pointer, which FindNodeOfConnection
    // relies on when it uses the table's entries without a test.
    if (it != m_NodeConnections.end()) {
        pReplaced = std::move(it->second);
        if (pConnection)
            it->second = std::move(pConnection);
        else
            m_NodeConnections.erase(it);
    } else if (pConnection) {
        m_NodeConnections.emplace(nNodeId, std::move(pConnection));
    }
    // pReplaced is released after the lock (declared before it).
}

std::shared_ptr<Api_Manager> CClusterManager::GetNodeConnection(int64_t nNodeId) const
{
    // The negotiator's link goes first, and the table is searched only when that gives no
    // connection. The choice is made before the state is asked: if the negotiator has a link that
    // is down, the result is null even when the table holds a live one for the same node.
    std::shared_ptr<Api_Manager> pConnection;
    if (std::shared_ptr<CClusterJoinNegotiator> pNegotiator = GetNegotiator())
        if (std::shared_ptr<INegotiatorLink> pLink = pNegotiator->GetNodeConnection(nNodeId))
            pConnection = CClusterLinkTransport::ConnectionOf(*pLink);
    if (!pConnection) {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto it = m_NodeConnections.find(nNodeId);
        if (it != m_NodeConnections.end())
            pConnection = it->second;
    }
    // Asked after the lock's scope has ended. The state may change right after the test, so a
    // caller must still expect its calls on the link to fail.
    if (pConnection && !pConnection->IsConnected())
        pConnection.reset();
    return pConnection;
}

bool CClusterManager::GetConnectedNodeIds(std::vector<int64_t>& out, CApiError& /*error*/) const
{
    // A copy of the table: its shared pointers keep the connections alive while they are asked
    // without the lock, and the map gives the ids in ascending order, each once.
    std::map<int64_t, std::shared_ptr<Api_Manager>> links;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        links = m_NodeConnections;
    }
    if (std::shared_ptr<CClusterJoinNegotiator> pNegotiator = GetNegotiator()) {
        std::vector<int64_t> linked;
        pNegotiator->GetConnectedNodeIds(linked);
        // Each link is fetched again by its id, since it may have gone after the list was made.
        // For an id already copied from the table, emplace changes nothing and the table's
        // connection stays.
        for (int64_t nNodeId : linked)
            if (std::shared_ptr<INegotiatorLink> pLink = pNegotiator->GetNodeConnection(nNodeId))
                if (pLink->IsUp())
                    links.emplace(nNodeId, CClusterLinkTransport::ConnectionOf(*pLink));
    }
    out.clear();
    for (const auto& [nNodeId, pConnection] : links)
        if (pConnection && pConnection->IsConnected())
            out.push_back(nNodeId);
    return true;
}

void CClusterManager::EndNodeCalls(std::chrono::milliseconds quietLimit)
{
    // The ids are a snapshot, so each is looked up again and a node whose link has dropped
    // meanwhile is passed over. No lock is held while the calls are ended.
    std::vector<int64_t> nodes;
    CApiError ignored;
    GetConnectedNodeIds(nodes, ignored);
    for (int64_t nNodeId : nodes)
        if (const std::shared_ptr<Api_Manager> pConnection = GetNodeConnection(nNodeId))
            pConnection->EndCallsInFlight(quietLimit);
}

void CClusterManager::EndJoinCalls()
{
    if (std::shared_ptr<CClusterJoinNegotiator> pNegotiator = GetNegotiator())
        pNegotiator->EndContact();
}

bool CClusterManager::FindNodeOfConnection(int64_t nConnectionId, int64_t& nNodeId) const
{
    // The id is 0 whenever the result is false. The negotiator's links are searched before m_Lock
    // is taken, then the director's connection, then the table; the first match decides.
    nNodeId = 0;
    if (std::shared_ptr<CClusterJoinNegotiator> pNegotiator = GetNegotiator()) {
        std::vector<int64_t> linked;
        pNegotiator->GetConnectedNodeIds(linked);
        for (int64_t nId : linked) {
            std::shared_ptr<INegotiatorLink> pLink = pNegotiator->GetNodeConnection(nId);
            if (pLink && pLink->Serial() == static_cast<uint64_t>(nConnectionId)) {
                nNodeId = nId;
                return true;
            }
        }
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_pDirectorConnection && m_pDirectorConnection->GetUniqueID() == nConnectionId) {
        nNodeId = m_nDirectorNodeId;
        return true;
    }
    for (const auto& [nId, pConnection] : m_NodeConnections)
        if (pConnection->GetUniqueID() == nConnectionId) {
            nNodeId = nId;
            return true;
        }
    return false;
}

int64_t CClusterManager::GetDirectorNodeId() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nDirectorNodeId;
}

void CClusterManager::SetDirectorNodeId(int64_t nNodeId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_nDirectorNodeId = nNodeId;
}
