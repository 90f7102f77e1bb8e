/*
 * Builds the set of callbacks through which the restore scheduler reaches the cluster and starts
 * restores. They capture nothing and ask the global objects at each call, so they see the current
 * cluster state.
 */
#include "qvsystem/app/rvdrservices.h"

#include <memory>

#include "cluster/clustermanager.h"
#include "cluster/remotestart.h"
#include "ombrixapi/apierror.h"
#include "system/chain/genericactivity.h"
#include "vuv/vuvstart.h"

RVDRServices MakeServerRVDRServices()
{
    RVDRServices services;
    services.thisNode = [] { return static_cast<int64_t>(g_ClusterManager.GetClusterID()); };
    services.connectedNodes = [] {
        std::vector<int64_t> nodes;
        // A failed query is not reported; the scheduler sees only the list.
        CApiError ignored;
        g_ClusterManager.GetConnectedNodeIds(nodes, ignored);
        return nodes;
    };
    services.startOnNode = [](int64_t nNode, const std::string& sText, int64_t& nActivityId, CApiError& error) {
        return StartActivityOnNode(nNode, kRVDRActivityType, sText, nActivityId, error);
    };
    services.startLocal = [](int64_t nClientId, int64_t nRequestId, int64_t& nActivityId, CApiError& error) {
        std::shared_ptr<CGenericActivity> pActivity;
        const bool bStarted = StartVUVActivity(nClientId, nRequestId, 0, false, error, &pActivity);
        // Set whether or not the start succeeded, and 0 without an activity, so the caller never
        // reads an old id.
        nActivityId = pActivity ? pActivity->GetActivityId() : 0;
        return bStarted;
    };
    return services;
}
