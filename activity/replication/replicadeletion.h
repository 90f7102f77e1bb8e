// The receiving side's deletions during a backup-set replication: what the
// sending server no longer holds leaves the replica here.
//
//   DeleteStoredGeneration   one stored generation (or a directory's
//                             archive stub), its delta chain kept
//                             restorable: the generation is hidden under its
//                             negative number for its dependent, or the
//                             dependent is rebuilt self-contained first; the
//                             hidden generations nothing needs any more go
//                             with it; library files are handed to the
//                             library worker; the sizes removed are taken off
//                             the set's backup size.
//   CompareReplicaLevel       the comparison of the sender's list of one
//                             level (set root, application or directory)
//                             with what the replica holds there: what the
//                             sender must send, and what goes.
//   ReplicationRecvDelFile      the receive session's one deletion work item:
//                             queued deletions of applications, directories,
//                             generations and archive stubs, worked off by
//                             any number of the session's workers.
//
// Invariants:
// - While the client's delete lock is set (SReplicaSet::nDeleteLock not 0)
//   nothing is deleted: every deletion asked for adds one warning
//   "QVERR_DELETE_LOCKED_DENY_DELETION" naming the lock value and the path.
// - Ids are checked before a path is built from them: an application or
//   directory id below 0, a file id below -1, a generation below 1 of a
//   file id of 1 or more are "QVERR_INVALID_DIR_LOCATION" and delete
//   nothing (no peer removes a hidden generation or a whole set this way).
// - A generation whose headers cannot be read is reported and kept.
// - A dependent is relinked to a hidden generation only after the move
//   succeeded; a failed relink puts everything back and the dependent is
//   rebuilt instead (recycle::HideGeneration, shared with the backup
//   session's deletions).  A rebuild broken off by a stop, or one whose new
//   file could not be committed, deletes nothing and reports no size.
// - Sizes follow what really left the storage: stored bytes of each file
//   deleted (a hidden delta's only while configuration id 13 is off, as the
//   set's sizes count them), protected bytes of live generations only.
//
// Works on the live storage (g_sPathManager).  No lock of its own but the
// deletion item's queue mutex (a leaf); the caller holds the set's lock.
// Generations of one file reach DeleteStoredGeneration from one thread at
// a time (the file's data item), so the links of one chain are never
// rewritten by two calls at once.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CDirStore;
class DirEntryCache;
class FileStoreCache;
class IStoppableErrorHolder;

namespace replica {

// The backup set being received, as its session holds it.
struct SReplicaSet {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetId = 0;
    // The director's delete lock value of the client (CheckDeleteLock),
    // read once when the session started.
    int32_t nDeleteLock = 0;
    // The session's caches; either may be null.
    FileStoreCache* pFileStores = nullptr;
    DirEntryCache* pDirEntries = nullptr;
    // The set's directory store (may be null): a deleted directory or
    // application leaves it too.
    CDirStore* pDirStore = nullptr;
    // Receives every failure and is asked whether to stop; not null.
    IStoppableErrorHolder* pActivity = nullptr;
};

// One deletion: 0 stands for the whole level ((a, 0, 0, 0) the application,
// (a, d, 0, 0) the directory); file id -1 with the archive stub's push time
// as generation is the directory's archive stub.
struct SReplicaDeletion {
    int64_t nApplicationId = 0;
    int64_t nDirectoryId = 0;
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
    bool operator==(const SReplicaDeletion& o) const
    {
        return nApplicationId == o.nApplicationId && nDirectoryId == o.nDirectoryId && nFileId == o.nFileId &&
               nGeneration == o.nGeneration;
    }
};

// Deletes one generation (a, d, f, g) of the set, or with f -1 the
// directory's archive stub (the delete lock not consulted, no size).
// Failures go to the activity; nothing is returned.
void DeleteStoredGeneration(const SReplicaSet& set, int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                             int64_t nGeneration);

// One (id, value) pair of a level: (file id, generation) or (-1, push time)
// in a directory, (element id, element value) of the id walk at the set
// root and at an application.
using ReplicaPair = std::pair<int64_t, int64_t>;

// Compares the sender's list of level (a, d) with the pairs the replica
// holds there.  answer: the listed items the sender must send (at the root
// and an application every listed item, in a directory those not held),
// in list order.  deletions: what only the replica holds, largest pair
// first, as deletion entries (the root: applications; an application:
// directories; a directory: generations, and its archive stub unless the
// list names a new one).  An empty list at the root or an application
// deletes nothing: a set emptied at the source comes as a replicated
// deletion of the set, never as an empty list; when something would have
// gone, the warning "QVERR_REPLICA_EMPTY_LEVEL_LIST" naming sLevelPath goes
// to pActivity (may be null).
void CompareReplicaLevel(int64_t nApplicationId, int64_t nDirectoryId, const std::vector<ReplicaPair>& listed,
                         std::set<ReplicaPair> held, const std::string& sLevelPath, IStoppableErrorHolder* pActivity,
                         std::vector<ReplicaPair>& answer, std::vector<SReplicaDeletion>& deletions);

// What the deletion item needs of the receive session besides the set.
class IReplicaSession {
public:
    virtual ~IReplicaSession() = default;
    virtual const SReplicaSet& ReplicaSet() = 0;
    // The pair (a, b) leaves the cached entry of directory (application,
    // directory), when the session has one.
    virtual void RemoveDirEntry(int64_t nApplicationId, int64_t nDirectoryId, int64_t a, int64_t b) = 0;
};

// The receive session's deletion work item.  Queue appends under the item
// mutex; Process works off the queue until it is empty; any number of
// workers may run Process at once, each taking the next entry.
class ReplicationRecvDelFile {
public:
    ReplicationRecvDelFile() = default;
    ReplicationRecvDelFile(const ReplicationRecvDelFile&) = delete;
    ReplicationRecvDelFile& operator=(const ReplicationRecvDelFile&) = delete;

    void Queue(const SReplicaDeletion& entry);
    // Always true: deletions of levels may overlap.
    bool CanProcess() const { return true; }
    void Process(IReplicaSession& session);
    // Entries queued and not taken; workers inside Process.
    int64_t QueuedCount();
    int64_t BusyCount();

private:
    struct SSums {
        int64_t nStored = 0;
        int64_t nProtected = 0;
    };
    bool Take(SReplicaDeletion& entry);
    void Handle(IReplicaSession& session, const SReplicaSet& set, int32_t nLock, const SReplicaDeletion& entry);
    void DeleteDirectory(IReplicaSession& session, const SReplicaSet& set, int64_t nApplicationId,
                         int64_t nDirectoryId, SSums& sums);
    void DeleteApplication(IReplicaSession& session, const SReplicaSet& set, int64_t nApplicationId, SSums& sums);
    // Drops the level's entry from the set's directory store (a failure
    // goes to the activity).
    static void ForgetDescription(const SReplicaSet& set, int64_t nApplicationId, int64_t nDirectoryId);

    std::mutex m_Mutex;  // a leaf: the queue and the counts
    std::deque<SReplicaDeletion> m_Queue;
    int64_t m_nBusy = 0;
};

}  // namespace replica
