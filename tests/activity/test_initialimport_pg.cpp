// The import of seeded initial backups: seeds written by the test seed
// writer (common/seedwriter.h) imported by CInitialManager and its
// CInitialImport activities into live storage over the test database.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/backup/cinitialimport.h"
#include "activity/backup/initialmanager.h"
#include "api/eventlog.h"
#include "common/overridesettings.h"
#include "common/recordinglibraryqueues.h"
#include "common/recordingmonitor.h"
#include "common/seedwriter.h"
#include "common/serverstoragefixture.h"
#include "common/storedsecret.h"
#include "common/storedsettree.h"
#include "common/tmpfsmount.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "platform/platformfsfaults.h"
#include "system/chain/activitymanager.h"
#include "system/chain/monitorlog.h"
#include "ombrixapi/records/monitorrecords.h"
#include "system/stores/filestore.h"
#include "util/settings.h"

namespace initialimport_pg {
namespace fs = std::filesystem;

constexpr int64_t kAccount = 41;
constexpr int64_t kClient = 4100;

std::string ReadAll(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A seed with small and large generations, a delta, two applications and a
// directory id beyond the first bucket.
seedwriter::SeedSet SampleSet(int64_t nSet, const std::string& sKey)
{
    seedwriter::SeedSet set;
    set.nSet = nSet;
    set.sName = "Seed " + std::to_string(nSet);
    set.sKey = sKey;
    set.generations = {
        {1, 2, 3, 1, "small contents", false, true},
        {1, 2, 3, 2, std::string(32767 - 100, 'b'), false, false},
        {1, 2, 4, 1, std::string(200000, 'c'), false, true},
        {1, 20000, 5, 1, std::string(70000, 'd'), true, false},
        {2, 7, 1, 1, std::string(40000, 'e'), false, false},
    };
    return set;
}

class InitialImportPg : public CServerStorageTest {
protected:
    InitialImportPg() : CServerStorageTest("qvinitialimport_") {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        CInitialImport::SetIdleWait(std::chrono::milliseconds(50));
        CActivity::SetFinalLinePause(std::chrono::milliseconds(0));
        for (const std::string& sSQL :
             {std::string("INSERT INTO customer (account_id, account_num) VALUES (41, 'A41')"),
              std::string("INSERT INTO qvbox (box_id, account_num, qvbox_snum, enc_cookie) VALUES (4100, 'A41', "
                          "'C4100', decode('000102030405060708090a0b0c0d0e0f', 'hex'))")})
            ASSERT_TRUE(m_Db.Exec(sSQL)) << sSQL;
        m_sRoot = Path("seed");
        fs::create_directories(m_sRoot);
    }
    void TearDown() override
    {
        m_Activities.StopAllActivities(5, "end of test");
        m_Activities.WaitForActivities();
        CServerStorageTest::TearDown();
    }

    void WriteSeed(const seedwriter::SeedSet& set)
    {
        std::string sWhy;
        ASSERT_TRUE(seedwriter::Write(m_sRoot, set, sWhy)) << sWhy;
    }

    std::shared_ptr<CInitialManager> RunManager(const std::vector<StartInitImportList>& items, int64_t nLocation = 0,
                                                int64_t nMax = 2, int64_t nThreads = 2)
    {
        auto pManager =
            std::make_shared<CInitialManager>(m_sRoot, kAccount, kClient, nLocation, nMax, nThreads, items);
        pManager->SetActivityManager(&m_Activities);
        CApiError error;
        EXPECT_TRUE(m_Activities.StartActivity(pManager, error)) << error.m_sText;
        m_Activities.WaitForActivities();
        return pManager;
    }

    static StartInitImportList Item(int64_t nSet, int32_t nKind = 0, const std::string& sKey = "")
    {
        StartInitImportList item;
        item.m_nSetNumber = nSet;
        item.m_nKeyKind = nKind;
        item.m_sKey = sKey;
        return item;
    }

    CDirDesc LoadSet(int64_t nSet, bool& bLoaded)
    {
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, kAccount, kClient, nSet);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        bLoaded = desc.Load(sSet, error);
        return desc;
    }

    // Every generation of the seed is in storage with its plain bytes: as a
    // stored file or, when small and not a delta, as a file-store entry.
    void ExpectStored(const seedwriter::SeedSet& set)
    {
        for (const seedwriter::SeedGeneration& g : set.generations) {
            SCOPED_TRACE(std::to_string(g.nDir) + "/" + std::to_string(g.nFile) + "." + std::to_string(g.nGen));
            const std::string sExpected = seedwriter::GenerationBytes(g);
            std::string sPath;
            g_sPathManager.GetSetPath(sPath, kAccount, kClient, set.nSet, g.nApp, g.nDir, g.nFile, g.nGen);
            const std::string sPhysical = LocationRoot() + "/" + sPath;
            const bool bSmall = sExpected.size() <= 32767 && !g.bDelta;
            if (!bSmall) {
                EXPECT_EQ(ReadAll(sPhysical), sExpected);
                continue;
            }
            EXPECT_FALSE(fs::exists(sPhysical));
            CFileStore store(&g_sPathManager);
            CApiError error;
            ASSERT_TRUE(store.Open(kAccount, kClient, set.nSet, g.nApp, g.nDir, error, CFileStore::MODE_READ))
                << error.m_sText;
            std::vector<char> buffer(70000);
            const int32_t n = store.ReadEntry(g.nFile, g.nGen, buffer.data(), error);
            ASSERT_GE(n, 0) << error.m_sText;
            EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(n)), sExpected);
        }
    }

    // The stored tree as relative path -> contents (file stores included).
    std::map<std::string, std::string> StoredTree()
    {
        std::map<std::string, std::string> tree;
        const fs::path root = LocationRoot() + "/data";
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file() && e.path().filename() != "_dir_store")
                tree[fs::relative(e.path(), root).string()] = ReadAll(e.path().string());
        return tree;
    }

    std::string SetRow(int64_t nSet)
    {
        std::string s = m_Db.Query("SELECT set_name || ':' || active FROM backup_sets WHERE box_id = 4100 AND "
                                   "req_id = " + std::to_string(nSet));
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }

    CActivityManager m_Activities;
    std::string m_sRoot;
};

// Plain, client-key and operator-key seeds, each imported whole: every
// generation equal to its source, flag 8 cleared, the set's row written,
// the summary without a warning and no deciphered library index left in
// the temporary directory.
TEST_F(InitialImportPg, SeedsOfEveryKeyKindRestoreEqualToTheirSource)
{
    UseInstallationSecretsKey();
    const std::string sOwnKey = "operator-given seed key 0123456";
    const std::string sCookie("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
    const std::vector<std::pair<seedwriter::SeedSet, StartInitImportList>> cases = {
        {SampleSet(1, ""), Item(1)},
        {SampleSet(2, sCookie), Item(2, 1)},
        {SampleSet(3, sOwnKey), Item(3, 2, StoredSecretUnderCurrentKey(sOwnKey))},
    };
    std::vector<StartInitImportList> items;
    for (const auto& c : cases) {
        WriteSeed(c.first);
        items.push_back(c.second);
    }
    const std::string sTemp = Path("tmp/");
    fs::create_directories(sTemp);
    COverrideSettings settings;
    settings.SetTempDir(sTemp);

    auto pManager = RunManager(items);
    EXPECT_EQ(pManager->GetErrorCount(), 0) << pManager->GetStopReasonText();
    EXPECT_EQ(pManager->GetDescription(), m_sRoot) << "the description is the seed root as given";
    for (const auto& c : cases) {
        SCOPED_TRACE("set " + std::to_string(c.first.nSet));
        ExpectStored(c.first);
        bool bLoaded = false;
        const CDirDesc desc = LoadSet(c.first.nSet, bLoaded);
        ASSERT_TRUE(bLoaded);
        EXPECT_EQ(desc.flags & 0xC, 0u);
        EXPECT_EQ(desc.text1, c.first.sName);
        EXPECT_EQ(SetRow(c.first.nSet), c.first.sName + ":1");
    }
    EXPECT_TRUE(fs::is_empty(sTemp));
    // The seed is only read.
    EXPECT_TRUE(fs::exists(seedwriter::DirFolder(seedwriter::SetFolder(m_sRoot, 1), 1, 2) + "4.1"));
}

// A stopped import leaves flag 8; the same request again resumes it and the
// storage then equals that of a clean import, the summary included.
TEST_F(InitialImportPg, AStoppedImportResumesToTheSameStorage)
{
    const seedwriter::SeedSet set = SampleSet(5, "");
    WriteSeed(set);
    RunManager({Item(5)});
    const std::map<std::string, std::string> clean = StoredTree();
    ASSERT_FALSE(clean.empty());

    // Undo part of the import as a stop would leave it: the set marked, a
    // large and a small generation missing.
    {
        bool bLoaded = false;
        CDirDesc desc = LoadSet(5, bLoaded);
        ASSERT_TRUE(bLoaded);
        desc.flags |= 8;
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, kAccount, kClient, 5);
        CApiError error;
        ASSERT_TRUE(desc.Save(sSet, error)) << error.m_sText;
        std::string sLarge;
        g_sPathManager.GetSetPath(sLarge, kAccount, kClient, 5, 1, 2, 4, 1);
        ASSERT_TRUE(fs::remove(LocationRoot() + "/" + sLarge));
        CFileStore store(&g_sPathManager);
        ASSERT_TRUE(store.Open(kAccount, kClient, 5, 1, 2, error, CFileStore::MODE_READ_WRITE)) << error.m_sText;
        ASSERT_TRUE(store.DeleteEntry(3, 1, error)) << error.m_sText;
        store.Close();
    }
    // A stop before the walk: nothing imported, the flag stays.
    {
        unsigned char none[1] = {};
        auto pStopped = std::make_shared<CInitialImport>(set.sName, kAccount, kClient, 5, 0, 0,
                                                         seedwriter::SetFolder(m_sRoot, 5), none, 0, nullptr);
        pStopped->Stop();
        pStopped->Run();
        EXPECT_EQ(pStopped->ImportedFiles(), 0);
        bool bLoaded = false;
        EXPECT_EQ(LoadSet(5, bLoaded).flags & 8, 8u);
    }
    auto pManager = RunManager({Item(5)});
    EXPECT_EQ(pManager->GetErrorCount(), 0);
    EXPECT_EQ(StoredTree().size(), clean.size());
    ExpectStored(set);
    bool bLoaded = false;
    EXPECT_EQ(LoadSet(5, bLoaded).flags & 0xC, 0u);
}

// A finished set is skipped, one that awaits another seed refused; neither
// changes storage or the row.
TEST_F(InitialImportPg, FinishedSetsAreSkippedAndOtherSeedsRefused)
{
    seedwriter::SeedSet set = SampleSet(6, "");
    WriteSeed(set);
    RunManager({Item(6)});
    const std::map<std::string, std::string> before = StoredTree();

    auto pSkip = RunManager({Item(6)});
    EXPECT_EQ(pSkip->GetErrorCount(), 1);
    EXPECT_EQ(StoredTree(), before);

    // Marked as awaiting import, but of a seed of another name.
    bool bLoaded = false;
    CDirDesc desc = LoadSet(6, bLoaded);
    desc.flags |= 8;
    desc.text1 = "Another seed";
    std::string sSet;
    g_sPathManager.GetSetPath(sSet, kAccount, kClient, 6);
    CApiError error;
    ASSERT_TRUE(desc.Save(sSet, error));
    auto pMismatch = RunManager({Item(6)});
    EXPECT_EQ(pMismatch->GetErrorCount(), 1);
    EXPECT_EQ(LoadSet(6, bLoaded).text1, "Another seed");
    EXPECT_EQ(LoadSet(6, bLoaded).flags & 8, 8u);
}

// With a move location, the plain seed's stored files are moved (the seed
// no longer holds them) and small ones still go into the file stores.
TEST_F(InitialImportPg, PlainSeedFilesMoveIntoStorage)
{
    const seedwriter::SeedSet set = SampleSet(8, "");
    WriteSeed(set);
    auto pManager = RunManager({Item(8)}, 1);
    EXPECT_EQ(pManager->GetErrorCount(), 0);
    ExpectStored(set);
    const std::string sDir = seedwriter::DirFolder(seedwriter::SetFolder(m_sRoot, 8), 1, 2);
    EXPECT_FALSE(fs::exists(sDir + "4.1"));
    EXPECT_TRUE(fs::exists(sDir + "3.1"));
}

// The import's monitor line carries its figures: bytes by kind (library,
// regular, delta) and the stored bytes, then the counts by kind; a progress
// line (kind 1) goes out as files are stored.
TEST_F(InitialImportPg, TheMonitorLineShowsTheImportedFilesAndBytesByKind)
{
    const seedwriter::SeedSet set = SampleSet(13, "");
    WriteSeed(set);
    CRecordingMonitor monitor;
    SetMonitorLogTarget(&monitor);
    auto pManager = RunManager({Item(13)});
    ResetMonitorLogTarget(&monitor);
    EXPECT_EQ(pManager->GetErrorCount(), 0);
    int64_t nRegularBytes = 0;
    int64_t nDeltaBytes = 0;
    int64_t nDeltas = 0;
    for (const seedwriter::SeedGeneration& g : set.generations) {
        const int64_t nSize = static_cast<int64_t>(g.sData.size());
        (g.bDelta ? nDeltaBytes : nRegularBytes) += nSize;
        nDeltas += g.bDelta ? 1 : 0;
    }
    // The import's own lines: those with stored bytes.
    bool bProgress = false;
    SysMonitorLogList last;
    for (const SysMonitorLogList& line : monitor.Lines()) {
        if (line.m_dCounter4 <= 0)
            continue;
        bProgress = bProgress || line.m_nKind == kMonitorKindProgress;
        last = line;
    }
    EXPECT_TRUE(bProgress);
    EXPECT_EQ(last.m_nValue1, 0);
    EXPECT_EQ(last.m_nValue2, static_cast<int64_t>(set.generations.size()) - nDeltas);
    EXPECT_EQ(last.m_nValue3, nDeltas);
    EXPECT_EQ(last.m_dCounter1, 0.0);
    EXPECT_EQ(last.m_dCounter2, static_cast<double>(nRegularBytes));
    EXPECT_EQ(last.m_dCounter3, static_cast<double>(nDeltaBytes));
    EXPECT_GE(last.m_dCounter4, static_cast<double>(nRegularBytes + nDeltaBytes));
}

// A move that storage refuses (a location it does not have) fails that
// generation with the seed file named, and the seed keeps the file.
TEST_F(InitialImportPg, ARefusedMoveNamesTheSeedFileAndLeavesItInTheSeed)
{
    const seedwriter::SeedSet set = SampleSet(10, "");
    WriteSeed(set);
    auto pManager = RunManager({Item(10)}, 77);
    const std::string sSeedFile = seedwriter::DirFolder(seedwriter::SetFolder(m_sRoot, 10), 1, 2) + "4.1";
    EXPECT_TRUE(fs::exists(sSeedFile));
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE type = 2 AND ev_text LIKE '%" + sSeedFile + "%'"),
              "1\n");
}

// A seed of many directories and files (small ones for the file stores,
// large ones and deltas as stored files) imported by the body thread alone
// and with 1 and 8 extra workers: each run stores the same tree, every
// generation equal to its source.
TEST_F(InitialImportPg, NoneOneAndEightExtraWorkersStoreTheSameTree)
{
    auto wideSet = [](int64_t nSet) {
        seedwriter::SeedSet set;
        set.nSet = nSet;
        set.sName = "Wide seed";
        for (int64_t nApp = 1; nApp <= 2; ++nApp)
            for (int64_t nDir : {3, 17000, 40000})
                for (int64_t nFile = 1; nFile <= 8; ++nFile) {
                    const size_t nSize = nFile % 2 == 0 ? 40000 + static_cast<size_t>(nFile * 311) : 100 * nFile;
                    set.generations.push_back({nApp, nDir, nFile, 1,
                                               std::string(nSize, static_cast<char>('a' + nFile + nDir % 7)),
                                               nFile == 3, nFile % 4 == 0});
                }
        return set;
    };
    std::map<std::string, std::string> first;
    int64_t nSet = 20;
    for (int64_t nThreads : {0, 1, 8}) {
        SCOPED_TRACE(std::to_string(nThreads) + " extra workers");
        const seedwriter::SeedSet set = wideSet(++nSet);
        WriteSeed(set);
        auto pManager = RunManager({Item(set.nSet)}, 0, 1, nThreads);
        EXPECT_EQ(pManager->GetErrorCount(), 0) << pManager->GetStopReasonText();
        ExpectStored(set);
        const std::map<std::string, std::string> tree =
            StoredSetTree(&g_sPathManager, LocationRoot(), kAccount, kClient, set.nSet);
        if (first.empty())
            first = tree;
        else
            EXPECT_EQ(StoredTreeDifference(first, tree), "");
        bool bLoaded = false;
        EXPECT_EQ(LoadSet(set.nSet, bLoaded).flags & 0xC, 0u);
    }
}

// A directory's file store is forced to disk once, after its last small
// generation, not once per generation: a seed of two directories of 30 small
// files each costs as many syncs as one of two directories of 2 (by the
// body thread alone and with 2 extra workers), every generation is stored,
// and the monitor line counts them all.
TEST_F(InitialImportPg, ADirectorysSmallGenerationsAreForcedToDiskOnce)
{
    auto smallSet = [](int64_t nSet, int64_t nFiles) {
        seedwriter::SeedSet set;
        set.nSet = nSet;
        set.sName = "Small seed";
        for (int64_t nDir : {3, 4})
            for (int64_t nFile = 1; nFile <= nFiles; ++nFile)
                set.generations.push_back(
                    {1, nDir, nFile, 1, std::string(200 + static_cast<size_t>(nFile), 'a'), false, false});
        return set;
    };
    int64_t nSet = 40;
    for (int64_t nThreads : {0, 2}) {
        SCOPED_TRACE(std::to_string(nThreads) + " extra workers");
        std::vector<unsigned> vSyncs;
        for (int64_t nFiles : {2, 30}) {
            SCOPED_TRACE(std::to_string(nFiles) + " files a directory");
            const seedwriter::SeedSet set = smallSet(++nSet, nFiles);
            WriteSeed(set);
            CRecordingMonitor monitor;
            SetMonitorLogTarget(&monitor);
            platformfs::CFSFaultInjector faults;
            auto pManager = RunManager({Item(set.nSet)}, 0, 1, nThreads);
            vSyncs.push_back(faults.Count(FSFaultKind::Sync));
            ResetMonitorLogTarget(&monitor);
            EXPECT_EQ(pManager->GetErrorCount(), 0) << pManager->GetStopReasonText();
            ExpectStored(set);
            int64_t nCounted = 0;
            for (const SysMonitorLogList& line : monitor.Lines())
                if (line.m_dCounter4 > 0)
                    nCounted = line.m_nValue2;
            EXPECT_EQ(nCounted, 2 * nFiles);
        }
        EXPECT_EQ(vSyncs[1], vSyncs[0]);
    }
}

// What the import wrote unforced (large generations among it) is forced to
// disk before the set stops awaiting its import: when the last forcing of
// an import fails, the set keeps its flag for the next request to resume.
TEST_F(InitialImportPg, TheSetAwaitsItsImportUntilWhatWasWrittenIsOnDisk)
{
    const seedwriter::SeedSet counted = SampleSet(31, "");
    WriteSeed(counted);
    unsigned nSyncs = 0;
    {
        platformfs::CFSFaultInjector faults;
        auto pManager = RunManager({Item(31)});
        nSyncs = faults.Count(FSFaultKind::Sync);
        EXPECT_EQ(pManager->GetErrorCount(), 0) << pManager->GetStopReasonText();
    }
    ASSERT_GT(nSyncs, 0u);
    bool bLoaded = false;
    EXPECT_EQ(LoadSet(31, bLoaded).flags & 0xC, 0u);

    const seedwriter::SeedSet failing = SampleSet(32, "");
    WriteSeed(failing);
    {
        platformfs::CFSFaultInjector faults;
        faults.Arm(FSFaultKind::Sync, nSyncs, EIO);
        auto pManager = RunManager({Item(32)});
        EXPECT_TRUE(faults.Fired(FSFaultKind::Sync));
    }
    EXPECT_EQ(LoadSet(32, bLoaded).flags & 8, 8u);
    auto pResumed = RunManager({Item(32)});
    EXPECT_EQ(pResumed->GetErrorCount(), 0) << pResumed->GetStopReasonText();
    ExpectStored(failing);
    EXPECT_EQ(LoadSet(32, bLoaded).flags & 0xC, 0u);
}

// A plain seed on a file system of its own: the move into storage cannot
// rename and copies across, the seed then no longer holds the moved files,
// and storage holds every generation whole.
TEST_F(InitialImportPg, PlainSeedFilesMoveIntoStorageAcrossFileSystems)
{
    std::string sWhy;
    if (!MountTmpfs(m_sRoot, "size=64m,mode=0755", sWhy))
        GTEST_SKIP() << sWhy << " (mounting the seed's own file system needs root)";
    struct Unmount {
        std::string sDir;
        ~Unmount() { UnmountDetached(sDir); }
    } unmount{m_sRoot};
    const seedwriter::SeedSet set = SampleSet(9, "");
    WriteSeed(set);
    auto pManager = RunManager({Item(9)}, 1);
    EXPECT_EQ(pManager->GetErrorCount(), 0) << pManager->GetStopReasonText();
    ExpectStored(set);
    const std::string sSetFolder = seedwriter::SetFolder(m_sRoot, 9);
    // The large generations left the seed, the small ones (file-store
    // entries) were copied.
    EXPECT_FALSE(fs::exists(seedwriter::DirFolder(sSetFolder, 1, 2) + "4.1"));
    EXPECT_FALSE(fs::exists(seedwriter::DirFolder(sSetFolder, 1, 20000) + "5.1"));
    EXPECT_FALSE(fs::exists(seedwriter::DirFolder(sSetFolder, 2, 7) + "1.1"));
    EXPECT_TRUE(fs::exists(seedwriter::DirFolder(sSetFolder, 1, 2) + "3.1"));
}

// Names that are not ids are ignored; a seed without a library index or
// file count still imports everything, with errors logged and flag 4 set.
TEST_F(InitialImportPg, OddNamesAreIgnoredAndMissingIndexFilesAreLogged)
{
    seedwriter::SeedSet set = SampleSet(9, "");
    set.bLibInfo = false;
    set.bSetInfo = false;
    WriteSeed(set);
    const std::string sDir = seedwriter::DirFolder(seedwriter::SetFolder(m_sRoot, 9), 1, 2);
    for (const char* pszName : {"3.0", "0.3", "3.1x", "x.1", "-3.1"})
        std::ofstream(sDir + pszName) << "not a generation";
    fs::create_directories(seedwriter::SetFolder(m_sRoot, 9) + "0");
    fs::create_symlink(sDir + "4.1", sDir + "9.1");
    // An application folder linked to a seed elsewhere is not walked.
    seedwriter::SeedSet elsewhere;
    elsewhere.nSet = 99;
    elsewhere.generations = {{1, 2, 8, 1, std::string(50000, 'o'), false, false}};
    std::string sWhy;
    ASSERT_TRUE(seedwriter::Write(Path("elsewhere"), elsewhere, sWhy)) << sWhy;
    fs::create_directory_symlink(seedwriter::SetFolder(Path("elsewhere"), 99) + "1",
                                 seedwriter::SetFolder(m_sRoot, 9) + "3");

    auto pManager = RunManager({Item(9)}, 0, 1, 0);
    ExpectStored(set);
    std::string sLinked;
    g_sPathManager.GetSetPath(sLinked, kAccount, kClient, 9, 1, 2, 9, 1);
    EXPECT_FALSE(fs::exists(LocationRoot() + "/" + sLinked));
    std::string sOutside;
    g_sPathManager.GetSetPath(sOutside, kAccount, kClient, 9, 3, 2, 8, 1);
    EXPECT_FALSE(fs::exists(LocationRoot() + "/" + sOutside));
    bool bLoaded = false;
    EXPECT_EQ(LoadSet(9, bLoaded).flags & 0xC, 4u);
}

// A generation the library index names whose contents the library holds:
// of this client it is stored as a link (header and name only) and handed
// over as received; of another client that library entry is invalidated
// and the generation stored whole as a library candidate.
TEST_F(InitialImportPg, LibraryMatchesAreLinkedOrOffered)
{
    auto pQueues = std::make_shared<CRecordingLibraryQueues>();
    CLibraryQueuesInstall install(pQueues);
    struct Case {
        int64_t nSet;
        int64_t nOwner;  // box_id of the library entry
        bool bLinked;
    };
    for (const Case& c : {Case{11, kClient, true}, Case{12, 9999, false}}) {
        SCOPED_TRACE("set " + std::to_string(c.nSet));
        const int64_t nPub = 900 + c.nSet;
        ASSERT_TRUE(m_Db.Exec("DELETE FROM public_files"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO public_files (pub_id, full_sig, account_id, box_id, status) VALUES (" +
                              std::to_string(nPub) + ", '\\x00112233445566778899aabbccddeeff', 41, " +
                              std::to_string(c.nOwner) + ", 1)"));
        const seedwriter::SeedSet set = SampleSet(c.nSet, "");
        WriteSeed(set);
        RunManager({Item(c.nSet)});
        const seedwriter::SeedGeneration& g = set.generations[2];  // 4.1, in the index
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, c.nSet, g.nApp, g.nDir, g.nFile, g.nGen);
        const std::string sStored = ReadAll(LocationRoot() + "/" + sPath);
        extendfs::CDataHeader header;
        CApiError error;
        const int nHeader = extendfs::DecodeDataHeader(
            header, reinterpret_cast<const unsigned char*>(sStored.data()), static_cast<unsigned>(sStored.size()), error);
        ASSERT_GT(nHeader, 0) << error.m_sText;
        const std::string sStatus =
            m_Db.Query("SELECT status FROM public_files WHERE pub_id = " + std::to_string(nPub));
        const std::vector<StoredFileRecord> received = pQueues->TakeReceived();
        const std::vector<StoredFileRecord> offered = pQueues->TakeCandidates();
        if (c.bLinked) {
            EXPECT_EQ(header.fileFlags & extendfs::kFileFlagsLibrary, extendfs::kFileFlagClientLibrary);
            EXPECT_EQ(header.libraryLinkId, nPub);
            EXPECT_EQ(sStored.size(), static_cast<size_t>(nHeader) + header.nameLength * (header.nameIsUnicode ? 2 : 1));
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0].nLinkId, nPub);
            EXPECT_EQ(received[0].nBackupTime, -1);
            EXPECT_TRUE(offered.empty());
            EXPECT_EQ(sStatus, "1\n");
        } else {
            EXPECT_TRUE(sStored == seedwriter::GenerationBytes(g)) << sStored.size();
            EXPECT_TRUE(received.empty());
            ASSERT_EQ(offered.size(), 1u);
            EXPECT_EQ(offered[0].nLinkId, -1);
            EXPECT_EQ(offered[0].ids[5], g.nFile);
            EXPECT_EQ(sStatus, "0\n");
        }
    }
}

}  // namespace initialimport_pg
