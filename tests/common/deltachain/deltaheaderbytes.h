// The generator's own writer and reader of the header that opens the tail of
// a delta or master file, written from the format's tables alone (the
// product's header code is not used, so the two check each other).
//
// Kinds (from the data header's version: 0 for 10 and 56, 1 for 11 and 12,
// 2 for 22 and 23), all little-endian:
//   kind 0, 16 bytes: data offset (4), entries (4), blocks (4), previous-id
//     code (2, signed), check word (2: low 16 bits of minus the sum of the
//     four values before it)
//   kind 1, 36 bytes: kind 0, then previous backup time (4), then 16 bytes
//     the format leaves alone (written as zero here)
//   kind 2, 40 bytes: data offset (8), entries (8), blocks (8), previous id
//     (4, signed), previous backup time (4, signed), format version (4, 1),
//     CRC-32 of bytes 0 to 35 (4)
#pragma once

#include <cstdint>
#include <string>

#include "common/bytes.h"

namespace deltachain {

struct SDeltaHeaderFields {
    int64_t dataOffset = 0;
    int64_t entries = 0;          // the first table's count
    int64_t blocks = 0;           // the second table's count
    int64_t previousId = 0;
    int64_t previousBackupTime = 0;
    int32_t formatVersion = 1;    // kind 2 only; 1 says the info is compressed
};

// 16, 36 or 40 (any kind other than 0 and 1 is 40).
size_t DeltaHeaderLength(int nKind);

// The header bytes of the kind.  Kinds 0 and 1 write the previous-id code
// as the id itself (-9999 to 9999) or, in kind 1, 0x8000 (id equals the
// backup time) or 0x8001 (id is minus the backup time); a value the kind
// cannot hold throws std::invalid_argument.
Bytes DeltaHeaderBytes(const SDeltaHeaderFields& fields, int nKind);

// Reads a header of the kind from nLength bytes.  False with sWhy set to
// the message key the server's reader reports: short
// ("QVERR_SHORT_FILE_HEADER_READ"), a kind 2 format version other than 1
// ("RODOZIRIZ_INVALID_DELTA_HEADER_ERR"), a CRC that does not match
// ("QVERR_BAD_DELTA_HEADER_CHECKSUM").
// Kind 1 codes 0x8000 and 0x8001 are turned back into ids.
bool ReadDeltaHeaderBytes(const unsigned char* p, size_t nLength, int nKind, SDeltaHeaderFields& fields,
                          std::string& sWhy);

}  // namespace deltachain
