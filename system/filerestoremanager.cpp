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
