// The operators' storage billing scales and their price steps:
// BillingScale (290 version 10, table billing_scale: a name, an
// effective-from time, an optional expiry, an invoice and a calculation
// method; clients refer to a scale through qvbox.billing_scale and
// qvbox.second_billing_scale) and BillingOptions (284 version 7, table
// billing_options: per scale and effective-from time, steps keyed by a
// maximum amount in MB with a base price, an extra price and its unit).
// The invoice engine reads both.  Times are seconds since 1970.
//
// Each body follows the operator frame (operframe.h): it answers 0 and
// reports in the response's error; the listener is not used; the user of
// the audit rows (g_sAuditManager; tables 11 billing_scale, 12
// billing_options) is the dispatcher's logged-in user and nothing else of
// the caller is read, so the billing link calls the same bodies.  Rights
// are the dispatcher's (changes account managers, lists any operator).  An
// operation code the body does not serve (negative ones too):
// "QVERR_INVALID_OPERATION"; a request without the header or items the
// operation reads: "QVERR_MISSING_PARAMETER"; neither writes anything.  A
// failed query: the database error (0x304).  Checks and changes are
// separate statements (two operators may pass the same check at once).
// No state; any thread.  Every change of either body holds the scales' own
// mutex, then each audited change the audit manager's.  Each change takes
// effect by itself: what a failure ends leaves the changes before it.
// Lists take no lock.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0 adds the one request item (not exactly one:
// "QVERR_MISSING_PARAMETER"): a name another scale has is
// "QVERR_SCALE_WITH_SAME_NAME_EXISTS"; the new id is the director's next
// scale id (sequence 13); the answer is the item with its id.
// Operation 1 deletes the header's scale (field 3): one a client uses
// (either scale column) is "QVERR_CANNOT_DELETE_USED_BILL_SCALE_CLIENT";
// else its options (no audit rows), then the scale (an audit row): a
// failed delete of the scale leaves the options deleted.
// Operation 2 renames each item's scale and sets its expiry, in order: a
// name another scale has is "QVERR_SCALE_WITH_SAME_NAME_EXISTS"; an expiry
// set or moved earlier on a scale a client uses is
// "RODOZIRIZ_BILLING_EXPIRY_DATE_ERR" (clearing it, or moving it later
// under the scale's own name, always passes; under a new name the stored
// expiry counts as none).  The first error ends the loop; the items before
// it stay changed.
// Operation 3 lists: the scale of header field 3 when not 0; else, with a
// mode (field 2) not 0, the scales with options that started at or before
// field 1 and (mode 1) have no expiry or expire after now, (other modes)
// have no expiry; else every scale.
int OperOnBillingScale(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);

// Operation 0 adds the items' options in order.  An option whose scale,
// effective-from time and maximum amount a stored one has is
// "QVERR_DUPLICATE_BILLINGOPT" (with that time and amount) and ends the
// request; the options added before it stay.  A failed insert: without the
// roll-back flag (header field 1) the next item follows; with it (the
// caller has just made the scale) the request ends and the first item's
// scale is removed, every option of it and then the scale, each with its
// audit rows; the insert's error is answered.  A duplicate or a failed
// read of the scale's name ends the request without that removal.
// Operation 1 deletes each item's option (scale, maximum amount,
// effective-from time); operation 2 changes each item's option found by
// its previous maximum amount (field 5): prices, unit and the new maximum
// amount (not checked against the scale's others).  In both the first
// failed change ends the loop; a failed read of the scale's name sets the
// error and the loop goes on.
// Operation 3 lists the options of the header's scale (field 2) effective
// from exactly field 3, or, with field 3 of 0, one item per effective-from
// time of the scale, oldest first, every other field 0.
int OperOnBillingOptions(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
