// The file deletion log's rows in file_delete_logs of a database of the
// test's own (made from sql/).
#include <string>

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

} // namespace
