// The operator's ActivityType request.
#include "qvsystem/operator/admin/operactivitytype.h"

#include <memory>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/serverfactsmessages.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/opernodecontext.h"
#include "system/chain/activitymanager.h"

int OperOnActivityType(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    const auto* pAsk = MessageHeader<ActivityTypeReq>(pRequest);
    auto* pAnswer = MessageHeader<ActivityTypeResp>(pResponse);
    if (nOperation != 0 || pAsk == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    CActivityManager* pActivities = GetNodeRequestContext(pListener, pDispatcher).pActivities;
    const std::shared_ptr<CGenericActivity> pActivity =
        pActivities != nullptr ? pActivities->FindActivity(pAsk->m_nActivityId) : nullptr;
    if (pActivity) {
        pAnswer->m_nTypeId = pActivity->GetActivityType();
        pAnswer->m_nSubType = pActivity->GetSubType();
    }
    return 0;
}
