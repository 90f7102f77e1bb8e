// The library worker's statistics: the backup sessions' counters added up,
// with the library worker's own new entries (counters 4 and 9).
#include <algorithm>
#include <iterator>

#include "system/library/privatethread.h"

namespace {
// Counters the new-library step raises: entries made, their bytes.
constexpr int kNewEntriesCounter = 3;
constexpr int kNewEntryBytesCounter = 8;
} // namespace

void CPrivateThread::CopyCountersToMonitor()
{
    SysMonitorLogList& monitor = *m_pMonitor;
    int64_t* const counts[] = {&monitor.m_nValue1, &monitor.m_nValue2, &monitor.m_nValue3, &monitor.m_nValue4,
                               &monitor.m_nValue5};
    double* const sizes[] = {&monitor.m_dCounter1, &monitor.m_dCounter2, &monitor.m_dCounter3,
                             &monitor.m_dCounter4, &monitor.m_dCounter5, &monitor.m_dCounter6};
    for (int i = 0; i < 5; ++i)
        *counts[i] = m_Statistics[i];
    for (int i = 0; i < 6; ++i)
        *sizes[i] = static_cast<double>(m_Statistics[5 + i]);
}

void CPrivateThread::AddStatistics(const int64_t (&differences)[kBackupCounters], bool bRefresh)
{
    {
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        for (int i = 0; i < kBackupCounters; ++i)
            m_Statistics[i] += differences[i];
        if (bRefresh)
            CopyCountersToMonitor();
    }
    // Publishing takes the status mutex itself.
    if (bRefresh)
        SetStatus(kMonitorKindProgress);
}

void CPrivateThread::GetStatistics(int64_t (&out)[kBackupCounters])
{
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    std::copy(std::begin(m_Statistics), std::end(m_Statistics), std::begin(out));
}

void CPrivateThread::CountNewEntry(int64_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    ++m_Statistics[kNewEntriesCounter];
    m_Statistics[kNewEntryBytesCounter] += nBytes;
}

void CPrivateThread::FinishSession()
{
    int64_t counters[kBackupCounters];
    GetStatistics(counters);
    // The session totals a backup session fills from the same counters;
    // counters 5 and 11 have none.
    m_nFiles = counters[0] + counters[1] + counters[2];
    m_nNewFiles = counters[3];
    m_dOnlineSize = static_cast<double>(counters[5]);
    m_dDeltaSize = static_cast<double>(counters[6]);
    m_dLibrarySize = static_cast<double>(counters[7]);
    m_dOnlineNew = static_cast<double>(counters[8]);
    m_dTransmitSize = static_cast<double>(counters[9]);
}
