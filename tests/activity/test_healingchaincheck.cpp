// The delta chain and delta block checks of the self-healing on chains the
// generator wrote to a live location and the healing's loaders read back:
// sound chains pass untouched, wrong links are corrected with their marks,
// missing bases fail only when their blocks are used and the index is read,
// loops and impossible references fail, a changed block fails at check
// level 2 only, and neither a stop nor a read that does not deliver counts
// as damage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "activity/healing/healingblockcheck.h"
#include "common/faultyreader.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "extendfs/binaryfile.h"
#include "healingchainfixture.h"
#include "system/stores/filestore.h"
#include "system/stores/headerpatch.h"
#include "util/configids.h"

namespace healingchaincheck_test {

using namespace deltachain;
using namespace healchain_fixture;

// gtest builds a new fixture object for each test, so a test starts with an empty m_Reports.
// Inside one test the activity is shared by all rounds of a loop and its reports add up, so a test
// that counts them per round has to clear them itself.
class HealingChainCheck : public CHealChainTest {
protected:
    HealingChainCheck() : CHealChainTest("healingchaincheck_test_") {}

    // The chain check of one generation; the error's key number on failure.
    bool Chain(std::vector<HealingGenInfoPtr>& vList, int64_t nGenId, CApiError& error)
    {
        // CheckDeltaChain takes a position in the list, not a generation id. It corrects the
        // entries in place, so a test must look at the same list afterwards to see the new ids,
        // times and marks.
        return m_Healing.CheckDeltaChain(vList, PosOf(vList, nGenId), error);
    }

    CChainHealing m_Healing;
};

TEST_F(HealingChainCheck, ASoundChainPassesAtEveryLevelAndNothingIsMarked)
{
    const SDeltaChain chain = MakeChain(4);
    WriteChain(chain);
    for (int64_t nLevel : {0, 1, 2}) {
        SCOPED_TRACE(nLevel);
        m_Healing.SetCheckLevel(nLevel);
        // The activity and the loader get the same level. What the chain check can compare depends
        // on what the loader read, so a list loaded at one level should not be checked at another.
        std::vector<HealingGenInfoPtr> vList = Load({1, 2, 3, 4}, nLevel);
        ASSERT_EQ(vList.size(), 4u);
        for (int64_t nGen : {2, 3, 4}) {
            CApiError error;
            EXPECT_TRUE(Chain(vList, nGen, error)) << nGen << ": " << error.m_sText;
        }
        // The block check runs on every generation, the first one included, after the chain walks
        // have finished. A mark left by either check would show here, and a mark is what later
        // leads to a header being rewritten.
        for (const HealingGenInfoPtr& p : vList) {
            CApiError error;
            EXPECT_TRUE(m_Healing.CheckDeltaBlocks(*p, error)) << p->m_nGenId << ": " << error.m_sText;
            EXPECT_EQ(p->m_nMarks, 0u) << p->m_nGenId;
        }
        // The streamed text is evaluated only when the expectation fails, that is when m_Reports
        // has an entry, so front() is never called on an empty vector.
        EXPECT_TRUE(m_Healing.m_Reports.empty()) << m_Healing.m_Reports.front().m_sText;
    }
}

TEST_F(HealingChainCheck, WrongPreviousIdsAndBaseLinksAreCorrectedWithTheirMarks)
{
    SDeltaChain chain = MakeChain(4);
    // Only the id is wrong. The delta still records the backup time of generation 2, and the base
    // is found by that time, so the check can replace 9999 by 2.
    chain.Find(3)->previous = 9999;  // the delta header names no generation
    chain.Find(2)->next = 4;         // the base's forward link names another delta
    WriteChain(chain);
    m_Healing.SetCheckLevel(0);
    std::vector<HealingGenInfoPtr> vList = Load({1, 2, 3, 4}, 0);

    CApiError error;
    // The walk from 4 passes through 3 and 2, so it may meet both wrong links before 3 is checked
    // on its own. The second call must cope with entries that are already corrected.
    EXPECT_TRUE(Chain(vList, 4, error)) << error.m_sText;
    EXPECT_TRUE(Chain(vList, 3, error)) << error.m_sText;
    EXPECT_EQ(Gen(vList, 3).m_nPrevGenId, 2);
    EXPECT_EQ(Gen(vList, 3).m_nMarks, GEN_PREV_CHANGED);
    // Each mark belongs to the generation whose own header holds the wrong field: the previous id
    // is stored in the delta 3, the forward link in its base 2. Generations 4 and 1 hold correct
    // values and must stay unmarked.
    EXPECT_EQ(Gen(vList, 2).m_nLinkId, 3);
    EXPECT_EQ(Gen(vList, 2).m_nMarks, GEN_LINK_CHANGED);
    EXPECT_EQ(Gen(vList, 4).m_nMarks, 0u);
    EXPECT_EQ(Gen(vList, 1).m_nMarks, 0u);
}

TEST_F(HealingChainCheck, AMissingBaseFailsOnlyWhenItsBlocksAreUsedAndTheIndexIsRead)
{
    struct Case {
        // Passed on to MakeChain. With false no delta takes a block from its base, so a missing
        // base costs nothing.
        bool bShareBlocks;
        int64_t nLevel;
        bool bPasses;
    };
    // With {true, 0} generation 3 needs blocks of 2, which is not in the list, so the check fails.
    // With {true, 1} the same gap passes, because the index that would show the need is not read
    // at level 1. With {false, 0} the index is read but names no block of 2.
    for (const Case& c : {Case{true, 0, false}, Case{true, 2, false}, Case{true, 1, true}, Case{false, 0, true},
                          Case{false, 1, true}}) {
        SCOPED_TRACE(::testing::Message() << "shared " << c.bShareBlocks << " level " << c.nLevel);
        // The rounds write the same generations to the same place, so the files of the round
        // before have to go first.
        EmptyStorage();
        WriteChain(MakeChain(4, c.bShareBlocks));
        m_Healing.SetCheckLevel(c.nLevel);
        // WriteChain stored all four files. Leaving 2 out of the ids given to Load is what makes
        // it missing for the check.
        std::vector<HealingGenInfoPtr> vList = Load({1, 3, 4}, c.nLevel);  // 2 is gone
        CApiError error;
        EXPECT_EQ(Chain(vList, 3, error), c.bPasses);
        if (!c.bPasses) {
            EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_FAILED_FIND_ALL_DELTA_BLOCKS"));
        }
        // Holds for passing and failing rounds alike: without a base to be found, the previous id
        // must not be corrected to some other generation that happens to be there.
        EXPECT_EQ(Gen(vList, 3).m_nMarks, 0u);
    }
}

TEST_F(HealingChainCheck, ImpossibleChainsFailWithTheirReason)
{
    struct Case {
        const char* pszName;
        // Changes the model before WriteChain, so the impossible value really is in the stored
        // file and comes back through the loader.
        std::function<void(SDeltaChain&)> edit;
        // The generation the walk starts from. It is 4 where the fault lies further down: in the
        // loop by time, generation 2 records the time of 3, so the walk goes 4, 3, 2 and back to
        // 3.
        int64_t nChecked;
        const char* pszKey;  // null: passes
    };
    const Case cases[] = {
        // A delta that records its own time as its base's is mended only
        // from a base its previous id names: none, itself or a later one
        // is no base.
        {"previous time is its own, the id names nothing",
         [](SDeltaChain& c) {
             // With its own time recorded, a search by time would find generation 3 itself. Only
             // the previous id is left to name a base, and 9999 is not in the list.
             c.Find(3)->previousBackupTime = c.Find(3)->backupTime;
             c.Find(3)->previous = 9999;
         },
         3, "QVERR_INVALID_DELTA_BACKUP_TIME_AND_LAST_SAME"},
        {"previous time is its own, the id names itself",
         [](SDeltaChain& c) {
             c.Find(3)->previousBackupTime = c.Find(3)->backupTime;
             c.Find(3)->previous = 3;
         },
         3, "QVERR_INVALID_DELTA_BACKUP_TIME_AND_LAST_SAME"},
        {"previous time is its own, the id names a later generation",
         [](SDeltaChain& c) {
             // Generation 4 exists, but it is newer than 3 and built on it. Accepting it as the
             // base would close a circle between the two.
             c.Find(3)->previousBackupTime = c.Find(3)->backupTime;
             c.Find(3)->previous = 4;
         },
         3, "QVERR_INVALID_DELTA_BACKUP_TIME_AND_LAST_SAME"},
        {"a base further down names its own time and no base",
         [](SDeltaChain& c) {
             // The same fault as in the first case, but met below the start of the walk: 4 leads
             // to 3, 3 to 2, and 2 only to itself. Here the result is the loop error, not the one
             // about the delta's own time.
             c.Find(2)->previousBackupTime = c.Find(2)->backupTime;
             c.Find(2)->previous = 9999;
         },
         4, "QVERR_DELTA_LINK_LOOP"},
        {"bases loop by time",
         [](SDeltaChain& c) { c.Find(2)->previousBackupTime = c.Find(3)->backupTime; }, 4,
         "QVERR_DELTA_LINK_LOOP"},
        {"own block at the count",
         [](SDeltaChain& c) {
             SChainFile& f = *c.Find(3);
             // A negative index entry means a block of the delta's own, stored as the complement
             // of its number. With 5 own blocks the valid numbers are 0 to 4; ~5 is -6 and decodes
             // to 5, one past the end.
             f.entries.back() = ~static_cast<int64_t>(f.blocks.size());
         },
         3, "QVERR_DELTA_INDEX_OUT_OF_RANGE"},
        {"last own block",
         [](SDeltaChain& c) {
             SChainFile& f = *c.Find(3);
             // The other side of the same limit: with 5 own blocks ~4 is -5 and decodes to 4, the
             // last one there is. A check that is off by one would refuse this sound chain.
             f.entries.back() = ~static_cast<int64_t>(f.blocks.size() - 1);
         },
         3, nullptr},
        {"base entry beyond the base's index",
         [](SDeltaChain& c) { c.Find(3)->entries.front() = static_cast<int64_t>(c.Find(2)->entries.size()); }, 3,
         "QVERR_DELTA_INDEX_OUT_OF_RANGE"},
        {"base entry beyond the index two levels down",
         [](SDeltaChain& c) {
             // Gen 3's first entry takes gen 2's first, which takes one of
             // gen 1 that gen 1 does not have.
             c.Find(3)->entries.front() = 0;
             // An entry that is not negative is a position in the base's index. Entry 0 of
             // generation 3 is valid by itself, so the fault shows only if the check resolves a
             // reference through all levels and does not stop at the direct base.
             c.Find(2)->entries.front() = static_cast<int64_t>(c.Find(1)->entries.size()) + 5;
         },
         3, "QVERR_DELTA_INDEX_OUT_OF_RANGE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EmptyStorage();
        SDeltaChain chain = MakeChain(4);
        c.edit(chain);
        WriteChain(chain);
        m_Healing.SetCheckLevel(0);
        std::vector<HealingGenInfoPtr> vList = Load({1, 2, 3, 4}, 0);
        ASSERT_EQ(vList.size(), 4u);
        CApiError error;
        // The result is kept because the two branches below expect opposite outcomes from the same
        // call.
        const bool bPassed = Chain(vList, c.nChecked, error);
        if (c.pszKey == nullptr) {
            EXPECT_TRUE(bPassed) << error.m_sText;
        } else {
            EXPECT_FALSE(bPassed);
            EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
            // A chain that fails carries type 0x301. Findings that are only reported while the
            // chain passes carry 0x101 in the other tests.
            EXPECT_EQ(error.m_nType, 0x301);
        }
    }
}

// The restore follows the previous id, so a delta whose recorded base time
// is its own still restores: the time is taken from the base the id names,
// marked for the delta-link rewrite, and the chain is checked on.
TEST_F(HealingChainCheck, ADeltaThatRecordsItsOwnTimeAsItsBasesTakesTheTimeOfTheBaseItsIdNames)
{
    SDeltaChain chain = MakeChain(4);
    const int64_t nOwnTime = chain.Find(3)->backupTime;
    const int64_t nBaseTime = chain.Find(2)->backupTime;
    // The previous id is left at 2. It is the only way to the right base here, since the recorded
    // time points back at generation 3.
    chain.Find(3)->previousBackupTime = nOwnTime;
    WriteChain(chain);
    m_Healing.SetCheckLevel(0);
    const int64_t nCorrected = KeyNumber("QVERR_DELTA_BASE_TIME_CORRECTED");
    // 0 is the number of an error that was never set, so a key number of 0 would let the
    // comparison below match an empty report.
    ASSERT_NE(nCorrected, 0);

    // Met first in the walk of the delta built on it (the file check goes
    // newest first), or checked on its own.
    for (bool bThroughDependent : {true, false}) {
        SCOPED_TRACE(bThroughDependent ? "through generation 4" : "on its own");
        // Each round expects exactly one report, and m_Healing keeps those of the round before.
        m_Healing.m_Reports.clear();
        // The correction of the first round changed only the loaded entries, not the file. Loading
        // again brings the wrong time back, which the next assertion makes sure of.
        std::vector<HealingGenInfoPtr> vList = Load({1, 2, 3, 4}, 0);
        ASSERT_EQ(Gen(vList, 3).m_nPrevBackupTime, nOwnTime);
        CApiError error;
        if (bThroughDependent) {
            EXPECT_TRUE(Chain(vList, 4, error)) << error.m_sText;
        }
        // In the first round the walk from 4 has already corrected this generation. Checking it
        // again must neither undo the correction nor report it a second time, hence the single
        // report expected below.
        EXPECT_TRUE(Chain(vList, 3, error)) << error.m_sText;
        const HealingGenInfo& gen = Gen(vList, 3);
        EXPECT_EQ(gen.m_nPrevBackupTime, nBaseTime);
        // The time found in the file is kept next to the corrected one. The rewrite further down
        // is given both.
        EXPECT_EQ(gen.m_nStoredPrevBackupTime, nOwnTime);
        EXPECT_EQ(gen.m_nPrevGenId, 2);
        // GEN_PREV_CHANGED is set although the id was right from the start and is still 2.
        EXPECT_EQ(gen.m_nMarks, GEN_PREV_CHANGED | GEN_PREV_TIME_CHANGED);
        for (int64_t nOther : {1, 2, 4})
            EXPECT_EQ(Gen(vList, nOther).m_nMarks, 0u) << nOther;
        ASSERT_EQ(m_Healing.m_Reports.size(), 1u) << m_Healing.m_Reports.front().m_sText;
        EXPECT_EQ(m_Healing.m_Reports[0].m_nNumber, nCorrected);
        EXPECT_EQ(m_Healing.m_Reports[0].m_nType, 0x101);
        EXPECT_NE(m_Healing.m_Reports[0].m_sText.find(gen.m_sPath), std::string::npos);
    }

    // The rewrite of the delta link stores the corrected time: read back,
    // the chain is sound and nothing is marked.
    {
        std::vector<HealingGenInfoPtr> vList = Load({1, 2, 3, 4}, 0);
        CApiError error;
        ASSERT_TRUE(Chain(vList, 3, error)) << error.m_sText;
        const HealingGenInfo& gen = Gen(vList, 3);
        // This call changes the file: the load after it finds nBaseTime where nOwnTime stood. It
        // needs the corrected entry, so the chain check before it must have passed on the same
        // list.
        ASSERT_TRUE(ReadDeltaChainLink(gen.m_sPath, gen.m_nPrevGenId, gen.m_nStoredPrevBackupTime,
                                       gen.m_nPrevBackupTime, error))
            << error.m_sText;
    }
    // The check in the block above reported the correction once more. Without clearing, the final
    // expectation of no reports would fail.
    m_Healing.m_Reports.clear();
    std::vector<HealingGenInfoPtr> vList = Load({1, 2, 3, 4}, 0);
    EXPECT_EQ(Gen(vList, 3).m_nPrevBackupTime, nBaseTime);
    CApiError error;
    EXPECT_TRUE(Chain(vList, 4, error)) << error.m_sText;
    EXPECT_TRUE(Chain(vList, 3, error)) << error.m_sText;
    for (const HealingGenInfoPtr& p : vList)
        EXPECT_EQ(p->m_nMarks, 0u) << p->m_nGenId;
    EXPECT_TRUE(m_Healing.m_Reports.empty());
}

TEST_F(HealingChainCheck, AnotherIvIsReportedWithBothPathsAndTheChainStays)
{
    SDeltaChain chain = MakeChain(3);
    // XOR with 0xFF flips every bit of the byte, so the value differs from the one in the other
    // generations whatever it was before.
    chain.Find(2)->iv[0] ^= 0xFF;
    WriteChain(chain);
    m_Healing.SetCheckLevel(0);
    std::vector<HealingGenInfoPtr> vList = Load({1, 2, 3}, 0);
    CApiError error;
    EXPECT_TRUE(Chain(vList, 3, error)) << error.m_sText;
    const CApiError* pIv = m_Healing.Reported("QVERR_ENCRYPT_IV_INCOMPATIBLE");
    // Reported gives null when there is no report with that key, so this has to stop the test
    // before the pointer is used.
    ASSERT_NE(pIv, nullptr);
    EXPECT_EQ(pIv->m_nType, 0x101);
    EXPECT_NE(pIv->m_sText.find(Gen(vList, 3).m_sPath), std::string::npos);
    EXPECT_NE(pIv->m_sText.find(Gen(vList, 2).m_sPath), std::string::npos);
}

TEST_F(HealingChainCheck, AChainLongerThanTheSetsIntervalIsReportedOnly)
{
    COverrideSettings settings;
    settings.SetLong(configid::kDeltaChainLength, 3);  // interval 7
    WriteChain(MakeChain(9));
    m_Healing.SetCheckLevel(0);
    std::vector<HealingGenInfoPtr> vList = Load({1, 2, 3, 4, 5, 6, 7, 8, 9}, 0);
    // Generation 8 has to be checked before 9. Reports add up, so after the walk from 9 it could
    // no longer be shown that 8 stayed without one.
    CApiError error;
    EXPECT_TRUE(Chain(vList, 8, error)) << error.m_sText;  // 7 files: at the limit
    EXPECT_EQ(m_Healing.Reported("QVERR_DELTA_CHAIN_TOO_LONG"), nullptr);
    // From 9 down to 1 the walk takes 8 steps, one more than the interval of 7, while from 8 it
    // takes 7. The chain still passes, because a long chain can be restored; only the report tells
    // of it.
    EXPECT_TRUE(Chain(vList, 9, error)) << error.m_sText;
    const CApiError* pLong = m_Healing.Reported("QVERR_DELTA_CHAIN_TOO_LONG");
    ASSERT_NE(pLong, nullptr);
    EXPECT_EQ(pLong->m_nType, 0x101);
    EXPECT_NE(pLong->m_sText.find("8"), std::string::npos) << pLong->m_sText;
    EXPECT_NE(pLong->m_sText.find(Gen(vList, 9).m_sPath), std::string::npos);
}

TEST_F(HealingChainCheck, OfTwoBasesWithTheSameTimeTheLowerIdIsTaken)
{
    SDeltaChain chain = MakeChain(3);
    // A copy of generation 2 with the same backup time and blocks. Once it has the id 12, the time
    // recorded in generation 3 fits two bases equally well.
    SChainFile twin = *chain.Find(2);
    twin.generation = 12;
    chain.files.push_back(twin);
    chain.Find(3)->previous = 12;
    WriteChain(chain);
    m_Healing.SetCheckLevel(0);
    std::vector<HealingGenInfoPtr> vList = Load({1, 2, 3, 12}, 0);
    ASSERT_EQ(vList.size(), 4u);
    // The twin stands before 2, so a search that took the first match from the front of the list
    // would settle on 12. The check has to prefer the lower id.
    EXPECT_EQ(vList[1]->m_nGenId, 12);  // equal times: the higher id first
    CApiError error;
    EXPECT_TRUE(Chain(vList, 3, error)) << error.m_sText;
    // The stored id 12 named an existing generation with the right time, and it is still replaced
    // by 2 and marked. The twin gets no mark of its own.
    EXPECT_EQ(Gen(vList, 3).m_nPrevGenId, 2);
    EXPECT_EQ(Gen(vList, 3).m_nMarks, GEN_PREV_CHANGED);
    EXPECT_EQ(Gen(vList, 12).m_nMarks, 0u);
}

TEST_F(HealingChainCheck, AChangedBlockIsDamageAtLevelTwoOnly)
{
    SSetFile file = MakeFile(3);
    WriteChain(file.chain);
    std::string sWhy;
    // The byte is changed in the stored file after WriteChain, so header and index stay as they
    // were and only the data no longer fits its checksum.
    ASSERT_TRUE(Corrupt(file, 3, Corruption::FlippedByte, g_sPathManager, Root(), sWhy)) << sWhy;
    for (int64_t nLevel : {0, 2}) {
        SCOPED_TRACE(nLevel);
        m_Healing.SetCheckLevel(nLevel);
        std::vector<HealingGenInfoPtr> vList = Load({1, 2, 3}, nLevel);
        CApiError error;
        const bool bPassed = m_Healing.CheckDeltaBlocks(Gen(vList, 3), error);
        // At level 0 the damaged generation passes, since the block data is not compared there.
        EXPECT_EQ(bPassed, nLevel != 2);
        if (!bPassed) {
            EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_DLTBLOCK_CHECKSUM_MISMATCH"));
            // Block 0 at the data offset.
            EXPECT_NE(error.m_sText.find(std::to_string(Gen(vList, 3).m_nDataOffset)), std::string::npos)
                << error.m_sText;
        }
        // A separate error object, so that a text left by the failure above cannot be taken for
        // one of these calls. Generations 2 and 1 are judged by their own blocks and must not
        // suffer from the damage in 3.
        CApiError sound;
        EXPECT_TRUE(m_Healing.CheckDeltaBlocks(Gen(vList, 2), sound)) << sound.m_sText;
        EXPECT_TRUE(m_Healing.CheckDeltaBlocks(Gen(vList, 1), sound)) << sound.m_sText;
    }
}

TEST_F(HealingChainCheck, AStopDuringTheBlockCheckPassesIt)
{
    SDeltaChain chain = MakeChain(2);
    // With a damaged first block, a check that really ran would fail. Passing therefore shows that
    // the stop was obeyed.
    chain.Find(2)->damage.changedBlock = 0;
    WriteChain(chain);
    m_Healing.SetCheckLevel(2);
    std::vector<HealingGenInfoPtr> vList = Load({1, 2}, 2);
    // The stop comes after Load, so the list is complete and only the block check is affected.
    m_Healing.Abort("test", false);
    CApiError error;
    EXPECT_TRUE(m_Healing.CheckDeltaBlocks(Gen(vList, 2), error));
    // A check that was cut short proves nothing, so it returns true and leaves the error unset.
    EXPECT_EQ(error.m_nNumber, 0);
    EXPECT_TRUE(m_Healing.m_Reports.empty());
}

TEST_F(HealingChainCheck, ReadsThatDoNotDeliverAreNoDamage)
{
    SDeltaChain chain = MakeChain(2);
    WriteChain(chain);
    m_Healing.SetCheckLevel(2);
    std::vector<HealingGenInfoPtr> vList = Load({1, 2}, 2);
    HealingGenInfo& gen = Gen(vList, 2);
    // The cases below damage the second block and disturb the second read, so one block would not
    // be enough.
    ASSERT_GT(gen.m_nDeltaBlocks, 1);

    // Each read point of the block loop, over the stored file's bytes.
    const Bytes bytes = StoredFileBytes(*chain.Find(2));
    using Fault = CFaultyReader::Fault;
    struct Case {
        Fault eFault;
        int nCall;
        healing::BlockCheck eResult;
    };
    // A stop asked for after the first block: the damage in the second is
    // not looked at.
    {
        SChainFile damaged = *chain.Find(2);
        damaged.damage.changedBlock = 1;
        const Bytes damagedBytes = StoredFileBytes(damaged);
        int nAsked = 0;
        // The first question is answered with no (1 > 1 is false), the second with yes (2 > 1).
        // The loop thus gets through block 0 and stops before the changed block 1.
        const std::function<bool()> stopAfterOne = [&] { return ++nAsked > 1; };
        QvBufferReader inner(damagedBytes.data(), static_cast<int32_t>(damagedBytes.size()));
        CApiError error;
        EXPECT_EQ(healing::VerifyStoredBlocks(inner, gen, stopAfterOne, error), healing::BlockCheck::Stopped);
        // A new reader is needed because the first has already moved through the bytes. Without a
        // stop function the same bytes are found damaged, so the result before came from the stop
        // alone.
        QvBufferReader again(damagedBytes.data(), static_cast<int32_t>(damagedBytes.size()));
        EXPECT_EQ(healing::VerifyStoredBlocks(again, gen, {}, error), healing::BlockCheck::Damaged);
    }
    // Only bytes that arrive and are wrong count as damage. An error or an early end gives
    // Unreadable, and a short read must be continued until the block is complete, so it still ends
    // as Verified.
    for (const Case& c : {Case{Fault::None, 1, healing::BlockCheck::Verified},
                          Case{Fault::Error, 1, healing::BlockCheck::Unreadable},
                          Case{Fault::Error, 2, healing::BlockCheck::Unreadable},
                          Case{Fault::EndOfData, 2, healing::BlockCheck::Unreadable},
                          Case{Fault::ShortRead, 1, healing::BlockCheck::Verified},
                          Case{Fault::ChangedByte, 2, healing::BlockCheck::Damaged}}) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.eFault) << " at call " << c.nCall);
        QvBufferReader inner(bytes.data(), static_cast<int32_t>(bytes.size()));
        CFaultyReader reader(inner, c.eFault, c.nCall);
        CApiError error;
        EXPECT_EQ(healing::VerifyStoredBlocks(reader, gen, {}, error), c.eResult) << error.m_sText;
    }

    // Through the activity: a file cut short or gone since it was read is
    // reported and passes.
    std::filesystem::resize_file(PhysicalPath(chain, 2), static_cast<uintmax_t>(gen.m_nDataOffset + 10));
    // The entry was loaded before the cut and still expects whole blocks, while only 10 bytes of
    // data are left in the file.
    CApiError error;
    EXPECT_TRUE(m_Healing.CheckDeltaBlocks(gen, error));
    ASSERT_EQ(m_Healing.m_Reports.size(), 1u);
    EXPECT_EQ(m_Healing.m_Reports[0].m_nNumber, KeyNumber("QVERR_DATA_COPY_SHORT_READ"));
    EXPECT_NE(m_Healing.m_Reports[0].m_sText.find(gen.m_sPath), std::string::npos);
    std::filesystem::remove(PhysicalPath(chain, 2));
    EXPECT_TRUE(m_Healing.CheckDeltaBlocks(gen, error));
    EXPECT_EQ(m_Healing.m_Reports.size(), 2u);
    // Failed reads go to m_Reports, one for each call, and never into the error of the caller, who
    // would take it for damage.
    EXPECT_EQ(error.m_nNumber, 0);
}

TEST_F(HealingChainCheck, AFileStoreEntryIsVerifiedThroughTheDirectorysStore)
{
    SDeltaChain chain = MakeChain(1);
    chain.Find(1)->damage.changedBlock = 1;
    const Bytes damaged = StoredFileBytes(*chain.Find(1));
    // WriteChain is not used here, so the directory has to be made before the store can write into
    // it.
    std::filesystem::create_directories(std::filesystem::path(PhysicalPath(chain, 1)).parent_path());
    auto pCache = std::make_shared<FileStoreCache>(nullptr, kHealChainIds[0], kHealChainIds[1], kHealChainIds[2], 4,
                                                   &g_sPathManager);
    std::shared_ptr<CFileStore> pStore = pCache->Get(kHealChainIds[3], kHealChainIds[4], CFileStore::MODE_READ_WRITE);
    CApiError error;
    // The complete stored image, header included, becomes the entry. The load below must find it
    // again by kHealChainIds[5] and generation 1.
    ASSERT_TRUE(pStore->WriteEntry(7, 1, damaged.data(), static_cast<int32_t>(damaged.size()), error))
        << error.m_sText;

    healing::HealingReadContext context;
    context.pActivity = &m_LoadHolder;
    context.nAccountId = kHealChainIds[0];
    context.nClientId = kHealChainIds[1];
    context.nSetId = kHealChainIds[2];
    context.nCheckLevel = 2;
    std::vector<HealingGenInfoPtr> vList;
    std::set<int64_t> deleted;
    bool bRetry = false;
    std::vector<healing::HealingReadError> vErrors;
    ASSERT_TRUE(healing::LoadStoreGenerations(context, pStore, kHealChainIds[3], kHealChainIds[4], kHealChainIds[5],
                                              {1}, vList, deleted, bRetry, vErrors));
    ASSERT_EQ(vList.size(), 1u);

    m_Healing.SetCheckLevel(2);
    // Without the pass's stores the entry cannot be read: no proof.
    EXPECT_TRUE(m_Healing.CheckDeltaBlocks(*vList[0], error));
    // The entry is damaged, but without a store its bytes cannot be reached. It passes with a
    // report, just like a file that is gone.
    EXPECT_EQ(m_Healing.m_Reports.size(), 1u);
    // Now the check can get the store of the entry's directory from the cache, and the same call
    // on the same entry finds the changed block.
    m_Healing.SetFileStores(pCache);
    EXPECT_FALSE(m_Healing.CheckDeltaBlocks(*vList[0], error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_DLTBLOCK_CHECKSUM_MISMATCH"));
}

}  // namespace healingchaincheck_test
