/*
 * Turns the plain contents of generations into the in-memory model of a delta chain. BuildChain
 * cuts each generation into blocks, and CodeFile then decides per block whether to refer to the
 * previous generation, redirect within the file or store the bytes. An index of the blocks passes
 * from one generation to the next, so they must be handled oldest first.
 */
#include "chainbuilder.h"

#include <set>

#include "blockindex.h"

namespace deltachain {

// nBlockSize must not be 0, as it is both divisor and step. Ten bytes at size 4 give (10 + 3) / 4
// = 3 blocks of 4, 4 and 2 bytes; no block is ever empty, which leaves size 0 free to mark
// redirects.
std::vector<Bytes> SplitBlocks(SBytesView plain, size_t nBlockSize)
{
    std::vector<Bytes> out;
    out.reserve((plain.n + nBlockSize - 1) / nBlockSize);
    for (size_t nAt = 0; nAt < plain.n; nAt += nBlockSize)
        out.emplace_back(plain.p + nAt, plain.p + std::min(plain.n, nAt + nBlockSize));
    return out;
}

std::vector<Bytes> SplitBlocks(const Bytes& plain, size_t nBlockSize)
{
    return SplitBlocks(SBytesView{plain.data(), plain.size()}, nBlockSize);
}

namespace {

// The entries and blocks of one file from its plain blocks (the stored
// ones are moved out of blocks).
void CodeFile(SChainFile& file, std::vector<Bytes>& blocks, const BlockIndex& previous, const SChainOptions& o)
{
    enum Kind { kShared, kDuplicate, kNew };
    std::vector<std::pair<Kind, int64_t>> plan;
    BlockIndex firstHere;
    std::set<int64_t> targets;
    int64_t nNew = 0;
    // Plans first and numbers later, because the redirect targets are known only when all blocks
    // have been seen. Sharing wins over redirecting.
    for (size_t i = 0; i < blocks.size(); ++i) {
        auto prev = previous.find(blocks[i]);
        auto here = firstHere.find(blocks[i]);
        if (o.shareBlocks && prev != previous.end()) {
            plan.emplace_back(kShared, prev->second);
        } else if (o.redirects && here != firstHere.end()) {
            plan.emplace_back(kDuplicate, here->second);
            targets.insert(here->second);
        } else {
            plan.emplace_back(kNew, 0);
            ++nNew;
        }
        if (o.redirects)
            firstHere.emplace(blocks[i], static_cast<int64_t>(i));
    }
    // Blocks A A B without sharing: entry 0 is a target, so nCount is 1 + 2 = 3, A goes to block
    // 1, B to block 2, and the entries are -2, -1, -3. A target with a high index can need more
    // numbers than that, hence the maximum below.
    int64_t nCount = static_cast<int64_t>(targets.size()) + nNew;
    if (!targets.empty())
        nCount = std::max(nCount, *targets.rbegin() + 1);
    file.blocks.assign(static_cast<size_t>(nCount), SChainBlock{Bytes{}, o.blockType});
    int64_t nNext = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
        switch (plan[i].first) {
        case kShared:
            file.entries.push_back(plan[i].second);
            break;
        case kDuplicate:
            file.entries.push_back(~plan[i].second);
            break;
        case kNew:
            while (targets.count(nNext))
                ++nNext;
            file.blocks[static_cast<size_t>(nNext)].stored = std::move(blocks[i]);
            file.entries.push_back(~nNext);
            ++nNext;
            break;
        }
    }
}

}  // namespace

SDeltaChain BuildChain(const std::vector<Bytes>& generations, const SChainOptions& o)
{
    std::vector<SBytesView> each;
    for (const Bytes& g : generations)
        each.push_back(SBytesView{g.data(), g.size()});
    return BuildChain(each, o);
}

SDeltaChain BuildChain(const std::vector<SBytesView>& generations, const SChainOptions& o)
{
    SDeltaChain chain;
    chain.ids = o.ids;
    BlockIndex previous;
    for (size_t g = 0; g < generations.size(); ++g) {
        SChainFile f;
        f.generation = o.firstGeneration + static_cast<int64_t>(g);
        f.master = g == 0;
        f.previous = g == 0 ? 0 : f.generation - 1;
        f.version = o.version;
        f.name = o.name;
        f.acl = o.acl;
        f.hasSignature = o.signatures;
        for (size_t i = 0; i < 16; ++i)
            f.signature[i] = static_cast<unsigned char>(0xC0 + i + g);
        f.iv = o.iv;
        f.backupTime = o.firstBackupTime + static_cast<int64_t>(g) * 86400;
        f.previousBackupTime = g == 0 ? 0 : f.backupTime - 86400;
        f.fileSize = generations[g].n;
        std::vector<Bytes> blocks = SplitBlocks(generations[g], o.blockSize);
        // What the next generation's blocks are found in (the newest has none after it).
        BlockIndex here;
        // Must run before CodeFile, which moves the stored blocks out. Of equal blocks, emplace
        // keeps the first index.
        if (g + 1 < generations.size())
            for (size_t i = 0; i < blocks.size(); ++i)
                here.emplace(blocks[i], static_cast<int64_t>(i));
        CodeFile(f, blocks, g == 0 ? BlockIndex{} : previous, o);
        previous = std::move(here);
        if (o.nextLinks && g + 1 < generations.size())
            f.next = f.generation + 1;
        chain.files.push_back(std::move(f));
    }
    return chain;
}

Bytes DiskImageAclRecord(int16_t nVersion, uint8_t nFlags, size_t nPadding)
{
    static const char kMagic[] = "VMwareVADPACL";
    Bytes out(kMagic, kMagic + 13);
    // Low byte first; through uint16_t a negative version is shifted as its bit pattern, so -2
    // gives FE FF.
    out.push_back(static_cast<unsigned char>(static_cast<uint16_t>(nVersion)));
    out.push_back(static_cast<unsigned char>(static_cast<uint16_t>(nVersion) >> 8));
    out.push_back(nFlags);
    out.insert(out.end(), nPadding, 0);
    return out;
}

}  // namespace deltachain
