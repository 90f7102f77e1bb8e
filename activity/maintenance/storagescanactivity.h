// The storage scan ("STAT_SCAN", type 133): recounts the usage of one
// storage location.  The directory work pool (directorypool.h) walks the
// tree below the location's "data" directory on the activity's own thread
// and its extra workers; every entry (regular file, directory, symbolic
// link) counts once, regular files add their bytes.  The start directory
// itself does not count.  Entries are examined with lstat: a link is
// counted as itself and never followed, so a link pointing back up the tree
// cannot make the walk loop.  A path longer than 1023 bytes is left out and
// reported.
//
// The totals replace the location's used entries and bytes
// (CExtendFSManager::SetLocationStatistics) only when the walk was not
// stopped and every directory was listed completely: a directory that
// could not be opened or read, an entry that could not be examined or a
// path left out keeps the old figures, with a warning saying so.
//
// The root of the walk is always the location's root from the extended file
// system's table; a start whose request names another root is refused.
//
// Locks: the run mutex (Run's body; Interrupt waits on it), the pool's
// mutexes, then the progress mutex alone.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "activity/maintenance/directorypool.h"
#include "system/chain/clientactivity.h"

class CActivityManager;
class CApiError;
class CBackupSetLock;

namespace extendfs {
class CExtendFSManager;
}

class CQvStorageScan : public CClientActivity {
public:
    static constexpr int kActivityType = 133;
    static constexpr int32_t kLockType = 17;

    // sRootPath: the location's root (a separator is added when missing);
    // the description is the path as given.  pExtFS: the table whose
    // location nLocationId gets the figures (null: the live storage's).
    CQvStorageScan(const std::string& sRootPath, int64_t nLocationId, int32_t nExtraWorkers,
                   std::shared_ptr<CBackupSetLock> pLock, extendfs::CExtendFSManager* pExtFS = nullptr);
    ~CQvStorageScan() override;

    void Run() override;
    int64_t GetQueuedItemCount() override;
    void OnStop() override;
    void Interrupt() override;
    void WakeIO() override;

    const std::string& GetRootPath() const { return m_sRootPath; }
    int64_t GetLocationId() const { return m_nLocationId; }
    int32_t GetExtraWorkers() const { return m_nExtraWorkers; }
    bool HoldsLock() const { return m_pLock != nullptr; }
    // The totals so far (entries, bytes).  Any thread.
    int64_t GetItemCount();
    double GetByteTotal();
    // Whether the last run listed every directory (and examined every
    // entry) below the start directory.
    bool WasComplete() const { return m_bComplete; }
    // Whether the last run stored its totals in the location table.
    bool StoredFigures() const { return m_bStored; }

private:
    // One directory: counts its entries, queues its subdirectories.
    void ScanDirectory(const std::string& sPath);
    void AddProgress(const std::string& sPath, int64_t nItems, int64_t nBytes);
    // Something below the start directory was not counted for certain.
    void MarkIncomplete() { m_bComplete = false; }
    // The walk's start: the root's data directory.
    std::string StartDirectory() const { return m_sRootPath + "data/"; }

    std::string m_sRootPath;
    const int64_t m_nLocationId;
    const int32_t m_nExtraWorkers;
    std::shared_ptr<CBackupSetLock> m_pLock;
    extendfs::CExtendFSManager* m_pExtFS;
    // The run lock: held by Run throughout; Interrupt waits on it.
    std::mutex m_RunMutex;
    CDirectoryWorkPool m_Pool;
    // A leaf: the progress figures.
    std::mutex m_ProgressMutex;
    int64_t m_nItems = 0;      // under m_ProgressMutex
    double m_dBytes = 0;       // under m_ProgressMutex
    time_t m_tLastReport = 0;  // under m_ProgressMutex
    std::atomic<bool> m_bComplete{true};
    bool m_bStored = false;
};

// The start of a storage scan (the operator's storage-scan request): the
// location nLocationId of the table (null: the live storage's) must exist
// ("QVERR_INVALID_STORAGE_LOCATION_ID") and sRootPath, when not empty, must
// name its root (trailing separators aside;
// "QVERR_STORAGE_SCAN_ROOT_MISMATCH").  With bLock the scan's read-only lock
// (0, 0, location id; lock type 17) is taken from the director first; a
// refusal is its error.  Then the activity is made with the root as asked
// (the location's own when empty; it is the description) and started
// through the manager.  False with the error; out, when
// not null, receives the started activity.
bool StartStorageScanActivity(CActivityManager& manager, int64_t nLocationId, const std::string& sRootPath,
                              int32_t nExtraWorkers, bool bLock, CApiError& error,
                              std::shared_ptr<CQvStorageScan>* pOut = nullptr,
                              extendfs::CExtendFSManager* pExtFS = nullptr);
