// The delta header: the first bytes of the delta information block at the
// end of a delta or master generation.  It says where the delta's block
// data begins, how many entries the two block tables after it hold, which
// generation the delta was made against and that generation's backup time.
// The header's kind is not stored in it: it comes from the data header of
// the same file (CDataHeader::deltaHeaderKind).
//
// Byte layouts (little-endian):
//   kind 0, 16 bytes: 0 dataOffset (u32), 4 firstTableCount (u32),
//     8 secondTableCount (u32), 12 previous-id code (s16),
//     14 check word (u16, the low 16 bits of minus the sum of the four
//     values before it; written, never verified)
//   kind 1, 36 bytes: kind 0, then 16 previousBackupTime (u32); bytes 20 to
//     35 are neither written nor read (a rewrite in place keeps them)
//   kind 2, 40 bytes: 0 dataOffset (8), 8 firstTableCount (8),
//     16 secondTableCount (8), 24 previousId (s32), 28 previousBackupTime
//     (s32), 32 formatVersion (4, must be 1), 36 CRC-32 of bytes 0 to 35
//     (zlib's crc32, initial value 0)
// The previous-id code of kinds 0 and 1 is previousId itself from -9999 to
// 9999; kind 1 also knows -32768 (previousId equals previousBackupTime) and
// -32767 (previousId is minus previousBackupTime).
//
// The tail of a delta file: the delta information block is followed by its
// own length (8 bytes for kind 2, else 4), then, with file flag 0x2000, the
// 16-byte signature.
#pragma once

#include <cstdint>

class CApiError;

namespace extendfs {

// The decoded header: a plain value.
struct CDeltaHeader {
    int64_t dataOffset = 0;        // where the delta's block data begins in the stored file
    int64_t firstTableCount = 0;   // entries of the first block table
    int64_t secondTableCount = 0;  // entries of the second block table
    int64_t previousId = 0;        // the generation the delta was made against
    int32_t formatVersion = 1;     // 1 for kind 2 (stored), 0 after decoding kind 0 or 1
    int64_t previousBackupTime = 0;
    bool hasPreviousBackupTime = false;  // kinds 1 and 2 carry previousBackupTime

    // Writes the header as kind nKind over pOut (nOutSize bytes of room).
    // Returns the bytes written: 16 for kind 0, 20 for kind 1 (bytes 20 to
    // 35 are left as they are, but the buffer must hold all 36), 40 for any
    // other kind (EncodeKind2).  A buffer shorter than DeltaHeaderSize(nKind)
    // gives the negative shortfall and nothing is written.  A value the kind
    // cannot hold so that it reads back the same gives 0, and an event-log
    // entry "RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR" (type 2, category 1)
    // records it; nothing is written then.  Kinds 0 and 1 hold dataOffset
    // and firstTableCount from 0 to 0x7FFFFFFF, secondTableCount (and in
    // kind 1 previousBackupTime) from 0 to 0xFFFFFFFF, and a previousId
    // one of the codes expresses.
    int Encode(unsigned char* pOut, unsigned nOutSize, int nKind) const;
    // Writes the 40-byte kind 2 header (formatVersion as it stands, the CRC
    // over the 36 bytes written).  Returns 40, or the negative shortfall
    // (nothing written), or 0 as Encode when previousId or
    // previousBackupTime lies outside the signed 32-bit range.
    int EncodeKind2(unsigned char* pOut, unsigned nOutSize) const;
};

// Every field 0, formatVersion 1.
void InitDeltaHeader(CDeltaHeader& header);

// Bytes of a header of the kind: 16 for kind 0, 36 for kind 1, 40 for any
// other kind.
unsigned DeltaHeaderSize(int nKind);

// Decodes a header of kind nKind from nLength bytes.  Returns its size (16,
// 36 or 40); minus the bytes still missing when nLength is shorter (not an
// error); for kind 2, 0 with the error set (type 0x301) when bytes 32 to 35
// are not 1 ("RODOZIRIZ_INVALID_DELTA_HEADER_ERR") or the CRC differs
// ("QVERR_BAD_DELTA_HEADER_CHECKSUM").  Kinds 0 and 1 are not checked.
// A kind 2 header whose previousId and previousBackupTime differ with
// absolute values exactly 3600 apart (a daylight-saving shift of older
// writers) gets previousBackupTime = |previousId| in the record (not for a
// previousId of -2^31, whose absolute value the header cannot hold); the
// CRC is taken over the input bytes.  Never reads beyond nLength bytes; the record
// may be partly filled on a refusal.
int DecodeDeltaHeader(CDeltaHeader& header, const unsigned char* pBytes, unsigned nLength, int nKind,
                      CApiError& error);

}  // namespace extendfs
