// CPITCLocker (point-in-time copy): the set is read from a storage snapshot
// the server makes itself through the storage snapshot manager
// (system/snapshots/: CSnapshotManager over g_StorageSnapshotManager), when
// storage snapshots are enabled (qv_config 79, configid::kSnapshotCopies).
// Without a snapshot it reads the live storage.
//
// Threads: the owner's; the snapshot is shared with the other activities of
// its batch and guarded by the storage snapshot manager.
#pragma once

#include <cstdint>
#include <memory>

#include "system/lockers/accesslocker.h"

class CGenericActivity;
class CSnapshotManager;

class CPITCLocker : public IAccessLocker {
public:
    // pOwner (may be null; not owned) gets the records of the locker.
    explicit CPITCLocker(CGenericActivity* pOwner);
    // Gives the snapshot back as Unlock does.
    ~CPITCLocker() override;
    CPITCLocker(const CPITCLocker&) = delete;
    CPITCLocker& operator=(const CPITCLocker&) = delete;

    // With setting 79 off: false, nothing made.  Otherwise a snapshot held
    // before is given back (as Unlock does) and a new snapshot manager
    // takes the current batch's
    // snapshot (CSnapshotManager::Renew, which may wait for the batch's
    // minute); when that fails its error goes to the owner as a warning
    // (the owner goes on without this snapshot) and the manager is dropped.
    // True when a snapshot is held.  The arguments are not used otherwise.
    bool Prepare(int nTypeIndex, int64_t nRequestId);

    // Tells the owner where it works: with a snapshot
    // "QVERR_PERFORM_ON_SNAPSHOT_INFO" (the archiving's name and the
    // snapshot's) as information, without one
    // "QVERR_PERFORM_ON_MAIN_STORAGE_WARNING" as a warning.  The error is
    // cleared; true.
    bool Lock(CApiError& error) override;
    // Gives the snapshot back (its failures to the owner) and drops the
    // manager; true.
    bool Unlock(CApiError& error) override;
    void Stop() override;
    // The held snapshot manager, else the live g_sPathManager; true.
    bool GetPathManager(CBasicPathManager*& pOut, CApiError& error) override;

    bool HoldsSnapshot() const { return m_pManager != nullptr; }

private:
    void ReleaseSnapshot();

    CGenericActivity* const m_pOwner;
    std::shared_ptr<CSnapshotManager> m_pManager;
};
