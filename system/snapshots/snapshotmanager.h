// CSnapshotManager: the path manager of one activity that reads stored data
// from a storage snapshot (storagesnapshotmanager.h).  It holds at most one
// snapshot and forms the same logical paths as the live path manager, while
// every file opened and every folder listed through it resolves inside the
// snapshot; holding nothing, it works on the live storage.
//
// The pattern of its users: make one (shared pointer), Renew; on failure
// drop it, warn and work on the live storage; on success report
// GetSnapshotName and read through it; at the end Release with the activity
// as the error holder and drop it.
//
// One activity's object, used from that activity's threads; no lock of its
// own (the snapshot it holds is shared and guarded by the manager and the
// snapshot's file system).
#pragma once

#include <memory>
#include <string>

#include "extendfs/pathmanager.h"

class CApiError;
class CApiErrorHolder;
class CStorageSnapshot;

class CSnapshotManager : public CBasicPathManager {
public:
    CSnapshotManager();
    // Release with the errors dropped.
    ~CSnapshotManager() override;
    CSnapshotManager(const CSnapshotManager&) = delete;
    CSnapshotManager& operator=(const CSnapshotManager&) = delete;

    // Gives back what is held (errors dropped), then takes the current
    // batch's snapshot of g_StorageSnapshotManager, which may wait about 60
    // seconds.  True when a snapshot is held afterwards; otherwise the
    // snapshot manager's error is in error.
    bool Renew(CApiError& error);
    // Gives the held snapshot back (its deletion's failures to the holder).
    // True when nothing is held afterwards; false keeps holding it, and a
    // later Release or the destructor gives it back again.
    bool Release(CApiErrorHolder& holder);
    // The held snapshot's name; "" when none is held.
    std::string GetSnapshotName() const;

    // The live layout's path; with an account id of 0 or below sOut is
    // emptied first, so the result never continues a caller's text.
    void GetSetPath(std::string& sOut, int64_t nAccountId, int64_t nClientId = 0, int64_t nSetId = 0,
                    int64_t nApplicationId = 0, int64_t nDirectoryId = 0, int64_t nFileId = 0,
                    int64_t nGeneration = 0) override;
    // The held snapshot's file system; the live one when nothing is held.
    extendfs::CExtendFSManager* GetExtendFS() override;

private:
    std::shared_ptr<CStorageSnapshot> m_pSnapshot;
};
