/*
 * Accepts a forwarded request only when the connection it arrived on belongs to the current
 * director of this joined leaf.
 */
#include "qvsystem/operator/forwardedrequest.h"

#include <memory>

#include "api/apimanager.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/apierror.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"

bool AcceptForwardedRequest(Api_Server_Manager* pDispatcher, CApiError& error)
{
    const std::shared_ptr<Api_Manager> pConnection = pDispatcher != nullptr ? pDispatcher->GetConnection() : nullptr;
    int64_t nNodeId = 0;
    // The checks run left to right, so nNodeId is compared only after the lookup has set it; ids
    // below 1 never match.
    if (pConnection && g_ClusterManager.IsJoinedLeaf() &&
        g_ClusterManager.FindNodeOfConnection(pConnection->GetUniqueID(), nNodeId) && nNodeId > 0 &&
        nNodeId == g_ClusterManager.GetDirectorNodeId())
        return true;
    SetKeyError(error, 0x301, "QVERR_N1_INVALID_REQUEST_NOT_DIRECTOR");
    return false;
}
