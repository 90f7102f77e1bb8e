#include "system/recoverymanager.h"

CQvRecoveryManager g_RecoveryManager;

bool CQvRecoveryManager::Init(bool bServing)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bOwnsTable = bServing;
    m_nRunning = 0;
    // No request table on this server: nothing to recover.
    m_bInRecovery = false;
    return true;
}

void CQvRecoveryManager::ResumeRecoveries()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_bInRecovery)
        return;
    // Unreachable until requests exist: their activities are the
    // disaster-recovery work's.
}

bool CQvRecoveryManager::IsEnabled()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bInRecovery;
}

bool CQvRecoveryManager::OwnsRequests()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bOwnsTable;
}
