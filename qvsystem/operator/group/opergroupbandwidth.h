// The operator's GrpBandwidth (5108 v1): the send limit and weekly schedule
// of the traffic to each member of the replication group
// (qvsys_group_bandwidth).
//
//   0  set: each item's row is updated when it existed before the request,
//      else inserted (schedule id 0 or less stored as NULL); after each
//      written row that member's limiter is reloaded from the database and
//      the director recalculates the member's bandwidth share.  The first
//      failed statement ends the request with its database error; the
//      items before it stay written and in effect.  Administrators (the
//      table's row).
//   1  list every row with its schedule's name (none: 0 and empty).  Any
//      operator.
//   other: "QVERR_INVALID_OPERATION".
//
// No audit rows.  Errors: database failures type 0x304, keys type 0x301.
// Locks: the bandwidth manager's group mutex, taken by its reload.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnGrpBandwidth(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
