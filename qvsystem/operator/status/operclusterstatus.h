// The handler of ClusterStatus (610, version 5): an operator's view and
// administration of the cluster.  The same handler answers the request on
// the operator protocol (the director) and on the cluster protocol (a node
// the director forwarded a stop to).
#pragma once

#include "api/apimanager.h"
#include "process/apimessagetable.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The parts of each operation, the same on both protocols: 0 add the
// request items' nodes, 1 delete node m_nNodeId (request header), 2 list
// the nodes, 3 list the database servers, 4 list the nodes with their
// figures (response items), 5 stop node m_nNodeId (request header).
inline constexpr ApiOperations kClusterStatusOperations = {
    {0, API_FLAG_REQ_LIST},   {1, API_FLAG_REQ_HEADER}, {2, API_FLAG_RESP_LIST},
    {3, API_FLAG_RESP_LIST},  {4, API_FLAG_RESP_LIST},  {5, API_FLAG_REQ_HEADER},
};

// Always 0 (the response is sent); errors travel in the response (type
// 0x301 for refusals):
// A request that came over a node link runs only as RouteNodeRequest
// (cluster/noderoute.h) admits it: on a joined leaf from its director's
// link, else "QVERR_N1_FORWARD_NOT_FROM_DIRECTOR".
// - 0, 1: only on the director ("QVERR_N1_INVALID_REQUEST_NOT_DIRECTOR"
//   elsewhere, nothing changed).  0 adds each item's node in order
//   (CClusterManager::AddNode) and logs "QVERR_USER_ADD_NODE_WARN" (the
//   operator, the host) as a cluster event of type 1 after each; the first
//   failure ends it with its error, the nodes added before stay.  1
//   deletes (CClusterManager::DelNode) and on success logs
//   "QVERR_USER_DEL_NODE_WARN" (the operator, the id).
// - 2: the answer's items replaced by one per row of
//   CClusterManager::GetNodeStatusList (id, state, host, port; the figures
//   0).
// - 3: one item per database server of g_DBManager.CheckServers added to
//   the answer's items: ids -1, -2, ... in its order (the id's 32 bits on
//   the wire: 4294967295, 4294967294, ... read unsigned), state 1 usable or
//   0, host and port.
// - 4: the rows of 2 with their figures: this node's measured here
//   (CurrentNodeStatusWords), every other node's from its latest leaf
//   report (none: 0); the rates divided by 1024.
// - 5: on the director "QVERR_USER_ASKED_FOR_NODE_STOP_WARN" (the operator,
//   the id) is logged first; then the node the route names (this node's
//   own id, or the request forwarded to it) starts its node stopper with
//   m_nWaitSeconds (negative: no limit); node id 0 on a clustered node is
//   "QVERR_INVALID_N_PLUS_1_ID".
// - any other: "QVERR_INVALID_OPERATION".
int OperOnClusterStatus(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);

