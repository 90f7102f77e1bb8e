// CSnapshotManager: the storage snapshot a session reads from instead of the
// live storage, held by shared pointer for as long as the session uses it.
//
// This server has no snapshot storage: Renew always fails with
// "QVERR_SNAPSHOT_NOT_AVAILABLE" (a warning, type 0x201) and no snapshot is
// ever held, so callers fall back to the live storage (g_sPathManager).
// The interface is the one a snapshot-capable storage fills in.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class CApiError;
class CBasicPathManager;
class CGenericActivity;

class CSnapshotManager {
public:
    // The session's activity type index (type - 100) and activity id name
    // the snapshot it would take.
    CSnapshotManager(int nTypeIndex, int64_t nActivityId);
    ~CSnapshotManager();
    CSnapshotManager(const CSnapshotManager&) = delete;
    CSnapshotManager& operator=(const CSnapshotManager&) = delete;

    // Gives back a held snapshot and takes a new one; true when one is held
    // afterwards.  Here: false with "QVERR_SNAPSHOT_NOT_AVAILABLE".
    bool Renew(CApiError& error);
    // The held snapshot's name; "" when none is held.
    std::string GetSnapshotName();
    // Gives the held snapshot back (nothing when none is held).  pActivity
    // may be null.
    void ReleaseSnapshot(CGenericActivity* pActivity);
    // The path manager over the held snapshot; null when none is held.
    CBasicPathManager* PathManager();
    bool IsHeld();

    int TypeIndex() const { return m_nTypeIndex; }
    int64_t ActivityId() const { return m_nActivityId; }

private:
    const int m_nTypeIndex;
    const int64_t m_nActivityId;
    std::mutex m_Mutex;   // the snapshot state below; a leaf
    std::string m_sName;
    CBasicPathManager* m_pPathManager = nullptr;
};
