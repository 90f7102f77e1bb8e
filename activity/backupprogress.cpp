// The backup session's totals and their publication.
#include <cstdint>

#include "activity/backupactivity.h"

namespace {
// Header kind bits of a file linked into a library, and of a delta.
constexpr uint32_t kKindLibrary = 0xE0000;
// The mask covers bits 17 to 19, and one of them is enough: a file with 0x20000 or 0x80000 counts
// as a library file.
constexpr uint32_t kKindDelta = 0x4000;
// Request flags: a library file, a new file.
constexpr uint32_t kRequestLibrary = 0x10000000;
constexpr uint32_t kRequestNewFile = 0x800000;
// The report counters' slots.
enum { kPlainFiles = 0, kDeltaFiles = 1, kLibraryFiles = 2, kPlainSize = 5, kDeltaSize = 6, kLibrarySize = 7,
       kStoredBytes = 9 };
}  // namespace

// The totals grow on each call with nFiles above 0, while their copy to m_Reported is held back by
// time. A call with nFiles 0 and bForce set publishes without counting anything.
void CBackupActivity::ReportProgress(int64_t nFiles, int64_t nStoredBytes, int64_t nProtectedSize,
                                     uint32_t nKindBits, uint32_t nRequestFlags, bool bForce)
{
    if (nFiles > 0) {
        m_nFiles += nFiles;
        // Counted before the kind is chosen, so m_dOnlineDelta takes in library, delta and plain
        // files alike.
        m_dOnlineDelta += static_cast<double>(nProtectedSize);
        m_Report[kStoredBytes] += nStoredBytes;
        // Library is tested before delta: bits 0x24000 match both masks, and the file is counted
        // as library alone, so no file lands in two kinds.
        if ((nKindBits & kKindLibrary) != 0 || (nRequestFlags & kRequestLibrary) != 0) {
            m_dLibrarySize += static_cast<double>(nProtectedSize);
            m_Report[kLibraryFiles] += nFiles;
            m_Report[kLibrarySize] += nProtectedSize;
        } else if ((nKindBits & kKindDelta) != 0) {
            m_dDeltaSize += static_cast<double>(nProtectedSize);
            m_Report[kDeltaFiles] += nFiles;
            m_Report[kDeltaSize] += nProtectedSize;
        } else {
            m_dOnlineSize += static_cast<double>(nProtectedSize);
            m_Report[kPlainFiles] += nFiles;
            m_Report[kPlainSize] += nProtectedSize;
        }
        // Independent of the kind: a new delta file adds to m_dDeltaSize and to m_dOnlineNew.
        if ((nRequestFlags & kRequestNewFile) != 0) {
            m_nNewFiles += nFiles;
            m_dOnlineNew += static_cast<double>(nProtectedSize);
        }
    }
    const time_t tNow = std::time(nullptr);
    // After a report at second 100, a call at 103 returns here and one at 104 publishes. Nothing
    // is lost by returning, since m_Report keeps running totals.
    if (!bForce && tNow - m_tLastReport < 4)
        return;
    for (int i = 0; i < 11; ++i)
        m_Reported[i] = m_Report[i];
    m_tLastReport = tNow;
}

void CBackupActivity::AddTransmitted(int64_t nBytes)
{
    m_dTransmitSize += static_cast<double>(nBytes);
}
