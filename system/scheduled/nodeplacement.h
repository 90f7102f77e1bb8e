// Where a scheduled manager starts its next activity in a cluster: on the
// node that runs the fewest activities of the kind it counts, unless this
// node runs no more than that node.  The managers that keep a number of
// activities running over the cluster (empty trash, and the same pattern of
// validation and file optimisation) count with it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "system/genericactivity.h"

class CActivityManager;

struct NodeCounts {
    int64_t nLocal = 0;
    // Node id -> activities counted there; every linked node, also with 0.
    std::map<int64_t, int64_t> nodes;
};

// Counts for this node of cluster id nClusterId (0 or below: not clustered,
// so the local count 0 and no nodes).  Clustered: every id of vLinked starts
// at 0; each activity of vActivities of type nType (0 or below: of any
// type) adds 1 to the local count when its node id is nClusterId, else to
// its node's count (a node not linked is added).
void CountActivitiesPerNode(int64_t nClusterId, const std::vector<int64_t>& vLinked,
                            const std::vector<ActivityInfo>& vActivities, int nType, NodeCounts& out);

// The same for this process: the cluster id and linked nodes of
// g_ClusterManager and every activity the manager lists (local and remote).
void GatherActivitiesPerNode(CActivityManager& activities, int nType, NodeCounts& out);

// The node to start on: the one of the smallest count (the smallest id
// among equals) when its id is 1 or more and its count is not above the
// local count (a tie goes to the other node); 0 to start on this node,
// also when there is no node.
int64_t ChooseStartNode(const NodeCounts& counts);
