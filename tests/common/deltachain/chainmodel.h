// The model of a delta chain as the generator writes it: per generation the
// header values, the reconstruction entries and the stored blocks, plus the
// damage to apply to its file.  Tests build one with BuildChain
// (chainbuilder.h) or by hand, write it with the functions of
// chainwriter.h and ask chainoracle.h what a restore of it yields.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace deltachain {

// One stored block: its bytes as stored (no compression, no cipher in the
// generated files) and its type byte.  A block of size 0 redirects to the
// entry of the same file whose index is the block's number.
struct SChainBlock {
    Bytes stored;
    uint8_t type = 0;
};

// Damage written into one generation's file.
struct SFileDamage {
    int64_t changedBlock = -1;       // a block whose first stored byte is changed after its checksum was taken
    size_t truncateBy = 0;           // bytes cut from the end of the file
    bool infoSizePastEnd = false;    // the info-size field holds the file's size + 1
    uint8_t checksumType = 1;        // the compressed info's checksum type byte
    bool missing = false;            // the file is not written
    bool noDeltaBits = false;        // the header carries neither 0x4000 nor 0x8000
    int32_t growLastBlockBy = 0;     // the info records the last block this much longer than stored
};

// One generation's file.
struct SChainFile {
    int64_t generation = 1;          // the generation id of its path
    int64_t previous = 0;            // the delta header's previous generation (0 for a master)
    bool master = false;             // flag 0x8000 (master) rather than 0x4000 (delta)
    int version = 23;                // data header version: 10, 11, 12, 22, 23 or 56
    uint8_t compressionType = 0;
    uint8_t encryptionType = 1;
    std::string name = "file.bin";   // 8-bit characters; stored UTF-16LE unless version 12 or 56
    Bytes acl;
    bool hasSignature = false;       // flag 0x2000 and a 16-byte signature at the end
    std::array<unsigned char, 16> signature{};
    std::array<unsigned char, 16> iv{};  // version 23 only
    int64_t backupTime = 1700000000;
    int64_t previousBackupTime = 0;
    int64_t next = 0;                // the data header's link field: the generation that is a delta of this one
    uint64_t extraFlags = 0;         // further file flags (no delta bits: those follow master)
    uint64_t headerFlags = 0;        // further header flags (0x20: the signature is over 64 KiB pieces)
    uint64_t fileSize = 0;           // the header's file and stream sizes
    std::vector<int64_t> entries;    // negative e: block ~e of this file; else entry e of the previous generation
    std::vector<SChainBlock> blocks;
    SFileDamage damage;
};

// The ids of the stored file (account, client, set, application,
// directory, file) and its generations, oldest first.
struct SDeltaChain {
    std::array<int64_t, 6> ids{1, 1, 1, 1, 1, 1};
    std::vector<SChainFile> files;

    // The file of a generation id, or null.
    const SChainFile* Find(int64_t nGeneration) const;
    SChainFile* Find(int64_t nGeneration);
};

// The delta header kind of a data header version: 0 for 10 and 56, 1 for 11
// and 12, 2 for 22 and 23.
int DeltaKindOfVersion(int nVersion);
// The name is 8-bit (versions 12 and 56) rather than UTF-16LE.
bool NarrowNameVersion(int nVersion);

}  // namespace deltachain
