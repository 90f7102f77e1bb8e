// The operator's ActivityType request (4178, version 1): the type and the
// status flags word of one running activity.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0 only; always 0.  Looks the request's id up among the
// activities registered with the caller's activity manager (the operator
// listener's application, else the program's); when one is registered the
// answer's header holds its type id and its status flags word (the sub
// type it records in connection_log), else both stay 0 and no error is set.
// The activity is held by a shared reference while its fields are read.
// Another operation, or a request without its header:
// "QVERR_INVALID_OPERATION" (0x301).  Right: any operator.
int OperOnActivityType(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
