// Loading the storage locations of the system database into the live
// storage's extended file system, on a database of the test's own on the
// test PostgreSQL server: rows being removed are skipped, the first location
// is the default, capacities leave out the guard, the fill levels come
// ascending; no location or a failing query changes nothing and fails with
// "QVERR_FAILED_EXTFS_INIT".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster/clustermanager.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/buildpaths.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"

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
        CApiError failure;
        EXPECT_FALSE(g_ClusterManager.LoadStorageLocations(failure)) << pszBreak;
        EXPECT_EQ(failure.m_nNumber, nExpected) << pszBreak << ": " << failure.m_sText;
        EXPECT_EQ(failure.m_nType, 0x301);
        EXPECT_EQ(Locations(), loaded) << pszBreak;
        EXPECT_EQ(g_sPathManager.GetExtendFS()->GetFillLevels(), levels) << pszBreak;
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
