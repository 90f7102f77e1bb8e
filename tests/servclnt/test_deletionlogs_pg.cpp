// A client's report of the files it deleted itself (LocalDeleteLogs) and a
// restore's resume list outside a restore (RestoreResumeFiles) over a real
// client connection, against a system database of the test's own: the rows
// of file_delete_logs with the session's client number, the 32-bit columns,
// the sizes, a report without items, a row that fails half-way, the
// operations neither serves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "common/testclient.h"
#include "clienttablerows.h"
#include "ombrixapi/records/localdeletelogrecords.h"
#include "ombrixapi/records/restorerecords.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/listeners/clientserver.h"
#include "serv/clnt/deletionlogs.h"

namespace {

// Serves as both the number in the qvbox row and the number the session is logged in with. The
// expected rows spell it out again, so they have to change with it.
constexpr const char* kDeletionLogOwner = "100000000020";

// Only the name and the size vary between items. The other values appear literally in the expected
// rows, and the three times fit in 32 bits, so a test that wants wrapping sets its own.
LocalDeleteLogsList Deleted(const std::string& sFile, double dSize = 10.0)
{
    LocalDeleteLogsList item;
    item.m_sBsetName = "Daily";
    item.m_nBsetType = 2;
    item.m_nDeleteTime = 1700000000;
    item.m_nDeleteType = 3;
    item.m_sUserName = "jo";
    item.m_sDirName = "C:\\Data";
    item.m_sFileName = sFile;
    item.m_nBackupTime = 1690000000;
    item.m_nModifyTime = 1680000000;
    item.m_dFileSize = dSize;
    return item;
}

// Runs a real server and client over a database of its own. Tests report files through the client,
// or call the handler directly, and then read the table back.
class DeletionLogsTest : public CServerDatabaseTest {
protected:
    DeletionLogsTest() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (20, 'ACC1', '" +
                              std::string(kDeletionLogOwner) + "')"));
        ASSERT_TRUE(m_Server.Start());
        CApiError error;
        ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
        ASSERT_TRUE(m_Server.LogIn({1, 20, 0}, kDeletionLogOwner, "ACC1"));
    }
    void TearDown() override
    {
        m_Client.Connection().Close();
        m_Server.Finish();
    }

    std::unique_ptr<LocalDeleteLogs_Response_Msg> Report(const std::vector<LocalDeleteLogsList>& items)
    {
        LocalDeleteLogs_Request_Msg request;
        for (const LocalDeleteLogsList& item : items)
            request.m_Items.push_back(item);
        return m_Client.Call<LocalDeleteLogs_Response_Msg>(request, 0);
    }

    // Ordered by idx_id, so rows compare in the order they were written. Columns are joined by a
    // bar, so an empty user name shows as two bars in a row.
    std::string Rows()
    {
        return m_Db.Query("SELECT qvbox_snum, bset_name, bset_type, delete_time, delete_type, user_name, dir_name, "
                          "file_name, backup_time, modify_time, file_size FROM file_delete_logs ORDER BY idx_id");
    }

    CTestClientServer m_Server;
    CTestClient m_Client;
};

TEST_F(DeletionLogsTest, EachReportedFileIsOneRowUnderTheSessionsClientNumber)
{
    LocalDeleteLogsList wide = Deleted("b.txt", 1.9);
    wide.m_nDeleteTime = 0xFFFFFFFFLL;   // the low 32 bits: -1
    // One above the largest signed 32-bit value. The low 32 bits read as signed give -2147483648,
    // which is what the row must hold.
    wide.m_nModifyTime = 0x80000000LL;
    wide.m_sUserName = "";
    // The first size is 5 * 2^30, too large for 32 bits, and must arrive whole, unlike the times.
    // The other two lose their fraction toward zero: 1.9 becomes 1 and -1.9 becomes -1, not -2.
    const auto answer = Report({Deleted("a.txt", 5368709120.0), wide, Deleted("c.txt", -1.9)});
    EXPECT_EQ(answer->m_Error.m_nNumber, 0) << answer->m_Error.m_sText;
    EXPECT_TRUE(answer->m_Items.empty());
    EXPECT_EQ(Rows(), "100000000020|Daily|2|1700000000|3|jo|C:\\Data|a.txt|1690000000|1680000000|5368709120\n"
                      "100000000020|Daily|2|-1|3||C:\\Data|b.txt|1690000000|-2147483648|1\n"
                      "100000000020|Daily|2|1700000000|3|jo|C:\\Data|c.txt|1690000000|1680000000|-1\n");
    // A report without items writes nothing and is no error.
    EXPECT_EQ(Report({})->m_Error.m_nNumber, 0);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM file_delete_logs"), "3\n");
}

TEST_F(DeletionLogsTest, TheFirstRowThatFailsEndsTheReportAndTheRowsBeforeItStay)
{
    // Lets the test choose which row the database refuses, by the file name alone.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE file_delete_logs ADD CONSTRAINT no_bad_names CHECK (file_name <> 'bad')"));
    // c.txt would be accepted on its own, so its absence shows that the report ended at the first
    // bad row. a.txt staying shows that the rows are not undone together.
    const auto answer = Report({Deleted("a.txt"), Deleted("bad"), Deleted("c.txt"), Deleted("bad")});
    EXPECT_NE(answer->m_Error.m_nNumber, 0);
    EXPECT_NE(answer->m_Error.m_sText.find("violates check constraint"), std::string::npos)
        << answer->m_Error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT file_name FROM file_delete_logs ORDER BY idx_id"), "a.txt\n");
    // The session goes on.
    EXPECT_EQ(Report({Deleted("d.txt")})->m_Error.m_nNumber, 0);
    EXPECT_EQ(m_Db.Query("SELECT file_name FROM file_delete_logs ORDER BY idx_id"), "a.txt\nd.txt\n");

    // The handler's own answer: the database's error form.
    LocalDeleteLogs_Request_Msg request;
    // Here the bad row comes first, so nothing of this report may be stored, not even e.txt.
    for (const char* pszFile : {"bad", "e.txt"})
        request.m_Items.push_back(Deleted(pszFile));
    LocalDeleteLogs_Response_Msg response;
    // The handler returns 0 although the insert failed; the failure is reported only through the
    // response's error.
    EXPECT_EQ(SysOnLocalDeleteLogs(nullptr, m_Server.OnlySession().get(), &request, &response, 0), 0);
    // Differs from the 0x301 of a refused operation, so the type tells a database error from an
    // invalid request.
    EXPECT_EQ(response.m_Error.m_nType, 0x304);
    EXPECT_NE(response.m_Error.m_nNumber, 0);
    EXPECT_EQ(m_Db.Query("SELECT file_name FROM file_delete_logs ORDER BY idx_id"), "a.txt\nd.txt\n");
}

TEST_F(DeletionLogsTest, OperationsNeitherRequestServesWriteNothing)
{
    // The table knows LocalDeleteLogs with operation 0 only, so the
    // transport refuses another before the handler (the real server's
    // answer: test_clientfamilyrows_pg.cpp); the handler refuses it too.
    LocalDeleteLogs_Request_Msg request;
    request.m_Items.push_back(Deleted("a.txt"));
    LocalDeleteLogs_Response_Msg response;
    EXPECT_EQ(SysOnLocalDeleteLogs(nullptr, m_Server.OnlySession().get(), &request, &response, 1), 0);
    EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_INVALID_OPERATION"));
    EXPECT_EQ(response.m_Error.m_nType, 0x301);
    // The item itself is valid, so an empty table shows that the operation is checked before
    // anything is written.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM file_delete_logs"), "0\n");

    // A resume list while no restore runs, whatever its operation.
    for (int nOperation : {0, 1}) {
        RestoreResumeFiles_Request_Msg resume;
        resume.m_Items.emplace_back().m_nFileId = 7;
        const auto answer = m_Client.Call<RestoreResumeFiles_Response_Msg>(resume, nOperation);
        EXPECT_EQ(answer->m_Error.m_nNumber, KeyNumber("QVERR_INVALID_OPERATION")) << nOperation;
        // The refusal must leave the connection working; the second round of the loop uses it
        // again.
        EXPECT_EQ(m_Client.Connection().KeepAlive().m_nNumber, 0);
    }
}

// Needs neither server nor database, since the conversion is called directly.
TEST(DeletionLogSizes, TowardZeroAndHeldWithinTheRange)
{
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    // Converting a double outside the int64_t range is undefined in C++, so the limits have to be
    // handled before the cast. 2^63 itself is already one too large and gives the maximum, while
    // -2^63 still fits exactly. NaN compares false with any limit and has its own result, 0.
    const struct {
        double dSize;
        int64_t nLogged;
    } kCases[] = {
        {1.9, 1},
        {-1.9, -1},
        {0.0, 0},
        {5368709120.5, 5368709120},
        {9223372036854774784.0, 9223372036854774784},   // the largest double below 2^63
        {9223372036854775808.0, std::numeric_limits<int64_t>::max()},
        {1e300, std::numeric_limits<int64_t>::max()},
        {-9223372036854775808.0, std::numeric_limits<int64_t>::min()},
        {-HUGE_VAL, std::numeric_limits<int64_t>::min()},
        {kNaN, 0},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(LoggedFileSize(c.dSize), c.nLogged) << c.dSize;
}

}  // namespace
