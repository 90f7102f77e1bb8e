#include "system/chain/monitorlog.h"

#include <atomic>

namespace {
std::atomic<IMonitorLogTarget*> g_pTarget{nullptr};
} // namespace

void SetMonitorLogTarget(IMonitorLogTarget* pTarget)
{
    g_pTarget.store(pTarget);
}

void ResetMonitorLogTarget(IMonitorLogTarget* pTarget)
{
    g_pTarget.compare_exchange_strong(pTarget, nullptr);
}

void PublishMonitorLog(int64_t nActivityId, const SysMonitorLogList& line)
{
    if (IMonitorLogTarget* pTarget = g_pTarget.load())
        pTarget->AddMonitorLog(nActivityId, line);
}
