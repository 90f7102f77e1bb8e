// The file deletion log's rows in file_delete_logs of a database of the
// test's own (made from sql/).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "activity/deletion/filedeletelog.h"

namespace {

class FileDeleteLogPg : public CServerDatabaseTest {
protected:
    FileDeleteLogPg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    static FileDeleteLogRecord Record(const std::string& sFile)
    {
        FileDeleteLogRecord record;
        record.delete_time = 1700000100;
        record.delete_type = 3;
        record.bset_type = 2;
        record.qvbox_snum = "QV-1234";
        record.bset_name = "Daily set";
        record.dir_name = "C:\\Users\\data";
        record.file_name = sFile;
        record.user_name = "jo";
        record.backup_time = 1690000000;
        record.modify_time = 1680000000;
        record.file_size = 1024;
        return record;
    }

    static constexpr const char* kColumns =
        "SELECT delete_time, delete_type, bset_type, qvbox_snum, bset_name, dir_name, file_name, user_name, "
        "backup_time, modify_time, file_size FROM file_delete_logs ORDER BY idx_id";
};

TEST_F(FileDeleteLogPg, EachRecordIsOneRowWithEveryFieldAsGiven)
{
    FileDeleteLogRecord big = Record("it's a \\ test :file_name ü.vhdx");
    big.file_size = int64_t{5} << 30;   // 5 GiB, above any 32-bit size
    big.delete_time = 2147483647;
    big.modify_time = -1;
    big.user_name = "";
    CApiError error;
    ASSERT_TRUE(g_GDPRManager.LogFileDelete(big, error)) << error.m_sText;
    for (const char* pszFile : {"a.txt", "b.txt"})
        ASSERT_TRUE(g_GDPRManager.LogFileDelete(Record(pszFile), error)) << error.m_sText;

    EXPECT_EQ(m_Db.Query(kColumns),
              "2147483647|3|2|QV-1234|Daily set|C:\\Users\\data|it's a \\ test :file_name ü.vhdx||1690000000|-1|"
              "5368709120\n"
              "1700000100|3|2|QV-1234|Daily set|C:\\Users\\data|a.txt|jo|1690000000|1680000000|1024\n"
              "1700000100|3|2|QV-1234|Daily set|C:\\Users\\data|b.txt|jo|1690000000|1680000000|1024\n");
    // The database numbers the rows.
    EXPECT_EQ(m_Db.Query("SELECT count(DISTINCT idx_id) FROM file_delete_logs"), "3\n");
}

TEST_F(FileDeleteLogPg, AFailedInsertIsADatabaseErrorAndLeavesNoRow)
{
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE file_delete_logs ADD CONSTRAINT no_empty_names CHECK (file_name <> '')"));
    CApiError error;
    EXPECT_FALSE(g_GDPRManager.LogFileDelete(Record(""), error));
    EXPECT_EQ(error.m_nType, sysdb::kDatabaseErrorType);
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_NE(error.m_sText.find("violates check constraint"), std::string::npos) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM file_delete_logs"), "0\n");
}

// A batch of pending rows: one statement stores the same values as
// LogFileDelete but for the size (-(size + 1) while pending); settling
// makes the gone ones exact rows and deletes the others, and touches no
// row that is not pending.  A value the database refuses fails only its
// own row.  The set's pending rows are found with their directories.
TEST_F(FileDeleteLogPg, PendingRowsAreSettledToTheSameRowsOrDeletedAndARefusedValueFailsOnlyItsRow)
{
    FileDeleteLogRecord big = Record("it's a \\ test :file_name \xc3\xbc.vhdx");
    big.file_size = int64_t{5} << 30;
    big.user_name = "";
    FileDeleteLogRecord other = Record("b.txt");
    other.dir_name = "C:\\other";
    FileDeleteLogRecord refused = Record(std::string("bad\xff\xfe.txt"));   // not UTF-8
    CApiError error;
    ASSERT_TRUE(g_GDPRManager.LogFileDelete(Record("done.txt"), error)) << error.m_sText;
    std::vector<int64_t> ids;
    EXPECT_FALSE(g_GDPRManager.WritePendingDeletes({big, refused, other, Record("c.txt")}, ids, error));
    EXPECT_NE(error.m_nNumber, 0);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_NE(ids[0], 0);
    EXPECT_EQ(ids[1], 0);
    EXPECT_NE(ids[2], 0);
    EXPECT_NE(ids[3], 0);
    EXPECT_EQ(m_Db.Query("SELECT file_name, file_size FROM file_delete_logs WHERE file_size < 0 ORDER BY idx_id"),
              "it's a \\ test :file_name \xc3\xbc.vhdx|-5368709121\nb.txt|-1025\nc.txt|-1025\n");

    std::vector<PendingFileDelete> pending;
    ASSERT_TRUE(g_GDPRManager.FindPendingDeletes(Record(""), pending, error)) << error.m_sText;
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].idx_id, ids[0]);
    EXPECT_EQ(pending[0].file_size, big.file_size);
    EXPECT_EQ(pending[1].dir_name, "C:\\other");
    EXPECT_EQ(pending[2].file_name, "c.txt");

    // The first row of the log is not pending: settling leaves it alone.
    const std::string sDone = m_Db.Query("SELECT idx_id FROM file_delete_logs WHERE file_name = 'done.txt'");
    const int64_t nDone = std::stoll(sDone);
    ASSERT_TRUE(g_GDPRManager.SettlePendingDeletes({ids[0], ids[2], 0}, {ids[3], nDone}, error)) << error.m_sText;
    ASSERT_TRUE(g_GDPRManager.SettlePendingDeletes({ids[0], nDone}, {}, error)) << error.m_sText;
    EXPECT_EQ(m_Db.Query(kColumns),
              "1700000100|3|2|QV-1234|Daily set|C:\\Users\\data|done.txt|jo|1690000000|1680000000|1024\n"
              "1700000100|3|2|QV-1234|Daily set|C:\\Users\\data|it's a \\ test :file_name \xc3\xbc.vhdx||1690000000|"
              "1680000000|5368709120\n"
              "1700000100|3|2|QV-1234|Daily set|C:\\other|b.txt|jo|1690000000|1680000000|1024\n");
    ASSERT_TRUE(g_GDPRManager.FindPendingDeletes(Record(""), pending, error)) << error.m_sText;
    EXPECT_TRUE(pending.empty());
}

} // namespace
