// The extended file-system manager: the storage locations of one storage
// view, their fill-level limits and usage, and the entry layer through which
// stored files are found, opened and created by their logical paths.
//
// Usage by callers that read and write small stored files:
//
//   extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
//
//   // Reading ("data/..." logical path; a missing file fails with error
//   // number 2 (ENOENT) and the path appended):
//   CApiError err;
//   extendfs::ExtendBinaryFile* pFile = pFS->OpenFile("data/x/info.txt", 8, err);
//   if (pFile) {
//       int64_t nSize = pFile->GetSize();
//       int nRead = pFile->Read(buffer, length, err);   // < 1: nothing read
//       pFile->Release();   // the last reference deletes the file object
//   }
//
//   // Writing a new file through a temporary file and a commit (the second
//   // argument 1 replaces an existing file; 0 fails on one with
//   // "QVERR_FILE_ALREADY_EXISTS"; a missing parent directory fails with
//   // "QVERR_PARENT_DIR_NOT_FOUND"):
//   CStoredFileWriter* pWriter = pFS->CreateFile("data/x/info.txt", 1, err);
//   if (pWriter) {
//       bool bOk = pWriter->Write(data, length, err);   // "QVERR_FILE_ALREADY_CLOSED" once closed
//       CSimpleErrorHolder holder;
//       bOk = bOk && pWriter->Close(1, &holder);        // 1 commits: the file moves into place
//       delete pWriter;   // an uncommitted file is discarded here
//   }
//
// Logical paths are relative, with "/" between components; absolute paths
// and "", "." or ".." components are refused with EINVAL.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "extendfs/binaryfile.h"
#include "extendfs/diriterator.h"
#include "extendfs/extfspath.h"
#include "extendfs/scanmode.h"
#include "extendfs/storagelocation.h"
#include "extendfs/storedfilewriter.h"

class CApiError;
class CApiErrorHolder;
class CBasicPathManager;

namespace extendfs {

struct LinkWalkState;

// Location id -> location record; a snapshot taken for one operation.
using LocationMap = std::map<int64_t, CStorageLocation*>;

class CExtendFSManager {
public:
    // Open flags of OpenFile (those of ExtendBinaryFile).
    static constexpr int OPEN_APPEND = ExtendBinaryFile::FLAG_APPEND;
    static constexpr int OPEN_READ = ExtendBinaryFile::FLAG_READ;
    static constexpr int OPEN_WRITE = ExtendBinaryFile::FLAG_WRITE;
    // Mode of the short CreateFile: replace an existing file.
    static constexpr int CREATE_REPLACE = 1;

    // Built-in fill-level limits, used until the table replaces them.
    static const std::vector<float>& BuiltInFillLevels();

    CExtendFSManager();
    // The path manager that embeds this manager (may be null).
    explicit CExtendFSManager(CBasicPathManager* pOwner);
    ~CExtendFSManager();
    CExtendFSManager(const CExtendFSManager&) = delete;
    CExtendFSManager& operator=(const CExtendFSManager&) = delete;

    // ---- the location set -------------------------------------------------
    // Replacing or clearing the set deletes its records: only while no other
    // thread uses them (start-up, tools, tests).  Both wait for a fill or
    // reload running on another thread, which works on the records it found.
    // Deletes every location; open stored files stop working.
    void ClearLocations();
    // Takes ownership of the default and the listed locations; the old set
    // is deleted.  Readers see the old set or the new one, never an empty
    // one between them; the change counter moves by two.
    void SetStorageLocations(CStorageLocation* pDefault, const std::vector<CStorageLocation*>& vList);
    // Takes ownership; the change counter stays.
    void AddLocation(CStorageLocation* pLocation);
    void SetFillLevels(const std::vector<float>& vLevels);
    std::vector<float> GetFillLevels();
    int64_t GetChangeCounter() const { return m_nChangeCounter.load(); }
    // A snapshot of the set, copied under the mutex, for one operation.  Its
    // plain pointers do not check the change counter: they stay valid until
    // the set is cleared or replaced, which the server never does once it
    // has filled the set (it only merges reloads into it and appends).
    void GetLocationMap(LocationMap& map);
    // The location of the id, or null with "QVERR_INVALID_STORAGE_LOCATION_ID".
    CStorageLocation* FindLocation(int64_t nId, CApiError& error);
    // For each record whose location is in the table, that location's used
    // entries and bytes become the record's (usedFiles, usedSize) under the
    // location's mutex; its trash figures stay.  Other records are skipped.
    void SetLocationStatistics(const std::vector<StorageLocationInfo>& vRecords);
    CStorageLocation* GetDefaultLocation();

    // ---- loading from the system database (loadlocations.cpp) -------------
    // Fills, reloads, clears and replacements of the set run one at a time,
    // each for its whole work, its queries included.
    // Both read "storage_locations" in id order and then "storage_levels"
    // ascending on a pooled connection of the system database (database id 0
    // of the process's database manager); capacity is total_size -
    // guard_size, NULL trash columns and groups read 0.  A row of the group
    // kDeletedGroup never builds a location.  Failures: false with
    // "QVERR_FAILED_EXTFS_INIT" (type 0x301) and the cause as extra text (the
    // database's text, "no system database" or "no storage location").
    //
    // The start-up fill: the first location built is the default, the others
    // follow in id order (SetStorageLocations: the old set is deleted and the
    // change counter moves), then the levels replace the limits (an empty
    // table leaves none).  Nothing changes unless both queries are read and a
    // location is built.  Only while no stored file is open.
    bool FillStorageLocations(CApiError& error);
    // The reload, which merges the table into the loaded set: a loaded id
    // takes the row's max files, capacity and group (root path, totals and
    // pending changes stay those in memory); a new row is appended
    // (AddLocation) unless its group is kDeletedGroup; nothing is removed
    // and the change counter stays, so open files and location maps stay
    // valid.  The levels replace the limits when their query is read.  A
    // failed location query changes nothing; a failed level query keeps the
    // limits (the merge stands) and fails.  Any thread.
    bool LoadStorageLocations(CApiError& error);
    // While no location is loaded the start-up fill, afterwards the merging
    // reload; the choice and the load are one step, so loads that meet on
    // several threads fill the set once and never replace a set that others
    // use.  Any thread.
    bool LoadOrFillStorageLocations(CApiError& error);

    // ---- usage --------------------------------------------------------------
    void GetLocationList(std::vector<StorageLocationInfo>& vList);
    void SetLocationUsage(const std::vector<StorageLocationInfo>& vList);
    void TakeUsageDeltas(std::vector<LocationUsageDelta>& vList);
    void ApplyLocationUsage(const std::vector<LocationUsageDelta>& vList);
    // Taken changes back into the pending changes of their locations (an id
    // no longer loaded is skipped); the totals stay.
    void ReturnUsageDeltas(const std::vector<LocationUsageDelta>& vList);
    int64_t GetTotalCapacity();
    int64_t GetTotalFree();
    double GetUsedPercent();

    // ---- path resolution ------------------------------------------------------
    // Finds the location that holds the logical path.  rpEntry: on entry the
    // location known to hold the parent of the last component, or null; on
    // return the holder, null when the entry does not exist.  rpLink: the
    // location whose link file led to the last component, or null.  Reports
    // (deleted orphaned links) go to the holder, or to the event log.
    bool LocateFileSystemEntry(const LocationMap& map, const char* pszPath, CStorageLocation*& rpEntry,
                               CStorageLocation*& rpLink, CApiError& error,
                               const ScanModeInfo& scanMode, CApiErrorHolder* pHolder);
    // Root path of the holding location followed by the logical path; a
    // missing entry fails with ENOENT and the path.
    bool GetPhysicalPath(const char* pszPath, std::string& sOut, CApiError& error);
    // The locations worth visiting for the path, in ascending id order: with
    // a link-target set that knows the path or a tracked ancestor, those of
    // its recorded ids (true when the record is the path's own: the answer
    // is then final); otherwise every location of the map (false).
    bool SelectLocationsForPath(const LocationMap& map, std::vector<CStorageLocation*>& vOut,
                                const char* pszPath, CLinkTargetSet* pTargetSet);

    // ---- recovery (recovery.cpp) ---------------------------------------------------
    // The locations other than nLeaveOutId on which root + sPath is a real
    // file or directory (no symbolic link below the root), highest id first.
    // Without a final answer of the target set every candidate is examined
    // and, with a target set, the holders found are remembered there.  A
    // path CheckLogicalPath refuses has no holders.  A candidate that could
    // not be examined is left out of the list, and the list is then not
    // remembered; the first such failure (system error and physical path)
    // goes to *pUnexamined when given.
    void FindLocationsHolding(const LocationMap& map, std::vector<CStorageLocation*>& vOut,
                              const std::string& sPath, int64_t nLeaveOutId, CLinkTargetSet* pTargetSet,
                              CApiError* pUnexamined = nullptr);
    // Rebuilds the links of the logical directory on pHome (its home, created
    // there when missing) from what the other holders of the directory hold:
    // an entry found only elsewhere gets a link to the highest-id location
    // holding it ("QVERR_RECOVERY_RELINK_INFO"); link files on the other
    // locations and links in pHome to entries that exist nowhere are deleted
    // ("QVERR_RECOVERY_DEL_ORPHANED_LINK").  Symbolic links are neither
    // followed nor linked to; at the root level the locations' own "tmp" and
    // "trash" are left out.  Every repair is charged or credited to its
    // location; every record and failure goes to the holder, else the event
    // log.  Every directory is listed before anything changes: when the
    // home's or another holder's directory cannot be examined or listed, or
    // another candidate cannot be examined, that system error and physical
    // path are reported (severity 3) and nothing is created, written or
    // deleted.  False then, and for a refused path (EINVAL, reported) or no
    // home; true when the repair ran, or when the home is a symbolic link or
    // a special file (nothing done, nothing reported).
    bool RelinkDirectory(const LocationMap& map, const std::string& sDirectory, CStorageLocation* pHome,
                         CLinkTargetSet* pTargetSet, CApiErrorHolder* pHolder);

    // ---- placement of new entries (placement.h) ---------------------------------
    // The band of a ratio under the current fill-level limits.
    size_t GetFillBand(float fRatio);
    // Location for a new file whose parent (or replaced copy) lies on
    // pCurrent, among the locations of the map in the extension group; never
    // null.
    CStorageLocation* SelectFileLocation(const LocationMap& map, CStorageLocation* pCurrent, int64_t nExtGroup);
    // Location for a new directory level whose parent lies on pParent; pParent
    // when no location of the group is clearly emptier.
    CStorageLocation* SelectDirectoryLocation(const LocationMap& map, CStorageLocation* pParent,
                                              int64_t nExtGroup);
    // The extension group of new entries of a logical path: the storage group
    // of the client the stored-data layout names (g_StorageGroup), 0 for a
    // path outside the layout.
    static int64_t GroupOfPath(const CExtFSPath& path);

    // ---- creating and opening ---------------------------------------------------
    // A writer on a new temporary file that its commit moves into place.
    // rnExtGroup carries the group in and the chosen location's id out;
    // sTempPath receives the temporary file's physical path.
    CStoredFileWriter* CreateFile(const char* pszPath, bool bReplace, CApiError& error, long& rnExtGroup,
                                  std::string& sTempPath, CExtFSPath* pPathCache, bool bKeepLocation);
    // The same in the group of the path's client (GroupOfPath), no path cache; nReplace 1 replaces an
    // existing file, 0 refuses it.
    CStoredFileWriter* CreateFile(const char* pszPath, int nReplace, CApiError& error);
    // Reopens a temporary file written before on the location nLocationId at
    // nOffset, cut to that length (what followed is written again).
    CStoredFileWriter* ResumeFile(const char* pszPath, bool bReplace, CApiError& error, int64_t nLocationId,
                                  const std::string& sTempPath, int64_t nOffset);

    // Opens a stored file with the flags of ExtendBinaryFile; write or append
    // without read creates a missing file.  The caller holds one reference.
    ExtendBinaryFile* OpenFile(const char* pszPath, int nFlags, CApiError& error, CStorageLocation* pStart,
                               const ScanModeInfo& scanMode, CApiErrorHolder* pHolder, long nExtGroup,
                               bool bKeepParentLocation);
    // The same without a start location or holder; a new file is placed in
    // the group of the path's client (GroupOfPath).
    ExtendBinaryFile* OpenFile(const char* pszPath, int nFlags, CApiError& error,
                               const ScanModeInfo& scanMode = g_DefaultScanModeInfo);
    // OpenFile(pszPath, OPEN_READ, error, scanMode) for a reader that
    // expects the file to be there, given a fresh error: with a single
    // location the file is opened at once and only a failed open looks the
    // path up, to fail as OpenFile would have (the same errors; a missing
    // file costs an open attempt where OpenFile's look-up made none); with
    // several it is OpenFile itself.
    ExtendBinaryFile* OpenExistingFile(const char* pszPath, CApiError& error,
                                       const ScanModeInfo& scanMode = g_DefaultScanModeInfo);

    // ---- listing and inspecting ---------------------------------------------
    // An open lister of the logical directory on the location its links
    // lead to (with two or more locations in link mode: a link file shows as
    // the entry it stands for).  In recovery mode a bad link on the way is
    // reported, deleted and its directory relinked, and the directory's own
    // links are rebuilt (RelinkDirectory) before it is opened; a rebuild
    // that cannot list is reported to the holder (else the event log) and
    // the directory is listed all the same.  Null with the
    // error: EINVAL for a refused path, "QVERR_EXTFS_INVALID_NAME" for a
    // path ending in ".lnk", the failure of a link on the way (nothing
    // deleted outside recovery mode; "QVERR_INVALID_STORAGE_LOCATION_ID"
    // names the link and the logical path), ENOENT, ENOTDIR or ELOOP (a
    // symbolic link below the location root) with the physical path.
    std::unique_ptr<CExtDirIterator> ListDirectory(const char* pszPath, CApiError& error,
                                                   const ScanModeInfo& scanMode, CApiErrorHolder* pHolder);
    // The entry names of the logical directory merged over every location
    // where it is a real directory (no symbolic link below the root), each
    // listed in link mode; sorted, without repeats.  Links are not followed,
    // so an entry whose link is missing is named all the same.  False with
    // EINVAL for a refused path, ENOENT and the path when no location holds
    // the directory, or the system error and physical path of a location
    // where it could not be examined or opened (nothing is left out
    // quietly).
    bool ListDirectory(const char* pszPath, std::vector<std::string>& vNames, CApiError& error);
    // Whether the stored directory holds the description "_dirdesc"; a
    // directory with only ":dirdesc" gets it renamed to "_dirdesc" first
    // (RenameEntry: a link that leads to it is moved to the new name).
    // Errors of the checks and of the rename count as "no description".
    bool DirDescExists(const std::string& sDirectory);

    // ---- removal (trash.cpp, treeremoval.h) -------------------------------------
    // Deletes one physical file for good and credits its size and one entry
    // to the location nLocationId; an id that names no location still counts
    // as done (the search's error is cleared).
    bool DeleteFileAndAccount(int64_t nLocationId, const std::string& sPhysicalPath, CApiError& error);

    // ---- directories, imports, removal, moves and inspection of entries -------
    // (direntry.cpp, entryops.cpp)  Every logical path, old and new, must pass
    // CheckLogicalPath (EINVAL with the path); only GetFileStat and
    // CheckExists accept the empty path (the root).  The operations that take
    // an error holder hand every error to it (the event log without one); the
    // others set the caller's error.

    // Creates the directory and its missing levels, each level placed by
    // SelectDirectoryLocation in nExtGroup (the last on nRequiredId when that
    // is not 0), with a link file wherever a level leaves its parent's
    // location; every directory made and link written is charged where it
    // lies.  A last component ending with ".lnk" is refused
    // ("QVERR_EXTFS_INVALID_NAME"); a required id not in the location set
    // is EINVAL; an existing file at the path is EEXIST.  An existing
    // directory: true when nRequiredId is 0 or its location; on another
    // location false without a report, unless bReplaceElsewhere: then the
    // (empty) directory there is removed and made again on nRequiredId.
    // *ppLocation (null on failure) receives the directory's location;
    // *pbExisted whether it was there already.  A link written for a level
    // whose directory then cannot be made is deleted again.
    bool CreateDirectory(const char* pszPath, CApiErrorHolder* pHolder, long nExtGroup, int64_t nRequiredId,
                         bool bReplaceElsewhere, CStorageLocation** ppLocation = nullptr,
                         bool* pbExisted = nullptr);
    // Moves the outside file or directory sSource (an absolute physical
    // path) to the logical path on location nLocationId, with a link file in
    // the parent's location when that is another one.  A file charges its
    // size and one entry, a directory nBytesDelta and nFilesDelta.  An
    // existing path is EEXIST; a path without a parent component or an id
    // not in the location set EINVAL; a missing parent ENOENT with the
    // parent's path.  The link is written before the move and deleted again
    // when the move fails, so a failure leaves no link to a missing entry.
    bool ImportEntry(const char* pszPath, const std::string& sSource, int64_t nLocationId, CApiError& error,
                     int64_t nFilesDelta, int64_t nBytesDelta);
    // Moves the outside regular file sSource into storage at the logical
    // file path on location nLocationId (a rename on one file system, else
    // a copy and delete), charging its size and one file there.  False with
    // EEXIST when the target exists, ENOENT when its parent does not, or the
    // move's error; a symbolic link or other non-regular source is refused
    // (EINVAL) and left where it is.
    bool MoveIntoStorage(const char* pszPath, const std::string& sSource, int64_t nLocationId, CApiError& error);
    // Removes the file (DeleteOrTrashFile on its location: into the trash,
    // or deleted) and then the link file that led to it, credited to the
    // link's location.  The entry goes first, so a failure or a kill between
    // the two leaves at worst a link to a missing entry, which resolution
    // treats as an orphan, never an entry without its link.  A missing file
    // is done (true); a directory is refused (EISDIR).
    bool DeleteFile(const char* pszPath, CApiErrorHolder* pHolder, CStorageLocation* pStart = nullptr,
                    CExtFSPath* pPathCache = nullptr);
    // Removes the entry and everything below it on every location
    // (RemoveTreeEntry: the linked entry first, then its link; entries are
    // trashed or deleted; symbolic links are removed, never followed).  A
    // missing entry is done.  The first failure ends it with false; what was
    // removed stays removed and accounted.
    bool RemoveTree(const char* pszPath, CApiErrorHolder* pHolder, CStorageLocation* pStart = nullptr);
    // The same, but a failure on one location (or of the link) does not end
    // it: every location is tried and every error goes to the holder.  True
    // when none was met.
    bool RemoveTreeEverywhere(const char* pszPath, CApiErrorHolder& holder);
    // Gives the entry the new path on the location that holds it.  Order:
    // an existing file at the new path is removed (DeleteFile; a directory
    // there is refused); the new path's parent directories are made on the
    // entry's location; when the new parent lies on another location the new
    // link is written; the entry is renamed; then the old link is deleted.
    // Until the rename the entry is reachable by its old path, from then on
    // by its new one; a failed rename deletes the new link again.  A missing
    // old entry is ENOENT, a missing new parent "QVERR_PARENT_DIR_NOT_FOUND"
    // with the parent's path, a path below the other one EINVAL; equal paths
    // change nothing.
    bool RenameEntry(const char* pszNewPath, const char* pszOldPath, CApiErrorHolder* pHolder,
                     CStorageLocation* pNewStart = nullptr, CStorageLocation* pOldStart = nullptr);
    // A stored file's move within the layout (a generation given another
    // number): RenameEntry, but the new path's parent must exist already
    // ("QVERR_PARENT_DIR_NOT_FOUND" with the parent's path, nothing done).
    // The scan modes are those of the callers' walks (the default one
    // resolves as RenameEntry does).  Errors go to the holder.
    bool MoveEntry(const char* pszNewPath, const char* pszOldPath, CApiErrorHolder* pHolder,
                   const ScanModeInfo& newScanMode = g_DefaultScanModeInfo,
                   const ScanModeInfo& oldScanMode = g_DefaultScanModeInfo);
    // Gives the tree the new path on every location.  Order: an existing
    // tree at the new path is removed (RemoveTree); the new directory is made
    // on the old entry's location E (CreateDirectory, which writes the new
    // link); then on E, and after it on every other location in id order,
    // the old physical path is renamed to the new one (the empty new
    // directory is replaced by the rename itself; symbolic links are
    // renamed, never followed); last the old link is deleted.  The top of
    // the tree is reachable by its old path until E's rename and by its new
    // one from then on; a part lying on another location is reachable again
    // once its location's rename is done.  A failed rename puts the renames
    // done back, the last first, and leaves the new path an empty directory:
    // the tree stays whole under its old path.  A missing old entry is
    // ENOENT, a path below the other one EINVAL; equal paths change nothing.
    //
    // TreeMoveMode::Merge never removes what lies at the new path: the new
    // directory is made on E only when missing.  A tree that lies on E
    // alone goes in one rename when the new directory is empty.  Otherwise
    // the trees are merged by their links (treemerge.h): an old child whose
    // name is free is renamed on the location that holds it and linked from
    // the new directory's location when that is another (a child that is a
    // link keeps its location), a directory present on both sides is merged
    // child by child wherever each side's part lies, and a file (or link, or
    // other entry) present on both sides stays on both: the new one is
    // kept, the old one is left where it is and reported
    // ("QVERR_FILE_ALREADY_EXISTS" with the old path).  Once every part the
    // links lead to has moved, what the other locations still hold at the
    // old path is removed when empty or merged there on its own location;
    // E's old top goes last.  Every child is reachable by its old or its
    // new path at every moment.  Nothing is put back after a failure: each
    // rename is whole, what was moved stays moved and the rest stays at the
    // old path, so calling it again finishes the move.  The old link goes
    // once nothing is left at the old path on any location.  An old path
    // that is not a directory is ENOTDIR.
    enum class TreeMoveMode { Replace, Merge };
    bool MoveTree(const char* pszNewPath, const char* pszOldPath, CApiErrorHolder* pHolder,
                  TreeMoveMode eMode = TreeMoveMode::Replace);

    // The kind and size of a stored entry.
    struct EntryStat {
        bool bIsDirectory = false;
        int64_t nSize = 0;  // the directory's own size for a directory
    };
    // Stat of the entry on its location; a missing entry is ENOENT.
    bool GetFileStat(const char* pszPath, EntryStat& stat, CApiError& error, CStorageLocation* pStart = nullptr);
    // True exactly when the entry exists; a missing entry sets ENOENT, a
    // failed resolution its error.
    bool CheckExists(const char* pszPath, CApiError& error, CStorageLocation* pStart = nullptr,
                     const ScanModeInfo& scanMode = g_DefaultScanModeInfo, CApiErrorHolder* pHolder = nullptr);
    // Cuts or extends the file to nNewSize bytes and charges or credits the
    // difference to its location.  A missing file is ENOENT, a negative size
    // EINVAL.
    bool TruncateFile(const char* pszPath, int64_t nNewSize, CApiError& error, CExtFSPath* pPathCache = nullptr);

    CBasicPathManager* GetOwner() const { return m_pOwner; }

private:
    // Checks the path, takes the snapshot and resolves the path from pStart;
    // rpEntry: the holder.  A missing entry fails with ENOENT and the path.
    bool LocateExisting(const char* pszPath, bool bAllowEmpty, CStorageLocation* pStart,
                        const ScanModeInfo& scanMode, CApiErrorHolder* pHolder, CStorageLocation*& rpEntry,
                        CApiError& error);
    // The start of RenameEntry and MoveTree (entryops.cpp): both paths
    // checked, the snapshot taken, the old entry found (ENOENT otherwise)
    // and, unless both paths name one entry (bSame), the new path resolved.
    struct EntryPair {
        LocationMap map;
        std::string sOld;
        std::string sNew;
        CStorageLocation* pEntry = nullptr;
        CStorageLocation* pOldLink = nullptr;
        CStorageLocation* pNewEntry = nullptr;
        CStorageLocation* pNewLink = nullptr;
        bool bSame = false;
    };
    // MoveTree's TreeMoveMode::Merge after ResolveEntryPair.
    bool MergeTree(const EntryPair& pair, CApiErrorHolder* pHolder);
    bool ResolveEntryPair(const char* pszNewPath, const char* pszOldPath, CStorageLocation* pNewStart,
                          CStorageLocation* pOldStart, EntryPair& pair, CApiError& error, CApiErrorHolder* pHolder);
    // Snapshot of the map; an empty set fails with
    // "QVERR_INVALID_STORAGE_LOCATION_ID".
    bool TakeLocationMap(LocationMap& map, CApiError& error);
    // Checks the file path, takes the map and resolves the path (rpEntry: the
    // start location in, the holder out); an existing file fails with
    // "QVERR_FILE_ALREADY_EXISTS" unless bMayExist.
    bool ResolveFile(const char* pszPath, bool bMayExist, LocationMap& map, CStorageLocation*& rpEntry,
                     CStorageLocation*& rpLink, CApiError& error, const ScanModeInfo& scanMode,
                     CApiErrorHolder* pHolder);
    void SumUsage(int64_t& nUsed, int64_t& nCapacity);
    // Resolves the parent of a logical path (the default location for a path
    // of one component); a missing parent is "QVERR_PARENT_DIR_NOT_FOUND".
    bool LocateParent(const LocationMap& map, const CExtFSPath& path, const char* pszPath,
                      CStorageLocation*& rpParent, CApiError& error, CExtFSPath* pPathCache);
    // Creates root(location) + the parent directories of the path and counts
    // the directories created on the location.
    bool CreateParentDirectories(CStorageLocation& location, const CExtFSPath& path, CApiError& error);
    // Recovery after a walk ended at a bad link: the link's error is
    // reported, the link deleted and its directory relinked with the
    // location holding it as home; then the path is walked again from the
    // lowest-id location, failing at the first link that cannot be followed.
    bool RecoverFromBadLink(const LocationMap& map, CExtFSPath& path, const char* pszPath, LinkWalkState& state,
                            bool bNameLogicalPath, CApiError& error, const ScanModeInfo& scanMode,
                            CApiErrorHolder* pHolder);
    // Recovery after a resolution: an entry missing where its walk ended is
    // linked to the highest-id other holder (or its wrong link deleted), a
    // link to nothing is deleted, and copies of a file on other locations go
    // to their trash ("QVERR_RECOVERY_DUPLICATE").
    void RecoverEntryCopies(const LocationMap& map, const CExtFSPath& path, CStorageLocation* pCurrent,
                            CStorageLocation*& rpEntry, CStorageLocation*& rpLink, CLinkTargetSet* pTargetSet,
                            CApiErrorHolder* pHolder);

    // Under m_reloadMutex: the fill and the merge of loadlocations.cpp, and
    // the set put in place (the old one deleted after m_mutex is released).
    bool FillLocked(CApiError& error);
    bool MergeLocked(CApiError& error);
    void ReplaceLocked(CStorageLocation* pDefault, const std::vector<CStorageLocation*>& vList,
                       int64_t nCounterSteps);

    CBasicPathManager* m_pOwner = nullptr;
    // Held for a whole fill, reload, clear or replacement of the location
    // set: the database's locks (its queries) and m_mutex come under it.
    std::mutex m_reloadMutex;
    CStorageLocation* m_pDefaultLocation = nullptr;
    std::vector<CStorageLocation*> m_vLocations;
    std::atomic<int64_t> m_nChangeCounter{1};
    // Guards the location set while it is copied, appended to or swapped;
    // a leaf (the old set is deleted after it is released).
    std::mutex m_mutex;
    std::vector<float> m_vFillLevels;
};

}  // namespace extendfs
