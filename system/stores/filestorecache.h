// The open file stores of one backup set for one activity, so that
// consecutive files of a directory do not reopen its store.
//
// Get evicts before it adds: a full cache holds maximum + 1 stores.  A store
// that someone besides the cache still holds is never evicted.  The cache's
// mutex guards its list only; stores are opened, and the stores it lets go
// of closed, after it is released, so opens of different directories run in
// parallel.  Eviction order: cachelist.h.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "system/stores/cachelist.h"
#include "system/stores/filestore.h"

class CApiErrorHolder;
class CBasicPathManager;

class FileStoreCache {
public:
    // Seconds since 1970 (the cache's clock; tests give their own).
    using Clock = stores::CacheClock;

    // pHolder receives the errors of failed opens (null: the event log);
    // pPathManager is given to every store the cache creates.  Both outlive
    // the cache.  Empty: no store, count 0.
    FileStoreCache(CApiErrorHolder* pHolder, int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int nMaximum,
                   CBasicPathManager* pPathManager, Clock clock = Clock());
    // Clear.
    ~FileStoreCache();
    FileStoreCache(const FileStoreCache&) = delete;
    FileStoreCache& operator=(const FileStoreCache&) = delete;

    // The store of the directory, opened with the mode, location hint and
    // scan-mode byte (close-first clear: an open store stays as it is).  It
    // is returned even when the open failed; the failure went to the holder
    // or, without one, with "FileStoreOpen - a/b/s/app/dir" to the event log.
    std::shared_ptr<CFileStore> Get(int64_t nApplicationId, int64_t nDirectoryId, int nMode,
                                    int64_t nLocationHint = 0, uint8_t nScanMode = 0);
    // Registers a store the caller opened; a cached key keeps its store and
    // only has its last use stamped.  No eviction.
    void Put(int64_t nApplicationId, int64_t nDirectoryId, const std::shared_ptr<CFileStore>& pStore);
    // Drops the cache's hold of the directory's store (absent: nothing).
    void Remove(int64_t nApplicationId, int64_t nDirectoryId);
    // Lets go of every store (a store nobody else holds is closed, without
    // compaction, after the mutex is released); empty list, count 0.
    void Clear();
    int Count();

private:
    using Entry = stores::CachedNode<int64_t, CFileStore>;

    // Under the mutex: moves unshared stores, in eviction order, to vOut
    // while the count exceeds the maximum.  The caller lets go of them after
    // releasing the mutex.
    void EvictLocked(std::list<Entry>& vOut);

    // Guards the list only (see above): a leaf.
    std::mutex m_mux;
    CApiErrorHolder* m_pHolder;
    int64_t m_nAccountID;
    int64_t m_nBoxId;
    int64_t m_nSetId;
    std::list<Entry> m_Entries;
    int m_nCount = 0;
    int m_nMaximum;
    CBasicPathManager* m_pPathManager;
    Clock m_Clock;
};
