#include "qvsystem/operator/stored/operzekarchiving.h"

#include <memory>
#include <vector>

#include "activity/archiving/zekarchivingactivity.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/zekarchivingmessages.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/opernodecontext.h"
#include "system/browse/bsviewmanager.h"
#include "system/chain/activitymanager.h"

namespace {

constexpr int kZekLockTest = 0;
constexpr int kZekRun = 1;
constexpr int32_t kZekPersistentLockType = 7;
constexpr int32_t kZekLockType = 9;
constexpr int32_t kZekRequestOptions = 0x30000;

// The request's items as the selection handed to the activity, in their
// order.
std::vector<ZekArchiveSelection> CopyArchiveSelection(const ApiItems<StartZekArchivingList>& items)
{
    std::vector<ZekArchiveSelection> selection;
    selection.reserve(items.size());
    for (const StartZekArchivingList& item : items)
        selection.push_back({item.m_sPath, item.m_nSelector});
    return selection;
}

void RunArchiving(CActivityManager& activities, Api_Server_Manager* pDispatcher,
                  StartZekArchiving_Request_Msg& request, CApiError& error)
{
    StartZekArchivingReq& header = request.m_Header;
    BSDirViewPtr pView;
    if (header.m_nSetId != 0) {
        // A set whose view cannot be built answers at once rather than
        // holding the worker while the build is asked for again and again.
        int64_t nBuildTime = 0;
        CApiError buildError;
        pView = g_BackupSetViewManager.WaitForViewOrFailure(
            {header.m_nAccountId, header.m_nBoxId, header.m_nSetId}, nBuildTime, buildError);
        if (!pView) {
            operframe::SetKeyFailure(error, "QVERR_FATAL_ERROR_ON_BROWSE");
            if (!buildError.m_sText.empty())
                error.AddErrorText(buildError.m_sText.c_str());
            return;
        }
    }
    header.m_nOptions |= kZekRequestOptions;
    std::shared_ptr<CZekArchivingActivity> pActivity =
        CreateZekArchivingActivity(header.m_nAccountId, header.m_nBoxId, header.m_nSetId, header.m_sLabel,
                                   header.m_nOptions, operframe::OperatorUser(pDispatcher), 0, error);
    if (!pActivity)
        return;
    if (!activities.StartActivity(pActivity, error)) {
        // A job that cannot run leaves no request row, lock or open job.
        pActivity->CompleteRequest();
        pActivity->EndJob();
        return;
    }
    if (pView) {
        QueueZekArchiveSelection(*pActivity, *pView, CopyArchiveSelection(request.m_Items), error);
    } else {
        pActivity->WaitForCompletion(error);
    }
}

}  // namespace

bool ProbeZekArchivingLock(CQvDirector& director, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                           CApiError& error)
{
    return director.TestPersistentLock(nAccountId, nClientId, nSetId, kZekPersistentLockType, kZekLockType,
                                       g_ResourceReader.getActivityName("ZEKARCHIVING"), error, true);
}

int OperOnStartZekArchiving(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                            Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAsk = dynamic_cast<StartZekArchiving_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<StartZekArchiving_Response_Msg*>(pResponse);
    if (pAsk == nullptr || pAnswer == nullptr) {
        if (pResponse != nullptr)
            operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    CApiError& error = pAnswer->m_Error;
    const StartZekArchivingReq& header = pAsk->m_Header;
    if (nOperation == kZekLockTest) {
        ProbeZekArchivingLock(GetQvDirector(), header.m_nAccountId, header.m_nBoxId, header.m_nSetId, error);
    } else if (nOperation == kZekRun) {
        const NodeRequestContext context = GetNodeRequestContext(pListener, pDispatcher);
        RunArchiving(*context.pActivities, pDispatcher, *pAsk, error);
    } else {
        operframe::SetInvalidOperation(error);
    }
    return 0;
}
