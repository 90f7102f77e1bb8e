#include "qvsystem/app/activitynoderole.h"

#include <vector>

#include "cluster/activitymanagement.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

CServerActivityNodeRole g_ServerActivityNodeRole;

int64_t CServerActivityNodeRole::GetNodeId()
{
    return g_ClusterManager.GetClusterID();
}

bool CServerActivityNodeRole::IsDirector()
{
    return g_ClusterManager.IsDirector();
}

bool CServerActivityNodeRole::IsJoining()
{
    return g_ClusterManager.IsJoining();
}

bool CServerActivityNodeRole::GetNodeAddress(int64_t nNodeId, std::string& sAddress)
{
    const std::vector<std::string> nodes = g_ClusterManager.GetNodeList();
    if (nNodeId < 1 || static_cast<size_t>(nNodeId) > nodes.size())
        return false;
    sAddress = nodes[static_cast<size_t>(nNodeId - 1)];
    return true;
}

std::shared_ptr<Api_Manager> CServerActivityNodeRole::GetDirectorConnection()
{
    return g_ClusterManager.GetDirectorConnection();
}

bool CServerActivityNodeRole::NotifyDirector(int nOperation, int64_t nActivityId, const std::string& sDescription,
                                             int nActivityType, const std::string& sClientNumber, int nSubType,
                                             CApiError& error)
{
    return SendActivityNotice(g_ClusterManager.GetDirectorConnection(), nOperation, nActivityId, sDescription,
                              nActivityType, sClientNumber, nSubType, error);
}
