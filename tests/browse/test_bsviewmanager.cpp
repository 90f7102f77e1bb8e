// The browse-view manager over stored sets on disk: the state triples of a
// build held step by step, the SetBrowse answers of a ready view, eviction
// and the reload from the view file (state 3), damaged view files, release,
// stop during a build, a cycle that throws, the thread bound and idle
// threads, and the wait that a failed build ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "browsefixture.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "common/waituntil.h"
#include "ombrixapi/records/setbrowserecords.h"
#include "system/browse/bsviewmanager.h"

using namespace browsetest;

namespace {

// Holds the serving thread at every step until the test lets it go on.
class CStepGate {
public:
    void Hook(int nState)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_nArrivals;
        ++m_nByState[nState];
        m_Changed.notify_all();
        m_Changed.wait(lock, [&] { return m_bOpen || m_nAllowed > 0; });
        if (!m_bOpen)
            --m_nAllowed;
    }
    // Waits until the thread arrived at the nth step (counted from the start).
    bool WaitArrivals(int n)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_nArrivals >= n; });
    }
    void Allow(int n)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_nAllowed += n;
        m_Changed.notify_all();
    }
    void Open(bool bOpen = true)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bOpen = bOpen;
        m_Changed.notify_all();
    }
    int Arrivals(int nState)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nByState[nState];
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_nArrivals = 0;
    int m_nByState[8] = {};
    int m_nAllowed = 0;
    bool m_bOpen = false;
};

struct Triple {
    int64_t nState = -1;
    int64_t nProgress = -1;
    int64_t nTotal = -1;
    bool operator==(const Triple& o) const
    {
        return nState == o.nState && nProgress == o.nProgress && nTotal == o.nTotal;
    }
};

std::ostream& operator<<(std::ostream& out, const Triple& t)
{
    return out << "(" << t.nState << ", " << t.nProgress << ", " << t.nTotal << ")";
}

class ViewManager : public BrowseStorage {
protected:
    void SetUp() override
    {
        BrowseStorage::SetUp();
        std::filesystem::create_directories(Path("views"));
    }
    // The manager of the test, its view files in the test's directory.
    std::unique_ptr<CBSViewManager> MakeManager(int nCapacity = CBSViewManager::kCacheCapacity,
                                                bool bGated = true)
    {
        auto pManager = std::make_unique<CBSViewManager>(&g_sPathManager, nCapacity);
        pManager->SetViewFileDirectory(Path("views"));
        // WaitForView looks again every 10 ms instead of every second.
        pManager->SetAskInterval(std::chrono::milliseconds(10));
        if (bGated)
            pManager->SetStepHook([this](int nState) { m_Gate.Hook(nState); });
        return pManager;
    }
    static Triple Request(CBSViewManager& manager, const BackupSetKey& key)
    {
        Triple t;
        manager.RequestView(key, t.nState, t.nProgress, t.nTotal);
        return t;
    }
    // A set with one application and nDirs directories below it.
    void MakeSet(int64_t nSet, int nDirs)
    {
        Describe(1, 0, Desc(2, "App " + std::to_string(nSet)), nSet);
        for (int d = 1; d <= nDirs; ++d)
            Describe(1, d, Desc(2, "C:\\D" + std::to_string(d), 0, 0, d), nSet);
    }
    static BSDirViewPtr Wait(CBSViewManager& manager, const BackupSetKey& key, int64_t& nBuildTime)
    {
        auto result = std::async(std::launch::async, [&] { return manager.WaitForView(key, nBuildTime); });
        if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            manager.SignalStop();  // ends the wait with an empty view
            ADD_FAILURE() << "the view never came";
        }
        return result.get();
    }
    // The path of the key's view file once it is one other than sOther: a
    // built view is served from the cache before its file is written.
    static std::string SavedPath(CBSViewManager& manager, const BackupSetKey& key, const std::string& sOther = "")
    {
        std::string sPath;
        WaitUntil([&] {
            sPath = manager.GetViewFilePath(key);
            return !sPath.empty() && sPath != sOther;
        }, std::chrono::seconds(20));
        return sPath;
    }

    CStepGate m_Gate;
};

}  // namespace

TEST_F(ViewManager, StateTriplesFollowASlowedBuild)
{
    MakeSet(kSet, 2);
    auto pManager = MakeManager();
    EXPECT_EQ(Request(*pManager, Key()), (Triple{0, 0, 0}));
    // Counting: the total grows, progress stays 0.
    ASSERT_TRUE(m_Gate.WaitArrivals(1));
    EXPECT_EQ(Request(*pManager, Key()), (Triple{1, 0, 1}));
    EXPECT_EQ(pManager->GetPendingCount(), 0);  // the request was taken, and not queued again
    m_Gate.Allow(1);
    ASSERT_TRUE(m_Gate.WaitArrivals(2));
    EXPECT_EQ(Request(*pManager, Key()), (Triple{1, 0, 2}));
    m_Gate.Allow(1);
    ASSERT_TRUE(m_Gate.WaitArrivals(3));
    EXPECT_EQ(Request(*pManager, Key()), (Triple{1, 0, 3}));
    // Building: progress rises towards the total.
    m_Gate.Allow(1);
    ASSERT_TRUE(m_Gate.WaitArrivals(4));
    EXPECT_EQ(Request(*pManager, Key()), (Triple{2, 1, 3}));
    m_Gate.Allow(1);
    ASSERT_TRUE(m_Gate.WaitArrivals(5));
    EXPECT_EQ(Request(*pManager, Key()), (Triple{2, 2, 3}));
    m_Gate.Open();
    SetBrowse_Response_Msg response;
    ASSERT_TRUE(WaitUntil(
        [&] {
            SetBrowse_Response_Msg poll;
            pManager->Browse(Key(), "", poll);
            return poll.m_Header.m_nViewState == kSetBrowseStateReady;
        },
        std::chrono::seconds(20)));
    pManager->Browse(Key(), "", response);
    EXPECT_EQ(response.m_Header.m_nProgress, 0);
    EXPECT_EQ(response.m_Header.m_nTotal, 0);
    // The view file is written once the view is served.
    EXPECT_TRUE(WaitUntil([&] { return !pManager->GetViewFilePath(Key()).empty(); }, std::chrono::seconds(20)));
}

TEST_F(ViewManager, BrowseAnswersTheLevelsOfAReadyView)
{
    Describe(1, 0, Desc(8, "X"));
    Describe(2, 0, Desc(2, "A app"));
    Describe(1, 5, Desc(2, "E:\\Top\\Leaf", 1700000002, 1700000001));
    Describe(1, 6, Desc(2, "E:\\Top", 0, 0));
    {
        // Statistic i of directory 6 is 1000 * (i + 1).
        CDirDesc desc = Desc(2, "E:\\Top", 0, 0);
        for (int k = 0; k < 5; ++k) {
            desc.stats.firstSizes[k] = 1000 * (k + 1);
            desc.stats.secondSizes[k] = 1000 * (k + 6);
            desc.stats.counts[k] = 1000 * (k + 11);
        }
        Describe(1, 6, desc);
    }
    auto pManager = MakeManager(CBSViewManager::kCacheCapacity, false);

    // Before the view exists: the state, no items.
    SetBrowse_Response_Msg first;
    pManager->Browse(Key(), "", first);
    EXPECT_EQ(first.m_Header.m_nViewState, 0);
    EXPECT_TRUE(first.m_Items.empty());
    int64_t nBuildTime = 0;
    ASSERT_NE(Wait(*pManager, Key(), nBuildTime), nullptr);

    SetBrowse_Response_Msg top;
    pManager->Browse(Key(), "", top);
    EXPECT_EQ(top.m_Header.m_nViewState, kSetBrowseStateReady);
    ASSERT_EQ(top.m_Items.size(), 3u);
    EXPECT_EQ(top.m_Items[0].m_sName, "");
    EXPECT_EQ(top.m_Items[0].m_nStatus, kSetBrowseRootStatus);
    EXPECT_EQ(top.m_Items[0].m_nEntryId, nBuildTime);
    EXPECT_EQ(top.m_Items[0].m_nApplicationId, nBuildTime);
    EXPECT_EQ(top.m_Items[0].m_nType, 0);
    EXPECT_EQ(top.m_Items[0].m_dLibraryProtected, 0);
    EXPECT_EQ(top.m_Items[1].m_sName, "A app");
    EXPECT_EQ(top.m_Items[2].m_sName, "System State on X");

    SetBrowse_Response_Msg level;
    pManager->Browse(Key(), "System State on X", level);
    ASSERT_EQ(level.m_Items.size(), 1u);
    const SetBrowseList& item = level.m_Items[0];
    EXPECT_EQ(item.m_sName, "Top");
    EXPECT_EQ(item.m_nEntryId, 6);
    EXPECT_EQ(item.m_nApplicationId, 1);
    EXPECT_EQ(item.m_nType, 2);
    EXPECT_EQ(item.m_nStatus, 0);
    // The aggregated statistics of Top (its own, Leaf has none) by the table.
    auto s = [](int i) { return 1000.0 * (i + 1); };
    EXPECT_EQ(item.m_dLibraryProtected, s(0));
    EXPECT_EQ(item.m_dPlainProtected, s(1));
    EXPECT_EQ(item.m_dMasterProtected, s(2));
    EXPECT_EQ(item.m_dDeltaProtected, s(3));
    EXPECT_EQ(item.m_dArchivedProtected, s(4));
    EXPECT_EQ(item.m_dLibraryStored, s(5));
    EXPECT_EQ(item.m_dPlainStored, s(6));
    EXPECT_EQ(item.m_dMasterStored, s(7));
    EXPECT_EQ(item.m_dDeltaStored, s(8));
    EXPECT_EQ(item.m_dArchivedStored, s(9));
    EXPECT_EQ(item.m_nLibraryGenerations, 11000);
    EXPECT_EQ(item.m_nPlainGenerations, 12000);
    EXPECT_EQ(item.m_nMasterGenerations, 13000);
    EXPECT_EQ(item.m_nDeltaGenerations, 14000);
    EXPECT_EQ(item.m_nArchivedGenerations, 15000);
    EXPECT_EQ(item.m_nLastChangeTime, 1700000002);  // Leaf's, the subtree's maximum
    EXPECT_EQ(item.m_nLastCountTime, 1700000001);

    // A node without children: no items and no error.
    SetBrowse_Response_Msg leaf;
    pManager->Browse(Key(), "System State on X\\Top\\Leaf", leaf);
    EXPECT_EQ(leaf.m_Header.m_nViewState, kSetBrowseStateReady);
    EXPECT_TRUE(leaf.m_Items.empty());
    EXPECT_EQ(leaf.m_Error.m_nNumber, 0);
    // A path that names no node.
    SetBrowse_Response_Msg missing;
    pManager->Browse(Key(), "System State on X\\Nowhere", missing);
    EXPECT_TRUE(missing.m_Items.empty());
    EXPECT_EQ(missing.m_Error.m_nNumber, 114340);
    EXPECT_EQ(missing.m_Error.m_nType, 769);
}

TEST_F(ViewManager, ASixthSetEvictsAndComesBackFromItsFile)
{
    for (int64_t nSet = 1; nSet <= 6; ++nSet)
        MakeSet(nSet, 3);
    auto pManager = MakeManager();
    m_Gate.Open();
    int64_t nBuildTime = 0;
    for (int64_t nSet = 1; nSet <= 6; ++nSet)
        ASSERT_NE(Wait(*pManager, Key(nSet), nBuildTime), nullptr) << nSet;
    const int nCounted = m_Gate.Arrivals(1);
    EXPECT_EQ(m_Gate.Arrivals(3), 0);

    // Set 1 was the least recently used: no longer ready, and its file
    // serves it again, without counting or building.
    m_Gate.Open(false);
    const std::string sFile = pManager->GetViewFilePath(Key(1));
    ASSERT_FALSE(sFile.empty());
    EXPECT_EQ(Request(*pManager, Key(1)), (Triple{0, 0, 0}));
    ASSERT_TRUE(WaitUntil([&] { return m_Gate.Arrivals(3) >= 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(Request(*pManager, Key(1)), (Triple{3, 1, 0}));
    m_Gate.Allow(1);
    ASSERT_TRUE(WaitUntil([&] { return m_Gate.Arrivals(3) >= 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(Request(*pManager, Key(1)), (Triple{3, 2, 0}));
    m_Gate.Open();
    BSDirViewPtr view = Wait(*pManager, Key(1), nBuildTime);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(m_Gate.Arrivals(1), nCounted);
    EXPECT_EQ(m_Gate.Arrivals(3), 5);  // root, the application, three directories
    EXPECT_NE(CBSDirView::FindPath(view.get(), "App 1\\D3"), nullptr);
    EXPECT_EQ(pManager->GetViewFilePath(Key(1)), sFile);  // a load writes no new file

    // Released: the view and its file go, and the next request builds anew.
    pManager->ReleaseView(Key(1));
    EXPECT_FALSE(std::filesystem::exists(sFile));
    EXPECT_TRUE(pManager->GetViewFilePath(Key(1)).empty());
    pManager->ReleaseView(BackupSetKey{9, 9, 9});  // neither cached nor saved: nothing happens
    ASSERT_NE(Wait(*pManager, Key(1), nBuildTime), nullptr);
    EXPECT_GT(m_Gate.Arrivals(1), nCounted);
    EXPECT_EQ(m_Gate.Arrivals(3), 5);

    // The destructor deletes every view file.
    const std::string sSixth = pManager->GetViewFilePath(Key(6));
    ASSERT_TRUE(std::filesystem::exists(sSixth));
    pManager.reset();
    EXPECT_FALSE(std::filesystem::exists(sSixth));
}

TEST_F(ViewManager, DamagedViewFilesAreBuiltAgainAndReplaced)
{
    MakeSet(1, 2);
    MakeSet(2, 1);
    auto pManager = MakeManager(1);
    m_Gate.Open();
    struct Damage {
        const char* pszWhat;
        void (*pfnDamage)(const std::string& sPath);
    };
    const Damage damages[] = {
        {"a first record of 1025 bytes",
         [](const std::string& sPath) {
             std::fstream f(sPath, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(4);
             const char length[4] = {0x01, 0x04, 0, 0};
             f.write(length, 4);
         }},
        {"cut short", [](const std::string& sPath) { std::filesystem::resize_file(sPath, 4 + 136 + 10); }},
        {"empty", [](const std::string& sPath) { std::filesystem::resize_file(sPath, 0); }},
        {"gone", [](const std::string& sPath) { std::filesystem::remove(sPath); }},
    };
    int64_t nBuildTime = 0;
    ASSERT_NE(Wait(*pManager, Key(1), nBuildTime), nullptr);
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.pszWhat);
        ASSERT_NE(Wait(*pManager, Key(2), nBuildTime), nullptr);  // evicts set 1
        const std::string sOld = pManager->GetViewFilePath(Key(1));
        ASSERT_FALSE(sOld.empty());
        damage.pfnDamage(sOld);
        const int nCounted = m_Gate.Arrivals(1);
        BSDirViewPtr view = Wait(*pManager, Key(1), nBuildTime);
        ASSERT_NE(view, nullptr);
        EXPECT_GT(m_Gate.Arrivals(1), nCounted);  // built from the store
        EXPECT_NE(CBSDirView::FindPath(view.get(), "App 1\\D2"), nullptr);
        const std::string sNew = SavedPath(*pManager, Key(1), sOld);
        EXPECT_FALSE(sNew.empty());
        EXPECT_NE(sNew, sOld);
        EXPECT_FALSE(std::filesystem::exists(sOld));
    }
}

TEST_F(ViewManager, AViewWithANameOver888BytesStaysCachedUnsaved)
{
    Describe(1, 0, Desc(2, std::string(889, 'n')));
    auto pManager = MakeManager(CBSViewManager::kCacheCapacity, false);
    int64_t nBuildTime = 0;
    ASSERT_NE(Wait(*pManager, Key(), nBuildTime), nullptr);
    EXPECT_TRUE(pManager->GetViewFilePath(Key()).empty());
    EXPECT_TRUE(std::filesystem::is_empty(Path("views")));
    SetBrowse_Response_Msg response;
    pManager->Browse(Key(), "", response);
    EXPECT_EQ(response.m_Header.m_nViewState, kSetBrowseStateReady);
    ASSERT_EQ(response.m_Items.size(), 2u);
    EXPECT_EQ(response.m_Items[1].m_sName.size(), 889u);
}

TEST_F(ViewManager, StopWaitsForTheBuildUnderWay)
{
    MakeSet(kSet, 1);
    auto pManager = MakeManager();
    Request(*pManager, Key());
    ASSERT_TRUE(m_Gate.WaitArrivals(1));
    EXPECT_EQ(pManager->GetRunningThreadCount(), 1);
    auto stopped = std::async(std::launch::async, [&] { pManager->Stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    m_Gate.Open();
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(pManager->GetRunningThreadCount(), 0);
    EXPECT_EQ(pManager->GetPendingCount(), 0);
    // The build finished: its view stays after the stop.
    int64_t nBuildTime = 0;
    SetBrowse_Response_Msg response;
    pManager->ClearStop();
    pManager->Browse(Key(), "", response);
    EXPECT_EQ(response.m_Header.m_nViewState, kSetBrowseStateReady);

    // While stopped, requests queue but start no thread, and waits end.
    pManager->Stop();
    EXPECT_EQ(Request(*pManager, Key(5)), (Triple{0, 0, 0}));
    EXPECT_EQ(Request(*pManager, Key(5)), (Triple{0, 0, 0}));  // the same request, not a second
    EXPECT_EQ(pManager->GetPendingCount(), 1);
    EXPECT_EQ(pManager->GetRunningThreadCount(), 0);
    EXPECT_EQ(pManager->WaitForView(Key(5), nBuildTime), nullptr);
    pManager->Stop();
    EXPECT_EQ(pManager->GetPendingCount(), 0);
}

TEST_F(ViewManager, ACycleThatThrowsStillRemovesItsRequest)
{
    MakeSet(kSet, 1);
    auto pManager = std::make_unique<CBSViewManager>(&g_sPathManager);
    pManager->SetViewFileDirectory(Path("views"));
    pManager->SetAskInterval(std::chrono::milliseconds(10));
    std::atomic<int> nThrows{0};
    pManager->SetStepHook([&](int) {
        if (nThrows++ == 0)
            throw std::runtime_error("a step fails");
    });
    int64_t nBuildTime = 0;
    // Stuck in its last state, the request would keep the wait from ever
    // seeing a view.
    EXPECT_NE(Wait(*pManager, Key(), nBuildTime), nullptr);
    EXPECT_GE(nThrows.load(), 2);
}

TEST_F(ViewManager, AtMostFourProcessingThreads)
{
    for (int64_t nSet = 1; nSet <= 8; ++nSet)
        MakeSet(nSet, 1);
    auto pManager = MakeManager(8);
    int nMost = 0;
    for (int nRound = 0; nRound < 20; ++nRound) {
        for (int64_t nSet = 1; nSet <= 8; ++nSet) {
            Request(*pManager, Key(nSet));
            nMost = std::max(nMost, pManager->GetRunningThreadCount());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(nMost, CBSViewManager::kMaxThreads);
    m_Gate.Open();
    int64_t nBuildTime = 0;
    for (int64_t nSet = 1; nSet <= 8; ++nSet)
        EXPECT_NE(Wait(*pManager, Key(nSet), nBuildTime), nullptr) << nSet;
    EXPECT_LE(pManager->GetRunningThreadCount(), CBSViewManager::kMaxThreads);
}

TEST_F(ViewManager, AnIdleThreadLeavesAndTheNextRequestStartsOne)
{
    MakeSet(1, 1);
    MakeSet(2, 1);
    auto pManager = MakeManager(CBSViewManager::kCacheCapacity, false);
    pManager->SetIdleTime(std::chrono::milliseconds(50));
    int64_t nBuildTime = 0;
    ASSERT_NE(Wait(*pManager, Key(1), nBuildTime), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return pManager->GetRunningThreadCount() == 0; }, std::chrono::seconds(10)));
    ASSERT_NE(Wait(*pManager, Key(2), nBuildTime), nullptr);
}

TEST_F(ViewManager, ViewFilesAreTheOwnersAndAFailedSaveKeepsTheViewCached)
{
    MakeSet(1, 1);
    MakeSet(2, 1);
    auto pManager = MakeManager(CBSViewManager::kCacheCapacity, false);
    int64_t nBuildTime = 0;
    ASSERT_NE(Wait(*pManager, Key(1), nBuildTime), nullptr);
    const std::string sFile = SavedPath(*pManager, Key(1));
    ASSERT_FALSE(sFile.empty());
    EXPECT_EQ(std::filesystem::status(sFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // No directory for the file: the view is served from the cache alone.
    pManager->SetViewFileDirectory(Path("missing"));
    ASSERT_NE(Wait(*pManager, Key(2), nBuildTime), nullptr);
    EXPECT_TRUE(pManager->GetViewFilePath(Key(2)).empty());
    SetBrowse_Response_Msg response;
    pManager->Browse(Key(2), "App 2", response);
    EXPECT_EQ(response.m_Header.m_nViewState, kSetBrowseStateReady);
    EXPECT_EQ(response.m_Items.size(), 1u);
}

TEST_F(ViewManager, ABrowseAnswerOnTheWireEqualsHandBuiltBytes)
{
    Describe(1, 0, Desc(2, "Ab", 1700000005, 1700000004));
    Describe(1, 3, Desc(2, "Ab", 0, 0, 1));  // the application node itself: s(i) = i + 1
    auto pManager = MakeManager(CBSViewManager::kCacheCapacity, false);
    int64_t nBuildTime = 0;
    ASSERT_NE(Wait(*pManager, Key(), nBuildTime), nullptr);
    SetBrowse_Response_Msg response;
    pManager->Browse(Key(), "", response);

    auto putDouble = [](Bytes& out, double d) {
        uint64_t n = 0;
        std::memcpy(&n, &d, sizeof n);
        PutBE32(out, static_cast<uint32_t>(n >> 32));
        PutBE32(out, static_cast<uint32_t>(n));
    };
    // One item: the name, the ids, type, status, then the kinds delta,
    // library, master, plain (stored, generations, protected) and archived
    // (stored, protected, generations), the two times.
    auto putItem = [&](Bytes& out, const std::string& sName, uint32_t nEntry, uint32_t nApp, uint32_t nType,
                       uint32_t nStatus, int64_t nScale, uint32_t nChange, uint32_t nCount) {
        PutBE32(out, static_cast<uint32_t>(2 * sName.size()));
        for (char c : sName) {
            out.push_back(0);
            out.push_back(static_cast<unsigned char>(c));
        }
        while (out.size() % 4 != 0)
            out.push_back(0);
        PutBE32(out, nEntry);
        PutBE32(out, nApp);
        PutBE32(out, nType);
        PutBE32(out, nStatus);
        auto s = [&](int i) { return static_cast<double>(nScale * (i + 1)); };
        putDouble(out, s(8));
        PutBE32(out, static_cast<uint32_t>(nScale * 14));
        putDouble(out, s(3));
        putDouble(out, s(5));
        PutBE32(out, static_cast<uint32_t>(nScale * 11));
        putDouble(out, s(0));
        putDouble(out, s(7));
        PutBE32(out, static_cast<uint32_t>(nScale * 13));
        putDouble(out, s(2));
        putDouble(out, s(6));
        PutBE32(out, static_cast<uint32_t>(nScale * 12));
        putDouble(out, s(1));
        putDouble(out, s(9));
        putDouble(out, s(4));
        PutBE32(out, static_cast<uint32_t>(nScale * 15));
        PutBE32(out, nChange);
        PutBE32(out, nCount);
    };
    Bytes want;
    PutBE32(want, 100);
    PutBE32(want, 0);
    PutBE32(want, 0);
    PutBE32(want, 2);  // the item count
    putItem(want, "", static_cast<uint32_t>(nBuildTime), static_cast<uint32_t>(nBuildTime), 0, 666, 0, 0, 0);
    putItem(want, "Ab", 3, 1, 2, 0, 1, 1700000005, 1700000004);
    EXPECT_EQ(ToHex(recordcheck::WriteMessage(response, 3)), ToHex(want));
}

// The wait that may fail: a set that cannot be read ends it with the
// build's error (WaitForView would ask again for as long as it runs); a
// readable set gives its view.
TEST_F(ViewManager, AWaitThatMayFailEndsWithTheBuildsErrorOrGivesTheView)
{
    Describe(1, 0, Desc(2, "App"));
    auto pManager = MakeManager(CBSViewManager::kCacheCapacity, false);
    auto waitOrFail = [&](const BackupSetKey& key, CApiError& error) {
        int64_t nBuildTime = 0;
        auto result = std::async(std::launch::async,
                                 [&] { return pManager->WaitForViewOrFailure(key, nBuildTime, error); });
        if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            pManager->SignalStop();
            ADD_FAILURE() << "the wait never ended";
        }
        return result.get();
    };
    const BackupSetKey missing{Key().nAccountId, Key().nClientId, Key().nSetId + 70};
    CApiError missingError;
    EXPECT_EQ(waitOrFail(missing, missingError), nullptr);
    EXPECT_NE(missingError.m_nNumber, 0) << "the build's error";
    // Asked again, the set is built again and fails again.
    CApiError againError;
    EXPECT_EQ(waitOrFail(missing, againError), nullptr);
    EXPECT_NE(againError.m_nNumber, 0);

    CApiError readableError;
    EXPECT_NE(waitOrFail(Key(), readableError), nullptr);
    EXPECT_EQ(readableError.m_nNumber, 0) << readableError.m_sText;
}
