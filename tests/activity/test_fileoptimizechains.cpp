// Joining and splitting the delta chains of one stored file and choosing a
// master's base, on chains of the generator written to a storage location.
// The set oracle (tests/common/deltachain/storedset.h) holds every listed
// generation to its original bytes before and after each optimisation, and
// the director's stored size moves by exactly the bytes the files changed.
// A child process killed while it rewrites leaves every generation readable.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "activity/optimise/fileoptimizechains.h"
#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/livelocationfixture.h"
#include "common/tempdir.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvsystem/director/director.h"
#include "system/streams/stoppable.h"
#include "util/configids.h"

namespace fileoptimizechains_test {

using namespace deltachain;

// Keeps every report; stops when told to.
class CTestActivity : public IStoppableErrorHolder {
public:
    void AddError(const CApiError& error) override { m_Reports.push_back(error); }
    void Stop() override { m_bStop = true; }
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override { m_bStop = true; }
    bool IsStopRequested() override { return m_bStop; }
    const CApiError* Find(const char* pszKey) const
    {
        for (const CApiError& e : m_Reports)
            if (e.m_nNumber == KeyNumber(pszKey))
                return &e;
        return nullptr;
    }
    int Count(const char* pszKey) const
    {
        int n = 0;
        for (const CApiError& e : m_Reports)
            n += e.m_nNumber == KeyNumber(pszKey) ? 1 : 0;
        return n;
    }
    std::string Texts() const
    {
        std::string s;
        for (const CApiError& e : m_Reports)
            s += std::to_string(e.m_nNumber) + " " + e.m_sText + "\n";
        return s;
    }
    std::vector<CApiError> m_Reports;
    bool m_bStop = false;
};

constexpr std::array<int64_t, 6> kIds{3, 4, 5, 1, 6, 7};

// One file made of chains of the given lengths, in backup-time order: the
// first generation of each is a master, the others deltas of the one before.
// ivs (one per chain, optional) replaces the IV of a chain's generations.
SSetFile Chains(const std::vector<int>& lengths, unsigned nSeed = 1,
                const std::vector<std::array<unsigned char, 16>>& ivs = {})
{
    int nTotal = 0;
    for (int n : lengths)
        nTotal += n;
    const std::vector<Bytes> plain = SimilarGenerations(5000, nTotal, 512, nSeed);
    SSetFile file;
    file.chain.ids = kIds;
    int64_t g = 1;
    for (size_t i = 0; i < lengths.size(); ++i) {
        SChainOptions c;
        c.blockSize = 512;
        c.signatures = true;
        c.redirects = true;
        c.nextLinks = true;
        c.acl = Pattern(64, 101);
        c.ids = kIds;
        c.firstGeneration = g;
        c.firstBackupTime = 1700000000 + (g - 1) * 86400;
        if (i < ivs.size())
            c.iv = ivs[i];
        std::vector<Bytes> part(plain.begin() + (g - 1), plain.begin() + (g - 1) + lengths[i]);
        SDeltaChain chain = BuildChain(part, c);
        for (SChainFile& f : chain.files)
            file.chain.files.push_back(f);
        for (size_t k = 0; k < part.size(); ++k)
            file.listed[g + static_cast<int64_t>(k)] = part[k];
        g += lengths[i];
    }
    return file;
}

class OptimizeFileChains : public CLiveLocationTest {
protected:
    OptimizeFileChains() : CLiveLocationTest("fileoptchains_test_")
    {
        m_Settings.SetLong(configid::kDeltaChainLength, 3);
    }
    void Write(const SSetFile& file)
    {
        EmptyStorage();
        WriteChain(file.chain);
    }
    void ExpectSound(const SSetFile& file)
    {
        const SSetVerdict v = CheckStoredFile(file, g_sPathManager, Root());
        EXPECT_TRUE(v.Sound()) << v.Text();
    }
    std::map<int64_t, Bytes> Images(const SSetFile& file) const { return StoredImages(file, g_sPathManager, Root()); }
    static int64_t TotalSize(const std::map<int64_t, Bytes>& images)
    {
        int64_t n = 0;
        for (const auto& [g, bytes] : images)
            n += static_cast<int64_t>(bytes.size());
        return n;
    }
    SParsedFile Parsed(const SSetFile& file, int64_t g) const { return ParseStoredFile(Images(file).at(g)); }

    static CFileChainOptimizer Optimizer(CTestActivity& activity, int64_t nLength)
    {
        CFileChainOptimizer chains(&activity, kIds[0], kIds[1], kIds[2]);
        chains.SetLimits(FileChainLimits{nLength, 2 * nLength + 1});
        return chains;
    }
    // Lists and optimises the file's chains; the director's stored size
    // must move by what the files changed.
    bool Optimize(const SSetFile& file, CTestActivity& activity, int64_t nLength, bool bFix)
    {
        CFileChainOptimizer chains = Optimizer(activity, nLength);
        std::vector<_tag_file_gen_info> list;
        extendfs::CStorageLocation* pHint = nullptr;
        EXPECT_TRUE(chains.ListFileGenerations(kIds[3], kIds[4], kIds[5], list, pHint)) << activity.Texts();
        const int64_t nFilesBefore = TotalSize(Images(file));
        const int64_t nDirectorBefore = GetQvDirector().GetStoredSize();
        bool bChanged = false;
        chains.OptimizeChains(kIds[3], kIds[4], kIds[5], list, bFix, bChanged, pHint);
        const int64_t nFilesChange = TotalSize(Images(file)) - nFilesBefore;
        EXPECT_EQ(GetQvDirector().GetStoredSize() - nDirectorBefore, nFilesChange);
        EXPECT_EQ(bChanged, nFilesChange != 0);
        return bChanged;
    }

    COverrideSettings m_Settings;
};

// [master 1, delta 2] and [master 3]: with L = 3 the run of one delta is
// below L and master 3 becomes a delta of 2; with L = 1 it is not and
// nothing changes.
TEST_F(OptimizeFileChains, AShortChainIsJoinedToTheTailBeforeIt)
{
    struct Case {
        int64_t nLength;
        bool bJoined;
    };
    for (const Case& c : {Case{3, true}, Case{1, false}}) {
        SCOPED_TRACE("L = " + std::to_string(c.nLength));
        SSetFile file = Chains({2, 1});
        Write(file);
        ExpectSound(file);
        const auto before = Images(file);
        CTestActivity activity;
        Optimize(file, activity, c.nLength, false);
        ExpectSound(file);
        if (c.bJoined) {
            const SParsedFile three = Parsed(file, 3);
            EXPECT_EQ(three.header.fileFlags & 0xC000u, 0x4000u);
            EXPECT_EQ(three.deltaHeader.previousId, 2);
            EXPECT_EQ(Parsed(file, 2).header.libraryLinkId, 3);
            EXPECT_EQ(activity.Count("QVERR_FILE_WAS_OPTIMIZED"), 1) << activity.Texts();
        } else {
            EXPECT_TRUE(Images(file) == before);
            EXPECT_TRUE(activity.m_Reports.empty()) << activity.Texts();
        }
    }
}

// A chain headed by a recycled generation: its live generation becomes a
// delta of the previous tail and the recycled head goes, with its bytes.
TEST_F(OptimizeFileChains, ARecycledHeadGoesWhenItsChainIsJoined)
{
    for (bool bCountDeltas : {false, true}) {
        SCOPED_TRACE(bCountDeltas ? "recycled deltas counted" : "recycled deltas not counted");
        m_Settings.SetLong(configid::kSizeAccounting, bCountDeltas ? 0 : 1);
        SSetFile file = Chains({2, 2});
        RecycleInModel(file, 3);
        Write(file);
        ExpectSound(file);
        CTestActivity activity;
        EXPECT_TRUE(Optimize(file, activity, 3, false));
        ExpectSound(file);
        const auto images = Images(file);
        EXPECT_EQ(images.count(-3), 0u);
        EXPECT_EQ(Parsed(file, 4).deltaHeader.previousId, 2);
        EXPECT_EQ(Parsed(file, 2).header.libraryLinkId, 4);
    }
}

// L = 2 (I = 5), one master and seven deltas: in fix mode the generations
// at positions 3 and 6 become masters and their former bases lose their
// links; without the fix flag nothing changes.
TEST_F(OptimizeFileChains, FixModeSplitsAChainThatGrewTooLong)
{
    for (bool bFix : {true, false}) {
        SCOPED_TRACE(bFix ? "fix" : "no fix");
        SSetFile file = Chains({8});
        Write(file);
        const auto before = Images(file);
        CTestActivity activity;
        Optimize(file, activity, 2, bFix);
        ExpectSound(file);
        if (!bFix) {
            EXPECT_TRUE(Images(file) == before);
            continue;
        }
        for (int64_t g = 1; g <= 8; ++g) {
            SCOPED_TRACE("generation " + std::to_string(g));
            const SParsedFile p = Parsed(file, g);
            const bool bMaster = g == 1 || g == 4 || g == 7;
            EXPECT_EQ(p.header.fileFlags & 0xC000u, bMaster ? 0x8000u : 0x4000u);
            if (!bMaster) {
                EXPECT_EQ(p.deltaHeader.previousId, g - 1);
            }
            EXPECT_EQ(p.header.libraryLinkId, (g == 3 || g == 6 || g == 8) ? 0 : g + 1);
        }
        EXPECT_EQ(activity.Count("QVERR_FILE_WAS_OPTIMIZED"), 2) << activity.Texts();
    }
}

// A stop asked for before the walk changes nothing.
TEST_F(OptimizeFileChains, AStopBeforeTheWalkChangesNothing)
{
    SSetFile file = Chains({8});
    Write(file);
    const auto before = Images(file);
    CTestActivity activity;
    CFileChainOptimizer chains = Optimizer(activity, 2);
    std::vector<_tag_file_gen_info> list;
    extendfs::CStorageLocation* pHint = nullptr;
    ASSERT_TRUE(chains.ListFileGenerations(kIds[3], kIds[4], kIds[5], list, pHint));
    activity.m_bStop = true;
    bool bChanged = false;
    chains.OptimizeChains(kIds[3], kIds[4], kIds[5], list, true, bChanged, pHint);
    EXPECT_FALSE(bChanged);
    EXPECT_TRUE(Images(file) == before);
    // A listing that meets the stop fails.
    EXPECT_FALSE(chains.ListFileGenerations(kIds[3], kIds[4], kIds[5], list, pHint));
    EXPECT_NE(activity.Find("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP"), nullptr) << activity.Texts();
}

// The base of a master: the nearest older generation when it ends its
// chain, has the master's IV and the resulting chain stays within I files.
TEST_F(OptimizeFileChains, AMastersBaseIsTheNearestOlderChainEnd)
{
    std::array<unsigned char, 16> other{};
    other.fill(0x5A);
    struct Case {
        const char* pszName;
        std::vector<int> lengths;
        std::vector<std::array<unsigned char, 16>> ivs;
        int64_t nMaster;
        bool bCandidateLinked;  // the candidate's link field names the master (one-sided)
        int64_t nBase;
        const char* pszReport;  // key of the expected report, or null
        int64_t nReportedCount;
    };
    const std::vector<Case> cases = {
        {"chain of 4 within I = 5", {3, 2}, {}, 4, false, 3, nullptr, 0},
        {"chain of 6 too long", {5, 2}, {}, 6, false, 0, "QVERR_DELTA_CHAIN_TOO_LONG_NO_OPTIMIZE", 6},
        {"candidate with a next link", {2, 1}, {}, 3, true, 0, nullptr, 0},
        {"candidate of another IV", {2, 1}, {{}, other}, 3, false, 0, "QVERR_OPT_FILE_GENS_HAVE_NO_COMPAT_IV", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<std::array<unsigned char, 16>> ivs = c.ivs;
        if (!ivs.empty())
            ivs[0] = SChainOptions().iv;
        SSetFile file = Chains(c.lengths, 1, ivs);
        if (c.bCandidateLinked)
            file.chain.Find(c.nMaster - 1)->next = c.nMaster;
        Write(file);
        CTestActivity activity;
        CFileChainOptimizer chains = Optimizer(activity, 2);
        const SParsedFile master = Parsed(file, c.nMaster);
        std::array<unsigned char, 16> iv{};
        std::copy(std::begin(master.header.encryptIv), std::end(master.header.encryptIv), iv.begin());
        const int64_t nBase =
            chains.ChooseMasterBase(kIds[3], kIds[4], kIds[5], c.nMaster, master.header.backupTime, iv);
        EXPECT_EQ(nBase, c.nBase) << activity.Texts();
        if (c.pszReport == nullptr) {
            EXPECT_TRUE(activity.m_Reports.empty()) << activity.Texts();
        } else {
            const CApiError* pReport = activity.Find(c.pszReport);
            ASSERT_NE(pReport, nullptr) << activity.Texts();
            if (c.nReportedCount != 0) {
                EXPECT_NE(pReport->m_sText.find(std::to_string(c.nReportedCount) + " files"), std::string::npos)
                    << pReport->m_sText;
            }
        }
        if (nBase != 0) {
            int64_t nChange = 0;
            ASSERT_TRUE(chains.OptimizeGeneration(kIds[3], kIds[4], kIds[5], c.nMaster, nBase, nChange))
                << activity.Texts();
            ExpectSound(file);
            EXPECT_EQ(Parsed(file, c.nMaster).deltaHeader.previousId, nBase);
            EXPECT_EQ(chains.MadeDeltas(), 1);
        }
    }
}

TEST(FileChainRecords, LinksAreRepairedAndOrphansLeftOut)
{
    auto gen = [](int64_t g, int64_t t, int64_t flags, int64_t next, int64_t prev) {
        _tag_file_gen_info e;
        e.nGeneration = g;
        e.nBackupTime = t;
        e.nFlags = flags;
        e.nNextLink = next;
        e.nPreviousLink = prev;
        return e;
    };
    // 1 -> 2 (2 names 1, 1's link names 9: repaired to 2), 3 master whose
    // link names 4 but 4 names 2 (cleared), 5 a delta of a missing 8.
    const FileChains built = BuildFileChains({gen(3, 30, 0x8000, 4, 0), gen(2, 20, 0x4000, 0, 1),
                                              gen(1, 10, 0x8000, 9, 0), gen(5, 50, 0x4000, 0, 8),
                                              gen(4, 40, 0x4000, 0, 2)});
    ASSERT_EQ(built.chains.size(), 2u);
    EXPECT_EQ(built.chains[0].nHead, 1);
    EXPECT_EQ(built.chains[0].nTail, 4);
    EXPECT_EQ(built.chains[0].nDeltas, 2);
    EXPECT_EQ(built.chains[1].nHead, 3);
    EXPECT_EQ(built.chains[1].nDeltas, 0);
    EXPECT_EQ(built.entries.at(3).nNextLink, 0);
    // Equal backup times: the generation without delta information first.
    EXPECT_TRUE(fsort_fg_by_btime(gen(7, 10, 0, 0, 0), gen(6, 10, 0x8000, 0, 0)));
    EXPECT_FALSE(fsort_fg_by_btime(gen(6, 10, 0x8000, 0, 0), gen(7, 10, 0, 0, 0)));
}

// The file system changes of the child, counted; it kills itself at the
// chosen one.
std::atomic<int> g_nChanges{0};
int g_nKillAt = 0;
void CountChange()
{
    if (++g_nChanges == g_nKillAt)
        kill(getpid(), SIGKILL);
}

// The split of the eight-generation chain in a child killed at every few
// file-system changes: every generation still restores.
TEST_F(OptimizeFileChains, AKilledOptimisationLeavesOldOrNewFiles)
{
    SSetFile file = Chains({8});
    auto run = [&](int nKillAt) {
        Write(file);
        const pid_t pid = fork();
        if (pid == 0) {
            g_nChanges = 0;
            g_nKillAt = nKillAt;
            g_FSChangeIntercept = CountChange;
            CTestActivity activity;
            CFileChainOptimizer chains = Optimizer(activity, 2);
            std::vector<_tag_file_gen_info> list;
            extendfs::CStorageLocation* pHint = nullptr;
            bool bChanged = false;
            if (chains.ListFileGenerations(kIds[3], kIds[4], kIds[5], list, pHint))
                chains.OptimizeChains(kIds[3], kIds[4], kIds[5], list, true, bChanged, pHint);
            _exit(bChanged ? 10 + (g_nChanges.load() > 100 ? 100 : g_nChanges.load()) : 1);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return status;
    };
    const int nFull = run(0);
    ASSERT_TRUE(WIFEXITED(nFull)) << nFull;
    const int nChanges = WEXITSTATUS(nFull) - 10;
    ASSERT_GT(nChanges, 2);
    ASSERT_LT(nChanges, 100);
    ExpectSound(file);
    // The count may differ by a change or two between runs (a rate-limited
    // statistics write): a child that got to its end is no failure.
    int nKilled = 0;
    for (int nAt = 1; nAt <= nChanges; ++nAt) {
        SCOPED_TRACE("killed at change " + std::to_string(nAt));
        const int status = run(nAt);
        nKilled += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 1 : 0;
        const SSetVerdict v = CheckStoredFile(file, g_sPathManager, Root());
        EXPECT_TRUE(v.problems.empty()) << v.Text();
    }
    EXPECT_GE(nKilled, nChanges - 2);
}

}  // namespace fileoptimizechains_test
