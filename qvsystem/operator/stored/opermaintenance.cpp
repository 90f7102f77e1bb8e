// The operator's validation, recompression and trash requests.
#include "qvsystem/operator/stored/opermaintenance.h"

#include <climits>

#include "activity/maintenance/emptytrashactivity.h"
#include "activity/optimise/syscompress.h"
#include "activity/validation/sysvalidation.h"
#include "cluster/noderoute.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/opernodecontext.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kMaintenanceErrorType = 0x301;

int32_t ThreadCount(int64_t nThreads)
{
    if (nThreads < 0)
        return 0;
    return nThreads > INT_MAX ? INT_MAX : static_cast<int32_t>(nThreads);
}

template <class Request, class Response>
bool Messages(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, Request*& pAsk, Response*& pAnswer)
{
    pAsk = dynamic_cast<Request*>(pRequest);
    pAnswer = dynamic_cast<Response*>(pResponse);
    if (pAsk != nullptr && pAnswer != nullptr)
        return true;
    SetKeyError(pResponse->m_Error, kMaintenanceErrorType, "QVERR_INVALID_OPERATION");
    return false;
}

// The start of a node-bound command that knows operation 0 only: its typed
// messages, the operation checked, the request routed to the node it names
// (cluster/noderoute.h).  True when the work is done here, with pAsk,
// pAnswer and context set; else false and the answer is complete (the
// refusal, or the answer of the node that did the work).
template <class Request, class Response>
bool CommandRunsHere(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation, Request*& pAsk, Response*& pAnswer,
                     NodeRequestContext& context)
{
    if (!Messages(pRequest, pResponse, pAsk, pAnswer))
        return false;
    if (nOperation != 0) {
        SetKeyError(pAnswer->m_Error, kMaintenanceErrorType, "QVERR_INVALID_OPERATION");
        return false;
    }
    context = GetNodeRequestContext(pListener, pDispatcher);
    return RouteNodeRequest(*context.pCluster, pDispatcher, pAsk->m_Header.m_nNodeId, NodeIdZero::kNoNode, pRequest,
                            pResponse, nOperation);
}

} // namespace

int OperOnSysValidation(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    SysValidation_Request_Msg* pAsk = nullptr;
    SysValidation_Response_Msg* pAnswer = nullptr;
    NodeRequestContext context;
    if (!CommandRunsHere(pListener, pDispatcher, pRequest, pResponse, nOperation, pAsk, pAnswer, context))
        return 0;
    const SysValidationReq& ask = pAsk->m_Header;
    StartSysValidationActivity(*context.pActivities, ask.m_nBoxId, ask.m_nSetId, ask.m_nOptions,
                               ThreadCount(ask.m_nThreads), pAnswer->m_Error, nullptr);
    return 0;
}

int OperOnSysCompression(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation)
{
    SysCompression_Request_Msg* pAsk = nullptr;
    SysCompression_Response_Msg* pAnswer = nullptr;
    NodeRequestContext context;
    if (!CommandRunsHere(pListener, pDispatcher, pRequest, pResponse, nOperation, pAsk, pAnswer, context))
        return 0;
    const SysCompressionReq& ask = pAsk->m_Header;
    SSysCompressionRequest start;
    start.nAccountId = ask.m_nAccountId;
    start.nClientId = ask.m_nBoxId;
    start.nSetId = ask.m_nSetId;
    start.sClientNumber = ask.m_sBoxNumber;
    start.sSetName = ask.m_sSetName;
    start.nExtraWorkers = ThreadCount(ask.m_nThreads);
    StartSysCompressionActivity(*context.pActivities, start, pAnswer->m_Error);
    return 0;
}

int OperOnEmptyTrash(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    EmptyTrash_Request_Msg* pAsk = nullptr;
    EmptyTrash_Response_Msg* pAnswer = nullptr;
    if (!Messages(pRequest, pResponse, pAsk, pAnswer))
        return 0;
    const NodeRequestContext context = GetNodeRequestContext(pListener, pDispatcher);
    if (nOperation == 0) {
        // Never forwarded: over a node link it is no director's request.
        if (context.bForwarded && !RouteNodeRequest(*context.pCluster, pDispatcher, 0, NodeIdZero::kReceiver,
                                                    pRequest, pResponse, nOperation))
            return 0;
        pAnswer->m_Header.m_nValue = static_cast<int32_t>(Settings().GetLong(configid::kStorageFilerSetting));
        return 0;
    }
    if (nOperation != 1) {
        SetKeyError(pAnswer->m_Error, kMaintenanceErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    EmptyTrashReq& ask = pAsk->m_Header;
    // Filled where the operator is connected, so that a forwarded request
    // names who asked.
    if (ask.m_sRequestedBy.empty() && !context.bForwarded && pDispatcher != nullptr)
        ask.m_sRequestedBy = pDispatcher->GetUserName() + " - " + pDispatcher->GetOriginText();
    if (!RouteNodeRequest(*context.pCluster, pDispatcher, ask.m_nNodeId, NodeIdZero::kNoNode, pRequest, pResponse,
                          nOperation))
        return 0;
    StartEmptyTrashActivity(*context.pActivities, ask.m_nLocationId, ask.m_nThreads, ask.m_nDays < 0 ? 0 : ask.m_nDays,
                            ask.m_sRequestedBy, pAnswer->m_Error, nullptr);
    return 0;
}
