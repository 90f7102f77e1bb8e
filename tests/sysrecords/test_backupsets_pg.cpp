// The backup_sets rows on the test PostgreSQL server, with set folders laid
// out by the path manager in a temporary storage location: insert and
// refresh from a directory description, re-creation of a missing or deleted
// row, marking deleted, look-ups and the list of deleted sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extendfs/dirdesc.h"
#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"
#include "storagedbfixture.h"
#include "sysrecords/backupsets.h"

namespace {

class BackupSetRecords : public CStorageDbTest {
protected:
    // A set folder of account 5, client 12 whose description has type
    // 0x1005, name "Docs" and counters in all five categories (the fifth
    // must not count).
    CDirDesc Description(const std::string& sName = "Docs") const
    {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = sName;
        desc.headerValue3 = 0x1005;
        for (int i = 0; i < 5; ++i) {
            desc.stats.counts[i] = i + 1;                   // 1+2+3+4 = 10
            desc.stats.firstSizes[i] = 1000 * (i + 1);      // 10000
            desc.stats.secondSizes[i] = (int64_t{1} << 32);  // 4 * 2^32
        }
        return desc;
    }
    void PutSetFolder(int64_t nReqId, const std::string& sName = "Docs")
    {
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, 5, 12, nReqId);
        PutDir(sFolder);
        CApiError error;
        ASSERT_TRUE(Description(sName).Save(sFolder, error)) << error.m_sText;
    }
    std::string Rows()
    {
        return m_Db.Query("SELECT box_id, req_id, set_name, active, set_type, files, prot_size::float8, "
                          "qv_size::float8, COALESCE(delete_time, -1) FROM backup_sets ORDER BY box_id, req_id");
    }
};

TEST_F(BackupSetRecords, UpsertInsertsThenRefreshesTheSameRow)
{
    CApiError error;
    ASSERT_TRUE(UpsertBackupSet(12, 3, Description(), error)) << error.m_sText;
    EXPECT_EQ(Rows(), "12|3|Docs|1|5|10|10000|17179869184|-1\n");
    const std::string sSetId = m_Db.Query("SELECT set_id FROM backup_sets");

    // A deleted set becomes live again; its delete time stays.
    ASSERT_TRUE(DeactivateBackupSet(12, 3, 777, error)) << error.m_sText;
    EXPECT_EQ(Rows(), "12|3|Docs|0|5|10|10000|17179869184|777\n");
    ASSERT_TRUE(UpsertBackupSet(12, 3, Description("Renamed"), error)) << error.m_sText;
    EXPECT_EQ(Rows(), "12|3|Renamed|1|5|10|10000|17179869184|777\n");
    EXPECT_EQ(m_Db.Query("SELECT set_id FROM backup_sets"), sSetId);
}

TEST_F(BackupSetRecords, DeactivateWithoutARowChangesNothing)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name) VALUES (12, 4, 'Other')"));
    CApiError error;
    EXPECT_TRUE(DeactivateBackupSet(12, 3, 777, error)) << error.m_sText;
    EXPECT_EQ(Rows(), "12|4|Other|1|0|0|0|0|-1\n");
}

TEST_F(BackupSetRecords, LookUpsFindDeletedRowsAndReportMissingOnes)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, active, "
                          "delete_time) VALUES (41, 12, 3, 'Docs', 5, 0, 900)"));
    CApiError error;
    int64_t nSetId = 0;
    ASSERT_TRUE(GetBackupSetId(5, 12, 3, nSetId, error)) << error.m_sText;
    EXPECT_EQ(nSetId, 41);

    EXPECT_FALSE(GetBackupSetId(5, 12, 8, nSetId, error));
    EXPECT_EQ(error.m_nNumber, extendfs::KeyNumber("QVERR_BACKUPSET_NOT_IN_DB"));
    EXPECT_EQ(error.m_nType, 0x301);
    EXPECT_NE(error.m_sText.find("12"), std::string::npos) << error.m_sText;

    std::string sName = "untouched";
    int64_t nType = -1;
    ASSERT_TRUE(GetBackupSetNameAndType(0, 12, 3, sName, nType));
    EXPECT_EQ(sName, "Docs");
    EXPECT_EQ(nType, 5);
    nType = -1;
    ASSERT_TRUE(GetBackupSetType(12, 3, nType));
    EXPECT_EQ(nType, 5);

    sName = "untouched";
    nType = -1;
    EXPECT_FALSE(GetBackupSetNameAndType(5, 12, 8, sName, nType));
    EXPECT_FALSE(GetBackupSetType(12, 8, nType));
    EXPECT_EQ(sName, "untouched");
    EXPECT_EQ(nType, -1);
}

TEST_F(BackupSetRecords, FailingQueriesReportTheDatabaseError)
{
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE backup_sets RENAME TO backup_sets_gone"));
    CApiError error;
    int64_t nSetId = 0;
    EXPECT_FALSE(GetBackupSetId(5, 12, 3, nSetId, error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_nNumber, 0);
    error = CApiError();
    EXPECT_FALSE(UpsertBackupSet(12, 3, Description(), error));
    EXPECT_EQ(error.m_nType, 0x304);
    error = CApiError();
    EXPECT_FALSE(DeactivateBackupSet(12, 3, 1, error));
    EXPECT_EQ(error.m_nType, 0x304);
    std::vector<GrpBackupSetList> list;
    error = CApiError();
    EXPECT_FALSE(FillGroupBackupSetList(12, list, error));
    EXPECT_EQ(error.m_nType, 0x304);
    std::string sName;
    int64_t nType = 0;
    EXPECT_FALSE(GetBackupSetNameAndType(5, 12, 3, sName, nType));

    // The set folder has a description, so the look-up runs and fails.
    PutSetFolder(3);
    CSimpleErrorHolder holder;
    EnsureBackupSetRow(5, 12, 3, holder);
    ASSERT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_EQ(holder.m_Errors[0].m_nType, 0x304);
}

TEST_F(BackupSetRecords, EnsureRecreatesMissingAndDeletedRowsOnly)
{
    PutSetFolder(3);
    PutSetFolder(4, "Mail");
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active, delete_time) VALUES "
                          "(12, 4, 'Mail', 0, 900), (12, 6, 'Live', 1, NULL)"));
    // Set 5 has a folder without a description, set 6 a live row: nothing
    // happens to either.
    std::string sFolder;
    g_sPathManager.GetSetPath(sFolder, 5, 12, 5);
    PutDir(sFolder);

    CSimpleErrorHolder holder;
    for (int64_t nReqId : {3, 4, 5, 6})
        EnsureBackupSetRow(5, 12, nReqId, holder);
    EXPECT_EQ(Rows(), "12|3|Docs|1|5|10|10000|17179869184|-1\n"
                      "12|4|Mail|1|5|10|10000|17179869184|900\n"
                      "12|6|Live|1|0|0|0|0|-1\n");
    // One warning for each re-created row.
    ASSERT_EQ(holder.m_Errors.size(), 2u);
    for (const CApiError& warning : holder.m_Errors) {
        EXPECT_EQ(warning.m_nType, 0x201);
        EXPECT_EQ(warning.m_nNumber, extendfs::KeyNumber("QVERR_BACKUPSET_NOT_IN_DB"));
    }
    // A second pass finds every row active.
    holder.m_Errors.clear();
    for (int64_t nReqId : {3, 4})
        EnsureBackupSetRow(5, 12, nReqId, holder);
    EXPECT_TRUE(holder.m_Errors.empty());
}

TEST_F(BackupSetRecords, EnsureRenamesALegacyDescription)
{
    std::string sFolder;
    g_sPathManager.GetSetPath(sFolder, 5, 12, 3);
    const std::vector<unsigned char> file = Description().BuildFile(3);
    PutFile(sFolder + ":dirdesc", std::string(file.begin(), file.end()));
    CSimpleErrorHolder holder;
    EnsureBackupSetRow(5, 12, 3, holder);
    EXPECT_EQ(Rows(), "12|3|Docs|1|5|10|10000|17179869184|-1\n");
    EXPECT_TRUE(std::filesystem::exists(Physical(sFolder + "_dirdesc")));
}

TEST_F(BackupSetRecords, EnsureHandsOnAnUnreadableDescription)
{
    std::string sFolder;
    g_sPathManager.GetSetPath(sFolder, 5, 12, 3);
    PutFile(sFolder + "_dirdesc", "QV");
    CSimpleErrorHolder holder;
    EnsureBackupSetRow(5, 12, 3, holder);
    ASSERT_EQ(holder.m_Errors.size(), 2u);
    EXPECT_EQ(holder.m_Errors[0].m_nType, 0x201);
    EXPECT_EQ(holder.m_Errors[1].m_nNumber, extendfs::KeyNumber("QVERR_SHORT_DIRDESC_READ"));
    EXPECT_EQ(Rows(), "");
}

// The group list takes a client's rows newest backup first, in the
// database's descending order: a row never backed up (no time) comes before
// every row that was, in any order of the rows.
TEST_F(BackupSetRecords, GroupListTakesARowNeverBackedUpFirst)
{
    const struct {
        const char* pszCase;
        const char* pszRows;   // (set number, lastbkup_time, delete_time) of client 12's rows
        std::vector<int64_t> order;
    } cases[] = {
        {"never backed up written first", "(8, NULL, 500), (7, 10, 500), (9, 20, 500)", {8, 9, 7}},
        {"never backed up written last", "(7, 10, 500), (9, 20, 500), (8, NULL, 500)", {8, 9, 7}},
        {"two never backed up", "(8, NULL, 500), (7, 10, 500), (6, NULL, 500)", {6, 8, 7}},
        {"every set backed up", "(7, 30, 500), (8, 10, 500), (9, 20, 500)", {7, 9, 8}},
        {"a live set among them adds nothing", "(7, 10, 500), (9, NULL, NULL), (8, NULL, 500)", {8, 7}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(m_Db.Exec("DELETE FROM backup_sets"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active, delete_time, "
                              "lastbkup_time) SELECT 12, r, 'Set', 0, CAST(d AS bigint), CAST(b AS bigint) "
                              "FROM (VALUES " +
                              std::string(c.pszRows) + ") AS v(r, b, d)"));
        std::vector<GrpBackupSetList> list;
        CApiError error;
        ASSERT_TRUE(FillGroupBackupSetList(12, list, error)) << c.pszCase << ": " << error.m_sText;
        std::vector<int64_t> order;
        for (const GrpBackupSetList& item : list)
            order.push_back(item.m_nReqId);
        if (c.order.front() == 6)
            std::sort(order.begin(), order.begin() + 2);   // the two without time, in either order
        EXPECT_EQ(order, c.order) << c.pszCase;
    }
}

TEST_F(BackupSetRecords, GroupListAddsDeletedSetsOnceEach)
{
    // Set 7 deleted but already in the list; set 8 deleted; set 9 live;
    // client 13's deleted set is not asked for.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name, set_type, active, delete_time, "
                          "lastbkup_time) VALUES (12, 7, 'Seven', 1, 0, 500, 10), (12, 8, 'Eight', 2, 0, 600, 20), "
                          "(12, 9, 'Nine', 3, 1, NULL, 30), (13, 8, 'Other', 4, 0, 700, 40)"));
    std::vector<GrpBackupSetList> list(1);
    list[0].m_nReqId = 7;
    list[0].m_sSetName = "from the storage";
    CApiError error;
    ASSERT_TRUE(FillGroupBackupSetList(12, list, error)) << error.m_sText;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].m_sSetName, "from the storage");
    EXPECT_EQ(list[1].m_nReqId, 8);
    EXPECT_EQ(list[1].m_sSetName, "Eight");
    EXPECT_EQ(list[1].m_nSetType, 2);
    EXPECT_EQ(list[1].m_nSetTime, 600);
    EXPECT_EQ(list[1].m_nSetFlags, 256);

    // One set asked for: only it is looked at.
    std::vector<GrpBackupSetList> one;
    ASSERT_TRUE(FillGroupBackupSetList(12, one, error, 9)) << error.m_sText;
    EXPECT_TRUE(one.empty());
    ASSERT_TRUE(FillGroupBackupSetList(12, one, error, 8)) << error.m_sText;
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].m_nReqId, 8);
}

}  // namespace
