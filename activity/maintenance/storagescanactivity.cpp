/*
 * Starts a storage scan and carries it out as a walk driven by a queue of directories. Run seeds
 * the pool with the start directory; each ScanDirectory call lists one directory, counts into
 * local totals, hands them to AddProgress and queues the subdirectories it found. The shared
 * totals are guarded by the progress mutex, while a completeness flag that the walk can only clear
 * decides at the end whether Run stores the totals or adds a warning.
 */
#include "activity/maintenance/storagescanactivity.h"

#include <utility>
#include <vector>

#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"

namespace {

constexpr int32_t kWarningType = 0x201;
constexpr int32_t kScanErrorType = 0x301;

// A null table stands for the live one, looked up at each use rather than when the activity is
// made.
extendfs::CExtendFSManager* LiveOr(extendfs::CExtendFSManager* pExtFS)
{
    return pExtFS != nullptr ? pExtFS : g_sPathManager.GetExtendFS();
}

// Appends a separator only when the last character is not one; an empty path becomes "/".
std::string ScanDirWithSlash(std::string s)
{
    if (s.empty() || s.back() != '/')
        s.push_back('/');
    return s;
}

// Strips trailing separators for comparison: "/vol1//" becomes "/vol1", while "/" keeps its single
// character.
std::string WithoutSlashes(std::string s)
{
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

}  // namespace

CQvStorageScan::CQvStorageScan(const std::string& sRootPath, int64_t nLocationId, int32_t nExtraWorkers,
                               std::shared_ptr<CBackupSetLock> pLock, extendfs::CExtendFSManager* pExtFS)
    : CClientActivity(kActivityType),
      m_sRootPath(sRootPath),
      m_nLocationId(nLocationId),
      m_nExtraWorkers(nExtraWorkers),
      m_pLock(std::move(pLock)),
      m_pExtFS(pExtFS),
      m_Pool(*this)
{
    SetActivityType(kActivityType);
    // The description takes the argument unchanged, before the separator is added to the member.
    // StartDirectory relies on that separator: "/vol1" is stored as "/vol1/" and the walk starts
    // at "/vol1/data/".
    SetDescription(sRootPath.c_str());
    m_sRootPath = ScanDirWithSlash(m_sRootPath);
}

CQvStorageScan::~CQvStorageScan() = default;

int64_t CQvStorageScan::GetQueuedItemCount()
{
    return static_cast<int64_t>(m_Pool.QueuedCount());
}

void CQvStorageScan::OnStop()
{
    m_Pool.WakeAll();
}

void CQvStorageScan::WakeIO()
{
    m_Pool.WakeAll();
}

// The empty body is the point: Run holds this mutex from start to end, so acquiring it waits for a
// run in progress. Calling it from the thread inside Run would deadlock.
void CQvStorageScan::Interrupt()
{
    std::lock_guard<std::mutex> lock(m_RunMutex);
}

int64_t CQvStorageScan::GetItemCount()
{
    std::lock_guard<std::mutex> lock(m_ProgressMutex);
    return m_nItems;
}

double CQvStorageScan::GetByteTotal()
{
    std::lock_guard<std::mutex> lock(m_ProgressMutex);
    return m_dBytes;
}

void CQvStorageScan::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    const std::string sName = g_ResourceReader.getActivityName("STAT_SCAN");
    // Set before any worker runs, since ScanDirectory only ever clears it; one failure anywhere in
    // the tree therefore lasts until the end of the run.
    m_bComplete = true;
    m_bStored = false;
    if (m_pLock)
        GetQvDirector().SetActivityOwnership(GetActivityId(), m_pLock);
    SetStatusText(0, CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", CFormattableData(sName)));

    // The only directory queued from here, so it must be in the pool before the workers start; all
    // others come from ScanDirectory.
    m_Pool.Queue(StartDirectory());
    m_Pool.RunWorkers(
        m_nExtraWorkers, [this](const std::string& sPath) { ScanDirectory(sPath); }, nullptr,
        "../../activity/storagescanactivity", __LINE__);

    int64_t nItems = 0;
    double dBytes = 0;
    {
        std::lock_guard<std::mutex> lock(m_ProgressMutex);
        nItems = m_nItems;
        dBytes = m_dBytes;
    }
    // A stopped scan has only partial totals, so it neither stores them nor adds the incomplete
    // warning.
    if (!IsStopRequested()) {
        if (m_bComplete) {
            extendfs::StorageLocationInfo record;
            record.id = m_nLocationId;
            record.path = m_sRootPath;
            record.usedFiles = nItems;
            record.usedSize = static_cast<int64_t>(dBytes);
            LiveOr(m_pExtFS)->SetLocationStatistics({record});
            m_bStored = true;
        } else {
            CApiError warning;
            SetKeyError(warning, kWarningType, "QVERR_STORAGE_SCAN_INCOMPLETE", StartDirectory(),
                        m_nLocationId);
            AddError(warning);
        }
    }
    {
        // AddProgress skips updates within the same second, so the last directories may not be in
        // the monitor yet; the final totals are written here regardless.
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        m_pMonitor->m_nValue1 = nItems;
        m_pMonitor->m_dCounter1 = static_cast<double>(static_cast<int64_t>(dBytes));
    }
    UpdateMonitorCounters();
    SetResultCode(GetErrorCount());
    ReportStopReason(sName.c_str());
}

// Counts without a lock and publishes once per directory. Two files of 100 and 50 bytes, a link
// and a subdirectory give 4 items and 150 bytes; the subdirectory's contents are counted by its
// own call.
void CQvStorageScan::ScanDirectory(const std::string& sPath)
{
    int64_t nItems = 0;
    int64_t nBytes = 0;
    std::set<std::string> subdirectories;
    CWalkDirectory directory;
    CApiError error;
    // The data directory itself may be a link (to a mounted volume).
    if (!directory.Open(sPath, error, sPath == StartDirectory())) {
        AddError(error);
        MarkIncomplete();
        return;
    }
    std::string sName;
    while (!IsStopRequested()) {
        if (!directory.Next(sName, error)) {
            // Next returns false both at the end of the listing and on failure; a nonzero error
            // number tells them apart.
            if (error.m_nNumber != 0) {
                AddError(error);
                MarkIncomplete();
            }
            break;
        }
        const std::string sFull = WalkEntryPath(sPath, sName);
        // The limit itself is still accepted. Leaving out a directory here leaves out its whole
        // subtree, which is why the scan becomes incomplete.
        if (sFull.size() > kWalkPathMax) {
            CApiError tooLong;
            SetKeyError(tooLong, kScanErrorType, "QVERR_STORED_PATH_TOO_LONG", sFull);
            AddError(tooLong);
            MarkIncomplete();
            continue;
        }
        WalkEntryKind eKind;
        int64_t nSize = 0, nChange = 0;
        if (!WalkStat(sFull, eKind, nSize, nChange, error)) {
            AddError(error);
            MarkIncomplete();
            continue;
        }
        switch (eKind) {
        case WalkEntryKind::File:
            ++nItems;
            nBytes += nSize;
            break;
        case WalkEntryKind::Directory:
            subdirectories.insert(sFull);
            ++nItems;
            break;
        case WalkEntryKind::Link:
            ++nItems;
            break;
        case WalkEntryKind::Gone:
            // Removed since the listing: no longer in use.
            break;
        case WalkEntryKind::Other: {
            errno = EIO;
            CApiError other;
            other.SetSystemError();
            other.AddErrorText(sFull.c_str());
            AddError(other);
            break;
        }
        }
    }
    directory.Close();
    // Also reached after a stop or a read error, so the progress figures include what was counted
    // until then.
    AddProgress(sPath, nItems, nBytes);
    if (!IsStopRequested())
        m_Pool.QueueSubdirectories(subdirectories);
}

// Adds one directory's counts on every call, but updates the monitor and status text at most once
// per clock second: of 200 directories finished in one second, only the first is shown.
void CQvStorageScan::AddProgress(const std::string& sPath, int64_t nItems, int64_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_ProgressMutex);
    m_nItems += nItems;
    m_dBytes += static_cast<double>(nBytes);
    const time_t tNow = time(nullptr);
    if (tNow == m_tLastReport)
        return;
    m_tLastReport = tNow;
    {
        // Taken while the progress mutex is held; code needing both must keep this order. Run
        // avoids nesting by copying the totals first.
        std::lock_guard<std::mutex> status(m_StatusMutex);
        m_pMonitor->m_nValue1 = m_nItems;
        m_pMonitor->m_dCounter1 = static_cast<double>(static_cast<int64_t>(m_dBytes));
    }
    SetStatusText(4, CFixedLocalizedString(sPath));
}

// Checks the location, then the root, then takes the lock, so a refused request never holds one.
// The output pointer is written only after the manager has accepted the activity.
bool StartStorageScanActivity(CActivityManager& manager, int64_t nLocationId, const std::string& sRootPath,
                              int32_t nExtraWorkers, bool bLock, CApiError& error,
                              std::shared_ptr<CQvStorageScan>* pOut, extendfs::CExtendFSManager* pExtFS)
{
    extendfs::CStorageLocation* pLocation = LiveOr(pExtFS)->FindLocation(nLocationId, error);
    if (pLocation == nullptr)
        return false;
    const std::string sRoot = pLocation->GetRootPath();
    if (!sRootPath.empty() && WithoutSlashes(sRootPath) != WithoutSlashes(sRoot)) {
        SetKeyError(error, 769, "QVERR_STORAGE_SCAN_ROOT_MISMATCH", sRootPath, sRoot, nLocationId);
        return false;
    }
    std::shared_ptr<CBackupSetLock> pLock;
    // Without bLock the pointer stays null and the scan runs unlocked; otherwise the lock is moved
    // into the activity, which keeps it as a member.
    if (bLock && !GetQvDirector().LockBackupSet(0, 0, nLocationId, kLockModeReadOnly, CQvStorageScan::kLockType,
                                                 g_ResourceReader.getActivityName("STAT_SCAN"), pLock, error, -1,
                                                 true))
        return false;
    // The description is the root as the request gave it (it names the
    // location's own root, up to trailing separators).
    auto pActivity = std::make_shared<CQvStorageScan>(sRootPath.empty() ? sRoot : sRootPath, nLocationId,
                                                      nExtraWorkers, std::move(pLock), pExtFS);
    if (!manager.StartActivity(pActivity, error))
        return false;
    if (pOut != nullptr)
        *pOut = pActivity;
    return true;
}
