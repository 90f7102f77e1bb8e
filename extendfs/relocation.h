// Moving stored entries off a storage location, and taking them out of the
// extended file system.
//
// A location that is retired or suspended is emptied entry by entry: each
// call of RelocateDirectoryTree moves one logical entry off the source
// location into the locations of another extension group (a file by copying
// it through a stored-file writer, a directory by making it anew and
// re-pointing the link files) and names the directory's children, so that the
// caller walks the tree depth first, checks its stop request between entries
// and reports progress.  RelocateTree is that walk.
//
//   CSimpleStoppable activity;            // any IStoppableErrorHolder
//   int64_t nBytes = 0;
//   bool bOk = extendfs::RelocateTree(manager, "data/1/2/3", nSourceId, nGroup, nullptr, activity, nBytes);
//
// Every entry stays reachable by its logical path at every step, a kill
// included: a file is replaced by its copy only at the writer's commit (which
// removes the source copy after the parent's link names the new place); a
// directory's new copy and every link in it are written before the parent's
// link moves to it, and the source's link files go only after that.  Calling
// again for an entry that has left the source finds nothing and succeeds.
// RelocateTree takes the same steps in batches, each forced to disk before
// the links that lead to it are written and before the source's copies go.
//
// Usage: every directory made, link written or deleted and file copied,
// committed, trashed or removed is charged or credited where it lies, so the
// counters equal a rescan of each location.
//
// Threads: each call runs in the caller's thread on a snapshot of the
// location map; the location set must not be replaced meanwhile (see
// CExtendFSManager).  No lock of this file is held across a file operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extendfs/extendfsmanager.h"
#include "extendfs/relocationbatch.h"

class CApiError;
class CApiErrorHolder;
class IStoppableErrorHolder;

namespace extendfs {

// Size of the copy buffer: a stop request is looked at before each block.
constexpr int32_t kRelocationBlockSize = 65536;
// Files up to this size stay beside their parent when the parent's location
// is in the target group; larger ones go where the file chooser sends them.
constexpr int64_t kRelocationSmallFileSize = 4096;

// The location that holds the logical path, following link files from the
// first location of the map (lowest id), or from pStart when given (then only
// the link of the last component, in pStart, is looked at).  With a single
// location no link file is looked for.  rpHolder: the holder, null when the
// entry does not exist (the result is true all the same).  False when a
// path cannot be tested, a link cannot be read, or a link names a location
// not in the map ("QVERR_INVALID_STORAGE_LOCATION_ID" with the link's path);
// a path CheckLogicalPath refuses is EINVAL.
bool LocatePath(const LocationMap& map, const std::string& sPath, CStorageLocation*& rpHolder, CApiError& error,
                CStorageLocation* pStart = nullptr);

// Moves the logical entry sPath off location nSourceId into extension group
// nGroup; see the calling protocol in RelocateTree.  pHint: the location of
// the parent's holder (null for the top of a walk: it is then looked up).
// rpHolder: where the entry lies now (its new location when it was moved);
// vNames: the children the caller walks next (cleared first; a directory's
// entries on the source that are not link files); rnBytes: bytes copied
// (set to 0 first).
//
// - Source not loaded, already in nGroup, or the entry not on it: true,
//   nothing done.
// - A directory whose own copy is on the source: a new directory on the
//   location the directory chooser picks in nGroup, a link in it for each
//   child (to the source for the entries of the source's copy, the source's
//   own links copied; two or more are written unforced, then the new
//   location's file system is forced to disk once for all of them), then
//   the parent's link names the new directory (or is removed when the
//   parent lies there), then the source's link files are deleted.  A
//   failure before the parent's link has moved (making the directory,
//   reading a source link, writing a link into the new directory, forcing
//   them to disk, moving the parent's link) ends the call false with the
//   source's links in place.  A directory copy on the source without
//   children is removed.
// - A file on the source: copied in blocks of kRelocationBlockSize through a
//   stored-file writer and committed; a stop, a read or write failure
//   discards the copy and leaves the source file as it was.  A file whose
//   link structure leads to another location is a leftover: trashed.
// - A copy of the entry that an interrupted call left on a location of
//   nGroup (a directory made, a file moved into place before its link) is
//   taken again before any chooser is asked.
// - A location chosen outside nGroup (the group has no room) is refused
//   ("QVERR_RELOCATION_NO_TARGET_LOCATION" with the group and the path):
//   nothing is moved.
// Every error goes to activity.AddError; the result says whether to go on.
bool RelocateDirectoryTree(CExtendFSManager& manager, const std::string& sPath, int64_t nSourceId, int64_t nGroup,
                           CStorageLocation* pHint, CStorageLocation*& rpHolder, std::vector<std::string>& vNames,
                           int64_t& rnBytes, IStoppableErrorHolder& activity);

// One entry of RelocateDirectories: the path, target group and hint as
// RelocateDirectoryTree takes them, and what that call would give back (bOk
// its result).
struct DirectoryRelocation {
    std::string sPath;
    int64_t nGroup = 0;
    CStorageLocation* pHint = nullptr;
    bool bOk = false;
    CStorageLocation* pHolder = nullptr;
    std::vector<std::string> vNames;
    int64_t nBytes = 0;
};

// RelocateDirectoryTree for each entry, in order, to the same end, with one
// forcing to disk for all of them instead of one for each: every directory
// whose own copy lies on the source is made anew and filled with its links
// unforced and its parent's new link is written to a temporary file; then
// the file systems written are forced to disk once; then each parent's link
// moves (or goes), and, when any of them had links of its own on the
// source, the parents' file systems are forced once more before the
// source's links go.  Other entries (files, directories without their own
// copy on the source) take their single step at once.  The entries must not
// lie inside one another.  A failure fails the entries it touches, each
// reported with its path: a failed first forcing every directory made,
// before any parent's link has moved; a failed second one every directory
// whose parent's link moved, with the source's links left in place.
void RelocateDirectories(CExtendFSManager& manager, int64_t nSourceId, std::vector<DirectoryRelocation>& entries,
                         IStoppableErrorHolder& activity);

// What a caller of RelocateTree follows the walk by.
class IRelocationProgress {
public:
    // Asked before each entry: true ends the walk there, the stop reported
    // to the activity by the callee.
    virtual bool StopBeforeEntry(const std::string& sPath) = 0;
    // Each entry whose step succeeded (one that needed nothing included), in
    // walk order, with the bytes copied for it; a small file copied with its
    // directory is told before the directory, and before the batch that
    // holds it is published.
    virtual void EntryRelocated(const std::string& sPath, int64_t nBytes) = 0;

protected:
    ~IRelocationProgress() = default;
};

// The whole walk below sPath (sPath included), to the same end as calling
// RelocateDirectoryTree by its protocol: before each entry the stop request
// is looked at ("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP" with the path);
// each entry is relocated, then each of its children with the entry's
// holder as the hint, depth first, stopping at the first failure; after all
// children of a directory succeeded the directory is relocated once more
// with its first hint, which removes the emptied source copy.  rnBytes:
// bytes copied in all (added to).  Safe to run again after a failure, a stop
// or a kill.
//
// In batches of nBatchEntries directories and files (relocationbatch.h): a
// directory whose own copy is on the source is made anew with its small
// files copied straight into it and links to the source for the rest, and
// nothing leads to it until the batch is flushed, which forces the new
// copies to disk before the parents' links move and the links before the
// source's copies go: a sync per batch and file system, not per file.  The
// result on disk and in the counters is that of the single calls.  A
// failure or a stop ends the walk after the batch is flushed (the copies of
// a directory whose step was cut short are deleted again), so each file
// lies in one place; after a kill the unpublished new copies stay where no
// path leads, and a run again takes them again.
//
// pProgress: when given, asked before each entry instead of the activity's
// stop request (and not before a directory's second step), and told each
// entry relocated.
bool RelocateTree(CExtendFSManager& manager, const std::string& sPath, int64_t nSourceId, int64_t nGroup,
                  CStorageLocation* pHint, IStoppableErrorHolder& activity, int64_t& rnBytes,
                  size_t nBatchEntries = kRelocationBatchEntries, IRelocationProgress* pProgress = nullptr);

// Moves the stored file sPath out of the storage to the absolute path
// sDestination (into it, under the last component of sPath, when it is an
// existing directory).  pParent: a location known to hold the entry's
// parent, or null.  The holder is credited what left it (the file's size and
// one entry); then the link file that led to the entry is deleted and
// credited.  A directory is refused (EISDIR): parts of it may lie on other
// locations behind links.  A failure of the move changes nothing; every
// error goes to the holder (null: the event log).
bool MoveEntryOut(CExtendFSManager& manager, const std::string& sDestination, const std::string& sPath,
                  CApiErrorHolder* pHolder, CStorageLocation* pParent = nullptr);

// Copies the stored file sPath to the absolute path sDestination (into it
// when it is an existing directory).  Nothing is accounted, no link touched.
bool CopyEntryOut(CExtendFSManager& manager, const std::string& sDestination, const std::string& sPath,
                  CApiErrorHolder* pHolder);

}  // namespace extendfs
