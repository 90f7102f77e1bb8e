// The billing service's report logos (TovBranding), run on the connection's
// worker (billingserver.h) over table report_branding of the system
// database.  The billing handler contract: the response or its error is
// filled, the result is always 0.  No lock of its own.  Records:
// ../../ombrixapi/records/tovreferencerecords.h.
#pragma once

#include "process/apiservermanager.h"

// TovBranding (4960, version 1).
// Operation 0 (upload): the logo pieces of all items joined in list order
// make one row with the first item's brand_id, description, update_time and
// is_default and logo_type 1; on a PostgreSQL database (type 1) the row
// keeps the sent brand_id and the id sequence is then set to the table's
// largest brand_id, on another type the database assigns the id.  No items:
// "QVERR_MISSING_PARAMETER" (0x301), nothing written; a logo that cannot be
// held: "QVERR_NOT_ENOUGH_MEMORY" with its length (0x301).
// Operation 1 (delete): the row of each item's brand_id, in list order.
// Operation 2 (default): is_default 0 on every row, then 1 on the rows whose
// description is the request header's.
// Operation 3 (list): one item per row with an empty logo piece.
// The first statement that fails: the database error (0x304); what ran
// before it stays.  Another operation: "QVERR_INVALID_OPERATION" (0x301).
int BillingOnTovBranding(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
