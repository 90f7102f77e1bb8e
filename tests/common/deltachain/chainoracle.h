// The restore oracle: what restoring the newest generation of a delta chain
// yields, worked out from the written files' bytes with the generator's own
// decoders (deltaheaderbytes.h, infobytes.h), independently of the
// server's readers and restorers.
//
// Resolution (the delta restorer's walk): entry i of the newest file; a
// negative entry m names block ~m of the same file, and a block of size 0
// redirects to the entry whose index is its number (a redirect that comes
// back to a number already taken in that file is "QVERR_DELTA_BLOCK_LOOP");
// a non-negative entry names that entry of the previous generation (the
// delta header's), opened once (a generation met again is
// "QVERR_DELTA_LINK_LOOP").  Every older file's IV must be the newest's
// unless the newest's is all zero ("QVERR_DELTA_HAS_UNEXPECTED_IV").
//
// Streams by output type, the header always re-encoded as version 23 with
// the flags (flags without 0x2000C000) | 0x8000:
//   1  header, UTF-16 name, ACL, every distinct block once, a 40-byte delta
//      header (data start, entries, distinct blocks, 0, 0), the compressed
//      info of the new file, the 8-byte info size, the signature
//   2  header, signature, ACL, then per entry: type byte, encryption type
//      of the file holding the block, 4-byte size, the stored bytes
//   3  header with 0x2000 cleared too, ACL
//   4  header, UTF-16 name, ACL, signature, a 40-byte delta header (data
//      start, entries, entries, 0, 0), a type byte per entry, then per entry
//      a 4-byte size and the stored bytes
//   5  (after the header step was skipped with a signature) the signature,
//      count, count (8 bytes each), -1 ... -count (8 bytes each), the type
//      bytes, the sizes (4 bytes each), then the stored bytes of each entry
//   5  (with the header step) the archive record of the stored header
//      ("ZEK", ...; see ArchiveStream), the ACL, 8 zero bytes, then as
//      above with the stored signature (zero without one)
//   6  as long as type 2 (nothing is copied)
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chainmodel.h"
#include "common/bytes.h"
#include "deltaheaderbytes.h"
#include "extendfs/dataheader.h"
#include "infobytes.h"

namespace deltachain {

// One generation's file as a reader sees it.
struct SParsedFile {
    bool present = false;
    std::string failure;               // key of the first fault met when opening it ("" = none)
    bool failureKnown = true;          // false: the fault is one whose text comes from below (missing file, failed seek)
    extendfs::CDataHeader header;
    size_t headerLength = 0;
    Bytes name;                        // as stored
    Bytes acl;
    Bytes signature;                   // 16 bytes when flag 0x2000
    SDeltaHeaderFields deltaHeader;
    SInfoTables tables;
    std::vector<int64_t> offsets;      // blocks + 1
    Bytes bytes;                       // the whole file
};

// Parses one file's bytes (the reader's open steps: data header, delta bit,
// info-size field, delta header, info).
SParsedFile ParseStoredFile(const Bytes& bytes);

// One block of the restored file.
struct SResolvedBlock {
    size_t chainIndex = 0;             // 0 the newest file, 1 the one before, ...
    int64_t generation = 0;
    int64_t block = 0;
    uint8_t type = 0;
    uint8_t encryptionType = 1;
    Bytes stored;
};

struct SExpectedRestore {
    bool ok = false;
    std::string errorKey;              // when not ok; "" when the text comes from below (see failureKnown)
    std::vector<SResolvedBlock> blocks;
    Bytes plain;                       // the stored bytes of every entry, in entry order (on a failure: of
                                       // the entries before it)

    // The stream of an output type (1 to 6; 5 with the given signature).
    Bytes Stream(int nType, const std::array<unsigned char, 16>& archiveSignature = {}) const;

    // Type 5 with the header step: the archive record (little-endian: "ZEK",
    // 2 or 3 (3 with header flag 8), 3 zero bytes, the file id's low 32
    // bits, the header's wide-ACL-text flag (auxFlag, 1 or 0), 3 zero bytes,
    // the UTF-8 name's length and bytes,
    // compression and encryption type, the rewritten flags, the header's
    // attributes, backup time, first time's high half, first time's low
    // half, modify time's high half, modify time's low half (each 4), file
    // size and stream size (8 each), 5, the header flags (4), the IV, with
    // header flag 8 the second cipher type and IV), the ACL length (4), the
    // ACL, 8 zero bytes; then the rest of type 5 with the stored signature.
    Bytes ArchiveStream(int64_t nFileId) const;

    // Filled by RestoreOracle: the newest file.
    SParsedFile newest;
};

// The files of a chain by generation (missing ones left out).
std::map<int64_t, Bytes> ChainImages(const SDeltaChain& chain);

// What restoring generation nGeneration of these files yields.
SExpectedRestore RestoreOracle(const std::map<int64_t, Bytes>& images, int64_t nGeneration);
inline SExpectedRestore RestoreOracle(const SDeltaChain& chain, int64_t nGeneration)
{
    return RestoreOracle(ChainImages(chain), nGeneration);
}

}  // namespace deltachain
