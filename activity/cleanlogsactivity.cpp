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
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Tasks.emplace_back(nKind, nMonths);
    m_Changed.notify_all();
}

void CCleanLogsActivity::SetInputComplete()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bInputComplete = true;
    m_Changed.notify_all();
}

void CCleanLogsActivity::Run()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        m_Changed.wait(lock, [this] { return IsStopRequested() || !m_Tasks.empty() || m_bInputComplete; });
        if (IsStopRequested() || m_Tasks.empty())
            break;  // stopped, or input complete and nothing left
        m_Taken.push_back(m_Tasks.front());
        m_Tasks.pop_front();
    }
    // The lock's holder may run the clean-up again once this one is over.
    std::shared_ptr<void> pOwnership = std::move(m_pOwnership);
    lock.unlock();
    pOwnership.reset();
    ReportStopReason(g_ResourceReader.getActivityName("CLEAN_LOGS").c_str());
    SetResultCode(0);
}

void CCleanLogsActivity::OnStop()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Changed.notify_all();
}

std::vector<CCleanLogsActivity::Task> CCleanLogsActivity::TakenTasks() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Taken;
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
    auto pActivity = std::make_shared<CCleanLogsActivity>(std::move(pOwnership));
    CApiError refusal;
    if (!manager.StartActivity(pActivity, refusal)) {
        SetKeyError(error, kCleanLogsNotStartedType, "QVERR_CLEAN_LOGS_NOT_STARTED");
        return false;
    }
    if (pOut != nullptr)
        *pOut = pActivity;
    return true;
}
