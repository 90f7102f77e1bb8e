// The delta restorer against the test tree's chain generator and restore
// oracle, which share no code with the server's delta readers: every
// generation of generated chains restores byte for byte in every output
// type, resumes at any point, serves its blocks singly, refuses every
// generated damage with the oracle's key and every failing read of its
// stored file.  The golden streams (tests/qvdelta/golden/delta_type*.bin)
// are rewritten with QV_UPDATE_RESTORE_STREAMS=1 after an intended change.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/chainwriter.h"
#include "common/faultyreader.h"
#include "common/keynumber.h"
#include "qvdelta/deltareader.h"
#include "qvdelta/deltarestorer.h"
#include "qvdelta/readahead.h"
#include "qvdelta/restorerscan.h"
#include "restorerfixture.h"

namespace deltarestorer_test {

using namespace deltachain;

// Generations of a file: each changes some bytes of the one before, some
// grow, one shrinks, and repeated stretches give shared and redirected
// blocks.
std::vector<Bytes> Evolve(size_t nSize, int nDepth, size_t nBlock, unsigned nSeed)
{
    // Each generation is pushed as a copy of cur, which then goes on changing, so the changes add
    // up from one to the next.
    std::vector<Bytes> out;
    Bytes cur = Pattern(nSize, nSeed);
    // A repeat inside the first generation (a redirect once it is a block).
    if (nSize >= 4 * nBlock)
        std::copy(cur.begin(), cur.begin() + static_cast<std::ptrdiff_t>(nBlock),
                  cur.begin() + static_cast<std::ptrdiff_t>(2 * nBlock));
    out.push_back(cur);
    for (int g = 1; g < nDepth; ++g) {
        if (!cur.empty()) {
            // Spreads the changed byte over the blocks. With 3000 bytes, blocks of 64 and g = 1
            // this is 7919 * 64 / 3 = 168938, modulo 3000 = 938, a byte in block 14. The modulo
            // needs a size above zero, hence the check for an empty file.
            const size_t nAt = (static_cast<size_t>(g) * 7919u * nBlock / 3) % cur.size();
            // g starts at 1 and stays below 256 at the depths used here, so the XOR really changes
            // the byte.
            cur[nAt] ^= static_cast<unsigned char>(g);
        }
        // Generations made with g = 1, 4, 7 and so on grow by g * 37 bytes of value g. This is
        // also how an empty file gets content: its second generation has 37 bytes.
        if (g % 3 == 1)
            cur.insert(cur.end(), static_cast<size_t>(g) * 37u, static_cast<unsigned char>(g));
        // At g = 4, 9, 14 and so on half a block is cut off, which moves the end inside a block. A
        // file of one block or less is left alone. At g = 4 with blocks of 64 the file first gains
        // 148 bytes and then loses 32.
        if (g % 5 == 4 && cur.size() > nBlock)
            cur.erase(cur.end() - static_cast<std::ptrdiff_t>(nBlock / 2), cur.end());
        out.push_back(cur);
    }
    return out;
}

// Writes generated chains to the fixture's storage and compares what CDeltaRestorer delivers with
// RestoreOracle's result for the same chain. The Expect methods open restorers of their own, so no
// check depends on the state that another left behind. Their ASSERTs leave just the method they
// stand in.
class DeltaRestorer : public RestorerTest {
protected:
    // The order of the generator's ids is fixed here: {3, 4, 5, 1, 6, 77} is account 3, box 4, set
    // 5, application 1, directory 6 and file 77. Tests that set o.ids rely on it.
    static StoredFileKey KeyOf(const SDeltaChain& chain, int64_t nGeneration)
    {
        StoredFileKey key;
        key.nAccountId = chain.ids[0];
        key.nBoxId = chain.ids[1];
        key.nSetId = chain.ids[2];
        key.nApplicationId = chain.ids[3];
        key.nDirectoryId = chain.ids[4];
        key.nFileId = chain.ids[5];
        key.nGeneration = nGeneration;
        return key;
    }
    // A failed write is reported but ends this method alone; the calling test runs on and its
    // restores then fail too.
    void Write(const SDeltaChain& chain)
    {
        CApiError error;
        ASSERT_TRUE(WriteChainToExtendFS(chain, m_PathManager, *m_PathManager.GetExtendFS(), error))
            << error.m_sText;
    }
    // Opens and reads the whole stream; false with the error.
    bool Restore(CDeltaRestorer& restorer, const StoredFileKey& key, int nType, Bytes& out, CApiError& error,
                 int64_t nSkip = 0, QvDataReaderRef* pHolder = nullptr, int nPiece = 7000)
    {
        // Set before Open and on each call, zero included, so a restorer that is used again does
        // not carry an earlier skip into the next stream.
        restorer.SetSkipBytes(nSkip);
        // With pHolder the bytes of the requested generation come from that reader; the older
        // generations it builds on must still be in the storage.
        if (!restorer.Open(key, nType, error, pHolder, 0))
            return false;
        return ReadToEnd(restorer, nPiece, out, error);
    }
    // Returns a value, so it cannot use ASSERT: a failure is recorded and the bytes read so far go
    // back to the caller, whose comparison then normally fails as well.
    Bytes MustRestore(const StoredFileKey& key, int nType, const std::string& sWhat)
    {
        CDeltaRestorer restorer(&m_PathManager);
        CApiError error;
        Bytes out;
        EXPECT_TRUE(Restore(restorer, key, nType, out, error)) << sWhat << " type " << nType << ": " << error.m_sText;
        return out;
    }

    // Every generation of the chain in every stream type.
    void ExpectChainRestores(const SDeltaChain& chain, const std::string& sWhat)
    {
        Write(chain);
        for (const SChainFile& f : chain.files) {
            const std::string sGen = sWhat + " generation " + std::to_string(f.generation);
            const SExpectedRestore r = RestoreOracle(chain, f.generation);
            // An oracle that cannot restore the chain has no streams to compare with, so this ends
            // the check of the whole chain.
            ASSERT_TRUE(r.ok) << sGen << ": " << r.errorKey;
            const StoredFileKey key = KeyOf(chain, f.generation);
            // These two types are compared for each generation; the other full streams follow
            // below for the newest one.
            for (int nType : {2, 4})
                EXPECT_EQ(ToHex(MustRestore(key, nType, sGen)), ToHex(r.Stream(nType))) << sGen << " type " << nType;
            ExpectCountingPass(key, r.Stream(2).size(), sGen);
            ExpectBlockAccess(key, r, sGen);
            // Compares addresses, which works because f is a reference into chain.files. Types 3,
            // 5 and 1 are restored from the last generation alone, the one with the longest chain
            // behind it.
            if (&f == &chain.files.back()) {
                EXPECT_EQ(MustRestore(key, 3, sGen), r.Stream(3)) << sGen;
                // The full type 5 stream depends on the file id, so the oracle needs it; the
                // stream with a skipped header is compared without it.
                EXPECT_EQ(MustRestore(key, 5, sGen), r.ArchiveStream(chain.ids[5])) << sGen;
                ExpectSkippedHeader(key, r, sGen);
                ExpectNewMaster(chain, key, r, sGen);
            }
        }
    }
    // Type 6 over a null buffer: as long as type 2.
    void ExpectCountingPass(const StoredFileKey& key, size_t nLength, const std::string& sWhat)
    {
        CDeltaRestorer restorer(&m_PathManager);
        CApiError error;
        ASSERT_TRUE(restorer.Open(key, 6, error, nullptr, 0)) << error.m_sText;
        size_t nTotal = 0;
        // Read may deliver its last bytes together with the end flag, so the count is added before
        // the flag is looked at.
        for (;;) {
            bool bEof = false;
            const int n = restorer.Read(nullptr, 5000, bEof, error);
            ASSERT_GE(n, 0) << sWhat << ": " << error.m_sText;
            nTotal += static_cast<size_t>(n);
            if (bEof)
                break;
            // Zero bytes without the end flag would keep this loop running for ever.
            ASSERT_GT(n, 0) << sWhat;
        }
        EXPECT_EQ(nTotal, nLength) << sWhat;
        // Not opened here: ScanRestorerStream gets the key and runs the stream on its own
        // restorer, which must succeed for an intact chain.
        CDeltaRestorer scanner(&m_PathManager);
        EXPECT_TRUE(ScanRestorerStream(scanner, key, error, nullptr)) << sWhat << ": " << error.m_sText;
    }
    // Type 7: every entry found where the oracle finds it.
    void ExpectBlockAccess(const StoredFileKey& key, const SExpectedRestore& r, const std::string& sWhat)
    {
        CDeltaRestorer restorer(&m_PathManager);
        CApiError error;
        ASSERT_TRUE(restorer.Open(key, 7, error, nullptr, 0)) << sWhat << ": " << error.m_sText;
        // The top reader is handed out for type 7; WrongUseIsRefused shows the refusal for a
        // stream type.
        ASSERT_NE(restorer.GetTopDeltaReader(error), nullptr);
        for (size_t i = 0; i < r.blocks.size(); ++i) {
            // Minus one is no valid chain index or block number, so an output that LocateBlock
            // leaves unset cannot match the oracle by chance.
            int64_t nChain = -1;
            int64_t nBlock = -1;
            CDeltaReader* pReader = restorer.LocateBlock(static_cast<int64_t>(i), nChain, nBlock, error);
            ASSERT_NE(pReader, nullptr) << sWhat << " entry " << i << ": " << error.m_sText;
            EXPECT_EQ(nChain, static_cast<int64_t>(r.blocks[i].chainIndex)) << sWhat << " entry " << i;
            EXPECT_EQ(nBlock, r.blocks[i].block) << sWhat << " entry " << i;
            // Sized by the oracle, as ReadBlock takes no length. The block is read from the reader
            // that LocateBlock returned, which may belong to an older generation.
            Bytes block(r.blocks[i].stored.size());
            ASSERT_TRUE(pReader->ReadBlock(nBlock, block.data(), error, false)) << error.m_sText;
            EXPECT_EQ(block, r.blocks[i].stored) << sWhat << " entry " << i;
        }
        int64_t nChain = 0;
        int64_t nBlock = 0;
        // The index equal to the number of entries is the first one out of range. For an empty
        // generation that is index 0, so even the first entry must be refused there.
        EXPECT_EQ(restorer.LocateBlock(static_cast<int64_t>(r.blocks.size()), nChain, nBlock, error), nullptr);
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_INVALID_REQUESTED_BLOCK_INDEX")) << error.m_sText;
    }
    // Type 5 after SetSignatureAndSkipHeader: the caller's signature, then
    // the serialised delta header and the blocks.
    void ExpectSkippedHeader(const StoredFileKey& key, const SExpectedRestore& r, const std::string& sWhat)
    {
        std::array<unsigned char, 16> sig;
        sig.fill(0xC3);
        CDeltaRestorer restorer(&m_PathManager);
        CApiError error;
        ASSERT_TRUE(restorer.Open(key, 5, error, nullptr, 0));
        // Must come after Open and before the first Read; once bytes have been delivered the call
        // returns false.
        ASSERT_TRUE(restorer.SetSignatureAndSkipHeader(sig.data()));
        Bytes out;
        ASSERT_TRUE(ReadToEnd(restorer, 9000, out, error)) << sWhat << ": " << error.m_sText;
        // The caller's signature is part of the expected stream, so a restorer that kept a
        // signature of its own would fail here.
        EXPECT_EQ(out, r.Stream(5, sig)) << sWhat;
    }
    // Type 1 stored as a file of its own restores as the source does.
    void ExpectNewMaster(const SDeltaChain& chain, const StoredFileKey& key, const SExpectedRestore& r,
                         const std::string& sWhat)
    {
        // The image is a complete stored file, made from blocks that may lie in several
        // generations.
        const Bytes image = MustRestore(key, 1, sWhat);
        EXPECT_EQ(ToHex(image), ToHex(r.Stream(1))) << sWhat;
        StoredFileKey copy = key;
        // A number that the chains here do not reach, so the copy stands beside the chain and
        // replaces none of its files.
        copy.nGeneration = 900;
        Store(PathOf(copy), image);
        EXPECT_EQ(MustRestore(copy, 2, sWhat + " stored again"), r.Stream(2)) << sWhat;
        // The oracle gets the image alone, under generation 900. An image that still referred to
        // an older generation could not be restored from this map.
        const SExpectedRestore again = RestoreOracle(std::map<int64_t, Bytes>{{900, image}}, 900);
        ASSERT_TRUE(again.ok) << again.errorKey;
        EXPECT_EQ(again.plain, r.plain) << sWhat;
        (void)chain;
    }
};

TEST_F(DeltaRestorer, GeneratedChainsRestoreEveryGenerationInEveryType)
{
    // The options function changes the defaults that the loop sets, and an empty one leaves them
    // as they are.
    struct Case {
        const char* pszName;
        size_t nSize;
        int nDepth;
        size_t nBlock;
        std::function<void(SChainOptions&)> options;
    };
    // The sizes lie around the block borders: nothing, one byte, and one byte less than, equal to
    // and more than a block. The last case has 3 MiB and 17 bytes, which is 48 full blocks of
    // 65536 and a last one of 17.
    const Case cases[] = {
        {"empty", 0, 2, 4096, [](SChainOptions&) {}},
        {"one byte", 1, 3, 4096, [](SChainOptions&) {}},
        {"one block less one", 4095, 2, 4096, [](SChainOptions&) {}},
        {"one block", 4096, 2, 4096, [](SChainOptions& o) { o.signatures = true; }},
        {"one block and one", 4097, 3, 4096, [](SChainOptions& o) { o.redirects = true; }},
        {"redirects and signatures, depth 20", 3000, 20, 64,
         [](SChainOptions& o) {
             o.redirects = true;
             o.signatures = true;
             o.acl = Pattern(300, 9);
         }},
        {"ACL longer than the first buffer", 5000, 3, 512,
         [](SChainOptions& o) {
             // Ten times the 7000 bytes that Restore asks for in one Read.
             o.acl = Pattern(70000, 4);
             o.signatures = true;
         }},
        {"narrow name, raw info", 9000, 4, 1000,
         [](SChainOptions& o) {
             o.version = 12;
             o.redirects = true;
         }},
        {"version 22", 9000, 3, 1000, [](SChainOptions& o) { o.version = 22; }},
        {"no shared blocks", 6000, 3, 1024, [](SChainOptions& o) { o.shareBlocks = false; }},
        {"a few MiB", 3 * 1024 * 1024 + 17, 3, 65536,
         [](SChainOptions& o) {
             o.signatures = true;
             o.redirects = true;
         }},
    };
    // A new file id for each case keeps the chains apart in the storage. The same number seeds the
    // pattern, so the contents differ too.
    int64_t nFile = 100;
    for (const Case& c : cases) {
        SChainOptions o;
        o.blockSize = c.nBlock;
        o.ids = {3, 4, 5, 1, 6, ++nFile};
        // Runs after the defaults are set, so a case can override them, and before BuildChain,
        // which takes the finished options.
        c.options(o);
        const SDeltaChain chain = BuildChain(Evolve(c.nSize, c.nDepth, c.nBlock, static_cast<unsigned>(nFile)), o);
        ExpectChainRestores(chain, c.pszName);
    }
}

TEST_F(DeltaRestorer, ResumeSkipsExactlyTheGivenBytes)
{
    SChainOptions o;
    o.blockSize = 40000;
    o.signatures = true;
    o.acl = Pattern(100, 2);
    const SDeltaChain chain = BuildChain(Evolve(200000, 3, 40000, 5), o);
    Write(chain);
    const StoredFileKey key = KeyOf(chain, 3);
    const SExpectedRestore r = RestoreOracle(chain, 3);
    ASSERT_TRUE(r.ok);
    for (int nType : {1, 2, 4, 5, 6}) {
        const Bytes full = nType == 5 ? r.ArchiveStream(chain.ids[5]) : r.Stream(nType);
        // The skips end near the start, one byte to either side of a block plus 10240 bytes,
        // further inside the blocks, one byte before the end, at the end and 99 bytes past it.
        for (int64_t nSkip : {int64_t{0}, int64_t{50}, int64_t{40000 + 10240}, int64_t{40000 + 10239},
                              int64_t{3 * 40006 + 300}, static_cast<int64_t>(full.size()) - 1,
                              static_cast<int64_t>(full.size()), static_cast<int64_t>(full.size()) + 99}) {
            CDeltaRestorer restorer(&m_PathManager);
            CApiError error;
            Bytes out;
            ASSERT_TRUE(Restore(restorer, key, nType, out, error, nSkip)) << nType << " " << nSkip << ": "
                                                                           << error.m_sText;
            // A skip past the end is no error: with 1000 bytes and a skip of 1099 nFrom is 1000
            // and the expected rest is empty.
            const size_t nFrom = std::min(full.size(), static_cast<size_t>(nSkip));
            // Type 6 counts, so the length of its output is compared and not the content.
            if (nType == 6) {
                EXPECT_EQ(out.size(), full.size() - nFrom) << nSkip;
            } else {
                EXPECT_EQ(ToHex(out), ToHex(Bytes(full.begin() + static_cast<std::ptrdiff_t>(nFrom), full.end())))
                    << nType << " " << nSkip;
            }
        }
    }
}

// A skipped block is not read at all (its size + 10240 bytes or more still
// to skip).
TEST_F(DeltaRestorer, ResumeDoesNotReadSkippedBlocks)
{
    SChainOptions o;
    o.blockSize = 50000;
    // The chain is not written to the storage: all bytes come through the counting reader, so none
    // can be read past the counter.
    const SDeltaChain chain = BuildChain({Pattern(400000, 3)}, o);
    const SExpectedRestore r = RestoreOracle(chain, 1);
    ASSERT_TRUE(r.ok);
    const Bytes file = StoredFileBytes(chain.files[0]);
    const Bytes full = r.Stream(2);
    // The plain pointer is kept to read the counter later; the reader itself is handed to the
    // holder.
    auto* pCounting = new CCountingMemReader(file);
    QvDataReaderRef* pHolder = QvDataReaderRef::Create(pCounting);
    CDeltaRestorer restorer(&m_PathManager);
    CApiError error;
    Bytes out;
    // Leaves 20000 bytes to deliver, all from the last of eight blocks. Before the seventh about
    // 80000 bytes are still to skip, more than 50000 + 10240, so it is passed over; before the
    // eighth about 30000 are, so that one is read.
    const int64_t nSkip = static_cast<int64_t>(full.size()) - 20000;
    ASSERT_TRUE(Restore(restorer, KeyOf(chain, 1), 2, out, error, nSkip, pHolder)) << error.m_sText;
    EXPECT_EQ(out, Bytes(full.end() - 20000, full.end()));
    // Room for the header, the tables and two blocks of 50000, but not for three.
    EXPECT_LT(pCounting->m_nBytesRead, 120000);
    // The restorer lets go of the reader before the test gives back its own reference; the counter
    // has been read by then.
    restorer.Close();
    pHolder->Release();
}

TEST_F(DeltaRestorer, GeneratedDamageEndsWithTheOraclesKey)
{
    // bValid forces the oracle to succeed. Where it is false the oracle decides, and the restorer
    // has to agree with it.
    struct Case {
        const char* pszName;
        int nVersion;
        std::function<void(SDeltaChain&)> damage;
        bool bValid = false;  // the oracle must restore it
    };
    // files[0] is the master and files[2] is generation 3, the one that is restored. Setting
    // files[1].previous to 3 therefore makes the links run 3, 2, 3 and so on.
    const Case cases[] = {
        {"changed block bytes", 23, [](SDeltaChain& c) { c.files[0].damage.changedBlock = 1; }},
        {"changed block of the newest", 23, [](SDeltaChain& c) { c.files[2].damage.changedBlock = 0; }},
        {"info size past the end", 23, [](SDeltaChain& c) { c.files[1].damage.infoSizePastEnd = true; }},
        {"info size past the end, raw", 11, [](SDeltaChain& c) { c.files[0].damage.infoSizePastEnd = true; }},
        {"checksum type 2", 23, [](SDeltaChain& c) { c.files[0].damage.checksumType = 2; }},
        {"missing master", 23, [](SDeltaChain& c) { c.files[0].damage.missing = true; }},
        {"missing newest", 23, [](SDeltaChain& c) { c.files[2].damage.missing = true; }},
        {"looping generation", 23, [](SDeltaChain& c) { c.files[1].previous = 3; }},
        {"generation linking to itself", 23, [](SDeltaChain& c) { c.files[2].previous = 3; }},
        {"unexpected IV", 23, [](SDeltaChain& c) { c.files[0].iv[5] ^= 1; }},
        {"master without delta bits", 23, [](SDeltaChain& c) { c.files[0].damage.noDeltaBits = true; }},
        {"newest without delta bits", 23, [](SDeltaChain& c) { c.files[2].damage.noDeltaBits = true; }},
        {"redirect loop", 23,
         [](SDeltaChain& c) {
             // A negative entry is the complement of a block number in the same file, so that
             // block 0 has a code of its own, -1. An empty block n redirects to entry n. Here
             // entry 0 names block 1, which is empty and leads to entry 1, which names block 1
             // again.
             SChainFile& f = c.files[2];
             f.entries[0] = ~1LL;
             f.entries[1] = ~1LL;
             // Block 1 must exist and be empty; otherwise the case would test a block number out
             // of range.
             f.blocks.resize(2);
             f.blocks[1].stored.clear();
         }},
        {"block number past the blocks", 23, [](SDeltaChain& c) { c.files[2].entries[0] = ~99LL; }},
        {"entry past the previous generation's", 23, [](SDeltaChain& c) { c.files[2].entries[0] = 99; }},
        {"last block past the end", 23, [](SDeltaChain& c) { c.files[0].damage.growLastBlockBy = 1000; }},
        // Not damage: both files redirect through their block 0, which a
        // redirect set kept across the generations would take for a loop.
        {"the same redirect number in two generations", 23,
         [](SDeltaChain& c) {
             c.files[1].blocks = {SChainBlock{}, SChainBlock{FromText("bbbbbbbb"), 0},
                                  SChainBlock{FromText("aaaaaaaa"), 0}};
             c.files[1].entries = {~2LL, ~0LL};
             c.files[2].blocks = {SChainBlock{}, SChainBlock{FromText("qqqqqqqq"), 0}};
             // Entry 1 names the empty block 0, which leads to entry 0, and that is entry 1 of
             // generation 2. There block 0 is empty again and leads to entry 0, which names block
             // 2, aaaaaaaa. So block 0 is passed twice, once in each file, and the restore ends
             // properly.
             c.files[2].entries = {1, ~0LL, ~1LL};
         },
         true},
    };
    int64_t nFile = 500;
    // Captures by reference, so nFile goes on counting over all calls. A file left by an earlier
    // case can then not stand in for one that is missing in this case.
    auto check = [&](const char* pszName, int nVersion, const std::function<void(SDeltaChain&)>& damage,
                     bool bValid) {
        SChainOptions o;
        o.blockSize = 8;
        o.version = nVersion;
        o.ids = {3, 4, 5, 1, 6, ++nFile};
        // In blocks of 8 the newest generation needs all three files: xxaaaaaa and zz are its own,
        // BBBBBBBB comes from generation 2 and cccccccc from the master. Damage to an older file
        // can thus reach the restore of the newest.
        SDeltaChain chain = BuildChain({FromText("aaaaaaaabbbbbbbbcccccccc"), FromText("aaaaaaaaBBBBBBBBcccccccc"),
                                        FromText("xxaaaaaaBBBBBBBBcccccccczz")},
                                       o);
        // Done before both the write and the oracle, so that the two judge the same damaged chain.
        damage(chain);
        Write(chain);
        const SExpectedRestore r = RestoreOracle(chain, 3);
        if (bValid) {
            EXPECT_TRUE(r.ok) << pszName << ": " << r.errorKey;
        }
        for (int nType : {2, 4, 1, 5, 6}) {
            CDeltaRestorer restorer(&m_PathManager);
            CApiError error;
            Bytes out;
            const bool bOk = Restore(restorer, KeyOf(chain, 3), nType, out, error);
            // Success is compared as well as failure: a restorer that refuses what the oracle
            // restores is as wrong as the opposite.
            EXPECT_EQ(bOk, r.ok) << pszName << " type " << nType << ": " << error.m_sText;
            if (r.ok) {
                if (nType == 2 || nType == 4) {
                    EXPECT_EQ(out, r.Stream(nType)) << pszName;
                }
            } else if (!r.errorKey.empty()) {
                EXPECT_EQ(error.m_nNumber, KeyNumber(r.errorKey.c_str())) << pszName << " type " << nType << ": "
                                                                  << error.m_sText << " (expected "
                                                                  << r.errorKey << ")";
            } else {
                // The oracle may fail without naming a key; then some error number must be set,
                // whichever it is.
                EXPECT_NE(error.m_nNumber, 0) << pszName;
            }
        }
    };
    for (const Case& c : cases)
        check(c.pszName, c.nVersion, c.damage, c.bValid);
    for (size_t nCut : {1u, 8u, 30u, 200u}) {
        const std::string sName = "cut by " + std::to_string(nCut);
        // The cut is made once in the middle file and once in the newest, as the restorer reaches
        // the two by different ways: through the chain and as the file asked for.
        check(sName.c_str(), 23, [nCut](SDeltaChain& c) { c.files[1].damage.truncateBy = nCut; }, false);
        check(sName.c_str(), 23, [nCut](SDeltaChain& c) { c.files[2].damage.truncateBy = nCut; }, false);
    }
}

// Every read of the stored file failing in turn, read directly and through
// a read-ahead buffer of 512 bytes: an error or an early end always fails
// the stream, a short read either fails it or is made up by a further
// read; a stream that completes is the right one.
TEST_F(DeltaRestorer, FailingReadsOfTheStoredFileFailTheStream)
{
    SChainOptions o;
    o.blockSize = 300;
    o.signatures = true;
    o.redirects = true;
    o.acl = Pattern(40000, 1);
    const SDeltaChain chain = BuildChain(Evolve(2000, 2, 300, 8), o);
    Write(chain);
    // Just the newest file is read through the faulty reader; its master comes undamaged from the
    // storage.
    const Bytes newest = StoredFileBytes(chain.files[1]);
    const SExpectedRestore r = RestoreOracle(chain, 2);
    ASSERT_TRUE(r.ok);
    for (const bool bAhead : {false, true}) {
        for (CFaultyReader::Fault fault :
             {CFaultyReader::Fault::Error, CFaultyReader::Fault::EndOfData, CFaultyReader::Fault::ShortRead}) {
            for (int nType : {2, 4, 5}) {
                const Bytes full = nType == 5 ? r.ArchiveStream(chain.ids[5]) : r.Stream(nType);
                // Lets call 1 fail, then call 2 and so on. If a stream needs 12 calls, run 13 does
                // not reach its fault and ends the loop through the break below.
                for (int nCall = 1; nCall < 100; ++nCall) {
                    QvBufferReader inner(newest.data(), static_cast<int32_t>(newest.size()));
                    auto* pFaulty = new CFaultyReader(inner, fault, nCall);
                    QvDataReaderRef* pHolder = bAhead ? QvDataReaderRef::Create(new QvReadAheadReader(pFaulty, 512))
                                                      : QvDataReaderRef::Create(pFaulty);
                    Bytes out;
                    CApiError error;
                    bool bOk = false;
                    int nCalls = 0;
                    bool bFoundTheEnd = false;
                    {
                        // In a block of its own, so that the restorer is destroyed before the
                        // holder is released.
                        CDeltaRestorer restorer(&m_PathManager);
                        bOk = Restore(restorer, KeyOf(chain, 2), nType, out, error, 0, pHolder);
                        // The counters are copied while the test's reference keeps the reader
                        // alive; after Release pFaulty must not be used.
                        nCalls = pFaulty->GetCalls();
                        bFoundTheEnd = pFaulty->FaultFoundTheEnd();
                    }
                    pHolder->Release();
                    if (bOk) {
                        // Holds for all faults: a stream that reports success must be complete,
                        // whether the fault was made up for or not reached.
                        EXPECT_EQ(out, full) << "call " << nCall << " type " << nType << " ahead " << bAhead;
                    } else {
                        EXPECT_NE(error.m_nNumber, 0);
                    }
                    // Read ahead, the last piece may be asked for once more
                    // at the end of the file: an early end there is none.
                    const bool bHarmless = bAhead && fault == CFaultyReader::Fault::EndOfData && bFoundTheEnd;
                    // A fault that was reached has to fail the stream. Short reads are left out,
                    // since a further read can make up for them.
                    if (fault != CFaultyReader::Fault::ShortRead && nCall <= nCalls && !bHarmless) {
                        EXPECT_FALSE(bOk) << "call " << nCall << " type " << nType << " ahead " << bAhead;
                    }
                    if (nCall > nCalls)
                        break;
                }
            }
        }
    }
}

// A file that ends inside its name or ACL fails with the part's key.
TEST_F(DeltaRestorer, FileEndingInsideItsNameOrAclFailsWithThePartsKey)
{
    SChainOptions o;
    o.blockSize = 16;
    o.acl = Pattern(40, 2);
    o.name = "name.bin";
    const SDeltaChain chain = BuildChain({Pattern(100, 1)}, o);
    // Gives the lengths of the header and the name, from which the two cuts are computed; the name
    // follows the header and the ACL follows the name.
    SFileLayout layout;
    const Bytes file = StoredFileBytes(chain.files[0], &layout);
    // nKeep is how much of the file is left: 3 bytes into the name in the first case, 10 of the 40
    // ACL bytes in the second.
    const struct {
        size_t nKeep;
        const char* pszKey;
    } cases[] = {
        {layout.headerLength + 3, "QVERR_SHORT_FILE_NAME_READ"},
        {layout.headerLength + layout.nameBytes + 10, "QVERR_SHORT_ACL_READ"},
    };
    for (const auto& c : cases) {
        for (int nType : {1, 2, 4, 5}) {
            // Lives to the end of the loop body, and so longer than the reader over it, which is
            // closed and released before.
            const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.nKeep));
            QvDataReaderRef* pHolder =
                QvDataReaderRef::Create(new QvBufferReader(cut.data(), static_cast<int32_t>(cut.size())));
            CDeltaRestorer restorer(&m_PathManager);
            CApiError error;
            Bytes out;
            EXPECT_FALSE(Restore(restorer, KeyOf(chain, 1), nType, out, error, 0, pHolder)) << c.pszKey;
            EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
            restorer.Close();
            pHolder->Release();
        }
    }
}

TEST_F(DeltaRestorer, TypeOneStoresIdenticalBlocksOnce)
{
    SChainOptions o;
    o.blockSize = 100;
    // With sharing off the generator writes ten equal blocks, so finding the repeats is left to
    // the type 1 stream.
    o.shareBlocks = false;
    const SDeltaChain chain = BuildChain({Bytes(1000, 0x41)}, o);
    Write(chain);
    const Bytes image = MustRestore(KeyOf(chain, 1), 1, "identical");
    // Reads the image by itself, so the counts below are those of the new file and not of the
    // source.
    const SExpectedRestore again = RestoreOracle(std::map<int64_t, Bytes>{{1, image}}, 1);
    ASSERT_TRUE(again.ok) << again.errorKey;
    EXPECT_EQ(again.plain, Bytes(1000, 0x41));
    // One stored block of 100 bytes serves all ten entries, 1000 / 100.
    EXPECT_EQ(again.newest.tables.sizes.size(), 1u);
    EXPECT_EQ(again.newest.tables.entries.size(), 10u);
}

TEST_F(DeltaRestorer, WrongUseIsRefused)
{
    SChainOptions o;
    o.blockSize = 16;
    const SDeltaChain chain = BuildChain({Pattern(100, 1)}, o);
    Write(chain);
    const StoredFileKey key = KeyOf(chain, 1);
    // One object goes through the whole test, so it also shows that a refusal or a failed Open
    // does not keep it from being opened again.
    CDeltaRestorer restorer(&m_PathManager);
    CApiError error;
    unsigned char buffer[64];
    bool bEof = false;

    // Closed: after construction and after Close.
    EXPECT_EQ(restorer.Read(buffer, sizeof(buffer), bEof, error), -1);
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_INVALID_INTERNAL_DELTA_STATE"));
    ASSERT_TRUE(restorer.Open(key, 2, error, nullptr, 0));
    int64_t nChain = 0;
    int64_t nBlock = 0;
    // Cleared before the next call, so that the number checked is the one this call sets.
    error = CApiError();
    EXPECT_EQ(restorer.LocateBlock(0, nChain, nBlock, error), nullptr);
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_NOT_OPEN_FOR_BLOCK_ACCESS"));
    error = CApiError();
    EXPECT_EQ(restorer.GetTopDeltaReader(error), nullptr);
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_NOT_OPEN_FOR_BLOCK_ACCESS"));
    restorer.Close();
    error = CApiError();
    EXPECT_EQ(restorer.Read(buffer, sizeof(buffer), bEof, error), -1);
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_INVALID_INTERNAL_DELTA_STATE"));

    // Opened for block access, the reverse of the case above: now the stream read is what must be
    // refused.
    ASSERT_TRUE(restorer.Open(key, 7, error, nullptr, 0));
    EXPECT_EQ(restorer.Read(buffer, sizeof(buffer), bEof, error), -1);
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_BLOCK_ONLY_ACCESS_SELECTED"));

    // A plain stored file is no delta file.
    StoredFileKey plain = key;
    plain.nGeneration = 2;
    // Stored as generation 2 of the same file, a number that the one-generation chain does not
    // use.
    Store(PathOf(plain), Parts(100, 4, false).Stored());
    error = CApiError();
    Bytes out;
    EXPECT_FALSE(Restore(restorer, plain, 2, out, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_NO_QVDELTA_FILE_ERR"));
    error = CApiError();
    // Block access must refuse the file with the same key as the stream, and already in Open.
    EXPECT_FALSE(restorer.Open(plain, 7, error, nullptr, 0));
    EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_NO_QVDELTA_FILE_ERR"));

    // The header can be skipped only before the stream began.
    unsigned char sig[16] = {};
    ASSERT_TRUE(restorer.Open(key, 5, error, nullptr, 0));
    // Ten bytes are enough to begin the stream, after which the header can no longer be left out.
    ASSERT_EQ(restorer.Read(buffer, 10, bEof, error), 10);
    EXPECT_FALSE(restorer.SetSignatureAndSkipHeader(sig));
    restorer.Close();
    // A closed restorer refuses as well, having no stream whose header could be skipped.
    EXPECT_FALSE(restorer.SetSignatureAndSkipHeader(sig));

    // One object serves file after file.
    EXPECT_TRUE(Restore(restorer, key, 2, out, error)) << error.m_sText;
    EXPECT_EQ(out, RestoreOracle(chain, 1).Stream(2));
}

// The streams of a small fixed chain (three generations, shared blocks,
// redirects, signature, ACL), held against golden files: a changed byte is
// a changed format that clients, peers and the archive sender read.
TEST_F(DeltaRestorer, StreamsMatchTheirGoldenFiles)
{
    SChainOptions o;
    o.blockSize = 8;
    o.redirects = true;
    o.signatures = true;
    o.acl = FromText("acl-bytes");
    o.name = "d.bin";
    // Fixed ids, because the type 5 stream depends on the file id; another number would change its
    // golden file.
    o.ids = {3, 4, 5, 1, 6, 77};
    // In blocks of 8 the first generation repeats aaaaaaaa as its third block, and the second
    // replaces bbbbbbbb alone. The third has two bytes in front, which shift all borders:
    // ccaaaaaa, aaBBBBBB, BBaaaaaa and aa.
    const SDeltaChain chain = BuildChain({FromText("aaaaaaaabbbbbbbbaaaaaaaacc"), FromText("aaaaaaaaBBBBBBBBaaaaaaaacc"),
                                          FromText("ccaaaaaaaaBBBBBBBBaaaaaaaa")},
                                         o);
    Write(chain);
    const StoredFileKey key = KeyOf(chain, 3);
    const SExpectedRestore r = RestoreOracle(chain, 3);
    ASSERT_TRUE(r.ok);
    for (int nType = 1; nType <= 5; ++nType) {
        const Bytes stream = MustRestore(key, nType, "golden");
        // The oracle is asked first, so that golden files rewritten from a wrong stream do not
        // make the test pass.
        EXPECT_EQ(stream, nType == 5 ? r.ArchiveStream(77) : r.Stream(nType)) << nType;
        ExpectGolden("delta_type" + std::to_string(nType) + ".bin", stream);
    }
    std::array<unsigned char, 16> sig;
    // A constant signature keeps this stream the same on each run, as a golden file needs.
    sig.fill(0x5C);
    CDeltaRestorer restorer(&m_PathManager);
    CApiError error;
    ASSERT_TRUE(restorer.Open(key, 5, error, nullptr, 0));
    // Between Open and the first Read, the one time at which the call is accepted.
    restorer.SetSignatureAndSkipHeader(sig.data());
    Bytes out;
    ASSERT_TRUE(ReadToEnd(restorer, 4096, out, error)) << error.m_sText;
    ExpectGolden("delta_type5_skipped_header.bin", out);
}

}  // namespace deltarestorer_test
