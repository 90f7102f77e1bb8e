#include "system/sysadminmanager.h"

CQvSysAdminManager g_SysAdminManager;

void CQvSysAdminManager::SetServing(bool bServing)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bServing = bServing;
    m_bLoaded = false;
    m_nRunning = 0;
}

bool CQvSysAdminManager::IsServing()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bServing;
}
