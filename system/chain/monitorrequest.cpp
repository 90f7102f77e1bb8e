#include "system/chain/monitorrequest.h"

#include <memory>

#include "ombrixapi/records/monitorrecords.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "system/chain/apiapplication.h"

namespace {

constexpr int32_t kServerErrorType = 0x301;

int64_t Absolute(int64_t nValue)
{
    return nValue < 0 ? -nValue : nValue;
}

} // namespace

int HandleMonitorRequest(CApiApplication& application, Api_Server_Manager* pDispatcher,
                         Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                         int nOperation)
{
    auto* pMonitor = dynamic_cast<SysMonitorLog_Request_Msg*>(pRequest);
    if (pMonitor == nullptr || (nOperation != kMonitorSubscribe && nOperation != kMonitorUnsubscribe)) {
        SetKeyError(pResponse->m_Error, kServerErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const int64_t nRequested = pMonitor->m_Header.m_nActivityId;
    const int64_t nActivityId = Absolute(nRequested);
    if (nOperation == kMonitorUnsubscribe) {
        application.RemoveMonitor(pMonitor->m_pManager, nActivityId);
        return 0;
    }
    if (application.AddMonitor(
            MakeMonitorSubscription(pDispatcher, *pMonitor, pResponse->m_nSequence, nOperation, nActivityId)))
        return Api_Server_Manager::kResultNoSend;
    if (nRequested >= 0)
        SetKeyError(pResponse->m_Error, kServerErrorType, "QVERR_PROCESS_ALREADY_FINISHED");
    return 0;
}

void RouteMonitorBatch(CApiApplication& application, const SysMonitorLog_Request_Msg& request)
{
    for (const SysMonitorLogList& line : request.m_Items)
        application.AddMonitorLog(line.m_nActivityId, line);
}
