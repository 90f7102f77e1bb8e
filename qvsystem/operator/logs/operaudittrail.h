// The handlers of two read-only reports on the system database: AuditTrail
// (212, version 4), the rows of the audit table qv_audit, and
// AdditionalChargesReport (598, version 1), the clients of an account, a
// client, a sales group or all of them with the sum of their additional
// charges in a period.  Both run on the pooled connection of the system
// database (database id 0) of the node the operator is connected to.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0 only; always 0.  Lists the qv_audit rows that meet every
// filter the request's header sets: user (not empty), lower and upper time
// bound (above 0, both inclusive), change type and table number (not 0);
// with none, every row.  Rows in the database's order; each item the row's
// time, user (cut to 62 bytes), type, table number and remark.  Another
// operation: "QVERR_INVALID_OPERATION" (0x301), nothing read.  A failed
// query: the database error (0x304; the connection's number, -2 without
// one; its text) and no items.  Right: VIEW_LOGS (checked by the
// dispatcher).
int OperOnAuditTrail(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);

// Operation 0 only; always 0.  One item per client of the first filter the
// request's header sets (account number, else client number, else sales
// group id; none: every client), of customers whose sales representative
// belongs to a sales group, ordered by group company name, customer company
// name and client number; each with the sum of its charges whose
// effective_date lies in [start, end] (0 without any).  Another operation
// as above.  A failed query: the database error; the items already listed
// stay (those not yet summed with 0).  Right: ACCOUNT_MANAGER (checked by
// the dispatcher).
int OperOnAdditionalChargesReport(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                  Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                  int nOperation);
