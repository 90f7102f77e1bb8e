// One stored delta file of a standby disk's chain, read block by block as
// stored (still compressed and enciphered): the shared delta-file reader
// (qvdelta/deltareader.h: header, delta header, delta info, block offsets,
// block reads checked against the file's size and the Adler-32) plus what
// the standby transfer needs of the file: its first 1024 bytes, the VADP
// ACL record of a disk image and the disk's first block.
//
// The ACL area follows the stored header and the name (2 bytes a character
// for a UTF-16 name, 1 for an 8-bit one); deciphered with the key the
// header's flags select (0x21000 the all-zero key, 0x80001 the account key,
// else the set key) it must begin with the 13 bytes "VMwareVADPACL", then a
// signed 16-bit version and a flags byte: a version above 2 with flag bit 0
// makes the file a VADP disk, whose first disk block is its entry count
// modulo 16 (-1 with no entries); every other file starts at block 0.
//
// Invariants: a block is read only when it lies inside the file and fits
// both the caller's buffer and kMaxStoredBlock; consecutive blocks read
// without a seek.  Errors are type 0x301; ReadBlock's carry the path.  No
// locks: one thread (the disk thread that owns the restorer).
#pragma once

#include <cstdint>
#include <string>

#include "activity/vdractivity/vdrreconstructinfo.h"
#include "qvdelta/deltareader.h"

class CEncryption;
class CVDRDeltaRestorer;

// A caller's block memory: nCapacity bytes at pData; ReadBlock stores the
// block's size in nSize.
struct SVDRBlockBuffer {
    unsigned char* pData = nullptr;
    int64_t nCapacity = 0;
    int64_t nSize = 0;
};

class CVDRDeltaReader : public CDeltaFileReader {
public:
    // The largest stored block a standby transfer ships (a 64 KiB block
    // with its coding overhead).
    static constexpr int64_t kMaxStoredBlock = 66546;
    static constexpr size_t kHeadSize = 1024;

    // pOwner (its key records) and pFS must outlive the reader.
    CVDRDeltaReader(const CVDRDeltaRestorer* pOwner, extendfs::CExtendFSManager* pFS);
    ~CVDRDeltaReader();

    // Opens the delta file at sPath and reads its tables and its VADP ACL
    // record.  pExpectedIv (16 bytes) when given must equal the header's IV
    // ("QVERR_DELTA_HAS_UNEXPECTED_IV": the open fails).  False as well for
    // a file without the delta bits ("RODOZIRIZ_NO_QVDELTA_FILE_ERR"), a
    // bad info size, delta header or info, a cipher or key that is missing
    // ("RODOZIRIZ_INVALID_ENCRYTION_TYPE_ERR", "RODOZIRIZ_REQ_ACCOUNT_KEY_ERR"),
    // and an ACL area that is not a VADP record (no error text added).
    bool Open(const std::string& sPath, const unsigned char* pExpectedIv, CApiError& error);

    // Reads delta block k into buffer.pData; buffer.nSize gets its size.
    // A block of size 0 is true with nothing read; so is any block when
    // bSkipWithoutChecksums is set and the file has no checksums.  Refused:
    // no open file ("QVERR_NOT_OPEN_FOR_BLOCK_ACCESS"), k outside the delta
    // blocks ("QVERR_INVALID_RECONSTRUCTION_INDEX"), a block beyond the end
    // ("RODOZIRIZ_DELTA_DATA_OUT_RANGE_ERR"), a block larger than the
    // buffer or kMaxStoredBlock ("QVERR_VDR_BLOCK_TOO_LARGE", before any
    // read), a short read ("RODOZIRIZ_DATA_BLOCK_READ_ERR"), a checksum
    // mismatch ("QVERR_DLTBLOCK_CHECKSUM_MISMATCH").  The reader stays
    // usable for other blocks.
    bool ReadBlock(int64_t k, SVDRBlockBuffer& buffer, CApiError& error, bool bSkipWithoutChecksums);

    // Entry n of this file's generation (e < 0: delta block -e - 1 here);
    // an index outside the entries is refused.
    bool GetEntry(int64_t n, int64_t& nEntry, CApiError& error) { return m_Tables.GetEntry(n, nEntry, error); }
    int64_t GetEntryCount() const { return m_DeltaHeader.firstTableCount; }
    int64_t GetDeltaBlockCount() const { return m_DeltaHeader.secondTableCount; }
    int32_t GetFirstDiskBlock() const { return m_nFirstDiskBlock; }
    bool IsVadp() const { return m_bVadp; }
    // The file's first kHeadSize bytes (zeros beyond a shorter file).
    const unsigned char* GetHeadBytes() const { return m_Head; }
    CVDRReconstructInfo& Info() { return m_Tables; }

private:
    // Reads the ACL area and its disk image record (sets m_bVadp).
    bool ReadVadpAcl(CApiError& error);
    // Gives pCipher the key the header flags select from the owner's
    // records (filekeyslots.h's choice).
    bool SelectKey(CEncryption* pCipher, uint64_t nFlags, CApiError& error) const;

    const CVDRDeltaRestorer* m_pOwner;
    CVDRReconstructInfo m_Tables;
    unsigned char m_Head[kHeadSize] = {};
    bool m_bVadp = false;
    int32_t m_nFirstDiskBlock = 0;
};
