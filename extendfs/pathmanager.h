// The path managers: the stored-data path layout of one storage view and the
// hand-out of that view's extended file system.  The live storage has one,
// the process-wide g_sPathManager.
#pragma once

#include "extendfs/extendfsmanager.h"

// Abstract interface of the path managers (live storage and snapshots).
class CBasicPathManager {
public:
    virtual ~CBasicPathManager() = default;

    // The extended file system of this storage view: the one way to create,
    // open, list, move and delete its stored files.  Never null.
    virtual extendfs::CExtendFSManager* GetExtendFS() = 0;
};

// The live storage's path manager; owns its extended file system.
class CPathManager : public CBasicPathManager {
public:
    CPathManager();
    ~CPathManager() override;
    CPathManager(const CPathManager&) = delete;
    CPathManager& operator=(const CPathManager&) = delete;

    extendfs::CExtendFSManager* GetExtendFS() override;

private:
    extendfs::CExtendFSManager m_ExtendFS;
};

// The process-wide path manager of the live storage.
extern CPathManager g_sPathManager;
