// The directory entries (idcacheentry.h) of the directories one activity
// works on, over the backup set's id cache (idcache.h), so that going back to
// a directory costs no file access.  Changed entries are written back to the
// "_id_cache" file when they leave the cache (eviction, Drop does not write)
// or when the activity saves or flushes the cache.
//
// Keys are 64-bit: a directory whose ids the id cache's records cannot hold
// (past 2^31) is cached on its own, never found under the ids it would be
// cut to, and never written back.
//
// Limit: how many directories stay cached while nobody else holds their
// entries.  Get trims before it adds, so after a miss the cache holds up to
// limit + 1 directories; Insert trims after it adds.  An entry that someone
// besides the cache holds is never evicted, so the count can stay above the
// limit.  Eviction order: cachelist.h.
//
// Failures: Get never reports one (every failure to load the id cache or to
// read a record is an empty answer; the caller builds the entry afresh).  A
// failed write-back (eviction, SaveChanged, FlushChanged) or removal (Drop)
// goes to the owning activity's error holder, always with an error number (a
// write the id cache refuses without one because it is closed or read-only
// gets "QVERR_FILE_ALREADY_CLOSED" or "QVERR_ID_CACHE_READ_ONLY"), and the
// operation goes on with the next directory.  Only Get loads the id cache: before the first Get a
// write-back fails ("QVERR_FILE_ALREADY_CLOSED") and Drop removes nothing from
// the file.  An evicted entry whose write-back failed is gone from the cache;
// its record on disk keeps the older content, and the id cache stays
// untrusted (in use) for the rest of this object's life: after any failed
// write-back or removal, FlushChanged(true) closes without declaring the
// file trusted, so a stale record carrying the current backup time is never
// trusted.
//
// Thread safety: every operation holds the cache's mutex for its whole run.
// Lock order: the cache's mutex, then the id cache's mutex (inside its
// operations), then an entry's mutex (read for the changed flag, or inside
// the id cache's operations).  A thread holding an entry's mutex must not
// call into the cache.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "system/stores/cachelist.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"

class CApiError;
class CApiErrorHolder;
class CBasicPathManager;

class DirEntryCache {
public:
    using Clock = stores::CacheClock;

    // pActivity receives the errors of write-backs and removals (not null);
    // the id cache of the three ids is made with the mode
    // (CBackupIDCache::MODE_READ or MODE_READ_WRITE) and the path manager and
    // loaded by the first Get.  pActivity and pPathManager outlive the cache.
    DirEntryCache(CApiErrorHolder* pActivity, int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int nMode, int nLimit,
                  CBasicPathManager* pPathManager, Clock clock = Clock());
    // FlushChanged(false), then lets go of the id cache (its last holder's
    // release closes it without force).
    ~DirEntryCache();
    DirEntryCache(const DirEntryCache&) = delete;
    DirEntryCache& operator=(const DirEntryCache&) = delete;

    // The directory's entry: the cached one (its last use stamped), else the
    // id cache's record when it carries nBackupTime (then cached, after a
    // trim).  Empty when there is none or it cannot be read.
    std::shared_ptr<CBackupIDCacheDirEntry> Get(int64_t nApplicationId, int64_t nDirectoryId, int64_t nBackupTime);
    // Caches an entry the caller made, then trims.  When the directory is
    // cached already, only its last use is stamped and the cached entry
    // stays: that one is returned, and the caller must work on it instead of
    // its own (else its changes would never be written).  Likewise when the
    // id cache holds a record of the directory with pEntry's backup time
    // (written back since the caller's Get missed): that record is cached
    // and returned.  Otherwise pEntry is returned.  A null pEntry caches nothing (returns the cached entry or
    // null).
    std::shared_ptr<CBackupIDCacheDirEntry> Insert(int64_t nApplicationId, int64_t nDirectoryId,
                                                   const std::shared_ptr<CBackupIDCacheDirEntry>& pEntry);
    // Forgets the directory (its entry is not written back) and removes its
    // record from the id cache whether or not it was cached.
    void Drop(int64_t nApplicationId, int64_t nDirectoryId);
    // Writes back every changed entry, in list order, then empties the cache
    // and closes the id cache (Reset with the force flag: with force the file
    // is declared trusted again, unless a write-back or removal of this cache
    // failed).
    void FlushChanged(bool bForce);
    // Writes back every changed entry, in list order; the entries stay cached
    // and the id cache stays open.
    void SaveChanged();

    int Count();
    // The id cache the entries are written to (shared with the cache).
    std::shared_ptr<CBackupIDCache> IdCache() const { return m_pIdCache; }

private:
    using Node = stores::CachedNode<int64_t, CBackupIDCacheDirEntry>;

    // Under the mutex: evicts, in eviction order, directories whose entries
    // nobody else holds while the count exceeds the limit, writing changed
    // ones back first.
    void Trim();
    // Under the mutex: writes the entry back when its changed flag is set; a
    // failure goes to the activity with error (cleared first).
    void WriteBackLocked(const Node& node, CApiError& error);
    // Under the mutex: hands a failed write of the id cache to the activity.
    void ReportLocked(CApiError& error);

    // Held for each whole operation; the id cache's mutex and entries'
    // mutexes come under it (see "Lock order" above).
    std::mutex m_mux;
    CApiErrorHolder* m_pActivity;
    std::shared_ptr<CBackupIDCache> m_pIdCache;
    std::list<Node> m_Nodes;
    int32_t m_nCount = 0;
    int32_t m_nLimit;
    Clock m_Clock;
    // A write-back or removal failed: the file must not be declared trusted.
    bool m_bWriteFailed = false;
};
