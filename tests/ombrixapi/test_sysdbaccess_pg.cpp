// The system database's shared helpers (ombrixapi/sysdbaccess.h): the error of
// a missing connection, the -2 rule of driver failures, and the column
// readers against a real PostgreSQL server.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/nulldatabase.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/keytext.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

// A connection whose last failure is whatever the test sets.
class CScriptedFailureDatabase : public CNullDatabase {
public:
    // Both overrides only hand back the two members below, so a test scripts a failure by
    // assigning them before it calls the helper. The text is a borrowed pointer: whatever it
    // points to must live until the helper has read it, which string literals do.
    int GetLastError() override { return m_nNumber; }
    const char* GetErrorString() override { return m_pszText; }

    int m_nNumber = 0;
    // Null plays a driver that has no message; the cases below expect it to become an empty text,
    // not a crash or a leftover.
    const char* m_pszText = nullptr;
};

// The expected text is looked up through the same key at run time, so rewording the catalogue does
// not break these checks; only type and number are pinned.
void ExpectUnavailable(const CApiError& error)
{
    EXPECT_EQ(error.m_nType, sysdb::kDatabaseErrorType);
    EXPECT_EQ(error.m_nNumber, -2);
    EXPECT_EQ(error.m_sText, TranslateKey("QVERR_SYSTEM_DATABASE_UNAVAILABLE").m_sText);
}

TEST(SysdbAccess, NoManagerGivesTheUnavailableError)
{
    // The manager pointer is shared by the whole process, so it is cleared here instead of relying
    // on what an earlier test left in it.
    DBManager::SetProcessManager(nullptr);
    CApiError error;
    EXPECT_EQ(sysdb::Connection(error), nullptr);
    ExpectUnavailable(error);

    // A null manager passed in directly must end like the missing process-wide one: null
    // connection, same error.
    CApiError direct;
    EXPECT_EQ(sysdb::Connection(nullptr, direct), nullptr);
    ExpectUnavailable(direct);
}

// The localized form keeps type and number whatever the catalogue's number
// of the key is, and overwrites an earlier error.
TEST(SysdbAccess, LocalizedUnavailableErrorKeepsMinusTwo)
{
    CApiError error(5, "earlier failure", 0x301);
    sysdb::SetLocalizedUnavailableError(error);
    EXPECT_EQ(error.m_nType, sysdb::kDatabaseErrorType);
    EXPECT_EQ(error.m_nNumber, -2);
    EXPECT_FALSE(error.m_sText.empty());
    EXPECT_NE(error.m_sText, "earlier failure");
}

// Only the number decides on -2: 0 becomes -2 even when a text is present, while 7 and the
// negative -1 pass through unchanged.
TEST(SysdbAccess, DriverFailureTakesNumberAndTextWithMinusTwoForNone)
{
    struct Case {
        int nNumber;
        const char* pszText;
        int64_t nExpectedNumber;
        const char* pszExpectedText;
    };
    const Case cases[] = {
        {0, nullptr, -2, ""},
        {0, "connection lost", -2, "connection lost"},
        {7, nullptr, 7, ""},
        {-1, "syntax error", -1, "syntax error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nNumber);
        CScriptedFailureDatabase database;
        database.m_nNumber = c.nNumber;
        database.m_pszText = c.pszText;
        // Starting from a filled error makes leftovers visible: the row with 0 and null passes
        // only if "earlier failure" is replaced by an empty text.
        CApiError error(5, "earlier failure", 0x301);
        sysdb::SetDatabaseError(error, database);
        EXPECT_EQ(error.m_nType, sysdb::kDatabaseErrorType);
        EXPECT_EQ(error.m_nNumber, c.nExpectedNumber);
        EXPECT_EQ(error.m_sText, c.pszExpectedText);
    }
}

class SysdbAccessPg : public CPgTestFixture {};

TEST_F(SysdbAccessPg, ConnectionIsTheManagersAndFailuresCarryTheDriversError)
{
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(error);
    // ASSERT, because the pointer is dereferenced below.
    ASSERT_EQ(pDatabase, m_pDb);
    EXPECT_EQ(error.m_nNumber, 0);
    EXPECT_EQ(sysdb::Connection(&m_Manager, error), m_pDb);

    // The missing table makes the server reject the statement, which the driver reports as a null
    // result set.
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery("SELECT * FROM sysdb_no_such_table"));
    ASSERT_EQ(rows, nullptr);
    sysdb::SetDatabaseError(error, *pDatabase);
    EXPECT_EQ(error.m_nType, sysdb::kDatabaseErrorType);
    EXPECT_NE(error.m_nNumber, 0);
    // -2 is kept for failures without a number, so a statement the server rejected must arrive
    // with the driver's own.
    EXPECT_NE(error.m_nNumber, -2);
    EXPECT_NE(error.m_sText.find("sysdb_no_such_table"), std::string::npos) << error.m_sText;
}

TEST_F(SysdbAccessPg, ColumnReadersGiveZeroAndEmptyForNull)
{
    // 9000000000 does not fit in 32 bits, so a reader that narrows to int fails. The -1 shows that
    // negative values survive and stay distinct from NULL, which reads as 0; NULL text and empty
    // text, in contrast, read alike.
    std::unique_ptr<ApiResultSet> rows(m_pDb->ExecuteQuery(
        "SELECT NULL::bigint, 9000000000::bigint, -1::bigint, NULL::text, ''::text, 'line one'::text"));
    ASSERT_NE(rows, nullptr) << m_pDb->GetErrorString();
    // 0 means a row is there. The step must come before the column reads, which count columns from
    // 0.
    ASSERT_EQ(rows->Next(), 0);
    EXPECT_EQ(sysdb::ColumnLong(*rows, 0), 0);
    EXPECT_EQ(sysdb::ColumnLong(*rows, 1), 9000000000);
    EXPECT_EQ(sysdb::ColumnLong(*rows, 2), -1);
    EXPECT_EQ(sysdb::ColumnText(*rows, 3), "");
    EXPECT_EQ(sysdb::ColumnText(*rows, 4), "");
    EXPECT_EQ(sysdb::ColumnText(*rows, 5), "line one");
}

}  // namespace
