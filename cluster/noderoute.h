// The road of the operator requests that act on one node's data (media
// orders, browsing a node's directories, a set's administration run, its
// validation and recompression, a location's trash, imports, standby
// restores).  An operator asks the director; the request's handler calls
// RouteNodeRequest before its work, and the work is done where it answers
// true.  Every node-bound handler uses it, so that the rules below hold for
// all of them:
//
//   - A request that came over a node link (the director forwarded it) runs
//     here only on a joined leaf and only when the link is this node's link
//     to its director; the director checked the operator's login and rights
//     before it forwarded.  Any other node link is refused with
//     "QVERR_N1_FORWARD_NOT_FROM_DIRECTOR" (the link's node id, 0 when it
//     names none): a director refuses such requests from its leaves, a leaf
//     those of any node but its director.  A forwarded request is never
//     forwarded again.
//   - A request from an operator connection runs here on a node that is not
//     clustered, and on a clustered node when the node id is its own (or, for
//     kReceiver, 0 or below).  Otherwise the same request object goes to the
//     named node (CClusterManager::SendRequestToNode) and the node's answer,
//     or the refusal, fills the response.
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiApplication;
class CClusterManager;

// What a node id of 0 or below names.
enum class NodeIdZero {
    kReceiver,  // the node that received the request
    kNoNode,    // no node: on a clustered node it is refused with "QVERR_INVALID_N_PLUS_1_ID"
};

// When the request came over a node link: true with the cluster manager and
// the application that link is served with.  False (both untouched) for any
// other dispatcher, an operator connection's for one.
bool NodeLinkContext(Api_Server_Manager* pDispatcher, CClusterManager*& pCluster, CApiApplication*& pApplication);

// The rules above.  cluster: the cluster manager of an operator connection's
// node (the program's g_ClusterManager); a request that came over a node link
// is judged by the manager its link is served with.  True: the caller does
// the work here.  False: pResponse holds the answer and the caller returns
// 0.  Blocks while a forwarded request is out (SendRequestToNode's limit).
bool RouteNodeRequest(CClusterManager& cluster, Api_Server_Manager* pDispatcher, int64_t nNodeId, NodeIdZero eZero,
                      Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);

// The limit of CClusterManager::SendRequestToNode and of the nodes' status
// questions (CClusterManager::GetNodeStatusList) in milliseconds; 0 (the
// default) reads the limit of a leaf's director call (configuration id -40,
// seconds).  Tests; set before the requests are sent.
void SetNodeRequestTimeoutMs(int64_t nMs);
// The limit now in milliseconds.
int64_t NodeRequestTimeoutMs();
