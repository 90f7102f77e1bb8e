// This server's registration with an archiving server: ZekRegister (4148
// version 4).  The registration is the active row of zek_server (address,
// port, system id, the 16-byte cookie that identifies it at the archiving
// server, the link's bandwidth and throttle schedule), which the archiving
// link reads whenever it connects.
//
// To reach an archiving server that is not registered yet the body opens a
// link of its own (OpenZekArchiverLink: always encrypted, whatever setting
// -9 says), runs the version check, sends its requests and closes the link
// on every way out.  A cookie is never answered, logged or audited.
//
// The body follows the operator frame (operframe.h): it answers 0 and
// reports in the response's error; the listener is not used; the user of
// the audit rows and of the reload is the dispatcher's logged-in user.
// Rights are the dispatcher's (the administrator).  No state, no lock of
// its own; it blocks its thread while the archiving server answers.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0 lists the systems the archiving server at the header's
// address and port reports for the stored cookies (every zek_server row's;
// none: an empty list is sent), as (system id, name) items in its order.
// Operation 1 ends the registration: refused with
// "QVERR_CANNOT_UNREGISTER_ZEK" while the archiving link's pool holds a
// link (one with room or one its eight holders use to the full) or any
// archive request exists; else every active row
// becomes inactive (audit table 20), nothing is sent and the row stays.
// Operation 2 registers: after the version check it asks for the systems
// of the stored cookies; a first listed system with a cookie that is not
// all zeros renews that registration, else a new cookie is drawn from the
// secure random source.  The login (header's system id and the cookie)
// goes out, the link is closed, and the row is written as an audited
// update of the row with that cookie, or an audited insert when there is
// none (address, port, system id, cookie, active 1, bandwidth, schedule
// below 1 as NULL; audit table 20 without the cookie); then settings -10
// and -9 where they differ from the running values (table 18), and the
// configuration and the link's limits are reloaded.
// Errors: the link's, the version check's and the archiving server's
// errors as they come (an unreachable address: the connect error with the
// address in its text, nothing stored); a database failure 0x304; a
// failure after the archiving server accepted the login leaves zek_server
// as it was.  Operations 1 and 2 answer no items.  Any other operation:
// "QVERR_INVALID_OPERATION".
int OperOnZekRegister(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);
