/*
 * Clears and reports one flag under its mutex; no settings are read here.
 */
#include "system/snmpmanager.h"

CQvSnmpManager g_SnmpManager;

void CQvSnmpManager::Invalidate()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bLoaded = false;
}

bool CQvSnmpManager::IsLoaded()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bLoaded;
}
