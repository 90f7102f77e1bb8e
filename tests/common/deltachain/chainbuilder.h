// Builds a delta chain model (chainmodel.h) from the plain contents of its
// generations: the first becomes the master, each later one a delta against
// the one before.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "chainmodel.h"
#include "common/bytes.h"

namespace deltachain {

struct SChainOptions {
    size_t blockSize = 4096;          // the last block of a generation may be shorter
    int version = 23;                 // data header version of every file
    bool shareBlocks = true;          // a block equal to one of the previous generation refers to its entry
    bool redirects = false;           // a block equal to an earlier one of the same file becomes a size-0 redirect
    uint8_t blockType = 0;
    std::string name = "file.bin";
    Bytes acl;
    bool signatures = false;          // every file carries flag 0x2000 and a signature
    std::array<int64_t, 6> ids{1, 1, 1, 1, 1, 1};
    int64_t firstGeneration = 1;      // generations are numbered from it upwards
    std::array<unsigned char, 16> iv{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                     0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};
    int64_t firstBackupTime = 1700000000;  // one day more per generation
    bool nextLinks = false;           // each file but the newest names the next generation in its link field
};

// The blocks of plain bytes: blockSize each, the last one shorter, none for
// empty bytes.
std::vector<Bytes> SplitBlocks(const Bytes& plain, size_t nBlockSize);

// The chain of the generations, oldest first.  Redirects: an entry whose
// block equals that of an earlier entry j of the same file names block j,
// which has size 0 (so it redirects to entry j); stored blocks take the
// numbers no redirect uses, and numbers left over are unused size-0 blocks.
SDeltaChain BuildChain(const std::vector<Bytes>& generations, const SChainOptions& options = {});
// Plain bytes held elsewhere (a buffer or a mapped file).
struct SBytesView {
    const unsigned char* p = nullptr;
    size_t n = 0;
};
std::vector<Bytes> SplitBlocks(SBytesView plain, size_t nBlockSize);
// The same of generations held elsewhere.
SDeltaChain BuildChain(const std::vector<SBytesView>& generations, const SChainOptions& options = {});

// The ACL record of a backed-up virtual disk image (SChainOptions::acl):
// "VMwareVADPACL", the version (signed 16-bit), the flags byte, then
// nPadding zero bytes.
Bytes DiskImageAclRecord(int16_t nVersion, uint8_t nFlags, size_t nPadding = 16);

}  // namespace deltachain
