// The disaster-recovery rescan on a server database of its own and a
// storage location in a test directory: the chain analysis alone, then
// whole runs over stored sets made by the set generator and damaged by the
// corrupter (links rebuilt, chainless deltas deleted, unreadable headers
// and unreachable storage deleting nothing, empty directories, the id
// cache, the set's sizes, the persistent-lock status and the request's
// events, failed writes and removals), and the library threads over
// libraries of 0, 1 and 1,002 files, stopped too, and failed listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "activity/recovery/recoveryactivity.h"
#include "common/recordinglibraryqueues.h"
#include "common/bytes.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/storedset.h"
#include "common/overridesettings.h"
#include "common/serverconnection.h"
#include "common/serverstoragefixture.h"
#include "common/storedfile.h"
#include "common/tempdir.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "platform/platformfsfaults.h"
#include "platform/threadstart.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"
#include "system/stores/filestore.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/zekstub.h"
#include "util/configids.h"

namespace recovery_test {

using namespace recoverychains;

// ---------------------------------------------------------------------------
// The chain analysis

STRUCT_GEN_INFO Gen(int64_t nGeneration, int64_t nTime, int64_t nFlags, int64_t nNext, int64_t nPrevTime,
                    int64_t nPrev)
{
    STRUCT_GEN_INFO r;
    r.nGeneration = nGeneration;
    r.nBackupTime = nTime;
    r.nFlags = nFlags;
    r.nNextLink = nNext;
    r.nPreviousTime = nPrevTime;
    r.nPreviousLink = nPrev;
    return r;
}

struct ChainCase {
    const char* name;
    std::vector<STRUCT_GEN_INFO> in;
    // Per generation: state without the processed bit, next link, previous link.
    std::vector<std::array<int64_t, 4>> out;
};

TEST(RecoveryChains, LinksAreRebuiltFromTheRecordedTimes)
{
    const int64_t D = 0x4000, M = 0x8000, L = 0x20000;
    const std::vector<ChainCase> cases = {
        {"sound chain D3 D2 M1: nothing changes",
         {Gen(3, 300, D, 0, 200, 2), Gen(2, 200, D, 3, 100, 1), Gen(1, 100, M, 2, 0, 0)},
         {{3, 0, 0, 2}, {2, 0, 3, 1}, {1, 0, 2, 0}}},
        {"wrong links are rewritten, the newest delta loses its next link",
         {Gen(3, 300, D, 7, 200, 9), Gen(2, 200, D, 0, 100, 9), Gen(1, 100, M, 0, 0, 0)},
         {{3, kNextChanged | kPreviousChanged, 0, 2}, {2, kNextChanged | kPreviousChanged, 3, 1},
          {1, kNextChanged, 2, 0}}},
        {"no master of the matching time: the chain is deleted",
         {Gen(3, 300, D, 0, 200, 2), Gen(2, 200, D, 3, 150, 1), Gen(1, 100, M, 2, 0, 0)},
         {{3, kDeleteChainless, 0, 2}, {2, kDeleteChainless, 3, 1}, {1, kNextChanged, 0, 0}}},
        {"a previous time 3600 s off is taken when none is exact",
         {Gen(2, 7300, D, 0, 3700, 5), Gen(1, 100, M, 0, 0, 0)},
         {{2, kPreviousChanged, 0, 1}, {1, kNextChanged, 2, 0}}},
        {"the exact time wins over one 3600 s off",
         {Gen(3, 9000, D, 0, 4000, 1), Gen(2, 4000, M, 0, 0, 0), Gen(1, 400, M, 0, 0, 0)},
         {{3, kPreviousChanged, 0, 2}, {2, kNextChanged, 3, 0}, {1, 0, 0, 0}}},
        {"a lone master with a next link has it cleared; library links are left alone",
         {Gen(2, 200, L, 44, 0, 0), Gen(1, 100, M, 5, 0, 0)},
         {{2, 0, 44, 0}, {1, kNextChanged, 0, 0}}},
        {"a generation of another kind with the time is passed over",
         {Gen(3, 300, D, 0, 200, 1), Gen(2, 200, 0, 0, 0, 0), Gen(1, 200, M, 0, 0, 0)},
         {{3, 0, 0, 1}, {2, 0, 0, 0}, {1, kNextChanged, 3, 0}}},
        {"two deltas can not share a base: the second chain has no master",
         {Gen(3, 300, D, 0, 100, 1), Gen(2, 200, D, 0, 100, 1), Gen(1, 100, M, 0, 0, 0)},
         {{3, 0, 0, 1}, {2, kDeleteChainless, 0, 1}, {1, kNextChanged, 3, 0}}},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<STRUCT_GEN_INFO> records = c.in;
        AnalyseChains(records);
        ASSERT_EQ(records.size(), c.out.size());
        for (const auto& expected : c.out) {
            const int64_t g = expected[0], state = expected[1], next = expected[2], prev = expected[3];
            const auto it = std::find_if(records.begin(), records.end(),
                                         [&](const STRUCT_GEN_INFO& r) { return r.nGeneration == g; });
            ASSERT_NE(it, records.end());
            SCOPED_TRACE("generation " + std::to_string(g));
            EXPECT_EQ(it->nState, state | kProcessed);
            EXPECT_EQ(it->nNextLink, next);
            EXPECT_EQ(it->nPreviousLink, prev);
        }
        for (size_t i = 1; i < records.size(); ++i)
            EXPECT_GE(records[i - 1].nBackupTime, records[i].nBackupTime);
    }
}

// ---------------------------------------------------------------------------
// Whole runs

constexpr int64_t kAccount = 3;
constexpr int64_t kClient = 4;
constexpr int64_t kSet = 5;
constexpr int64_t kApp = 1;
constexpr int64_t kDir = 6;
constexpr int64_t kSyncTime = 1700000500;

class CEvents : public IRecoveryReport {
public:
    void UpdateRequest(int64_t nClientId, int64_t nSetId, int32_t nEvent, bool bCounted) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        EXPECT_TRUE(bCounted);
        m_Events.push_back({nClientId, nSetId, nEvent});
    }
    std::vector<std::array<int64_t, 3>> Events()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }

private:
    std::mutex m_Mutex;
    std::vector<std::array<int64_t, 3>> m_Events;
};

class RecoveryPg : public CServerStorageTest {
protected:
    RecoveryPg() : CServerStorageTest("qvrecovery_", true) {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(AddClientSet(kAccount, kClient, kSet, "Set R"));
        Describe(SetPath());
        Describe(DirPath(kDir));
    }
    void TearDown() override
    {
        m_Activities.StopAllActivities(5, "end of test");
        m_Activities.WaitForActivities();
        CServerStorageTest::TearDown();
    }

    void Exec(const std::string& sSQL) { ASSERT_TRUE(m_Db.Exec(sSQL)) << sSQL; }
    static std::string SetPath()
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kAccount, kClient, kSet);
        return s;
    }
    static std::string DirPath(int64_t nDir)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kAccount, kClient, kSet, kApp, nDir);
        return s;
    }
    std::string Physical(const std::string& sLogical) const { return Path("loc1/" + sLogical); }
    void Describe(const std::string& sDirectory)
    {
        std::filesystem::create_directories(Physical(sDirectory));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.syncTime = kSyncTime;
        CApiError error;
        ASSERT_TRUE(desc.Save(sDirectory, error)) << error.m_sText;
    }
    // Empty storage but for the descriptions of the set, of its directory
    // kDir and of directory 9 (which holds nothing).
    void DescribeEmptySet()
    {
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        Describe(SetPath());
        Describe(DirPath(kDir));
        Describe(DirPath(9));
    }
    uint64_t FlagsOf(const std::string& sDirectory)
    {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        EXPECT_TRUE(desc.Load(sDirectory, error)) << error.m_sText;
        return desc.flags;
    }
    std::set<CBackupIDCacheDirEntry::Pair> CachedPairs(int64_t nDir, bool& bFound)
    {
        CBackupIDCache cache(kAccount, kClient, kSet, CBackupIDCache::MODE_READ, &g_sPathManager);
        CApiError error;
        EXPECT_TRUE(cache.Load(error)) << error.m_sText;
        std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
        bFound = cache.Lookup(kApp, static_cast<int32_t>(nDir), kSyncTime, pEntry, error);
        std::set<CBackupIDCacheDirEntry::Pair> out;
        if (pEntry) {
            std::lock_guard<std::mutex> lock(pEntry->m_mux);
            out = pEntry->m_Pairs;
        }
        cache.Reset(false);
        return out;
    }

    deltachain::SStoredSet MakeSet(int nFiles, int nGenerations)
    {
        deltachain::SSetOptions options;
        options.files = nFiles;
        options.generations = nGenerations;
        options.size = 3000;
        deltachain::SStoredSet set = deltachain::BuildSet(options);
        std::string sWhy;
        EXPECT_TRUE(deltachain::WriteSet(set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        return set;
    }
    int64_t LinkOf(const deltachain::SSetFile& file, int64_t g)
    {
        const auto images = deltachain::StoredImages(file, g_sPathManager, Path("loc1"));
        const auto it = images.find(g);
        EXPECT_NE(it, images.end()) << g;
        return it == images.end() ? -1 : deltachain::ParseStoredFile(it->second).header.libraryLinkId;
    }

    std::shared_ptr<CQvRecovery> Run(bool bFull, int64_t nSetId = kSet,
                                     std::function<void(CQvRecovery&)> prepare = nullptr)
    {
        m_Settings.SetLong(configid::kRecoveryScanFlag, bFull ? 1 : 0);
        auto pActivity = std::make_shared<CQvRecovery>(nSetId > 0 ? kAccount : 0, nSetId > 0 ? kClient : 0,
                                                       nSetId, nSetId > 0 ? "Set R" : "Libraries", nullptr,
                                                       &m_Events);
        if (prepare)
            prepare(*pActivity);
        CApiError error;
        EXPECT_TRUE(StartRecoveryActivity(m_Activities, pActivity, error)) << error.m_sText;
        m_Activities.WaitForActivities();
        return pActivity;
    }
    std::vector<int64_t> EventCodes()
    {
        std::vector<int64_t> out;
        for (const auto& e : m_Events.Events())
            out.push_back(e[2]);
        return out;
    }

    COverrideSettings m_Settings;
    CActivityManager m_Activities;
    CEvents m_Events;
};

TEST_F(RecoveryPg, FullModeRepairsBrokenLinksAndSetsTheSizes)
{
    deltachain::SStoredSet set = MakeSet(2, 4);
    std::string sWhy;
    // File 7: generation 3's base named wrongly (it no longer restores);
    // file 8: generation 2 links forward to itself.
    ASSERT_TRUE(deltachain::Corrupt(set.files[0], 3, deltachain::Corruption::BrokenLink, g_sPathManager,
                                    Path("loc1"), sWhy)) << sWhy;
    ASSERT_TRUE(deltachain::Corrupt(set.files[1], 2, deltachain::Corruption::LoopingLink, g_sPathManager,
                                    Path("loc1"), sWhy)) << sWhy;
    ASSERT_FALSE(deltachain::CheckStoredSet(set, g_sPathManager, Path("loc1")).Sound());
    Exec("DELETE FROM backup_sets");   // re-created from the description
    GetQvDirector().SetBackupSize(kClient, kSet, 1, 1, __FILE__, __LINE__);

    std::shared_ptr<CQvRecovery> pActivity = Run(true);

    EXPECT_EQ(EventCodes(), (std::vector<int64_t>{4, 5}));
    const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(set, g_sPathManager, Path("loc1"));
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    for (const auto& file : set.files)
        for (int64_t g = 1; g <= 4; ++g)
            EXPECT_EQ(LinkOf(file, g), g < 4 ? g + 1 : 0) << "file " << file.chain.ids[5] << " gen " << g;
    const deltachain::SCountedBytes counted = deltachain::CountedBytes(set, g_sPathManager, Path("loc1"), false);
    EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), counted.stored);
    EXPECT_EQ(GetQvDirector().GetSetProtSize(kClient, kSet), counted.protectedBytes);
    const CQvRecovery::Counters c = pActivity->GetCounters();
    EXPECT_EQ(c.nDelta, 6);
    EXPECT_EQ(c.nRegular, 2);
    // The monitor record shows the same figures: sizes library, regular,
    // delta, stored bytes; counts library, regular, delta.
    SysMonitorLogList monitor;
    pActivity->GetMonitorInfo(monitor);
    EXPECT_EQ(monitor.m_dCounter1, static_cast<double>(c.nLibrarySize));
    EXPECT_EQ(monitor.m_dCounter2, static_cast<double>(c.nRegularSize));
    EXPECT_EQ(monitor.m_dCounter3, static_cast<double>(c.nDeltaSize));
    EXPECT_EQ(monitor.m_dCounter4, static_cast<double>(counted.stored));
    EXPECT_GT(monitor.m_dCounter3, 0.0);
    EXPECT_EQ(monitor.m_nValue1, 0);
    EXPECT_EQ(monitor.m_nValue2, 2);
    EXPECT_EQ(monitor.m_nValue3, 6);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM backup_sets WHERE box_id = 4 AND req_id = 5 AND active = 1"), "1\n");
    EXPECT_EQ(FlagsOf(SetPath()) & 0x4, 0x4u);
    bool bFound = false;
    const auto pairs = CachedPairs(kDir, bFound);
    EXPECT_TRUE(bFound);
    EXPECT_EQ(pairs.size(), 8u);
}

TEST_F(RecoveryPg, FullModeDeletesChainlessDeltasButNotAroundAnUnreadableHeader)
{
    deltachain::SStoredSet set = MakeSet(2, 3);
    std::string sWhy;
    // File 7: its master is gone, so deltas 2 and 3 restore nothing.
    ASSERT_TRUE(deltachain::Corrupt(set.files[0], 1, deltachain::Corruption::MissingFile, g_sPathManager,
                                    Path("loc1"), sWhy)) << sWhy;
    // File 8: generation 2 cut short (its delta header cannot be read): the
    // delta 3 above it seems to have no master, but must stay.
    ASSERT_TRUE(deltachain::Corrupt(set.files[1], 2, deltachain::Corruption::Truncate, g_sPathManager,
                                    Path("loc1"), sWhy)) << sWhy;
    const auto before8 = deltachain::StoredImages(set.files[1], g_sPathManager, Path("loc1"));

    Run(true);

    const auto after7 = deltachain::StoredImages(set.files[0], g_sPathManager, Path("loc1"));
    EXPECT_TRUE(after7.empty()) << after7.size();
    const auto after8 = deltachain::StoredImages(set.files[1], g_sPathManager, Path("loc1"));
    EXPECT_EQ(after8.size(), before8.size());
    // Damage is left to the activities that prove it; the set is not done.
    EXPECT_EQ(EventCodes(), (std::vector<int64_t>{4, 5}));
    // The directory is kept: file 8 is still there.
    EXPECT_TRUE(std::filesystem::exists(Physical(DirPath(kDir))));
}

TEST_F(RecoveryPg, UnreachableLocationDeletesNothingAndLeavesTheRequestPending)
{
    deltachain::SStoredSet set = MakeSet(1, 3);
    std::string sWhy;
    ASSERT_TRUE(deltachain::Corrupt(set.files[0], 1, deltachain::Corruption::MissingFile, g_sPathManager,
                                    Path("loc1"), sWhy)) << sWhy;
    Describe(DirPath(9));   // an empty directory
    // A second location whose root is gone: its mount probe fails.
    g_sPathManager.GetExtendFS()->AddLocation(
        new extendfs::CStorageLocation(2, Path("gone"), 1000000, 1LL << 40, 0, 0, 0, 0, 0));
    const auto before = deltachain::StoredImages(set.files[0], g_sPathManager, Path("loc1"));
    GetQvDirector().SetBackupSize(kClient, kSet, 77, 88, __FILE__, __LINE__);

    for (bool bFull : {true, false}) {
        SCOPED_TRACE(bFull ? "full" : "quick");
        Run(bFull);
        EXPECT_EQ(deltachain::StoredImages(set.files[0], g_sPathManager, Path("loc1")).size(), before.size());
        EXPECT_TRUE(std::filesystem::exists(Physical(DirPath(9))));
        EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), 77);
    }
    EXPECT_EQ(EventCodes(), (std::vector<int64_t>{4, 2, 4, 2}));
}

TEST_F(RecoveryPg, QuickModeRemovesEmptyDirectoriesAndRebuildsTheCache)
{
    deltachain::SStoredSet set = MakeSet(2, 2);
    Describe(DirPath(9));   // nothing in it
    {
        // A stale cache entry of directory 6.
        CBackupIDCache cache(kAccount, kClient, kSet, CBackupIDCache::MODE_READ_WRITE, &g_sPathManager);
        CApiError error;
        ASSERT_TRUE(cache.Load(error)) << error.m_sText;
        auto pEntry = std::make_shared<CBackupIDCacheDirEntry>();
        pEntry->m_nBackupTime = kSyncTime;
        pEntry->AddEntry(7, 1);
        pEntry->AddEntry(99, 3);
        ASSERT_TRUE(cache.Save(kApp, kDir, pEntry, error)) << error.m_sText;
        ASSERT_TRUE(cache.Save(kApp, 9, pEntry, error)) << error.m_sText;
        cache.Reset(true);
    }
    GetQvDirector().SetBackupSize(kClient, kSet, 55, 66, __FILE__, __LINE__);

    std::shared_ptr<CQvRecovery> pActivity = Run(false);

    EXPECT_EQ(EventCodes(), (std::vector<int64_t>{4, 5}));
    EXPECT_FALSE(std::filesystem::exists(Physical(DirPath(9))));
    EXPECT_TRUE(deltachain::CheckStoredSet(set, g_sPathManager, Path("loc1")).Sound());
    bool bFound = false;
    EXPECT_EQ(CachedPairs(kDir, bFound), (std::set<CBackupIDCacheDirEntry::Pair>{{7, 1}, {7, 2}, {8, 1}, {8, 2}}));
    CachedPairs(9, bFound);
    EXPECT_FALSE(bFound);
    EXPECT_EQ(pActivity->GetCounters().nRegular, 4);
    // Quick mode sends no sizes.
    EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), 55);
}

// A recycled delta (generation -2 on file 7's chain) stays, is never
// counted, and adds its stored bytes only while setting 13 is off.
TEST_F(RecoveryPg, RecycledDeltasCountTheirBytesOnlyWithSetting13Off)
{
    for (const bool bUncounted : {true, false}) {
        SCOPED_TRACE(bUncounted ? "setting 13 on" : "setting 13 off");
        m_Settings.SetLong(configid::kSizeAccounting, bUncounted ? 1 : 0);
        std::filesystem::remove_all(Path("loc1/data"));
        Describe(SetPath());
        Describe(DirPath(kDir));
        deltachain::SSetOptions options;
        options.files = 2;
        options.generations = 4;
        options.size = 3000;
        deltachain::SStoredSet set = deltachain::BuildSet(options);
        deltachain::RecycleInModel(set.files[0], 2);
        std::string sWhy;
        ASSERT_TRUE(deltachain::WriteSet(set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        const auto before = deltachain::StoredImages(set.files[0], g_sPathManager, Path("loc1"));
        ASSERT_EQ(before.count(-2), 1u);

        std::shared_ptr<CQvRecovery> pActivity = Run(true);

        EXPECT_EQ(EventCodes().back(), CQvRecovery::kEventFinished);
        EXPECT_EQ(deltachain::StoredImages(set.files[0], g_sPathManager, Path("loc1")), before);
        const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(set, g_sPathManager, Path("loc1"));
        EXPECT_TRUE(verdict.Sound()) << verdict.Text();
        const deltachain::SCountedBytes counted =
            deltachain::CountedBytes(set, g_sPathManager, Path("loc1"), !bUncounted);
        EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), counted.stored);
        EXPECT_EQ(GetQvDirector().GetSetProtSize(kClient, kSet), counted.protectedBytes);
        const CQvRecovery::Counters c = pActivity->GetCounters();
        EXPECT_EQ(c.nDelta, 5);   // 3 and 4 of file 7, 2 to 4 of file 8
        EXPECT_EQ(c.nRegular, 2);
        // The cache lists the live generations only.
        bool bFound = false;
        EXPECT_EQ(CachedPairs(kDir, bFound).count({7, -2}), 0u);
    }
}

// A directory with no stored files but archived entries in its stub is
// kept with its cache entry, in both modes; its neighbour without any goes.
TEST_F(RecoveryPg, ArchivedEntriesKeepADirectory)
{
    constexpr int64_t kArchived = 11;
    for (const bool bFull : {false, true}) {
        SCOPED_TRACE(bFull ? "full" : "quick");
        Describe(DirPath(9));
        Describe(DirPath(kArchived));
        {
            CZekStub stub(&g_sPathManager);
            CApiError error;
            ASSERT_TRUE(stub.Open(kAccount, kClient, kSet, kApp, kArchived, error, 0, kSyncTime,
                                  extendfs::g_DefaultScanModeInfo)) << error.m_sText;
            ZekStubRecord record;
            record.nBackupTime = kSyncTime;
            record.sName = "archived.txt";
            ASSERT_TRUE(stub.Append(31, 1, record, error)) << error.m_sText;
            stub.Reset();
        }

        Run(bFull);

        EXPECT_EQ(EventCodes().back(), CQvRecovery::kEventFinished);
        EXPECT_FALSE(std::filesystem::exists(Physical(DirPath(9))));
        EXPECT_TRUE(std::filesystem::exists(Physical(DirPath(kArchived))));
        bool bFound = false;
        CachedPairs(kArchived, bFound);
        EXPECT_TRUE(bFound);
    }
}

// A listing or an open that fails (not an absence) at any point of a run,
// full or quick: nothing is lost - every generation restores, a directory
// that holds only its file store keeps it, the empty directory goes only in
// a run that finished - and a run reported finished sent the true sizes.
TEST_F(RecoveryPg, AFailedListingOrOpenAnywhereLosesNothing)
{
    using platformfs::CFSFaultInjector;
    constexpr int64_t kStoreDir = 10;
    constexpr int64_t kBogusSize = 99;
    std::string sPacked;
    auto prepare = [&]() {
        DescribeEmptySet();
        Describe(DirPath(kStoreDir));
        deltachain::SStoredSet set = MakeSet(2, 3);
        const auto images = deltachain::StoredImages(set.files[0], g_sPathManager, Path("loc1"));
        sPacked.assign(images.begin()->second.begin(), images.begin()->second.end());
        CFileStore store(&g_sPathManager);
        CApiError error;
        EXPECT_TRUE(store.Open(kAccount, kClient, kSet, kApp, kStoreDir, error, CFileStore::MODE_READ_WRITE))
            << error.m_sText;
        EXPECT_TRUE(store.WriteEntry(50, 1, sPacked.data(), static_cast<int32_t>(sPacked.size()), error))
            << error.m_sText;
        EXPECT_TRUE(store.CloseAndCompact(error)) << error.m_sText;
        GetQvDirector().SetBackupSize(kClient, kSet, kBogusSize, kBogusSize, __FILE__, __LINE__);
        return set;
    };
    auto packedEntry = [&]() {
        CFileStore store(&g_sPathManager);
        CApiError error;
        std::vector<char> buffer(sPacked.size() + 16);
        if (!store.Open(kAccount, kClient, kSet, kApp, kStoreDir, error, CFileStore::MODE_READ) || !store.IsOpen())
            return std::string();
        const int32_t n = store.ReadEntry(50, 1, buffer.data(), error);
        return n < 0 ? std::string() : std::string(buffer.data(), static_cast<size_t>(n));
    };

    for (bool bFull : {true, false}) {
        for (FSFaultKind eKind : {FSFaultKind::List, FSFaultKind::Open}) {
            const std::string sKind = std::string(bFull ? "full" : "quick") +
                                      (eKind == FSFaultKind::List ? ", listing " : ", open ");
            // The operations of the kind in a run without a fault.
            unsigned nOperations = 0;
            {
                prepare();
                CFSFaultInjector faults;
                Run(bFull);
                nOperations = faults.Count(eKind);
                ASSERT_GT(nOperations, 3u) << sKind;
            }
            for (unsigned n = 1; n <= nOperations; ++n) {
                SCOPED_TRACE(sKind + std::to_string(n));
                deltachain::SStoredSet set = prepare();
                std::map<int64_t, size_t> before;
                for (const auto& file : set.files)
                    before[file.chain.ids[5]] = deltachain::StoredImages(file, g_sPathManager, Path("loc1")).size();
                const size_t nEvents = m_Events.Events().size();
                {
                    CFSFaultInjector faults;
                    faults.Arm(eKind, n, EIO);
                    Run(bFull);
                    EXPECT_TRUE(faults.Fired(eKind));
                }
                const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(set, g_sPathManager, Path("loc1"));
                EXPECT_TRUE(verdict.Sound()) << verdict.Text();
                for (const auto& file : set.files)
                    EXPECT_EQ(deltachain::StoredImages(file, g_sPathManager, Path("loc1")).size(),
                              before[file.chain.ids[5]]);
                EXPECT_EQ(packedEntry(), sPacked);
                const std::vector<int64_t> codes = EventCodes();
                ASSERT_EQ(codes.size(), nEvents + 2);
                const bool bFinished = codes.back() == CQvRecovery::kEventFinished;
                if (!bFinished) {
                    EXPECT_TRUE(std::filesystem::exists(Physical(DirPath(9))));
                }
                if (bFull && bFinished) {
                    const deltachain::SCountedBytes counted =
                        deltachain::CountedBytes(set, g_sPathManager, Path("loc1"), false);
                    EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), counted.stored + int64_t(sPacked.size()));
                } else if (!bFinished) {
                    EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), kBogusSize);
                }
            }
        }
    }
}

// A write, rename or deletion that fails at any point of a full run over a
// set with a link to rewrite (file 7), masterless deltas (file 8) and an
// empty directory: file 7 keeps every generation whole (each link written
// or not, the data untouched), its directory stays, and the next run
// repairs what the failed one left.
TEST_F(RecoveryPg, AFailedWriteRenameOrDeletionLosesNothing)
{
    using platformfs::CFSFaultInjector;
    auto prepare = [&]() {
        DescribeEmptySet();
        deltachain::SStoredSet set = MakeSet(2, 4);
        std::string sWhy;
        EXPECT_TRUE(deltachain::Corrupt(set.files[0], 2, deltachain::Corruption::LoopingLink, g_sPathManager,
                                        Path("loc1"), sWhy)) << sWhy;
        EXPECT_TRUE(deltachain::Corrupt(set.files[1], 1, deltachain::Corruption::MissingFile, g_sPathManager,
                                        Path("loc1"), sWhy)) << sWhy;
        return set;
    };
    // A generation's file as the reader sees it, without its links.
    auto whole = [](const Bytes& image, const Bytes& original) {
        const deltachain::SParsedFile now = deltachain::ParseStoredFile(image);
        const deltachain::SParsedFile then = deltachain::ParseStoredFile(original);
        return now.failure.empty() && image.size() == original.size() && now.name == then.name &&
               now.offsets == then.offsets && now.signature == then.signature;
    };
    std::map<int64_t, Bytes> repaired;
    std::map<FSFaultKind, unsigned> operations;
    // The first run also writes the locations' mount markers.
    prepare();
    Run(true);
    {
        deltachain::SStoredSet set = prepare();
        CFSFaultInjector faults;
        Run(true);
        for (FSFaultKind eKind : {FSFaultKind::Write, FSFaultKind::Rename, FSFaultKind::Unlink})
            operations[eKind] = faults.Count(eKind);
        ASSERT_EQ(EventCodes().back(), CQvRecovery::kEventFinished);
        const deltachain::SSetVerdict verdict = deltachain::CheckStoredFile(set.files[0], g_sPathManager, Path("loc1"));
        ASSERT_TRUE(verdict.Sound()) << verdict.Text();
        repaired = deltachain::StoredImages(set.files[0], g_sPathManager, Path("loc1"));
        EXPECT_TRUE(deltachain::StoredImages(set.files[1], g_sPathManager, Path("loc1")).empty());
        EXPECT_FALSE(std::filesystem::exists(Physical(DirPath(9))));
    }
    // The links are written, the deltas and the directory removed.
    ASSERT_GT(operations[FSFaultKind::Write], 0u);
    ASSERT_GT(operations[FSFaultKind::Rename] + operations[FSFaultKind::Unlink], 0u);
    for (const auto& [eKind, nOperations] : operations) {
        const std::string sKind = eKind == FSFaultKind::Write    ? "write "
                                  : eKind == FSFaultKind::Rename ? "rename "
                                                                 : "deletion ";
        for (unsigned n = 1; n <= nOperations; ++n) {
            SCOPED_TRACE(sKind + std::to_string(n));
            deltachain::SStoredSet set = prepare();
            const auto before = deltachain::StoredImages(set.files[0], g_sPathManager, Path("loc1"));
            {
                CFSFaultInjector faults;
                faults.Arm(eKind, n, EIO);
                Run(true);
                EXPECT_TRUE(faults.Fired(eKind));
            }
            const auto after = deltachain::StoredImages(set.files[0], g_sPathManager, Path("loc1"));
            ASSERT_EQ(after.size(), before.size());
            for (const auto& [g, image] : after)
                EXPECT_TRUE(whole(image, before.at(g))) << "generation " << g;
            EXPECT_TRUE(std::filesystem::exists(Physical(DirPath(kDir))));
            Run(true);
            EXPECT_EQ(EventCodes().back(), CQvRecovery::kEventFinished);
            EXPECT_EQ(deltachain::StoredImages(set.files[0], g_sPathManager, Path("loc1")), repaired);
        }
    }
}

// A recovery that keeps the texts of the errors reported to it.
class CErrorTextRecovery : public CQvRecovery {
public:
    explicit CErrorTextRecovery(IRecoveryReport* pReport)
        : CQvRecovery(kAccount, kClient, kSet, "Set R", nullptr, pReport)
    {
    }
    void AddError(const CApiError& error) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Texts.push_back(error.m_sText);
        }
        CQvRecovery::AddError(error);
    }
    bool Mentions(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return std::any_of(m_Texts.begin(), m_Texts.end(),
                           [&](const std::string& t) { return t.find(s) != std::string::npos; });
    }

private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Texts;
};

// A stored file of nothing but a header, padded to 1 KiB.
std::string HeaderFile(uint64_t nFlags, int64_t nLinkId)
{
    extendfs::CDataHeader header = NoCipherHeader(4096);
    header.streamSize = 0;
    header.fileFlags = nFlags;
    header.libraryLinkId = static_cast<int32_t>(nLinkId);
    header.backupTime = kSyncTime;
    std::string s = EncodeStoredHeader<std::string>(header, false);
    s.resize(1024, 'x');
    return s;
}

// Directory 6 holds masterless deltas (file 7) and a link (file 40) to a
// public library file that is gone (77) beside one to a library file that
// is there (file 41 to 78); directory 12 a sound file walked after them.
// A listing that fails anywhere, also in directory 12 after the candidates
// were found, deletes, invalidates and queues nothing; a run that finished
// does all of it.
TEST_F(RecoveryPg, AFailureAfterADeletionCandidateDeletesNothing)
{
    using platformfs::CFSFaultInjector;
    constexpr int64_t kLaterDir = 12;
    auto pQueues = std::make_shared<CRecordingLibraryQueues>();
    CLibraryQueuesInstall install(pQueues);
    const std::string sDeadLink = Physical(DirPath(kDir)) + "40.1";
    const std::string sLiveLink = Physical(DirPath(kDir)) + "41.1";
    auto prepare = [&]() {
        Exec("DELETE FROM public_files");
        Exec("INSERT INTO public_files (pub_id, status) VALUES (77, 2), (78, 2)");
        pQueues->TakeRemovals();
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        std::string sLibrary;
        g_sPathManager.GetIdDirName(sLibrary, 0, 0, 78);
        std::filesystem::create_directories(std::filesystem::path(Physical(sLibrary)).parent_path());
        std::ofstream(Physical(sLibrary), std::ios::binary) << HeaderFile(0, 78);
        Describe(SetPath());
        Describe(DirPath(kDir));
        Describe(DirPath(kLaterDir));
        deltachain::SStoredSet set = MakeSet(1, 3);
        deltachain::SSetOptions later;
        later.ids[4] = kLaterDir;
        later.files = 1;
        later.generations = 2;
        later.size = 2000;
        later.firstFileId = 20;
        std::string sWhy;
        EXPECT_TRUE(deltachain::WriteSet(deltachain::BuildSet(later), g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        EXPECT_TRUE(deltachain::Corrupt(set.files[0], 1, deltachain::Corruption::MissingFile, g_sPathManager,
                                        Path("loc1"), sWhy)) << sWhy;
        std::ofstream(sDeadLink, std::ios::binary) << HeaderFile(extendfs::kFileFlagPublicLibrary, 77);
        std::ofstream(sLiveLink, std::ios::binary) << HeaderFile(extendfs::kFileFlagPublicLibrary, 78);
        return set;
    };
    auto statuses = [&]() { return m_Db.Query("SELECT pub_id, status FROM public_files ORDER BY pub_id"); };
    m_Settings.SetLong(configid::kRecoveryScanFlag, 1);
    auto run = [&]() {
        auto pActivity = std::make_shared<CErrorTextRecovery>(&m_Events);
        CApiError error;
        EXPECT_TRUE(StartRecoveryActivity(m_Activities, pActivity, error)) << error.m_sText;
        m_Activities.WaitForActivities();
        return pActivity;
    };
    unsigned nOperations = 0;
    {
        deltachain::SStoredSet set = prepare();
        CFSFaultInjector faults;
        std::shared_ptr<CErrorTextRecovery> pActivity = run();
        nOperations = faults.Count(FSFaultKind::List);
        ASSERT_GT(nOperations, 3u);
        ASSERT_EQ(EventCodes().back(), CQvRecovery::kEventFinished);
        EXPECT_TRUE(deltachain::StoredImages(set.files[0], g_sPathManager, Path("loc1")).empty());
        EXPECT_FALSE(std::filesystem::exists(sDeadLink));
        EXPECT_TRUE(std::filesystem::exists(sLiveLink));
        EXPECT_EQ(statuses(), "77|0\n78|2\n");
        const auto removals = pQueues->TakeRemovals();
        ASSERT_EQ(removals.size(), 1u);
        EXPECT_EQ(removals[0].ids, (std::array<int64_t, 7>{kAccount, kClient, kSet, kApp, kDir, 40, 1}));
        EXPECT_EQ(pActivity->GetCounters().nLibrary, 1);
    }
    std::string sLater = Physical(DirPath(kLaterDir));
    sLater.pop_back();   // named without the closing slash
    int nLaterFailures = 0;
    for (unsigned n = 1; n <= nOperations; ++n) {
        SCOPED_TRACE("listing " + std::to_string(n));
        deltachain::SStoredSet set = prepare();
        const size_t nBefore = deltachain::StoredImages(set.files[0], g_sPathManager, Path("loc1")).size();
        ASSERT_EQ(nBefore, 2u);
        std::shared_ptr<CErrorTextRecovery> pActivity;
        {
            CFSFaultInjector faults;
            faults.Arm(FSFaultKind::List, n, EIO);
            pActivity = run();
            EXPECT_TRUE(faults.Fired(FSFaultKind::List));
        }
        const size_t nLeft = deltachain::StoredImages(set.files[0], g_sPathManager, Path("loc1")).size();
        const auto removals = pQueues->TakeRemovals();
        EXPECT_TRUE(std::filesystem::exists(sLiveLink));
        if (EventCodes().back() == CQvRecovery::kEventFinished) {
            EXPECT_EQ(nLeft, 0u);
            EXPECT_FALSE(std::filesystem::exists(sDeadLink));
            EXPECT_EQ(statuses(), "77|0\n78|2\n");
            EXPECT_EQ(removals.size(), 1u);
            continue;
        }
        EXPECT_EQ(nLeft, nBefore);
        EXPECT_TRUE(std::filesystem::exists(sDeadLink));
        EXPECT_EQ(statuses(), "77|2\n78|2\n");
        EXPECT_TRUE(removals.empty());
        if (pActivity->Mentions(sLater))
            ++nLaterFailures;
    }
    EXPECT_GT(nLaterFailures, 0);
}

// A recovery that stops itself at its nth stop test (-1: never).
class CStopAtTestRecovery : public CQvRecovery {
public:
    CStopAtTestRecovery(int nAt, IRecoveryReport* pReport)
        : CQvRecovery(kAccount, kClient, kSet, "Set R", nullptr, pReport), m_nAt(nAt)
    {
    }
    bool IsStopRequested() override
    {
        if (++m_nTests == m_nAt)
            StopWithReason(kStopReasonServerStop, nullptr);
        return CQvRecovery::IsStopRequested();
    }
    int Tests() const { return m_nTests; }

private:
    const int m_nAt;
    std::atomic<int> m_nTests{0};
};

// A stop at each stop test of a run over a damaged set in turn, full and
// quick: the request stays pending, nothing sound is deleted and no sizes
// are sent.
TEST_F(RecoveryPg, AStopAnywhereInTheSetWalkLeavesItPendingAndDeletesNothingSound)
{
    auto prepare = [&]() {
        DescribeEmptySet();
        deltachain::SStoredSet set = MakeSet(2, 3);
        std::string sWhy;
        EXPECT_TRUE(deltachain::Corrupt(set.files[0], 1, deltachain::Corruption::MissingFile, g_sPathManager,
                                        Path("loc1"), sWhy)) << sWhy;
        GetQvDirector().SetBackupSize(kClient, kSet, 77, 88, __FILE__, __LINE__);
        return set;
    };
    auto run = [&](int nAt) {
        auto pActivity = std::make_shared<CStopAtTestRecovery>(nAt, &m_Events);
        CApiError error;
        EXPECT_TRUE(StartRecoveryActivity(m_Activities, pActivity, error)) << error.m_sText;
        m_Activities.WaitForActivities();
        return pActivity->Tests();
    };
    for (const bool bFull : {true, false}) {
        SCOPED_TRACE(bFull ? "full" : "quick");
        m_Settings.SetLong(configid::kRecoveryScanFlag, bFull ? 1 : 0);
        prepare();
        const int nTests = run(-1);
        ASSERT_GT(nTests, 5);
        ASSERT_EQ(EventCodes().back(), CQvRecovery::kEventFinished);
        // The first stop tests at which file 7's deltas were gone, and the empty
        // directory 9.
        int nFirstDeleted = 0;
        int nFirstRemoved = 0;
        for (int nAt = 1; nAt <= nTests; ++nAt) {
            SCOPED_TRACE("stop at test " + std::to_string(nAt));
            deltachain::SStoredSet set = prepare();
            std::vector<size_t> before;
            for (const auto& file : set.files)
                before.push_back(deltachain::StoredImages(file, g_sPathManager, Path("loc1")).size());
            run(nAt);
            const size_t nLeft7 = deltachain::StoredImages(set.files[0], g_sPathManager, Path("loc1")).size();
            if (nLeft7 == 0 && nFirstDeleted == 0)
                nFirstDeleted = nAt;
            if (!std::filesystem::exists(Physical(DirPath(9))) && nFirstRemoved == 0)
                nFirstRemoved = nAt;
            if (EventCodes().back() == CQvRecovery::kEventFinished)
                continue;   // the stop came after the last step
            EXPECT_EQ(EventCodes().back(), CQvRecovery::kEventInterrupted);
            // File 8 is sound and keeps every generation; file 7's masterless
            // deltas are either still there or gone as a finished run leaves them.
            EXPECT_EQ(deltachain::StoredImages(set.files[1], g_sPathManager, Path("loc1")).size(), before[1]);
            EXPECT_TRUE(nLeft7 == before[0] || nLeft7 == 0) << nLeft7;
            EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), 77);
        }
        // The deltas go with the empty directories, once the last directory
        // (9) was walked: never while the walk could still fail.  Quick mode
        // deletes no generation.
        EXPECT_GT(nFirstRemoved, 0);
        if (bFull) {
            EXPECT_GT(nFirstDeleted, 0);
            EXPECT_GE(nFirstDeleted + 1, nFirstRemoved);
        } else {
            EXPECT_EQ(nFirstDeleted, 0);
        }
    }
}

// The director answers that the server is in recovery (so that persistent
// locks keep their status) and no set's request is open.
class CInRecovery : public ILockRecoveryState {
public:
    bool IsRecoveryEnabled() override { return true; }
    int32_t GetRecoveryState(int64_t, int64_t) override { return 0; }
};

// A rescan that finished, quick or full, clears the set's persistent-lock
// status; a stopped one leaves it as it was.
TEST_F(RecoveryPg, AFinishedRunClearsThePersistentLockStatus)
{
    auto* pDirector = dynamic_cast<CLocalQvDirector*>(&GetQvDirector());
    ASSERT_NE(pDirector, nullptr);
    CBackupSetLockTable& table = pDirector->LockTable();
    CInRecovery recovery;
    const LockIds ids{kAccount, kClient, kSet};
    constexpr int32_t kPersistentType = 3;
    struct Undo {
        CBackupSetLockTable& table;
        LockIds ids;
        ~Undo()
        {
            table.PersistentUnlock(ids, kPersistentType);
            table.AttachRecoveryState(nullptr);
        }
    } undo{table, ids};
    table.AttachRecoveryState(&recovery);
    PersistentLockEntry lock;
    lock.ids = ids;
    lock.nType = kPersistentType;
    lock.sMessage = "held for the test";
    CApiError error;
    ASSERT_TRUE(table.PersistentLock(lock, 0, error, false)) << error.m_sText;
    auto status = [&]() {
        for (const PersistentLockEntry& entry : table.PersistentEntries())
            if (entry.nType == kPersistentType && entry.ids.nSetId == kSet)
                return entry.nStatus;
        return -1;
    };
    for (const bool bFull : {false, true}) {
        for (const bool bStopped : {false, true}) {
            SCOPED_TRACE(std::string(bFull ? "full" : "quick") + (bStopped ? ", stopped" : ""));
            MakeSet(1, 3);
            table.SetPersistentLockStatus(ids, 2);
            ASSERT_EQ(status(), 2);
            m_Settings.SetLong(configid::kRecoveryScanFlag, bFull ? 1 : 0);
            auto pActivity = std::make_shared<CStopAtTestRecovery>(bStopped ? 3 : -1, &m_Events);
            ASSERT_TRUE(StartRecoveryActivity(m_Activities, pActivity, error)) << error.m_sText;
            m_Activities.WaitForActivities();
            EXPECT_EQ(EventCodes().back(), bStopped ? CQvRecovery::kEventInterrupted : CQvRecovery::kEventFinished);
            EXPECT_EQ(status(), bStopped ? 2 : 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Libraries

class RecoveryLibrariesPg : public RecoveryPg {
protected:
    void PutLibraryFiles(int64_t nAccount, int64_t nClient, int nCount, int64_t nFirst = 1)
    {
        for (int64_t id = nFirst; id < nFirst + nCount; ++id) {
            std::string sPath;
            g_sPathManager.GetIdDirName(sPath, nAccount, nClient, id);
            std::filesystem::create_directories(std::filesystem::path(Physical(sPath)).parent_path());
            std::ofstream(Physical(sPath), std::ios::binary) << "library file";
        }
    }
    // Every regular file below the data directory.
    std::set<std::string> FilesOnStorage()
    {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Physical("data")))
            if (entry.is_regular_file())
                out.insert(entry.path().string());
        return out;
    }
    // Starts the library threads as the activity does, counting those whose
    // body has not returned yet.
    CQvRecovery::ThreadStart CountingStart()
    {
        return [this](CThreadGroup& group, std::function<void()> body) {
            ++m_nAlive;
            StartGroupThread(
                group,
                [this, body = std::move(body)] {
                    body();
                    --m_nAlive;
                },
                __FILE__, __LINE__);
        };
    }

    std::atomic<int> m_nAlive{0};
};

// Libraries of 0, 1 and 1,002 files (the public library, account 3's and
// client 4's), each checked to its end and stopped partway: a finished run
// checks every file once and removes the request; a stopped one leaves it
// pending and skips the libraries after the stop.  Either way every thread
// has ended when the run returns and no library file is gone.
TEST_F(RecoveryLibrariesPg, EveryLibraryIsCheckedOnceOrStoppedPartway)
{
    struct Case {
        const char* name;
        int nPublic, nAccount;
        int nStopAtItem;   // 0: not at an item
        int nStopAtPass;   // 0: not at a pass; 2: the account's library
    };
    const Case cases[] = {
        {"empty", 0, 0, 0, 0},
        {"empty, stopped", 0, 0, 0, 2},
        {"one file", 1, 0, 0, 0},
        {"one file, stopped at it", 1, 0, 1, 0},
        {"1,002 files", 2, 1000, 0, 0},
        {"1,002 files, stopped in the public library", 1002, 0, 10, 0},
        {"1,002 files, stopped in the account's library", 2, 1000, 500, 0},
    };
    const std::vector<std::pair<int64_t, int64_t>> kAll{{0, 0}, {kAccount, 0}, {kAccount, kClient}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Physical("data"));
        std::filesystem::create_directories(Physical("data"));
        Describe(SetPath());   // account 3 and client 4 exist
        PutLibraryFiles(0, 0, c.nPublic);
        PutLibraryFiles(kAccount, 0, c.nAccount, 10);
        const std::set<std::string> before = FilesOnStorage();
        const size_t nEvents = m_Events.Events().size();
        std::atomic<int> nSeen{0};
        std::shared_ptr<CQvRecovery> pActivity = Run(false, 0, [&](CQvRecovery& activity) {
            activity.SetThreadStart(CountingStart());
            activity.SetItemHook([&nSeen, &activity, &c](int64_t) {
                if (++nSeen == c.nStopAtItem)
                    activity.Stop();
            });
            activity.SetPassHook([&activity, &c, nPass = 0](int64_t, int64_t) mutable {
                if (++nPass == c.nStopAtPass)
                    activity.Stop();
            });
        });

        EXPECT_EQ(m_nAlive.load(), 0);
        EXPECT_EQ(FilesOnStorage(), before);
        const std::vector<int64_t> codes = EventCodes();
        const std::vector<int64_t> events(codes.begin() + static_cast<std::ptrdiff_t>(nEvents), codes.end());
        const int64_t nTotal = c.nPublic + c.nAccount;
        const std::vector<std::pair<int64_t, int64_t>> passes = pActivity->LibraryPasses();
        if (c.nStopAtItem == 0 && c.nStopAtPass == 0) {
            EXPECT_EQ(events, (std::vector<int64_t>{4, 5, 0}));
            EXPECT_EQ(pActivity->GetCounters().nLibrary, nTotal);
            EXPECT_EQ(passes, kAll);
            EXPECT_EQ(pActivity->GetErrorCount(), 0);
            continue;
        }
        EXPECT_EQ(events, (std::vector<int64_t>{4, 2}));
        EXPECT_LT(passes.size(), kAll.size());
        if (c.nStopAtItem > 0) {
            EXPECT_GE(pActivity->GetCounters().nLibrary, c.nStopAtItem);
            if (c.nStopAtItem > 1) {
                EXPECT_LT(pActivity->GetCounters().nLibrary, nTotal);
            }
        } else {
            EXPECT_EQ(passes.size(), static_cast<size_t>(c.nStopAtPass));
        }
    }
}

// Full mode reads every library file's header and adds its original size;
// a file whose header cannot be read is counted with size 0 and reported.
TEST_F(RecoveryLibrariesPg, FullModeAddsTheHeadersSizes)
{
    deltachain::SStoredSet set = MakeSet(1, 1);
    const auto images = deltachain::StoredImages(set.files[0], g_sPathManager, Path("loc1"));
    ASSERT_EQ(images.size(), 1u);
    const Bytes& image = images.begin()->second;
    const int64_t nOriginal = static_cast<int64_t>(deltachain::ParseStoredFile(image).header.fileSize);
    ASSERT_GT(nOriginal, 0);
    auto put = [&](int64_t nAccount, int64_t nClient, int64_t nId, const Bytes& bytes) {
        std::string sPath;
        g_sPathManager.GetIdDirName(sPath, nAccount, nClient, nId);
        std::filesystem::create_directories(std::filesystem::path(Physical(sPath)).parent_path());
        std::ofstream(Physical(sPath), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    put(0, 0, 1, image);
    put(kAccount, 0, 2, image);
    put(kAccount, kClient, 3, image);
    put(kAccount, kClient, 4, Bytes(image.begin(), image.begin() + 10));   // header cut short

    std::shared_ptr<CQvRecovery> pActivity = Run(true, 0);

    EXPECT_EQ(EventCodes(), (std::vector<int64_t>{4, 5, 0}));
    const CQvRecovery::Counters c = pActivity->GetCounters();
    EXPECT_EQ(c.nLibrary, 4);
    EXPECT_EQ(c.nLibrarySize, 3 * nOriginal);
    EXPECT_GE(pActivity->GetErrorCount(), 1);
    SysMonitorLogList monitor;
    pActivity->GetMonitorInfo(monitor);
    EXPECT_EQ(monitor.m_nValue1, 4);
    EXPECT_EQ(monitor.m_dCounter1, static_cast<double>(3 * nOriginal));
    EXPECT_EQ(monitor.m_nErrors, pActivity->GetErrorCount());
}

// The scan waits once 1001 records are queued: with the workers held back
// until the scan can queue no more, the queue never held 1002, and every
// file is still checked once the workers go.
TEST_F(RecoveryLibrariesPg, TheQueueHoldsAtMost1001Records)
{
    PutLibraryFiles(0, 0, 1002);
    std::mutex gateMutex;
    std::condition_variable gate;
    bool bOpen = false;
    int nStarts = 0;
    std::shared_ptr<CQvRecovery> pActivity = Run(false, 0, [&](CQvRecovery& activity) {
        activity.SetThreadStart([&](CThreadGroup& group, std::function<void()> body) {
            // The workers start first, the scan thread last.
            const bool bWorker = ++nStarts <= activity.WorkerCount();
            StartGroupThread(
                group,
                [&, bWorker, body = std::move(body)] {
                    if (bWorker) {
                        std::unique_lock<std::mutex> lock(gateMutex);
                        gate.wait(lock, [&] { return bOpen; });
                    }
                    body();
                },
                __FILE__, __LINE__);
        });
        activity.SetPassHook([&](int64_t, int64_t) {
            // Give the scan time to queue all it can, then let the workers go.
            for (int i = 0; i < 500 && activity.QueueHighWater() < CQvRecovery::kQueueLimit; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::lock_guard<std::mutex> lock(gateMutex);
            bOpen = true;
            gate.notify_all();
        });
    });
    EXPECT_EQ(pActivity->QueueHighWater(), CQvRecovery::kQueueLimit);
    EXPECT_EQ(pActivity->GetCounters().nLibrary, 1002);
    EXPECT_EQ(EventCodes(), (std::vector<int64_t>{4, 5, 0}));
}

// A listing that fails (not an absence) anywhere in a run over the
// libraries - the accounts, an account's clients, a library's files: a run
// that reports the request done has checked every library file; one that
// missed any leaves the request pending.
TEST_F(RecoveryLibrariesPg, AFailedListingLeavesTheRequestPending)
{
    using platformfs::CFSFaultInjector;
    Describe(SetPath());   // account 3 and client 4 exist
    PutLibraryFiles(0, 0, 2);
    PutLibraryFiles(kAccount, 0, 2, 10);
    PutLibraryFiles(kAccount, kClient, 2, 20);
    constexpr int64_t kFiles = 6;
    unsigned nOperations = 0;
    {
        CFSFaultInjector faults;
        std::shared_ptr<CQvRecovery> pActivity = Run(false, 0);
        nOperations = faults.Count(FSFaultKind::List);
        ASSERT_EQ(EventCodes(), (std::vector<int64_t>{4, 5, 0}));
        ASSERT_EQ(pActivity->GetCounters().nLibrary, kFiles);
    }
    ASSERT_GE(nOperations, 3u);
    int nPending = 0;
    for (unsigned n = 1; n <= nOperations; ++n) {
        SCOPED_TRACE("listing " + std::to_string(n));
        const size_t nEvents = m_Events.Events().size();
        std::shared_ptr<CQvRecovery> pActivity;
        {
            CFSFaultInjector faults;
            faults.Arm(FSFaultKind::List, n, EIO);
            pActivity = Run(false, 0);
            EXPECT_TRUE(faults.Fired(FSFaultKind::List));
        }
        const std::vector<int64_t> codes = EventCodes();
        const std::vector<int64_t> events(codes.begin() + static_cast<std::ptrdiff_t>(nEvents), codes.end());
        // Only an owner list that could not be read cuts the visits short:
        // a library whose own listing failed does not keep the others from
        // being checked, and every library visited before the cut was read
        // whole.
        const std::vector<std::pair<int64_t, int64_t>> passes = pActivity->LibraryPasses();
        const std::vector<std::pair<int64_t, int64_t>> kAll{{0, 0}, {kAccount, 0}, {kAccount, kClient}};
        EXPECT_TRUE(passes == kAll || pActivity->GetCounters().nLibrary == 2 * static_cast<int64_t>(passes.size()))
            << passes.size() << " passes, " << pActivity->GetCounters().nLibrary << " files";
        if (pActivity->GetCounters().nLibrary < kFiles) {
            EXPECT_EQ(events, (std::vector<int64_t>{4, 2}));
            ++nPending;
        } else {
            EXPECT_TRUE(events == (std::vector<int64_t>{4, 5, 0}) || events == (std::vector<int64_t>{4, 2}));
        }
    }
    EXPECT_GT(nPending, 0);
}

TEST_F(RecoveryLibrariesPg, FailedThreadStartEndsTheBranchPending)
{
    PutLibraryFiles(0, 0, 3);
    int nStarts = 0;
    std::shared_ptr<CQvRecovery> pActivity = Run(false, 0, [&](CQvRecovery& activity) {
        activity.SetThreadStart([this, &nStarts](CThreadGroup& group, std::function<void()> body) {
            if (++nStarts == 3)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            CountingStart()(group, std::move(body));
        });
    });
    EXPECT_EQ(m_nAlive.load(), 0);
    EXPECT_EQ(EventCodes(), (std::vector<int64_t>{4, 2}));
    EXPECT_TRUE(pActivity->LibraryPasses().empty());
    EXPECT_EQ(pActivity->GetCounters().nLibrary, 0);
}

TEST_F(RecoveryLibrariesPg, WorkerCountFollowsTheSetting)
{
    for (const auto& [nSetting, nWorkers] :
         std::vector<std::pair<long, int>>{{0, 4}, {-3, 4}, {17, 4}, {1, 1}, {16, 16}}) {
        m_Settings.SetLong(configid::kRecoveryScanThreads, nSetting);
        CQvRecovery activity(0, 0, 0, "Libraries", nullptr, nullptr);
        EXPECT_EQ(activity.WorkerCount(), nWorkers) << nSetting;
    }
}

}  // namespace recovery_test
