/*
 * Routes a partner's message from a link to the file checker of the activity that owns the link.
 * The receiver is a thin closure over the delivery function, and the lookup is made afresh for
 * each message, so an activity that has ended in the meantime is simply not found.
 */
#include "qvsystem/app/groupdatareceiver.h"

#include <memory>

#include "group/groupfilechecker.h"
#include "system/chain/activitymanager.h"

int DeliverGroupData(CActivityManager& activities, int64_t nActivityId, const Api_Manager* pLink,
                     Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    // The shared reference keeps the activity, and with it its checker,
    // alive while the checker handles the message.
    const std::shared_ptr<CGenericActivity> pActivity = activities.FindActivity(nActivityId);
    // A cast of a null pointer gives null, so one test covers both an unknown id and an activity
    // of another kind.
    auto* pOwner = dynamic_cast<IGroupCheckerOwner*>(pActivity.get());
    if (pOwner == nullptr)
        return -1;
    IGroupFileChecker* pChecker = pOwner->GroupFileChecker();
    if (pChecker == nullptr)
        return -1;
    return pChecker->OnPartnerMessage(pLink, pRequest, pResponse, nOperation);
}

GroupDataReceiver MakeGroupDataReceiver(CActivityManager& activities)
{
    // The manager is captured by reference and must outlive the receiver and its copies.
    return [&activities](int64_t nActivityId, const Api_Manager* pLink, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation) {
        return DeliverGroupData(activities, nActivityId, pLink, pRequest, pResponse, nOperation);
    };
}
