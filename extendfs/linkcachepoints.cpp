// The link cache's two points in resolution: the walk's start and what a
// found entry teaches the process-wide cache.
#include "extendfs/linkcachepoints.h"

#include <string>

#include "extendfs/extfspath.h"
#include "extendfs/linkcache.h"

namespace extendfs {

namespace {

struct CacheKey {
    int64_t nAccount = 0;
    int64_t nClient = 0;
    int64_t nSet = 0;
};

// "data" first and every component after it numeric through the path's
// numeric depth (a depth of 4 alone does not say the account was numeric).
bool InLayout(const CExtFSPath& path)
{
    const size_t nDepth = static_cast<size_t>(path.GetIdLevels());
    if (nDepth < 3 || path.GetComponentCount() < nDepth || path.GetComponent(0) != "data")
        return false;
    for (size_t i = 1; i < nDepth; ++i) {
        const std::string& s = path.GetComponent(i);
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
            return false;
    }
    return true;
}

int64_t LookupLocation(const CacheKey& key)
{
    return g_ExtLinkCache.Lookup(key.nAccount, key.nClient, key.nSet);
}

void StoreLocation(const CacheKey& key, int64_t nLocationId)
{
    g_ExtLinkCache.Insert(key.nAccount, key.nClient, key.nSet, nLocationId);
}

}  // namespace

int64_t CachedWalkStart(const CExtFSPath& path)
{
    if (!InLayout(path))
        return 0;
    switch (path.GetIdLevels()) {
    case 4:
        return LookupLocation({path.GetAccountId(), 0, 0});
    case 5:
        return LookupLocation({path.GetAccountId(), path.GetClientId(), 0});
    default:
        return 0;
    }
}

void LearnFoundEntry(const CExtFSPath& path, int64_t nLocationId)
{
    const size_t n = path.GetComponentCount();
    if (!InLayout(path) || n < 3 || n > 5 || static_cast<size_t>(path.GetIdLevels()) != n)
        return;
    CacheKey key{path.GetAccountId(), 0, 0};
    if (n >= 4)
        key.nClient = path.GetClientId();
    if (n == 5)
        key.nSet = path.GetSetId();
    StoreLocation(key, nLocationId);
}

}  // namespace extendfs
