#include "extendfs/storagelocation.h"

#include <atomic>
#include <vector>

#include "api/eventlog.h"
#include "extendfs/extfserror.h"
#include "extendfs/extfspath.h"
#include "platform/platformfs.h"

namespace extendfs {

namespace {

void LogUsageEvent(const CApiError& error, const char* pszExText)
{
    LogApiError(error, "", 0, pszExText);
}

std::atomic<UsageEventSink> g_pfnUsageEventSink{&LogUsageEvent};

std::string WithSeparator(const std::string& sPath)
{
    std::string s = sPath;
    if (s.empty() || s.back() != platformfs::GetCharSeparator())
        s += platformfs::GetCharSeparator();
    return s;
}

int64_t Magnitude(int64_t n)
{
    return n < 0 ? -n : n;
}

float Ratio(int64_t nUsed, int64_t nLimit)
{
    return static_cast<float>(static_cast<double>(nUsed) / static_cast<double>(nLimit));
}

}  // namespace

bool LocationUsageDelta::IsZero() const
{
    return filesAdded == 0 && sizeAdded == 0 && filesRemoved == 0 && sizeRemoved == 0 &&
           trashFilesAdded == 0 && trashSizeAdded == 0 && trashFilesRemoved == 0 &&
           trashSizeRemoved == 0;
}

UsageEventSink SetUsageEventSink(UsageEventSink pfnSink)
{
    return g_pfnUsageEventSink.exchange(pfnSink ? pfnSink : &LogUsageEvent);
}

CStorageLocation::CStorageLocation(int64_t nId, const std::string& sRootPath, int64_t nMaxFiles,
                                   int64_t nCapacity, int64_t nUsedFiles, int64_t nUsedSize,
                                   int64_t nTrashFiles, int64_t nTrashSize, int64_t nExtGroupId)
    : m_nId(nId),
      m_nExtGroupId(nExtGroupId),
      m_sRootPath(WithSeparator(sRootPath)),
      m_sTmpPath(m_sRootPath + kLocationTmpDir + platformfs::GetStringSeparator()),
      m_sTrashPath(m_sRootPath + kLocationTrashDir + platformfs::GetStringSeparator()),
      m_nMaxFiles(nMaxFiles),
      m_nCapacity(nCapacity),
      m_nUsedFiles(nUsedFiles),
      m_nUsedSize(nUsedSize),
      m_nTrashFiles(nTrashFiles),
      m_nTrashSize(nTrashSize)
{
}

CStorageLocation::CStorageLocation(int64_t nId, const std::string& sRootPath)
    : CStorageLocation(nId, sRootPath, kSnapshotMaxFiles, kSnapshotCapacity, kSnapshotMaxFiles,
                       kSnapshotCapacity, 0, 0, 0)
{
}

void CStorageLocation::Charge(int64_t& nTotal, uint64_t& nPending, int64_t nAmount, bool bAdd)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    nTotal += bAdd ? nAmount : -nAmount;
    nPending += static_cast<uint64_t>(nAmount);
}

void CStorageLocation::AddSize(int64_t nSize) { Charge(m_nUsedSize, m_nSizeAdded, nSize, true); }
void CStorageLocation::SubtractSize(int64_t nSize) { Charge(m_nUsedSize, m_nSizeRemoved, nSize, false); }
void CStorageLocation::AddFiles(int64_t nFiles) { Charge(m_nUsedFiles, m_nFilesAdded, nFiles, true); }
void CStorageLocation::SubtractFiles(int64_t nFiles) { Charge(m_nUsedFiles, m_nFilesRemoved, nFiles, false); }

void CStorageLocation::UpdateData(int64_t nSizeDelta, int64_t nFilesDelta)
{
    UpdateData(nSizeDelta, nFilesDelta, time(nullptr));
}

void CStorageLocation::UpdateData(int64_t nSizeDelta, int64_t nFilesDelta, time_t tNow)
{
    CApiError warning;
    bool bOk = true;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (nSizeDelta >= 0 && nFilesDelta >= 0) {
            m_nUsedSize += nSizeDelta;
            m_nUsedFiles += nFilesDelta;
            m_nSizeAdded += static_cast<uint64_t>(nSizeDelta);
            m_nFilesAdded += static_cast<uint64_t>(nFilesDelta);
        } else {
            const int64_t nSize = Magnitude(nSizeDelta);
            const int64_t nFiles = Magnitude(nFilesDelta);
            m_nUsedSize -= nSize;
            m_nUsedFiles -= nFiles;
            m_nSizeRemoved += static_cast<uint64_t>(nSize);
            m_nFilesRemoved += static_cast<uint64_t>(nFiles);
        }
        bOk = CheckStatisticsLocked(warning, tNow);
    }
    // Logged outside the mutex: the event log may take its time.
    if (!bOk && warning.m_nNumber != 0)
        g_pfnUsageEventSink.load()(warning, "UpdateData");
}

void CStorageLocation::RemoveFromTrash(int64_t nSize, int64_t nFiles)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_nTrashSize -= nSize;
    m_nTrashFiles -= nFiles;
    m_nTrashSizeRemoved += static_cast<uint64_t>(nSize);
    m_nTrashFilesRemoved += static_cast<uint64_t>(nFiles);
}

void CStorageLocation::ApplyDeltas(const LocationUsageDelta& d)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_nUsedFiles += d.filesAdded - d.filesRemoved;
    m_nUsedSize += d.sizeAdded - d.sizeRemoved;
    m_nTrashFiles += d.trashFilesAdded - d.trashFilesRemoved;
    m_nTrashSize += d.trashSizeAdded - d.trashSizeRemoved;
    AddPendingLocked(d);
}

LocationUsageDelta CStorageLocation::TakeDeltas()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    LocationUsageDelta d;
    d.filesAdded = static_cast<int64_t>(m_nFilesAdded);
    d.sizeAdded = static_cast<int64_t>(m_nSizeAdded);
    d.filesRemoved = static_cast<int64_t>(m_nFilesRemoved);
    d.sizeRemoved = static_cast<int64_t>(m_nSizeRemoved);
    d.trashFilesAdded = static_cast<int64_t>(m_nTrashFilesAdded);
    d.trashSizeAdded = static_cast<int64_t>(m_nTrashSizeAdded);
    d.trashFilesRemoved = static_cast<int64_t>(m_nTrashFilesRemoved);
    d.trashSizeRemoved = static_cast<int64_t>(m_nTrashSizeRemoved);
    m_nFilesAdded = m_nSizeAdded = m_nFilesRemoved = m_nSizeRemoved = 0;
    m_nTrashFilesAdded = m_nTrashSizeAdded = m_nTrashFilesRemoved = m_nTrashSizeRemoved = 0;
    return d;
}

void CStorageLocation::ReturnDeltas(const LocationUsageDelta& d)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    AddPendingLocked(d);
}

void CStorageLocation::AddPendingLocked(const LocationUsageDelta& d)
{
    m_nFilesAdded += static_cast<uint64_t>(d.filesAdded);
    m_nSizeAdded += static_cast<uint64_t>(d.sizeAdded);
    m_nFilesRemoved += static_cast<uint64_t>(d.filesRemoved);
    m_nSizeRemoved += static_cast<uint64_t>(d.sizeRemoved);
    m_nTrashFilesAdded += static_cast<uint64_t>(d.trashFilesAdded);
    m_nTrashSizeAdded += static_cast<uint64_t>(d.trashSizeAdded);
    m_nTrashFilesRemoved += static_cast<uint64_t>(d.trashFilesRemoved);
    m_nTrashSizeRemoved += static_cast<uint64_t>(d.trashSizeRemoved);
}

void CStorageLocation::GetInfo(StorageLocationInfo& info)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    info.id = m_nId;
    info.extGroupId = GetExtGroupId();
    info.path = m_sRootPath;
    info.maxFiles = GetMaxFiles();
    info.usedFiles = m_nUsedFiles;
    info.capacity = GetCapacity();
    info.usedSize = m_nUsedSize;
    info.trashFiles = m_nTrashFiles;
    info.trashSize = m_nTrashSize;
}

void CStorageLocation::SetUsage(int64_t nUsedFiles, int64_t nUsedSize)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_nUsedFiles = nUsedFiles;
    m_nUsedSize = nUsedSize;
}

bool CStorageLocation::CheckStatistics(CApiError& error, time_t tNow)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return CheckStatisticsLocked(error, tNow);
}

bool CStorageLocation::CheckStatisticsLocked(CApiError& error, time_t tNow)
{
    if (m_nUsedSize >= 0 && m_nUsedFiles >= 0)
        return true;
    const bool bReport = tNow - m_tLastStatisticsWarning >= kStatisticsWarningInterval;
    if (bReport) {
        m_tLastStatisticsWarning = tNow;
        SetExtError(error, "QVERR_INVALID_BACKUP_ROOT_STATISTICS", m_sRootPath, m_nUsedFiles,
                    m_nUsedSize);
    }
    if (m_nUsedSize < 0)
        m_nUsedSize = 0;
    if (m_nUsedFiles < 0)
        m_nUsedFiles = 0;
    return !bReport;
}

int64_t CStorageLocation::ReadLocked(const int64_t& nTotal) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return nTotal;
}

float CStorageLocation::GetSpaceFillRatio() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return Ratio(m_nUsedSize + m_nTrashSize, GetCapacity());
}

float CStorageLocation::GetFileFillRatio() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return Ratio(m_nUsedFiles + m_nTrashFiles, GetMaxFiles());
}

bool ForceLocationsToDisk(const std::set<CStorageLocation*>& locations, CApiError& error)
{
    std::vector<std::string> vRoots;
    for (CStorageLocation* pLocation : locations)
        vRoots.push_back(pLocation->GetRootPath());
    return vRoots.empty() || platformfs::FileSystemSync(vRoots, error);
}

}  // namespace extendfs
