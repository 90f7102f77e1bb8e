// The caller of a node-bound operator handler.
#include "qvsystem/operator/opernodecontext.h"

#include "cluster/clustermanager.h"
#include "cluster/noderoute.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/application.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/operserver.h"
#include "system/chain/apiapplication.h"

NodeRequestContext GetNodeRequestContext(CApiServer* pListener, Api_Server_Manager* pDispatcher)
{
    NodeRequestContext context;
    CClusterManager* pCluster = nullptr;
    CApiApplication* pApplication = nullptr;
    if (NodeLinkContext(pDispatcher, pCluster, pApplication)) {
        context.pCluster = pCluster;
        context.pActivities = &pApplication->Activities();
        context.bForwarded = true;
        return context;
    }
    context.pCluster = &g_ClusterManager;
    if (auto* pOperListener = dynamic_cast<CQvSysOperServer*>(pListener))
        context.pActivities = &pOperListener->Application().Activities();
    else
        context.pActivities = &g_Application.Activities();
    return context;
}

bool CallerIsAdministrator(const NodeRequestContext& context, Api_Server_Manager* pDispatcher, const char* pszKey,
                           CApiError& error)
{
    if (context.bForwarded)
        return true;
    auto* pOperator = dynamic_cast<COperatorServerManager*>(pDispatcher);
    if (pOperator != nullptr && pOperator->IsLoggedIn() &&
        (pOperator->GetRoleBits() & COperatorServerManager::kRoleAdministrator) != 0)
        return true;
    SetKeyError(error, 0x301, pszKey);
    return false;
}
