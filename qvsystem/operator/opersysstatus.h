// The handler of SysStatus (16, version 4): the status rows of one node of
// the cluster, on the operator protocol (the director) and on the cluster
// protocol (the node the director forwarded it to).
#pragma once

#include "process/apimessagetable.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0 only: the request's header, the answer's rows.
inline constexpr ApiOperations kSysStatusOperations = {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}};

// Always 0.  A nonzero operation: "QVERR_INVALID_OPERATION" (0x301).
// Where the rows are made is RouteNodeRequest's (cluster/noderoute.h, node
// id 0 is no node): here when not clustered, for this node's own id, or
// forwarded by the director to this leaf; the response's items are then
// this node's rows (CQvSystemApplication::GetStatusRows, the link rows of
// kind 51 among them).  Another id goes to that node
// ("QVERR_INVALID_N_PLUS_1_ID" outside 1 .. node count,
// "QVERR_N1_LEAF_NOT_FOUND" without a link), whose answer is the response.
int OperOnSysStatus(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);

