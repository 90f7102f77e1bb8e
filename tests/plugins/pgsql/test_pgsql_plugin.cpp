// The PostgreSQL plug-in's entry points, connecting, the literal forms it
// writes, its result sets and its error texts, against the test server.
#include <gtest/gtest.h>

#include <syslog.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/capturedlog.h"
#include "pgsqltestsupport.h"

namespace {

// An unset variable reads as an empty string: atol then gives port 0, and the socket directory
// case is left out.
std::string Env(const char* pszName)
{
    const char* psz = getenv(pszName);
    return psz != nullptr ? psz : "";
}

// Gives the first column of the first row. A failed query and a result without rows both give "",
// so callers compare with a text that is not empty.
std::string QueryText(ApiDatabase& db, const char* pszSQL)
{
    std::unique_ptr<ApiResultSet> rows(db.ExecuteQuery(pszSQL));
    std::string sValue;
    if (rows && rows->Next() == 0)
        rows->getString(0, sValue);
    return sValue;
}

} // namespace

// Needs no server and so has no skip check: the object is created and questioned before any
// Connect.
TEST(PgSQLPlugin, EntryPointsGiveInterfaceVersionAndUnconnectedObjects)
{
    const PgSQLPluginEntries& plugin = PgSQLPlugin();
    ASSERT_EQ(plugin.sError, "");
    ASSERT_NE(plugin.pfnGetAPIVersion, nullptr);
    ASSERT_NE(plugin.pfnCreateDatabaseObject, nullptr);
    EXPECT_STREQ(plugin.pfnGetAPIVersion(), "1.6");

    std::unique_ptr<ApiDatabase> pDb = NewPgSQLDatabase(nullptr);
    ASSERT_NE(pDb, nullptr);
    EXPECT_FALSE(pDb->isValid());
    EXPECT_FALSE(pDb->IsExclusivelyHeld());
    EXPECT_FALSE(pDb->SupportsStatementPreparation());
    EXPECT_EQ(pDb->PrepareStatement("SELECT 1"), nullptr);
    EXPECT_EQ(pDb->GetBulkSeparator(), '\t');
    char szVersion[64] = "unchanged";
    EXPECT_FALSE(pDb->GetVersion(szVersion, sizeof(szVersion)));
    std::string sText;
    // Starts at 1 so that the 0 expected below shows that GetStatementInfo wrote the time of an
    // object that has run nothing.
    time_t tWhen = 1;
    pDb->GetStatementInfo(sText, tWhen);
    EXPECT_EQ(sText, "");
    EXPECT_EQ(tWhen, 0);
}

// The literal forms the driver writes itself, and those of the client library
// it escapes through, in a session without standard-conforming strings.
TEST(PgSQLPlugin, LiteralForms)
{
    if (const char* pszReason = PgSkipReason())
        GTEST_SKIP() << pszReason;
    std::unique_ptr<ApiDatabase> pDb = NewPgSQLDatabase(nullptr);
    ASSERT_NE(pDb, nullptr);
    // The escapes need a live session: without one a value that is not empty comes out as an empty
    // string instead of a literal.
    ASSERT_EQ(ConnectToTestServer(*pDb), 0) << pDb->GetErrorString();
    char szOut[128];

    struct TextCase {
        std::string sIn;
        bool bRaw;
        const char* pszOut;
    };
    // Without bRaw the result is a complete E'...' literal; with it, just the escaped inside,
    // where an empty value becomes the word NULL. In the sixth case the input is a backslash and a
    // quote: each is doubled, then the closing quote follows, giving E'\\'''.
    const TextCase texts[] = {
        {"", false, "E''"},
        {"", true, "NULL"},
        {"it's", false, "E'it''s'"},
        {"it's", true, "it''s"},
        {"a\\b", false, "E'a\\\\b'"},
        {"\\'", false, "E'\\\\'''"},
        {std::string("ab\0cd", 5), false, "E'ab'"},  // a text ends at its NUL
    };
    for (const TextCase& c : texts) {
        SCOPED_TRACE(c.sIn + (c.bRaw ? " (bare)" : ""));
        // The filler makes a missing terminator visible: the comparison would run on into the x
        // characters instead of ending at a zero left by chance.
        memset(szOut, 'x', sizeof(szOut));
        pDb->EscapeString(szOut, c.sIn.data(), static_cast<int>(c.sIn.size()), c.bRaw);
        EXPECT_STREQ(szOut, c.pszOut);
    }

    struct BinaryCase {
        std::string sIn;
        bool bRaw;
        const char* pszOut;
    };
    // The bare form writes quotes, backslashes and bytes outside printable ASCII as two
    // backslashes and three octal digits. Reading the string literal takes one backslash away, and
    // bytea input then decodes the rest: byte 0x27 is written \\047, arrives as \047 and becomes
    // the quote again. The quoted form uses bytea's hex notation, so the four bytes 00 ff 27 5c
    // follow a single \\x.
    const BinaryCase bytes[] = {
        {std::string("A\x27\0", 3), true, "A\\\\047\\\\000"},
        {"\xff\x80\x7f \\~", true, "\\\\377\\\\200\\\\177 \\\\134~"},
        {"", true, "NULL"},
        {"", false, "E''"},
        {std::string("\0\xff'\\", 4), false, "E'\\\\x00ff275c'"},
    };
    for (const BinaryCase& c : bytes) {
        SCOPED_TRACE(c.pszOut);
        memset(szOut, 'x', sizeof(szOut));
        pDb->EscapeBinary(szOut, c.sIn.data(), static_cast<int>(c.sIn.size()), c.bRaw);
        EXPECT_STREQ(szOut, c.pszOut);
    }

    // The literal is 17 characters long with its two quotes; the 15 returned matches the text
    // between them. Three backslashes stand before each wildcard because the string literal turns
    // \\\% into \%, which LIKE then reads as a plain percent sign.
    EXPECT_EQ(pDb->NativeLikeString(szOut, "50%_off"), 15);
    EXPECT_STREQ(szOut, "'%50\\\\\\%\\\\\\_off%'");
    // One backslash in the value becomes four: reading the literal leaves two, and LIKE takes
    // those two as one ordinary backslash.
    pDb->NativeLikeString(szOut, "it's \\");
    EXPECT_STREQ(szOut, "'%it''s \\\\\\\\%'");

    std::string sSQL = "SELECT 1";
    // The limit is above 2147483647, so formatting it as a signed 32-bit number would give
    // -294967296.
    pDb->ConstructLimitStatement(sSQL, 4000000000u);
    EXPECT_EQ(sSQL, "SELECT 1 LIMIT 4000000000");
    pDb->Long2Time(szOut, 1700000000);
    EXPECT_STREQ(szOut, "1700000000");
    // The time is written as an unsigned 64-bit number, so -1 appears as 2^64 - 1.
    pDb->Long2Time(szOut, -1);
    EXPECT_STREQ(szOut, "18446744073709551615");
    pDb->Time2Long(szOut, "t_last");
    EXPECT_STREQ(szOut, "t_last");
}

TEST(PgSQLPlugin, ConnectedSessionTakesBackslashEscapesInUtf8)
{
    if (const char* pszReason = PgSkipReason())
        GTEST_SKIP() << pszReason;
    std::unique_ptr<ApiDatabase> pDb = NewPgSQLDatabase(nullptr);
    ASSERT_NE(pDb, nullptr);
    ASSERT_EQ(ConnectToTestServer(*pDb), 0) << pDb->GetErrorString();
    EXPECT_TRUE(pDb->isValid());
    // PostgreSQL's own default is on, so off shows that connecting changed the session. The LIKE
    // literals carry no E prefix and depend on this: with the setting on, their backslashes would
    // not be halved and the pattern would mean something else.
    EXPECT_EQ(QueryText(*pDb, "SHOW standard_conforming_strings"), "off");
    EXPECT_EQ(QueryText(*pDb, "SHOW client_encoding"), "UTF8");
    char szVersion[256];
    ASSERT_TRUE(pDb->GetVersion(szVersion, sizeof(szVersion)));
    EXPECT_EQ(strncmp(szVersion, "PostgreSQL ", 11), 0) << szVersion;

    // Connecting again replaces the session.
    const std::string sPid = BackendPid(*pDb);
    ASSERT_EQ(ConnectToTestServer(*pDb), 0) << pDb->GetErrorString();
    EXPECT_NE(BackendPid(*pDb), sPid);
    // The setting belongs to the session, and a new backend starts from the server's defaults, so
    // it has to be applied at every connect and not just at the object's first.
    EXPECT_EQ(QueryText(*pDb, "SHOW standard_conforming_strings"), "off");
}

// Each parameter is one value: blanks and quotes cannot add options, and a
// port of 0 or below is 5432.
TEST(PgSQLPlugin, ConnectTakesEachParameterAsOneValue)
{
    if (const char* pszReason = PgSkipReason())
        GTEST_SKIP() << pszReason;
    const std::string sHost = Env("PGHOST");
    const std::string sUser = Env("PGUSER");
    const std::string sDatabase = Env("PGDATABASE");
    const long nPort = atol(Env("PGPORT").c_str());
    struct Case {
        const char* pszName;
        std::string sHost, sUser, sDatabase;
        long nPort;
        std::string sInError;
    };
    // The port cases expect a refusal, so they hold only while nothing on that host accepts the
    // login on port 5432. The other two do reach the server, whose message quotes the entire text
    // as one name. Had the text been split into options, the part before the blank would have been
    // used as the name and the rest as settings.
    const Case cases[] = {
        {"port 0", sHost, sUser, sDatabase, 0, "port 5432 failed"},
        {"negative port", sHost, sUser, sDatabase, -7, "port 5432 failed"},
        {"database with an option", sHost, sUser, sDatabase + " options='-c search_path=x'", nPort,
         "database \"" + sDatabase + " options='-c search_path=x'\" does not exist"},
        {"user with a quote", sHost, sUser + "' dbname='template1", sDatabase, nPort,
         "role \"" + sUser + "' dbname='template1\" does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::unique_ptr<ApiDatabase> pDb = NewPgSQLDatabase(nullptr);
        ASSERT_NE(pDb, nullptr);
        EXPECT_EQ(pDb->Connect(c.sHost.c_str(), "ignored", c.sUser.c_str(), "", c.sDatabase.c_str(),
                               c.nPort, "ignored"),
                  -1);
        EXPECT_FALSE(pDb->isValid());
        EXPECT_EQ(pDb->GetLastError(), 1);
        EXPECT_NE(std::string(pDb->GetErrorString()).find(c.sInError), std::string::npos)
            << pDb->GetErrorString();
    }

    // The server's socket directory as the host.
    const std::string sSocketDir = Env("QV_TEST_PGDATA");
    // libpq takes a host that begins with a slash as the directory of a Unix-domain socket; the
    // port still matters, since it is part of the socket's file name.
    if (!sSocketDir.empty()) {
        std::unique_ptr<ApiDatabase> pDb = NewPgSQLDatabase(nullptr);
        ASSERT_NE(pDb, nullptr);
        EXPECT_EQ(pDb->Connect(sSocketDir.c_str(), "", sUser.c_str(), "", sDatabase.c_str(), nPort, ""),
                  0)
            << pDb->GetErrorString();
        // inet_server_addr() is NULL on a Unix-domain socket, which proves that the connection did
        // not go over TCP.
        EXPECT_EQ(QueryText(*pDb, "SELECT inet_server_addr() IS NULL"), "t");
    }
}

TEST_F(PgSQLTest, ResultSetsWalkRowsAndReadValues)
{
    std::unique_ptr<ApiResultSet> rows(m_pDb->ExecuteQuery(
        "SELECT * FROM (VALUES ('abcdef', 42, NULL::text), ('x', -3, 'y')) AS v(s, n, z)"));
    ASSERT_NE(rows, nullptr) << m_pDb->GetErrorString();
    EXPECT_EQ(rows->GetDatabase(), m_pDb.get());
    EXPECT_EQ(rows->getFieldsCount(), 3);
    std::string sName;
    rows->getFieldName(1, sName);
    EXPECT_EQ(sName, "n");
    // A column number past the end gives an empty name, replacing the "n" left from the call
    // before.
    rows->getFieldName(9, sName);
    EXPECT_EQ(sName, "");

    ASSERT_EQ(rows->Next(), 0);
    char szFour[4];
    // Four bytes hold three characters and the terminator, so "abcdef" is cut to "abc".
    rows->getString(0, szFour, sizeof(szFour));
    EXPECT_STREQ(szFour, "abc");
    char szWide[8];
    // With the buffer full of x, the comparison of all eight bytes shows that the space after the
    // six characters is filled with zeros, not just terminated.
    memset(szWide, 'x', sizeof(szWide));
    rows->getString(0, szWide, sizeof(szWide));
    EXPECT_EQ(std::string(szWide, sizeof(szWide)), std::string("abcdef\0\0", 8));
    // A NULL empties the text and writes nothing more (no zero fill).
    char szNull[4] = "old";
    rows->getString(2, szNull, sizeof(szNull));
    // Just the first byte of "old" has changed: the l, the d and the old terminator are still
    // there.
    EXPECT_EQ(std::string(szNull, sizeof(szNull)), std::string("\0ld\0", 4));
    EXPECT_TRUE(rows->isNULL(2));
    EXPECT_FALSE(rows->isNULL(1));
    std::string sValue = "old";
    rows->getText(2, sValue);
    EXPECT_EQ(sValue, "");
    EXPECT_TRUE(rows->isNULL(7));  // no such column: a missing value
    rows->getString(7, sValue);
    EXPECT_EQ(sValue, "");
    long nValue = 0;
    EXPECT_EQ(rows->getLong(1, nValue), 0);
    EXPECT_EQ(nValue, 42);

    ASSERT_EQ(rows->Next(), 0);
    rows->getString(2, sValue);
    EXPECT_EQ(sValue, "y");
    int nInt = 0;
    rows->getInt(1, nInt);
    EXPECT_EQ(nInt, -3);
    // Asking again after the last row keeps giving -1, and reading a column then yields an empty
    // text instead of the last row's value.
    EXPECT_EQ(rows->Next(), -1);
    EXPECT_EQ(rows->Next(), -1);
    rows->getString(0, sValue);
    EXPECT_EQ(sValue, "");

    // A query that succeeds without rows gives a result set, whereas a failed one gives a null
    // pointer; callers can tell the two apart.
    std::unique_ptr<ApiResultSet> empty(m_pDb->ExecuteQuery("SELECT 1 WHERE false"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Next(), -1);
}

// Binary fields of a fixed size: an exact value, a longer one (cut), and one
// stored escaped twice (its text decodes a second time to the size).
TEST_F(PgSQLTest, BinaryFieldsOfAFixedSize)
{
    const char* pszSixteen = "000102030405060708090a0b0c0d0eff";
    // The columns hold 16 bytes, 20 bytes, the 34-character text \x0001...eff stored as bytes,
    // NULL and an empty value. chr(92) supplies the backslash because this session would treat one
    // written in the literal as an escape.
    const std::string sQuery = std::string("SELECT decode('") + pszSixteen + "', 'hex'), decode('" +
                               pszSixteen + "01020304', 'hex'), convert_to(chr(92) || 'x" +
                               pszSixteen + "', 'UTF8'), NULL::bytea, ''::bytea";
    std::unique_ptr<ApiResultSet> rows(m_pDb->ExecuteQuery(sQuery.c_str()));
    ASSERT_NE(rows, nullptr) << m_pDb->GetErrorString();
    ASSERT_EQ(rows->Next(), 0);
    // The length is given because the first byte is zero; without it the string would end there
    // and be empty.
    const std::string sExpected("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\xff", 16);
    for (int nColumn = 0; nColumn < 3; ++nColumn) {
        SCOPED_TRACE(nColumn);
        char buffer[16];
        memset(buffer, 'x', sizeof(buffer));
        rows->getBinary(nColumn, buffer, sizeof(buffer));
        EXPECT_EQ(std::string(buffer, sizeof(buffer)), sExpected);
    }
    // NULL and an empty value look the same to the reader: both fill the buffer with zeros.
    for (int nColumn = 3; nColumn < 5; ++nColumn) {
        char buffer[4] = {'x', 'x', 'x', 'x'};
        rows->getBinary(nColumn, buffer, sizeof(buffer));
        EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(4, '\0'));
    }
    char big[20];
    // A buffer larger than the value gets the 16 bytes and then four zeros.
    rows->getBinary(0, big, sizeof(big));
    EXPECT_EQ(std::string(big, sizeof(big)), sExpected + std::string(4, '\0'));
}

// A server error: error 7, the server's message and the statement in the
// text and in the log line, no report to the handler.
TEST_F(PgSQLTest, ServerErrorGivesErrorSevenWithMessageAndStatement)
{
    CCapturedLog log;
    EXPECT_EQ(m_pDb->ExecuteSQL("SELEC 1", 0), -1);
    EXPECT_EQ(m_pDb->GetLastError(), 7);
    const std::string sText = m_pDb->GetErrorString();
    EXPECT_EQ(sText.rfind("ERROR:  syntax error at or near \"SELEC\"", 0), 0u) << sText;
    // The 11 characters are the statement in parentheses, with a blank before the closing one. The
    // log line has no such blank, so the server's message is cut out here and joined to the log's
    // form for the comparison, which also shows that exactly one line was logged.
    EXPECT_EQ(sText.substr(sText.size() - 11), " (SELEC 1 )");
    const std::string sMessage = sText.substr(0, sText.size() - 11);
    EXPECT_EQ(log.Texts(LOG_ERR), std::vector<std::string>{sMessage + " (SELEC 1)"});
    EXPECT_TRUE(m_Handler.Reports().empty());
    EXPECT_TRUE(m_pDb->isValid());
    EXPECT_EQ(m_pDb->ExecuteQuery("SELECT * FROM no_such_table_at_all"), nullptr);
    EXPECT_EQ(m_pDb->GetLastError(), 7);
    EXPECT_TRUE(m_Handler.Reports().empty());

    // Errors are kept per thread: another thread has its own (none yet).
    std::thread([&] {
        EXPECT_EQ(m_pDb->GetLastError(), 0);
        EXPECT_EQ(m_pDb->ExecuteSQL("SELECT 1", 0), 0);
    }).join();
    // The other thread's successful statement did not clear this thread's error.
    EXPECT_EQ(m_pDb->GetLastError(), 7);

    // Unlike the error, the last statement belongs to the object: this thread sees the "SELECT 1"
    // that the other one ran. The join above makes that order certain.
    std::string sLast;
    time_t tLast = 0;
    m_pDb->GetStatementInfo(sLast, tLast);
    EXPECT_EQ(sLast, "SELECT 1");
    EXPECT_GT(tLast, 0);
}

TEST(PgSQLPlugin, WithoutConnectionStatementsFailWithALogLine)
{
    // Declared before the object that holds a pointer to it, so it is destroyed after that object.
    CRecordingHandler handler;
    std::unique_ptr<ApiDatabase> pDb = NewPgSQLDatabase(&handler);
    ASSERT_NE(pDb, nullptr);
    CCapturedLog log;
    EXPECT_EQ(pDb->ExecuteSQL("DELETE FROM t", 0), -1);
    EXPECT_EQ(pDb->ExecuteQuery("SELECT 1"), nullptr);
    EXPECT_EQ(pDb->StartBulkInsert("t", "a"), -1);
    EXPECT_EQ(pDb->BulkInsert("1"), -1);
    EXPECT_EQ(pDb->EndBulkInsert(), -1);
    // Five calls fail but three lines appear: BulkInsert and EndBulkInsert without a started COPY
    // log nothing, and StartBulkInsert logs the table's name in place of a statement.
    EXPECT_EQ(log.Texts(LOG_ERR), (std::vector<std::string>{"Database connection failed (DELETE FROM t)",
                                                             "Database connection failed (SELECT 1)",
                                                             "Database connection failed (t)"}));
    // The error slot is left as it was.
    EXPECT_EQ(pDb->GetLastError(), 0);
    EXPECT_STREQ(pDb->GetErrorString(), "No error set for this thread");
    EXPECT_TRUE(handler.Reports().empty());
    // The early failures must give back their count too; a call left counted would make the object
    // look busy for good.
    EXPECT_EQ(pDb->m_nCallsInProgress.load(), 0);
}
