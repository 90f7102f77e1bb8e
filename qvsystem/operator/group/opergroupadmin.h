// The operator's view of what is shared with the replication group.
//
// OperOnGrpAdmin (GrpAdmin 4468 v1):
//   0  list the candidates of the header's action kind: 1 the customers not
//      shared, 2 the clients not shared of shared customers, 3 the shared
//      customers, 4 and 5 the shared clients (bit 0x20 of customer.flag and
//      qvbox.flags); another kind lists nothing.  Any operator.
//   1  start the replication administration of that kind
//      (ReplicationAdminActivity) over the request's items, in their order;
//      no items: nothing is started.  The answer does not wait for the
//      activity, whose progress and errors are its status.  Administrators
//      (the table's row).
//   other: "QVERR_INVALID_OPERATION".
//
// OperOnGrpReplicationStatus (GrpReplicationStatus 4474 v1), any operator:
//   0  for each item's client (account id, client id, client number; ids
//      below 1 name none), every backup set held here is described (name,
//      sync time, flags; an unreadable description: the set's path, 0,
//      512), in ascending set id, and sent to every other member of the
//      group over a pooled group link; the answer holds each member's
//      items, field 5 the member.  A
//      member that cannot be reached or answers an error contributes the
//      local items with status 0; only a group that cannot be loaded
//      ("QVERR_GROUP_TOO_SMALL", a database error) fails the request.
//   other: "QVERR_INVALID_OPERATION".
//
// Errors: database failures type 0x304, keys type 0x301.  No locks of their
// own; the pool's and the activity manager's guard themselves.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnGrpAdmin(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);

int OperOnGrpReplicationStatus(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                               Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
