// The backup session's totals and their publication.
#include <cstdint>
#include <memory>
#include <mutex>

#include "activity/backup/backupactivity.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvdelta/clientdatafile.h"
#include "qvlocale/localizedstring.h"
#include "system/libraryservice/libraryqueues.h"

namespace {
// Header kind bits of a file linked into a library, and of a delta.
constexpr uint32_t kKindLibrary = 0xE0000;
constexpr uint32_t kKindDelta = 0x4000;
// Request flags: a library file, a new file.
constexpr uint32_t kRequestLibrary = 0x10000000;
constexpr uint32_t kRequestNewFile = 0x800000;
// The report counters' slots.
enum { kPlainFiles = 0, kDeltaFiles = 1, kLibraryFiles = 2, kPlainSize = 5, kDeltaSize = 6, kLibrarySize = 7,
       kStoredBytes = 9 };
}  // namespace

void CBackupActivity::ReportProgress(int64_t nFiles, int64_t nStoredBytes, int64_t nProtectedSize,
                                     uint32_t nKindBits, uint32_t nRequestFlags, bool bForce)
{
    if (nFiles > 0) {
        m_nFiles += nFiles;
        m_dOnlineDelta += static_cast<double>(nProtectedSize);
        m_Report[kStoredBytes] += nStoredBytes;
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
        if ((nRequestFlags & kRequestNewFile) != 0) {
            m_nNewFiles += nFiles;
            m_dOnlineNew += static_cast<double>(nProtectedSize);
        }
    }
    const time_t tNow = std::time(nullptr);
    if (!bForce && tNow - m_tLastReport < 4)
        return;
    static_assert(sizeof m_Report / sizeof m_Report[0] == ILibraryQueues::kBackupCounters);
    {
        // The counts (1 to 5) into the record's integer figures, the sizes
        // (6 to 11) into its decimal ones.
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        SysMonitorLogList& monitor = *m_pMonitor;
        int64_t* const counts[] = {&monitor.m_nValue1, &monitor.m_nValue2, &monitor.m_nValue3,
                                   &monitor.m_nValue4, &monitor.m_nValue5};
        double* const sizes[] = {&monitor.m_dCounter1, &monitor.m_dCounter2, &monitor.m_dCounter3,
                                 &monitor.m_dCounter4, &monitor.m_dCounter5, &monitor.m_dCounter6};
        for (int i = 0; i < 5; ++i)
            *counts[i] = m_Report[i];
        for (int i = 0; i < 6; ++i)
            *sizes[i] = static_cast<double>(m_Report[5 + i]);
    }
    int64_t differences[ILibraryQueues::kBackupCounters];
    for (int i = 0; i < ILibraryQueues::kBackupCounters; ++i) {
        differences[i] = m_Report[i] - m_Reported[i];
        m_Reported[i] = m_Report[i];
    }
    if (const std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues())
        pQueues->AddStatistics(differences, bForce);

    if (!m_dataFiles.empty()) {
        int64_t nReceived = 0;
        for (const auto& entry : m_dataFiles)
            nReceived += entry.second->GetReceived();
        SetStatusText(kMonitorKindStatus,
                      CTranslatedLocalizedString("QVERR_FILES_RECEIVING_IN_PROGRESS",
                                                 CFormattableData(static_cast<int64_t>(m_dataFiles.size())),
                                                 CFormattableData(nReceived / (1LL << 20))));
    } else {
        SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_BACKING_UP"));
    }
    m_tLastReport = tNow;
}

void CBackupActivity::AddTransmitted(int64_t nBytes)
{
    m_dTransmitSize += static_cast<double>(nBytes);
}
