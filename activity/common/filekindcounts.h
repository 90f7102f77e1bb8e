// The per-kind file counts of a session that reads a stored set and sends
// or checks its files (the validation session, the native archive, the
// replication and healing sends, the replication receive, the recovery
// rescan), and how they go into its monitor record.  No state, no locks: the caller
// holds its own counts' and monitor record's locks.
#pragma once

#include <cstdint>

#include "ombrixapi/records/monitorrecords.h"

struct FileKindCounts {
    int64_t nRegularFiles = 0;
    int64_t nDeltaFiles = 0;
    int64_t nLibraryFiles = 0;
    int64_t nRegularBytes = 0;   // stream bytes
    int64_t nDeltaBytes = 0;
    int64_t nLibraryBytes = 0;
    int64_t nStoredBytes = 0;    // stored-file bytes of all kinds
};

// Values 1 to 3: the regular, delta and library files; counters 1 to 3
// their stream bytes, counter 4 the stored bytes; the other values and
// counters 0.
inline void FillFileKindMonitor(SysMonitorLogList& record, const FileKindCounts& counts)
{
    record.m_nValue1 = counts.nRegularFiles;
    record.m_nValue2 = counts.nDeltaFiles;
    record.m_nValue3 = counts.nLibraryFiles;
    record.m_nValue4 = 0;
    record.m_nValue5 = 0;
    record.m_dCounter1 = static_cast<double>(counts.nRegularBytes);
    record.m_dCounter2 = static_cast<double>(counts.nDeltaBytes);
    record.m_dCounter3 = static_cast<double>(counts.nLibraryBytes);
    record.m_dCounter4 = static_cast<double>(counts.nStoredBytes);
    record.m_dCounter5 = 0;
    record.m_dCounter6 = 0;
}

// The replication and recovery layout: values 1 to 3 the library, regular
// and delta files, counters 1 to 3 their bytes, counter 4 the stored (or
// sent) bytes; the other values and counters are left as they are.
inline void FillLibraryFirstKindMonitor(SysMonitorLogList& record, const FileKindCounts& counts)
{
    record.m_nValue1 = counts.nLibraryFiles;
    record.m_nValue2 = counts.nRegularFiles;
    record.m_nValue3 = counts.nDeltaFiles;
    record.m_dCounter1 = static_cast<double>(counts.nLibraryBytes);
    record.m_dCounter2 = static_cast<double>(counts.nRegularBytes);
    record.m_dCounter3 = static_cast<double>(counts.nDeltaBytes);
    record.m_dCounter4 = static_cast<double>(counts.nStoredBytes);
}
