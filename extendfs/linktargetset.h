// The link-target set: for the directories of a stored tree at backup-set
// depth and below, the storage locations on which each directory exists, as
// learned by one walk or activity.  Searches for the holders of a path ask
// it first instead of testing every location.  Owned and used by one thread;
// no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace extendfs {

class CStorageLocation;

class CLinkTargetSet {
public:
    // Entries at which Remember prunes the map, and the count pruning aims
    // below.
    static constexpr size_t kDefaultPruneAt = 250000;
    static constexpr size_t kDefaultPruneTo = 125000;

    CLinkTargetSet() = default;
    // Other limits, for tests of the pruning; nPruneTo <= nPruneAt.
    CLinkTargetSet(size_t nPruneAt, size_t nPruneTo) : m_nPruneAt(nPruneAt), m_nPruneTo(nPruneTo) {}

    // Forgets every directory; the last stored path stays.
    void Clear() { m_Targets.clear(); }

    // Records that the directory (one trailing "/" ignored) exists on the
    // listed locations, replacing an earlier record, and makes it the last
    // stored path.  Nothing is stored for a path that is not tracked
    // (IsTrackedDirectory), for an empty list, or for a list with an id that
    // the set cannot hold (below 1 or above 2^32 - 1).  A map of the prune
    // limit or more entries is pruned first (see the .cpp).
    void Remember(const std::string& sPath, const std::vector<CStorageLocation*>& vLocations);

    // The ids recorded for the path or its nearest recorded tracked ancestor:
    // true with the ids (ascending for ids 1 to 32, then the larger ones in
    // the order stored), bExact set when the record is the path's own.
    // False, with vIds empty and bExact false, when neither is recorded.
    bool Find(const std::string& sPath, std::vector<int64_t>& vIds, bool& bExact) const;

    size_t Size() const { return m_Targets.size(); }
    const std::string& LastPath() const { return m_sLastPath; }

    // A tracked directory: more than three separators, a last component of
    // decimal digits not beginning with "0", and no component "pub", "acc"
    // or "cln".  The path is taken as given (no separator stripped).
    static bool IsTrackedDirectory(const std::string& sPath);

    // The stored form of a set of location ids: word 0 the bits of ids 1 to
    // 32 (bit id - 1), then every larger id as a word of its own, in the
    // order given.  False when an id is below 1 or above 2^32 - 1.
    static bool EncodeIds(const std::vector<int64_t>& vIds, std::vector<uint32_t>& vWords);
    static void DecodeIds(const std::vector<uint32_t>& vWords, std::vector<int64_t>& vIds);

private:
    void Prune();

    std::map<std::string, std::vector<uint32_t>> m_Targets;
    std::string m_sLastPath;
    size_t m_nPruneAt = kDefaultPruneAt;
    size_t m_nPruneTo = kDefaultPruneTo;
};

}  // namespace extendfs
