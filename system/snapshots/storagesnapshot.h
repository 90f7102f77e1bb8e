// CStorageSnapshot: one batch's storage snapshot, made of an array snapshot
// of every volume that holds a live storage location, with an extended file
// system of its own whose locations are those locations' paths inside the
// snapshot, so that a stored path resolves in the snapshot as it does on the
// live storage.  Made, shared and given back by CStorageSnapshotManager
// (storagesnapshotmanager.h), under that manager's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "extendfs/extendfsmanager.h"

class CApiError;
class CApiErrorHolder;
class CStorageAccess;

// One storage_volume row, used only while a snapshot is made.
class CStorageVolume {
public:
    CStorageVolume(std::string sName, std::string sPath, std::string sSnapPath,
                   std::shared_ptr<CStorageAccess> pAccess);
    virtual ~CStorageVolume() = default;

    const std::string m_sName;       // vol_name
    const std::string m_sPath;       // vol_path
    const std::string m_sSnapPath;   // snap_path
    const std::shared_ptr<CStorageAccess> m_pAccess;
};

class CStorageSnapshot {
public:
    // The pause between two attempts to delete a volume's snapshot (one
    // second; tests shorten it).
    using Pause = std::function<void()>;

    CStorageSnapshot(int64_t nSequence, std::string sName, Pause pause = {});
    // Empties the file system's locations, then deletes on the arrays what
    // is still listed (errors dropped).
    ~CStorageSnapshot();
    CStorageSnapshot(const CStorageSnapshot&) = delete;
    CStorageSnapshot& operator=(const CStorageSnapshot&) = delete;

    // Reads storage_filer, storage_volume and the live storage_locations
    // (ext_group_id other than -2, in id order) on a pooled system-database
    // connection; snaps each volume that holds a live location once, and
    // gives the file system one location per live location at its path
    // inside the snapshot, the lowest id the default.  Fails with
    // "QVERR_SNAPSHOT_NOTSUPPORTED" (the location's path) for a location on
    // no known volume or on a filer of no known kind, with the array's error
    // and " (<location path>)" when a snapshot or a path cannot be made,
    // with "QVERR_FAILED_EXTFS_INIT" when there is no live location, with
    // the database's error when a query fails.  A failed creation deletes
    // the array snapshots it made (errors of that clean-up are dropped).
    bool Create(CApiError& error);
    // Whether Create could succeed as far as can be known without asking an
    // array for anything: the same tables, and the first failure Create
    // would meet before its first array call, false with its error.  A
    // location on no known volume or on a filer of no known kind
    // ("QVERR_SNAPSHOT_NOTSUPPORTED", the location's path), a filer whose
    // plug-in cannot be loaded (CStorageAccess::CanMakeSnapshots' error and
    // " (<location path>)"), no live location ("QVERR_FAILED_EXTFS_INIT"),
    // a query that fails.  Such a snapshot cannot be made however long one
    // waits.
    static bool CanBeMade(CApiError& error);
    // Deletes the array snapshot of every snapped volume, in the order they
    // were snapped: up to three attempts each, each failure handed to the
    // holder with the volume's and then the snapshot's name appended, a
    // pause after each failed attempt.  True when no attempt failed.  A
    // volume whose three attempts all failed stays listed, so that a later
    // Delete (a later release, the destructor) tries again.
    bool Delete(CApiErrorHolder& holder);

    int64_t Sequence() const { return m_nSequence; }
    const std::string& Name() const { return m_sName; }
    extendfs::CExtendFSManager* ExtendFS() { return &m_ExtendFS; }
    // The volumes snapped and not yet deleted, with their filers' access.
    const std::vector<std::pair<std::string, std::shared_ptr<CStorageAccess>>>& SnappedVolumes() const
    {
        return m_Snapped;
    }

    // Changed only under the manager's lock.
    int64_t m_nUsers = 0;

private:
    const int64_t m_nSequence;
    const std::string m_sName;
    Pause m_Pause;
    std::vector<std::pair<std::string, std::shared_ptr<CStorageAccess>>> m_Snapped;
    extendfs::CExtendFSManager m_ExtendFS;
};
