// The handler of SysStatus (16, version 4): the status rows of one node of
// the cluster, on the operator protocol (the director) and on the cluster
// protocol (the node the director forwarded it to).  It only reads.
#pragma once

#include <vector>

#include "api/apimanager.h"
#include "process/apimessagetable.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;
struct SysStatusList;

// Operation 0 only: the request's header, the answer's rows.
inline constexpr ApiOperations kSysStatusOperations = {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}};

// Appends this process's status rows in this order: the connections of the
// operator, client, billing and group listeners and the cluster links
// (CQvSystemApplication::GetStatusRows), the registered activities, local
// and remote, but the private library thread (statusrows.h), the pooled
// database connections, the public library thread, the private one while
// it runs, the debug tables' threads and tracked objects (none while the
// debug switch is off), the director's locks and group-replication work
// (GetQvDirector: a leaf's remote director has neither), the socket rates.
// Each source is copied under its own lock, one at a time, none held by
// this function; rows are made after the copies.  Any thread.
void AppendSysStatusRows(std::vector<SysStatusList>& out);

// Always 0.  A nonzero operation: "QVERR_INVALID_OPERATION" (0x301).
// Where the rows are made is RouteNodeRequest's (cluster/noderoute.h, node
// id 0 is no node): here when not clustered, for this node's own id, or
// forwarded by the director to this leaf; the response's items are then
// AppendSysStatusRows'.  Another id goes to that node
// ("QVERR_INVALID_N_PLUS_1_ID" outside 1 .. node count,
// "QVERR_N1_LEAF_NOT_FOUND" without a link), whose answer is the response.
// Rights are the dispatcher's (any operator).  Needs neither listener nor
// dispatcher.
int OperOnSysStatus(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);
