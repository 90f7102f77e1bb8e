// The billing service's service-level messages, run on the connection's
// worker (billingserver.h): its SLA scales pushed onto the clients' copies
// in qvbox_sla (TovSLAScale) and the monthly credit rows of qv_credit with
// the service-level figures of their months from slahistory (TovQvCredit).
// Both follow the billing handler contract: the response or its error is
// filled and the result is always 0.  Each statement runs on its own (no
// transaction around a request's items) and no lock is taken, so a reader
// may see a TovSLAScale request applied in part.  Records:
// ../../ombrixapi/records/tovinvoicerecords.h.
#pragma once

#include <cstdint>

#include "process/apiservermanager.h"

class ApiDatabase;

// TovSLAScale (4904, version 2), the items in list order:
// operation 0: the scale's name, times and prices set on every qvbox_sla
// row of its slascale_id (qvbox_id unused; a scale nobody has changes
// nothing);
// operation 1: slascale_id below 1 removes the client's row; otherwise the
// client's row gets the scale (its values replaced in place when it has a
// row, a row inserted when it has none).  Before anything is written, every
// client given a scale must be in qvbox: the first that is not refuses the
// request ("QVERR_BILLING_SLA_CLIENT_UNKNOWN" with its id, 0x301).
// The first statement that fails ends the request with the database error
// (0x304); the items before it stay applied.  Another operation:
// "QVERR_INVALID_OPERATION" (0x301), nothing done.
int BillingOnTovSLAScale(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);

// The service-level figures of the local calendar month that holds t
// (GetPeriodBoundary: From its first second, To its last):
// the sums of qvi_errors and ssp_errors of the slahistory rows with
// from_date in [From, To); the server's own outage, the whole minutes of
// the summed lengths (to_date - from_date) of the running monitor's rows
// (client "System") in that range with minutes above 0 and reboot 0; and
// the month's minutes, (To - From + 1) / 60, less that outage.  A query
// that fails leaves its figures 0 (not reported).  Runs on the caller's
// connection.
struct SLAMonthFigures {
    int64_t nQviErrors = 0;
    int64_t nSspErrors = 0;
    int64_t nDownMinutes = 0;
    int64_t nUpMinutes = 0;
};
SLAMonthFigures ReadSLAMonthFigures(ApiDatabase& database, int64_t t);

// TovQvCredit (4928, version 1), operation 0: one item per qv_credit row in
// the database's order (capacity, capacity - used, from_date,
// creation_date, missing, currency, currency_pos; NULL as 0 or empty) with
// the figures of ReadSLAMonthFigures for its from_date; the reserved fields
// empty and 0.  A failed qv_credit query: the database error (0x304), no
// items.  Another operation: "QVERR_INVALID_OPERATION" (0x301).
int BillingOnTovQvCredit(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
