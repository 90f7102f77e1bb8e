// The operator's StopActivity request.
#include "qvsystem/operator/admin/operstopactivity.h"

#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/opernodecontext.h"
#include "system/chain/activity.h"
#include "system/chain/activitymanager.h"

int OperOnStopActivity(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAsk = MessageHeader<StopActivityReq>(pRequest);
    if (nOperation != 0 || pAsk == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    CActivityManager* pActivities = GetNodeRequestContext(pListener, pDispatcher).pActivities;
    const std::shared_ptr<CGenericActivity> pActivity = pActivities->FindActivity(pAsk->m_nActivityId);
    if (pActivity && !pActivity->IsStopRequested())
        pActivity->StopWithReason(kStopReasonUser, operframe::OperatorUser(pDispatcher).c_str());
    return 0;
}
