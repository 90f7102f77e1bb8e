// The two ways status lines enter a serving node from outside: an
// operator's SysMonitorLog request (subscribe or unsubscribe), and the
// batch of lines a leaf node of the cluster forwards to its director.  The
// protocols' dispatchers call these after their own checks (the operator
// handler checks the operator's rights; the node dispatcher takes only
// links the cluster join made).
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiApplication;
class SysMonitorLog_Request_Msg;

// Operations of the SysMonitorLog request.
enum : int {
    kMonitorSubscribe = 0,    // operator: answer with the activity's lines
    kMonitorUnsubscribe = 1,  // operator: forget that subscription
    kMonitorForward = 2,      // leaf node to director: a batch of lines
};

// Answers an operator's SysMonitorLog request (4640, version 2) that
// pDispatcher dispatches; the result is the dispatch result.
// - kMonitorSubscribe: a negative activity id counts as its absolute value.
//   Subscribed (CApiApplication::AddMonitor, with the request's final-only
//   flag): Api_Server_Manager::kResultNoSend, the event thread answers
//   later.  Refused: 0, with "QVERR_PROCESS_ALREADY_FINISHED" (0x301) in
//   the response, but without an error when the requested id was negative.
// - kMonitorUnsubscribe: removes the subscription of this connection to
//   that activity (absolute value as well); 0, no error.
// - any other operation: 0 with "QVERR_INVALID_OPERATION" (0x301).
// A request that is not a SysMonitorLog request: 0 with
// "QVERR_INVALID_OPERATION".
int HandleMonitorRequest(CApiApplication& application, Api_Server_Manager* pDispatcher,
                         Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                         int nOperation);

// The director's side of a leaf's batch: every line of the request goes to
// the application's routing (AddMonitorLog) with the activity id it
// carries, so it reaches the operators watching that activity here.
void RouteMonitorBatch(CApiApplication& application, const SysMonitorLog_Request_Msg& request);
