// The delta-chain optimiser against the chain generator and the restore
// oracle of tests/common/deltachain (which share no code with the server's
// delta readers): after rewriting any generation, as a master or against
// any base, every generation of the file still restores to the same bytes;
// the written file has the layout and counters the rewrite promises; a base
// that cannot be used gives a master and a warning; a stop or a failed
// write leaves the old file in place.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/deltachain/blockindex.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/chainwriter.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/livelocationfixture.h"
#include "common/tempdir.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "platform/platformfsfaults.h"
#include "qvdelta/deltachainoptimizer.h"
#include "qvdelta/deltarestorer.h"
#include "qvlocale/localizedstring.h"
#include "system/streams/stoppable.h"
#include "util/configids.h"

namespace deltachainoptimizer_test {

using namespace deltachain;

// The test's clock (seconds), read by the optimiser's progress timer.
int64_t g_nNow = 0;
// A plain function without state of its own, since SetClock() is handed its address; the time
// therefore lives in g_nNow, which the owner's stop questions move on.
int64_t TestClock()
{
    return g_nNow;
}

// The activity the optimiser reports to: keeps every report with the
// clock's time, and stops from the nStopAt-th stop question on (0: never).
// Each stop question moves the test clock on by nTick seconds.
class CTestOwner : public IStoppableErrorHolder {
public:
    // Both vectors grow together, so m_Times[i] is the time of m_Reports[i]; the progress test
    // pairs them by index.
    void AddError(const CApiError& error) override
    {
        m_Reports.push_back(error);
        m_Times.push_back(g_nNow);
    }
    void Stop() override { m_bStop = true; }
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override { m_bStop = true; }
    // The question is counted and the clock moved before the answer is worked out, so nStopAt = 1
    // already stops at the first question. Once m_bStop is set, every later question is answered
    // with yes too.
    bool IsStopRequested() override
    {
        ++m_nAsked;
        g_nNow += m_nTick;
        if (m_nStopAt > 0 && m_nAsked >= m_nStopAt)
            m_bStop = true;
        return m_bStop;
    }

    // The reports of a key.
    std::vector<CApiError> WithKey(const char* pszKey) const
    {
        std::vector<CApiError> out;
        for (const CApiError& e : m_Reports)
            if (e.m_nNumber == KeyNumber(pszKey))
                out.push_back(e);
        return out;
    }
    // The reports of warning or error severity.
    std::vector<CApiError> Problems() const
    {
        // Progress reports stay out of this list: the progress test expects it to be empty after a
        // run that reported progress several times.
        std::vector<CApiError> out;
        for (const CApiError& e : m_Reports)
            if (e.Severity() >= 2)
                out.push_back(e);
        return out;
    }

    std::vector<CApiError> m_Reports;
    std::vector<int64_t> m_Times;
    int m_nAsked = 0;
    int m_nStopAt = 0;
    int64_t m_nTick = 0;
    bool m_bStop = false;
};

// Generations that share most blocks with the one before: a byte changed
// here and there, growth, one shrink, and a repeated stretch in the first.
std::vector<Bytes> Generations(size_t nSize, int nCount, size_t nBlock, unsigned nSeed)
{
    // Needs nSize >= 3 * nBlock, as the first block is copied over the third. Index g makes the
    // generation numbered g + 1 when a chain starts at 1. With nSize 5000 and nBlock 512, g = 1
    // changes byte 7919 % 5000 = 2919 and appends 257 bytes (5257 in all), g = 2 changes only byte
    // 67, and g = 3 appends 259 bytes and then drops 512, which leaves 5004.
    std::vector<Bytes> out;
    Bytes cur = Pattern(nSize, nSeed);
    // Makes the third block equal to the first, so that even the oldest generation has a block
    // which a rewrite must store only once.
    std::copy(cur.begin(), cur.begin() + static_cast<std::ptrdiff_t>(nBlock),
              cur.begin() + static_cast<std::ptrdiff_t>(2 * nBlock));
    out.push_back(cur);
    for (int g = 1; g < nCount; ++g) {
        // The value XORed in is not zero for the small g used here, so the byte really changes;
        // the modulus follows the current size, which differs from one generation to the next.
        cur[(static_cast<size_t>(g) * 7919u) % cur.size()] ^= static_cast<unsigned char>(0x40 + g);
        if (g % 2 == 1)
            cur.insert(cur.end(), nBlock / 2 + static_cast<size_t>(g), static_cast<unsigned char>(g));
        if (g == 3)
            cur.resize(cur.size() - nBlock);
        out.push_back(cur);
    }
    return out;
}

// The live path manager over one storage location in a fresh temporary
// directory (the optimiser works on the live storage).
class DeltaChainOptimizer : public CLiveLocationTest {
protected:
    DeltaChainOptimizer() : CLiveLocationTest("qvoptimizer_test_") {}
    void SetUp() override
    {
        CLiveLocationTest::SetUp();
        // The clock is a global and keeps what an earlier test in the same process added to it, so
        // each test sets it back to the same start.
        g_nNow = 1000;
    }

    static SChainOptions Options(size_t nBlock = 512)
    {
        SChainOptions o;
        o.blockSize = nBlock;
        o.redirects = true;
        o.signatures = true;
        o.acl = Pattern(300, 77);
        // The order is account, box, set, application, directory, file, as Optimize() and
        // ServerRestore() read it back by index.
        o.ids = {3, 4, 5, 1, 6, 7};
        return o;
    }
    void Write(const SDeltaChain& chain)
    {
        // A failed assertion returns from this helper only; the calling test goes on and then
        // fails on the files it reads.
        CApiError error;
        ASSERT_TRUE(WriteChainToExtendFS(chain, g_sPathManager, *g_sPathManager.GetExtendFS(), error))
            << error.m_sText;
    }
    // The generation's path is relative to the storage location, whose folder under the temporary
    // directory is loc1.
    std::string Physical(const SDeltaChain& chain, int64_t nGeneration) const
    {
        return Path("loc1/" + GenerationPath(chain, g_sPathManager, nGeneration));
    }
    Bytes FileOf(const SDeltaChain& chain, int64_t nGeneration) const { return ReadFileBytes(Physical(chain, nGeneration)); }
    // The files as they lie now.
    std::map<int64_t, Bytes> Images(const SDeltaChain& chain) const
    {
        // Keyed by generation because restoring one delta file may need blocks of older ones; the
        // oracle gets the whole map and looks them up there.
        std::map<int64_t, Bytes> images;
        for (const SChainFile& f : chain.files)
            images[f.generation] = FileOf(chain, f.generation);
        return images;
    }
    // The plain bytes every generation restores to (the oracle's walk).
    static std::map<int64_t, Bytes> Restored(const std::map<int64_t, Bytes>& images)
    {
        // Restores all generations, not just the rewritten one: newer files may refer to entries
        // of the rewritten file, and a rewrite that renumbered them would show up only there.
        // EXPECT is used since a fatal assertion cannot return from a function with a result.
        std::map<int64_t, Bytes> out;
        for (const auto& [g, bytes] : images) {
            const SExpectedRestore r = RestoreOracle(images, g);
            EXPECT_TRUE(r.ok) << "generation " << g << ": " << r.errorKey;
            out[g] = r.plain;
        }
        return out;
    }
    bool Optimize(CDeltaChainOptimizer& optimizer, const SDeltaChain& chain, int64_t nGeneration, int64_t nBase,
                  CApiError& error, SOptimizeResult& result)
    {
        const auto& ids = chain.ids;
        return optimizer.OptimizeFile(ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], nGeneration, nBase, error,
                                      result);
    }
    // Nothing is left in the location's folder of temporary files.
    void ExpectNoTemporaryFiles() const
    {
        // With an error code the iterator of a folder that does not exist is simply the end
        // iterator, so a missing tmp folder counts as empty instead of throwing.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Path("loc1/tmp"), ec))
            ADD_FAILURE() << "left behind: " << entry.path();
    }
};

// The server's delta restorer agrees with the oracle on a rewritten file.
Bytes ServerRestore(const SDeltaChain& chain, int64_t nGeneration, CApiError& error, bool& bOk)
{
    // bOk is false both when the open fails, with no bytes returned, and when a later read fails,
    // with the bytes read so far returned; callers must look at bOk before they compare.
    StoredFileKey key;
    key.nAccountId = chain.ids[0];
    key.nBoxId = chain.ids[1];
    key.nSetId = chain.ids[2];
    key.nApplicationId = chain.ids[3];
    key.nDirectoryId = chain.ids[4];
    key.nFileId = chain.ids[5];
    key.nGeneration = nGeneration;
    CDeltaRestorer restorer(&g_sPathManager);
    Bytes out;
    bOk = restorer.Open(key, kRestoreClientStream, error, nullptr, 0);
    unsigned char piece[8192];
    while (bOk) {
        bool bEof = false;
        const int n = restorer.Read(piece, sizeof(piece), bEof, error);
        if (n < 0) {
            bOk = false;
            break;
        }
        // The bytes are taken before bEof is looked at, because the read that reports the end may
        // also deliver the last piece.
        out.insert(out.end(), piece, piece + n);
        if (bEof)
            break;
    }
    return out;
}

// Runs 5 generations against 6 base numbers, 30 rewrites in all. Base 0 asks for a master; a base
// below the generation must give a delta; the generation itself or a newer one must be refused as
// a base, since a delta against a file that depends on it would close a circle.
TEST_F(DeltaChainOptimizer, EveryGenerationRestoresTheSameAfterRewritingAnyOneAgainstAnyBase)
{
    const SDeltaChain chain = BuildChain(Generations(5000, 5, 512, 3), Options());
    Write(chain);
    // Every case starts again from these files.
    const std::map<int64_t, Bytes> before = Images(chain);
    // Taken once for all cases, as every case writes the same chain again and must end with these
    // plain bytes.
    const std::map<int64_t, Bytes> plainBefore = Restored(before);
    for (const SChainFile& target : chain.files) {
        for (int64_t nBase = 0; nBase <= 5; ++nBase) {
            const int64_t g = target.generation;
            SCOPED_TRACE("generation " + std::to_string(g) + ", base " + std::to_string(nBase));
            // Undoes the case before, which changed not only the rewritten file but also the link
            // field of a used base.
            Write(chain);
            CTestOwner owner;
            CDeltaChainOptimizer optimizer(&owner);
            CApiError error;
            SOptimizeResult result;
            ASSERT_TRUE(Optimize(optimizer, chain, g, nBase, error, result)) << error.m_sText;

            const std::map<int64_t, Bytes> after = Images(chain);
            EXPECT_EQ(Restored(after), plainBefore);
            ExpectNoTemporaryFiles();

            // An older generation is a usable base; the generation itself
            // and the newer ones depend on it: a master and a warning.
            const bool bDelta = nBase != 0 && nBase < g;
            const SParsedFile file = ParseStoredFile(after.at(g));
            ASSERT_TRUE(file.present && file.failure.empty()) << file.failure;
            // The mask covers both bits, so the check also fails if a file carries both or
            // neither: 0x4000 alone marks a delta, 0x8000 alone a master.
            EXPECT_EQ(file.header.fileFlags & 0xC000, bDelta ? 0x4000u : 0x8000u);
            EXPECT_EQ(file.deltaHeader.previousId, bDelta ? nBase : 0);
            EXPECT_EQ(file.header.version, 23);
            EXPECT_EQ(file.acl, target.acl);
            EXPECT_EQ(ToHex(file.signature), ToHex(Bytes(target.signature.begin(), target.signature.end())));
            EXPECT_EQ(owner.WithKey("QVERR_OPTIMIZATION_BASE_DEPENDS").size(), nBase >= g ? 1u : 0u);
            // Together with the line above this means that the refusal is the one and only problem
            // reported; an ordinary rewrite reports none.
            EXPECT_EQ(owner.Problems().size(), nBase >= g ? 1u : 0u);
            if (bDelta) {
                EXPECT_EQ(file.deltaHeader.previousBackupTime, chain.Find(nBase)->backupTime);
                // An entry of zero or more is an index into the base's own entry table, so it must
                // lie below that table's size. Blocks stored in this file appear as ~index, which
                // is negative and passes anyway.
                for (int64_t e : file.tables.entries) {
                    EXPECT_LT(e, static_cast<int64_t>(ParseStoredFile(after.at(nBase)).tables.entries.size()));
                }
            }

            // Every distinct block once; the counters add up to the entries.
            BlockIndex distinct;
            // offsets has one element more than sizes, so block b lies between offsets[b] and
            // offsets[b + 1]. emplace() reports false in second when the same stored bytes are
            // already in the index.
            for (size_t b = 0; b < file.tables.sizes.size(); ++b) {
                const Bytes stored(file.bytes.begin() + file.offsets[b], file.bytes.begin() + file.offsets[b + 1]);
                EXPECT_TRUE(distinct.emplace(stored, static_cast<int64_t>(b)).second) << "block " << b << " stored twice";
            }
            EXPECT_EQ(result.nWrittenBlocks, static_cast<int64_t>(file.tables.sizes.size()));
            // Each entry is counted in exactly one way. Entries ~0, ~0, 0 would be one written
            // block, one twin of it and one block of the base: 1 + 1 + 1 = 3.
            EXPECT_EQ(result.nTwinBlocks + result.nBaseBlocks + result.nWrittenBlocks,
                      static_cast<int64_t>(file.tables.entries.size()));
            // The generations differ in few enough places that each older one shares at least one
            // block with the target, so a delta without base blocks would mean the base was not
            // used.
            EXPECT_EQ(result.nBaseBlocks > 0, bDelta);
            EXPECT_EQ(result.nSizeChange,
                      static_cast<int64_t>(after.at(g).size()) - static_cast<int64_t>(before.at(g).size()));

            // The base names the rewritten generation in its link field.
            if (nBase != 0 && nBase != g) {
                // Skipped for base 0 and for the generation itself, where there is no separate
                // base file to look at. A refused base must still have 0 here.
                const SParsedFile base = ParseStoredFile(after.at(nBase));
                EXPECT_EQ(base.header.libraryLinkId, bDelta ? g : 0);
            }
            bool bOk = false;
            // A second opinion on the rewritten file: the oracle shares no code with the server,
            // so a layout only one of them accepts is caught here.
            const Bytes stream = ServerRestore(chain, g, error, bOk);
            ASSERT_TRUE(bOk) << error.m_sText;
            EXPECT_TRUE(stream == RestoreOracle(after, g).Stream(2)) << "the server's restore differs";
        }
    }
}

// Takes each reason to turn down a base in its own case, plus one base at the very limit that must
// be accepted. The rewrite succeeds in all of them; a bad base costs only the saving, not the run.
TEST_F(DeltaChainOptimizer, UnusableBasesGiveAMasterAndAWarning)
{
    // Generations 1 to 9 form a chain; 10 is a master of its own with
    // another IV.  (A chain length below 3 counts as 9, so the shortest
    // interval is 7.)
    SDeltaChain chain = BuildChain(Generations(4000, 9, 512, 5), Options());
    SChainOptions other = Options();
    other.firstGeneration = 10;
    other.iv[0] ^= 0xFF;
    const SDeltaChain alone = BuildChain({Pattern(3000, 9)}, other);
    // Both chains have the same ids, so generation 10 becomes one more generation of the same
    // stored file, and Write(), Images() and Restored() handle it with the rest.
    chain.files.push_back(alone.files.front());

    struct Case {
        const char* pszWhat;
        int64_t nGeneration;
        int64_t nBase;
        long nChainLength;       // the configured delta-chain length (interval 2n + 1)
        const char* pszWarning;  // null: the warning is the base's open failure
        bool bMaster;
    };
    // The base is counted with all the files below it: base 8 needs files 8 to 1, which is 8 > 7
    // and refused, while base 7 needs 7 files and just fits. The other cases configure 9, an
    // interval of 19, so that chain length cannot be their reason.
    const Case cases[] = {
        {"base of another IV", 10, 2, 9, "QVERR_OPTIMIZATION_BASE_IV_DIFFERS", true},
        {"base chain of 8 files over an interval of 7", 9, 8, 3, "QVERR_DELTA_CHAIN_TOO_LONG", true},
        {"base chain of 7 files within an interval of 7", 8, 7, 3, nullptr, false},
        {"base that is missing", 4, 11, 9, nullptr, true},
        {"base newer than the generation", 2, 3, 9, "QVERR_OPTIMIZATION_BASE_DEPENDS", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        COverrideSettings settings;
        settings.SetLong(configid::kDeltaChainLength, c.nChainLength);
        Write(chain);
        const std::map<int64_t, Bytes> before = Images(chain);
        const std::map<int64_t, Bytes> plainBefore = Restored(before);
        CTestOwner owner;
        CDeltaChainOptimizer optimizer(&owner);
        CApiError error;
        SOptimizeResult result;
        ASSERT_TRUE(Optimize(optimizer, chain, c.nGeneration, c.nBase, error, result)) << error.m_sText;
        const std::map<int64_t, Bytes> after = Images(chain);
        EXPECT_EQ(Restored(after), plainBefore);
        const SParsedFile file = ParseStoredFile(after.at(c.nGeneration));
        EXPECT_EQ(file.header.fileFlags & 0xC000, c.bMaster ? 0x8000u : 0x4000u);
        EXPECT_EQ(file.deltaHeader.previousId, c.bMaster ? 0 : c.nBase);
        EXPECT_EQ(result.nBaseBlocks > 0, !c.bMaster);

        const std::vector<CApiError> problems = owner.Problems();
        // An accepted base ends the case here, because its link field is expected to change and
        // the comparison of the base below would fail.
        if (!c.bMaster) {
            EXPECT_TRUE(problems.empty()) << problems.front().m_sText;
            continue;
        }
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].m_nType & 0x700, 0x200);
        if (c.pszWarning != nullptr) {
            EXPECT_EQ(problems[0].m_nNumber, KeyNumber(c.pszWarning)) << problems[0].m_sText;
        } else {
            // No fixed key is expected for a base that cannot be opened; what matters is that the
            // warning names the file by its path.
            EXPECT_NE(problems[0].m_sText.find(GenerationPath(chain, g_sPathManager, c.nBase)), std::string::npos)
                << problems[0].m_sText;
        }
        // An unused base keeps its link field.
        if (before.count(c.nBase) != 0) {
            EXPECT_TRUE(after.at(c.nBase) == before.at(c.nBase)) << "the unused base changed";
        }
    }
    // The count of the chain's files is in the warning.
    COverrideSettings settings;
    settings.SetLong(configid::kDeltaChainLength, 3);
    // The last case left generation 2 rewritten, which would change the chain; the count below
    // needs all eight files from 8 down to 1.
    Write(chain);
    CTestOwner owner;
    CDeltaChainOptimizer optimizer(&owner);
    StoredFileKey key;
    key.nAccountId = chain.ids[0];
    key.nBoxId = chain.ids[1];
    key.nSetId = chain.ids[2];
    key.nApplicationId = chain.ids[3];
    key.nDirectoryId = chain.ids[4];
    key.nFileId = chain.ids[5];
    key.nGeneration = 8;
    extendfs::CDataHeader header;
    BlockDigestMap map;
    CApiError error;
    // Called directly, without a rewrite. A base that is too long is not a failure of the call: it
    // returns true with an empty map, and the owner gets the warning.
    ASSERT_TRUE(optimizer.ReadBaseSignatures(key, header, map, error)) << error.m_sText;
    EXPECT_TRUE(map.empty());
    const std::vector<CApiError> tooLong = owner.WithKey("QVERR_DELTA_CHAIN_TOO_LONG");
    ASSERT_EQ(tooLong.size(), 1u);
    const std::string sExpected =
        CTranslatedLocalizedString("QVERR_DELTA_CHAIN_TOO_LONG", CFormattableData(int64_t{8})).m_sText;
    // Only the start is compared, since the report may carry more text after the formatted
    // message. A report shorter than the expected text compares unequal as well.
    EXPECT_EQ(tooLong[0].m_sText.compare(0, sExpected.size(), sExpected), 0) << tooLong[0].m_sText;
}

// Checks the exact entry table: ~n names block n stored in the rewritten file, and n without the
// complement names entry n of the base.
TEST_F(DeltaChainOptimizer, RepeatedBlocksAreStoredOnce)
{
    const Bytes a = Pattern(1000, 1);
    const Bytes b = Pattern(1000, 2);
    const Bytes c = Pattern(1000, 3);
    struct Case {
        const char* pszWhat;
        std::vector<Bytes> generations;
        bool bRedirects;
        int64_t nGeneration;
        int64_t nBase;
        std::vector<int64_t> entries;  // the rewritten file's
        size_t nBlocks;
        bool bShrinks;
    };
    // In the last case generation 3 is c, c, a against base a, b: c is stored once as block 0 and
    // named twice by ~0, and a is entry 0 of the base, giving ~0, ~0, 0 with one block. bShrinks =
    // false means only that the size is not checked.
    const Case cases[] = {
        // Two copies of one block stored twice: the rewrite keeps one.
        {"identical blocks without a base", {Concat(Concat(a, a), b)}, false, 1, 0, {~0, ~0, ~1}, 2, true},
        {"identical blocks kept as a redirect", {Concat(Concat(a, a), b)}, true, 1, 0, {~0, ~0, ~1}, 2, false},
        // Every block of generation 3 is one of the base's.
        {"all blocks in the base", {Concat(a, b), Concat(Concat(a, c), b), Concat(b, a)}, false, 3, 1, {1, 0}, 0, true},
        {"an empty generation", {Bytes()}, false, 1, 0, {}, 0, false},
        {"some blocks in the base", {Concat(a, b), Concat(c, b), Concat(Concat(c, c), a)}, false, 3, 1, {~0, ~0, 0}, 1,
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pszWhat);
        // The block size equals the length of a, b and c, so each of them fills one block and
        // gives one entry.
        SChainOptions o = Options(1000);
        o.redirects = k.bRedirects;
        // With sharing on, the builder could do the saving itself and leave the rewrite nothing to
        // remove.
        o.shareBlocks = false;
        const SDeltaChain chain = BuildChain(k.generations, o);
        Write(chain);
        const std::map<int64_t, Bytes> before = Images(chain);
        const std::map<int64_t, Bytes> plainBefore = Restored(before);
        CTestOwner owner;
        CDeltaChainOptimizer optimizer(&owner);
        CApiError error;
        SOptimizeResult result;
        ASSERT_TRUE(Optimize(optimizer, chain, k.nGeneration, k.nBase, error, result)) << error.m_sText;
        const std::map<int64_t, Bytes> after = Images(chain);
        EXPECT_EQ(Restored(after), plainBefore);
        const SParsedFile file = ParseStoredFile(after.at(k.nGeneration));
        EXPECT_EQ(file.tables.entries, k.entries);
        EXPECT_EQ(file.tables.sizes.size(), k.nBlocks);
        EXPECT_EQ(result.nWrittenBlocks, static_cast<int64_t>(k.nBlocks));
        EXPECT_EQ(result.nSizeChange, static_cast<int64_t>(after.at(k.nGeneration).size()) -
                                          static_cast<int64_t>(before.at(k.nGeneration).size()));
        if (k.bShrinks) {
            EXPECT_LT(result.nSizeChange, 0);
        }
        EXPECT_TRUE(owner.Problems().empty());
    }
}

// Interrupts the rewrite at each kind of stop question, at every single write and at the commit.
// Each time the call must fail, leave the old bytes in place and clear its temporary file.
TEST_F(DeltaChainOptimizer, AStopOrAFailedWriteKeepsTheOldFile)
{
    const SDeltaChain chain = BuildChain(Generations(6000, 3, 400, 11), Options(400));
    const int64_t g = 3;
    Write(chain);
    const size_t nEntries = ParseStoredFile(FileOf(chain, g)).tables.entries.size();
    ASSERT_GT(nEntries, 10u);

    // Writes and opens of a rewrite that succeeds.
    unsigned nWrites = 0;
    // Nothing is armed in this run; the injector only counts. The write count gives one failure
    // case per write, and the open count tells where the commit's extra open comes.
    unsigned nOpens = 0;
    {
        platformfs::CFSFaultInjector faults;
        CTestOwner owner;
        CDeltaChainOptimizer optimizer(&owner);
        CApiError error;
        SOptimizeResult result;
        ASSERT_TRUE(Optimize(optimizer, chain, g, 0, error, result)) << error.m_sText;
        nWrites = faults.Count(FSFaultKind::Write);
        nOpens = faults.Count(FSFaultKind::Open);
    }
    ASSERT_GT(nWrites, 0u);

    struct Case {
        std::string sWhat;
        int nStopAt;          // the stop question that says yes (0: none)
        unsigned nFailWrite;  // the write that fails (0: none)
        bool bFailCommit;     // the move into place fails (the rename and the copy's first open)
    };
    // The rewrite asks once before it opens the file, once per entry and then again while it
    // copies the info. Generation 3 has 6201 bytes, which is 16 entries at 400 bytes each:
    // question 2 belongs to the first entry, 17 to the last and 18 to the info.
    std::vector<Case> cases = {
        {"stop before the file is opened", 1, 0, false},
        {"stop at the first entry", 2, 0, false},
        {"stop at the last entry", static_cast<int>(nEntries) + 1, 0, false},
        {"stop during the copy of the info", static_cast<int>(nEntries) + 2, 0, false},
        {"the commit fails", 0, 0, true},
    };
    for (unsigned n = 1; n <= nWrites; ++n)
        cases.push_back({"write " + std::to_string(n) + " of " + std::to_string(nWrites) + " fails", 0, n, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sWhat);
        Write(chain);
        const Bytes old = FileOf(chain, g);
        CTestOwner owner;
        owner.m_nStopAt = c.nStopAt;
        CDeltaChainOptimizer optimizer(&owner);
        CApiError error;
        SOptimizeResult result;
        bool bOk = false;
        {
            platformfs::CFSFaultInjector faults;
            if (c.nFailWrite > 0)
                faults.Arm(FSFaultKind::Write, c.nFailWrite, ENOSPC);
            if (c.bFailCommit) {
                // A rename that fails with EXDEV makes the commit fall back to copying. The
                // successful run needed nOpens opens, so the copy's first open is number nOpens +
                // 1, and both ways into place are closed.
                faults.Arm(FSFaultKind::Rename, 1, EXDEV);
                faults.Arm(FSFaultKind::Open, nOpens + 1, EIO);
            }
            bOk = Optimize(optimizer, chain, g, 0, error, result);
            // Shows that the planned fault was really reached, so the failure is not due to
            // something else. The injector goes out of scope before the files are read back.
            if (c.nFailWrite > 0) {
                EXPECT_TRUE(faults.Fired(FSFaultKind::Write));
            }
            if (c.bFailCommit) {
                EXPECT_TRUE(faults.Fired(FSFaultKind::Open));
            }
        }
        if (c.bFailCommit) {
            EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_FAILED_TO_COMMIT_FILE")) << error.m_sText;
        }
        EXPECT_FALSE(bOk);
        if (c.nStopAt > 0) {
            EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_OPTIMIZATION_INTERRUPTED")) << error.m_sText;
            // Once told to stop, the rewrite must not ask again; a higher count would mean it went
            // on working.
            EXPECT_EQ(owner.m_nAsked, c.nStopAt);
        }
        EXPECT_NE(error.m_sText.find(GenerationPath(chain, g_sPathManager, g)), std::string::npos) << error.m_sText;
        // The counters are filled in only by a rewrite that succeeds, so a caller adding them up
        // gets nothing from a failed one.
        EXPECT_EQ(result.nWrittenBlocks, 0);
        EXPECT_TRUE(FileOf(chain, g) == old) << "the old file changed";
        ExpectNoTemporaryFiles();
    }

    // A stop while the base is read reaches the owner as a warning; the
    // rewrite then stops before it opens the file.
    Write(chain);
    const Bytes old = FileOf(chain, g);
    CTestOwner owner;
    // Question 2 falls into the reading of the base, which gives up with a warning. The stop stays
    // set, so the rewrite's own first question, the third in all, is answered with yes too and the
    // call fails under the same key.
    owner.m_nStopAt = 2;
    CDeltaChainOptimizer optimizer(&owner);
    CApiError error;
    SOptimizeResult result;
    EXPECT_FALSE(Optimize(optimizer, chain, g, 2, error, result));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_OPTIMIZATION_INTERRUPTED")) << error.m_sText;
    const std::vector<CApiError> warnings = owner.WithKey("QVERR_OPTIMIZATION_INTERRUPTED");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].m_nType & 0x700, 0x200);
    EXPECT_EQ(owner.m_nAsked, 3);
    EXPECT_TRUE(FileOf(chain, g) == old) << "the old file changed";
}

// Each stop question moves the clock by 25 seconds. At about 60 entries of 100 bytes, one pass
// over a file takes some 1500 seconds: a first report after about 75, then one every 300, which
// leaves room for the three or more reports expected of each timer.
TEST_F(DeltaChainOptimizer, ProgressIsReportedAfterAMinuteThenEveryFiveMinutes)
{
    const SDeltaChain chain = BuildChain(Generations(6000, 2, 100, 13), Options(100));
    Write(chain);
    CTestOwner owner;
    owner.m_nTick = 25;
    CDeltaChainOptimizer optimizer(&owner);
    // Must come before the rewrite; otherwise the timer would not see the ticks and no report
    // would fall due.
    optimizer.SetClock(&TestClock);
    CApiError error;
    SOptimizeResult result;
    const int64_t nStart = g_nNow;
    ASSERT_TRUE(Optimize(optimizer, chain, 2, 1, error, result)) << error.m_sText;
    EXPECT_TRUE(owner.Problems().empty());

    // Reading the base and the rewrite each start their own timer.
    for (const char* pszKey : {"QVERR_READ_SIGNATURE_IN_PROGRESS", "QVERR_OPTIMIZATION_IN_PROGRESS"}) {
        SCOPED_TRACE(pszKey);
        std::vector<int64_t> times;
        for (size_t i = 0; i < owner.m_Reports.size(); ++i) {
            if (owner.m_Reports[i].m_nNumber == KeyNumber(pszKey)) {
                EXPECT_EQ(owner.m_Reports[i].m_nType & 0x700, 0x100);
                times.push_back(owner.m_Times[i]);
            }
        }
        ASSERT_GE(times.size(), 3u);
        for (size_t i = 1; i < times.size(); ++i) {
            // A report can be made only when a question is asked, so it may come late by less than
            // one tick, but not early.
            EXPECT_GE(times[i] - times[i - 1], 300);
            EXPECT_LT(times[i] - times[i - 1], 300 + 25);
        }
    }
    const std::vector<int64_t>& all = owner.m_Times;
    ASSERT_FALSE(all.empty());
    // Only the first report of the whole run is measured from nStart: it belongs to the reading of
    // the base, which comes first. The test does not know when the rewrite's timer starts.
    EXPECT_GE(all.front() - nStart, 60);
    EXPECT_LT(all.front() - nStart, 60 + 25);
}

// Rewrites generation 3 as a master while it, or the older generation it needs, is damaged. The
// rewrite must fail rather than write a file with wrong or missing blocks.
TEST_F(DeltaChainOptimizer, AGenerationTheReadersRefuseFailsAndStaysAsItWas)
{
    struct Case {
        const char* pszWhat;
        int64_t nDamaged;        // the generation whose file is damaged
        SFileDamage damage;
        const char* pszKey;      // null: the readers' key as the oracle gives it ("" from below)
    };
    SFileDamage changed;
    changed.changedBlock = 1;
    SFileDamage missing;
    missing.missing = true;
    SFileDamage plain;
    plain.noDeltaBits = true;
    SFileDamage cut;
    cut.truncateBy = 30;
    const Case cases[] = {
        {"a changed block in an older generation", 1, changed, nullptr},
        {"a missing older generation", 1, missing, "QVERR_FAILED_FIND_DELTA_BLOCK"},
        {"the generation is missing", 3, missing, nullptr},
        {"the generation has no delta bits", 3, plain, nullptr},
        {"the generation is cut short", 3, cut, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SDeltaChain chain = BuildChain(Generations(3000, 3, 512, 17), Options());
        // The damage is set on the chain before it is written, so the files on disk and the
        // oracle's answer for the same chain both reflect it.
        chain.Find(c.nDamaged)->damage = c.damage;
        // Clears the files of the case before; otherwise an old file could stand in for a
        // generation this case leaves out.
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        Write(chain);
        const SExpectedRestore expected = RestoreOracle(chain, 3);
        // Makes sure the damage really reaches generation 3; a damaged block it does not use would
        // let the rewrite succeed, and rightly so.
        ASSERT_FALSE(expected.ok);
        const std::map<int64_t, Bytes> before = Images(chain);
        CTestOwner owner;
        CDeltaChainOptimizer optimizer(&owner);
        CApiError error;
        SOptimizeResult result;
        EXPECT_FALSE(Optimize(optimizer, chain, 3, 0, error, result));
        // The expected key is the case's own if it has one, else the oracle's. If the oracle names
        // none, any error number other than 0 will do.
        if (c.pszKey != nullptr) {
            EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
        } else if (!expected.errorKey.empty()) {
            EXPECT_EQ(error.m_nNumber, KeyNumber(expected.errorKey.c_str())) << error.m_sText;
        } else {
            EXPECT_NE(error.m_nNumber, 0);
        }
        // The message names the generation being rewritten, even when the damaged file is an older
        // one.
        EXPECT_NE(error.m_sText.find(GenerationPath(chain, g_sPathManager, 3)), std::string::npos) << error.m_sText;
        EXPECT_TRUE(Images(chain) == before) << "a file changed";
        ExpectNoTemporaryFiles();
    }
}

// Whatever version the chain was built in, the rewritten generation must come out as version 23
// with its name in two-byte characters, both as a master and as a delta on a base of the old
// format.
TEST_F(DeltaChainOptimizer, OlderFormatsAreRewrittenInTheCurrentOne)
{
    for (int nVersion : {10, 11, 12, 22, 56}) {
        for (int64_t nBase : {0, 1}) {
            SCOPED_TRACE("version " + std::to_string(nVersion) + ", base " + std::to_string(nBase));
            SChainOptions o = Options();
            o.version = nVersion;
            o.name = "old name.dat";
            const SDeltaChain chain = BuildChain(Generations(3000, 3, 512, 19), o);
            std::filesystem::remove_all(Path("loc1/data"));
            std::filesystem::create_directories(Path("loc1/data"));
            Write(chain);
            const std::map<int64_t, Bytes> plainBefore = Restored(Images(chain));
            CTestOwner owner;
            CDeltaChainOptimizer optimizer(&owner);
            CApiError error;
            SOptimizeResult result;
            ASSERT_TRUE(Optimize(optimizer, chain, 3, nBase, error, result)) << error.m_sText;
            const std::map<int64_t, Bytes> after = Images(chain);
            EXPECT_EQ(Restored(after), plainBefore);
            EXPECT_TRUE(owner.Problems().empty());
            const SParsedFile file = ParseStoredFile(after.at(3));
            EXPECT_EQ(file.header.version, 23);
            EXPECT_TRUE(file.header.nameIsUnicode);
            // Widens the name by putting a zero byte after each character, which gives
            // little-endian UTF-16 only for plain ASCII; a name with other characters would need a
            // real conversion here.
            Bytes wide;
            for (char ch : o.name) {
                wide.push_back(static_cast<unsigned char>(ch));
                wide.push_back(0);
            }
            EXPECT_EQ(ToHex(file.name), ToHex(wide));
            EXPECT_EQ(file.deltaHeader.previousId, nBase);
            if (nBase != 0) {
                EXPECT_EQ(file.deltaHeader.previousBackupTime, chain.Find(nBase)->backupTime);
                // The used base is linked to the rewritten generation in the older formats too,
                // and Restored() above has shown that it can still be read.
                EXPECT_EQ(ParseStoredFile(after.at(nBase)).header.libraryLinkId, 3);
            }
        }
    }
}

}  // namespace deltachainoptimizer_test
