// What the per-activity caches of a backup set share (FileStoreCache,
// ZekStubCache, DirEntryCache): the node of a cached directory, the clock
// that stamps its last use, the eviction order and the limits the
// activities give their caches.
//
// Eviction order: ascending by the number of holders of the held object (a
// snapshot taken under the cache's mutex before the sort, so that holders
// let go by other threads meanwhile cannot upset the sort), then by last
// use, oldest first.  Objects that only the cache holds come first, and among
// them the longest unused.  The list's own sort is stable.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

namespace stores {

// Seconds since 1970; the caches' default reads the system clock, tests
// give their own.
using CacheClock = std::function<int64_t()>;

// The clock given, or the system clock when it is empty.
CacheClock CacheClockOrSystem(CacheClock clock);

// One cached directory and the object held for it.
template <typename Id, typename T>
struct CachedNode {
    Id nApplicationId;
    Id nDirectoryId;
    int64_t nLastUse;
    std::shared_ptr<T> pHeld;
    // Holders of pHeld at the last sort (0 for none); meaningful during an
    // eviction pass only.
    long nHolders = 0;
};

// Sorts the list into eviction order (see above).  Call it holding the
// cache's mutex.
template <typename Id, typename T>
void SortForEviction(std::list<CachedNode<Id, T>>& list)
{
    for (CachedNode<Id, T>& node : list)
        node.nHolders = node.pHeld.use_count();
    list.sort([](const CachedNode<Id, T>& a, const CachedNode<Id, T>& b) {
        if (a.nHolders != b.nHolders)
            return a.nHolders < b.nHolders;
        return a.nLastUse < b.nLastUse;
    });
}

// Whether someone besides the cache holds the node's object now.
template <typename Id, typename T>
bool HeldElsewhere(const CachedNode<Id, T>& node)
{
    return node.pHeld.use_count() > 1;
}

// The limit of the caches of a backup session for a backup set of the type
// code: setting 69 (built-in default 10) for the types 13, 14, 15 and 17,
// else setting 68 (default 2).
int SessionCacheLimit(int nSetType);
// The limit of the caches of the other activities (replication, validation
// and the like): setting 68 (default 2).
int ActivityCacheLimit();

}  // namespace stores
