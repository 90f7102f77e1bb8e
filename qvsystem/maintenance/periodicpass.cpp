#include "qvsystem/maintenance/periodicpass.h"

bool RunPeriodicPass(const SPeriodicPassActions& actions)
{
    for (int nSecond = 0; nSecond < kPeriodicPassSeconds; ++nSecond) {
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
