// The operator's StopActivity request (276 version 1): one running activity
// stopped on behalf of the operator.  Administrators only (the dispatcher's
// row).
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0: the activity with the request header's id, found in the
// application's activity manager, is stopped with reason 1 (a user's stop)
// and the operator's name as the reason text, unless it was asked to stop
// already (no second stop).  On the director of a cluster the manager also
// holds the other nodes' activities: the stop then goes to the node that
// runs it (cluster/remoteactivity.h).  An id that no activity has is no
// error; the answer is empty.  Another operation: "QVERR_INVALID_OPERATION"
// (0x301).  Returns 0.  Stopping only asks: the activity ends on its own
// thread.
int OperOnStopActivity(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
