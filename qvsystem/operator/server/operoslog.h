// OSLog (5514 version 1): known on the wire, but this server keeps no
// operating-system log for operators.
//
// Operator frame (operframe.h): answers 0; every request, whatever its
// operation, gets "QVERR_INVALID_OPERATION" and no items.  Rights are the
// dispatcher's (any operator).  No state; any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnOSLog(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                Abstract_Api_Structure* pResponse, int nOperation);
