// The operator's Disconnect request (226 version 1): operator connections
// closed by their ids.  Administrators only (the dispatcher's row).
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0, for each item in order: every connection of the listener the
// request came on whose connection id (its message manager's unique id, as
// SysStatus lists it) equals the item's is closed softly (a negative id, or
// no listener, closes nothing; the request's own connection may be among
// them), and one event_log row "QVERR_OPER_CONNECTION_CLOSED" (error,
// category 1) names the requesting operator, also when nothing had the id.
// The answer carries no error for these steps.  Another operation:
// "QVERR_INVALID_OPERATION".  Returns 0.  Runs on the request's worker
// thread; the listener's connection-list lock is held while it closes.
int OperOnDisconnect(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
