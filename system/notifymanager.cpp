/*
 * Forgets the last warnings and the loaded mark together, under one mutex.
 */
#include "system/notifymanager.h"

CQvNotifyManager g_NotifyManager;

void CQvNotifyManager::ResetWarning()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_LastWarnings.clear();
    m_bLoaded = false;
}
