/*
 * Answers what service-level event recording asks of the program by passing each request on to the
 * cluster manager or the director.
 */
#include "qvsystem/app/slaeventservices.h"

#include <vector>

#include "cluster/clustermanager.h"
#include "qvsystem/director/director.h"

namespace {

// The refresh of a client's state in the operators' views.
constexpr int32_t kRefreshClientState = 7;

}  // namespace

CServerSLAEventServices g_ServerSLAEventServices;

bool CServerSLAEventServices::GetClusterNodeName(long nNode, std::string& sName)
{
    const std::vector<std::string> nodes = g_ClusterManager.GetNodeList();
    // Node numbers count from 1: with three nodes, 3 gives nodes[2], while 0 and 4 give false and
    // leave sName untouched.
    if (nNode <= 0 || static_cast<size_t>(nNode) > nodes.size())
        return false;
    sName = nodes[static_cast<size_t>(nNode) - 1];
    return true;
}

void CServerSLAEventServices::NotifyClientStatusChanged(int64_t nBoxId, const std::string& sBoxNumber)
{
    GetQvDirector().ForceOperatorRefresh(kRefreshClientState, static_cast<int32_t>(nBoxId), 0, sBoxNumber.c_str(),
                                         nullptr);
}
