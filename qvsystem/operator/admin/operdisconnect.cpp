// The operator's Disconnect request.
#include "qvsystem/operator/admin/operdisconnect.h"

#include <string>

#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "process/apiserver.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/operframe.h"

int OperOnDisconnect(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pItems = MessageItems<DisconnectList>(pRequest);
    if (nOperation != 0 || pItems == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    for (const DisconnectList& item : *pItems) {
        if (pListener != nullptr)
            pListener->CloseConnectionById(item.m_nConnectionId);
        CApiError closed;
        operframe::SetKeyFailure(closed, "QVERR_OPER_CONNECTION_CLOSED", sUser);
        // The event's type and category come from the error's type word:
        // bits 8 to 10 less one, and the low byte.
        AddEventLog(((closed.m_nType >> 8) & 7) - 1, closed.m_nType & 0xFF, closed.m_nNumber, closed.m_sText.c_str(),
                    sUser.c_str(), 0, "");
    }
    return 0;
}
