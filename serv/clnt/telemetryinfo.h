// TelemetryServerInfo (5516 version 1): a logged-in backup client fetches
// the telemetry servers it reports to with its own keys for each
// (telemetry_keys, kept by the operators' TelemetryKeys).
//
// Operation 0: one item per key row of the session's client (never a
// request field), with the server's address and both keys in plain text:
// a stored text of the "aes-256-cbc$" form is decoded, any other is taken
// as plain.  A key that cannot be decoded ends the answer with the coder's
// error and no items.  Any other operation, or a dispatcher that is no
// client session: "QVERR_INVALID_OPERATION".  A failed query: the database
// error (0x304).  Keys are never logged; the decoded copies live only in
// the answer's items, whose records wipe them.  No state; any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnTelemetryServerInfo(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int nOperation);
