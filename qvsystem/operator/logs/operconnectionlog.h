// The operator's ConnectionLog request (176, version 45): the session
// history of connection_log, the node's load samples, the clients' daily
// storage figures and the clients' status, read on the system database of
// the node the console is connected to.
#pragma once

class Abstract_Api_Structure;
class ApiDatabase;
class ApiPreparedStatement;
class Api_Server_Manager;
class CApiServer;
struct ConnectionLogReq;

// Always 0; every outcome is in the response's error.  Operations:
//   2  the sessions of the header's filter (ConnectionLogReq::BuildWhere),
//      newest start first; a row limit above 0 is put into the statement
//      and no more rows are read.  A session with a node address has
//      " (On Node <id>: <address>)" added to its description.
//   3  range mode -1: the load samples of node <cluster id> in (from, to]
//      (send and receive in KiB per second); otherwise the storage rows in
//      (from, to] of the client, else of the account's clients, else of all,
//      by client and date.
//   5  every client whose status is not 3 with its customer's company name,
//      by client number; the header is not read.
//   7  the number of sessions of the filter, in the answer's header.
// Another operation, or a request without its header: "QVERR_INVALID_OPERATION"
// (0x301), nothing read.  A failed query: the database error (0x304) and no
// further rows.  Right: VIEW_LOGS (checked by the dispatcher).  Callers
// without a listener or a dispatcher may pass null for both.
int OperOnConnectionLog(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);

// The statements of operations 2 (bCount false) and 7 (bCount true) for the
// filter, its values bound on the statement; operation 2's with its row
// limit in the database's form.  For the handler and for the tests that
// look at the query plan.
void BuildConnectionLogQuery(const ConnectionLogReq& filter, bool bCount, ApiDatabase& database,
                             ApiPreparedStatement& statement);
