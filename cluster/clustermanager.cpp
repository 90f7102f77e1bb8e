#include "cluster/clustermanager.h"

#include <utility>

CClusterManager g_ClusterManager;

int CClusterManager::GetClusterID() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nClusterID;
}

std::vector<std::string> CClusterManager::GetNodeList() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_NodeList;
}

size_t CClusterManager::GetNodeCount() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_NodeList.size();
}

void CClusterManager::SetClusterConfiguration(int nClusterID, std::vector<std::string> nodeList)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_nClusterID = nClusterID > 0 ? nClusterID : 0;
    m_NodeList = std::move(nodeList);
}
