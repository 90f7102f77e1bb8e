// The self-healing's check of one stored file (CQvHealing::CheckFile) on
// real stored generations in a storage location, with the director's sizes
// on the test database: session conflicts, broken deltas removed after
// their dependent was rebuilt into a master, library stubs that lost their
// library file, duplicate ids and names, generations given back by a
// partner, the retry rule that keeps everything while some generation
// could not be read, and the corrected delta link of a generation held in
// the file store written into its entry.  The chain, block and library
// checks and the partner are stood in for by the test activity, which
// records what it was asked (the chain check may be its own).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "activity/healing/healingflags.h"
#include "activity/healing/healingread.h"
#include "activity/healing/qvhealing.h"
#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/recordinglibraryqueues.h"
#include "common/serverconnection.h"
#include "common/serverstoragefixture.h"
#include "common/tempdir.h"
#include "extendfs/binaryfile.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/stores/filestore.h"
#include "common/validationfiles.h"
#include "common/healingtestqueue.h"

namespace healingfile_test {

using namespace deltachain;

constexpr int64_t kHfAccount = 3, kHfClient = 4, kHfSet = 5, kHfApp = 1, kHfDir = 6, kHfFile = 7;
constexpr int64_t kHfTime = 1700000000;

// Hands out set 3/4/5 once.
class CHfQueue : public CTestHealingQueue {
public:
    CHfQueue() : CTestHealingQueue(kHfAccount, kHfClient, {kHfSet}) {}
};

// What the healing is to answer in place of its chain, block and library
// checks and its partner, and what it was asked.
struct SHfScript {
    std::set<int64_t> chainFails;               // CheckDeltaChain fails for these
    bool realChainCheck = false;                // the activity's own chain check, for those not failed
    std::map<int64_t, int> blockFails;          // CheckDeltaBlocks fails this often for the id
    std::set<int64_t> linkFails;                // CheckLibraryLink fails for these
    // The partner: may put the generation back; true when it did.
    std::function<bool(int64_t nGen, bool& bInStore, int64_t& nBytes)> partner;
    std::function<bool()> probe = [] { return true; };

    std::vector<int64_t> chainChecked, blocksChecked, linksChecked, partnerAsked;
    struct Rewrite {
        int64_t nGen;
        int64_t nLink;
        uint64_t nMarks;
    };
    std::vector<Rewrite> rewrites;
    std::vector<CApiError> reports;
    int nReadContexts = 0;

    size_t Reported(const char* pszKey) const
    {
        size_t n = 0;
        for (const CApiError& e : reports)
            n += e.m_nNumber == KeyNumber(pszKey) ? 1 : 0;
        return n;
    }
};

class CHfHealing : public CQvHealing {
public:
    CHfHealing(IHealingQueue* pQueue, SHfScript& script, std::function<void(CHfHealing&)> body)
        : CQvHealing(healing::HEAL_UNPACED, pQueue), m_Script(script), m_Body(std::move(body))
    {
    }

    void AddError(const CApiError& error) override
    {
        m_Script.reports.push_back(error);
        CQvHealing::AddError(error);
    }

    // The file 1/6/7 with the listings; first run.
    bool Check(const std::vector<int64_t>& vFiles, const std::vector<int64_t>& vStore = {},
               const std::shared_ptr<CFileStore>& pStore = nullptr)
    {
        return CheckFile(pStore, kHfApp, kHfDir, kHfFile, vFiles, vStore, true);
    }
    // The checkers as the walk leaves them when it reaches directory 6
    // under share 1, after directory 8 (file 8 there carrying sOtherName,
    // and with bFileSeenThere file 7 too).
    void EnterDirectory(const std::string& sOtherName, bool bFileSeenThere)
    {
        m_DirChecker.BeginBackupSet(kHfAccount, kHfClient, kHfSet);
        m_FileChecker.SetDirChecker(&m_DirChecker);
        m_FileChecker.BeginBackupSet(kHfAccount, kHfClient, kHfSet);
        m_DirChecker.BeginParent(0);
        CApiError error;
        EXPECT_TRUE(m_DirChecker.CheckDirectory(8, "eight", error)) << error.m_sText;
        EXPECT_TRUE(m_DirChecker.CheckDirectory(kHfDir, "six", error)) << error.m_sText;
        m_FileChecker.BeginDirectory(0, 8);
        if (bFileSeenThere) {
            EXPECT_TRUE(m_FileChecker.CheckFile(kHfFile, "there.txt", false, error)) << error.m_sText;
        }
        m_FileChecker.BeginDirectory(0, kHfDir);
        if (!sOtherName.empty()) {
            EXPECT_TRUE(m_FileChecker.CheckFile(8, sOtherName, false, error)) << error.m_sText;
        }
    }
    void StopPending() { Abort("test", false); }
    const healing::RepairList& DupFileIds() const { return m_DupFileIds; }
    const healing::RepairList& DupFileNames() const { return m_DupFileNames; }
    const healing::RepairList& SplitFiles() const { return m_SplitFiles; }
    bool DirChanged() const { return m_bDirChanged; }

protected:
    bool ProcessBackupSet() override
    {
        m_Body(*this);
        return true;
    }
    healing::HealingReadContext FileReadContext() override
    {
        ++m_Script.nReadContexts;
        const HealingEntry entry = GetEntry();
        healing::HealingReadContext context;
        context.pActivity = this;
        context.nAccountId = entry.acc_id;
        context.nClientId = entry.box_id;
        context.nSetId = entry.req_id;
        context.nCheckLevel = 2;
        context.stopPending = [this] { return IsStopPending(); };
        context.checkMounts = [] {};
        context.probeLocations = m_Script.probe;
        return context;
    }
    bool CheckDeltaChain(std::vector<HealingGenInfoPtr>& vList, size_t nPos, CApiError& error) override
    {
        const int64_t nGen = vList[nPos]->m_nGenId;
        m_Script.chainChecked.push_back(nGen);
        if (m_Script.chainFails.count(nGen) == 0)
            return !m_Script.realChainCheck || CQvHealing::CheckDeltaChain(vList, nPos, error);
        SetKeyError(error, 0x301, "RODOZIRIZ_FILE_INCONSISTENT_ERR");
        return false;
    }
    bool CheckDeltaBlocks(HealingGenInfo& gen, CApiError& error) override
    {
        m_Script.blocksChecked.push_back(gen.m_nGenId);
        auto it = m_Script.blockFails.find(gen.m_nGenId);
        if (it == m_Script.blockFails.end() || it->second == 0)
            return true;
        --it->second;
        SetKeyError(error, 0x301, "RODOZIRIZ_FILE_INCONSISTENT_ERR");
        return false;
    }
    bool CheckLibraryLink(HealingGenInfo& gen) override
    {
        m_Script.linksChecked.push_back(gen.m_nGenId);
        return m_Script.linkFails.count(gen.m_nGenId) == 0;
    }
    bool RecoverFromPartner(int64_t, int64_t, int64_t, int64_t nGenId, std::vector<HealingGenInfoPtr>&,
                            bool& bInFileStore, int64_t& nBytes, CApiError&) override
    {
        m_Script.partnerAsked.push_back(nGenId);
        bInFileStore = false;
        nBytes = 0;
        return m_Script.partner && m_Script.partner(nGenId, bInFileStore, nBytes);
    }
    bool RewriteGenHeader(const std::shared_ptr<CFileStore>& pStore, int64_t nFileId, HealingGenInfo& gen) override
    {
        m_Script.rewrites.push_back({gen.m_nGenId, gen.m_nLinkId, gen.m_nMarks});
        return CQvHealing::RewriteGenHeader(pStore, nFileId, gen);
    }

private:
    SHfScript& m_Script;
    std::function<void(CHfHealing&)> m_Body;
};

class HealingFilePg : public CServerStorageTest {
protected:
    HealingFilePg() : CServerStorageTest("qvhealingfile_", true) {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(AddClientSet(kHfAccount, kHfClient, kHfSet, "S"));
        // Room below the figures, so that no change is refused as negative.
        GetQvDirector().AddBackupSize(kHfClient, kHfSet, 1LL << 30, 1LL << 30, __FILE__, __LINE__);
        m_pQueues = std::make_shared<CRecordingLibraryQueues>();
        InstallLibraryQueues(m_pQueues);
    }
    void TearDown() override
    {
        InstallLibraryQueues(nullptr);
        CServerStorageTest::TearDown();
    }

    static std::string Logical(int64_t nGen)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kHfAccount, kHfClient, kHfSet, kHfApp, kHfDir, kHfFile, nGen);
        return s;
    }
    std::string Physical(int64_t nGen) const { return Path("loc1/" + Logical(nGen)); }
    void Put(int64_t nGen, const Bytes& bytes) const
    {
        std::filesystem::create_directories(std::filesystem::path(Physical(nGen)).parent_path());
        std::ofstream out(Physical(nGen), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Get(int64_t nGen) const { return ReadFileBytes(Physical(nGen)); }
    bool Exists(int64_t nGen) const { return std::filesystem::exists(Physical(nGen)); }
    void EmptyStorage() const
    {
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
    }
    // A plain generation (a library stub with nLibraryId), stored; its
    // header's stream size is returned in nStream.
    Bytes PutPlain(int64_t nGen, int64_t nTime, int64_t nLibraryId = 0, const std::string& sName = "report.txt")
    {
        validationfiles::RegularFile f;
        f.plain = Pattern(1500 + static_cast<size_t>(nGen + 10) * 37, static_cast<unsigned>(nGen + 20));
        f.nBackupTime = nTime;
        f.sName = sName;
        if (nLibraryId != 0) {
            f.nFlags |= HDR_LIB_CLIENT;
            f.nLibraryId = nLibraryId;
        }
        const Bytes bytes = validationfiles::StoredBytes(f);
        Put(nGen, bytes);
        m_Streams[nGen] = static_cast<int64_t>(f.plain.size() + f.acl.size());
        return bytes;
    }
    static SSetFile HfChain(int nGenerations)
    {
        SChainOptions c;
        c.blockSize = 512;
        c.signatures = true;
        c.nextLinks = true;
        c.ids = {kHfAccount, kHfClient, kHfSet, kHfApp, kHfDir, kHfFile};
        SSetFile file;
        const std::vector<Bytes> plain = SimilarGenerations(5000, nGenerations, 512, 3);
        file.chain = BuildChain(plain, c);
        for (int i = 0; i < nGenerations; ++i)
            file.listed[i + 1] = plain[static_cast<size_t>(i)];
        return file;
    }
    void WriteHfChain(const SSetFile& file)
    {
        std::string sWhy;
        ASSERT_TRUE(WriteChainUnderRoot(file.chain, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
    }
    // One healing run of the set whose pass is the body.
    void RunHealing(SHfScript& script, const std::function<void(CHfHealing&)>& body)
    {
        CHfQueue queue;
        auto pHealing = std::make_shared<CHfHealing>(&queue, script, body);
        pHealing->Run();
    }
    int64_t StoredAtDirector() { return GetQvDirector().GetSetQvSize(kHfClient, kHfSet); }
    int64_t ProtectedAtDirector() { return GetQvDirector().GetSetProtSize(kHfClient, kHfSet); }
    // The generation as the healing reads it.
    HealingGenInfoPtr ReadBack(int64_t nGen)
    {
        const Bytes bytes = Get(nGen);
        QvBufferReader reader(bytes.data(), static_cast<int32_t>(bytes.size()));
        auto pInfo = std::make_shared<HealingGenInfo>();
        bool bRetry = false;
        CApiError error;
        EXPECT_TRUE(getFileInfo(reader, Logical(nGen), 2, true, *pInfo, bRetry, nullptr, error)) << error.m_sText;
        return pInfo;
    }

    std::shared_ptr<CRecordingLibraryQueues> m_pQueues;
    std::map<int64_t, int64_t> m_Streams;
};

struct SHfGen {
    int64_t nGen;
    int64_t nTime;
    bool bLibrary;
};

struct SHfConflictCase {
    const char* pszWhat;
    std::vector<SHfGen> gens;
    std::set<int64_t> removed;
    // Recycled generations no delta needs: removed after the checks as
    // orphans, neither reported as a conflict nor asked of a partner.
    std::set<int64_t> orphaned = {};
};

}  // namespace healingfile_test

using namespace healingfile_test;

TEST_F(HealingFilePg, AFileWithoutGenerationsIsLeftAloneAndAStopIsAnswered)
{
    SHfScript script;
    bool bPlain = false, bStopped = true;
    HealingEntry seen;
    RunHealing(script, [&](CHfHealing& h) {
        bPlain = h.Check({}, {});
        seen = h.GetEntry();
        h.StopPending();
        bStopped = h.Check({}, {});
    });
    EXPECT_TRUE(bPlain);
    EXPECT_FALSE(bStopped);
    EXPECT_EQ(seen.breakpoint[0], kHfApp);
    EXPECT_EQ(seen.breakpoint[1], kHfDir);
    EXPECT_EQ(seen.breakpoint[2], kHfFile);
    EXPECT_EQ(seen.checked_files, 0);
    EXPECT_TRUE(script.partnerAsked.empty());
}

TEST_F(HealingFilePg, GenerationsOfOneBackupTimeConflictAsTheSessionRulesSay)
{
    const SHfConflictCase cases[] = {
        {"equal times, positive ids: the lower id goes",
         {{5, kHfTime, false}, {3, kHfTime, false}, {2, kHfTime - 86400, false}},
         {3}},
        {"a recycled neighbour leaves the positive generation alone",
         {{3, kHfTime, false}, {-1, kHfTime, false}},
         {-1}},
        {"a recycled generation beside a library stub is no conflict",
         {{3, kHfTime, true}, {-1, kHfTime, false}},
         {},
         {-1}},
        {"id 0 conflicts even with a library stub", {{4, kHfTime, true}, {0, kHfTime, false}}, {0}},
        {"different times", {{4, kHfTime, false}, {3, kHfTime + 1, false}}, {}},
    };
    for (const SHfConflictCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EmptyStorage();
        std::vector<int64_t> listing;
        int64_t nStoredGone = 0, nProtectedGone = 0;
        for (const SHfGen& g : c.gens) {
            const Bytes bytes = PutPlain(g.nGen, g.nTime, g.bLibrary ? 40 + g.nGen : 0);
            listing.push_back(g.nGen);
            if (c.removed.count(g.nGen) != 0 || c.orphaned.count(g.nGen) != 0) {
                nStoredGone += static_cast<int64_t>(bytes.size());
                nProtectedGone += g.nGen > 0 ? m_Streams[g.nGen] : 0;
            }
        }
        const int64_t nStored = StoredAtDirector(), nProtected = ProtectedAtDirector();
        SHfScript script;
        bool bResult = false;
        RunHealing(script, [&](CHfHealing& h) { bResult = h.Check(listing); });

        EXPECT_TRUE(bResult);
        for (const SHfGen& g : c.gens)
            EXPECT_EQ(Exists(g.nGen), c.removed.count(g.nGen) == 0 && c.orphaned.count(g.nGen) == 0) << g.nGen;
        EXPECT_EQ(script.Reported("QVERR_SESSION_CONFLICT"), c.removed.size());
        for (const CApiError& e : script.reports)
            if (e.m_nNumber == KeyNumber("QVERR_SESSION_CONFLICT")) {
                EXPECT_EQ(e.m_nType, 0x301);
                EXPECT_NE(e.m_sText.find(Logical(*c.removed.begin())), std::string::npos) << e.m_sText;
            }
        EXPECT_EQ(StoredAtDirector() - nStored, -nStoredGone);
        EXPECT_EQ(ProtectedAtDirector() - nProtected, -nProtectedGone);
        // The removed generations go to the partners once each.
        EXPECT_EQ(script.partnerAsked, std::vector<int64_t>(c.removed.begin(), c.removed.end()));
    }
}

TEST_F(HealingFilePg, ABrokenDeltaGoesAfterTheDeltaOnItBecameAMaster)
{
    SSetFile file = HfChain(3);
    // The master's delta header names a base it cannot have.
    file.chain.files[0].previous = 9;
    file.chain.files[0].previousBackupTime = kHfTime - 86400;
    WriteHfChain(file);
    const SCountedBytes before = CountedBytes(file, g_sPathManager, Path("loc1"), true);
    const int64_t nStored = StoredAtDirector(), nProtected = ProtectedAtDirector();

    SHfScript script;
    script.chainFails = {2};
    HealingEntry entry;
    RunHealing(script, [&](CHfHealing& h) {
        EXPECT_TRUE(h.Check({1, 2, 3}));
        entry = h.GetEntry();
    });

    // Newest first; a delta whose chain failed has no blocks checked.
    EXPECT_EQ(script.chainChecked, (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(script.blocksChecked, (std::vector<int64_t>{3, 1}));
    EXPECT_FALSE(Exists(2));
    const HealingGenInfoPtr rebuilt = ReadBack(3);
    EXPECT_NE(rebuilt->m_nFlags & HDR_MASTER, 0u);
    EXPECT_EQ(rebuilt->m_nFlags & HDR_DELTA, 0u);
    EXPECT_EQ(rebuilt->m_nPrevGenId, 0);
    // The master's forward link named the removed delta: cleared and
    // written; its stray base link is rewritten in its delta header.
    ASSERT_EQ(script.rewrites.size(), 1u);
    EXPECT_EQ(script.rewrites[0].nGen, 1);
    EXPECT_EQ(script.rewrites[0].nLink, 0);
    EXPECT_NE(script.rewrites[0].nMarks & GEN_LINK_CHANGED, 0u);
    EXPECT_EQ(ReadBack(1)->m_nPrevGenId, 0);
    EXPECT_EQ(script.Reported("QVERR_PREVIOUS_ID_UPDATED"), 1u);
    EXPECT_EQ(script.Reported("RODOZIRIZ_FILE_INCONSISTENT_ERR"), 1u);

    file.listed.erase(2);
    const SSetVerdict verdict = CheckStoredFile(file, g_sPathManager, Path("loc1"));
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    const SCountedBytes after = CountedBytes(file, g_sPathManager, Path("loc1"), true);
    EXPECT_EQ(StoredAtDirector() - nStored, after.stored - before.stored);
    EXPECT_EQ(ProtectedAtDirector() - nProtected, after.protectedBytes - before.protectedBytes);
    EXPECT_EQ(entry.checked_files, 3);
    EXPECT_EQ(entry.checked_qvsize, before.stored);
}

TEST_F(HealingFilePg, ADuplicateFileIdStopsTheChecksBeforeAnythingIsRemoved)
{
    PutPlain(5, kHfTime);
    PutPlain(3, kHfTime);
    SHfScript script;
    healing::RepairList dup;
    HealingEntry entry;
    RunHealing(script, [&](CHfHealing& h) {
        h.EnterDirectory("", true);
        EXPECT_TRUE(h.Check({3, 5}));
        dup = h.DupFileIds();
        entry = h.GetEntry();
    });
    ASSERT_EQ(dup.size(), 1u);
    EXPECT_EQ(dup[0].nApplicationId, kHfApp);
    EXPECT_EQ(dup[0].nDirectoryId, kHfDir);
    EXPECT_EQ(dup[0].nFileId, kHfFile);
    EXPECT_TRUE(Exists(3));
    EXPECT_TRUE(Exists(5));
    EXPECT_EQ(script.Reported("QVERR_SESSION_CONFLICT"), 0u);
    EXPECT_EQ(script.Reported("QVERR_DUPLICATE_FILE_ID"), 0u);
    EXPECT_EQ(entry.checked_files, 0);
    EXPECT_TRUE(script.partnerAsked.empty());
}

TEST_F(HealingFilePg, NameConflictsAreQueuedForTheRepairsNotReported)
{
    PutPlain(2, kHfTime, 0, "report.txt");
    PutPlain(1, kHfTime - 86400, 0, "other.txt");
    SHfScript script;
    healing::RepairList names, splits;
    RunHealing(script, [&](CHfHealing& h) {
        h.EnterDirectory("Report.TXT", false);
        EXPECT_TRUE(h.Check({1, 2}));
        names = h.DupFileNames();
        splits = h.SplitFiles();
    });
    // The newest generation's name is held by file 8 (compared without
    // case); the older generation carries another name.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].nFileId, kHfFile);
    EXPECT_EQ(names[0].nOtherId, 8);
    EXPECT_EQ(names[0].sName, "report.txt");
    ASSERT_EQ(splits.size(), 1u);
    EXPECT_EQ(splits[0].nFileId, kHfFile);
    EXPECT_EQ(script.Reported("QVERR_DUPLICATE_FILE_NAME") + script.Reported("QVERR_INCONSISTENT_FILE_NAME"), 0u);
    EXPECT_TRUE(Exists(1));
    EXPECT_TRUE(Exists(2));
}

TEST_F(HealingFilePg, AStubWithoutItsLibraryFileGoesWithItsLibraryRowsUnlessARetryIsPending)
{
    for (bool bRetry : {false, true}) {
        SCOPED_TRACE(bRetry);
        EmptyStorage();
        ASSERT_TRUE(m_Db.Exec("DELETE FROM public_files; INSERT INTO public_files (pub_id, status) VALUES (44, 1)"));
        PutPlain(1, kHfTime - 86400);
        const Bytes stub = PutPlain(2, kHfTime, 44);
        const int64_t nStored = StoredAtDirector(), nProtected = ProtectedAtDirector();
        SHfScript script;
        script.linkFails = {2};
        script.probe = [bRetry] { return !bRetry; };
        // With the retry: generation 6 is listed, its file cannot be found
        // and a location does not answer.
        const std::vector<int64_t> listing = bRetry ? std::vector<int64_t>{1, 2, 6} : std::vector<int64_t>{1, 2};
        RunHealing(script, [&](CHfHealing& h) { h.Check(listing); });

        EXPECT_EQ(script.linksChecked, std::vector<int64_t>{2});
        EXPECT_EQ(script.Reported("QVERR_FILE_DELETE_BECAUSE_OF_LINK"), 1u);
        EXPECT_EQ(m_Db.Query("SELECT status FROM public_files WHERE pub_id = 44"), "0\n");
        const std::vector<CRecordingLibraryQueues::Removal> removals = m_pQueues->TakeRemovals();
        EXPECT_EQ(Exists(2), bRetry);
        EXPECT_TRUE(Exists(1));
        if (bRetry) {
            EXPECT_TRUE(removals.empty());
            EXPECT_EQ(StoredAtDirector(), nStored);
            EXPECT_EQ(ProtectedAtDirector(), nProtected);
        } else {
            ASSERT_EQ(removals.size(), 1u);
            EXPECT_TRUE(removals[0].bLibFiles);
            EXPECT_EQ(removals[0].ids, (std::array<int64_t, 7>{kHfAccount, kHfClient, kHfSet, kHfApp, kHfDir,
                                                                kHfFile, 2}));
            EXPECT_EQ(StoredAtDirector() - nStored, -static_cast<int64_t>(stub.size()));
            EXPECT_EQ(ProtectedAtDirector() - nProtected, -m_Streams[2]);
        }
    }
}

TEST_F(HealingFilePg, GenerationsAPartnerGivesBackAreReadAgainAndTheFileCheckedOnceMore)
{
    SSetFile file = HfChain(3);
    WriteHfChain(file);
    const Bytes goodMaster = Get(1), goodNewest = Get(3);
    // The master is damaged on disk: proven at the read, removed there.
    Bytes damaged(goodMaster.begin(), goodMaster.end() - 100);
    Put(1, damaged);
    const int64_t nStored = StoredAtDirector(), nProtected = ProtectedAtDirector();

    SHfScript script;
    // The newest delta fails its block check once: removed by the fix
    // actions, then given back.
    script.blockFails = {{3, 1}};
    script.partner = [&](int64_t nGen, bool& bInStore, int64_t& nBytes) {
        const Bytes& good = nGen == 1 ? goodMaster : goodNewest;
        Put(nGen, good);
        bInStore = false;
        nBytes = static_cast<int64_t>(good.size());
        return true;
    };
    bool bResult = false;
    HealingEntry entry;
    RunHealing(script, [&](CHfHealing& h) {
        bResult = h.Check({1, 2, 3});
        entry = h.GetEntry();
    });

    EXPECT_TRUE(bResult);
    // Asked once for each; the inner run asks no partner.
    EXPECT_EQ(script.partnerAsked, (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(script.nReadContexts, 2);
    EXPECT_EQ(entry.checked_files, 6);
    EXPECT_EQ(script.Reported("QVERR_HEALING_REPLIC_FILE_RECOVERED"), 2u);
    // The read failure of the master is handed on as information.
    size_t nMasterReports = 0;
    for (const CApiError& e : script.reports)
        if (e.m_nNumber != KeyNumber("QVERR_HEALING_REPLIC_FILE_RECOVERED") &&
            e.m_sText.find(Logical(1)) != std::string::npos) {
            ++nMasterReports;
            EXPECT_EQ(e.m_nType & 0xF00, 0x100) << e.m_sText;
        }
    EXPECT_EQ(nMasterReports, 1u);

    const SSetVerdict verdict = CheckStoredFile(file, g_sPathManager, Path("loc1"));
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    // All that is gone is the damage; the stored data is protected as
    // before.
    EXPECT_EQ(StoredAtDirector() - nStored, static_cast<int64_t>(goodMaster.size() - damaged.size()));
    EXPECT_EQ(ProtectedAtDirector(), nProtected);
}

// A generation the chain still names but that is gone from storage (the
// newest, named by its base's forward link; the master, named by the delta
// on it) is asked of the partner before anything is judged: given back, the
// file is whole again and no link changes; not given back, the chain is
// mended as before; while a location does not answer, or the directory's
// file store (which may hold it) could not be read, it is not asked for.
TEST_F(HealingFilePg, AGenerationTheChainNamesButStorageLostIsAskedOfThePartner)
{
    struct {
        const char* pszWhat;
        int64_t nLost;
        bool bPartnerHasIt;
        bool bLocationsAnswer;
        bool bStoreUnread;   // the directory's file store could not be opened
        std::vector<int64_t> asked;
    } cases[] = {
        {"the newest, given back", 3, true, true, false, {3}},
        {"the master, given back", 1, true, true, false, {1}},
        {"the newest, no partner holds it", 3, false, true, false, {3}},
        {"the newest, a location does not answer", 3, true, false, false, {}},
        {"the newest, the file store unread", 3, true, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EmptyStorage();
        SSetFile file = HfChain(3);
        WriteHfChain(file);
        const Bytes good = Get(c.nLost);
        ASSERT_TRUE(std::filesystem::remove(Physical(c.nLost)));
        std::vector<int64_t> onDisk;
        for (int64_t g : {1, 2, 3})
            if (g != c.nLost)
                onDisk.push_back(g);

        SHfScript script;
        script.realChainCheck = true;
        script.probe = [&] { return c.bLocationsAnswer; };
        script.partner = [&](int64_t nGen, bool& bInStore, int64_t& nBytes) {
            if (!c.bPartnerHasIt || nGen != c.nLost)
                return false;
            Put(nGen, good);
            bInStore = false;
            nBytes = static_cast<int64_t>(good.size());
            return true;
        };
        // A store that is neither open nor known to be absent.
        const std::shared_ptr<CFileStore> pStore =
            c.bStoreUnread ? std::make_shared<CFileStore>(&g_sPathManager) : nullptr;
        RunHealing(script, [&](CHfHealing& h) { h.Check(onDisk, {}, pStore); });

        EXPECT_EQ(script.partnerAsked, c.asked);
        if (!c.asked.empty() && c.bPartnerHasIt) {
            EXPECT_EQ(script.Reported("QVERR_HEALING_REPLIC_FILE_RECOVERED"), 1u);
            const SSetVerdict verdict = CheckStoredFile(file, g_sPathManager, Path("loc1"));
            EXPECT_TRUE(verdict.Sound()) << verdict.Text();
            EXPECT_EQ(ReadBack(2)->m_nLinkId, 3);
        } else {
            // The base no longer leads to what is gone.
            EXPECT_FALSE(Exists(c.nLost));
            EXPECT_EQ(ReadBack(2)->m_nLinkId, 0);
        }
    }
}

// A generation removed at reading whose header was read leaves the
// protected size without its stream; the partner's copy brings it back,
// wherever the generation was kept.
TEST_F(HealingFilePg, AGenerationRemovedAtReadingProtectsItsStreamAgainOnceAPartnerGivesItBack)
{
    for (bool bInStore : {false, true})
        for (bool bPartnerHasIt : {true, false}) {
            SCOPED_TRACE(std::string(bInStore ? "store entry" : "generation file") +
                         (bPartnerHasIt ? ", given back" : ", lost"));
            EmptyStorage();
            PutPlain(1, kHfTime - 86400);
            const Bytes good = PutPlain(2, kHfTime);
            const Bytes noTime = PutPlain(2, 0);  // a header that reads, no backup time
            std::shared_ptr<CFileStore> pStore;
            if (bInStore) {
                std::filesystem::remove(Physical(2));
                pStore = std::make_shared<CFileStore>(&g_sPathManager);
                CApiError error;
                ASSERT_TRUE(pStore->Open(kHfAccount, kHfClient, kHfSet, kHfApp, kHfDir, error,
                                         CFileStore::MODE_READ_WRITE))
                    << error.m_sText;
                ASSERT_TRUE(
                    pStore->WriteEntry(kHfFile, 2, noTime.data(), static_cast<int32_t>(noTime.size()), error))
                    << error.m_sText;
            }
            const int64_t nStored = StoredAtDirector(), nProtected = ProtectedAtDirector();
            SHfScript script;
            script.partner = [&](int64_t nGen, bool& bStoreCopy, int64_t& nBytes) {
                if (!bPartnerHasIt || nGen != 2)
                    return false;
                bStoreCopy = bInStore;
                nBytes = static_cast<int64_t>(good.size());
                if (!bInStore) {
                    Put(2, good);
                    return true;
                }
                CApiError error;
                return pStore->WriteEntry(kHfFile, 2, good.data(), static_cast<int32_t>(good.size()), error);
            };
            RunHealing(script, [&](CHfHealing& h) {
                EXPECT_TRUE(bInStore ? h.Check({1}, {2}, pStore) : h.Check({1, 2}));
            });

            EXPECT_EQ(script.partnerAsked, std::vector<int64_t>{2});
            EXPECT_EQ(script.Reported("QVERR_INVALID_HEADER_INVALID_BAKTIME"), 1u);
            const bool bBack = bInStore ? pStore->HasEntry(kHfFile, 2) : Exists(2);
            EXPECT_EQ(bBack, bPartnerHasIt);
            EXPECT_EQ(ProtectedAtDirector() - nProtected, bPartnerHasIt ? 0 : -m_Streams[2]);
            if (!bInStore) {
                EXPECT_EQ(StoredAtDirector() - nStored,
                          (bPartnerHasIt ? static_cast<int64_t>(good.size()) : 0) -
                              static_cast<int64_t>(noTime.size()));
            }
            if (pStore)
                pStore->Close();
        }
}

TEST_F(HealingFilePg, WhileAGenerationMayBeReadLaterNothingIsRemovedOrRebuilt)
{
    // Both causes that may pass: a listed file that is not there while a
    // location does not answer, and a file-store entry whose store is shut.
    for (bool bStoreCase : {false, true}) {
        SCOPED_TRACE(bStoreCase);
        EmptyStorage();
        SSetFile file = HfChain(2);
        WriteHfChain(file);
        PutPlain(5, kHfTime + 10 * 86400, 0, "file.bin");
        PutPlain(4, kHfTime + 10 * 86400, 0, "file.bin");
        std::shared_ptr<CFileStore> pStore;
        if (bStoreCase) {
            pStore = std::make_shared<CFileStore>(&g_sPathManager);
            CApiError error;
            ASSERT_TRUE(pStore->Open(kHfAccount, kHfClient, kHfSet, kHfApp, kHfDir, error,
                                     CFileStore::MODE_READ_WRITE))
                << error.m_sText;
            const Bytes entryBytes = Get(5);
            ASSERT_TRUE(pStore->WriteEntry(kHfFile, 9, entryBytes.data(), static_cast<int32_t>(entryBytes.size()),
                                           error))
                << error.m_sText;
            pStore->Close();
        }
        std::map<int64_t, Bytes> images;
        for (int64_t g : {1, 2, 4, 5})
            images[g] = Get(g);
        const int64_t nStored = StoredAtDirector(), nProtected = ProtectedAtDirector();
        SHfScript script;
        script.chainFails = {2};
        script.blockFails = {{1, 1}};
        script.probe = [] { return false; };
        const std::vector<int64_t> listing =
            bStoreCase ? std::vector<int64_t>{1, 2, 4, 5} : std::vector<int64_t>{1, 2, 4, 5, 6};
        const std::vector<int64_t> storeListing = bStoreCase ? std::vector<int64_t>{9} : std::vector<int64_t>{};
        RunHealing(script, [&](CHfHealing& h) { EXPECT_TRUE(h.Check(listing, storeListing, pStore)); });

        EXPECT_TRUE(script.chainChecked.empty());
        EXPECT_TRUE(script.blocksChecked.empty());
        EXPECT_EQ(script.Reported("QVERR_SESSION_CONFLICT"), 1u);
        for (const auto& [g, bytes] : images)
            EXPECT_EQ(Get(g), bytes) << g;
        EXPECT_EQ(StoredAtDirector(), nStored);
        EXPECT_EQ(ProtectedAtDirector(), nProtected);
        EXPECT_TRUE(script.partnerAsked.empty());
    }
}

TEST_F(HealingFilePg, ABrokenDeltaStaysWhenTheDeltaOnItMayBeAwayAndCouldNotBeRebuilt)
{
    // Delta 2 names delta 3 as the one built on it, but 3's file is not
    // found: gone for good only when every location answers.
    for (bool bLocationsAnswer : {true, false}) {
        SCOPED_TRACE(bLocationsAnswer);
        EmptyStorage();
        SSetFile file = HfChain(3);
        file.chain.files[2].damage.missing = true;
        WriteHfChain(file);
        const Bytes base = Get(1), broken = Get(2);
        const int64_t nStored = StoredAtDirector();
        SHfScript script;
        script.chainFails = {2};
        script.probe = [bLocationsAnswer] { return bLocationsAnswer; };
        RunHealing(script, [&](CHfHealing& h) { EXPECT_TRUE(h.Check({1, 2})); });

        EXPECT_EQ(Exists(2), !bLocationsAnswer);
        // The base keeps its data; its link to the broken delta is cleared
        // either way (a later chain check links a delta that stayed again).
        EXPECT_EQ(Get(1).size(), base.size());
        ASSERT_EQ(script.rewrites.size(), 1u);
        EXPECT_EQ(script.rewrites[0].nGen, 1);
        EXPECT_EQ(script.rewrites[0].nLink, 0);
        if (bLocationsAnswer) {
            EXPECT_EQ(StoredAtDirector() - nStored, -static_cast<int64_t>(broken.size()));
        } else {
            EXPECT_EQ(Get(2), broken);
            EXPECT_EQ(StoredAtDirector(), nStored);
            EXPECT_TRUE(script.partnerAsked.empty());
        }
    }
}

TEST_F(HealingFilePg, AConflictingGenerationOfTheFileStoreLeavesTheStore)
{
    PutPlain(5, kHfTime);
    const Bytes entryBytes = PutPlain(3, kHfTime);
    std::filesystem::remove(Physical(3));
    auto pStore = std::make_shared<CFileStore>(&g_sPathManager);
    CApiError error;
    ASSERT_TRUE(pStore->Open(kHfAccount, kHfClient, kHfSet, kHfApp, kHfDir, error, CFileStore::MODE_READ_WRITE))
        << error.m_sText;
    ASSERT_TRUE(pStore->WriteEntry(kHfFile, 3, entryBytes.data(), static_cast<int32_t>(entryBytes.size()), error))
        << error.m_sText;
    const int64_t nStored = StoredAtDirector(), nProtected = ProtectedAtDirector();
    SHfScript script;
    RunHealing(script, [&](CHfHealing& h) { EXPECT_TRUE(h.Check({5}, {3}, pStore)); });

    EXPECT_EQ(script.Reported("QVERR_SESSION_CONFLICT"), 1u);
    EXPECT_FALSE(pStore->HasEntry(kHfFile, 3));
    EXPECT_TRUE(Exists(5));
    EXPECT_EQ(StoredAtDirector() - nStored, -static_cast<int64_t>(entryBytes.size()));
    EXPECT_EQ(ProtectedAtDirector() - nProtected, -m_Streams[3]);
    EXPECT_EQ(script.partnerAsked, std::vector<int64_t>{3});
}

TEST_F(HealingFilePg, AStoreHeldDeltaGetsItsCorrectedLinkWrittenInItsEntry)
{
    const struct {
        const char* pszWhat;
        int nVersion;
        int64_t nPrevious;         // as stored in the delta header of generation 2
        bool bOwnTimeAsBaseTime;   // generation 2 records its own time as its base's
        bool bRestoresBefore;
    } cases[] = {
        {"a wrong previous id", 23, 9, false, false},
        {"a wrong previous id, delta kind 1", 11, 9, false, false},
        {"its own time as its base's", 23, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EmptyStorage();
        SSetFile file = HfChain(3);
        for (SChainFile& f : file.chain.files)
            f.version = c.nVersion;
        file.chain.files[1].previous = c.nPrevious;
        if (c.bOwnTimeAsBaseTime)
            file.chain.files[1].previousBackupTime = file.chain.files[1].backupTime;
        WriteHfChain(file);
        EXPECT_EQ(CheckStoredFile(file, g_sPathManager, Path("loc1")).Sound(), c.bRestoresBefore);

        // Generation 2 moves into the file store.
        const Bytes before = Get(2);
        auto pStore = std::make_shared<CFileStore>(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(pStore->Open(kHfAccount, kHfClient, kHfSet, kHfApp, kHfDir, error, CFileStore::MODE_READ_WRITE))
            << error.m_sText;
        ASSERT_TRUE(pStore->WriteEntry(kHfFile, 2, before.data(), static_cast<int32_t>(before.size()), error))
            << error.m_sText;
        std::filesystem::remove(Physical(2));

        SHfScript script;
        script.realChainCheck = true;
        RunHealing(script, [&](CHfHealing& h) { EXPECT_TRUE(h.Check({1, 3}, {2}, pStore)); });
        EXPECT_EQ(script.Reported("QVERR_PREVIOUS_ID_UPDATED"), 1u);
        EXPECT_EQ(script.Reported("RODOZIRIZ_FILE_INCONSISTENT_ERR"), 0u);
        EXPECT_FALSE(Exists(2));

        // The entry, read back: the link names generation 1 and its time,
        // and nothing but the delta header changed.
        std::vector<char> entry(65536);
        const int32_t nLength = pStore->ReadEntry(kHfFile, 2, entry.data(), error);
        ASSERT_GT(nLength, 0) << error.m_sText;
        const Bytes after(entry.begin(), entry.begin() + nLength);
        ASSERT_EQ(after.size(), before.size());
        QvBufferReader reader(after.data(), nLength);
        HealingGenInfo info;
        bool bRetry = false;
        ASSERT_TRUE(getFileInfo(reader, Logical(2), 2, true, info, bRetry, nullptr, error)) << error.m_sText;
        EXPECT_EQ(info.m_nPrevGenId, 1);
        EXPECT_EQ(info.m_nPrevBackupTime, file.chain.files[0].backupTime);
        size_t nDiffering = 0, nFirst = after.size(), nLast = 0;
        for (size_t i = 0; i < after.size(); ++i)
            if (after[i] != before[i]) {
                ++nDiffering;
                nFirst = std::min(nFirst, i);
                nLast = i;
            }
        ASSERT_GT(nDiffering, 0u);
        EXPECT_LT(nLast - nFirst, 40u);
        EXPECT_GT(nFirst, after.size() / 2);

        // Back at its path, the file restores whole.
        pStore->Close();
        Put(2, after);
        const SSetVerdict verdict = CheckStoredFile(file, g_sPathManager, Path("loc1"));
        EXPECT_TRUE(verdict.Sound()) << verdict.Text();
        std::filesystem::remove(Physical(2));
    }
}
