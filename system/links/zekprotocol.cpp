/*
 * Adapts the transport's two protocol interfaces to the zekmessageset functions and defines the
 * link's global objects.
 */
#include "system/links/zekprotocol.h"

#include "api/managerhandler.h"
#include "ombrixapi/zek/zekmessageset.h"
#include "process/apiservermanager.h"

CZekCreator g_ZekCreator;
CZekOperationManager g_ZekOperationManager;
CManagerHandler g_zekManagerHandler;

Abstract_Api_Structure* CZekCreator::Create(int nId, int nVersion, int nDirection)
{
    return zekmessageset::Create(nId, nVersion, nDirection);
}

int CZekOperationManager::GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion,
                                            int nOperation)
{
    // The null test must stay first: it turns a missing dispatcher into "not logged in" instead of
    // a dereference.
    const bool bLoggedIn = pServerManager != nullptr && pServerManager->IsLoggedIn();
    return zekmessageset::OperationFlags(bLoggedIn, nId, nVersion, nOperation);
}
