// RestoreReason (5332, version 9) on the operator port: the rows of
// restore_reason (written by clients, standby-machine activities and the
// operator's downloads) with their client and customer, filtered, listed
// or counted.  Any logged-in operator.
//
// OperOnRestoreReason, always 0:
//   1  list: every row that passes the filters (no paging), ordered by
//      company name and client number for order 1, by client number for
//      order 0, in the database's order otherwise; country, employees and
//      industry are the client's attributes 14, 15 and 16 as numbers (0
//      when absent or not numeric)
//   3  count of the same rows
// Filters, each when set: account id (> 0), account number, client id
// (> 0), client number, the three attribute ids (> 0), from-time and
// to-time (not 0, against tstart, both inclusive).  Every value is a bound
// parameter.  Another operation: "QVERR_INVALID_OPERATION".  Database
// failures: type 0x304.  No locks.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class ApiPreparedStatement;
class CApiServer;
struct RestoreReasonReq;

// The statement of a list (bList) or a count with the request's filters,
// its parameters bound (also for the benchmarks, which run the same text).
void BuildRestoreReasonQuery(const RestoreReasonReq& ask, bool bList, ApiPreparedStatement& query);

int OperOnRestoreReason(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
