// The operator's ClusterLog request (612, version 3): the cluster's event
// log (table cluster_events) listed or counted on the system database of
// the node the console is connected to.
#pragma once

class Abstract_Api_Structure;
class ApiDatabase;
class ApiPreparedStatement;
class Api_Server_Manager;
class CApiServer;
struct ClusterLogReq;

// Always 0; every outcome is in the response's error.  Both operations
// match the events whose ev_time lies between the header's from and to
// times (inclusive), then, each when set: the event type (0 or above), the
// event number (not 0), the system id (above 0).
//   0  the matching events as items, in no set order; a row limit of 1 or
//      more is put into the statement and no more rows are read; the two
//      texts are cut to 2,047 bytes (at a character boundary)
//   1  the number of matching events, in the answer's header
// Another operation, or a request without its header:
// "QVERR_INVALID_OPERATION" (0x301), nothing read.  A failed query: the
// database error (0x304), no items and no count.  Right: VIEW_LOGS
// (checked by the dispatcher).  No lock.
int OperOnClusterLog(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);

// The statement of the operation (0 or 1) with the request's filters, every
// value bound, and for the list its row limit in the database's form;
// false for another operation.
bool BuildClusterLogQuery(const ClusterLogReq& request, int nOperation, ApiDatabase& database,
                          ApiPreparedStatement& statement);
