#include "qvsystem/maintenance/periodicpass.h"

#include <atomic>

namespace {

std::atomic<int> s_nPassSeconds{kPeriodicPassSeconds};

} // namespace

void SetPeriodicPassSeconds(int nSeconds)
{
    if (nSeconds >= 1 && nSeconds <= kPeriodicPassSeconds)
        s_nPassSeconds.store(nSeconds);
}

int PeriodicPassSeconds()
{
    return s_nPassSeconds.load();
}

bool RunPeriodicPass(const SPeriodicPassActions& actions)
{
    const int nPassSeconds = PeriodicPassSeconds();
    for (int nSecond = 0; nSecond < nPassSeconds; ++nSecond) {
        if (!actions.isRunning())
            return false;
        actions.everySecond(nSecond);
        if (IsMaintenanceSecond(nSecond))
            actions.runMaintenance();
        if (actions.waitOneSecond())
            return false;
    }
    if (!actions.isRunning())
        return false;
    actions.runScheduledWork();
    return true;
}

bool CFlushInterval::IsDue(time_t tNow, bool bServing) const
{
    if (tNow < m_tLastFlush)
        return true;
    return tNow - m_tLastFlush > (bServing ? m_nServingSeconds : m_nLeafSeconds);
}
