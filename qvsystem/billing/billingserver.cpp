// The refuse-all billing listener.
#include "qvsystem/billing/billingserver.h"

#include "process/transportmessages.h"

CApiMessageTable& BillingMessages()
{
    static CApiMessageTable s_Table({TransportMessageRows()});
    return s_Table;
}

Api_Creator& g_BillingCreator = BillingMessages();
Api_Operation_Manager& g_BillingOperationManager = BillingMessages();

CQvSysBillingServer::CQvSysBillingServer()
    : CQvSApiServer(&g_BillingCreator, &g_BillingOperationManager)
{
}

CQvSysBillingServer::~CQvSysBillingServer()
{
    EndAcceptLoop();
}

bool CQvSysBillingServer::AcceptsConnections()
{
    return false;
}

std::shared_ptr<Api_Server_Manager> CQvSysBillingServer::CreateServerManager(
    const std::shared_ptr<Api_Manager>& pManager)
{
    return std::make_shared<EmptyApiServerManager>(pManager);
}

const unsigned char* CQvSysBillingServer::GetPrivateKey()
{
    return nullptr;
}

int CQvSysBillingServer::GetPrivateKeyLength()
{
    return 0;
}
