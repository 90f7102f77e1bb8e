// Queries whose values travel apart from their text (ExecuteQueryWithValues,
// and ApiPreparedStatement::ExecuteQueryWithSeparateValues over it): every
// value comes back as sent, whatever quotes, backslashes or names it holds;
// what the connection shows is the statement with its names; a value that
// is not UTF-8 is refused unsent; a server error shows no value.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pgsqltestsupport.h"

namespace {

// GetStatementInfo also fills in a time, which is dropped here because the tests compare the text
// alone.
std::string ShownStatement(ApiDatabase& db)
{
    std::string sText;
    time_t tWhen = 0;
    db.GetStatementInfo(sText, tWhen);
    return sText;
}

} // namespace

TEST_F(PgSQLTest, SeparateValuesComeBackAsSentAndTheStatementShowsOnlyItsNames)
{
    ASSERT_TRUE(m_pDb->SupportsSeparateValues());
    Exec("CREATE TABLE " + Table("v") + " (id bigint, t text)");
    // The query below keeps ids from 2 up, so the rows in play are 2 (it's) and 3 (NULL).
    Exec("INSERT INTO " + Table("v") + " VALUES (1, 'one'), (2, 'it''s'), (3, NULL)");
    // Holds what could change a statement if pasted into its text: both quotes, a backslash, a
    // parameter name in use, a positional parameter, a semicolon and a comment start.
    const std::string sOdd = "it's \\' \" :Id $1 ; --";
    struct Case {
        const char* pszWhat;
        std::string sValue;
    };
    const Case cases[] = {{"quote", "it's"}, {"everything", sOdd}, {"empty", ""}, {"several bytes", "\xE2\x82\xAC"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ApiPreparedStatement query;
        // :Text stands three times but is set once, so one value has to reach all three places.
        query.m_sSQL = "SELECT :Text, count(*) FROM " + Table("v") + " WHERE id >= CAST(:Id AS numeric) AND "
                       "(t = :Text OR :Text = '')";
        query.SetString(":Text", c.sValue);
        query.SetLong(":Id", 2);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQueryWithSeparateValues(m_pDb.get()));
        ASSERT_NE(rows, nullptr) << m_pDb->GetErrorString();
        ASSERT_EQ(rows->Next(), 0);
        std::string sBack;
        rows->getString(0, sBack);
        EXPECT_EQ(sBack, c.sValue);
        std::string sCount;
        rows->getString(1, sCount);
        // "it's" equals the text of row 2, giving 1. The empty value makes the OR true for rows 2
        // and 3, giving 2. The other values match nothing, and the NULL in row 3 does not count as
        // equal, giving 0.
        EXPECT_EQ(sCount, c.sValue == "it's" ? "1" : (c.sValue.empty() ? "2" : "0"));
        EXPECT_EQ(ShownStatement(*m_pDb), query.m_sSQL);
    }

    // NULL travels as NULL.
    ApiPreparedStatement nulls;
    // IS NOT DISTINCT FROM treats two NULLs as equal, so row 3 is counted. With a plain = the
    // count would be 0.
    nulls.m_sSQL = "SELECT count(*) FROM " + Table("v") + " WHERE t IS NOT DISTINCT FROM :Nothing";
    nulls.SetNull(":Nothing");
    std::unique_ptr<ApiResultSet> rows(nulls.ExecuteQueryWithSeparateValues(m_pDb.get()));
    ASSERT_NE(rows, nullptr) << m_pDb->GetErrorString();
    ASSERT_EQ(rows->Next(), 0);
    std::string sCount;
    rows->getString(0, sCount);
    EXPECT_EQ(sCount, "1");
}

TEST_F(PgSQLTest, ASeparateValueThatIsNotUtf8IsRefusedUnsentAndAFailureShowsNoValue)
{
    // Leaves a known statement on the connection. It must still be the one shown after the refusal
    // below, which tells that the refused query was not recorded.
    Exec("SELECT 'marker'");
    ApiPreparedStatement bad;
    bad.m_sSQL = "SELECT :Text";
    // The byte E9 opens a three-byte sequence in UTF-8, and nothing follows it, so the value is
    // invalid.
    bad.SetString(":Text", "caf\xE9");
    EXPECT_EQ(bad.ExecuteQueryWithSeparateValues(m_pDb.get()), nullptr);
    EXPECT_EQ(m_pDb->GetLastError(), 7);
    EXPECT_EQ(std::string(m_pDb->GetErrorString()), "Statement not sent: a value is not valid UTF-8 (SELECT :Text )");
    EXPECT_EQ(ShownStatement(*m_pDb), "SELECT 'marker'");

    ApiPreparedStatement failing;
    failing.m_sSQL = "SELECT CAST(:Number AS bigint)";
    // This value is valid UTF-8, so it passes the check and the cast fails on the server.
    // PostgreSQL quotes the offending input in its own message for this error, so the text has to
    // be kept out of what the driver passes on.
    failing.SetString(":Number", "secret-value");
    EXPECT_EQ(failing.ExecuteQueryWithSeparateValues(m_pDb.get()), nullptr);
    const std::string sError = m_pDb->GetErrorString();
    EXPECT_EQ(sError.find("secret-value"), std::string::npos) << sError;
    EXPECT_NE(sError.find("SELECT CAST(:Number AS bigint)"), std::string::npos) << sError;
    // The handler is a second way out for the error, so its message and statement are searched as
    // well as the connection's error string.
    for (const CRecordingHandler::Report& report : m_Handler.Reports()) {
        EXPECT_EQ(report.sMessage.find("secret-value"), std::string::npos) << report.sMessage;
        EXPECT_EQ(report.sStatement.find("secret-value"), std::string::npos) << report.sStatement;
    }
    // The connection must still take statements after the failed one.
    Exec("SELECT 'next'");
}
