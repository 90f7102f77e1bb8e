/*
 * Checks an operator's request, takes the matching lock and starts the clean-up activity, stopping
 * with error set at the first refusal. The lock comes before the activity in both functions, so a
 * refused lock means that no activity is created. The log clean-up gets its work only after its
 * start, as a list of tasks closed by an end mark.
 */
#include "system/scheduled/maintenancestarts.h"

#include "activity/maintenance/cleanlibraryactivity.h"
#include "activity/maintenance/cleanlogsactivity.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"
#include "system/scheduled/recoverymanager.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kMaintenanceStartErrorType = 0x301;
// Error severity, category 1.
constexpr int32_t kInvalidOperationType = 0x301;

} // namespace

bool StartCleanLibraryOnRequest(CActivityManager& manager, CApiError& error, std::shared_ptr<CCleanLibrary>* pOut)
{
    // The setting is tested first, so a read-only server that is also in recovery reports
    // QVERR_QVSYS_READ_ONLY.
    if (Settings().GetBool(configid::kReadOnlyServer)) {
        SetKeyError(error, kMaintenanceStartErrorType, "QVERR_QVSYS_READ_ONLY");
        return false;
    }
    if (g_RecoveryManager.IsRecovery()) {
        SetKeyError(error, kMaintenanceStartErrorType, "QVERR_MODE_ONLINE_DR");
        return false;
    }
    std::shared_ptr<CBackupSetLock> pLock;
    if (!LockLibraryForCleaning(pLock, error))
        return false;
    auto pActivity = std::make_shared<CCleanLibrary>(pLock);
    if (!manager.StartActivity(pActivity, error))
        return false;
    // Written only after a successful start; on a refusal the caller's pointer keeps its old
    // value.
    if (pOut != nullptr)
        *pOut = pActivity;
    return true;
}

bool StartDeleteSystemLogsOnRequest(CActivityManager& manager, int32_t nOperation,
                                    const std::vector<std::pair<int32_t, int32_t>>& items,
                                    const std::string& sArchiveRoot, CApiError& error,
                                    std::shared_ptr<CCleanLogsActivity>* pOut)
{
    if (nOperation != 0) {
        SetKeyError(error, kInvalidOperationType, "QVERR_INVALID_OPERATION");
        return false;
    }
    std::shared_ptr<CBackupSetLock> pLock;
    if (!LockCleanLogs(pLock, error))
        return false;
    std::shared_ptr<CCleanLogsActivity> pActivity;
    if (!StartCleanLogsActivity(manager, pLock, error, &pActivity))
        return false;
    // The lock is registered under the activity's id, which is known only now that the activity
    // exists.
    GetQvDirector().SetActivityOwnership(pActivity->GetActivityId(), pLock);
    pActivity->SetArchiveRoot(sArchiveRoot);
    for (const auto& item : items)
        pActivity->AddTask(item.first, item.second);
    // Must follow the last AddTask, as it tells the running activity that no more tasks come.
    pActivity->SetInputComplete();
    if (pOut != nullptr)
        *pOut = pActivity;
    return true;
}
