// The billing service's session handlers, answered on the connection's
// transport thread (billingserver.h): the version check.
#pragma once

#include "process/apiservermanager.h"

// TovCheckVersion (4690, version 1), operation 0: the sender's four numbers
// against the lowest billing-service version of the version table (signed,
// major first).  Lower: "QVERR_BILLING_WRONG_VERSION" with the minimum's
// text, no record.  Otherwise the server's own version in the response.
// A version text of the table that does not split into four numbers:
// "QVERR_FAILED_PARSE_VERSION" with "min. Billing Service" or "Qv-System"
// appended.  Another operation: "QVERR_INVALID_OPERATION".  Always 0.
int BillingOnTovCheckVersion(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                             Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
