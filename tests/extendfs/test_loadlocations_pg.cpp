// The manager's storage locations from the system database: the start-up
// fill replaces the set, the reload merges the table into it (limits and
// groups only, new rows appended, nothing removed, the change counter and
// open files untouched).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/pgtestfixture.h"
#include "common/tempdir.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"

using extendfs::CStorageLocation;

namespace loadlocations_test {

class LoadLocations : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Dir.IsCreated());
        ShadowTable("storage_locations");
        ShadowTable("storage_levels");
    }

    std::string Root(int64_t nId)
    {
        const std::string sRoot = m_Dir.Path("loc" + std::to_string(nId)) + "/";
        std::filesystem::create_directories(sRoot + "data");
        return sRoot;
    }
    void AddRow(int64_t nId, int64_t nTotal, int64_t nGuard, int64_t nUsed, int64_t nFiles, int64_t nMax,
                const std::string& sTrash, int64_t nGroup)
    {
        Exec("INSERT INTO storage_locations (id, path, total_size, guard_size, used_size, used_files, max_files, "
             "trash_size, trash_files, ext_group_id) VALUES (" +
             std::to_string(nId) + ", '" + Root(nId) + "', " + std::to_string(nTotal) + ", " +
             std::to_string(nGuard) + ", " + std::to_string(nUsed) + ", " + std::to_string(nFiles) + ", " +
             std::to_string(nMax) + ", " + sTrash + ", " + sTrash + ", " + std::to_string(nGroup) + ")");
    }

    // Each location as "id|capacity|used size|max files|used files|trash
    // size|trash files|group", and whether its root is the row's.
    std::vector<std::string> Locations()
    {
        std::vector<extendfs::StorageLocationInfo> list;
        m_FS.GetLocationList(list);
        std::vector<std::string> out;
        for (const auto& l : list) {
            EXPECT_EQ(l.path, m_Dir.Path("loc" + std::to_string(l.id)) + "/");
            out.push_back(std::to_string(l.id) + "|" + std::to_string(l.capacity) + "|" + std::to_string(l.usedSize) +
                          "|" + std::to_string(l.maxFiles) + "|" + std::to_string(l.usedFiles) + "|" +
                          std::to_string(l.trashSize) + "|" + std::to_string(l.trashFiles) + "|" +
                          std::to_string(l.extGroupId));
        }
        return out;
    }
    CStorageLocation* Find(int64_t nId)
    {
        CApiError error;
        return m_FS.FindLocation(nId, error);
    }

    CTestDir m_Dir{"qvloadloc_"};
    extendfs::CExtendFSManager m_FS;
};

TEST_F(LoadLocations, FillTakesEveryRowButTheDeletedOnes)
{
    AddRow(4, 5000, 0, 50, 5, 900, "70", 3);
    AddRow(2, 1000, 100, 10, 2, 50, "NULL", 0);
    AddRow(3, 1, 0, 0, 0, 1, "0", CStorageLocation::kDeletedGroup);
    Exec("INSERT INTO storage_levels (levellim) VALUES (0.9), (0.25)");
    CApiError error;
    ASSERT_TRUE(m_FS.FillStorageLocations(error)) << error.m_sText;
    EXPECT_EQ(Locations(), (std::vector<std::string>{"2|900|10|50|2|0|0|0", "4|5000|50|900|5|70|70|3"}));
    ASSERT_NE(m_FS.GetDefaultLocation(), nullptr);
    EXPECT_EQ(m_FS.GetDefaultLocation()->GetId(), 2);
    EXPECT_EQ(m_FS.GetChangeCounter(), 3) << "the fill replaces the set";
    EXPECT_EQ(m_FS.GetFillLevels(), (std::vector<float>{0.25f, 0.9f}));

    // Only deleted rows: nothing is built, nothing changes.
    Exec("UPDATE storage_locations SET ext_group_id = -2");
    CApiError failure;
    EXPECT_FALSE(m_FS.FillStorageLocations(failure));
    EXPECT_EQ(failure.m_nNumber, extendfs::KeyNumber("QVERR_FAILED_EXTFS_INIT"));
    EXPECT_NE(failure.m_sText.find("no storage location"), std::string::npos) << failure.m_sText;
    EXPECT_EQ(Locations().size(), 2u);
    EXPECT_EQ(m_FS.GetChangeCounter(), 3);
}

// What a reload takes from the table and what it leaves, case by case.
TEST_F(LoadLocations, ReloadMergesLimitsAndAppendsNewRows)
{
    AddRow(1, 1000, 100, 10, 2, 50, "NULL", 0);  // limits change; memory totals win
    AddRow(2, 2000, 0, 20, 3, 60, "5", 0);       // its row disappears
    AddRow(3, 3000, 0, 30, 4, 70, "0", 0);       // becomes deleted: stays loaded
    AddRow(5, 1, 0, 0, 0, 1, "0", -2);           // deleted, then back in use
    Exec("INSERT INTO storage_levels (levellim) VALUES (0.5)");
    CApiError error;
    ASSERT_TRUE(m_FS.FillStorageLocations(error)) << error.m_sText;
    CStorageLocation* pFirst = Find(1);
    ASSERT_NE(pFirst, nullptr);
    pFirst->UpdateData(500, 4);
    const int64_t nCounter = m_FS.GetChangeCounter();

    Exec("UPDATE storage_locations SET max_files = 77, total_size = 4100, used_size = 999999, used_files = 88, "
         "trash_size = 123, trash_files = 12, ext_group_id = 7, path = '/elsewhere/' WHERE id = 1");
    Exec("DELETE FROM storage_locations WHERE id = 2");
    Exec("UPDATE storage_locations SET ext_group_id = -2 WHERE id = 3");
    Exec("UPDATE storage_locations SET ext_group_id = 0, total_size = 100 WHERE id = 5");
    AddRow(6, 600, 0, 6, 1, 16, "NULL", -2);
    AddRow(4, 400, 0, 4, 1, 14, "NULL", 2);
    Exec("DELETE FROM storage_levels");
    Exec("INSERT INTO storage_levels (levellim) VALUES (0.8), (0.3)");

    ASSERT_TRUE(m_FS.LoadStorageLocations(error)) << error.m_sText;
    EXPECT_EQ(Locations(), (std::vector<std::string>{
                               "1|4000|510|77|6|0|0|7",      // limits and group from the row, totals kept
                               "2|2000|20|60|3|5|5|0",       // row gone: unchanged
                               "3|3000|30|70|4|0|0|-2",      // group -2 taken, still loaded
                               "4|400|4|14|1|0|0|2",         // new row appended
                               "5|100|0|1|0|0|0|0",          // no longer deleted: appended
                           }));
    EXPECT_EQ(Find(1), pFirst) << "loaded records stay where they are";
    EXPECT_EQ(m_FS.GetDefaultLocation(), pFirst);
    EXPECT_EQ(m_FS.GetChangeCounter(), nCounter);
    EXPECT_EQ(m_FS.GetFillLevels(), (std::vector<float>{0.3f, 0.8f}));
    // The pending changes stay for the flush.
    EXPECT_EQ(pFirst->TakeDeltas().sizeAdded, 500);

    // A second reload of the same table changes nothing.
    ASSERT_TRUE(m_FS.LoadStorageLocations(error)) << error.m_sText;
    EXPECT_EQ(Locations().size(), 5u);
    EXPECT_EQ(m_FS.GetChangeCounter(), nCounter);
}

TEST_F(LoadLocations, ReloadFailuresKeepWhatIsLoaded)
{
    AddRow(1, 1000, 0, 10, 2, 50, "NULL", 0);
    Exec("INSERT INTO storage_levels (levellim) VALUES (0.5)");
    CApiError error;
    ASSERT_TRUE(m_FS.FillStorageLocations(error)) << error.m_sText;
    const int64_t nExpected = extendfs::KeyNumber("QVERR_FAILED_EXTFS_INIT");

    // The levels cannot be read: the merge stands, the levels stay.
    Exec("UPDATE storage_locations SET max_files = 99");
    Exec("ALTER TABLE storage_levels RENAME COLUMN levellim TO gone");
    CApiError levels;
    EXPECT_FALSE(m_FS.LoadStorageLocations(levels));
    EXPECT_EQ(levels.m_nNumber, nExpected) << levels.m_sText;
    EXPECT_EQ(levels.m_nType, 0x301);
    EXPECT_EQ(Find(1)->GetMaxFiles(), 99);
    EXPECT_EQ(m_FS.GetFillLevels(), (std::vector<float>{0.5f}));

    // The locations cannot be read: nothing changes.
    Exec("ALTER TABLE storage_levels RENAME COLUMN gone TO levellim");
    Exec("DELETE FROM storage_levels");
    AddRow(2, 1000, 0, 0, 0, 10, "NULL", 0);
    Exec("ALTER TABLE storage_locations RENAME COLUMN max_files TO gone");
    CApiError rows;
    EXPECT_FALSE(m_FS.LoadStorageLocations(rows));
    EXPECT_EQ(rows.m_nNumber, nExpected) << rows.m_sText;
    EXPECT_EQ(Locations(), (std::vector<std::string>{"1|1000|10|99|2|0|0|0"}));
    EXPECT_EQ(m_FS.GetFillLevels(), (std::vector<float>{0.5f}));

    // Back again, with an empty level table: no limits at all.
    Exec("ALTER TABLE storage_locations RENAME COLUMN gone TO max_files");
    ASSERT_TRUE(m_FS.LoadStorageLocations(error)) << error.m_sText;
    EXPECT_TRUE(m_FS.GetFillLevels().empty());
    EXPECT_EQ(Locations().size(), 2u);
}

// A file opened before a reload keeps reading, writing and charging; one
// opened before a fill is refused.
TEST_F(LoadLocations, OpenFilesSurviveAReloadButNotAFill)
{
    AddRow(1, 1000000, 0, 0, 0, 1000, "NULL", 0);
    CApiError error;
    ASSERT_TRUE(m_FS.FillStorageLocations(error)) << error.m_sText;
    extendfs::ExtendBinaryFile* pFile = m_FS.OpenFile("data/f", extendfs::CExtendFSManager::OPEN_WRITE, error);
    ASSERT_NE(pFile, nullptr) << error.m_sText;
    ASSERT_TRUE(pFile->Write("abcd", 4, error)) << error.m_sText;

    Exec("UPDATE storage_locations SET max_files = 5");
    AddRow(2, 1000, 0, 0, 0, 10, "NULL", 0);
    ASSERT_TRUE(m_FS.LoadStorageLocations(error)) << error.m_sText;
    ASSERT_TRUE(pFile->Write("efgh", 4, error)) << error.m_sText;
    EXPECT_EQ(Find(1)->GetUsedSize(), 8);
    EXPECT_EQ(Find(1)->GetUsedFiles(), 1);
    EXPECT_TRUE(pFile->CheckInSync(error));

    ASSERT_TRUE(m_FS.FillStorageLocations(error)) << error.m_sText;
    CApiError refused;
    EXPECT_FALSE(pFile->Write("ijkl", 4, refused));
    EXPECT_EQ(refused.m_nNumber, extendfs::KeyNumber("QVERR_EXTFS_AND_FILE_NOT_IN_SYNC"));
    EXPECT_EQ(Find(1)->GetUsedSize(), 0) << "the fill took the row's totals";
    pFile->Release();
}

}  // namespace loadlocations_test
