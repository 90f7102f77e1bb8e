#include "system/scheduled/recoverymanager.h"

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

int32_t CQvRecoveryManager::GetRequestState(int64_t /*nBoxId*/, int64_t /*nSetId*/)
{
    return 0;
}

void CQvRecoveryManager::UpdateRequest(int64_t /*nBoxId*/, int64_t /*nSetId*/, int32_t nState, bool bCounted)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (!bCounted)
        return;
    if (nState == 4)
        ++m_nRunning;
    else if ((nState == 2 || nState == 5) && m_nRunning > 0)
        --m_nRunning;
}

bool CQvRecoveryManager::NextRequest(int64_t& /*nAccountId*/, int64_t& /*nBoxId*/, int64_t& /*nSetId*/,
                                     std::string& /*sSetName*/, int32_t /*nKind*/)
{
    return false;
}

int64_t CQvRecoveryManager::RunningCount()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_nRunning;
}
