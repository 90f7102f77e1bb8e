// The file-data stream as the archiving server reads it: the blocks of one
// ZekJobFileData sequence joined in block order and taken apart into the
// file record (or library file record), the access-control data and the
// data part of the record's kind.  Integers inside the stream are
// little-endian.
//
//   SZekStreamFile file;
//   std::string sWhy;
//   ASSERT_TRUE(ParseZekFileStream(stream, file, sWhy)) << sWhy;
//
// Record layout (offsets from its start, N the name's length in bytes):
//   0 "ZEK", 3 version byte (2, 3 with header flag 8), 4 three zero
//   bytes, 7 file id, 11 second flag, 12 three zero bytes, 15 N, 19 name,
//   then compression and encryption type (1 each), attributes, value 15,
//   backup time, first time high and low, second time high and low (4
//   each), first and second size (8 each), kind (1), flags (4), IV (16);
//   a file record with header flag 8 carries 17 more bytes (extension);
//   a file record ends with the ACL length A and the A bytes of ACL; a
//   library file record (kind 4) ends with the full signature (16), the
//   library it was found in (1) and the stored signature (16).
// Data parts: kind 1 the signature and the stored data; kind 2 the library
// file's archive reference (4); kind 4 the stored data; kind 5 the base's
// archive reference and the previous backup time (4 each; both 0 for a
// delta rebuilt whole), then the signature, entry count E and block count
// B (8 each), E entries (8 each, signed), E type bytes, B block sizes (4
// each) and the B blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"

struct SZekStreamFile {
    // The record.
    uint8_t nVersionByte = 0;
    uint32_t nFileId = 0;
    uint8_t nSecondFlag = 0;
    std::string sName;
    uint8_t nCompression = 0;
    uint8_t nEncryption = 0;
    uint32_t nAttributes = 0;
    uint32_t nValue15 = 0;
    uint32_t nBackupTime = 0;
    uint32_t nFirstTimeHigh = 0, nFirstTimeLow = 0;
    uint32_t nSecondTimeHigh = 0, nSecondTimeLow = 0;
    uint64_t nFirstSize = 0, nSecondSize = 0;
    uint8_t nKind = 0;
    uint32_t nFlags = 0;
    Bytes iv;              // 16 bytes
    Bytes extension;       // 17 bytes with header flag 8, else empty
    Bytes acl;             // file records only
    Bytes fullSignature;   // library file records: 16 bytes
    uint8_t nLocation = 0; // library file records: 3, 2 or 1
    Bytes signature;       // 16 bytes (kinds 1, 4, 5)

    // Kinds 1 and 4: the stored data part.
    Bytes data;
    // Kind 2: the library file's archive reference.
    uint32_t nLibraryRef = 0;
    // Kind 5.
    uint32_t nBaseRef = 0;
    uint32_t nPreviousTime = 0;
    std::vector<int64_t> entries;
    Bytes entryTypes;
    std::vector<uint32_t> blockSizes;
    std::vector<Bytes> blocks;

    // Kind 5 without a base and with every entry naming a block of its own
    // in order (-1, -2, ...): the form of a delta rebuilt whole.
    bool IsRebuiltWhole() const;
};

// Parses a whole stream; false with the reason when it does not add up
// (short, a wrong magic, an unknown kind, bytes left over).
bool ParseZekFileStream(const Bytes& stream, SZekStreamFile& file, std::string& sWhy);
