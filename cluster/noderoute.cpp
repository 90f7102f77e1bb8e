// Where a node-bound operator request runs.
#include "cluster/noderoute.h"

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "cluster/clustermanager.h"
#include "cluster/nodedispatcher.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kRouteErrorType = 0x301;

// Whether the link that carried the request is this node's link to its
// director, on a joined leaf.
bool FromOwnDirector(CClusterManager& cluster, CNodeDispatcher& dispatcher, int64_t& nLinkNode)
{
    nLinkNode = 0;
    const std::shared_ptr<Api_Manager> pLink = dispatcher.Link();
    if (!pLink || !cluster.FindNodeOfConnection(pLink->GetUniqueID(), nLinkNode))
        return false;
    if (!cluster.IsJoinedLeaf() || cluster.IsDirector())
        return false;
    const std::shared_ptr<Api_Manager> pDirector = cluster.GetDirectorConnection();
    return pDirector && pDirector.get() == pLink.get();
}

} // namespace

bool NodeLinkContext(Api_Server_Manager* pDispatcher, CClusterManager*& pCluster, CApiApplication*& pApplication)
{
    auto* pNode = dynamic_cast<CNodeDispatcher*>(pDispatcher);
    if (pNode == nullptr)
        return false;
    pCluster = &pNode->Service().Cluster();
    pApplication = &pNode->Service().Application();
    return true;
}

bool RouteNodeRequest(CClusterManager& cluster, Api_Server_Manager* pDispatcher, int64_t nNodeId, NodeIdZero eZero,
                      Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    if (auto* pNode = dynamic_cast<CNodeDispatcher*>(pDispatcher)) {
        int64_t nLinkNode = 0;
        if (FromOwnDirector(pNode->Service().Cluster(), *pNode, nLinkNode))
            return true;
        SetKeyError(pResponse->m_Error, kRouteErrorType, "QVERR_N1_FORWARD_NOT_FROM_DIRECTOR", nLinkNode);
        return false;
    }
    const int nOwnId = cluster.GetClusterID();
    if (nOwnId <= 0 || nNodeId == nOwnId || (nNodeId <= 0 && eZero == NodeIdZero::kReceiver))
        return true;
    cluster.SendRequestToNode(nNodeId, pRequest, pResponse, nOperation);
    return false;
}
