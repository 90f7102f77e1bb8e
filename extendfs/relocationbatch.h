// The deferred half of the relocation walk (RelocateTree): directories made
// anew on a location of the target group, filled there with copies of their
// small files and with links for everything else, whose parents' links do
// not name the new copies yet, so that no reader finds them.  A flush
// publishes them together, in an order that keeps every entry reachable at
// every step, a kill or a crash included:
//
//   1. every parent's new link is written to a temporary file;
//   2. the file systems of the locations written to are forced to disk once
//      (the copies, the links in the new directories, the temporary links);
//   3. the parents' links move into place (or go, where the parent lies on
//      the new location), in walk order, parents before their children;
//   4. the file systems holding those links are forced to disk once more;
//   5. only then are the source's copies of the published directories (their
//      files and link files) deleted or trashed;
//   6. the directories whose walk has ended are relocated once more
//      (RelocateDirectoryTree), which removes their emptied source copies.
//
// Before step 3 the source's copies are what every path reaches; a flush
// that fails at a step reports the error and ends there: what was not
// published stays on the source, and a later walk takes the new copies
// again.  A batch belongs to one walk and one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/platformfs.h"

class IStoppableErrorHolder;

namespace extendfs {

class CExtendFSManager;
class CStorageLocation;

// Entries (directories made and files copied) a batch holds before the walk
// flushes it: each flush forces the file systems written to twice, which
// costs what the whole file system has unwritten, so the batches are large.
constexpr size_t kRelocationBatchEntries = 16384;

class CRelocationBatch {
public:
    // nLimit: entries before IsFull (at least 1).
    CRelocationBatch(CExtendFSManager& manager, int64_t nSourceId, int64_t nGroup, IStoppableErrorHolder& activity,
                     size_t nLimit = kRelocationBatchEntries);
    CRelocationBatch(const CRelocationBatch&) = delete;
    CRelocationBatch& operator=(const CRelocationBatch&) = delete;

    // A directory sRel made anew on pNew, complete with its links and the
    // copies of vFiles (their names in it, with the source's examination of
    // each); pHint: the location of the link that leads to it (it names
    // pNew once published, or goes when pHint is pNew); vSourceLinks: the
    // names of the link files in the source's directory, which go with the
    // source's copies.
    struct Directory {
        std::string sRel;
        CStorageLocation* pHint = nullptr;
        CStorageLocation* pNew = nullptr;
        std::vector<std::string> vSourceLinks;
        std::vector<std::pair<std::string, platformfs::_tag_stat_struct>> vFiles;
    };
    void AddDirectory(CStorageLocation& source, Directory directory);
    // Whether the directory sRel is held, unpublished.
    bool HoldsDirectory(const std::string& sRel) const;
    // A file of the held directory sDirRel copied to where the directory's
    // new copy leads: the source's copy (examined st) goes with the others
    // (nothing happens when the directory is not held).
    void AddSourceCopy(const std::string& sDirRel, const std::string& sName, const platformfs::_tag_stat_struct& st);
    // A directory whose walk ended without a failure: relocated once more
    // with its first hint after the flush that publishes what lies below it.
    void AddFinished(const std::string& sPath, CStorageLocation* pHint);

    bool IsEmpty() const { return m_vDirectories.empty() && m_vFinished.empty(); }
    bool IsFull() const { return m_nEntries >= m_nLimit; }
    // Steps 1 to 6 above; true with nothing held.  False at the first step
    // that failed (the error handed to the activity); the batch is empty
    // afterwards either way.
    bool Flush();

private:
    // The held directory's index, or the count when it is not held.
    size_t FindDirectory(const std::string& sRel) const;
    bool SyncLocations(const std::set<CStorageLocation*>& locations);
    // Deletes the source's copies of the directory (step 5); failures are
    // reported and the others still go.
    void RemoveSourceCopies(const Directory& directory);

    CExtendFSManager& m_Manager;
    const int64_t m_nSourceId;
    const int64_t m_nGroup;
    IStoppableErrorHolder& m_Activity;
    const size_t m_nLimit;
    CStorageLocation* m_pSource = nullptr;
    std::vector<Directory> m_vDirectories;
    std::vector<std::pair<std::string, CStorageLocation*>> m_vFinished;
    // Locations written to since the last flush.
    std::set<CStorageLocation*> m_Written;
    size_t m_nEntries = 0;
};

}  // namespace extendfs
