// The reconstruction info of one delta file: the entries that spell out the
// whole file (a negative entry e names block ~e of this file, a non-negative
// one entry e of the previous generation) and, per stored block, its size, a
// type byte and the Adler-32 of its stored bytes.
//
// Decoding (a delta reader):   Reset(); BeginRead(...); Feed(...) until it
//                              takes less than it was given.
// Encoding (a new delta file): Reset(); AddEntry / AddBlock while the blocks
//                              are written; Compress(); ReadOutput(...) until 0.
//
// Two stored forms follow the delta header (its info-compressed flag says
// which); all integers little-endian:
//   compressed (written): int64 decompressed size (= entries x 8 + blocks x 5),
//     byte compression type (1 = bzip2), int64 compressed size, the bzip2
//     stream of the body, byte checksum type (1 = Adler-32), uint32 checksum
//     per block.  Body: int64 entries, int32 block sizes (>= 0), type bytes.
//   raw (read only): int32 entries, then uint16 block sizes; no checksums,
//     type bytes derived from the entries (DecodeRawEntry).
//
// Invariants: the counts equal the tables' sizes after a decode; entries live
// in the 32-bit table until one does not fit an int32 (then all live in the
// 64-bit table: "promoted"); sizes and counts read from a file are checked
// before anything is reserved for them, and the queue only grows with bytes
// that really arrived.  Every failure of Feed, Interpret and Compress adds a
// checkpoint text naming its point.  No lock: one owner thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ombrixapi/apierror.h"
#include "util/chunkedbytequeue.h"
#include "util/files/qvvector.h"

class CReconstructInfo {
public:
    // Decoder and encoder states.
    static constexpr int kIdle = 0;
    static constexpr int kExpectStart = 1;
    static constexpr int kCollecting = 2;
    static constexpr int kOutputReady = 3;

    // Length of the compressed form's start (decompressed size, compression
    // type, compressed size).
    static constexpr size_t kStartSize = 17;
    // Entries from this value on (and below -this value) need 64 bits.
    static constexpr int64_t kPromoteAt = INT32_MAX;
    // A limit that says nothing is known about the bytes that follow.
    static constexpr int64_t kNoLimit = INT64_MAX;

    CReconstructInfo();
    // Empties the tables (removing their temporary files) and the queue.
    ~CReconstructInfo();
    CReconstructInfo(const CReconstructInfo&) = delete;
    CReconstructInfo& operator=(const CReconstructInfo&) = delete;

    // Counts 0, all tables and the queue emptied, checksums present, not
    // promoted, state idle.
    void Reset();

    // Starts a decode: bCompressed picks the form, the counts come from the
    // delta header, bFileCompressed (the stored file is compressed) feeds
    // the raw form's type bytes.  nAvailable is the most bytes the info can
    // have (what the file holds after the delta header; kNoLimit when
    // unknown).  Counts that are negative, whose body does not fit 64 bits,
    // or whose stored form cannot fit nAvailable are refused here
    // ("RODOZIRIZ_INVALID_DELTA_HEADER_ERR") and the state stays idle.
    bool BeginRead(bool bCompressed, int64_t nEntries, int64_t nBlocks, bool bFileCompressed,
                   int64_t nAvailable, CApiError& err);

    // Takes the info's bytes from the nCount at pData: returns how many it
    // took (0 when idle or given nothing; fewer than nCount once the info
    // is complete and decoded, state then idle), or -1 on failure (error
    // set, state left where it was: Reset before the next use).
    int64_t Feed(const void* pData, int64_t nCount, CApiError& err);

    // Appends an entry (promoting the tables when it needs 64 bits); the new
    // index, or -1 when a spilled page could not be loaded (error set).
    int64_t AddEntry(int64_t nEntry, CApiError& err);
    // Entry nIndex (sign-extended from the 32-bit table unless promoted);
    // an index beyond the count is refused.
    bool GetEntry(int64_t nIndex, int64_t& nEntry, CApiError& err);

    // Appends block n (n = the block count before the call) to the size,
    // checksum and type tables; n, or -1 with the error set.
    int64_t AddBlock(uint32_t nChecksum, int32_t nSize, uint8_t nType, CApiError& err);
    // Overwrites an existing block's three values.
    bool SetBlock(int64_t nIndex, uint32_t nChecksum, int32_t nSize, uint8_t nType, CApiError& err);

    // Encodes the tables in the compressed form into the queue: state
    // kOutputReady.  A negative block size fails ("QVERR_INVALID_DELTA_BLOCK_SIZE").
    bool Compress(CApiError& err);
    // Copies up to nSize encoded bytes out; the count, 0 when no output is
    // ready or it is drained.  The last byte read returns the state to idle.
    size_t ReadOutput(void* pBuffer, size_t nSize);

    // True when the nLength bytes match checksum[n], or when no check
    // applies: n outside the checksum table, or an info without checksums
    // (raw form).  False for a negative length or a mismatch (or a spilled
    // page that cannot be read back).
    bool VerifyBlockChecksum(int64_t nIndex, const void* pBytes, int64_t nLength);

    int GetState() const { return m_nState; }

    // Read directly by the readers and restorers (by index).
    int64_t m_nEntryCount = 0;
    int64_t m_nBlockCount = 0;
    bool m_bChecksumsPresent = true;
    bool m_bEntriesPromoted = false;
    CQvVector<int32_t> m_Entries32;
    CQvVector<int64_t> m_Entries64;
    CQvVector<int32_t> m_Sizes;
    CQvVector<uint32_t> m_Checksums;
    CQvVector<uint8_t> m_Types;

private:
    // Decodes the collected info into the tables (called by Feed).
    bool Interpret(CApiError& err);
    bool InterpretCompressed(CApiError& err);
    bool InterpretRaw(CApiError& err);
    // Inflates nCompressed bytes of the queue; the body goes to the tables.
    bool Decompress(int64_t nCompressed, int64_t nDecompressed, CApiError& err);
    // Moves every entry into the 64-bit table.
    bool Promote(CApiError& err);
    // Feed's steps.
    int64_t FeedStart(const unsigned char* pData, int64_t nCount, CApiError& err);
    int64_t FeedBody(const unsigned char* pData, int64_t nCount, int64_t nTaken, CApiError& err);

    int m_nState = kIdle;
    CChunkedByteQueue m_Queue;
    bool m_bInfoCompressed = true;
    int64_t m_nRemaining = 0;
    int64_t m_nExpectedEntries = 0;
    int64_t m_nExpectedBlocks = 0;
    bool m_bFileCompressed = false;
    int64_t m_nAvailable = kNoLimit;
};

// The entry and the block type that a raw-form entry stands for: v >= 0 is
// the entry v & 0x0FFFFFFF; a negative v gives -n (n = -v & 0x0FFFFFFF) and,
// when n is not 0, type byte nType for block n - 1 (kind = bits 28-31 of -v:
// 1 gives 0, kind 0 gives 2 for a compressed file else 0, any other 3);
// nTypeBlock is -1 when no block gets a type.
struct SRawEntry {
    int32_t nEntry = 0;
    int64_t nTypeBlock = -1;
    uint8_t nType = 0;
};
SRawEntry DecodeRawEntry(int32_t nRaw, bool bFileCompressed);

// The text of a bzip2 return code ("BZ2 - Data error", ...), as the errors
// of the info's compression carry it.
const char* Bzip2CodeText(int nCode);
