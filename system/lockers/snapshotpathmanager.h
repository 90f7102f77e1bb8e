// CSnapshotPathManager: the path manager of one backup set inside a
// snapshot an outside agent made (the snapshot locker's, snapshotlocker.h).
// Its extended file system has one location per line of the agent's
// response (snapshotinfofile.h), each rooted at that location's copy of the
// set folder, so that the paths it forms are relative to the set folder.
// It serves its own set only; the library folders are not part of the
// snapshot and are read from the live storage.
//
// No lock of its own: it is the locker's, used on the owner's thread; its
// extended file system guards itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"

class CSnapshotPathManager : public CBasicPathManager {
public:
    // Empty until LoadSnapshotInfo.
    CSnapshotPathManager(int64_t nAccountId, int64_t nClientId, int64_t nSetId);
    ~CSnapshotPathManager() override;
    CSnapshotPathManager(const CSnapshotPathManager&) = delete;
    CSnapshotPathManager& operator=(const CSnapshotPathManager&) = delete;

    // Reads the response file (ReadSnapshotInfoFile, with the configured
    // snapshot agent roots) and makes its lines the locations: the first
    // the primary, the others in file order.  False with the error (the
    // locations as they were) when the file cannot be read or is invalid.
    // Only while nothing reads through this manager.
    bool LoadSnapshotInfo(const std::string& sFile, CApiError& error);

    // For its own set (account, client and set equal its own): sOut becomes
    // the path relative to the set folder ("<application>/" when above 0,
    // "<dirbucket>/<directory>/" when the directory is above 0, the file
    // when above 0, "." and the generation when not 0): application 1,
    // directory 9, file 4, generation 2 give "1/1/9/4.2".  For any other
    // set sOut becomes "invalid_request" and
    // "QVERR_INVALID_SNAP_PATH_REQUESTED" (the three ids) goes to the event
    // log as an error.
    void GetSetPath(std::string& sOut, int64_t nAccountId, int64_t nClientId = 0, int64_t nSetId = 0,
                    int64_t nApplicationId = 0, int64_t nDirectoryId = 0, int64_t nFileId = 0,
                    int64_t nGeneration = 0) override;
    // Its own set's levels as the live path manager walks them, over the
    // snapshot (never removing anything).  Another set: null, with
    // "QVERR_INVALID_SNAP_PATH_REQUESTED" to the holder.
    std::unique_ptr<extendfs::CIDIterator> NewDirectoryIterator(CApiErrorHolder* pHolder, int64_t nAccountId,
                                                                int64_t nClientId = 0, int64_t nSetId = 0,
                                                                int64_t nApplicationId = 0,
                                                                int64_t nDirectoryId = 0,
                                                                int64_t nFileFilter = 0) override;
    // The live path manager's: the library is not in the snapshot.
    std::unique_ptr<extendfs::CIDIterator> NewSubElementsIterator(CApiErrorHolder* pHolder, int64_t nAccountId,
                                                                  int64_t nClientId) override;
    extendfs::CExtendFSManager* GetExtendFS() override;

    int64_t AccountId() const { return m_nAccountId; }
    int64_t ClientId() const { return m_nClientId; }
    int64_t SetId() const { return m_nSetId; }

private:
    bool IsOwnSet(int64_t nAccountId, int64_t nClientId, int64_t nSetId) const;

    const int64_t m_nAccountId;
    const int64_t m_nClientId;
    const int64_t m_nSetId;
    extendfs::CExtendFSManager m_ExtendFS;
};
