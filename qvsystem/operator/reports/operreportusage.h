// ReportUsage (5206 version 1): every client's customer, its nodes' computer
// name and hardware id as the client reported them (qvclientinfo), and its
// stored and local sizes.
//
// Operator frame (operframe.h): answers 0, every outcome in the response's
// error.  Rights are the dispatcher's (any operator).  Another operation:
// "QVERR_INVALID_OPERATION"; an answer without items:
// "QVERR_MISSING_PARAMETER".  A failed query: the database error (0x304) and
// no items.  No state; any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0: one line per client with a clients_tools row and per node
// that reported "Computer Name" or "Custom HWID" (one line with node 0 and
// empty texts when none did), by client id then node; the local size is
// the one of the client's local type (1 stored, 2 native, else protected);
// a missing size is 0.  Texts are cut to their fields.
int OperOnReportUsage(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);
