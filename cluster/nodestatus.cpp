/*
 * Condenses the cluster manager's flags and the stopping state into one status word, and fills the
 * answers to the two node requests. The four-argument overload holds the bit rules and the other
 * feeds it live values. The stopping state combines the flag kept here with that of
 * g_sNodeStopper.
 */
#include "cluster/nodestatus.h"

#include <atomic>

#include "cluster/clustermanager.h"
#include "cluster/nodestopper.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "qvlocale/keyerror.h"

namespace {

std::atomic<bool> g_bNodeStopping{false};

}  // namespace

int64_t NodeStatusBits(bool bDirector, int64_t nNodeId, bool bJoining, bool bStopping)
{
    int64_t nBits = 0;
    if (bDirector)
        nBits = kNodeStatusDirector;
    else if (nNodeId > 0 && !bJoining)
        nBits = kNodeStatusJoinedLeaf;
    // Added to whichever role was chosen: a stopping director gives 2 | 4 = 6, a stopping node
    // that is still joining gives 4 alone.
    if (bStopping)
        nBits |= kNodeStatusStopping;
    return nBits;
}

int64_t NodeStatusBits(const CClusterManager& cluster)
{
    return NodeStatusBits(cluster.IsDirector(), cluster.GetClusterID(), cluster.IsJoining(), IsNodeStopping());
}

void SetNodeStopping(bool bStopping)
{
    g_bNodeStopping.store(bStopping);
}

bool IsNodeStopping()
{
    // Either source is enough, so SetNodeStopping(false) does not end the state while the node
    // stopper is at work.
    return g_bNodeStopping.load() || g_sNodeStopper.IsStopping();
}

int AnswerClusterNodeStatus(const CClusterManager& cluster, Abstract_Api_Structure* pResponse, int nOperation)
{
    ClusterNodeStatusResp* pStatus = MessageHeader<ClusterNodeStatusResp>(pResponse);
    if (pStatus == nullptr || nOperation != 0) {
        // The refusal travels in the response's own error; the return value is 0 on both paths.
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_INVALID_OPERATION");
        return 0;
    }
    pStatus->m_nStatus = NodeStatusBits(cluster);
    return 0;
}

int32_t SpecialKeepAliveProbe(Abstract_Api_Structure* pRequest)
{
    const SpecialKeepAliveReq* pProbe = MessageHeader<SpecialKeepAliveReq>(pRequest);
    return pProbe != nullptr ? pProbe->m_nProbe : 0;
}

int AnswerSpecialKeepAlive(Abstract_Api_Structure* pResponse)
{
    if (SpecialKeepAliveResp* pAnswer = MessageHeader<SpecialKeepAliveResp>(pResponse)) {
        pAnswer->m_nReserved = 0;
        pAnswer->m_nProbe = 0;
    }
    return 0;
}
