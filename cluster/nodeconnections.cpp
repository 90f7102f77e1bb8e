// The links to the other nodes of the cluster.  The manager's mutex guards
// the table only: connections are asked whether they are connected, and a
// replaced connection is let go, after it is released.
#include <utility>

#include "api/apimanager.h"
#include "cluster/clustermanager.h"

void CClusterManager::SetNodeConnection(int64_t nNodeId, std::shared_ptr<Api_Manager> pConnection)
{
    std::shared_ptr<Api_Manager> pReplaced;
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_NodeConnections.find(nNodeId);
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
    std::shared_ptr<Api_Manager> pConnection;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto it = m_NodeConnections.find(nNodeId);
        if (it != m_NodeConnections.end())
            pConnection = it->second;
    }
    if (pConnection && !pConnection->IsConnected())
        pConnection.reset();
    return pConnection;
}

bool CClusterManager::GetConnectedNodeIds(std::vector<int64_t>& out, CApiError& /*error*/) const
{
    std::map<int64_t, std::shared_ptr<Api_Manager>> links;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        links = m_NodeConnections;
    }
    out.clear();
    for (const auto& [nNodeId, pConnection] : links)
        if (pConnection->IsConnected())
            out.push_back(nNodeId);
    return true;
}

bool CClusterManager::FindNodeOfConnection(int64_t nConnectionId, int64_t& nNodeId) const
{
    nNodeId = 0;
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
