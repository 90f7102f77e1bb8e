// The archiving server registrations as the operator sees and changes them:
// ZekRegistrationStatus (4152 version 5) over table zek_server and the two
// archiving settings -9 and -10 of qv_config.
//
// The body follows the operator frame (operframe.h): it answers 0 and
// reports in the response's error; the listener is not used; the user of
// the audit rows and of the reload is the dispatcher's logged-in user.
// Rights are the dispatcher's (changes the administrator, the list any
// operator).  No state, no lock of its own; any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 1 lists the rows ordered by address: every row when the
// header's flag is not 0, else only the active one.  Each item carries the
// row's address, port, system id, bandwidth, schedule id (0 for none) and
// active flag, and the current settings -9 and -10; its cookie field stays
// 16 zero bytes: a registration's cookie never leaves the server.  A
// failed query: the database error (0x304).
// Operation 0 takes the request's single item (none or more:
// "QVERR_MISSING_PARAMETER", nothing written): the active row gets the
// item's address, port, bandwidth and schedule (below 1: NULL) as an
// audited update (table 20; no active row: nothing changes, no audit row);
// then settings -10 and -9 are written where they differ from the current
// values (table 18); the first failure ends the request, a row change
// before it stays.  Then the configuration and the archiving link's limits
// are reloaded (zeksettings.h).  The answer has no items.
// Any other operation: "QVERR_INVALID_OPERATION".
int OperOnZekRegistrationStatus(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
