#include "system/chain/monitorlog.h"

#include <mutex>
#include <shared_mutex>

namespace {
// Publishers hold it shared while they hand a line to the target, so a
// target that is reset (its application ending on another thread) is never
// called once the reset has returned.
std::shared_mutex g_TargetLock;
IMonitorLogTarget* g_pTarget = nullptr;
} // namespace

void SetMonitorLogTarget(IMonitorLogTarget* pTarget)
{
    std::unique_lock<std::shared_mutex> lock(g_TargetLock);
    g_pTarget = pTarget;
}

void ResetMonitorLogTarget(IMonitorLogTarget* pTarget)
{
    std::unique_lock<std::shared_mutex> lock(g_TargetLock);
    if (g_pTarget == pTarget)
        g_pTarget = nullptr;
}

void PublishMonitorLog(int64_t nActivityId, const SysMonitorLogList& line)
{
    std::shared_lock<std::shared_mutex> lock(g_TargetLock);
    if (g_pTarget != nullptr)
        g_pTarget->AddMonitorLog(nActivityId, line);
}
