// The chain repairs of the self-healing on chains the generator wrote to a
// live location and the healing's loaders read back: orphaned recycled
// generations selected (and the ones still needed kept), corrected header
// fields written back to files and file-store entries, a delta rebuilt into
// a master that restores to the same bytes (its recycled bases dropped), and
// the chains of a file whose name changes cut so that each name holds whole
// chains.  The set oracle and the restore oracle of the chain generator
// judge the stored files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/deltachain/chainoracle.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "extendfs/dataheader.h"
#include "extendfs/storedheader.h"
#include "healingchainfixture.h"
#include "qvsystem/director/director.h"
#include "system/stores/filestore.h"

namespace healingchainrepair_test {

using namespace deltachain;
using namespace healchain_fixture;

// The tests change a model, write it to disk, load it through the healing's loaders and repair the
// loaded list. The result is then judged from the stored files and not from the list alone, so a
// repair that corrects only the entries in memory does not pass.
class HealingChainRepair : public CHealChainTest {
protected:
    HealingChainRepair() : CHealChainTest("healingchainrepair_test_") {}

    // What restoring the generation from only the given stored files yields.
    SExpectedRestore RestoreFrom(const SSetFile& file, const std::vector<int64_t>& vFiles, int64_t nGen)
    {
        // All images are read and then reduced to the wanted ones, so a restore that secretly
        // needs another file fails. An id without a stored file is skipped here and shows up as a
        // failed restore.
        const std::map<int64_t, Bytes> all = StoredImages(file, g_sPathManager, Root());
        std::map<int64_t, Bytes> some;
        for (int64_t g : vFiles)
            if (all.count(g) != 0)
                some[g] = all.at(g);
        return RestoreOracle(some, nGen);
    }
    void ExpectRestores(const SSetFile& file, const std::vector<int64_t>& vFiles, int64_t nGen)
    {
        const SExpectedRestore restore = RestoreFrom(file, vFiles, nGen);
        EXPECT_TRUE(restore.ok) << nGen << ": " << restore.errorKey;
        // The expected bytes come from the model, not from a restore made before the repair. at()
        // throws for an unknown id, so nGen must be one that file.listed holds.
        EXPECT_TRUE(restore.plain == file.listed.at(nGen)) << nGen;
    }

    CChainHealing m_Healing;
};

TEST_F(HealingChainRepair, OrphanedRecycledGenerationsAreSelectedAndNeededOnesKept)
{
    struct Case {
        const char* pszName;
        std::vector<int64_t> recycled;
        // Runs on the loaded list, after the files were written. A deletion made here is therefore
        // only a mark, as it would be when an earlier step of the healing had set it.
        std::function<void(std::vector<HealingGenInfoPtr>&)> edit;
        // Recycled generations carry negative ids, so generation 2 once recycled is -2 here and in
        // the list.
        std::vector<int64_t> orphans;
        bool bBaseLinkCleared;  // generation 1's link to the first orphan
    };
    // In the last case 4 is deleted, so nothing needs -3, and with -3 gone nothing needs -2
    // either. The selection has to follow the chain down and not stop at the first orphan.
    const Case cases[] = {
        {"its delta is live", {2}, [](std::vector<HealingGenInfoPtr>&) {}, {}, false},
        {"its delta is deleted", {2}, [](std::vector<HealingGenInfoPtr>& v) { Gen(v, 3).m_nMarks |= GEN_DELETED; },
         {-2}, true},
        {"a live delta names it as base, its link names a deleted one",
         {2},
         [](std::vector<HealingGenInfoPtr>& v) {
             Gen(v, 3).m_nMarks |= GEN_DELETED;
             // The forward link of -2 still names the deleted 3. A search that trusted this link
             // alone would drop -2, although generation 4 now needs it as its base.
             Gen(v, 4).m_nPrevGenId = -2;
         },
         {},
         false},
        {"a recycled chain whose delta is deleted",
         {2, 3},
         [](std::vector<HealingGenInfoPtr>& v) { Gen(v, 4).m_nMarks |= GEN_DELETED; },
         {-3, -2},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EmptyStorage();
        SSetFile file = MakeFile(4);
        std::vector<int64_t> ids{1, 2, 3, 4};
        for (int64_t g : c.recycled) {
            // The model and the ids for Load have to change together: recycling 2 turns {1, 2, 3,
            // 4} into {1, -2, 3, 4}.
            RecycleInModel(file, g);
            for (int64_t& id : ids)
                if (id == g)
                    id = -g;
        }
        WriteChain(file.chain);
        std::vector<HealingGenInfoPtr> vList = Load(ids, 0);
        c.edit(vList);
        // Load and edit are done, so from here on the reports come from the selection alone and
        // can be counted against the orphans.
        m_Healing.m_Reports.clear();
        healing::FixActions fix;
        m_Healing.FixOrphanedRecycledGens(vList, fix);

        healing::FixActions expected;
        for (int64_t g : c.orphans)
            expected[g] = healing::FIX_DELETE_RECYCLED;
        // Comparing the whole map also shows that no generation other than the orphans was given
        // an action.
        EXPECT_EQ(fix, expected);
        for (int64_t g : c.orphans) {
            EXPECT_NE(Gen(vList, g).m_nMarks & GEN_DELETED, 0u) << g;
            bool bReported = false;
            // Key, type and path have to meet in one report, so each orphan needs a report of its
            // own. The count below then rules out surplus ones.
            for (const CApiError& e : m_Healing.m_Reports)
                bReported = bReported || (e.m_nNumber == KeyNumber("QVERR_FIX_DELETE_ORPHANED_RECYCLEDGEN") &&
                                          e.m_nType == 0x101 && e.m_sText.find(Gen(vList, g).m_sPath) != std::string::npos);
            EXPECT_TRUE(bReported) << g;
        }
        EXPECT_EQ(m_Healing.m_Reports.size(), c.orphans.size());
        HealingGenInfo& base = Gen(vList, 1);
        if (c.bBaseLinkCleared) {
            // With its next generation gone, the forward link of 1 would point at nothing. It is
            // set to 0 and marked so that the header can be rewritten; no other mark may be added.
            EXPECT_EQ(base.m_nLinkId, 0);
            EXPECT_EQ(base.m_nMarks, GEN_LINK_CLEARED);
        } else {
            EXPECT_NE(base.m_nLinkId, 0);
            EXPECT_EQ(base.m_nMarks & GEN_LINK_CLEARED, 0u);
        }
    }
}

TEST_F(HealingChainRepair, AHeaderRewriteIsReadBackWithTheCorrectedFieldsAndNothingElseChanged)
{
    const SDeltaChain chain = MakeChain(3);
    WriteChain(chain);
    std::vector<HealingGenInfoPtr> vList = Load({1, 2, 3}, 0);
    HealingGenInfo& gen = Gen(vList, 2);
    const Bytes before = ReadFileBytes(PhysicalPath(chain, 2));

    // Only a link mark with the link as stored: nothing is written.
    gen.m_nMarks = GEN_LINK_CHANGED;
    EXPECT_TRUE(m_Healing.RewriteGenHeader(nullptr, kHealChainIds[5], gen));
    EXPECT_TRUE(ReadFileBytes(PhysicalPath(chain, 2)) == before);
    EXPECT_TRUE(m_Healing.m_Reports.empty());

    // These values differ from the stored ones, so each of them can be recognised when the header
    // is read back.
    gen.m_nFileSize = 12345;
    gen.m_nStreamSize = 23456;
    gen.m_nFlags |= 0x100000;
    gen.m_nLinkId = 0;
    gen.m_nMarks = GEN_SIZES_CHANGED | GEN_FLAGS_CHANGED | GEN_LINK_CHANGED;
    // A deleted generation is left alone.
    gen.m_nMarks |= GEN_DELETED;
    // The entry now has real changes to write, and the deletion mark has to win over them. The
    // call still returns true, because leaving the file alone is no failure.
    EXPECT_TRUE(m_Healing.RewriteGenHeader(nullptr, kHealChainIds[5], gen));
    EXPECT_TRUE(ReadFileBytes(PhysicalPath(chain, 2)) == before);
    gen.m_nMarks &= ~GEN_DELETED;
    EXPECT_TRUE(m_Healing.RewriteGenHeader(nullptr, kHealChainIds[5], gen));

    // The record is read straight from the file, so the values do not come from the entry that was
    // just changed.
    extendfs::SStoredNameRecord record;
    CApiError error;
    ASSERT_TRUE(extendfs::ReadFileNameRecord(gen.m_sPath, record, error)) << error.m_sText;
    EXPECT_EQ(record.nFileSize, 12345u);
    EXPECT_EQ(record.nStreamSize, 23456u);
    EXPECT_EQ(record.nFileFlags, gen.m_nFlags);
    EXPECT_EQ(record.nLibraryLinkId, 0);
    EXPECT_EQ(record.sName, chain.Find(2)->name);
    const Bytes after = ReadFileBytes(PhysicalPath(chain, 2));
    ASSERT_EQ(after.size(), before.size());
    // The header takes up the first 79 bytes, the length the decoder returns in the next test.
    // Everything behind it must keep its place and content, since the data offset would otherwise
    // no longer fit.
    EXPECT_TRUE(Bytes(after.begin() + 79, after.end()) == Bytes(before.begin() + 79, before.end()));
    // One report for three changed fields: the new link is reported, while the sizes and flags are
    // written without a report of their own. The two calls before wrote nothing and added none.
    ASSERT_EQ(m_Healing.m_Reports.size(), 1u);
    EXPECT_EQ(m_Healing.m_Reports[0].m_nNumber, KeyNumber("QVERR_LINKID_UPDATED"));
    EXPECT_EQ(m_Healing.m_Reports[0].m_nType, 0x101);
    EXPECT_NE(m_Healing.m_Reports[0].m_sText.find(gen.m_sPath), std::string::npos);

    // A file that is gone: false and reported.
    std::filesystem::remove(PhysicalPath(chain, 2));
    // Another link value than the one written last, so that the call has something to write and
    // must go to the missing file.
    gen.m_nLinkId = 3;
    EXPECT_FALSE(m_Healing.RewriteGenHeader(nullptr, kHealChainIds[5], gen));
    EXPECT_EQ(m_Healing.m_Reports.size(), 2u);
}

TEST_F(HealingChainRepair, AFileStoreEntryKeepsItsDataWhenItsHeaderIsRewritten)
{
    const SDeltaChain chain = MakeChain(2);
    const Bytes stored = StoredFileBytes(*chain.Find(1));
    std::filesystem::create_directories(std::filesystem::path(PhysicalPath(chain, 1)).parent_path());
    // Opened directly and not through a cache, because RewriteGenHeader is handed the store
    // itself.
    auto pStore = std::make_shared<CFileStore>(&g_sPathManager);
    CApiError error;
    ASSERT_TRUE(pStore->Open(kHealChainIds[0], kHealChainIds[1], kHealChainIds[2], kHealChainIds[3],
                             kHealChainIds[4], error, CFileStore::MODE_READ_WRITE))
        << error.m_sText;
    ASSERT_TRUE(pStore->WriteEntry(7, 1, stored.data(), static_cast<int32_t>(stored.size()), error));

    healing::HealingReadContext context;
    context.pActivity = &m_LoadHolder;
    context.nAccountId = kHealChainIds[0];
    context.nClientId = kHealChainIds[1];
    context.nSetId = kHealChainIds[2];
    std::vector<HealingGenInfoPtr> vList;
    std::set<int64_t> deleted;
    bool bRetry = false;
    std::vector<healing::HealingReadError> vErrors;
    ASSERT_TRUE(healing::LoadStoreGenerations(context, pStore, kHealChainIds[3], kHealChainIds[4], kHealChainIds[5],
                                              {1}, vList, deleted, bRetry, vErrors));
    ASSERT_EQ(vList.size(), 1u);
    HealingGenInfo& gen = *vList[0];
    // Makes sure the link is really stored before it is cleared; otherwise the 0 read back at the
    // end would prove nothing.
    ASSERT_EQ(gen.m_nLinkId, 2);
    gen.m_nLinkId = 0;
    gen.m_nMarks |= GEN_LINK_CLEARED;

    // Without the store the entry cannot be reached.
    EXPECT_FALSE(m_Healing.RewriteGenHeader(nullptr, kHealChainIds[5], gen));
    // Repeats the call that failed without a store. The failure must have left the entry's mark
    // and value in place, or there would be nothing left to write now.
    EXPECT_TRUE(m_Healing.RewriteGenHeader(pStore, kHealChainIds[5], gen));
    // ReadEntry is not told the size of the buffer, so it has to be large enough for the whole
    // entry.
    std::vector<char> content(65536);
    const int32_t nLength = pStore->ReadEntry(7, 1, content.data(), error);
    // The same length as before: the new header replaces the old one and is not added to it.
    ASSERT_EQ(nLength, static_cast<int32_t>(stored.size()));
    extendfs::CDataHeader header;
    ASSERT_EQ(extendfs::DecodeDataHeader(header, reinterpret_cast<const unsigned char*>(content.data()), 96, error),
              79);
    EXPECT_EQ(header.libraryLinkId, 0);
    EXPECT_TRUE(Bytes(content.begin() + 79, content.begin() + nLength) == Bytes(stored.begin() + 79, stored.end()));
}

TEST_F(HealingChainRepair, ARebuiltMasterRestoresTheSameBytesAndItsRecycledBasesGo)
{
    SSetFile file = MakeFile(4);
    RecycleInModel(file, 2);  // 1 <- -2 <- 3 <- 4
    WriteChain(file.chain);
    std::vector<HealingGenInfoPtr> vList = Load({1, -2, 3, 4}, 0);
    // Taken after the chain is written and before the rebuild, so that the difference at the end
    // covers the rebuild and the dropped base only.
    const SCountedBytes countedBefore = CountedBytes(file, g_sPathManager, Root(), true);
    // The director keeps a running total that may already hold other amounts, so only its change
    // is compared and not its value.
    const int64_t nStoredBefore = GetQvDirector().GetStoredSize();

    m_Healing.OptimizeGen(kHealChainIds[3], kHealChainIds[4], kHealChainIds[5], vList, PosOf(vList, 3), true);
    EXPECT_TRUE(m_Healing.m_Reports.empty()) << m_Healing.m_Reports.front().m_sText;
    const HealingGenInfo& gen = Gen(vList, 3);
    EXPECT_EQ(gen.m_nFlags & HDR_DELTA_OR_MASTER, HDR_MASTER);
    // A master has no base, so both the id and the time of the previous generation have to be
    // cleared along with the change of flag.
    EXPECT_EQ(gen.m_nPrevGenId, 0);
    EXPECT_EQ(gen.m_nPrevBackupTime, 0);
    // Generation 3 was the only one built on -2. Once it stands alone the recycled base serves
    // nobody, so it is marked and its file removed. The live generation 1 stays even though
    // nothing builds on it any more.
    EXPECT_NE(Gen(vList, -2).m_nMarks & GEN_DELETED, 0u);
    EXPECT_EQ(Gen(vList, 1).m_nMarks, 0u);
    EXPECT_FALSE(std::filesystem::exists(PhysicalPath(file.chain, -2)));
    EXPECT_TRUE(m_Healing.DirChanged());

    const SSetVerdict verdict = CheckStoredFile(file, g_sPathManager, Root());
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    ExpectRestores(file, {3}, 3);
    // Generation 4 was not rewritten, so its index still refers to positions in 3. The rebuilt
    // master has to offer the same blocks at the same positions, or 4 would restore to wrong
    // bytes.
    ExpectRestores(file, {3, 4}, 4);
    ExpectRestores(file, {1}, 1);
    const SCountedBytes countedAfter = CountedBytes(file, g_sPathManager, Root(), true);
    // The change booked with the director must equal the change counted on disk, with the larger
    // master and the missing base both included.
    EXPECT_EQ(GetQvDirector().GetStoredSize() - nStoredBefore, countedAfter.stored - countedBefore.stored);
}

TEST_F(HealingChainRepair, ARebuildKeepsTheBasesWhenAskedOrWhenItFails)
{
    struct Case {
        const char* pszName;
        // The last argument of OptimizeGen. True only permits dropping the bases: they must stay
        // if another live delta names them or the rebuild fails.
        bool bDrop;
        std::function<void(CChainHealing&, SSetFile&, std::vector<HealingGenInfoPtr>&)> before;
        bool bRebuilt;
    };
    const std::string sRoot = Root();
    const Case cases[] = {
        {"bases kept by request", false, [](CChainHealing&, SSetFile&, std::vector<HealingGenInfoPtr>&) {}, true},
        {"a base another live delta names",
         true,
         [](CChainHealing&, SSetFile&, std::vector<HealingGenInfoPtr>& v) { Gen(v, 4).m_nPrevGenId = -2; },
         true},
        {"stopped", true, [](CChainHealing& h, SSetFile&, std::vector<HealingGenInfoPtr>&) { h.Stop(); }, false},
        {"its file gone",
         true,
         [this](CChainHealing&, SSetFile& f, std::vector<HealingGenInfoPtr>&) {
             // The file disappears after Load, so the entry looks sound and the failure comes up
             // only when the rebuild needs the data.
             std::filesystem::remove(PhysicalPath(f.chain, 3));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EmptyStorage();
        // A new activity for each case, since a stop would carry over to the next one and old
        // reports would hide a failure that was not reported.
        CChainHealing healing;
        SSetFile file = MakeFile(4);
        RecycleInModel(file, 2);
        WriteChain(file.chain);
        std::vector<HealingGenInfoPtr> vList = Load({1, -2, 3, 4}, 0);
        c.before(healing, file, vList);
        // Read after the case's change, so the values describe the state right before the rebuild.
        const uint64_t nFlagsBefore = Gen(vList, 3).m_nFlags;
        const int64_t nStoredBefore = GetQvDirector().GetStoredSize();

        healing.OptimizeGen(kHealChainIds[3], kHealChainIds[4], kHealChainIds[5], vList, PosOf(vList, 3), c.bDrop);
        // Expected in all four cases, whether the rebuild worked or not: neither the mark nor the
        // file of the recycled base may change.
        EXPECT_EQ(Gen(vList, -2).m_nMarks & GEN_DELETED, 0u);
        EXPECT_TRUE(std::filesystem::exists(PhysicalPath(file.chain, -2)));
        if (c.bRebuilt) {
            EXPECT_EQ(Gen(vList, 3).m_nFlags & HDR_DELTA_OR_MASTER, HDR_MASTER);
            ExpectRestores(file, {3}, 3);
            // With the bases kept, the old chain has to work as before, now with a master in the
            // middle of it.
            ExpectRestores(file, {1, -2, 3, 4}, 4);
        } else {
            // A failed rebuild must not leave the entry as a master, because the stored file still
            // is a delta.
            EXPECT_EQ(Gen(vList, 3).m_nFlags, nFlagsBefore);
            EXPECT_FALSE(healing.m_Reports.empty());
            EXPECT_EQ(GetQvDirector().GetStoredSize(), nStoredBefore);
            // After a stop, generation 3 must still restore from its old chain, which shows that
            // its file was not replaced halfway. Where the file itself was removed there is
            // nothing to restore.
            if (std::filesystem::exists(PhysicalPath(file.chain, 3)))
                ExpectRestores(file, {1, -2, 3}, 3);
        }
    }
}

TEST_F(HealingChainRepair, CutChainsLeaveEachNameWithWholeChains)
{
    SSetFile file = MakeFile(5);
    RecycleInModel(file, 2);  // 1 <- -2 <- 3 <- 4 <- 5
    // Changed in the model before writing, so the new name is in the stored headers and reaches
    // the repair through Load.
    file.chain.Find(4)->name = "other.bin";
    file.chain.Find(5)->name = "other.bin";
    WriteChain(file.chain);
    std::vector<HealingGenInfoPtr> vList = Load({1, -2, 3, 4, 5}, 0);

    m_Healing.CutChainsAtNameChange(vList);
    EXPECT_TRUE(m_Healing.m_Reports.empty()) << m_Healing.m_Reports.front().m_sText;
    // On a recycled base: rebuilt, the base dropped.  At the change of name:
    // rebuilt.  The rest as it was.
    EXPECT_EQ(Gen(vList, 3).m_nFlags & HDR_DELTA_OR_MASTER, HDR_MASTER);
    EXPECT_EQ(Gen(vList, 4).m_nFlags & HDR_DELTA_OR_MASTER, HDR_MASTER);
    // Generation 5 has the same name as its base 4 and that base is live, so there is no reason to
    // cut here. Rebuilding it as well would only cost space.
    EXPECT_EQ(Gen(vList, 5).m_nFlags & HDR_DELTA_OR_MASTER, HDR_DELTA);
    EXPECT_EQ(Gen(vList, 1).m_nFlags & HDR_DELTA_OR_MASTER, HDR_MASTER);
    EXPECT_FALSE(std::filesystem::exists(PhysicalPath(file.chain, -2)));

    ExpectRestores(file, {1}, 1);
    ExpectRestores(file, {3}, 3);
    // Generations 4 and 5 restore without any file of the old name, and 3 and 1 each from their
    // own file. The five linked generations have become the chains {1}, {3} and {4, 5}.
    ExpectRestores(file, {4, 5}, 4);
    ExpectRestores(file, {4, 5}, 5);
    const SSetVerdict verdict = CheckStoredFile(file, g_sPathManager, Root());
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
}

TEST_F(HealingChainRepair, NamesDifferByTheCaseRuleOfTheNewerGeneration)
{
    struct Case {
        const char* pszNewName;
        // Given to generation 3 only. Its base 2 does not have the flag, so the result shows that
        // the newer generation decides how the names are compared.
        uint64_t nNewFlags;
        bool bCut;
    };
    // FILE.BIN against file.bin counts as the same name without the flag and as another one with
    // it. The third case has the flag but an equal name, so the flag alone must not cause a cut.
    for (const Case& c : {Case{"FILE.BIN", 0, false}, Case{"FILE.BIN", HDR_CASE_SENSITIVE, true},
                          Case{"file.bin", HDR_CASE_SENSITIVE, false}}) {
        SCOPED_TRACE(::testing::Message() << c.pszNewName << " flags " << c.nNewFlags);
        EmptyStorage();
        SSetFile file = MakeFile(3);
        file.chain.Find(3)->name = c.pszNewName;
        file.chain.Find(3)->extraFlags = c.nNewFlags;
        WriteChain(file.chain);
        std::vector<HealingGenInfoPtr> vList = Load({1, 2, 3}, 0);
        CChainHealing healing;
        healing.CutChainsAtNameChange(vList);
        EXPECT_EQ((Gen(vList, 3).m_nFlags & HDR_MASTER) != 0, c.bCut);
        // Generations 2 and 1 share their name in every case, so 2 stays a delta even when the
        // chain is cut above it.
        EXPECT_EQ(Gen(vList, 2).m_nFlags & HDR_DELTA_OR_MASTER, HDR_DELTA);
        // Holds with and without a cut. After a cut generation 3 must in addition restore from its
        // own file alone.
        ExpectRestores(file, {1, 2, 3}, 3);
        if (c.bCut)
            ExpectRestores(file, {3}, 3);
    }
}

}  // namespace healingchainrepair_test
