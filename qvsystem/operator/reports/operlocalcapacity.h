// The clients with a local-only quota and how much of it they use:
// ReportLocalCapacity (5002 version 4).  The rows come from the request's
// own ReportLocalCapacity_Request_Msg::LoadReport
// (ombrixapi/operator/reportviewmessages.h), which the scheduled local-only
// capacity report calls without this body.
//
// Operator frame (operframe.h): answers 0, every outcome in the response's
// error; neither listener nor dispatcher is used.  Any logged-in operator.
// No state; any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0: LoadReport into the answer (its header stays two zeros; a
// failure is the answer's database error).  Another operation:
// "QVERR_INVALID_OPERATION"; another message than ReportLocalCapacity:
// "QVERR_MISSING_PARAMETER".
int OperOnReportLocalCapacity(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                              Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
