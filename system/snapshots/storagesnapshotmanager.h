// CStorageSnapshotManager: the process's storage snapshots, made in batches.
// Every activity that asks within 60 seconds (the batch's length,
// SetBatchSeconds) of a batch's first request waits until they have passed and then shares the batch's
// snapshot; the snapshot is deleted on the arrays when its last user gives
// it back.  Activities reach it through their CSnapshotManager
// (snapshotmanager.h), which pairs each successful GetSnapshot with one
// ReleaseSnapshot.
//
// Lock: one mutex guards everything.  GetSnapshot holds it throughout but
// while it waits for the batch (so a creation, which talks to the arrays,
// keeps every other request and release waiting); ReleaseSnapshot holds it
// through the deletion, its retries and pauses included.  Order: this lock,
// then an array kind's plug-in lock, then the snapshot's file-system lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "system/snapshots/storagesnapshot.h"

class CApiError;
class CApiErrorHolder;

class CStorageSnapshotManager {
public:
    // Where the manager's time comes from.  Now: seconds since 1970.  Wait:
    // one wait for a batch's snapshot, with the lock held by the caller and
    // free while waiting (one second, or until a snapshot is made).  Pause:
    // the second between two attempts to delete a volume's snapshot.
    struct Clock {
        std::function<int64_t()> now;
        std::function<void(std::unique_lock<std::mutex>&, std::condition_variable&)> wait;
        CStorageSnapshot::Pause pause;
    };
    static Clock SystemClock();

    CStorageSnapshotManager();
    // Gives back, once, every snapshot still stored (errors dropped).
    ~CStorageSnapshotManager();
    CStorageSnapshotManager(const CStorageSnapshotManager&) = delete;
    CStorageSnapshotManager& operator=(const CStorageSnapshotManager&) = delete;

    // The current batch's snapshot, with one more user: waits until 60
    // seconds after the batch's first request unless its snapshot exists,
    // then makes it when nobody did.  A request that would open a batch
    // first asks whether a snapshot can be made at all
    // (CStorageSnapshot::CanBeMade): when not, it fails at once with that
    // error, pOut null, and no batch is opened.  When the creation fails,
    // pOut is null with its error; the batch keeps its number and first-request time,
    // so the next request (60 seconds having passed) tries again at once.
    // A request after the batch's snapshot was made opens the next batch
    // (so does one whose batch was made and given back while it waited).  A
    // clock set back restarts the batch's wait from the present, so no
    // request waits longer than the batch's length after the clock's jump.
    void GetSnapshot(std::shared_ptr<CStorageSnapshot>& pOut, CApiError& error);
    // One use given back; the last user's release deletes the snapshot on
    // the arrays (CStorageSnapshot::Delete, its failures to the holder) and
    // forgets it when that succeeds.  False when the deletion failed: the
    // snapshot stays stored, its failed volumes listed for the next release.
    bool ReleaseSnapshot(const std::shared_ptr<CStorageSnapshot>& pSnapshot, CApiErrorHolder& holder);

    // The snapshots an earlier run of this node left on the arrays (a kill
    // while one was held): on every volume of a filer whose kind can list
    // its snapshots, each snapshot named as this node names them
    // (IsOwnSnapshotName) is deleted.  Each deletion is reported to the
    // holder as information ("QVERR_SNAPSHOT_LEFTOVER_DELETED"), each
    // failure (a listing, a deletion, the tables) as it came.  Meant for the
    // start, before any activity asks for a snapshot; takes the lock.
    void DeleteLeftoverSnapshots(CApiErrorHolder& holder);
    // Whether a snapshot name is of this node's form: "qvsys_<c>_<n>_<t>"
    // for cluster id c of 1 or more, else "qvsys_<n>_<t>" (decimal numbers).
    static bool IsOwnSnapshotName(int32_t nClusterId, const std::string& sName);

    // For tests: a clock of their own (set before any request).
    void SetClock(Clock clock);
    // The length of a batch in seconds, 1 to 60 (60 unless set; a value
    // outside that range changes nothing, so a batch is never longer).
    // Meant for the start, before any request (the test runs' pacing).
    void SetBatchSeconds(int64_t nSeconds);
    int64_t BatchSeconds();
    // The stored snapshots' count and the current sequence number.
    size_t StoredCount();
    int64_t CurrentSequence();

    // The snapshot name of batch nSequence made at nTime on a node of
    // cluster id nClusterId: "qvsys_<cluster>_<sequence>_<time>" on a
    // cluster node (id 1 or more), else "qvsys_<sequence>_<time>".
    static std::string SnapshotName(int32_t nClusterId, int64_t nSequence, int64_t nTime);

private:
    std::mutex m_Mutex;
    std::condition_variable m_Created;
    int64_t m_nSequence = 0;
    std::map<int64_t, std::shared_ptr<CStorageSnapshot>> m_Snapshots;
    std::map<int64_t, int64_t> m_FirstRequest;
    Clock m_Clock;
    int64_t m_nBatchSeconds;
};

extern CStorageSnapshotManager g_StorageSnapshotManager;
