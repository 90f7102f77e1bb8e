// Monitor (28, version 1): what runs on this server and the transfer rates
// of its nodes, as one list.
//
// OperOnMonitor, operation 0, always 0: the answer's items are, in order,
//   - one per activity registered here (the activity manager's order):
//     its id, owner (client number), start time, type (101 to 166), the
//     type's display name + " - " + its description (the name alone
//     when the description is empty; the description alone when the type
//     has no name), sent rate 0, the node that runs it, its status word
//     (the sub type);
//   - this server's entry (kMonitorNodeEntry): KiB per second received
//     (in the id field) and sent, this node's cluster id (0 without a
//     cluster), the number of the activities that run locally;
//   - on a node of a cluster, one entry per leaf link with that leaf's
//     last report: KiB per second received and sent, its node id, its
//     activity count.
// Another operation: "QVERR_INVALID_OPERATION".  Any logged-in operator.
// Any thread; the activity list is a snapshot taken under the activity
// manager's lock, the leaf reports under the cluster's.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnMonitor(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation);
