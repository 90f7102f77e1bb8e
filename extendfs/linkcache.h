// The link cache: which storage location holds each account, client and
// backup-set directory of the stored-data layout, so that path resolution
// can start below the levels it already knows instead of reading link files
// level by level.  What it learns is made durable in batches: a stand-alone
// server or the director writes the table extfs_root_cache of the system
// database (the root cache); a leaf node of a cluster hands its batch to a
// sender its caller gives (the cluster posts it to the director, which
// merges it into its own cache and writes it with its next flush).
//
// Keys: the account directory is (account, 0, 0), a client directory
// (account, client, 0), a backup-set directory (account, client, set).  The
// cache starts empty and on; the table is never read back into it.
//
//   extendfs::g_ExtLinkCache.Insert(nAccount, nClient, 0, pLocation->GetId());
//   int64_t nLocation = extendfs::g_ExtLinkCache.Lookup(nAccount, nClient, 0);   // 0: ask the links
//
// Every member may be called on any thread; each takes the cache's mutex
// only for its own bookkeeping, never during database or network work.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace extendfs {

struct LinkCacheKey {
    int64_t nAccount = 0;
    int64_t nClient = 0;
    int64_t nSet = 0;
    // Account, then client, then set.
    bool operator<(const LinkCacheKey& other) const;
    bool operator==(const LinkCacheKey& other) const = default;
};

// One entry of a flushed batch.
struct LinkCacheEntry {
    int64_t nAccount = 0;
    int64_t nClient = 0;
    int64_t nSet = 0;
    int64_t nLocationId = 0;
};

// A leaf node's way to the director: handed the batch (in key order, never
// empty) and may not keep a reference to it.  It must not wait for an
// answer.  False when it had no way to send (no director link): the flush
// puts the batch back; true once handed on, whatever becomes of it.
using LinkCacheSender = std::function<bool(const std::vector<LinkCacheEntry>& entries)>;

class CLinkCache {
public:
    // Seconds that must pass after a flush (or a Clear) before the next
    // flush takes the pending entries.
    static constexpr time_t kFlushIntervalSeconds = 120;

    // With the cache on: a key already cached with this location changes
    // nothing; a new key, or a known one with another location, is cached
    // with this location and becomes pending (replacing an earlier pending
    // location).  With the cache off nothing is learnt.
    void Insert(int64_t nAccount, int64_t nClient, int64_t nSet, int64_t nLocationId);
    // Insert for every entry (the director, for a leaf's batch).
    void Merge(const std::map<LinkCacheKey, int64_t>& entries);
    // The cached location id; 0 when the cache is off, when configuration
    // value -16 (configid::kLinkCacheLookups) is 0, or when the key is not
    // cached.
    int64_t Lookup(int64_t nAccount, int64_t nClient, int64_t nSet);
    // Forgets every cached and pending entry and restarts the flush
    // interval from now.
    void Clear();
    // Switches the cache on or off; what is cached stays (Lookup answers 0
    // while off).
    void SetEnabled(bool bEnabled);
    bool IsEnabled() const;

    // The flush of one tick of the file-system flush thread, tNow the
    // current time.  Does nothing (false) while the last flush or Clear is
    // kFlushIntervalSeconds old or younger.  Otherwise takes every pending
    // entry and:
    //  - bServingNode (a stand-alone server or the director): writes them,
    //    in key order, to extfs_root_cache on one connection of the
    //    process's system database (WriteRootCache: batches of
    //    kRootCacheBatchEntries, one transaction each): a key without a row
    //    is inserted, a row of location 0 filled in; a row with another
    //    location gets the warning
    //    "QVERR_DETECT_MODIFIED_EXTLINK" (type 0x201: stored location, new
    //    location, account, client, set) in the event log and is updated; a
    //    failed statement goes to the event log and the next entry follows;
    //    without a connection the batch is logged as lost;
    //  - otherwise (a leaf): hands the batch to sender (none: dropped); a
    //    sender that had no link (false) gets each entry put back as
    //    pending, unless the key was learnt anew, changed or forgotten
    //    meanwhile (what is cached now wins).
    // Then restarts the interval (also when nothing was pending) and
    // answers true.
    bool Flush(bool bServingNode, const LinkCacheSender& sender, time_t tNow);

    // Copies of the cached and pending entries (tests, diagnostics).
    std::map<LinkCacheKey, int64_t> Known() const;
    std::map<LinkCacheKey, int64_t> Pending() const;

private:
    // Under m_mutex.
    void InsertLocked(const LinkCacheKey& key, int64_t nLocationId);
    // A batch the sender could not take, back into the pending map.
    void PutBack(const std::vector<LinkCacheEntry>& batch);

    // Guards the maps and the flush time; a leaf: a batch is sent after it
    // is released.
    mutable std::mutex m_mutex;
    std::map<LinkCacheKey, int64_t> m_Known;
    time_t m_tLastFlush = 0;
    std::map<LinkCacheKey, int64_t> m_Pending;
    // Written by the director's switches without the mutex.
    std::atomic<bool> m_bEnabled{true};
};

// Entries a root-cache write takes in one transaction.
constexpr size_t kRootCacheBatchEntries = 5000;

// Writes the entries to extfs_root_cache as CLinkCache::Flush does on a
// serving node, nBatchEntries (at least 1) in each transaction, in the
// order of the vector: one look-up of the batch's keys, one update of the
// rows of another location, one bulk insert of the keys without a row, the
// commit; the warnings of moved roots follow the commit.  A kill leaves each
// batch stored whole or not at all.  A batch with a failed statement is
// rolled back and written again entry by entry (look-up, then insert or
// update, each committed alone), every failure logged and the next entry
// following, so one refused entry keeps only itself out.
void WriteRootCache(const std::vector<LinkCacheEntry>& entries, size_t nBatchEntries = kRootCacheBatchEntries);

// Deletes rows of extfs_root_cache on the system database of the process:
// every row when nAccount is 0 or less; else the account's rows, narrowed
// to the client's when nClient is above 0, and then to the set's when nSet
// is above 0 too.  True when the statement ran; a failure (no database, a
// failed statement) is neither logged nor retried: callers may ignore it.
bool DeleteRootCacheRows(int64_t nAccount, int64_t nClient, int64_t nSet);

// The process's link cache.
extern CLinkCache g_ExtLinkCache;

}  // namespace extendfs

// The process's cache and the row deletion, by their plain names too.
using extendfs::DeleteRootCacheRows;
using extendfs::g_ExtLinkCache;
