// The incremental and file-level delta restorers over chains of the test
// tree's generator, checked against its restore oracle: which blocks come
// back (changed ones, or a range), their records, with a master between the
// base and the requested generation, resumes, the buffer and stored-size
// refusals; and the restorer factory's choice, reuse and bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/chainwriter.h"
#include "platform/qvdebug.h"
#include "qvdelta/deltareader.h"
#include "qvdelta/incrementalrestorer.h"
#include "qvdelta/plainrestorer.h"
#include "qvdelta/deltarestorer.h"
#include "qvdelta/restorerfactory.h"
#include "restorerfixture.h"

namespace incrementalrestorers_test {

using namespace deltachain;

constexpr int64_t kBufferTooSmall = 114200;
constexpr int64_t kInvalidBlockSize = 109652;
constexpr int64_t kNotBlockAccess = 109658;
constexpr size_t kBlock = 65536;
constexpr int kBlocks = 6;

// One block record as a restorer returns it.
struct SRecord {
    uint8_t type = 0;
    uint8_t encryption = 0;
    int64_t number = 0;
    Bytes stored;
};

uint64_t Le(const unsigned char* p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Splits the bytes after the header piece into records; false when they do
// not parse exactly.
bool ParseRecords(const Bytes& bytes, std::vector<SRecord>& out)
{
    out.clear();
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 14)
            return false;
        SRecord r;
        r.type = bytes[at];
        r.encryption = bytes[at + 1];
        const size_t n = static_cast<size_t>(Le(&bytes[at + 2], 4));
        r.number = static_cast<int64_t>(Le(&bytes[at + 6], 8));
        if (bytes.size() - at - 14 < n)
            return false;
        r.stored.assign(bytes.begin() + static_cast<long>(at + 14), bytes.begin() + static_cast<long>(at + 14 + n));
        out.push_back(r);
        at += 14 + n;
    }
    return true;
}

// The plain contents of generation g: block b carries (b, the generation
// that last changed it).
Bytes Contents(const std::map<int, std::set<int>>& changes, int g, int nBlocks = kBlocks)
{
    Bytes out;
    for (int b = 0; b < nBlocks; ++b) {
        int last = 1;
        for (int k = 1; k <= g; ++k)
            if (changes.count(k) != 0 && changes.at(k).count(b) != 0)
                last = k;
        const Bytes block = Pattern(kBlock, static_cast<unsigned>(b * 31 + last * 7 + 1));
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

class IncrementalRestorerTest : public RestorerTest {
protected:
    // Generations 1 to 4 of file 9; with bMasterAt3 generation 3 starts a
    // new chain (stored whole as a master).
    SDeltaChain MakeChain(const std::map<int, std::set<int>>& changes, bool bMasterAt3)
    {
        SChainOptions o;
        o.blockSize = kBlock;
        o.ids = {5, 6, 7, 1, 8, 9};
        o.acl = Pattern(40, 3);
        o.signatures = true;
        std::vector<Bytes> gens;
        for (int g = 1; g <= 4; ++g)
            gens.push_back(Contents(changes, g));
        SDeltaChain chain;
        if (!bMasterAt3) {
            chain = BuildChain(gens, o);
        } else {
            chain = BuildChain({gens[0], gens[1]}, o);
            o.firstGeneration = 3;
            const SDeltaChain second = BuildChain({gens[2], gens[3]}, o);
            chain.files.insert(chain.files.end(), second.files.begin(), second.files.end());
        }
        return chain;
    }
    void Write(const SDeltaChain& chain)
    {
        for (const SChainFile& f : chain.files)
            Store(PathOf(Key(9, f.generation)), StoredFileBytes(f));
    }

    // Opens for block access and reads to the end in reads of nPiece bytes:
    // the header piece (the first read) and the records after it.
    void Restore(CGenericRestorer& restorer, int64_t nGeneration, int nPiece, Bytes& header,
                 std::vector<SRecord>& records, int64_t nExtra = kBlocks)
    {
        CApiError err;
        ASSERT_TRUE(restorer.Open(Key(9, nGeneration), kRestoreBlockAccess, err, nullptr, nExtra)) << err.m_sText;
        Bytes piece(static_cast<size_t>(nPiece));
        bool bEof = false;
        const int nHeader = restorer.Read(piece.data(), nPiece, bEof, err);
        ASSERT_GT(nHeader, 0) << err.m_sText;
        header.assign(piece.begin(), piece.begin() + nHeader);
        Bytes rest;
        ASSERT_TRUE(ReadToEnd(restorer, nPiece, rest, err)) << err.m_sText;
        ASSERT_TRUE(ParseRecords(rest, records));
        restorer.Close();
    }

    // The entries whose block the requested generation resolves elsewhere
    // than the base (all entries without a base).
    static std::vector<int64_t> Differing(const SDeltaChain& chain, int64_t nRequested, int64_t nBase)
    {
        const SExpectedRestore want = RestoreOracle(chain, nRequested);
        EXPECT_TRUE(want.ok) << want.errorKey;
        std::vector<int64_t> out;
        if (nBase == 0) {
            for (size_t i = 0; i < want.blocks.size(); ++i)
                out.push_back(static_cast<int64_t>(i));
            return out;
        }
        const SExpectedRestore base = RestoreOracle(chain, nBase);
        for (size_t i = 0; i < want.blocks.size(); ++i)
            if (want.blocks[i].generation != base.blocks[i].generation || want.blocks[i].block != base.blocks[i].block)
                out.push_back(static_cast<int64_t>(i));
        return out;
    }

    // Records numbered by entry carry the oracle's blocks of nRequested.
    static void ExpectRecords(const SDeltaChain& chain, int64_t nRequested, const std::vector<SRecord>& records,
                              const std::vector<int64_t>& entries, int64_t nNumberOffset, const std::string& sWhat)
    {
        const SExpectedRestore want = RestoreOracle(chain, nRequested);
        ASSERT_EQ(records.size(), entries.size()) << sWhat;
        for (size_t k = 0; k < records.size(); ++k) {
            const SResolvedBlock& b = want.blocks[static_cast<size_t>(entries[k])];
            EXPECT_EQ(records[k].number, entries[k] - nNumberOffset) << sWhat << " record " << k;
            EXPECT_EQ(records[k].type, b.type) << sWhat;
            EXPECT_EQ(records[k].encryption, b.encryptionType) << sWhat;
            EXPECT_TRUE(records[k].stored == b.stored) << sWhat << " record " << k;
        }
    }
};

// Which blocks come back: only those a newer generation than the base
// changed, whether or not the base itself changed them; with a master
// between base and requested generation every block (the master stored them
// all again); the base equal to the request gives none; base 0 gives all.
TEST_F(IncrementalRestorerTest, ReturnsExactlyTheBlocksThatDifferFromTheBase)
{
    const std::map<int, std::set<int>> changes = {{2, {1, 4}}, {3, {2}}, {4, {4, 5}}};
    struct SCase {
        bool bMasterAt3;
        int64_t nRequested;
        int64_t nBase;
        std::vector<int64_t> expected;
        bool bSharesMaster;
    };
    const std::vector<SCase> cases = {
        {false, 4, 2, {2, 4, 5}, true},
        {false, 4, 3, {4, 5}, true},
        {false, 4, 1, {1, 2, 4, 5}, true},
        {false, 3, 1, {1, 2, 4}, true},
        {false, 4, 4, {}, true},
        {false, 2, 0, {0, 1, 2, 3, 4, 5}, false},
        {true, 4, 2, {0, 1, 2, 3, 4, 5}, false},
        {true, 4, 3, {4, 5}, true},
        {true, 2, 1, {1, 4}, true},
        {true, 3, 1, {0, 1, 2, 3, 4, 5}, false},
    };
    for (const SCase& c : cases) {
        const std::string sWhat = std::string(c.bMasterAt3 ? "master at 3, " : "") + std::to_string(c.nRequested) +
                                  " against " + std::to_string(c.nBase);
        const SDeltaChain chain = MakeChain(changes, c.bMasterAt3);
        Write(chain);
        EXPECT_EQ(Differing(chain, c.nRequested, c.nBase), c.expected) << sWhat << ": the oracle";
        CIncrementalDeltaRestorer restorer(&m_PathManager, c.nBase);
        Bytes header;
        std::vector<SRecord> records;
        Restore(restorer, c.nRequested, 40000, header, records);
        if (c.nBase > 0) {
            CApiError err;
            ASSERT_TRUE(restorer.Open(Key(9, c.nRequested), kRestoreBlockAccess, err, nullptr, kBlocks));
            EXPECT_EQ(restorer.SharesMaster(), c.bSharesMaster) << sWhat;
            restorer.Close();
        }
        ExpectRecords(chain, c.nRequested, records, c.expected, 0, sWhat);

        // The header piece: header re-encoded, signature, ACL.
        const SExpectedRestore want = RestoreOracle(chain, c.nRequested);
        extendfs::CDataHeader h = want.newest.header;
        h.fileFlags = (h.fileFlags & ~uint64_t{0x2000C000}) | 0x8000;
        EXPECT_TRUE(header == Concat(Concat(EncodeStoredHeader(h, false), want.newest.signature), want.newest.acl)) << sWhat;
    }

    // The extra value counts the last entries that are compared; their
    // records are numbered from the first of them.
    const SDeltaChain chain = MakeChain(changes, false);
    Write(chain);
    CIncrementalDeltaRestorer restorer(&m_PathManager, 2);
    Bytes header;
    std::vector<SRecord> records;
    Restore(restorer, 4, 32768, header, records, 3);
    ExpectRecords(chain, 4, records, {4, 5}, 3, "the last three entries");
}

// A record larger than the caller's buffer comes in pieces; reads of any
// size at or above 32768 give the same stream, and so does a resume that
// starts anywhere in it (inside the header piece, a record's header, its
// bytes, or whole blocks later).
TEST_F(IncrementalRestorerTest, RecordsInPiecesAndResumesGiveTheSameStream)
{
    const SDeltaChain chain = MakeChain({{2, {0, 3}}, {3, {5}}}, false);
    Write(chain);
    auto whole = [this](int nPiece, int64_t nSkip, Bytes& out) {
        CIncrementalDeltaRestorer restorer(&m_PathManager, 1);
        restorer.SetSkipBytes(nSkip);
        CApiError err;
        ASSERT_TRUE(restorer.Open(Key(9, 4), kRestoreBlockAccess, err, nullptr, kBlocks)) << err.m_sText;
        ASSERT_TRUE(ReadToEnd(restorer, nPiece, out, err)) << err.m_sText;
    };
    Bytes full;
    whole(200000, 0, full);
    std::vector<SRecord> records;
    Bytes header;
    {
        CIncrementalDeltaRestorer restorer(&m_PathManager, 1);
        Restore(restorer, 4, 32768, header, records);
    }
    ExpectRecords(chain, 4, records, {0, 3, 5}, 0, "pieces of 32768");
    ASSERT_EQ(full.size(), header.size() + 3 * (14 + kBlock));
    for (int nPiece : {32768, 40000, 65549}) {
        Bytes again;
        whole(nPiece, 0, again);
        EXPECT_TRUE(again == full) << nPiece;
    }
    const int64_t h = static_cast<int64_t>(header.size());
    for (int64_t nSkip : {h, h + 5, h + 14 + 1000, h + 14 + static_cast<int64_t>(kBlock) + 20,
                          h + 2 * (14 + static_cast<int64_t>(kBlock)) + 3}) {
        Bytes resumed;
        whole(32768, nSkip, resumed);
        EXPECT_TRUE(resumed == Bytes(full.begin() + nSkip, full.end())) << "skip " << nSkip;
    }
}

// A caller buffer under 32768 bytes is refused and left untouched; a stored
// size that is negative or larger than a block can be fails the read with
// the key, and nothing is written past the buffer.
TEST_F(IncrementalRestorerTest, RefusesSmallBuffersAndImpossibleStoredSizes)
{
    SDeltaChain chain = MakeChain({{2, {5}}}, false);
    Write(chain);
    {
        CIncrementalDeltaRestorer restorer(&m_PathManager, 0);
        CApiError err;
        ASSERT_TRUE(restorer.Open(Key(9, 2), kRestoreBlockAccess, err, nullptr, kBlocks)) << err.m_sText;
        for (int nSize : {0, 14, 1000, 32767}) {
            Bytes buffer(static_cast<size_t>(nSize) + 64, 0xEE);
            bool bEof = false;
            CApiError e;
            EXPECT_EQ(restorer.Read(buffer.data(), nSize, bEof, e), -1) << nSize;
            EXPECT_EQ(e.m_nNumber, kBufferTooSmall) << nSize;
            EXPECT_TRUE(buffer == Bytes(static_cast<size_t>(nSize) + 64, 0xEE)) << nSize;
        }
    }
    // The newest file's last block (entry 5, a block of generation 2)
    // recorded with an impossible size.
    for (int32_t nGrow : {-static_cast<int32_t>(kBlock) - 7, 100}) {
        chain.files[1].damage.growLastBlockBy = nGrow;
        Write(chain);
        CIncrementalDeltaRestorer restorer(&m_PathManager, 0);
        CApiError err;
        if (!restorer.Open(Key(9, 2), kRestoreBlockAccess, err, nullptr, kBlocks)) {
            // The info decoder refuses a negative size when the file opens.
            EXPECT_NE(err.m_nNumber, 0) << nGrow;
            continue;
        }
        Bytes buffer(32768 + 64, 0xEE);
        int n = 0;
        bool bEof = false;
        for (int nGuard = 0; nGuard < 100 && !bEof; ++nGuard) {
            n = restorer.Read(buffer.data(), 32768, bEof, err);
            if (n <= 0)
                break;
        }
        EXPECT_EQ(n, -1) << nGrow;
        EXPECT_EQ(err.m_nNumber, kInvalidBlockSize) << nGrow << ": " << err.m_sText;
        EXPECT_TRUE(Bytes(buffer.end() - 64, buffer.end()) == Bytes(64, 0xEE)) << nGrow;
    }
}

// A block whose bytes fail their checksum ends the read with the reader's
// key; the restorer can be opened again.
TEST_F(IncrementalRestorerTest, AFailedBlockReadEndsTheRead)
{
    SDeltaChain chain = MakeChain({{2, {3}}, {3, {1}}}, false);
    chain.files[1].damage.changedBlock = 0;  // generation 2's block of entry 3
    Write(chain);
    CIncrementalDeltaRestorer restorer(&m_PathManager, 1);
    CApiError err;
    ASSERT_TRUE(restorer.Open(Key(9, 3), kRestoreBlockAccess, err, nullptr, kBlocks)) << err.m_sText;
    Bytes out;
    EXPECT_FALSE(ReadToEnd(restorer, 32768, out, err));
    EXPECT_EQ(err.m_nNumber, 109662) << err.m_sText;
    // Entry 1 came whole before the failure.
    const size_t nHeader = out.size() - (14 + kBlock);
    std::vector<SRecord> records;
    ASSERT_TRUE(ParseRecords(Bytes(out.begin() + static_cast<long>(nHeader), out.end()), records));
    ExpectRecords(chain, 3, records, {1}, 0, "before the failure");
}

// Opened for another type, the header piece comes and the block phase is
// refused; a base whose entry count differs fails Open without text.
TEST_F(IncrementalRestorerTest, OtherTypesAndMismatchedBasesAreRefused)
{
    const SDeltaChain chain = MakeChain({{2, {1}}}, false);
    Write(chain);
    CIncrementalDeltaRestorer restorer(&m_PathManager, 0);
    CApiError err;
    ASSERT_TRUE(restorer.Open(Key(9, 3), kRestoreClientStream, err, nullptr, kBlocks)) << err.m_sText;
    Bytes buffer(40000);
    bool bEof = false;
    EXPECT_GT(restorer.Read(buffer.data(), 40000, bEof, err), 0) << err.m_sText;
    EXPECT_EQ(restorer.Read(buffer.data(), 40000, bEof, err), -1);
    EXPECT_EQ(err.m_nNumber, kNotBlockAccess);
    EXPECT_EQ(restorer.GetTopDeltaReader(err), nullptr);

    // Generation 5 holds one block more than generation 4.
    SChainOptions o;
    o.blockSize = kBlock;
    o.ids = {5, 6, 7, 1, 8, 9};
    o.firstGeneration = 4;
    const SDeltaChain longer =
        BuildChain({Contents({}, 1), Contents({}, 1, kBlocks + 1)}, o);
    Write(longer);
    CIncrementalDeltaRestorer incremental(&m_PathManager, 4);
    CApiError e;
    EXPECT_FALSE(incremental.Open(Key(9, 5), kRestoreBlockAccess, e, nullptr, kBlocks + 1));
    EXPECT_EQ(e.m_nNumber, 0) << e.m_sText;
}

// The file-level restorer returns its range, numbered from the first entry
// that stands for the file's data; count 0 gives the header alone; the next
// request for the same file reuses the open chain and gives the header
// again.
TEST_F(IncrementalRestorerTest, FileLevelReturnsTheRangeAndKeepsTheChain)
{
    SDeltaChain chain = MakeChain({{2, {1, 4}}, {3, {2}}, {4, {4, 5}}}, false);
    // The data covers the last four entries: the first two precede it.
    chain.files.back().fileSize = 4 * kBlock - 100;
    Write(chain);
    CRestorerFactory factory;
    auto* pFirst = dynamic_cast<CFileLevelDeltaRestorer*>(factory.GetRestorer(0x4000, &m_PathManager, 0, -1, 1, 2, 9, 4));
    ASSERT_NE(pFirst, nullptr);
    Bytes header;
    std::vector<SRecord> records;
    Restore(*pFirst, 4, 32768, header, records);
    ExpectRecords(chain, 4, records, {3, 4}, 2, "range 1+2");
    CApiError err;
    ASSERT_TRUE(pFirst->Open(Key(9, 4), kRestoreBlockAccess, err, nullptr, kBlocks));
    CIncrementalDeltaReader* pTop = pFirst->GetTopDeltaReader(err);
    pFirst->Close();

    auto* pSecond = factory.GetRestorer(0x4000, &m_PathManager, 0, -1, 0, 4, 9, 4);
    ASSERT_EQ(pSecond, pFirst);
    Bytes header2;
    Restore(*pSecond, 4, 70000, header2, records);
    EXPECT_TRUE(header2 == header);
    ExpectRecords(chain, 4, records, {2, 3, 4, 5}, 2, "range 0+4");
    ASSERT_TRUE(pSecond->Open(Key(9, 4), kRestoreBlockAccess, err, nullptr, kBlocks));
    EXPECT_EQ(pFirst->GetTopDeltaReader(err), pTop) << "the chain was opened again";
    pSecond->Close();

    // A range past the end fails with the chain walk's key; count 0 ends
    // after the header.
    factory.GetRestorer(0x4000, &m_PathManager, 0, -1, 3, 2, 9, 4);
    ASSERT_TRUE(pFirst->Open(Key(9, 4), kRestoreBlockAccess, err, nullptr, kBlocks));
    Bytes out;
    EXPECT_FALSE(ReadToEnd(*pFirst, 32768, out, err));
    EXPECT_NE(err.m_nNumber, 0);
    pFirst->Close();
    pFirst->SetBlockRange(2, 0);
    Restore(*pFirst, 4, 32768, header2, records);
    EXPECT_TRUE(records.empty());
}

TEST(RestorerFactory, ChoosesTheKindByFlagsAndRequest)
{
    struct SCase {
        int nFlags;
        int64_t nBase, nMarker, nFirst, nCount;
        int nKind;
    };
    const std::vector<SCase> cases = {
        {0x4000, 0, 0, -1, 0, kDeltaRestorerKind},
        {0x8000, 0, 0, -1, 0, kDeltaRestorerKind},
        {0x4000, 7, 0, -1, 0, kIncrementalRestorerKind},
        {0x4000, 0, -1, 0, 16, kFileLevelRestorerKind},
        {0x4000, 0, -1, 0, 0, kDeltaRestorerKind},
        {0x4000, 0, 0, 0, 16, kDeltaRestorerKind},
        {0x4000, 3, -1, 0, 16, kIncrementalRestorerKind},
        {0x4000, 0, -1, -1, 16, kDeltaRestorerKind},
        {0x4000 | 0x20000, 0, 0, -1, 0, kDeltaRestorerKind},
        {0x20000, 0, 0, -1, 0, kLibraryRestorerKind},
        {0x80000, 5, -1, 0, 16, kLibraryRestorerKind},
        {0x2000, 0, 0, -1, 0, kRegularRestorerKind},
        {0, 9, -1, 0, 16, kRegularRestorerKind},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(SelectRestorerKind(c.nFlags, c.nBase, c.nMarker, c.nFirst, c.nCount), c.nKind)
            << std::hex << c.nFlags << std::dec << " base " << c.nBase << " marker " << c.nMarker << " first "
            << c.nFirst << " count " << c.nCount;
    }
    CPathManager pathManager;
    CRestorerFactory factory;
    EXPECT_NE(dynamic_cast<CRegularFileRestorer*>(factory.GetRestorer(0, &pathManager, 0, 0, -1, 0, 0, 0)), nullptr);
    EXPECT_NE(dynamic_cast<CLibraryFileRestorer*>(factory.GetRestorer(0x40000, &pathManager, 0, 0, -1, 0, 0, 0)),
              nullptr);
    EXPECT_NE(dynamic_cast<CDeltaRestorer*>(factory.GetRestorer(0x4000, &pathManager, 0, 0, -1, 0, 0, 0)), nullptr);
    auto* pIncremental =
        dynamic_cast<CIncrementalDeltaRestorer*>(factory.GetRestorer(0x4000, &pathManager, 7, 0, -1, 0, 0, 0));
    ASSERT_NE(pIncremental, nullptr);
    EXPECT_EQ(dynamic_cast<CFileLevelDeltaRestorer*>(pIncremental), nullptr);
    EXPECT_NE(dynamic_cast<CFileLevelDeltaRestorer*>(factory.GetRestorer(0x4000, &pathManager, 0, -1, 0, 16, 1, 1)),
              nullptr);
}

// Kinds 1 to 4 are made once; the incremental one again for another base;
// file-level ones one per file and generation, with the new range, and
// beyond the limit the least recently asked for goes.
TEST(RestorerFactory, ReusesRestorersAndBoundsTheFileLevelOnes)
{
    CPathManager pathManager;
    CRestorerFactory factory;
    CGenericRestorer* pRegular = factory.GetRestorer(0, &pathManager, 0, 0, -1, 0, 0, 0);
    EXPECT_EQ(factory.GetRestorer(0x2000, &pathManager, 0, 0, -1, 0, 0, 0), pRegular);
    CGenericRestorer* pDelta = factory.GetRestorer(0x8000, &pathManager, 0, 0, -1, 0, 0, 0);
    EXPECT_EQ(factory.GetRestorer(0x4000, &pathManager, 0, 0, -1, 0, 0, 0), pDelta);

    auto base = [&](int64_t nBase) {
        auto* p = dynamic_cast<CIncrementalDeltaRestorer*>(factory.GetRestorer(0x4000, &pathManager, nBase, 0, -1, 0,
                                                                                0, 0));
        return p != nullptr ? p->GetBaseGeneration() : -1;
    };
    EXPECT_EQ(base(7), 7);
    CGenericRestorer* pSeven = factory.GetRestorer(0x4000, &pathManager, 7, 0, -1, 0, 0, 0);
    EXPECT_EQ(factory.GetRestorer(0x4000, &pathManager, 7, 0, -1, 0, 0, 0), pSeven);
    EXPECT_EQ(base(9), 9);
    EXPECT_EQ(base(7), 7);

    factory.SetFileLevelLimit(2);
    auto fileLevel = [&](int64_t nFile, int64_t nGeneration) {
        return factory.GetRestorer(0x4000, &pathManager, 0, -1, 0, 4, nFile, nGeneration);
    };
    CGenericRestorer* pA = fileLevel(1, 1);
    CGenericRestorer* pB = fileLevel(1, 2);
    EXPECT_NE(pA, pB);
    EXPECT_EQ(fileLevel(1, 1), pA);
    EXPECT_EQ(factory.GetFileLevelCount(), 2u);
    CGenericRestorer* pC = fileLevel(2, 1);  // pushes out (1, 2)
    EXPECT_EQ(factory.GetFileLevelCount(), 2u);
    EXPECT_EQ(fileLevel(1, 1), pA);
    EXPECT_EQ(fileLevel(2, 1), pC);
    fileLevel(1, 2);  // made again, pushing out (1, 1)
    EXPECT_EQ(factory.GetFileLevelCount(), 2u);
    EXPECT_EQ(fileLevel(2, 1), pC);
}

// With the debug trace on, the file-level path traces each request, the
// making, handing out and destroying of its restorers.
TEST_F(IncrementalRestorerTest, FileLevelRequestsAreTraced)
{
    const std::string sOld = g_Debug.GetTraceFile();
    const std::string sTrace = Path("factory.log");
    g_Debug.SetTraceFile(sTrace);
    g_Debug.SetEnabled(true);
    {
        CRestorerFactory factory;
        factory.SetFileLevelLimit(1);
        factory.GetRestorer(0x4000, &m_PathManager, 0, -1, 0, 4, 12, 3);
        factory.GetRestorer(0x4000, &m_PathManager, 0, -1, 2, 4, 12, 3);
        factory.GetRestorer(0x4000, &m_PathManager, 0, -1, 0, 4, 13, 3);
    }
    g_Debug.SetEnabled(false);
    g_Debug.SetTraceFile(sOld);
    std::ifstream in(sTrace);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> events;
    std::string sLine;
    while (std::getline(all, sLine)) {
        if (sLine.find("cfileleveldeltarestorer") == std::string::npos)
            continue;
        std::string sText;
        for (const char* p : {"REQUEST FOR RESTORE OBJECT FOR", "NEW OBJECT", "CONSTRUCTING OBJECT",
                              "RESERVED RESTORE OBJECT", "DESTRUCTING OBJECT"})
            if (sLine.find(p) != std::string::npos)
                sText = p;
        const auto nAt = sLine.find("nFileID: [\t");
        events.push_back(sText + " " + (nAt == std::string::npos ? "" : sLine.substr(nAt + 11, 2)));
        // Whether the restorer exists reads as the debug writer's truth words.
        std::smatch flag;
        if (std::regex_search(sLine, flag, std::regex("OBJECT:? \\[\t([^\t]*)\t")))
            events.back() += " " + flag[1].str();
    }
    const std::vector<std::string> want = {
        "REQUEST FOR RESTORE OBJECT FOR 12", "CONSTRUCTING OBJECT 12 True", "NEW OBJECT 12 True",
        "RESERVED RESTORE OBJECT 12 True",   "REQUEST FOR RESTORE OBJECT FOR 12", "RESERVED RESTORE OBJECT 12 True",
        "REQUEST FOR RESTORE OBJECT FOR 13", "DESTRUCTING OBJECT 12 True",  "CONSTRUCTING OBJECT 13 True",
        "NEW OBJECT 13 True",                "RESERVED RESTORE OBJECT 13 True",        "DESTRUCTING OBJECT 13 True",
    };
    EXPECT_EQ(events, want) << all.str();
}

}  // namespace incrementalrestorers_test
