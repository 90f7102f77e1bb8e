// How the plug-in fails: a server that accepts and never answers, a backend
// ended under it, statements refused before
// they are sent (text that is not UTF-8, a value that could not be escaped),
// passwords kept out of logs and error texts, and COPYs the server or the
// driver refuses.
#include <gtest/gtest.h>

#include <syslog.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/capturedlog.h"
#include "common/loopback.h"
#include "pgsqltestsupport.h"

namespace {

std::string LastStatement(ApiDatabase& db)
{
    std::string sText;
    time_t tWhen = 0;
    db.GetStatementInfo(sText, tWhen);
    return sText;
}

// Well-formed in no way the server accepts.
struct BadUtf8 {
    const char* pszName;
    std::string sText;
};
const BadUtf8 kBadUtf8[] = {
    {"lone continuation byte", "a\x80z"},
    {"cut-off sequence at the end", "ab\xC3"},
    {"bad continuation byte", "\xC3\x28"},
    {"overlong slash", "\xC0\xAF"},
    {"surrogate", "\xED\xA0\x80"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
    {"Latin-1 byte", "caf\xE9"},
};

} // namespace

// A server that accepts the connection (the system completes it on a
// listening socket nobody serves) and never answers: the connect fails with
// error 1 after its time-out instead of waiting for good (the plug-in's 5
// seconds shortened to libpq's least, 2).
TEST(PgSQLPlugin, ServerThatNeverAnswersFailsTheConnectInTime)
{
    struct SShortConnect {
        SShortConnect()
        {
            if (const char* psz = getenv(kName))
                sEarlier = psz, bEarlier = true;
            setenv(kName, "2", 1);
        }
        ~SShortConnect()
        {
            if (bEarlier)
                setenv(kName, sEarlier.c_str(), 1);
            else
                unsetenv(kName);
        }
        const char* const kName = "QV_PGSQL_CONNECT_SECONDS";
        std::string sEarlier;
        bool bEarlier = false;
    } shortConnect;
    const int nListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(nListen, 0);
    ASSERT_EQ(BindTo(nListen, LoopbackAddress()), 0);
    ASSERT_EQ(listen(nListen, 8), 0);
    const std::unique_ptr<ApiDatabase> db = NewPgSQLDatabase(nullptr);
    ASSERT_TRUE(db);
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(db->Connect("127.0.0.1", "", "qvuser", "", "qvdb", BoundPort(nListen), ""), -1);
    const auto elapsed = std::chrono::steady_clock::now() - tStart;
    close(nListen);
    EXPECT_EQ(db->GetLastError(), 1);
    EXPECT_FALSE(db->isValid());
    EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
    EXPECT_LT(elapsed, std::chrono::seconds(4));
}

// A backend ended under the connection: the next statement fails with the
// server's error 7, the connection is no longer valid (so the manager
// reconnects it), and a new connect works.
TEST_F(PgSQLTest, TerminatedBackendIsNoticedAndReconnectWorks)
{
    const std::string sPid = BackendPid(*m_pDb);
    ASSERT_TRUE(TerminateBackend(sPid));
    EXPECT_TRUE(m_pDb->isValid());  // not known before the next exchange
    CCapturedLog log;
    EXPECT_EQ(m_pDb->ExecuteSQL("SELECT 1", 0), -1);
    EXPECT_FALSE(m_pDb->isValid());
    // The client library's message (the server's farewell, or the closed
    // socket).
    EXPECT_EQ(m_pDb->GetLastError(), 7);
    const std::string sError = m_pDb->GetErrorString();
    EXPECT_TRUE(sError.find("terminating connection due to administrator command") != std::string::npos ||
                sError.find("server closed the connection unexpectedly") != std::string::npos)
        << sError;
    EXPECT_EQ(sError.substr(sError.size() - 12), " (SELECT 1 )");
    EXPECT_EQ(log.Texts(LOG_ERR).size(), 1u);
    EXPECT_EQ(m_pDb->ExecuteSQL("SELECT 1", 0), -1);  // no connection any more

    ASSERT_EQ(ConnectToTestServer(*m_pDb), 0) << m_pDb->GetErrorString();
    EXPECT_TRUE(m_pDb->isValid());
    const std::string sNewPid = BackendPid(*m_pDb);
    EXPECT_NE(sNewPid, "");
    EXPECT_NE(sNewPid, sPid);
}

// Text that is not UTF-8 never reaches the server: as a parameter, as the
// statement itself, or as a COPY row (which makes the whole COPY fail).
TEST_F(PgSQLTest, InvalidUtf8FailsItsStatementUnsent)
{
    Exec("CREATE TABLE " + Table("t") + " (id int, t text)");
    for (const BadUtf8& c : kBadUtf8) {
        SCOPED_TRACE(c.pszName);
        Exec("SELECT 'marker'");

        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO " + Table("t") + " (id, t) VALUES (1, :Text)";
        insert.SetString(":Text", c.sText);
        EXPECT_EQ(insert.ExecuteSQL(m_pDb.get()), -1);
        EXPECT_EQ(m_pDb->GetLastError(), 7);
        EXPECT_EQ(std::string(m_pDb->GetErrorString()),
                  "Statement not sent: a value could not be escaped (the text is not valid UTF-8) (" +
                      insert.m_sSQL + " )");
        EXPECT_EQ(LastStatement(*m_pDb), "SELECT 'marker'");

        const std::string sRaw = "INSERT INTO " + Table("t") + " (id, t) VALUES (2, '" + c.sText + "')";
        EXPECT_EQ(m_pDb->ExecuteSQL(sRaw.c_str(), 0), -1);
        EXPECT_TRUE(StartsWith(m_pDb->GetErrorString(), "Statement not sent: the statement is not valid UTF-8"))
            << m_pDb->GetErrorString();
        EXPECT_EQ(LastStatement(*m_pDb), "SELECT 'marker'");

        // The refusal was for that statement only.
        Exec("SELECT 'next'");
        EXPECT_TRUE(m_pDb->isValid());
    }

    const size_t nReports = m_Handler.Reports().size();
    ASSERT_EQ(m_pDb->StartBulkInsert(Table("t").c_str(), "id, t"), 0) << m_pDb->GetErrorString();
    EXPECT_EQ(m_pDb->BulkInsert("1\tgood"), 0);
    EXPECT_EQ(m_pDb->BulkInsert((std::string("2\t") + kBadUtf8[0].sText).c_str()), -1);
    EXPECT_EQ(m_pDb->BulkInsert("3\tgood too"), 0);
    EXPECT_EQ(m_pDb->EndBulkInsert(), 1);
    EXPECT_EQ(m_Handler.Reports().size(), nReports + 1);
    EXPECT_EQ(Psql("SELECT count(*) FROM " + Table("t")), "0");
}

// An escape without a connection writes no literal at all (never an empty
// one), and the same thread's next statement on the object fails unsent.
TEST_F(PgSQLTest, EscapeWithoutConnectionFailsTheNextStatementUnsent)
{
    m_pDb->Disconnect();
    EXPECT_FALSE(m_pDb->isValid());
    char szOut[32] = "unchanged";
    m_pDb->EscapeString(szOut, "secret", 6, false);
    EXPECT_STREQ(szOut, "");
    strcpy(szOut, "unchanged");
    m_pDb->EscapeBinary(szOut, "\x01\x02", 2, false);
    EXPECT_STREQ(szOut, "");
    // An empty value needs no connection.
    m_pDb->EscapeString(szOut, "", 0, false);
    EXPECT_STREQ(szOut, "E''");

    ASSERT_EQ(ConnectToTestServer(*m_pDb), 0) << m_pDb->GetErrorString();
    std::thread([&] { EXPECT_EQ(m_pDb->ExecuteSQL("SELECT 'other thread'", 0), 0); }).join();
    EXPECT_EQ(m_pDb->ExecuteSQL("SELECT 1", 0), -1);
    EXPECT_TRUE(StartsWith(m_pDb->GetErrorString(),
                           "Statement not sent: a value could not be escaped (no connection"))
        << m_pDb->GetErrorString();
    EXPECT_EQ(m_pDb->ExecuteSQL("SELECT 1", 0), 0) << m_pDb->GetErrorString();
}

// A statement with a password parameter that fails shows its template, never
// the value: in the error text, the log line and the last statement, also
// where the server's full message would quote the statement line.
TEST_F(PgSQLTest, FailingStatementShowsItsTemplateNeverThePassword)
{
    Exec("CREATE TABLE " + Table("accounts") + " (id int, pw text)");
    const std::string sSecret = "S3cret-pass'word";
    const std::string templates[] = {
        "UPDATE " + Table("accounts") + " SET pw = :Password WHERE no_such_column = :Id",
        "SELECT :Password FROM",
        "INSERT INTO " + Table("accounts") + " (id, pw) VALUES (:Password, :Id)",
    };
    for (const std::string& sTemplate : templates) {
        SCOPED_TRACE(sTemplate);
        CCapturedLog log;
        ApiPreparedStatement st;
        st.m_sSQL = sTemplate;
        st.SetString(":Password", sSecret);
        st.SetLong(":Id", 1);
        EXPECT_EQ(st.ExecuteSQL(m_pDb.get()), -1);
        EXPECT_EQ(m_pDb->GetLastError(), 7);
        const std::string sError = m_pDb->GetErrorString();
        EXPECT_NE(sError.find(" (" + sTemplate + " )"), std::string::npos) << sError;
        EXPECT_EQ(sError.find("S3cret"), std::string::npos) << sError;
        const std::vector<std::string> lines = log.Texts(LOG_ERR);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(sTemplate), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("S3cret"), std::string::npos) << lines[0];
        EXPECT_EQ(LastStatement(*m_pDb), sTemplate);
    }
    EXPECT_TRUE(m_Handler.Reports().empty());
}

// A COPY the server refuses: EndBulkInsert gives 1, the handler gets exactly
// one report, with the statement lock and the hold released (it may run a
// statement on the same object), and nothing is stored.
TEST_F(PgSQLTest, CopyRefusedByTheServerIsReportedOnce)
{
    Exec("CREATE TABLE " + Table("t") + " (id int PRIMARY KEY, t text)");
    int nInHandler = -2;
    m_Handler.m_OnReport = [&] { nInHandler = m_pDb->ExecuteSQL("SELECT 1", 0); };
    ASSERT_EQ(m_pDb->StartBulkInsert(Table("t").c_str(), "id, t"), 0) << m_pDb->GetErrorString();
    EXPECT_EQ(m_pDb->BulkInsert("1\tfirst"), 0);
    EXPECT_EQ(m_pDb->BulkInsert("1\tsame key"), 0);
    EXPECT_EQ(m_pDb->BulkInsert("2\tafter"), 0);
    EXPECT_EQ(m_pDb->EndBulkInsert(), 1);

    const std::string sCopy = "COPY " + Table("t") + " ( id, t ) FROM STDIN WITH DELIMITER E'\\t' NULL AS 'NULL';";
    const std::vector<CRecordingHandler::Report> reports = m_Handler.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].nStatus, 1);
    EXPECT_EQ(reports[0].sStatement, sCopy);
    EXPECT_NE(reports[0].sMessage.find("duplicate key value"), std::string::npos) << reports[0].sMessage;
    EXPECT_EQ(nInHandler, 0);
    EXPECT_EQ(m_pDb->GetLastError(), 1);
    EXPECT_EQ(std::string(m_pDb->GetErrorString()), reports[0].sMessage + " (" + sCopy + ")");
    EXPECT_FALSE(m_pDb->IsExclusivelyHeld());
    EXPECT_TRUE(m_pDb->isValid());
    EXPECT_EQ(Psql("SELECT count(*) FROM " + Table("t")), "0");
}

// Rows the driver refuses before sending (a line break would split them, the
// end-of-data marker would end the data early) fail, and so does their COPY.
TEST_F(PgSQLTest, CopyRowsThatWouldChangeTheDataAreRefused)
{
    Exec("CREATE TABLE " + Table("t") + " (id int, t text)");
    const char* rows[] = {"2\tinjected\n3\tsecond row", "2\tcarriage\r", "\\."};
    for (const char* pszRow : rows) {
        SCOPED_TRACE(pszRow);
        CCapturedLog log;
        const size_t nReports = m_Handler.Reports().size();
        ASSERT_EQ(m_pDb->StartBulkInsert(Table("t").c_str(), "id, t"), 0) << m_pDb->GetErrorString();
        EXPECT_EQ(m_pDb->BulkInsert("1\tfine"), 0);
        EXPECT_EQ(m_pDb->BulkInsert(pszRow), -1);
        EXPECT_EQ(m_pDb->GetLastError(), 7);
        EXPECT_TRUE(StartsWith(m_pDb->GetErrorString(), "Statement not sent: the row"))
            << m_pDb->GetErrorString();
        EXPECT_EQ(m_pDb->EndBulkInsert(), 1);
        const std::vector<CRecordingHandler::Report> reports = m_Handler.Reports();
        ASSERT_EQ(reports.size(), nReports + 1);
        EXPECT_NE(reports.back().sMessage.find("a row was refused by the driver"), std::string::npos)
            << reports.back().sMessage;
        // The log names the COPY, never the row.
        for (const std::string& sLine : log.Texts(LOG_ERR))
            EXPECT_EQ(sLine.find("injected"), std::string::npos) << sLine;
    }
    EXPECT_EQ(Psql("SELECT count(*) FROM " + Table("t")), "0");
}

TEST_F(PgSQLTest, CopyThatCannotStartIsReportedOnce)
{
    CCapturedLog log;
    EXPECT_EQ(m_pDb->StartBulkInsert(Table("no_such_table").c_str(), "id"), -1);
    EXPECT_EQ(m_pDb->GetLastError(), 7);
    EXPECT_STREQ(m_pDb->GetErrorString(), "Failed to initialize bulk insert");
    const std::vector<CRecordingHandler::Report> reports = m_Handler.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].nStatus, 7);
    EXPECT_EQ(reports[0].sMessage, "Failed to initialize bulk insert");
    EXPECT_EQ(reports[0].sStatement,
              "COPY " + Table("no_such_table") + " ( id ) FROM STDIN WITH DELIMITER E'\\t' NULL AS 'NULL';");
    EXPECT_FALSE(m_pDb->IsExclusivelyHeld());
    EXPECT_EQ(m_pDb->BulkInsert("1"), -1);
    EXPECT_EQ(m_pDb->EndBulkInsert(), -1);
    EXPECT_EQ(m_Handler.Reports().size(), 1u);
    Exec("SELECT 1");
}
