// BillingAddr (4714, version 2): the address of the outside billing
// service, the one row of billing_server (its cookie is the billing link's
// and never answered).  The body reads nothing of the connection.
//
// OperOnBillingAddr, always 0; every outcome is in the response's error.
// No audit rows.
//   0  set from the first item (further items are ignored): on an empty
//      table one row with the item's address and status 0, else the row's
//      address and status become the item's (the cookie stays).  Either
//      opens the billing service's registration window: register_until
//      becomes now + "Billing Registration Minutes" of the configuration
//      file (../../billing/billingregistration.h).  No items:
//      "QVERR_MISSING_PARAMETER", nothing written.  Sets run one at a time
//      in the process (a process mutex), so two never make two rows.
//   1  read: one item per row, address and status, and a cookie field of
//      16 zero bytes whatever the row holds.
// Another code: "QVERR_INVALID_OPERATION", nothing read or written.  A
// failed statement: the database error.  Rights are the dispatcher's (the
// set the administrator's, the read any operator's).
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnBillingAddr(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);
