// The generator's own writer and reader of the reconstruction info that
// follows the delta header of a delta or master file, in both stored forms.
//
// Compressed form (written after a kind 2 header; little-endian):
//   decompressed size (8) = entries x 8 + blocks x 5, compression type (1,
//   bzip2 = 1), compressed size (8), the bzip2 stream of the body (entries as
//   int64, then block sizes as int32, then type bytes), checksum type (1,
//   Adler-32 = 1), one uint32 checksum per block.
// Raw form (older files, after a kind 0 or 1 header; no checksums):
//   entries as int32, then block sizes as uint16.  A raw value v >= 0 is
//   entry v AND 0x0FFFFFFF; v < 0 with M = -v names block (M AND 0x0FFFFFFF)
//   - 1 and gives that block the type of bits 28 to 31 of M: kind 1 type 0,
//   kind 0 type 2 in a compressed file (else 0), any other kind type 3.
//   Blocks no raw value names have type 255.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace deltachain {

// The tables of one file's info.  A negative entry e names block ~e of the
// same file; a non-negative one names entry e of the previous generation.
struct SInfoTables {
    std::vector<int64_t> entries;
    std::vector<int32_t> sizes;       // stored size of each block
    std::vector<uint8_t> types;       // type byte of each block
    std::vector<uint32_t> checksums;  // Adler-32 of each block's stored bytes
    bool checksumsPresent = true;
};

// bzip2 with block size 3 (300,000-byte blocks) and work factor 30.
Bytes Bzip2Compress(const Bytes& plain);
// False when the stream is damaged, ends early or yields another length.
bool Bzip2Decompress(const unsigned char* p, size_t nLength, size_t nExpected, Bytes& out);

// Adler-32 of bytes (1 for none).
uint32_t Adler32Of(const Bytes& bytes);

// The compressed form of the tables.  nChecksumType replaces the checksum
// type byte (1 is the only valid one).
Bytes CompressedInfoBytes(const SInfoTables& tables, uint8_t nChecksumType = 1);

// The raw form of the tables: every negative entry as -(kind << 28 | b + 1)
// with the kind of its block's type (0 -> 1, 3 -> 3; 2 -> 0, which a reader
// takes as 2 only in a compressed file), every other entry as itself.
// Entries must lie below 0x10000000, sizes below 65536, types 0, 2 or 3;
// std::invalid_argument otherwise.
Bytes RawInfoBytes(const SInfoTables& tables);

// Decoders of the two forms for nEntries and nBlocks (the delta header's
// counts).  nUsed receives the bytes the info took.  False with sWhy set to
// the message key the server's reader reports for the same fault, checked
// in the reader's order: compression type not 1
// ("RODOZIRIZ_INVALID_COMPRESSION_TYPE_ERR"), decompressed size not the
// counts' ("RODOZIRIZ_INVALID_DELTA_HEADER_ERR"), too few bytes
// ("QVERR_SHORT_DELTA_IDEXES"), a damaged stream
// ("RODOZIRIZ_DECOMPRESSION_ERR"), checksum type not 1
// ("QVERR_STREAM_CHECKSUM_INVALID"), a negative block size
// ("QVERR_INVALID_DELTA_BLOCK_SIZE").
bool ReadCompressedInfo(const unsigned char* p, size_t nLength, int64_t nEntries, int64_t nBlocks,
                        SInfoTables& tables, size_t& nUsed, std::string& sWhy);
bool ReadRawInfo(const unsigned char* p, size_t nLength, int64_t nEntries, int64_t nBlocks, bool bFileCompressed,
                 SInfoTables& tables, size_t& nUsed, std::string& sWhy);

}  // namespace deltachain
