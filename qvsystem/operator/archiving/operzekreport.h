// The archiving server's destruction certificates for the operator and the
// scheduled certificate report: ZekReport (4080 version 3).
//
// The body follows the operator frame (operframe.h): it answers 0 and
// reports in the response's error; the listener and the dispatcher are not
// read, so the scheduled report calls it with both null.  Rights are the
// dispatcher's (any operator).  No state, no lock of its own; any thread.
// The call blocks its thread while the archiving server answers.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operations 0, 1 and 2 go to the archiving server as they are, over a
// connection of this caller's own (GetZekArchiverConnection): the
// header's account and client number (at most 33 and 39 bytes) and
// period.  The answer's certificates become the response's items, field
// for field, in the order received.
// Errors: no connection to be had: the link's error (for example while no
// archiving server is registered); a connection that is not up: no item,
// no error; the archiving server's error: its type, number and text, no
// item.  Any other operation (negative ones too): "QVERR_INVALID_OPERATION".
int OperOnZekReport(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);
