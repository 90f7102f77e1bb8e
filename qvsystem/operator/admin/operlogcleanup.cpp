// The operator's DeleteSystemLogs request.
#include "qvsystem/operator/admin/operlogcleanup.h"

#include <string>
#include <utility>
#include <vector>

#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/systemmaintenancemessages.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/opernodecontext.h"
#include "system/scheduled/maintenancestarts.h"

namespace operlogcleanup {

// The event row of a requested clean-up: information, the category of the
// server's administration.
constexpr int kCleanupEventType = 0;
constexpr int kCleanupEventCategory = 8;

}  // namespace operlogcleanup

int OperOnDeleteSystemLogs(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    auto* pItems = MessageItems<DeleteSystemLogsList>(pRequest);
    if (nOperation != 0 || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    std::vector<std::pair<int32_t, int32_t>> tasks;
    std::string sTasks;
    for (const DeleteSystemLogsList& item : *pItems) {
        tasks.emplace_back(item.m_nLogTable, item.m_nMonthsToKeep);
        if (!sTasks.empty())
            sTasks += ", ";
        sTasks += std::to_string(item.m_nLogTable) + ":" + std::to_string(item.m_nMonthsToKeep);
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    const CTranslatedLocalizedString text("QVERR_OPER_SYSTEM_LOGS_CLEANUP", CFormattableData(sUser),
                                          CFormattableData(sTasks));
    AddEventLog(operlogcleanup::kCleanupEventType, operlogcleanup::kCleanupEventCategory, text.m_nNumber,
                text.m_sText.c_str(), sUser.c_str(), 0, sTasks.c_str());
    StartDeleteSystemLogsOnRequest(*GetNodeRequestContext(pListener, pDispatcher).pActivities, nOperation, tasks,
                                   g_Configure.GetBackupRoot(), error);
    return 0;
}
