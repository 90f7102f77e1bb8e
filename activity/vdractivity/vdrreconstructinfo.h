// The delta index tables of one stored delta file as the standby disk
// transfer reads them: a push parser over the delta info stream that
// follows the delta header (both stored forms: compressed with bzip2 and
// Adler-32 checksums after a 40-byte header with the compressed-info flag,
// plain after 16- and 36-byte headers), decoded by CReconstructInfo
// (qvdelta/deltainfo.h), whose layout comments give the bytes.
//
//   Reset(); Begin(...); Feed(chunk) until it takes fewer bytes than given;
//   then the tables by index.
//
// Entry n of the file's generation: e >= 0 names block e of the previous
// generation, e < 0 delta block -e - 1 of this file.  Coding bytes pass
// unchanged to the standby server with each block (0xFF: the plain form
// gave none); checksums are 0 in the plain form.
//
// Invariants: the counts and the compressed size are bounded by the bytes
// the stream can have (Begin's nAvailable) before anything is reserved;
// entries stay 32-bit until one needs 64 bits.  Every failure adds the
// "QVERR_ERROR_CHECKPOINT" text naming its point (error type 0x301).  A
// failed feed leaves the state where it was: the caller abandons the file.
// No lock: one owner thread.
#pragma once

#include <cstdint>
#include <memory>

#include "qvdelta/deltainfo.h"

class CApiError;

class CVDRReconstructInfo {
public:
    // Parser states (those of CReconstructInfo).
    static constexpr int kIdle = CReconstructInfo::kIdle;
    static constexpr int kExpectHeader = CReconstructInfo::kExpectStart;
    static constexpr int kCollecting = CReconstructInfo::kCollecting;

    // Owns its tables: empty, state idle, checksums present.
    CVDRReconstructInfo();
    // Works on the caller's tables (those of a delta reader), which must
    // outlive this object.
    explicit CVDRReconstructInfo(CReconstructInfo& tables);
    ~CVDRReconstructInfo();
    CVDRReconstructInfo(const CVDRReconstructInfo&) = delete;
    CVDRReconstructInfo& operator=(const CVDRReconstructInfo&) = delete;

    // Empties every table and the input queue; checksums present, 32-bit
    // entries, state idle.
    void Reset();

    // Starts a stream: bCompressed picks the form, the counts come from the
    // delta header, bFileCompressed (the file's compression type is not 0)
    // sets the plain form's coding bytes.  nAvailable is the most bytes the
    // stream can have (the delta info size less the delta header).  Counts
    // that are negative or whose stream cannot fit nAvailable are refused
    // ("RODOZIRIZ_INVALID_DELTA_HEADER_ERR"), and the state stays idle.
    bool Begin(bool bCompressed, int64_t nEntries, int64_t nBlocks, bool bFileCompressed, int64_t nAvailable,
               CApiError& error);

    // Takes bytes of the stream: the count of this chunk's bytes taken (0
    // for an empty chunk and once idle); fewer than nLength once the stream
    // is complete (the rest belongs to what follows it); -1 with the error:
    // a length with its top bit set ("RODOZIRIZ_INVALID_DATA_BLOCK_ERR"), a
    // bad header, size, checksum type or bzip2 stream, a negative size.
    int32_t Feed(const void* pData, uint32_t nLength, CApiError& error);

    // True when the nSize bytes match delta block k's checksum or no check
    // applies (k outside the checksums, plain form); false for a negative
    // size or a mismatch.
    bool VerifyBlockChecksum(int64_t k, const void* pData, int64_t nSize);

    int GetState() const { return m_pTables->GetState(); }
    int64_t GetEntryCount() const { return m_pTables->m_nEntryCount; }
    int64_t GetBlockCount() const { return m_pTables->m_nBlockCount; }
    bool HasChecksums() const { return m_pTables->m_bChecksumsPresent; }
    // Entries are held as 64-bit values.
    bool HasWideEntries() const { return m_pTables->m_bEntriesPromoted; }

    // The tables by index; an index outside its table is refused with the
    // error set (as is a spilled page that cannot be read back).
    bool GetEntry(int64_t n, int64_t& nEntry, CApiError& error);
    bool GetBlockSize(int64_t k, int32_t& nSize, CApiError& error);
    bool GetCodingByte(int64_t k, uint8_t& nCoding, CApiError& error);
    bool GetChecksum(int64_t k, uint32_t& nChecksum, CApiError& error);

    CReconstructInfo& Tables() { return *m_pTables; }

private:
    std::unique_ptr<CReconstructInfo> m_pOwned;
    CReconstructInfo* m_pTables;
};
