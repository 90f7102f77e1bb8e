// The billing service's history pulls, run on the connection's worker
// (billingserver.h): renumbered accounts (TovCustomerHistory), renumbered
// clients (TovQvBoxHistory) and service-level intervals (TovSLAHistory).
// Each answers every row whose id lies above the request's marker (the
// intervals: of the last 31 days only), in rising id, in one response;
// nothing is written and nothing is remembered between requests.  They follow the billing handler contract: the
// response or its error is filled and the result is always 0.  Operation 0
// only; another: "QVERR_INVALID_OPERATION" (0x301), no items.  A query the
// database refuses: its error (0x304, the number or -2, its text), no
// items.  NULL columns give 0 or empty text.  No lock is taken.
// Records: ../../ombrixapi/records/tovhistoryrecords.h.
#pragma once

#include "process/apiservermanager.h"

// TovCustomerHistory (4806, version 2): the rows of history_customer_num
// with id above last_id.
int BillingOnTovCustomerHistory(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);

// TovQvBoxHistory (4808, version 3): the rows of history_box_num with id
// above last_id.
int BillingOnTovQvBoxHistory(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int nOperation);

// TovSLAHistory (4754, version 2): every slahistory row with idx_id above
// last_idx_id whose to_date lies within the last 31 days (after
// BillingNow() - kBillingLookBackSeconds; a service that fell further
// behind does not get the older ones), with the box id of the client whose
// number the row names; 0 for the server's own rows ("System") and numbers
// no client has.
int BillingOnTovSLAHistory(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
