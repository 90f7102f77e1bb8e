// The billing service's session handlers, answered on the connection's
// transport thread (billingserver.h): the version check and the login
// cookie.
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

// TovLoginCookie (4700, version 2) over g_BillingAuthenticator
// (billingauthenticator.h), with the peer address of the request's
// connection:
//   0  register: the response's billing_option from the first row of
//      qv_data (0 without one; a failed query: the database error, nothing
//      registered, no event), then Register.  The connection stays as it is.
//   1  deregister: Deregister; on success the connection is logged out.
//   2  log in: Login; on success the connection is logged in as "Billing"
//      (SetLoginEx with "Billing", "", the peer's dotted address).
// Each of them writes one event row after it: the notice
// "QVERR_BILLING_REGISTRATION_SUCCEEDED", "..._DEREGISTRATION_SUCCEEDED" or
// "QVERR_BILLING_LOGIN_ACCEPTED" (type 0x101, not put into the response),
// or the error the response carries; empty user, the peer's dotted address
// as the extra text.  Another operation: "QVERR_INVALID_OPERATION", no
// event.  The cookie is never logged.  Always 0.
int BillingOnTovLoginCookie(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                            Abstract_Api_Structure* pResponse, int nOperation);
