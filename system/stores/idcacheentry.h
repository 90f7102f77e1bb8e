// One directory entry of a backup set's id cache: the (file id, generation
// id) pairs of the versions a stored directory holds, stamped with the
// backup time for which that set is valid.
//
// Record data (all little-endian): backup time (low 32 bits, read back as a
// signed value), count c (signed 32-bit), then c pairs of file id and
// generation id (signed 32-bit each) in ascending order.  n = 8 + 8 * c.
// In memory the pairs are 64-bit; only ids of 1 to 2^31 - 1, which the
// record holds, are ever taken, so no id is cut to another file's.
//
// Thread safety: the entry is held in shared ownership by the id cache, the
// activity working on the directory and the incoming client data file.
// Every reader and writer of the fields takes m_mux, callers included; a
// thread holding m_mux must not call into the id cache (the cache's mutex
// comes first).
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class CBackupIDCacheDirEntry {
public:
    using Pair = std::pair<int64_t, int64_t>;

    // Whether the record can hold the id (1 to 2^31 - 1).
    static bool FitsRecord(int64_t nId) { return nId >= 1 && nId <= INT32_MAX; }
    // Inserts the pair when both ids fit the record (FitsRecord); sets the
    // changed flag when it was not there yet.  Takes the mutex.
    void AddEntry(int64_t nFileId, int64_t nGenerationId);
    // Erases the pair when it is present, setting the changed flag.  Takes
    // the mutex.
    void RemoveEntry(int64_t nFileId, int64_t nGenerationId);
    // The record data into vOut (pairs the record cannot hold, set directly
    // by a caller, are left out); clears the changed flag.  Returns
    // 8 + 8 * count.  Takes the mutex.
    int32_t Serialize(std::vector<char>& vOut);
    // Replaces the pairs and the time from nLength bytes of record data (the
    // changed flag cleared).  Pairs with an id below 1 are dropped; a count of
    // zero or below gives none; a count larger than the bytes hold is cut to
    // the pairs present.  Returns 8 + 8 * count (8 for a count below 1), or
    // -1 when fewer than 8 bytes were given.  Takes the mutex.
    int32_t Deserialize(const char* pData, int32_t nLength);

    // Guarded by m_mux; callers read and set them holding it.  The last of
    // the stored-set caches' locks: nothing is taken under it.
    std::mutex m_mux;
    int64_t m_nBackupTime = 0;
    std::set<Pair> m_Pairs;
    bool m_bChanged = false;
};

// A directory's pairs as a walk found them: the entry's set becomes a copy
// of pairs, marked changed, unless it already holds exactly those pairs.
// Takes the entry's mutex.
void SetDirectoryFileIds(CBackupIDCacheDirEntry& entry, const std::set<CBackupIDCacheDirEntry::Pair>& pairs);
