// Stopping the activities whose backup-set locks are displaced.
#include "system/chain/lockholders.h"

#include <memory>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/chain/activitymanager.h"
#include "system/chain/activitytypes.h"

namespace {

constexpr int32_t kConflictWarningType = 0x201;

} // namespace

void CLockHolderActivities::StopForConflict(int64_t nActivityId, const std::string& sRequesterName,
                                            bool bRecordConflict)
{
    const std::shared_ptr<CGenericActivity> pActivity = m_Manager.FindActivity(nActivityId);
    if (!pActivity || pActivity->IsStopRequested())
        return;
    pActivity->Abort(sRequesterName.c_str(), false);
    if (!bRecordConflict)
        return;
    std::string sTypeName;
    GetActivityTypeName(sTypeName, pActivity->GetActivityType());
    CApiError warning;
    SetKeyError(warning, kConflictWarningType, "QVERR_ACT_STOP_CONFLICT", sTypeName.c_str());
    warning.AddErrorText(sRequesterName.c_str());
    pActivity->AddError(warning);
}
