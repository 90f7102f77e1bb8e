/*
 * Counts running activities per cluster node and picks the node for the next start.
 * GatherActivitiesPerNode collects the live data, CountActivitiesPerNode turns it into NodeCounts
 * using its arguments alone, and ChooseStartNode decides from those counts without any further
 * lookup.
 */
#include "system/scheduled/nodeplacement.h"

#include "cluster/clustermanager.h"
#include "ombrixapi/apierror.h"
#include "system/activitymanager.h"

void CountActivitiesPerNode(int64_t nClusterId, const std::vector<int64_t>& vLinked,
                            const std::vector<ActivityInfo>& vActivities, int nType, NodeCounts& out)
{
    out = NodeCounts();
    if (nClusterId < 1)
        return;
    for (int64_t nNode : vLinked)
        out.nodes[nNode] = 0;
    for (const ActivityInfo& info : vActivities) {
        if (nType > 0 && info.m_nActivityType != nType)
            continue;
        if (info.m_nNodeId == nClusterId)
            ++out.nLocal;
        else
            ++out.nodes[info.m_nNodeId];
    }
}

void GatherActivitiesPerNode(CActivityManager& activities, int nType, NodeCounts& out)
{
    const int64_t nClusterId = g_ClusterManager.GetClusterID();
    std::vector<int64_t> vLinked;
    std::vector<ActivityInfo> vActivities;
    if (nClusterId >= 1) {
        // A failed listing is not reported; the count goes on with the ids vLinked holds.
        CApiError ignored;
        g_ClusterManager.GetConnectedNodeIds(vLinked, ignored);
        activities.ListActivities(vActivities);
    }
    CountActivitiesPerNode(nClusterId, vLinked, vActivities, nType, out);
}

int64_t ChooseStartNode(const NodeCounts& counts)
{
    int64_t nBest = 0;
    int64_t nBestCount = 0;
    bool bAny = false;
    for (const auto& entry : counts.nodes) {
        // The map is in ascending id order: a later node of an equal count
        // does not displace an earlier one.
        if (!bAny || entry.second < nBestCount) {
            nBest = entry.first;
            nBestCount = entry.second;
            bAny = true;
        }
    }
    // With nLocal 3 and nodes 4:3, 7:2, 9:2 the answer is 7; with nLocal 1 it is 0, as 2 is above
    // 1.
    if (bAny && nBest >= 1 && nBestCount <= counts.nLocal)
        return nBest;
    return 0;
}
