// The operator's SysMonitorLog request.
#include "qvsystem/operator/status/opermonitor.h"

#include "api/apimessagebase.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/operserver.h"

int OperOnSysMonitorLog(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                        Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                        int nOperation)
{
    auto* pOperListener = dynamic_cast<CQvSysOperServer*>(pListener);
    if (pOperListener == nullptr) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_INVALID_OPERATION");
        return 0;
    }
    return HandleMonitorRequest(pOperListener->Application(), pDispatcher, pRequest, pResponse,
                                nOperation);
}
