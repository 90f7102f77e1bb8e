// Storage retirement end to end: the server started as scripts/run.sh
// starts it backs up a real tree twice onto its one location; then, with
// the server stopped for them, a second location joins, the first is
// retired as an older server left a retirement (one row for the location, the runtime
// upgrade level before the pieces' step) and the limit of running
// retirements is set.  At the next start the upgrade scans the location
// into its pieces and the maintenance pass starts the retirements, each
// ending one the next, until the work list is empty.  Then, with the server
// stopped, the retired location holds no stored file, and every file's
// newest generation restores byte for byte through both locations.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/backupclient/clienttree.h"
#include "extendfs/extfspath.h"
#include "extendfs/storagelocation.h"
#include "roundtripfixture.h"

namespace roundtrip_pg {

using namespace backupclient;

// The maintenance pass every 2 s, so the retirements start at once.
class RetireStorageRoundTripTest : public RoundTripFixture {
protected:
    RetireStorageRoundTripTest() : RoundTripFixture(2) {}

    // Stored files (not link files, not labels) below a location's data
    // folder; none when the folder has gone.
    static int64_t StoredFilesBelow(const std::string& sRoot)
    {
        const std::filesystem::path data = std::filesystem::path(sRoot) / "data";
        std::error_code ec;
        if (!std::filesystem::exists(data, ec))
            return 0;
        int64_t n = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(data))
            n += entry.is_regular_file() && !extendfs::IsLinkFileName(entry.path().filename().string()) ? 1 : 0;
        return n;
    }
};

TEST_F(RetireStorageRoundTripTest, ARetiredLocationEmptiesAndEveryBackupStillRestores)
{
    STreeShape shape;
    shape.nSmallFiles = 400;
    shape.nLargeFiles = 1;
    shape.nLargeBytes = LargeFileBytesSetting(1 << 20);
    shape.nDepth = 12;
    std::string sWhy;
    const std::string sTree = Path("tree");
    ASSERT_TRUE(MakeTree(sTree, shape, sWhy)) << sWhy;
    CTreeBackup tree(sTree, Path("client-cache"), PatternKey(0x33, 29), kCodeZlib);
    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;
    SRunResult first, second;
    tree.SetFilesInFlight(16);
    Session(tree, nFirst, first);
    ASSERT_FALSE(HasFatalFailure());
    STreeChange change;
    ASSERT_TRUE(ChangeTree(sTree, 2, change, sWhy)) << sWhy;
    Session(tree, nFirst + 1800, second);
    ASSERT_FALSE(HasFatalFailure());

    // The changes go in while the server runs (its cluster stops with it);
    // it reads none of them before its next start.
    std::string sRoot1 = Query("SELECT path FROM storage_locations WHERE id = 1");
    while (!sRoot1.empty() && (sRoot1.back() == '\n' || sRoot1.back() == '/'))
        sRoot1.pop_back();
    const int64_t nStoredBefore = StoredFilesBelow(sRoot1);
    ASSERT_GT(nStoredBefore, 0);
    const std::string sRoot2 = m_sRun + "/backup2";
    for (const char* pszFolder : {"/data", "/tmp", "/trash"})
        std::filesystem::create_directories(sRoot2 + pszFolder);
    ASSERT_TRUE(Sql("INSERT INTO storage_locations (id, path, total_size, guard_size, max_files, ext_group_id) "
                    "VALUES (2, '" + sRoot2 + "/', 1099511627776, 0, 10000000, 0)"));
    ASSERT_TRUE(Sql("UPDATE storage_locations SET ext_group_id = -1 WHERE id = 1"));
    // The new location's label is written at the start.
    ASSERT_TRUE(Sql("UPDATE qv_config SET cfg_value = '0' WHERE cfg_id = -18"));
    // One retirement at a time: a folder's piece never waits for the lock
    // of a set below it (that wait is 60 s; the starter's cases show it).
    ASSERT_TRUE(Sql("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (-22, '1') "
                    "ON CONFLICT (cfg_id) DO UPDATE SET cfg_value = '1'"));
    ASSERT_TRUE(Sql("INSERT INTO retire_storage VALUES (1, 0, 0, 0)"));
    ASSERT_TRUE(Sql("UPDATE qv_config SET cfg_value = '8' WHERE cfg_id = -11"));
    StopServer();

    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(QueryBecomes("SELECT cfg_value FROM qv_config WHERE cfg_id = -11", "10", std::chrono::seconds(60)));
    EXPECT_TRUE(QueryBecomes("SELECT count(*) FROM retire_storage", "0", std::chrono::seconds(120)))
        << Query("SELECT * FROM retire_storage");
    // Every retirement ended done: no event of a retirement's failure.
    const std::string sRetireEvents =
        "FROM event_log WHERE ex_text LIKE 'RetireStorage%' OR ex_text LIKE 'Runtime DB upgrade 8%'";
    EXPECT_EQ(Query("SELECT count(*) " + sRetireEvents), "0")
        << Query("SELECT error, ev_text, ex_long, ex_text " + sRetireEvents);
    StopServer();

    EXPECT_EQ(StoredFilesBelow(sRoot1), 0);
    EXPECT_GE(StoredFilesBelow(sRoot2), nStoredBefore);
    m_Locations.Use({new extendfs::CStorageLocation(1, sRoot1, CLiveLocations::kMaxFiles, CLiveLocations::kCapacity,
                                                    0, 0, 0, 0, -1),
                     new extendfs::CStorageLocation(2, sRoot2, CLiveLocations::kMaxFiles, CLiveLocations::kCapacity,
                                                    0, 0, 0, 0, 0)});
    ExpectNewestGenerationsRestoreHere(tree, sTree, Path("restored"));
    m_Locations.Clear();
}

}  // namespace roundtrip_pg
