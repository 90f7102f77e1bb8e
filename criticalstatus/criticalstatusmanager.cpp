#include "criticalstatus/criticalstatusmanager.h"

#include "api/eventlog.h"

CCriticalStatusManager g_CriticalStatusManager;

namespace {

void CheckInsertedEvent(int64_t nError, int nCategory)
{
    g_CriticalStatusManager.CheckEvent(nError, nCategory);
}

}  // namespace

void InstallCriticalStatusCheck()
{
    SetEventInsertedHook(&CheckInsertedEvent);
}

void CCriticalStatusManager::CheckEvent(int64_t nError, int nCategory)
{
    if (!m_bEnabled.load() || m_nCritical.load() != 0)
        return;
    bool bMatch = false;
    {
        std::lock_guard<std::mutex> guard(m_EventLock);
        bMatch = m_CriticalErrors.count({nError, nCategory}) != 0;
    }
    if (bMatch)
        SetCritical(1);
}

int CCriticalStatusManager::IsCritical() const
{
    return m_bEnabled.load() ? m_nCritical.load() : 0;
}

void CCriticalStatusManager::SetCritical(int nStatus)
{
    m_nCritical.store(nStatus != 0 ? 1 : 0);
}

void CCriticalStatusManager::SetEnabled(bool bEnabled)
{
    m_bEnabled.store(bEnabled);
    if (!bEnabled)
        m_nCritical.store(0);
}

void CCriticalStatusManager::SetCriticalErrors(const std::vector<std::pair<int64_t, int>>& errors)
{
    std::lock_guard<std::mutex> guard(m_EventLock);
    m_CriticalErrors.clear();
    m_CriticalErrors.insert(errors.begin(), errors.end());
}
