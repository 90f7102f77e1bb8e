// The item set of a media request: an ordered set of unique 16-byte keys
// (four signed 32-bit values, compared in order, each as signed) kept in
// the file "<backup root>/cd/cd<request>" as 16-byte records, ascending,
// each value little-endian, without header or count.  The media code
// decides what the four values identify.
//
// The backup root comes from SetMediaItemSetRoot (the application sets it
// at start-up); until then no path can be built ("QVERR_PATH_NOT_ABSOLUTE").
// Save writes a temporary file in "cd" and renames it into place, so a
// reader sees the old set or the new one, never part of it.  Load keeps a
// record that a read splits across two chunks; only an incomplete record at
// the end of the file is ignored.
// A CMediaItemSet belongs to one thread at a time; the root setting and the
// free functions may be called from any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>

class CApiError;

namespace extendfs {

// The backup root under which the "cd" directory lies.  Any thread.
void SetMediaItemSetRoot(const std::string& sBackupRoot);

// "<root>[/]cd/cd<request>"; the directory "cd" is made when missing
// (CreatePathDirectories).  False with its error when it cannot be made.
bool GetMediaItemSetPath(int32_t nRequest, std::string& sPath, CApiError& err);

// Removes the request's file; a request without one succeeds.  False only
// when an existing file cannot be deleted.
bool DeleteMediaItemSet(int32_t nRequest, CApiError& err);

struct CMediaItemKey {
    int32_t k1 = 0;
    int32_t k2 = 0;
    int32_t k3 = 0;
    int32_t k4 = 0;
};

bool operator<(const CMediaItemKey& a, const CMediaItemKey& b);
bool operator==(const CMediaItemKey& a, const CMediaItemKey& b);

class CMediaItemSet {
public:
    static constexpr uint32_t kRecordSize = 16;
    static constexpr uint32_t kBufferSize = 65536;

    CMediaItemSet() = default;
    // The iterator is a position in this object's own set: no copies.
    CMediaItemSet(const CMediaItemSet&) = delete;
    CMediaItemSet& operator=(const CMediaItemSet&) = delete;

    // Replaces the set with the file's keys; the iterator stands at the end.
    // On failure the set is empty.
    bool Load(int32_t nRequest, CApiError& err);
    // Writes the set to the request's file (an empty set: an empty file).
    bool Save(int32_t nRequest, CApiError& err) const;

    // Adds the key unless present; the iterator keeps its position.
    void Insert(const CMediaItemKey& key);
    // Empties the set; the iterator stands at the end.
    void Clear();
    // Puts the iterator at the first key.
    void Rewind();
    // The key at the iterator, which then advances; false at the end.
    bool Next(CMediaItemKey& key);

    size_t Size() const { return m_Keys.size(); }

private:
    std::set<CMediaItemKey> m_Keys;
    std::set<CMediaItemKey>::const_iterator m_Position = m_Keys.end();
};

}  // namespace extendfs
