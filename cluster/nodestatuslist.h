// The cluster's view of its nodes: one row per configured node with its
// state code, the status words each leaf reports to the director, and the
// link rows of the status report.  The negotiator keeps the tables
// (joinnegotiator.h); the manager asks the nodes (clustermanager.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

// State codes of a node in the cluster's views.
namespace nodestate {
constexpr int32_t kUnreachable = 2;  // no link, no answer or an error answer, or joining
constexpr int32_t kLeaf = 3;
constexpr int32_t kDirector = 4;
constexpr int32_t kLeafStopping = 5;
constexpr int32_t kDirectorStopping = 6;
// What stopping adds to kLeaf and kDirector.
constexpr int32_t kStoppingOffset = 2;
}  // namespace nodestate

// One configured node.
struct NodeStatusRow {
    int64_t nNodeId = 0;
    int32_t nState = nodestate::kUnreachable;
    std::string sHost;
    int32_t nPort = 0;
};

// The 13 status words a leaf reports, in its order: bytes per second sent
// and received, the activity count, the start time of the private library
// thread and the nine figures of that thread's monitor record.
using LeafStatusWords = std::array<int64_t, 13>;

// One link's latest report.
struct LeafStatusRecord {
    int64_t nNodeId = 0;
    LeafStatusWords words{};
};

// The code of this node from its join state (1 joining, 2 leaf, 3
// director) and whether its node stopper is stopping it.
int32_t OwnNodeState(int32_t nJoinState, bool bStopping);
// The code of another node from its ClusterNodeStatus bits (2 director,
// 1 leaf member, 4 stopping; nodestatus.h).
int32_t NodeStateOfBits(int64_t nBits);
