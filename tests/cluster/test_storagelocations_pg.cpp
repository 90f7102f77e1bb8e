// Loading the storage locations of the system database into the live
// storage's extended file system, on a database of the test's own on the
// test PostgreSQL server: the first load fills (rows being removed skipped,
// the first location the default, capacities without the guard, levels
// ascending; no location or a failing query changes nothing and fails with
// "QVERR_FAILED_EXTFS_INIT"), later loads merge; the usage flush writes the
// totals and the hour's storage_usage_history rows.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clustermanager.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/buildpaths.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "util/datetime.h"

namespace {

std::string Describe(const extendfs::StorageLocationInfo& l)
{
    return std::to_string(l.id) + "|" + l.path + "|" + std::to_string(l.capacity) + "|" + std::to_string(l.usedSize) +
           "|" + std::to_string(l.maxFiles) + "|" + std::to_string(l.usedFiles) + "|" + std::to_string(l.trashSize) +
           "|" + std::to_string(l.trashFiles) + "|" + std::to_string(l.extGroupId);
}

class StorageLocationLoad : public CServerDatabaseTest {
protected:
    StorageLocationLoad() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO storage_locations (id, path, total_size, guard_size, used_size, used_files, max_files, "
            "trash_size, trash_files, ext_group_id) VALUES "
            "(4, '/srv/second/', 5000, 0, 50, 5, 900, 70, 7, 3), "
            "(2, '/srv/first/', 1000, 100, 10, 2, 50, NULL, NULL, 0), "
            "(3, '/srv/leaving/', 1, 0, 0, 0, 1, 0, 0, -2)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_levels (levellim) VALUES (0.9), (0.25), (1)"));
    }
    void TearDown() override { g_sPathManager.GetExtendFS()->ClearLocations(); }

    static std::vector<std::string> Locations()
    {
        std::vector<extendfs::StorageLocationInfo> list;
        g_sPathManager.GetExtendFS()->GetLocationList(list);
        std::vector<std::string> out;
        for (const auto& l : list)
            out.push_back(Describe(l));
        return out;
    }

};

} // namespace

TEST_F(StorageLocationLoad, LocationsInIdOrderWithoutThoseBeingRemoved)
{
    CApiError error;
    ASSERT_TRUE(g_ClusterManager.LoadStorageLocations(error)) << error.m_sText;
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    ASSERT_NE(pFS->GetDefaultLocation(), nullptr);
    EXPECT_EQ(pFS->GetDefaultLocation()->GetId(), 2) << "the lowest id is the default";
    EXPECT_EQ(Locations(), (std::vector<std::string>{"2|/srv/first/|900|10|50|2|0|0|0",
                                                     "4|/srv/second/|5000|50|900|5|70|7|3"}));
    EXPECT_EQ(pFS->GetFillLevels(), (std::vector<float>{0.25f, 0.9f, 1.0f}));

    // An empty level table leaves no levels at all.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM storage_levels"));
    ASSERT_TRUE(g_ClusterManager.LoadStorageLocations(error)) << error.m_sText;
    EXPECT_TRUE(pFS->GetFillLevels().empty());
}

// The start-up fill (the file system holds no location) changes nothing
// unless both tables are read and a location is left.
TEST_F(StorageLocationLoad, NoLocationOrAFailingQueryChangesNothing)
{
    CApiError error;
    ASSERT_TRUE(g_ClusterManager.LoadStorageLocations(error)) << error.m_sText;
    const std::vector<std::string> loaded = Locations();
    const std::vector<float> levels = g_sPathManager.GetExtendFS()->GetFillLevels();
    const int64_t nExpected = CTranslatedLocalizedString("QVERR_FAILED_EXTFS_INIT").m_nNumber;

    // Each breakage stays for the next one, which fails for its own reason.
    const char* const breakages[] = {
        "DROP TABLE storage_levels",                       // locations read, levels not
        "UPDATE storage_locations SET ext_group_id = -2",  // only locations being removed
        "DELETE FROM storage_locations",
        "ALTER TABLE storage_locations RENAME TO storage_locations_gone",
    };
    for (const char* pszBreak : breakages) {
        ASSERT_TRUE(m_Db.Exec(pszBreak)) << pszBreak;
        g_sPathManager.GetExtendFS()->ClearLocations();
        g_sPathManager.GetExtendFS()->SetFillLevels(levels);
        CApiError failure;
        EXPECT_FALSE(g_ClusterManager.LoadStorageLocations(failure)) << pszBreak;
        EXPECT_EQ(failure.m_nNumber, nExpected) << pszBreak << ": " << failure.m_sText;
        EXPECT_EQ(failure.m_nType, 0x301);
        EXPECT_TRUE(Locations().empty()) << pszBreak;
        EXPECT_EQ(g_sPathManager.GetExtendFS()->GetFillLevels(), levels) << pszBreak;
    }
}

// Once loaded, a load merges: the records stay (files opened on them keep
// working), rows being removed and rows gone leave them loaded, and a
// failing query fails without changing them.
TEST_F(StorageLocationLoad, LaterLoadsMergeIntoTheLoadedSet)
{
    CApiError error;
    ASSERT_TRUE(g_ClusterManager.LoadStorageLocations(error)) << error.m_sText;
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    const int64_t nCounter = pFS->GetChangeCounter();
    extendfs::CStorageLocation* pDefault = pFS->GetDefaultLocation();
    pDefault->UpdateData(1, 1);

    ASSERT_TRUE(m_Db.Exec("UPDATE storage_locations SET max_files = 51, used_size = 0 WHERE id = 2"));
    ASSERT_TRUE(m_Db.Exec("UPDATE storage_locations SET ext_group_id = 0 WHERE id = 3"));
    ASSERT_TRUE(m_Db.Exec("DELETE FROM storage_locations WHERE id = 4"));
    ASSERT_TRUE(g_ClusterManager.LoadStorageLocations(error)) << error.m_sText;
    EXPECT_EQ(Locations(), (std::vector<std::string>{"2|/srv/first/|900|11|51|3|0|0|0",
                                                     "3|/srv/leaving/|1|0|1|0|0|0|0",
                                                     "4|/srv/second/|5000|50|900|5|70|7|3"}));
    EXPECT_EQ(pFS->GetDefaultLocation(), pDefault);
    EXPECT_EQ(pFS->GetChangeCounter(), nCounter);

    ASSERT_TRUE(m_Db.Exec("ALTER TABLE storage_locations RENAME TO storage_locations_gone"));
    CApiError failure;
    EXPECT_FALSE(g_ClusterManager.LoadStorageLocations(failure));
    EXPECT_EQ(failure.m_nNumber, CTranslatedLocalizedString("QVERR_FAILED_EXTFS_INIT").m_nNumber);
    EXPECT_EQ(Locations().size(), 3u);
}

// First loads that meet (a posted reload and the start of a service run)
// fill the empty set once; the other merges into that set, and the flush
// reading and taking the usage meanwhile meets only live records.
TEST_F(StorageLocationLoad, FirstLoadsThatMeetFillOnceWhileTheFlushRuns)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    for (int nRound = 0; nRound < 10; ++nRound) {
        pFS->ClearLocations();
        const int64_t nCounter = pFS->GetChangeCounter();
        std::atomic<int> nStarted{0};
        std::atomic<int> nLoading{2};
        std::atomic<int> nFailed{0};
        auto load = [&] {
            ++nStarted;
            while (nStarted.load() < 3)
                std::this_thread::yield();
            CApiError error;
            if (!g_ClusterManager.LoadStorageLocations(error))
                ++nFailed;
            --nLoading;
        };
        std::thread first(load);
        std::thread second(load);
        ++nStarted;
        // The flush's reading and taking of the usage; its writes follow
        // the loads, which would otherwise keep waiting for a free pooled
        // connection.
        while (nLoading.load() > 0) {
            std::vector<extendfs::LocationUsageDelta> deltas;
            pFS->TakeUsageDeltas(deltas);
            pFS->ReturnUsageDeltas(deltas);
            Locations();
        }
        first.join();
        second.join();
        CApiError flushError;
        EXPECT_TRUE(g_ClusterManager.UpdateStorageLocationUsage(flushError)) << flushError.m_sText;
        EXPECT_EQ(nFailed.load(), 0) << "round " << nRound;
        EXPECT_EQ(pFS->GetChangeCounter(), nCounter + 2) << "one fill in round " << nRound;
        ASSERT_EQ(Locations(), (std::vector<std::string>{"2|/srv/first/|900|10|50|2|0|0|0",
                                                         "4|/srv/second/|5000|50|900|5|70|7|3"}))
            << "round " << nRound;
        ASSERT_NE(pFS->GetDefaultLocation(), nullptr);
        EXPECT_EQ(pFS->GetDefaultLocation()->GetId(), 2);
    }
}

// The usage that the extended file system counted goes back into each
// loaded location's row; rows it did not load stay as they were.
TEST_F(StorageLocationLoad, UsageIsWrittenBackToTheLoadedLocations)
{
    CApiError error;
    ASSERT_TRUE(g_ClusterManager.LoadStorageLocations(error)) << error.m_sText;
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    extendfs::CStorageLocation* pFirst = pFS->FindLocation(2, error);
    extendfs::CStorageLocation* pSecond = pFS->FindLocation(4, error);
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);
    pFirst->UpdateData(5000000000, 3); // sizes beyond 32 bits
    pSecond->UpdateData(-20, -1);

    ASSERT_TRUE(g_ClusterManager.UpdateStorageLocationUsage(error)) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT id, used_size, used_files, trash_size, trash_files FROM storage_locations "
                         "ORDER BY id"),
              "2|5000000010|5|0|0\n3|0|0|0|0\n4|30|4|70|7\n");
}

TEST_F(StorageLocationLoad, UsageWriteFailsWithTheDatabasesError)
{
    CApiError error;
    ASSERT_TRUE(g_ClusterManager.LoadStorageLocations(error)) << error.m_sText;
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE storage_locations RENAME COLUMN trash_files TO gone"));
    EXPECT_FALSE(g_ClusterManager.UpdateStorageLocationUsage(error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_FALSE(error.m_sText.empty());
}

// Each flush adds every location's changes to its row of the hour (time:
// the hour's last second) and sets the totals; the next hour gets a row of
// its own.
TEST_F(StorageLocationLoad, FlushesOfOneHourAddUpInTheHoursHistoryRow)
{
    CApiError error;
    ASSERT_TRUE(g_ClusterManager.LoadStorageLocations(error)) << error.m_sText;
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    extendfs::CStorageLocation* pFirst = pFS->FindLocation(2, error);
    ASSERT_NE(pFirst, nullptr);
    const time_t tHour = static_cast<time_t>(GetPeriodBoundary(PeriodUnitHour, true, time(nullptr)));
    const std::string sSlot = std::to_string(tHour + 3599);
    const std::string sNextSlot = std::to_string(tHour + 3600 + 3599);
    const char* const kHistory =
        "SELECT id, time, online_size_add, online_size_del, online_size_total, online_file_add, online_file_del, "
        "online_file_total, trash_size_add, trash_size_del, trash_size_total, trash_file_add, trash_file_del, "
        "trash_file_total FROM storage_usage_history ORDER BY time, id";

    pFirst->UpdateData(1000, 2);
    pFirst->UpdateData(-300, -1);
    extendfs::LocationUsageDelta trashed;
    trashed.id = 2;
    trashed.trashFilesAdded = 1;
    trashed.trashSizeAdded = 200;
    pFS->ApplyLocationUsage({trashed});
    ASSERT_TRUE(g_ClusterManager.UpdateStorageLocationUsage(error, tHour + 10)) << error.m_sText;
    EXPECT_EQ(m_Db.Query(kHistory), "2|" + sSlot + "|1000|300|710|2|1|3|200|0|200|1|0|1\n" +
                                        "4|" + sSlot + "|0|0|50|0|0|5|0|0|70|0|0|7\n")
        << "a location without changes gets its row too";

    pFirst->UpdateData(5000000000, 1);
    pFirst->RemoveFromTrash(50, 1);
    ASSERT_TRUE(g_ClusterManager.UpdateStorageLocationUsage(error, tHour + 3599)) << error.m_sText;
    const std::string sFirstRow = "2|" + sSlot + "|5000001000|300|5000000710|3|1|4|200|50|150|1|1|0\n";
    EXPECT_EQ(m_Db.Query(kHistory), sFirstRow + "4|" + sSlot + "|0|0|50|0|0|5|0|0|70|0|0|7\n");

    ASSERT_TRUE(g_ClusterManager.UpdateStorageLocationUsage(error, tHour + 3600)) << error.m_sText;
    EXPECT_EQ(m_Db.Query(kHistory), sFirstRow + "4|" + sSlot + "|0|0|50|0|0|5|0|0|70|0|0|7\n" + "2|" +
                                        sNextSlot + "|0|0|5000000710|0|0|4|0|0|150|0|0|0\n" + "4|" + sNextSlot +
                                        "|0|0|50|0|0|5|0|0|70|0|0|7\n");
    // What the rows add and take away is what the totals moved by.
    EXPECT_EQ(m_Db.Query("SELECT sum(online_size_add - online_size_del), sum(online_file_add - online_file_del), "
                         "sum(trash_size_add - trash_size_del), sum(trash_file_add - trash_file_del) "
                         "FROM storage_usage_history WHERE id = 2"),
              "5000000700|2|150|0\n");
}

TEST_F(StorageLocationLoad, AFailedHistoryRowFailsTheFlushButNotTheTotals)
{
    CApiError error;
    ASSERT_TRUE(g_ClusterManager.LoadStorageLocations(error)) << error.m_sText;
    g_sPathManager.GetExtendFS()->FindLocation(4, error)->UpdateData(7, 1);
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE storage_usage_history RENAME COLUMN trash_file_del TO gone"));
    EXPECT_FALSE(g_ClusterManager.UpdateStorageLocationUsage(error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_EQ(m_Db.Query("SELECT id, used_size, used_files FROM storage_locations ORDER BY id"),
              "2|10|2\n3|0|0\n4|57|6\n");
}

// A leaf node's changes belong to the director: its flush writes nothing
// and keeps them pending.
TEST_F(StorageLocationLoad, ALeafNodeWritesNothing)
{
    CApiError error;
    ASSERT_TRUE(g_ClusterManager.LoadStorageLocations(error)) << error.m_sText;
    extendfs::CStorageLocation* pFirst = g_sPathManager.GetExtendFS()->FindLocation(2, error);
    pFirst->UpdateData(5, 1);
    g_ClusterManager.SetClusterConfiguration(2, {"node-a", "node-b"});
    const bool bFlushed = g_ClusterManager.UpdateStorageLocationUsage(error);
    g_ClusterManager.SetClusterConfiguration(0, {});
    EXPECT_TRUE(bFlushed) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM storage_usage_history"), "0\n");
    EXPECT_EQ(m_Db.Query("SELECT used_size FROM storage_locations WHERE id = 2"), "10\n");
    EXPECT_EQ(pFirst->TakeDeltas().sizeAdded, 5);
}
