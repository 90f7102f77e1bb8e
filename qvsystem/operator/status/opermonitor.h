// The operator handler of SysMonitorLog (4640, version 2): an operator
// console watching the status lines of one running activity.
#pragma once

#include <cstdint>

#include "api/apimanager.h"
#include "process/apimessagetable.h"
#include "system/chain/monitorrequest.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The parts of a SysMonitorLog message that travel on the operator
// protocol: subscribing sends the request's header and is answered with
// lines; unsubscribing sends the header alone; forwarding (a leaf's batch,
// which the operator protocol knows but refuses) sends header and lines.
inline constexpr ApiOperations kOperMonitorOperations = {
    {kMonitorSubscribe, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST},
    {kMonitorUnsubscribe, API_FLAG_REQ_HEADER},
    {kMonitorForward, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
};

// The handler of the operator table's SysMonitorLog row.  The table admits
// only logged-in operators, and watching needs no role of them: every
// logged-in operator may watch every activity.  The request is answered by
// HandleMonitorRequest (system/chain/monitorrequest.h) for the application of the
// operator listener that accepted the connection (CQvSysOperServer); a
// request that came through another listener (or none) has no activities to
// watch and is answered "QVERR_INVALID_OPERATION" (0x301), result 0.
int OperOnSysMonitorLog(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                        Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                        int nOperation);
