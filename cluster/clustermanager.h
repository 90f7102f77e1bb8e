// The node's place in a cluster of storage nodes.  Until this node joins a
// cluster its cluster id is 0 (not clustered) and its node list is empty;
// the server's locate announcement (qvsystem/serverhooks.h) reads both.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class CClusterManager {
public:
    CClusterManager() = default;
    CClusterManager(const CClusterManager&) = delete;
    CClusterManager& operator=(const CClusterManager&) = delete;

    // Above 0 when this node belongs to a cluster; 0 when not clustered.
    int GetClusterID() const;
    bool IsClustered() const { return GetClusterID() > 0; }
    // The nodes of the cluster configuration (address texts; entry n - 1
    // belongs to node id n); empty when not clustered.
    std::vector<std::string> GetNodeList() const;
    size_t GetNodeCount() const;

    // Records the cluster this node belongs to and its node list, both
    // together (an id of 0 or below and an empty list: not clustered).
    void SetClusterConfiguration(int nClusterID, std::vector<std::string> nodeList);

private:
    mutable std::mutex m_Lock;
    int m_nClusterID = 0;
    std::vector<std::string> m_NodeList;
};

extern CClusterManager g_ClusterManager;
