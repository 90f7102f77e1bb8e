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
#include <mutex>
#include <string>
#include <vector>

#include "extendfs/binaryfile.h"
#include "extendfs/extfspath.h"
#include "extendfs/scanmode.h"
#include "extendfs/storagelocation.h"
#include "extendfs/storedfilewriter.h"

class CApiError;
class CApiErrorHolder;
class CBasicPathManager;

namespace extendfs {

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
    // Deletes every location; open stored files stop working.
    void ClearLocations();
    // Takes ownership of the default and the listed locations.
    void SetStorageLocations(CStorageLocation* pDefault, const std::vector<CStorageLocation*>& vList);
    // Takes ownership; the change counter stays.
    void AddLocation(CStorageLocation* pLocation);
    void SetFillLevels(const std::vector<float>& vLevels);
    std::vector<float> GetFillLevels();
    int64_t GetChangeCounter() const { return m_nChangeCounter.load(); }
    void GetLocationMap(LocationMap& map);
    // The location of the id, or null with "QVERR_INVALID_STORAGE_LOCATION_ID".
    CStorageLocation* FindLocation(int64_t nId, CApiError& error);
    CStorageLocation* GetDefaultLocation();

    // ---- usage --------------------------------------------------------------
    void GetLocationList(std::vector<StorageLocationInfo>& vList);
    void SetLocationUsage(const std::vector<StorageLocationInfo>& vList);
    void TakeUsageDeltas(std::vector<LocationUsageDelta>& vList);
    void ApplyLocationUsage(const std::vector<LocationUsageDelta>& vList);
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
    // Every location of the map in ascending id order; returns whether the
    // answer is exact (never without a link-target set).
    bool SelectLocationsForPath(const LocationMap& map, std::vector<CStorageLocation*>& vOut,
                                const char* pszPath, CLinkTargetSet* pTargetSet);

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
    // nOffset.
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

    // ---- listing and inspecting ---------------------------------------------
    // The entry names of a logical directory, merged over every location
    // that holds it (a link file counts as the entry it links; "." and ".."
    // left out), sorted and without repeats.  False with ENOENT and the path
    // when no location holds the directory.
    bool ListDirectory(const char* pszPath, std::vector<std::string>& vNames, CApiError& error);
    // Whether the stored directory holds the description "_dirdesc"; a
    // directory with only ":dirdesc" gets it renamed to "_dirdesc" first.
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
    bool MoveTree(const char* pszNewPath, const char* pszOldPath, CApiErrorHolder* pHolder);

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

    CBasicPathManager* m_pOwner = nullptr;
    CStorageLocation* m_pDefaultLocation = nullptr;
    std::vector<CStorageLocation*> m_vLocations;
    std::atomic<int64_t> m_nChangeCounter{1};
    std::mutex m_mutex;
    std::vector<float> m_vFillLevels;
};

}  // namespace extendfs
