// The merged entry sequence of a stored directory (file store, own
// generations, archive stub: what CStoredDirectoryEntries::Walk hands out),
// kept between the browser's page requests so that a page does not list the
// whole directory again.  The console asks a directory page by page, each
// page passing over the ids of the pages before it; with the sequence kept,
// a page costs its own entries, not the directory's.
//
// A kept sequence is used only while the directory is unchanged: it carries
// stamps (the location, inode, size and change times) of the directory's
// folder, its file store and its stub, taken where the links lead now, and
// every use takes them again and compares.  A sequence whose stamps are too
// recent to tell a later change in the same clock tick is not kept, nor one
// whose listing met an error (its pages keep reporting it as they list).
//
// Threads: any; the cache has its own lock.  Reads only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "qvsystem/operator/stored/storedentrysources.h"

namespace storedviews {

// What a directory's listing depends on, as found on disk.
struct SListingStamp {
    int64_t nLocationId = 0;  // 0: absent
    uint64_t nDevice = 0, nInode = 0;
    int64_t nSize = 0;
    int64_t nModifyNs = 0, nChangeNs = 0;
    bool operator==(const SListingStamp& other) const;
};

struct SListingStamps {
    bool bValid = false;  // false: a path could not be resolved or tested
    SListingStamp folder, store, stub;
    bool operator==(const SListingStamps& other) const;
    // Whether a change time lies too near nNowNs to tell a change made in
    // the same tick of the file system's clock.
    bool IsRecent(int64_t nNowNs) const;
};

// Stamps of the directory (account, client, set, application, directory).
SListingStamps TakeListingStamps(const int64_t (&ids)[5]);
// Whether a listing taken with these stamps may be kept: they are valid and
// not recent.
bool MayKeepListing(const SListingStamps& stamps);

// One directory's candidates in walk order, with the first place of each
// distinct id.
class CDirectoryListing {
public:
    explicit CDirectoryListing(std::vector<SEntryCandidate> candidates);
    const std::vector<SEntryCandidate>& Candidates() const { return m_Candidates; }
    size_t DistinctCount() const { return m_FirstAt.size(); }
    // Where the walk stands once nSkip distinct ids are passed over: the
    // index after the nSkip-th id's first place (0 for none; the end when
    // there are no more ids).
    size_t StartAfter(uint64_t nSkip) const;
    // Whether the id is among the first nSkip distinct ids of the walk.
    bool AmongFirst(int64_t nId, uint64_t nSkip) const;

private:
    std::vector<SEntryCandidate> m_Candidates;
    std::vector<size_t> m_FirstAt;
    std::unordered_map<int64_t, size_t> m_Rank;
};

// The kept listing of the directory while its stamps still hold; null
// otherwise.
std::shared_ptr<const CDirectoryListing> FindKeptListing(const int64_t (&ids)[5]);
// Keeps a listing taken with the stamps (unless MayKeepListing refuses
// them or the listing is too large), in place of the least recently used one when the cache is full.
void KeepListing(const int64_t (&ids)[5], const SListingStamps& stamps,
                 std::shared_ptr<const CDirectoryListing> pListing);
// Forgets every kept listing.
void ForgetKeptListings();

// The clock the stamps' age is told by (nanoseconds since 1970); null: the
// system's real-time clock.  For tests.
using ListingClock = int64_t (*)();
void SetListingClock(ListingClock pfnNow);

}  // namespace storedviews
