// One directory entry of a backup set's id cache: the (file id, generation
// id) pairs of the versions a stored directory holds, stamped with the
// backup time for which that set is valid.
//
// Record data (all little-endian): backup time (low 32 bits, read back as a
// signed value), count c (signed 32-bit), then c pairs of file id and
// generation id (signed 32-bit each) in ascending order.  n = 8 + 8 * c.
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
    using Pair = std::pair<int32_t, int32_t>;

    // Inserts the pair when both ids are positive; sets the changed flag when
    // it was not there yet.  Takes the mutex.
    void AddEntry(int32_t nFileId, int32_t nGenerationId);
    // Erases the pair when both ids are at least 1 and it is present, setting
    // the changed flag.  Takes the mutex.
    void RemoveEntry(int32_t nFileId, int32_t nGenerationId);
    // The record data into vOut; clears the changed flag.  Returns 8 + 8 * count.
    // Takes the mutex.
    int32_t Serialize(std::vector<char>& vOut);
    // Replaces the pairs and the time from nLength bytes of record data (the
    // changed flag cleared).  Pairs with an id below 1 are dropped; a count of
    // zero or below gives none; a count larger than the bytes hold is cut to
    // the pairs present.  Returns 8 + 8 * count (8 for a count below 1), or
    // -1 when fewer than 8 bytes were given.  Takes the mutex.
    int32_t Deserialize(const char* pData, int32_t nLength);

    // Guarded by m_mux; callers read and set them holding it.
    std::mutex m_mux;
    int64_t m_nBackupTime = 0;
    std::set<Pair> m_Pairs;
    bool m_bChanged = false;
};
