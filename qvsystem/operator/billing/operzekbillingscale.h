// The archiving billing scales and their price steps: ZekBillingScale
// (4274 version 1, table zek_billing_scale: a name, an invoice and a
// calculation method; clients refer to a scale through qvbox.zek_scale_id)
// and ZekBillingOption (4276 version 1, table zek_billing_option: per
// scale, steps keyed by a maximum amount in MB with a base price, an extra
// price and its unit).  Unlike the storage scales (operbillingscale.h)
// these have no dates, and deletes and option requests name the scale.
//
// Each body follows the operator frame (operframe.h): it answers 0 and
// reports in the response's error; the listener is not used; the user of
// the audit rows (g_sAuditManager; tables 19 zek_billing_scale, 23
// zek_billing_option) is the dispatcher's logged-in user and nothing else
// of the caller is read, so the billing link calls the same bodies.
// Rights are the dispatcher's (changes account managers, lists any
// operator).  An operation code the body does not serve:
// "QVERR_INVALID_OPERATION"; a request without the header or items the
// operation reads: "QVERR_MISSING_PARAMETER"; neither writes anything.  A
// failed query: the database error (0x304).  Checks and changes are
// separate statements (two operators may pass the same name check at
// once).  No state; any thread.  Every change holds the scales' changes
// mutex (setupquery.h), then each audited change the audit manager's.
// Lists take no lock.
#pragma once

#include <cstdint>

#include "ombrixapi/apirecordlist.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class ApiDatabase;
class CApiError;
class CApiServer;
struct ZekBillingOptionList;

// Operation 0 adds each item as a new scale, in order (no items: nothing):
// a name another scale has is "QVERR_SCALE_WITH_SAME_NAME_EXISTS" and ends
// the request, the scales added before it stay; the new id is the
// director's next archiving scale id (sequence 20).  The answer's list
// stays empty.
// Operation 1 deletes the header's scale by name: one a client uses is
// "QVERR_CANNOT_DELETE_USED_BILL_SCALE_CLIENT"; else its options (no audit
// rows), then the scale (an audit row): a failed delete of the scale leaves
// the options deleted.
// Operation 2 renames each item's scale (by its id) and sets its methods,
// in order: a name another scale has is
// "QVERR_SCALE_WITH_SAME_NAME_EXISTS"; the first error ends the loop, the
// items before it stay changed.
// Operation 3 lists every scale, or the one the header names.
int OperOnZekBillingScale(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);

// Every operation first looks the header's scale up by name (a failure:
// the database error and nothing else); a scale without a row is id 0.
// Operation 0 makes the scale's options equal to the request's items,
// matched by maximum amount: stored options without an item are deleted,
// those whose prices or unit differ are updated, items without a stored
// option are inserted, equal ones are not touched (and not audited).  The
// deletions, the updates and the inserts are three passes: each ends at its
// first failure, the next still runs, the error of the last failure is
// answered, and what was changed stays changed.  The items'
// scale id is not read.  A scale without a row: nothing, no error.
// Operation 1 lists the scale's options (of id 0 for an unknown name).
int OperOnZekBillingOption(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);

// Appends the options of scale nScaleId to items, in the order the
// database returns them; false with the database error in error.
bool ListZekBillingOptions(ApiDatabase& database, CApiError& error, ApiItems<ZekBillingOptionList>& items,
                           int64_t nScaleId);
