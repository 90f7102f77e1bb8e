// Chains built from plain generations: every generation restores to its
// plain bytes through shared blocks, redirects and the legacy forms; each
// kind of damage gives the fault the readers report; the streams of the
// output types have their documented shapes.
#include <gtest/gtest.h>

#include <functional>

#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/lebytes.h"

namespace chaingen_test {

using namespace deltachain;

// Four generations of 10 blocks of 64 bytes: the second changes block 3,
// the third repeats block 0 at 7 and 8, the fourth is shorter and reorders.
std::vector<Bytes> GenPlainGenerations()
{
    // Later generations edit this list in place, so each change carries over: generation 3 still
    // has the new block 3 of generation 2.
    std::vector<Bytes> blocks;
    for (unsigned i = 0; i < 10; ++i)
        blocks.push_back(Pattern(64, 100 + i));
    auto join = [](const std::vector<Bytes>& v) {
        Bytes out;
        for (const Bytes& b : v)
            Append(out, b);
        return out;
    };
    std::vector<Bytes> out{join(blocks)};
    blocks[3] = Pattern(64, 7);
    out.push_back(join(blocks));
    blocks[7] = blocks[0];
    blocks[8] = blocks[0];
    out.push_back(join(blocks));
    // Blocks 9, 0, 0 and a short one: 3 * 64 + 30 = 222 bytes, so the last block is shorter than
    // the block size.
    std::vector<Bytes> last{blocks[9], blocks[0], blocks[0], Pattern(30, 9)};
    out.push_back(join(last));
    return out;
}

TEST(ChainGen, EveryGenerationRestoresToItsPlainBytes)
{
    // Each case builds one chain of four files and restores every generation from it, so the older
    // generations must stay readable while the newer ones refer back to them.
    const std::vector<Bytes> plain = GenPlainGenerations();
    struct Case {
        const char* pszName;
        int nVersion;
        bool bRedirects;
        // With sharing, an entry can name an entry of the previous generation; without it a
        // generation stores its own data again.
        bool bShare;
    } cases[] = {
        {"current, shared", 23, false, true},
        {"current, shared and redirects", 23, true, true},
        {"current, redirects only", 23, true, false},
        {"version 22", 22, true, true},
        {"version 11 (raw info, short header kind 1)", 11, true, true},
        {"version 56 (raw info, narrow name)", 56, true, true},
        {"version 10 (raw info, kind 0)", 10, false, true},
    };
    for (const Case& c : cases) {
        SChainOptions o;
        o.blockSize = 64;
        o.version = c.nVersion;
        o.redirects = c.bRedirects;
        o.shareBlocks = c.bShare;
        const SDeltaChain chain = BuildChain(plain, o);
        // Generations count from 1 and the vectors from 0, so generation g + 1 is chain.files[g]
        // and plain[g].
        for (size_t g = 0; g < plain.size(); ++g) {
            const SExpectedRestore r = RestoreOracle(chain, static_cast<int64_t>(g + 1));
            ASSERT_TRUE(r.ok) << c.pszName << " gen " << g + 1 << ": " << r.errorKey;
            EXPECT_EQ(r.plain, plain[g]) << c.pszName << " gen " << g + 1;
        }
        // Generation 3 stores block 0's copies once (redirects) or thrice.
        size_t nStored = 0;
        // A block without stored bytes is a redirect: empty block k stands for whatever entry k
        // resolves to.
        size_t nEmpty = 0;
        for (const SChainBlock& b : chain.files[2].blocks)
            (b.stored.empty() ? nEmpty : nStored) += 1;
        if (c.bShare) {
            // Block 3 changed in generation 2 already, and the new 7 and 8 equal block 0, so
            // generation 3 brings no data of its own.
            EXPECT_EQ(nStored, 0u) << c.pszName;  // every block was in generation 2
        } else if (c.bRedirects) {
            // Ten entries less the two repeats of block 0 leave eight distinct blocks: 0 to 6 and
            // 9.
            EXPECT_EQ(nStored, 8u) << c.pszName;
        }
        if (c.bRedirects && !c.bShare) {
            EXPECT_GE(nEmpty, 1u) << c.pszName;
        }
        // The fourth: block 0 twice and block 9 come from generation 3.
        const SChainFile& last = chain.files[3];
        if (c.bShare) {
            // An entry of zero or more is an index into the previous generation's entries. The
            // fourth generation starts with the old block 9, which generation 3 has at entry 9.
            EXPECT_EQ(last.entries[0], 9) << c.pszName;
        }
    }
}

TEST(ChainGen, RedirectsOfTheLastGenerationResolveInsideIt)
{
    // The chain has a single file, so no entry can lean on an earlier generation and every one
    // must be negative: ~k names the file's own block k.
    SChainOptions o;
    o.blockSize = 4;
    o.redirects = true;
    // In blocks of 4 this is XXXX, YYYY, XXXX, XXXX, ZZ. Reading entry 2 goes ~0 to block 0, which
    // is empty, then to entry 0, then ~1 to block 1, which holds "XXXX". Entry 4 is the short
    // block 3.
    const Bytes plain = FromText("XXXXYYYYXXXXXXXXZZ");
    const SDeltaChain chain = BuildChain({plain}, o);
    const SChainFile& f = chain.files[0];
    // Entries 2 and 3 name block 0, which is empty and redirects to entry 0;
    // "XXXX" itself is stored as block 1.
    EXPECT_EQ(f.entries, (std::vector<int64_t>{~1LL, ~2LL, ~0LL, ~0LL, ~3LL}));
    EXPECT_TRUE(f.blocks[0].stored.empty());
    const SExpectedRestore r = RestoreOracle(chain, 1);
    ASSERT_TRUE(r.ok) << r.errorKey;
    EXPECT_EQ(r.plain, plain);
}

// A two-generation chain of version v, the newest damaged by d.
struct DamageCase {
    const char* pszName;
    int nVersion;
    // Changes the built chain in memory before the oracle restores generation 2 from it. files[0]
    // is the master and files[1] the delta.
    std::function<void(SDeltaChain&)> damage;
    bool bOk;
    // Compared on success too, where it is empty. A missing master also leaves it empty, so bOk is
    // what tells those two outcomes apart.
    const char* pszKey;
};

TEST(ChainGen, DamageGivesTheReadersFault)
{
    // In blocks of 8 the delta takes entries 0 and 2 from the master and stores only "BBBBBBBB".
    // Damage to the master's block 2 therefore shows up when generation 2 is restored.
    const DamageCase cases[] = {
        {"changed block bytes", 23, [](SDeltaChain& c) { c.files[0].damage.changedBlock = 2; }, false,
         "QVERR_DLTBLOCK_CHECKSUM_MISMATCH"},
        {"changed bytes in a raw file go unnoticed", 56,
         [](SDeltaChain& c) { c.files[0].damage.changedBlock = 2; }, true, ""},
        {"info size past the end", 23, [](SDeltaChain& c) { c.files[1].damage.infoSizePastEnd = true; }, false,
         "RODOZIRIZ_INVALID_DELTA_INFO_SIZE"},
        {"info size past the end, raw", 11, [](SDeltaChain& c) { c.files[0].damage.infoSizePastEnd = true; },
         false, "RODOZIRIZ_INVALID_DELTA_INFO_SIZE"},
        {"checksum type 2", 23, [](SDeltaChain& c) { c.files[0].damage.checksumType = 2; }, false,
         "QVERR_STREAM_CHECKSUM_INVALID"},
        {"missing master", 23, [](SDeltaChain& c) { c.files[0].damage.missing = true; }, false, ""},
        {"looping generation", 23, [](SDeltaChain& c) { c.files[1].previous = 2; }, false, "QVERR_DELTA_LINK_LOOP"},
        {"unexpected IV", 23, [](SDeltaChain& c) { c.files[0].iv[5] ^= 1; }, false,
         "QVERR_DELTA_HAS_UNEXPECTED_IV"},
        {"zero IV of the newest checks nothing", 23,
         [](SDeltaChain& c) {
             // The change to the master's IV is the same as in the case before. Only the zeroed IV
             // of the newest file turns the expected fault into a success.
             c.files[1].iv = {};
             c.files[0].iv[5] ^= 1;
         },
         true, ""},
        {"master not a delta file", 23, [](SDeltaChain& c) { c.files[0].damage.noDeltaBits = true; }, false,
         "RODOZIRIZ_NO_QVDELTA_FILE_ERR"},
        {"redirect loop", 23,
         [](SDeltaChain& c) {
             // Entry 1 names block 1, and the empty block 1 redirects to entry 1 again, so
             // resolving never reaches data. The resize makes sure that block 1 exists before it
             // is emptied.
             SChainFile& f = c.files[1];
             f.entries[0] = ~1LL;
             f.entries[1] = ~1LL;
             f.blocks.resize(2);
             f.blocks[1].stored.clear();
         },
         false, "QVERR_DELTA_BLOCK_LOOP"},
        {"entry past the previous generation's", 23, [](SDeltaChain& c) { c.files[1].entries[0] = 99; }, false,
         "QVERR_INVALID_REQUESTED_BLOCK_INDEX"},
    };
    for (const DamageCase& dc : cases) {
        SChainOptions o;
        o.blockSize = 8;
        o.version = dc.nVersion;
        // Built anew for each case, since the damage stays in the chain it was applied to.
        SDeltaChain chain = BuildChain({FromText("aaaaaaaabbbbbbbbcccccccc"), FromText("aaaaaaaaBBBBBBBBcccccccc")}, o);
        dc.damage(chain);
        const SExpectedRestore r = RestoreOracle(chain, 2);
        EXPECT_EQ(r.ok, dc.bOk) << dc.pszName;
        EXPECT_EQ(r.errorKey, dc.pszKey) << dc.pszName;
    }

    // Without checksums the changed byte reaches the output.
    SChainOptions o;
    o.blockSize = 8;
    o.version = 56;
    SDeltaChain chain = BuildChain({FromText("aaaaaaaabbbbbbbbcccccccc"), FromText("aaaaaaaaBBBBBBBBcccccccc")}, o);
    chain.files[0].damage.changedBlock = 2;
    const SExpectedRestore r = RestoreOracle(chain, 2);
    ASSERT_TRUE(r.ok);
    // Entry 2 of the delta reads the master's block 2, so the changed byte is the first of the
    // third block, at offset 16 of the output.
    EXPECT_EQ(r.plain, FromText("aaaaaaaaBBBBBBBB9ccccccc"));
}

TEST(ChainGen, TruncationIsSeenAtOpen)
{
    SChainOptions o;
    o.blockSize = 8;
    // The file ends with an 8-byte length of the delta header and info. A cut of 1 leaves that
    // length incomplete, a cut of 8 removes exactly it, and the larger cuts reach into what lies
    // before it. Only the failure is expected, not a particular key.
    for (size_t nCut : {1u, 8u, 30u, 200u}) {
        SDeltaChain chain = BuildChain({FromText("aaaaaaaabbbbbbbbcccccccc"), FromText("aaaaaaaaBBBBBBBBcccccccc")}, o);
        chain.files[1].damage.truncateBy = nCut;
        const SExpectedRestore r = RestoreOracle(chain, 2);
        EXPECT_FALSE(r.ok) << nCut;
    }
    // An info whose last block reaches past the end of the file: the
    // blocks before it still resolve.
    SDeltaChain chain = BuildChain({FromText("aaaaaaaabbbbbbbbcccccccc")}, o);
    // Only the last block's recorded size grows, so blocks 0 and 1 keep their places and the range
    // fault comes at block 2.
    chain.files[0].damage.growLastBlockBy = 1000;
    const SExpectedRestore r = RestoreOracle(chain, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorKey, "RODOZIRIZ_DELTA_DATA_OUT_RANGE_ERR");
    // The plain bytes gathered before the fault stay in the result: two blocks of 8, although ok
    // is false.
    EXPECT_EQ(r.plain, FromText("aaaaaaaabbbbbbbb"));
}

TEST(ChainGen, StreamsOfTheOutputTypesHaveTheirShapes)
{
    SChainOptions o;
    o.blockSize = 16;
    o.signatures = true;
    o.acl = Pattern(40000, 5);  // longer than the restorer's first buffer
    o.name = "long.acl";
    o.redirects = true;
    const std::vector<Bytes> plain = GenPlainGenerations();
    const SDeltaChain chain = BuildChain(plain, o);
    const SExpectedRestore r = RestoreOracle(chain, 3);
    ASSERT_TRUE(r.ok) << r.errorKey;
    // The fixed part of the stored header, without the file name that follows it in a stored file.
    const size_t nHeader = 79;
    // The name is stored as UTF-16, two bytes for each of these characters: 16 bytes for
    // "long.acl".
    const size_t nName = 2 * o.name.size();
    const Bytes& sig = r.newest.signature;
    // The offsets below count on 16 bytes, and so does the copy into the 16-byte array further
    // down.
    ASSERT_EQ(sig.size(), 16u);

    const Bytes two = r.Stream(2);
    EXPECT_EQ(Bytes(two.begin() + nHeader, two.begin() + nHeader + 16), sig);
    EXPECT_EQ(Bytes(two.begin() + nHeader + 16, two.begin() + nHeader + 16 + o.acl.size()), o.acl);
    // Each block is preceded by 6 bytes: type, cipher and a 4-byte size. The 640 plain bytes make
    // 40 blocks of 16, so the total is 79 + 16 + 40000 + 240 + 640 = 40975.
    EXPECT_EQ(two.size(), nHeader + 16 + o.acl.size() + r.blocks.size() * 6 + r.plain.size());
    EXPECT_EQ(r.Stream(6).size(), two.size());
    // The flags are re-coded as a master: 0x4000 cleared, 0x8000 set.
    EXPECT_EQ(GetLE(two.data() + 11, 4), 0x8000u | 0x2000u);
    // Type 3 ends after the ACL and has no signature, and 0x2000 is absent from its flags.
    EXPECT_EQ(GetLE(r.Stream(3).data() + 11, 4), 0x8000u);
    EXPECT_EQ(r.Stream(3).size(), nHeader + o.acl.size());

    const Bytes four = r.Stream(4);
    // Type 4 keeps the name, so its delta header starts at 79 + 16 + 40000 + 16 = 40111. The
    // header's first field holds that same offset, its second the number of entries.
    const size_t nDataStart = nHeader + nName + o.acl.size() + 16;
    EXPECT_EQ(GetLE(four.data() + nDataStart, 8), nDataStart);
    EXPECT_EQ(GetLE(four.data() + nDataStart + 8, 8), r.blocks.size());
    // The delta header takes 40 bytes: 36 of fields and a 4-byte CRC.
    EXPECT_EQ(four.size(), nDataStart + 40 + r.blocks.size() * 5 + r.plain.size());

    std::array<unsigned char, 16> archive{};
    archive.fill(0xAB);
    // The 16 bytes passed in open the stream, and the table of 8-byte entries starts at offset 32.
    const Bytes five = r.Stream(5, archive);
    const size_t nCount = r.blocks.size();
    EXPECT_EQ(Bytes(five.begin(), five.begin() + 16), Bytes(16, 0xAB));
    EXPECT_EQ(GetLE(five.data() + 32, 8), static_cast<uint64_t>(-1));
    // Entry i is ~i, which equals -(i + 1), so every entry names a block of the stream itself.
    // With 40 blocks the last entry is -40.
    EXPECT_EQ(GetLE(five.data() + 32 + 8 * (nCount - 1), 8), static_cast<uint64_t>(-static_cast<int64_t>(nCount)));
    // Each block costs 13 bytes besides its data, 8 of them for its entry: 32 + 520 + 640 = 1192.
    EXPECT_EQ(five.size(), 32 + 13 * nCount + r.plain.size());
    EXPECT_EQ(Bytes(five.end() - static_cast<std::ptrdiff_t>(r.plain.size()), five.end()), r.plain);

    // With the header step: the record, the ACL, 8 zero bytes, then type 5
    // with the stored signature.
    const Bytes archived = r.ArchiveStream(6);
    // The name has one byte per character here, unlike in the stored header: 19 + 8 + 67 = 94. Its
    // length is the 4-byte field at 15, and the ACL's length follows the record.
    const size_t nRecord = 19 + o.name.size() + 67;
    EXPECT_EQ(Bytes(archived.begin(), archived.begin() + 4), FromHex("5a454b02"));
    EXPECT_EQ(GetLE(archived.data() + 7, 4), 6u);
    EXPECT_EQ(GetLE(archived.data() + 15, 4), o.name.size());
    EXPECT_EQ(GetLE(archived.data() + nRecord, 4), o.acl.size());
    std::array<unsigned char, 16> stored{};
    std::copy(sig.begin(), sig.end(), stored.begin());
    const Bytes rest = r.Stream(5, stored);
    EXPECT_EQ(archived.size(), nRecord + 4 + o.acl.size() + 8 + rest.size());
    EXPECT_EQ(Bytes(archived.end() - static_cast<std::ptrdiff_t>(rest.size()), archived.end()), rest);
}

// Type 1 is a new master file: the oracle reads it back as a chain of one
// and gets the same plain bytes, each distinct block stored once.
TEST(ChainGen, NewMasterImageRestoresToTheSameBytes)
{
    // One version with compressed info and one with raw info. The new master gets delta header
    // kind 2 in both.
    for (int nVersion : {23, 56}) {
        SChainOptions o;
        o.blockSize = 64;
        o.version = nVersion;
        o.signatures = true;
        o.acl = FromText("acl bytes");
        const std::vector<Bytes> plain = GenPlainGenerations();
        const SDeltaChain chain = BuildChain(plain, o);
        const SExpectedRestore r = RestoreOracle(chain, 3);
        ASSERT_TRUE(r.ok) << r.errorKey;
        const Bytes image = r.Stream(1);
        // The image stands alone under an arbitrary generation number, so it restores only if
        // nothing in it refers to an earlier file.
        const SExpectedRestore again = RestoreOracle(std::map<int64_t, Bytes>{{7, image}}, 7);
        ASSERT_TRUE(again.ok) << nVersion << ": " << again.errorKey;
        EXPECT_EQ(again.plain, plain[2]) << nVersion;
        EXPECT_EQ(again.newest.tables.sizes.size(), 8u) << nVersion;  // block 0 thrice, stored once
        EXPECT_EQ(again.newest.signature, r.newest.signature) << nVersion;
        EXPECT_EQ(again.newest.acl, o.acl) << nVersion;
        EXPECT_EQ(again.newest.header.deltaHeaderKind, 2) << nVersion;
    }
}

}  // namespace chaingen_test
