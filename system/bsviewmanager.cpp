#include "system/bsviewmanager.h"

CBSViewManager g_BackupSetViewManager;

void CBSViewManager::Clear()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bStop = false;
}

void CBSViewManager::RequestStop()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bStop = true;
}

void CBSViewManager::Stop()
{
    RequestStop();
}

bool CBSViewManager::IsStopRequested() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_bStop;
}
