// The local-only capacity rows (ReportLocalCapacity).
#include "qvsystem/operator/reports/operlocalcapacity.h"

#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/reportviewmessages.h"
#include "qvsystem/operator/operframe.h"

int OperOnReportLocalCapacity(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                              Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    // The error belongs to the base response, so a refusal can be stored in it even when the casts
    // below fail; pResponse itself must not be null.
    CApiError& error = pResponse->m_Error;
    if (nOperation != 0) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    // dynamic_cast gives null for another message type, so a mismatched pair is refused before
    // LoadReport touches it.
    auto* pWanted = dynamic_cast<ReportLocalCapacity_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<ReportLocalCapacity_Response_Msg*>(pResponse);
    if (pWanted == nullptr || pAnswer == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    pWanted->LoadReport(*pAnswer);
    return 0;
}
