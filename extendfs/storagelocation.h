// One storage location of the extended file system: a directory that holds
// part of the stored data, with its limits and its usage (entries and bytes
// in use and in the trash), plus the changes since the last flush.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

class CApiError;

namespace platformfs {
struct _tag_stat_struct;
}

namespace extendfs {

// The totals of one location, as handed across the manager's interface.
struct StorageLocationInfo {
    int64_t extGroupId = 0;
    int64_t id = 0;
    std::string path;
    int64_t usedFiles = 0;
    int64_t maxFiles = 0;
    int64_t usedSize = 0;
    int64_t capacity = 0;
    int64_t trashSize = 0;
    int64_t trashFiles = 0;
};

// The pending usage changes of one location since the previous take.
struct LocationUsageDelta {
    int64_t id = 0;
    int64_t filesAdded = 0;
    int64_t sizeAdded = 0;
    int64_t filesRemoved = 0;
    int64_t sizeRemoved = 0;
    int64_t trashFilesAdded = 0;
    int64_t trashSizeAdded = 0;
    int64_t trashFilesRemoved = 0;
    int64_t trashSizeRemoved = 0;

    bool IsZero() const;
};

// Receives the warnings that UpdateData raises (negative usage totals).  The
// default records them in the event log; tests and tools may install their
// own.  Returns the previous sink.
using UsageEventSink = void (*)(const CApiError& error, const char* pszExText);
UsageEventSink SetUsageEventSink(UsageEventSink pfnSink);

class CStorageLocation {
public:
    // Entry and byte limits of a location built from an id and a path alone
    // (snapshot views): equal to its usage, so that it counts as full.
    static constexpr int64_t kSnapshotMaxFiles = 100000000;
    static constexpr int64_t kSnapshotCapacity = 134217727;
    // Extension group of a deleted location.
    static constexpr int64_t kDeletedGroup = -2;
    // A negative-usage warning is raised at most once in this many seconds.
    static constexpr time_t kStatisticsWarningInterval = 300;

    // From a storage_locations row; pending changes, trash sequence and
    // warning time start at 0.
    CStorageLocation(int64_t nId, const std::string& sRootPath, int64_t nMaxFiles, int64_t nCapacity,
                     int64_t nUsedFiles, int64_t nUsedSize, int64_t nTrashFiles, int64_t nTrashSize,
                     int64_t nExtGroupId);
    // From an id and a root path alone; see the snapshot limits above.
    CStorageLocation(int64_t nId, const std::string& sRootPath);
    CStorageLocation(const CStorageLocation&) = delete;
    CStorageLocation& operator=(const CStorageLocation&) = delete;

    // ---- usage: each takes the location's mutex --------------------------
    void AddSize(int64_t nSize);
    void SubtractSize(int64_t nSize);
    void AddFiles(int64_t nFiles);
    void SubtractFiles(int64_t nFiles);
    // Signed deltas of one sign: (+size, +files) charges, any negative value
    // credits both magnitudes.  Negative totals are clamped to 0 and reported
    // through the usage event sink (at most once in 300 seconds).
    void UpdateData(int64_t nSizeDelta, int64_t nFilesDelta);
    void UpdateData(int64_t nSizeDelta, int64_t nFilesDelta, time_t tNow);
    void RemoveFromTrash(int64_t nSize, int64_t nFiles);
    void ApplyDeltas(const LocationUsageDelta& delta);
    // The pending changes (id left 0), which are then set to 0.
    LocationUsageDelta TakeDeltas();
    // Gives taken changes back to the pending ones (totals untouched), for
    // a take whose changes never reached the node that writes them.
    void ReturnDeltas(const LocationUsageDelta& delta);
    void GetInfo(StorageLocationInfo& info);
    void SetUsage(int64_t nUsedFiles, int64_t nUsedSize);
    // Takes the mutex itself; UpdateData runs the unlocked form.
    bool CheckStatistics(CApiError& error, time_t tNow);

    // ---- removal (trash.cpp) ----------------------------------------------
    // Removes the regular file at root + sRelPath: with configuration value
    // 81 on (the default) it is renamed to
    //   trash path + sRelPath + ".DEL_" + local time "%Y%m%d%H%M%S" + the
    //   trash sequence after its increment, modulo 1000, as "%03ld"
    // (the trash directory's missing levels are made on a second attempt),
    // and its bytes and entry move from use to the trash; otherwise it is
    // deleted and credited.  pStat: the file's status when the caller has it
    // (its size is the one accounted).  A failure leaves the file where it
    // was and the usage untouched.
    bool DeleteOrTrashFile(const std::string& sRelPath, CApiError& error,
                           const platformfs::_tag_stat_struct* pStat = nullptr);
    // The trash name of a file removed at tNow with sequence number nSequence.
    std::string TrashName(const std::string& sRelPath, time_t tNow, int64_t nSequence) const;
    // For a file about to be replaced in place by a rename over it: in trash
    // mode (qv_config 81 on) gives the file at sRelPath a second name in the
    // trash, the one DeleteOrTrashFile would give it (its directory made when
    // missing), and returns that name's full path in sTrashPath.  Nothing is
    // accounted until AccountReplacedCopy.  False, nothing made, in deletion
    // mode or when the name cannot be made.
    bool KeepReplacedCopy(const std::string& sRelPath, std::string& sTrashPath);
    // The copy of nSize bytes kept by KeepReplacedCopy has been replaced:
    // its usage moves from the used counters to the trash counters, as
    // DeleteOrTrashFile moves a trashed file's.
    void AccountReplacedCopy(int64_t nSize);

    // ---- plain accessors (no mutex) -------------------------------------
    int64_t GetId() const { return m_nId; }
    int64_t GetExtGroupId() const { return m_nExtGroupId.load(std::memory_order_relaxed); }
    const std::string& GetRootPath() const { return m_sRootPath; }
    const std::string& GetTmpPath() const { return m_sTmpPath; }
    const std::string& GetTrashPath() const { return m_sTrashPath; }
    int64_t GetMaxFiles() const { return m_nMaxFiles.load(std::memory_order_relaxed); }
    int64_t GetCapacity() const { return m_nCapacity.load(std::memory_order_relaxed); }
    // The totals and the fill ratios take the mutex: stores, deletions and
    // the usage sync move the totals while placement reads them.
    int64_t GetUsedFiles() const { return ReadLocked(m_nUsedFiles); }
    int64_t GetUsedSize() const { return ReadLocked(m_nUsedSize); }
    int64_t GetTrashFiles() const { return ReadLocked(m_nTrashFiles); }
    int64_t GetTrashSize() const { return ReadLocked(m_nTrashSize); }
    float GetSpaceFillRatio() const;
    float GetFileFillRatio() const;
    // The limits and the group a reload changes while other threads read
    // them: each value is read and written whole.
    void SetMaxFiles(int64_t nMaxFiles) { m_nMaxFiles.store(nMaxFiles, std::memory_order_relaxed); }
    void SetCapacity(int64_t nCapacity) { m_nCapacity.store(nCapacity, std::memory_order_relaxed); }
    void SetExtGroupId(int64_t nGroup) { m_nExtGroupId.store(nGroup, std::memory_order_relaxed); }

private:
    // Under the mutex: a total grows (bAdd) or shrinks by nAmount, and the
    // matching pending change grows by nAmount.
    void Charge(int64_t& nTotal, uint64_t& nPending, int64_t nAmount, bool bAdd);
    // One removed file of nSize bytes, into the trash when bTrash.
    void AccountRemoval(int64_t nSize, bool bTrash);
    bool CheckStatisticsLocked(CApiError& error, time_t tNow);
    // One total of this location, read under the mutex.
    int64_t ReadLocked(const int64_t& nTotal) const;
    // Under the mutex: adds the changes of d to the pending ones.
    void AddPendingLocked(const LocationUsageDelta& d);

    // Guards the totals, pending changes and warning times; a leaf: usage
    // warnings are reported after it is released.
    mutable std::mutex m_mutex;
    int64_t m_nId;
    std::atomic<int64_t> m_nExtGroupId;
    std::atomic<int64_t> m_nTrashSequence{0};
    std::string m_sRootPath;
    std::string m_sTmpPath;
    std::string m_sTrashPath;
    std::atomic<int64_t> m_nMaxFiles;
    std::atomic<int64_t> m_nCapacity;
    int64_t m_nUsedFiles;
    int64_t m_nUsedSize;
    int64_t m_nTrashFiles;
    int64_t m_nTrashSize;
    uint64_t m_nFilesAdded = 0;
    uint64_t m_nSizeAdded = 0;
    uint64_t m_nFilesRemoved = 0;
    uint64_t m_nSizeRemoved = 0;
    uint64_t m_nTrashFilesAdded = 0;
    uint64_t m_nTrashSizeAdded = 0;
    uint64_t m_nTrashFilesRemoved = 0;
    uint64_t m_nTrashSizeRemoved = 0;
    time_t m_tLastStatisticsWarning = 0;
};

// Forces the file systems that hold the locations' roots to disk, each file
// system once.  False with the system error and the root at the first that
// cannot be forced.
bool ForceLocationsToDisk(const std::set<CStorageLocation*>& locations, CApiError& error);

}  // namespace extendfs
