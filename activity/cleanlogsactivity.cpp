/*
 * Takes queued log clean-up tasks on the activity's thread while other threads may still add some.
 * AddTask and SetInputComplete feed m_Tasks, and Run empties it until the input is complete or a
 * stop is asked for. StartCleanLogsActivity hands the ownership object, such as the lock from
 * LockCleanLogs, to the activity, and Run drops it at the end.
 */
#include "activity/cleanlogsactivity.h"

#include <utility>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"

namespace {

constexpr int32_t kCleanLogsNotStartedType = 0x301;
// The clean-up's lock: ids of its own, met by no client's lock.
constexpr int64_t kCleanLogsLockIds = -3;
constexpr int32_t kCleanLogsLockType = 30;

} // namespace

CCleanLogsActivity::CCleanLogsActivity(std::shared_ptr<void> pOwnership)
    : CGenericSystemActivity(kActivityType), m_pOwnership(std::move(pOwnership))
{
    SetActivityType(kActivityType);
    SetOwner(kSystemOwnerId, "");
}

void CCleanLogsActivity::AddTask(int32_t nKind, int32_t nMonths)
{
    m_Tasks.Add(Task(nKind, nMonths));
}

void CCleanLogsActivity::SetInputComplete()
{
    m_Tasks.SetInputComplete();
}

void CCleanLogsActivity::Run()
{
    // Blocks while the queue is empty and the input is not complete. The stop flag is read through
    // the callback, and Wake in OnStop makes a waiting Run look at it again.
    m_Tasks.TakeAll([this] { return IsStopRequested(); });
    // The lock's holder may run the clean-up again once this one is over.
    std::shared_ptr<void> pOwnership = std::move(m_pOwnership);
    pOwnership.reset();
    ReportStopReason(g_ResourceReader.getActivityName("CLEAN_LOGS").c_str());
    SetResultCode(0);
}

void CCleanLogsActivity::OnStop()
{
    m_Tasks.Wake();
}

std::vector<CCleanLogsActivity::Task> CCleanLogsActivity::TakenTasks() const
{
    return m_Tasks.Taken();
}

bool LockCleanLogs(std::shared_ptr<CBackupSetLock>& pLock, CApiError& error)
{
    return GetQvDirector().LockBackupSet(kCleanLogsLockIds, kCleanLogsLockIds, kCleanLogsLockIds, kLockModeReadWrite,
                                         kCleanLogsLockType, g_ResourceReader.getActivityName("CLEAN_LOGS"), pLock,
                                         error);
}

bool StartCleanLogsActivity(CActivityManager& manager, std::shared_ptr<void> pOwnership, CApiError& error,
                            std::shared_ptr<CCleanLogsActivity>* pOut)
{
    // Moved, not copied: a reference left in this function could keep the lock held after a short
    // Run had already dropped its own.
    auto pActivity = std::make_shared<CCleanLogsActivity>(std::move(pOwnership));
    CApiError refusal;
    if (!manager.StartActivity(pActivity, refusal)) {
        // The caller gets this fixed key, not the manager's own refusal. pOut stays untouched, and
        // the lock goes with pActivity on return unless someone else still shares it.
        SetKeyError(error, kCleanLogsNotStartedType, "QVERR_CLEAN_LOGS_NOT_STARTED");
        return false;
    }
    if (pOut != nullptr)
        *pOut = pActivity;
    return true;
}
