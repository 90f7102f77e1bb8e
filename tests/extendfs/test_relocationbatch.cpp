// The relocation walk's batches (extendfs/relocationbatch.h): a tree of small
// files moved in several batches with a sync per batch instead of one per
// file, a failed sync publishing nothing, and the walk killed (SIGKILL) at
// file operations of every kind in and between batches, then run again.
#include <gtest/gtest.h>

#include <set>

#include "common/keynumber.h"
#include "common/killpoint.h"
#include "platform/platformfsfaults.h"
#include "relocationfixture.h"

namespace relocationtest {

namespace {

// A batch this small makes the tree below take several.
constexpr size_t kSmallBatch = 8;

}  // namespace

class RelocationBatchTest : public RelocationTest {
protected:
    // data/b on location 1: three directories of twelve small files (0 to
    // 4096 bytes), one with a directory of five more below it and a file of
    // 5000 bytes (which the file chooser places and a single step copies),
    // and an empty directory.  Fills m_Files.
    void BuildSmallTree()
    {
        m_Files.clear();
        int n = 0;
        auto put = [&](const std::string& sPath, size_t nSize) {
            const std::string sContent = TreeFileContent(n++, nSize);
            PutFile(1, sPath, sContent);
            m_Files[sPath] = sContent;
        };
        for (const char* pszDir : {"d0", "d1", "d2"}) {
            for (int i = 0; i < 12; ++i)
                put(std::string("data/b/") + pszDir + "/f" + std::to_string(i), static_cast<size_t>(i * 372));
        }
        for (int i = 0; i < 5; ++i)
            put("data/b/d1/s/g" + std::to_string(i), 4096);
        put("data/b/d2/large", 5000);
        PutDir(1, "data/b/empty");
    }
    bool Relocate(CTestActivity& activity, size_t nBatch = kSmallBatch)
    {
        int64_t nBytes = 0;
        return extendfs::RelocateTree(m_Manager, "data/b", 1, 1, nullptr, activity, nBytes, nBatch);
    }
    // Nothing of data/b is left on location 1 and every file lies in group 1.
    void ExpectMoved(const std::string& sWhen)
    {
        EXPECT_FALSE(Exists(OnLocation(1, "data/b"))) << sWhen;
        for (const auto& [sPath, sContent] : m_Files) {
            const int64_t nHolder = HolderOf(sPath);
            EXPECT_TRUE(nHolder == 3 || nHolder == 4) << sPath << " on " << nHolder << ", " << sWhen;
        }
        EXPECT_TRUE(Exists(OnLocation(3, "data/b/empty")) || Exists(OnLocation(4, "data/b/empty"))) << sWhen;
    }
};

TEST_F(RelocationBatchTest, ATreeOfSmallFilesMovesInBatchesWithASyncPerBatch)
{
    size_t nSmallBatchSyncs = 0;
    for (const size_t nBatch : {kSmallBatch, extendfs::kRelocationBatchEntries}) {
        const std::string sCase = "batch of " + std::to_string(nBatch);
        Reset();
        BuildSmallTree();
        Recount();
        CTestActivity activity;
        size_t nSyncs = 0;
        {
            platformfs::CFSFaultInjector faults;
            ASSERT_TRUE(Relocate(activity, nBatch)) << sCase << ": " << activity.Texts();
            nSyncs = faults.Count(FSFaultKind::Sync);
        }
        EXPECT_TRUE(activity.m_Errors.empty()) << activity.Texts();
        ExpectTreeWhole(sCase);
        ExpectMoved(sCase);
        ExpectUsageEqualsRescan(sCase);
        // Per batch: each location written to before the parents' links
        // move (3 or 4, and 1 for the top's link), each location of those
        // links before the sources go; the one larger file's link is forced
        // by its single step.  One batch takes the whole tree by default.
        if (nBatch == kSmallBatch) {
            nSmallBatchSyncs = nSyncs;
        } else {
            EXPECT_LE(nSyncs, 7u) << sCase;
            EXPECT_LT(nSyncs, nSmallBatchSyncs) << sCase;
        }

        // Again: nothing left to do, nothing forced.
        CTestActivity again;
        platformfs::CFSFaultInjector faults;
        EXPECT_TRUE(Relocate(again, nBatch)) << again.Texts();
        EXPECT_EQ(faults.Count(FSFaultKind::Sync), 0u) << sCase;
        EXPECT_TRUE(again.m_Errors.empty()) << again.Texts();
    }
}

TEST_F(RelocationBatchTest, AFailedFileOperationPublishesNothingUnsafeAndARerunFinishes)
{
    // Each sync in turn, then each rename, deletion, open and write of the
    // first batches: the walk ends false with the error (or took the step
    // another way), every file reads where its path leads, nothing is
    // charged that is not there, and a run again finishes the move.
    size_t nFired = 0;
    for (FSFaultKind eKind :
         {FSFaultKind::Sync, FSFaultKind::Rename, FSFaultKind::Unlink, FSFaultKind::Open, FSFaultKind::Write}) {
        for (unsigned n = 1; n <= 16; ++n) {
            Reset();
            BuildSmallTree();
            Recount();
            const std::string sWhen =
                "fault kind " + std::to_string(static_cast<int>(eKind)) + " at " + std::to_string(n);
            CTestActivity activity;
            bool bOk = false;
            bool bFired = false;
            {
                platformfs::CFSFaultInjector faults;
                faults.Arm(eKind, n, EIO);
                bOk = Relocate(activity);
                bFired = faults.Fired(eKind);
            }
            if (!bFired) {
                EXPECT_TRUE(bOk) << sWhen << ": " << activity.Texts();
                break;
            }
            ++nFired;
            // Never swallowed: reported, or the step was taken another way
            // (a commit's rename redone through a copy, a move into the
            // trash redone after making its directory) and the move is done.
            if (eKind == FSFaultKind::Sync) {
                EXPECT_FALSE(bOk) << sWhen;
            }
            if (activity.m_Errors.empty()) {
                EXPECT_TRUE(bOk) << sWhen;
                ExpectMoved(sWhen + ", succeeded without an error");
            }
            ExpectTreeWhole(sWhen);
            ExpectUsageEqualsRescan(sWhen);
            CTestActivity rerun;
            EXPECT_TRUE(Relocate(rerun)) << sWhen << ", run again: " << rerun.Texts();
            ExpectTreeWhole(sWhen + ", run again");
            ExpectMoved(sWhen + ", run again");
            ExpectUsageEqualsRescan(sWhen + ", run again");
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(nFired, 20u);
}

TEST_F(RelocationBatchTest, AStoppedWalkPublishesWhatItCopiedAndLeavesEachFileInOnePlace)
{
    // How often an unstopped walk asks (before every entry and every block).
    BuildSmallTree();
    Recount();
    CTestActivity counting;
    ASSERT_TRUE(Relocate(counting)) << counting.Texts();
    const uint64_t nChecks = counting.m_nChecks;
    ASSERT_GT(nChecks, 40u);
    for (uint64_t nStopAt = 2; nStopAt < nChecks; nStopAt += 5) {
        const std::string sWhen = "stopped at check " + std::to_string(nStopAt) + " of " + std::to_string(nChecks);
        Reset();
        BuildSmallTree();
        Recount();
        CTestActivity activity;
        activity.m_nStopAt = nStopAt;
        EXPECT_FALSE(Relocate(activity)) << sWhen;
        ASSERT_FALSE(activity.m_Errors.empty()) << sWhen;
        EXPECT_EQ(activity.m_Errors[0].m_nNumber, KeyNumber("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP")) << sWhen;
        ExpectTreeWhole(sWhen);
        for (const auto& [sPath, sContent] : m_Files) {
            int nCopies = 0;
            for (int64_t nId : kLocations)
                nCopies += Exists(OnLocation(nId, sPath)) ? 1 : 0;
            EXPECT_EQ(nCopies, 1) << sPath << ", " << sWhen;
        }
        for (int64_t nId : kLocations)
            EXPECT_EQ(CountEntries(Root(nId) + "/tmp"), 0u) << nId << ", " << sWhen;
        ExpectUsageEqualsRescan(sWhen);
        CTestActivity rerun;
        EXPECT_TRUE(Relocate(rerun)) << sWhen << ", run again: " << rerun.Texts();
        ExpectMoved(sWhen + ", run again");
        ExpectUsageEqualsRescan(sWhen + ", run again");
        if (HasFailure())
            return;
    }
}

TEST_F(RelocationBatchTest, AWalkKilledInAndBetweenBatchesLeavesEveryFileReadableAndARerunFinishes)
{
    // How many operations of each kind an unkilled walk makes.
    BuildSmallTree();
    Recount();
    const FSFaultKind kinds[] = {FSFaultKind::Sync, FSFaultKind::Rename, FSFaultKind::Unlink, FSFaultKind::Write};
    std::map<FSFaultKind, unsigned> counts;
    {
        platformfs::CFSFaultInjector faults;
        CTestActivity counting;
        ASSERT_TRUE(Relocate(counting)) << counting.Texts();
        for (FSFaultKind eKind : kinds)
            counts[eKind] = faults.Count(eKind);
    }
    const std::map<std::string, std::string> files = m_Files;

    CKillPoint killer;
    for (FSFaultKind eKind : kinds) {
        const unsigned nTotal = counts[eKind];
        ASSERT_GT(nTotal, 2u) << static_cast<int>(eKind);
        // The first and last, the middle, and points inside the first
        // batches (a sync, a rename and a deletion fall in each).
        std::set<unsigned> at{1, 2, 3, nTotal / 3, nTotal / 2, nTotal};
        for (unsigned nAt : at) {
            const std::string sWhen =
                "killed at operation " + std::to_string(nAt) + " of " + std::to_string(nTotal) + " of kind " +
                std::to_string(static_cast<int>(eKind));
            Reset();
            BuildSmallTree();
            Recount();
            EXPECT_EQ(killer.AtFileOp(eKind, nAt,
                                      [&] {
                                          CTestActivity child;
                                          Relocate(child);
                                      }),
                      "")
                << sWhen;
            // What a restarted server sees: counters from a rescan.  Every
            // file reads whole where its path leads, wherever that is.
            Reload();
            ExpectTreeWhole(sWhen);
            CTestActivity rerun;
            EXPECT_TRUE(Relocate(rerun)) << sWhen << ": " << rerun.Texts();
            ExpectTreeWhole(sWhen + ", run again");
            ExpectMoved(sWhen + ", run again");
            ExpectUsageEqualsRescan(sWhen + ", run again");
            if (HasFailure())
                return;
        }
    }
    EXPECT_EQ(m_Files, files);
}

}  // namespace relocationtest
