/*
 * Keeps track of a single library clean-up that the scheduler starts, polls and stops. The state
 * carried between calls is the activity id under m_Mutex, with 0 for idle; whether that activity
 * still lives is looked up in the activity manager. ContinueSchedule asks IsScheduleFinished
 * first, so the id of an ended activity is dropped before a new start is tried.
 */
#include "system/scheduled/cleanlibrarymanager.h"

#include <memory>

#include "activity/maintenance/cleanlibraryactivity.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"

CCleanLibraryManager g_CleanLibraryManager;

bool CCleanLibraryManager::StartSchedule(const ScheduleStartInfo&)
{
    // With an activity already running this returns early, and the answer below is still true.
    ContinueSchedule();
    return !IsScheduleFinished();
}

void CCleanLibraryManager::ContinueSchedule()
{
    if (!GetQvDirector().getSystemActivitiesEnabled())
        return;
    if (!IsScheduleFinished())
        return;
    CActivityManager* pActivities = m_pActivities.load();
    if (pActivities == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Tested again because the finished query released the mutex before it was taken here, and
    // another thread may have started an activity in between. The mutex is not recursive, so that
    // query cannot run under it.
    if (m_nActivityId > 0)
        return;
    // Refusals are not logged: the scheduler asks again in its next pass.
    CApiError error;
    std::shared_ptr<CBackupSetLock> pLock;
    if (!LockLibraryForCleaning(pLock, error))
        return;
    auto pActivity = std::make_shared<CCleanLibrary>(std::move(pLock));
    if (pActivities->StartActivity(pActivity, error))
        m_nActivityId = pActivity->GetActivityId();
}

bool CCleanLibraryManager::IsScheduleFinished()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_nActivityId <= 0)
        return true;
    CActivityManager* pActivities = m_pActivities.load();
    std::shared_ptr<CGenericActivity> pActivity =
        pActivities != nullptr ? pActivities->FindActivity(m_nActivityId) : nullptr;
    // A requested stop counts as the end even while the activity is still registered.
    if (!pActivity || pActivity->IsStopRequested()) {
        m_nActivityId = 0;
        return true;
    }
    return false;
}

void CCleanLibraryManager::StopSchedule(int32_t nReason)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_nActivityId > 0) {
        CActivityManager* pActivities = m_pActivities.load();
        if (pActivities != nullptr) {
            if (std::shared_ptr<CGenericActivity> pActivity = pActivities->FindActivity(m_nActivityId))
                pActivity->StopWithReason(nReason, nullptr);
        }
    }
    m_nActivityId = 0;
}

int64_t CCleanLibraryManager::ActivityId()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nActivityId;
}
