// The operator protocol's table and dispatcher.
#include "qvsystem/operator/operatormessages.h"

#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "process/transportmessages.h"
#include "qvsystem/operator/opermonitor.h"

namespace {
constexpr ApiMessageEntry kOperatorRows[] = {
    QV_MESSAGE_ROW(TreeRefresh, {{kAnyOperation, kTreeRefreshFlags}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SysMonitorLog, kOperMonitorOperations, ApiAccess::kLoggedIn, &OperOnSysMonitorLog),
};
}  // namespace

CApiMessageTable& OperatorMessages()
{
    static CApiMessageTable s_Table({TransportMessageRows(), kOperatorRows});
    return s_Table;
}

COperatorServerManager::COperatorServerManager(std::shared_ptr<Api_Manager> connection,
                                               const CApiMessageTable& table)
    : Api_Server_Manager(std::move(connection)), m_Table(table)
{
}

COperatorServerManager::~COperatorServerManager()
{
    WaitForActiveCalls();
}

int COperatorServerManager::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                                     Abstract_Api_Structure* pResponse, int nOperation)
{
    return DispatchByTable(m_Table, pListener, pRequest, pResponse, nOperation);
}
