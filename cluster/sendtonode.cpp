// An operator request forwarded to the node it names.
#include <atomic>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "cluster/clustermanager.h"
#include "cluster/noderoute.h"
#include "qvlocale/keyerror.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

std::atomic<int64_t> g_nNodeRequestTimeoutMs{0};

int64_t NodeRequestTimeoutMs()
{
    const int64_t nMs = g_nNodeRequestTimeoutMs.load();
    if (nMs > 0)
        return nMs;
    const long nSeconds = ConfigValueInRange(configid::kDirectorCallTimeout,
                                             Settings().GetLong(configid::kDirectorCallTimeout));
    return static_cast<int64_t>(nSeconds) * 1000;
}

} // namespace

void SetNodeRequestTimeoutMs(int64_t nMs)
{
    g_nNodeRequestTimeoutMs.store(nMs > 0 ? nMs : 0);
}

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
    const int64_t nTimeoutMs = NodeRequestTimeoutMs();
    if (!pLink->CallOperationWithin(pRequest, pResponse, nOperation, 0, nTimeoutMs))
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_N1_NODE_CALL_TIMEOUT", nNodeId, (nTimeoutMs + 999) / 1000);
}
