// CQvRecoveryManager::StartNextRecovery and its default starter: the
// director's backup-set lock and the recovery activity.
#include <memory>

#include "activity/recovery/recoveryactivity.h"
#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"
#include "system/scheduled/recoverymanager.h"

namespace {

constexpr int32_t kRecoveryLockType = 15;
constexpr int32_t kRecoveryStartErrorType = 0x301;
constexpr const char* kRecoveryActivityKey = "DRECOVERY";

} // namespace

// The mutex is held only while members are copied or the flag is cleared, so the director, the
// starter and the sink run without it. No loop here: a pass takes one request and tries to start
// it once.
void CQvRecoveryManager::StartNextRecovery()
{
    bool bOwns = false;
    Starter starter;
    EventSink sink;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_bInRecovery)
            return;
        bOwns = m_bOwnsTable;
        starter = m_Starter;
        sink = m_EventSink;
    }
    RecoveryRequest request;
    // Without a request the flag is cleared only when the director is out of recovery too. While
    // it still recovers, the flag stays set, so a later call gets past the check above and asks
    // again.
    if (!NextRecovery(request.nAccountId, request.nBoxId, request.nSetId, request.sSetName, true)) {
        // On the owning node the director's answer is this manager's own.
        const bool bDirectorInRecovery = bOwns ? IsRecovery() : GetQvDirector().isRecovery();
        if (!bDirectorInRecovery) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bInRecovery = false;
        }
        return;
    }
    request.nStatus = kStatusAssigned;
    CApiError error;
    const bool bStarted = starter ? starter(request, error) : StartActivity(request, error);
    if (bStarted)
        return;
    // The request is handed back before the error is reported, so the failed start is already
    // recorded when the sink runs.
    UpdateRequest(request.nBoxId, request.nSetId, kEventStartFailed, true);
    if (sink)
        sink(error, "DR");
    else
        LogApiError(error, "", 0, "DR");
}

// False at any step leaves the hand-back of the request and the logging of error to
// StartNextRecovery.
bool CQvRecoveryManager::StartActivity(const RecoveryRequest& request, CApiError& error)
{
    CActivityManager* pActivities = nullptr;
    {
        // Only the pointer is copied under the mutex and it is used after the release, so the
        // activity manager must outlive this call.
        std::lock_guard<std::mutex> lock(m_Mutex);
        pActivities = m_pActivities;
    }
    if (pActivities == nullptr) {
        SetKeyError(error, kRecoveryStartErrorType, "QVERR_RECOVERY_NOT_STARTED", request.nBoxId, request.nSetId);
        return false;
    }
    std::shared_ptr<CBackupSetLock> pLock;
    // The set is locked before the activity is made, because the activity takes the lock in its
    // constructor. When the lock is refused, nothing has been created that needs undoing.
    if (!GetQvDirector().LockBackupSet(request.nAccountId, request.nBoxId, request.nSetId, kLockModeReadWrite,
                                       kRecoveryLockType, g_ResourceReader.getActivityName(kRecoveryActivityKey),
                                       pLock, error, -1, true))
        return false;
    // The activity receives the address of a member of this manager, so the manager must outlive
    // its use of the report.
    auto pActivity = std::make_shared<CQvRecovery>(request.nAccountId, request.nBoxId, request.nSetId,
                                                   request.sSetName, pLock, &m_Report);
    pLock.reset();   // the activity holds it now
    return StartRecoveryActivity(*pActivities, pActivity, error);
}
