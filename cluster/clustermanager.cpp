#include "cluster/clustermanager.h"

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
