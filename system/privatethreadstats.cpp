// The after-backup processing activity's totals of the backup sessions.
#include "system/privatethread.h"

#include <algorithm>
#include <iterator>

void CPrivateThread::AddStatistics(const int64_t (&differences)[kBackupCounters], bool bForce)
{
    int64_t totals[kBackupCounters];
    {
        // Changes are added up: a session that reports 3 files and later 2 more leaves 5, so
        // passing running totals would count files twice.
        std::lock_guard<std::mutex> lock(m_StatsLock);
        for (int i = 0; i < kBackupCounters; ++i)
            m_BackupTotals[i] += differences[i];
        // Copied out so that m_StatsLock is released before m_StatusMutex is taken; the two are
        // not held together.
        std::copy(std::begin(m_BackupTotals), std::end(m_BackupTotals), std::begin(totals));
    }
    if (!bForce)
        return;
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    SysMonitorLogList& monitor = *m_pMonitor;
    int64_t* const counts[] = {&monitor.m_nValue1, &monitor.m_nValue2, &monitor.m_nValue3, &monitor.m_nValue4,
                               &monitor.m_nValue5};
    double* const sizes[] = {&monitor.m_dValue1, &monitor.m_dValue2, &monitor.m_dValue3,
                             &monitor.m_dValue4, &monitor.m_dValue5, &monitor.m_dValue6};
    for (int i = 0; i < 5; ++i)
        *counts[i] = totals[i];
    // The sizes start at index 5: totals[5], the plain size, goes to m_dValue1 and totals[10] to
    // m_dValue6.
    for (int i = 0; i < 6; ++i)
        *sizes[i] = static_cast<double>(totals[5 + i]);
}

void CPrivateThread::GetStatistics(int64_t (&out)[kBackupCounters])
{
    std::lock_guard<std::mutex> lock(m_StatsLock);
    std::copy(std::begin(m_BackupTotals), std::end(m_BackupTotals), std::begin(out));
}
