// The outside login check's settings as the operator keeps and tries them:
// SOAPIntegration (4314 version 2) over g_SOAPIntegrationManager
// (system/links/soapintegration.h), the one row of soap_config.
//
// The body follows the operator frame (operframe.h): it answers 0 and
// reports in the response's error; the listener and the dispatcher are not
// used.  Rights are the dispatcher's (the administrator for every
// operation).  No state, no lock of its own; any thread.
//
// The password: never answered (operation 2 answers it empty), never logged
// or audited.  An empty password field means the stored password: a store
// keeps it; a trial sends it only to the stored URL (a trial naming
// another URL with credentials and an empty password presents the user name
// with an empty password).
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0: UpdateSettings with the request header (flags bit 0
// enabled, bit 1 credentials, bit 2 qualified names; an empty password
// keeps the stored one); its error, the row possibly stored (a URL the
// enabled settings cannot use).
// Operation 1: a trial call with the header's settings (the time-out
// limited to 1 to 300, else 5; credentials with bit 1; the qualification of
// bit 2 for this call alone) and the request's one item (client number,
// account number, cookie); not one item: "QVERR_INVALID_LIST_ITEM_COUNT"
// (1, the count).  Success: one answer item carrying the reply alone; a
// failure: the client's error, no item.  Nothing is stored, nothing loaded.
// Operation 2: the answer header from the stored row, the password empty;
// a database error, the header untouched.
// Any other operation: "QVERR_INVALID_OPERATION".
int OperOnSOAPIntegration(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);
