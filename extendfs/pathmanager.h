// The path managers: the stored-data path layout of one storage view and the
// hand-out of that view's extended file system.  The live storage has one,
// the process-wide g_sPathManager.
//
// The stored-data layout ("/" between components; paths are logical, below
// every storage location's root):
//   customer folder   data/<bucket>/<account>/        bucket = (account >> 14) + 1
//   client folder     <customer folder><client>/
//   set folder        <client folder><set>/
//   application       <set folder><application>/
//   directory         <application folder><dirbucket>/<directory>/   dirbucket = (directory >> 14) + 1
//   stored file       <directory folder><file>[.<generation>]
//   library folders   data/pub, <customer folder>acc, <client folder>cln
//   library file      <library folder>/<first bucket>/<second bucket>/<library id>
//                     first bucket = (id >> 15) + 1; second bucket = 1 + the
//                     bits 0, 2, 4, 6, 8, 10 and 14 of the id placed at bits
//                     0 to 5 and 7 (a stored format: 1 to 192)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "extendfs/extendfsmanager.h"
#include "extendfs/iditerator.h"

class CApiError;
class CApiErrorHolder;

// Abstract interface of the path managers (live storage and snapshots).
class CBasicPathManager {
public:
    virtual ~CBasicPathManager() = default;

    // The stored-item path of the ids; an id of 0 or below (generation: 0)
    // is not given and ends the path at the level above.  With an account
    // id above 0 sOut becomes "data/<bucket>/<account>/"; otherwise the
    // components are appended to what sOut already holds (a caller's own
    // root).  A folder ends with "/", a stored file does not.  Cannot fail.
    virtual void GetSetPath(std::string& sOut, int64_t nAccountId, int64_t nClientId = 0, int64_t nSetId = 0,
                            int64_t nApplicationId = 0, int64_t nDirectoryId = 0, int64_t nFileId = 0,
                            int64_t nGeneration = 0) = 0;
    // The library folder of the system (0, 0), a customer (account, 0) or a
    // client (account, client), without a trailing separator; with a
    // library id other than 0 followed by its two bucket folders.
    virtual void GetAccountPath(std::string& sOut, int64_t nAccountId, int64_t nClientId, int64_t nLibraryId = 0);
    // The path of the library file nId in that library folder.
    virtual void GetIdDirName(std::string& sOut, int64_t nAccountId, int64_t nClientId, int64_t nId);
    // An iterator over the level of the layout that the ids name, the
    // deepest id given (above 0; ids after the first one of 0 or below are
    // not looked at) choosing the kind:
    //   none: the data folder's account ids (two levels down, below the
    //   bucket folders); account: its clients; client: its backup sets; set:
    //   its applications; application: its directory ids (two levels down);
    //   directory: its stored generations (file id and generation).
    // With nFileFilter above 0 the iterator gives the generations of that
    // file of the directory; such a filter needs all five ids, else null
    // with EINVAL to the holder.  Entries that do not belong to a set,
    // application or directory level are removed through the installed
    // deleter (SetStoredPathDeleter; without one they are passed over).
    // Null when the folder cannot be listed: the error then goes to the
    // holder (when one is given).  Errors met later in the walk go to the
    // holder too.
    virtual std::unique_ptr<extendfs::CIDIterator> NewDirectoryIterator(CApiErrorHolder* pHolder,
                                                                        int64_t nAccountId, int64_t nClientId = 0,
                                                                        int64_t nSetId = 0,
                                                                        int64_t nApplicationId = 0,
                                                                        int64_t nDirectoryId = 0,
                                                                        int64_t nFileFilter = 0);
    // An iterator over the ids of the stored files of a library folder
    // (three levels down: two bucket folders, then the files).  Null, with
    // the error to the holder, when the folder cannot be listed.
    virtual std::unique_ptr<extendfs::CIDIterator> NewSubElementsIterator(CApiErrorHolder* pHolder,
                                                                          int64_t nAccountId, int64_t nClientId);

    // A listing that never removes anything (the synchronisation's): names
    // that do not belong to the level are passed over and reported to the
    // holder ("QVERR_STORED_NAME_SKIPPED", 0x201) instead of being removed.
    // Null when the level cannot be listed: the failure goes to pListError
    // (when given), not to the holder; error number 2 (with type word 0x307)
    // means the level does not exist, any other number that it could not be
    // listed.  It reports to the holder (type 0x300 or above) every
    // directory below the level that cannot be listed other than for its
    // absence (a bucket folder, for instance), so that a walk that missed
    // part of the level can be told from a complete one.  A file filter
    // without all five ids gives null with EINVAL.
    std::unique_ptr<extendfs::CIDIterator> NewListingIterator(CApiErrorHolder* pHolder, CApiError* pListError,
                                                              int64_t nAccountId, int64_t nClientId = 0,
                                                              int64_t nSetId = 0, int64_t nApplicationId = 0,
                                                              int64_t nDirectoryId = 0, int64_t nFileFilter = 0);

    // The removal the iterators use for entries that do not belong to the
    // layout (an empty one: nothing is removed).  Installed at start-up,
    // before any iterator is made (InstallServerHooks: DeleteStoredPath,
    // system/stores/storedpathdelete.h, on g_sPathManager); the iterators
    // keep a copy.
    void SetStoredPathDeleter(extendfs::StoredPathDeleter deleter) { m_Deleter = std::move(deleter); }

    // The second library bucket of a library id (1 to 192).
    static uint64_t LibrarySecondBucket(int64_t nId);

    // The extended file system of this storage view: the one way to create,
    // open, list, move and delete its stored files.  Never null.
    virtual extendfs::CExtendFSManager* GetExtendFS() = 0;

protected:
    // The level iterators: plain (NewDirectoryIterator) unless bKeep; with
    // bKeep the never-removing listings, pListError their failure, bRepair
    // their link repair into pTargetSet.
    std::unique_ptr<extendfs::CIDIterator> MakeDirectoryIterator(CApiErrorHolder* pHolder, bool bRepair,
                                                                 extendfs::CLinkTargetSet* pTargetSet,
                                                                 int64_t nAccountId, int64_t nClientId,
                                                                 int64_t nSetId, int64_t nApplicationId,
                                                                 int64_t nDirectoryId, int64_t nFileFilter,
                                                                 bool bKeep = false,
                                                                 CApiError* pListError = nullptr);

private:
    extendfs::StoredPathDeleter m_Deleter;
};

// The live storage's path manager; owns its extended file system.
class CPathManager : public CBasicPathManager {
public:
    CPathManager();
    ~CPathManager() override;
    CPathManager(const CPathManager&) = delete;
    CPathManager& operator=(const CPathManager&) = delete;

    extendfs::CExtendFSManager* GetExtendFS() override;
    void GetSetPath(std::string& sOut, int64_t nAccountId, int64_t nClientId = 0, int64_t nSetId = 0,
                    int64_t nApplicationId = 0, int64_t nDirectoryId = 0, int64_t nFileId = 0,
                    int64_t nGeneration = 0) override;

    // The path of a configuration update file (updatefilepath.cpp): the
    // upgrade directory (Settings().GetUpgradeDir()) followed by
    // "update_<client number>.xml" when nClientId is not 0, else
    // "update_<account number>.xml" when nAccountId is not 0, else
    // "update.xml".  False, sOut the upgrade directory alone, with the
    // error: no qvbox row ("QVERR_FAILED_TO_GET_QVBOX_INFO" with the id) or
    // no customer row ("QVERR_FAILED_TO_GET_ACC_INFO" with the id), a failed
    // query (the database error), or a number that is empty or holds "/" or
    // ".." ("QVERR_INVALID_UPDATE_FILE_NAME"), which could name a file
    // outside the directory.
    static bool GetUpdateFilePath(std::string& sOut, int64_t nAccountId, int64_t nClientId, CApiError& error);

    // The repairing walks of the disaster-recovery rescan and the directory
    // synchronisation, over this manager's own extended file system.  Their
    // listings run in recovery mode: link files met on the way are verified
    // and repaired, and their targets recorded in the scan context
    // pTargetSet (may be null).  Nothing is ever removed.
    //
    // NewRepairDirectoryIterator: the levels of NewDirectoryIterator, with
    // what NewListingIterator says of stray names, of pListError and of the
    // directories below the level that cannot be listed.  A level that does
    // not exist in any location is not made by the repair (ENOENT); one that
    // exists as something other than a folder gives ENOTDIR.
    std::unique_ptr<extendfs::CIDIterator> NewRepairDirectoryIterator(CApiErrorHolder* pHolder,
                                                                      extendfs::CLinkTargetSet* pTargetSet,
                                                                      CApiError* pListError, int64_t nAccountId,
                                                                      int64_t nClientId = 0, int64_t nSetId = 0,
                                                                      int64_t nApplicationId = 0,
                                                                      int64_t nDirectoryId = 0,
                                                                      int64_t nFileFilter = 0);
    // NewRepairSubElementsIterator: the library files of a library folder
    // as NewSubElementsIterator finds them.  Never null: a folder that does
    // not exist gives an empty walk and no report; every folder of the
    // library that cannot be listed for another reason (the root included)
    // is reported to the holder (type 0x300 or above), the caller's sign
    // that the walk missed part of the library.
    std::unique_ptr<extendfs::CIDIterator> NewRepairSubElementsIterator(CApiErrorHolder* pHolder,
                                                                        int64_t nAccountId, int64_t nClientId);

private:
    extendfs::CExtendFSManager m_ExtendFS;
};

// The process-wide path manager of the live storage.
extern CPathManager g_sPathManager;
