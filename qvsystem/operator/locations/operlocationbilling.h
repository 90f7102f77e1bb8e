// The operators' billing details of locations (LocationBilling, 286
// version 13): the payment and tax data of table location_billing that a
// location names through location.location_billing_id.
//
// The body follows the operator frame (operframe.h): it answers 0 and
// reports in the response's error; of its caller it reads only the
// dispatcher's user name (the user of the qv_audit rows, tables 14
// location_billing and 13 location), so the billing link calls it
// unchanged.  Rights are the dispatcher's (changes account managers, the
// list any operator).  A failed query: the database error (0x304).
//
// Locks: every change holds g_SystemLocks.m_LocationLock (shared with the
// location adds and modifies), the audit manager's mutex under it.  The
// list takes no lock.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

namespace operlocationbilling {
constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kModify = 2;
constexpr int kList = 3;
}  // namespace operlocationbilling

// Operation 0 adds the one request item (not exactly one:
// "QVERR_MISSING_PARAMETER", nothing written) with an id of the
// director's sequence 5, answered in the header; with field 14 = 2 plan
// and bill_on are 0 and PO number, bank name and bank address the
// translated "STATUS_UNKNOWN", whatever the item held.
// Operation 1 deletes the items' records in order: each record, and the
// billing id of every location naming it (set to 0, none), in one
// transaction, with audit rows for both; the first failure ends the loop
// (that item changes nothing, the items before it stay deleted).
// Operation 2 updates the one item's record (not exactly one:
// "QVERR_MISSING_PARAMETER"); a record no location names is
// "QVERR_FAILED_GET_LOCATION_INFO" with its id, nothing written.  The
// audit row names the first such location.
// Operation 3 lists every record, or the header's one when its id is
// above 0.
// Other codes: "QVERR_INVALID_OPERATION".
int OperOnLocationBilling(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);
