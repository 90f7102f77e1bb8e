#include "extendfs/filesysmonitor.h"

CQvFileSysMonitor g_FileSysMonitor;

void CQvFileSysMonitor::CheckMounts()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    ++m_nChecks;
}

int64_t CQvFileSysMonitor::CheckCount()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nChecks;
}
