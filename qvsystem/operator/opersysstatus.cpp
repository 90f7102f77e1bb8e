// The operator's SysStatus request.
#include "qvsystem/operator/opersysstatus.h"

#include <vector>

#include "cluster/clustermanager.h"
#include "cluster/noderoute.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/application.h"

// Operation and message shape are checked first, then the node is settled, and the local rows are
// gathered last.
int OperOnSysStatus(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    const SysStatusReq* pHeader = MessageHeader<SysStatusReq>(pRequest);
    auto* pItems = MessageItems<SysStatusList>(pResponse);
    // A missing header or item list gets the same error as a nonzero operation, and the test must
    // precede the read of pHeader->m_nNodeId.
    if (pHeader == nullptr || pItems == nullptr || nOperation != 0) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // False means the response is already complete, with another node's answer or a routing error,
    // so no local rows may be added.
    if (!RouteNodeRequest(g_ClusterManager, pDispatcher, pHeader->m_nNodeId, NodeIdZero::kNoNode, pRequest, pResponse,
                          nOperation))
        return 0;
    std::vector<SysStatusList> rows;
    g_Application.GetStatusRows(rows);
    for (SysStatusList& row : rows)
        pItems->push_back(std::move(row));
    return 0;
}
