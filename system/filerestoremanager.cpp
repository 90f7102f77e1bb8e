#include "system/filerestoremanager.h"

CFileRestoreManager g_FileRestoreManager;

void CFileRestoreManager::ClearStop()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bStop = false;
}

void CFileRestoreManager::Stop()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bStop = true;
}

bool CFileRestoreManager::IsStopped() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_bStop;
}

void CFileRestoreManager::SetHold(int nHold)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_nHold = nHold;
}

int CFileRestoreManager::GetHold() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nHold;
}

bool CFileRestoreManager::Housekeeping(int64_t nNow)
{
    constexpr int64_t kHousekeepingSeconds = 3600;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_nLastHousekeeping != 0 && nNow >= m_nLastHousekeeping && nNow - m_nLastHousekeeping < kHousekeepingSeconds)
        return false;
    m_nLastHousekeeping = nNow;
    return true;
}
