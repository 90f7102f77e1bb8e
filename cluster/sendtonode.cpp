// An operator request forwarded to the node it names.
#include "api/apimanager.h"
#include "cluster/clustermanager.h"
#include "api/apimessagebase.h"
#include "qvlocale/keyerror.h"

void CClusterManager::SendRequestToNode(int64_t nNodeId, Abstract_Api_Structure* pRequest,
                                        Abstract_Api_Structure* pResponse, int nOperation)
{
    if (nNodeId < 1 || static_cast<size_t>(nNodeId) > GetNodeCount()) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_INVALID_N_PLUS_1_ID", nNodeId);
        return;
    }
    const std::shared_ptr<Api_Manager> pLink = GetNodeConnection(nNodeId);
    if (!pLink) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_N1_LEAF_NOT_FOUND", nNodeId);
        return;
    }
    pLink->CallOperation(pRequest, pResponse, nOperation, 0);
}
