#include "qvsystem/listeners/groupservermanager.h"

#include "process/apimessagetable.h"

CGroupServerManager::CGroupServerManager(std::shared_ptr<Api_Manager> connection,
                                           const CApiMessageTable& table)
    : Api_Server_Manager(std::move(connection)), m_Table(table)
{
}

CGroupServerManager::~CGroupServerManager()
{
    WaitForActiveCalls();
}

int CGroupServerManager::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                                   Abstract_Api_Structure* pResponse, int nOperation)
{
    return DispatchByTable(m_Table, pListener, pRequest, pResponse, nOperation);
}
