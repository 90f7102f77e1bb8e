// The storage scan over a real location of the live storage, run by the real
// activity manager on the test PostgreSQL: the totals against an independent
// count with any number of workers, links never followed (a loop ends),
// paths too long and an unreadable start that keep the old figures, a stop
// at any point of the walk that keeps them too, and the start's refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "activity/maintenance/storagescanactivity.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "common/serverstoragefixture.h"
#include "common/tempdir.h"
#include "extendfs/storagelocation.h"
#include "system/chain/activitymanager.h"

namespace {

namespace fs = std::filesystem;

struct Count {
    int64_t entries = 0;
    int64_t bytes = 0;
};

// Every entry below the directory (not itself), links as themselves.
Count CountBelow(const std::string& sDir)
{
    Count c;
    for (auto it = fs::recursive_directory_iterator(sDir); it != fs::recursive_directory_iterator(); ++it) {
        ++c.entries;
        if (it->is_symlink())
            continue;
        if (it->is_regular_file())
            c.bytes += static_cast<int64_t>(it->file_size());
    }
    return c;
}

// Answers every stop test from its nth on (0: never) as stopped, counting
// the tests; with several workers the tests of all of them count.  (A real
// stop comes from another thread: Stop's wake takes the pool's mutex,
// which a test under it must not.)
class CScanStopAtTest : public CQvStorageScan {
public:
    CScanStopAtTest(const std::string& sRoot, int32_t nWorkers, int nAt)
        : CQvStorageScan(sRoot, 1, nWorkers, nullptr), m_nAt(nAt)
    {
    }
    bool IsStopRequested() override
    {
        if (++m_nTests == m_nAt)
            m_bStopped = true;
        return m_bStopped || CQvStorageScan::IsStopRequested();
    }
    int Tests() const { return m_nTests; }

private:
    const int m_nAt;
    std::atomic<int> m_nTests{0};
    std::atomic<bool> m_bStopped{false};
};

class StorageScanPg : public CServerStorageTest {
protected:
    StorageScanPg() : CServerStorageTest("qvstoragescan_", true, {}) {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        fs::create_directories(Data());
        fs::create_directories(Path("loc1/trash/x"));
        m_pLocation = new extendfs::CStorageLocation(1, Path("loc1"), 1000000, 1LL << 40, 77, 7777, 3, 33, 0);
        m_Locations.Use({m_pLocation});
    }
    void TearDown() override
    {
        m_Activities.StopAllActivities(5, "end of test");
        m_Activities.WaitForActivities();
        CServerStorageTest::TearDown();
    }
    std::string Data() const { return Path("loc1/data"); }
    void Put(const std::string& sRel, size_t nSize)
    {
        const fs::path p = Data() + "/" + sRel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(nSize, 'x');
    }
    // A tree of a few hundred files in directories up to five levels deep,
    // some of them empty.
    void BuildTree()
    {
        std::mt19937 random(46);
        for (int n = 0; n < 300; ++n) {
            std::string sRel;
            const int nDepth = static_cast<int>(random() % 5);
            for (int d = 0; d < nDepth; ++d)
                sRel += "d" + std::to_string(random() % 4) + "/";
            Put(sRel + "f" + std::to_string(n), random() % 5000);
        }
        fs::create_directories(Data() + "/empty/deeper/deepest");
    }
    std::shared_ptr<CQvStorageScan> RunScan(int32_t nWorkers, const std::string& sRoot = "")
    {
        CApiError error;
        std::shared_ptr<CQvStorageScan> pScan;
        EXPECT_TRUE(StartStorageScanActivity(m_Activities, 1, sRoot, nWorkers, false, error, &pScan))
            << error.m_sText;
        m_Activities.WaitForActivities();
        return pScan;
    }
    void ExpectFigures(int64_t nFiles, int64_t nSize)
    {
        EXPECT_EQ(m_pLocation->GetUsedFiles(), nFiles);
        EXPECT_EQ(m_pLocation->GetUsedSize(), nSize);
        // The trash figures are never the scan's.
        EXPECT_EQ(m_pLocation->GetTrashFiles(), 3);
        EXPECT_EQ(m_pLocation->GetTrashSize(), 33);
    }

    CActivityManager m_Activities;
    extendfs::CStorageLocation* m_pLocation = nullptr;
};

TEST_F(StorageScanPg, EveryWorkerCountGivesTheRecount)
{
    BuildTree();
    const Count expected = CountBelow(Data());
    ASSERT_GT(expected.entries, 300);
    for (int32_t nWorkers : {0, -3, 1, 2, 7}) {
        SCOPED_TRACE(nWorkers);
        m_pLocation->SetUsage(1, 1);
        std::shared_ptr<CQvStorageScan> pScan = RunScan(nWorkers);
        ASSERT_NE(pScan, nullptr);
        EXPECT_EQ(pScan->GetItemCount(), expected.entries);
        EXPECT_EQ(static_cast<int64_t>(pScan->GetByteTotal()), expected.bytes);
        EXPECT_EQ(pScan->GetErrorCount(), 0);
        EXPECT_TRUE(pScan->StoredFigures());
        EXPECT_EQ(pScan->GetCompletionCode(), kCompletionClean);
        ExpectFigures(expected.entries, expected.bytes);
    }

    // An empty data directory stores zeros.
    fs::remove_all(Data());
    fs::create_directories(Data());
    RunScan(2);
    ExpectFigures(0, 0);
}

TEST_F(StorageScanPg, LinksAreCountedAsThemselvesAndNeverFollowed)
{
    Put("a/b/f", 100);
    // A loop back to the location's root and a link to a large tree outside.
    fs::create_directory_symlink(Path("loc1"), Data() + "/a/b/up");
    fs::create_directories(Path("outside/big"));
    std::ofstream(Path("outside/big/file"), std::ios::binary) << std::string(50000, 'y');
    fs::create_directory_symlink(Path("outside"), Data() + "/a/out");
    fs::create_symlink(Data() + "/a/b/f", Data() + "/a/flink");
    std::shared_ptr<CQvStorageScan> pScan = RunScan(3);
    ASSERT_NE(pScan, nullptr);
    // a, a/b, a/b/f, a/b/up, a/out, a/flink.
    EXPECT_EQ(pScan->GetItemCount(), 6);
    EXPECT_EQ(pScan->GetByteTotal(), 100);
    EXPECT_EQ(pScan->GetErrorCount(), 0);
    ExpectFigures(6, 100);
}

// The location's data directory may itself be a link (to a mounted
// volume): the start is walked through it, links below it never are.
TEST_F(StorageScanPg, ADataDirectoryThatIsALinkIsWalked)
{
    Put("a/f", 40);
    fs::rename(Data(), Path("volume"));
    fs::create_directory_symlink(Path("volume"), Data());
    fs::create_directory_symlink(Path("volume/a"), Path("volume/alink"));
    std::shared_ptr<CQvStorageScan> pScan = RunScan(2);
    ASSERT_NE(pScan, nullptr);
    // a, a/f, alink.
    EXPECT_EQ(pScan->GetItemCount(), 3);
    EXPECT_EQ(pScan->GetErrorCount(), 0);
    EXPECT_TRUE(pScan->StoredFigures());
    ExpectFigures(3, 40);
}

TEST_F(StorageScanPg, AnythingLeftUnreadKeepsTheOldFigures)
{
    Put("short/f", 10);
    // A directory chain whose deepest entry's path passes 1023 bytes.
    std::string sRel = "long";
    while (Data().size() + 1 + sRel.size() + 60 < 1023)
        sRel += "/" + std::string(50, 'n');
    Put(sRel + "/" + std::string(80, 'f'), 5);
    std::shared_ptr<CQvStorageScan> pScan = RunScan(1);
    ASSERT_NE(pScan, nullptr);
    EXPECT_FALSE(pScan->WasComplete());
    EXPECT_FALSE(pScan->StoredFigures());
    CApiError last;
    pScan->GetLastError(last);
    EXPECT_GE(pScan->GetErrorCount(), 1);
    EXPECT_EQ(pScan->GetWarningCount(), 1);
    ExpectFigures(77, 7777);

    // The start directory gone: an error, and still nothing stored.
    fs::remove_all(Data());
    pScan = RunScan(0);
    ASSERT_NE(pScan, nullptr);
    EXPECT_EQ(pScan->GetItemCount(), 0);
    EXPECT_EQ(pScan->GetErrorCount(), 1);
    EXPECT_FALSE(pScan->StoredFigures());
    ExpectFigures(77, 7777);
}

// A stop anywhere in the walk (one worker or several): the totals so far in
// the monitor, the location's old figures kept whole, and the next run
// stores the recount.
TEST_F(StorageScanPg, AStopMidScanKeepsTheOldFigures)
{
    BuildTree();
    const Count expected = CountBelow(Data());
    for (int32_t nWorkers : {0, 3}) {
        int nTests = 0;
        {
            auto pCounting = std::make_shared<CScanStopAtTest>(Path("loc1"), nWorkers, 0);
            CApiError error;
            ASSERT_TRUE(m_Activities.StartActivity(pCounting, error)) << error.m_sText;
            m_Activities.WaitForActivities();
            ASSERT_TRUE(pCounting->StoredFigures());
            nTests = pCounting->Tests();
            ASSERT_GT(nTests, expected.entries);
        }
        const int nStep = std::max(1, nTests / 20);
        for (int nAt = 1; nAt < nTests * 3 / 4; nAt += nStep) {
            SCOPED_TRACE(std::to_string(nWorkers) + " workers, stopped at test " + std::to_string(nAt));
            m_pLocation->SetUsage(77, 7777);
            auto pStopped = std::make_shared<CScanStopAtTest>(Path("loc1"), nWorkers, nAt);
            CApiError error;
            ASSERT_TRUE(m_Activities.StartActivity(pStopped, error)) << error.m_sText;
            m_Activities.WaitForActivities();
            // Workers test the stop also while they wait for work, so a run
            // of several may end before its nth test: then nothing stopped.
            if (pStopped->Tests() < nAt) {
                ASSERT_GT(nWorkers, 0);
                continue;
            }
            EXPECT_FALSE(pStopped->StoredFigures());
            EXPECT_LE(pStopped->GetItemCount(), expected.entries);
            ExpectFigures(77, 7777);
        }
        std::shared_ptr<CQvStorageScan> pScan = RunScan(nWorkers);
        ASSERT_NE(pScan, nullptr);
        ExpectFigures(expected.entries, expected.bytes);
    }
}

TEST_F(StorageScanPg, TheRootComesFromTheLocationTable)
{
    Put("f", 3);
    CApiError error;
    // Another root, an unknown location: refused, nothing started.
    struct Case {
        int64_t nLocation;
        std::string sRoot;
        const char* pszKey;
    } const cases[] = {
        {1, Path("other"), "QVERR_STORAGE_SCAN_ROOT_MISMATCH"},
        {1, Path("loc1/data"), "QVERR_STORAGE_SCAN_ROOT_MISMATCH"},
        {9, Path("loc1"), "QVERR_INVALID_STORAGE_LOCATION_ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sRoot);
        error.Clear();
        std::shared_ptr<CQvStorageScan> pScan;
        EXPECT_FALSE(StartStorageScanActivity(m_Activities, c.nLocation, c.sRoot, 0, false, error, &pScan));
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
        EXPECT_EQ(pScan, nullptr);
    }
    ExpectFigures(77, 7777);
    // The root with or without its separator, or none given; with the lock.
    for (const std::string& sRoot : {Path("loc1"), Path("loc1") + "/", std::string()}) {
        std::shared_ptr<CQvStorageScan> pScan;
        ASSERT_TRUE(StartStorageScanActivity(m_Activities, 1, sRoot, 0, true, error, &pScan)) << error.m_sText;
        EXPECT_TRUE(pScan->HoldsLock());
        m_Activities.WaitForActivities();
        EXPECT_EQ(pScan->GetRootPath(), Path("loc1") + "/");
        // The description is the root exactly as asked.
        EXPECT_EQ(pScan->GetDescription(), sRoot.empty() ? Path("loc1") + "/" : sRoot);
        ExpectFigures(1, 3);
        m_pLocation->SetUsage(77, 7777);
    }
}

}  // namespace
