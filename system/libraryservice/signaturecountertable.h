// The signature counter table: an approximate count of how many stored files
// share one first signature, so that the library processing can tell cheaply
// whether a file has become common enough for the public library.
//
// A bit array of small saturating counters, indexed by the low index bits of
// the big-endian value of the last four bytes of the signature.  Different
// signatures may share a counter, so a count is an upper bound, which is
// what the library decision needs.  Counter i holds the bits i * width to
// i * width + width - 1 of the array (bit p is bit p % 8, from the least
// significant, of byte p / 8); its first bit is its most significant.
//
// The table keeps its array in the byte buffer it derives from: the used
// length is width * 2^bits / 8 + 1 bytes, the capacity a multiple of 1024.
// Sizes are computed in 64 bits.
//
// Thread safety: every operation takes the table's own mutex (a leaf lock),
// so one thread may add while another reads.  Whether the table has been
// filled is not the table's business: its owner keeps a readiness flag.
#pragma once

#include <cstdint>
#include <mutex>

#include "util/charbuffer.h"

class CSignatureCounterTable : public CCharBuffer {
public:
    // What the server builds its table with: 25 index bits, counters that
    // reach 3 (2 bits each, 8388609 bytes).
    static constexpr int kDefaultIndexBits = 25;
    static constexpr int kDefaultLargestCount = 3;
    // Index bits the table takes at most; a larger request takes this many.
    static constexpr int kMaxIndexBits = 28;
    // The array holds fewer than this many bits (256 MiB): a request for
    // more takes fewer index bits until it fits.  Fewer index bits only let
    // more signatures share a counter, so counts stay upper bounds.
    static constexpr uint64_t kMaxArrayBits = uint64_t{1} << 31;
    // The configuration file's index bits are taken from kMinConfiguredBits
    // to kMaxIndexBits; anything else (or no number) gives the default.
    static constexpr int kMinConfiguredBits = 10;

    // An empty table (no array: every count reads 0, adding does nothing)
    // until Init or Resize.
    CSignatureCounterTable() = default;
    // Init with the index bits and the largest count.
    CSignatureCounterTable(int nBits, int nLargest);
    CSignatureCounterTable(const CSignatureCounterTable&) = delete;
    CSignatureCounterTable& operator=(const CSignatureCounterTable&) = delete;
    ~CSignatureCounterTable() override = default;

    // Bits a counter needs to reach nLargest: 0 for 0 or less, 1 for 1, 2
    // for 2 and 3, 3 for 4 to 7, ... (31 for the largest int).
    static int WidthFor(int nLargest);
    // The index bits the table takes for a request: nBits held to 0 to
    // kMaxIndexBits, then lowered until nWidth * 2^bits < kMaxArrayBits.
    static int IndexBitsFor(int nBits, int nWidth);
    // Bytes of the array: nWidth * 2^nBits / 8 + 1, in 64 bits.
    static uint64_t LengthFor(int nBits, int nWidth);
    // The index bits of the configuration file's "SignatureCache Bits":
    // null (key absent) gives kDefaultIndexBits; otherwise the decimal value
    // when it lies in kMinConfiguredBits to kMaxIndexBits, else
    // kDefaultIndexBits and a warning in the system log naming the value.
    static int ConfiguredIndexBits(const char* pszValue);

    // Sets width and index bits, allocates a zeroed array of their length.
    // On a failed allocation the table is empty (see the default
    // constructor) and the result is false.
    bool Init(int nBits, int nLargest);
    // The same for a table in use: keeps the block when it is large enough,
    // otherwise grows it; a failed growth keeps the old block, bits and
    // width and answers false.  The array is zeroed in every case.
    bool Resize(int nBits, int nLargest);
    // Sets every counter to 0.
    void Clear();

    // The counter index of a signature: the big-endian value of the up to
    // four bytes before nEnd (bytes nEnd - 4 to nEnd - 1; fewer when nEnd <
    // 4, none when nEnd <= 0), masked to the low index bits.  The callers
    // pass a 16-byte signature and 16, so bytes 12 to 15 count.
    uint32_t GetIndex(const unsigned char* pBytes, int nEnd) const;
    // Adds nAmount to the signature's counter, saturating: a result above
    // the largest value a counter holds (2^width - 1) is that value, one
    // below 0 is 0, and a counter already at the largest value stays there
    // (its true count is unknown).
    void AddToCounterTable(const unsigned char* pBytes, int nEnd, int nAmount);
    // The signature's counter.
    int GetCount(const unsigned char* pBytes, int nEnd) const;

    int GetIndexBits() const;
    int GetWidth() const;

private:
    // Under the mutex.
    uint32_t IndexOf(const unsigned char* pBytes, int nEnd) const;
    uint32_t ReadCounter(uint32_t nIndex) const;
    void WriteCounter(uint32_t nIndex, uint32_t nValue);
    // Allocates a zeroed block for the length (capacity to the next 1024),
    // replacing the old one; false (nothing changed) when it fails.
    bool Allocate(uint64_t nLength);

    // See "Thread safety" above: a leaf.
    mutable std::mutex m_Mutex;
    int m_nBits = 0;
    int m_nWidth = 0;
};
