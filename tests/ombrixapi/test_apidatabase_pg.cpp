// The database interface against a real PostgreSQL server, through the
// PostgreSQL plug-in: substituted statements reach the server as the
// driver's literals, values come back unchanged, and the base's bulk insert
// and LIKE pattern work on a real session.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/pgtestfixture.h"
#include "ombrixapi/apidatabase.h"

namespace {

// Gives each test an empty apidb_rows table on the connection m_pDb that the base fixture
// provides. Query wraps the ownership and error reporting of a plain SELECT.
class ApiDatabasePg : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or a fatal failure inside the base SetUp ends only that function, so control
        // still comes back here. Without this check the CREATE could run on a connection that was
        // never set up.
        if (IsSkipped() || HasFatalFailure())
            return;
        // No column has a constraint, so a row may leave name, t and d as NULL. A temporary table
        // is visible only to the session that created it.
        Exec("CREATE TEMP TABLE apidb_rows (id bigint, name text, data bytea, t bigint, "
             "d double precision)");
    }

    // The rows of a query; fails the test when the query fails.
    std::unique_ptr<ApiResultSet> Query(const char* pszSQL)
    {
        // The caller owns the result set, and the unique_ptr deletes it. EXPECT_NE does not end
        // the test, so callers still need ASSERT_NE before they call Next.
        std::unique_ptr<ApiResultSet> rows(m_pDb->ExecuteQuery(pszSQL));
        EXPECT_NE(rows, nullptr) << pszSQL << ": " << m_pDb->GetErrorString();
        return rows;
    }
};

} // namespace

// Every parameter type: the literal the driver gives it, as the server
// received it (current_query()), and the value the server reads from that
// literal.
TEST_F(ApiDatabasePg, EveryParameterTypeRunsAsItsLiteral)
{
    // The text holds a quote, a backslash and the parameter's own name. If substituted text were
    // scanned again, the trailing :V would be replaced a second time.
    const std::string sText = "it's a \\ test :V";
    // The literal is split before A because \xff would otherwise take A as a further hex digit.
    // The explicit length 5 keeps the leading zero byte, at which a C string would end.
    const std::string sBytes("\x00\x27\x5c\xff" "A", 5);
    struct Case {
        int nType;
        const char* pszLiteral;  // null: checked by value only
        const char* pszValue;    // null: a NULL value
    };
    // The type alone selects the member and its format: type 4 writes 2.5 with six decimals, while
    // type 5 rounds 1234.6 to 1235. In type 8 the server reads E'\\x00...' as \x00..., which is
    // bytea hex input.
    const Case cases[] = {
        {0, "-5", "-5"},
        {1, "4000000000", "4000000000"},
        {2, "18446744073709551615", "18446744073709551615"},
        {3, "1700000000", "1700000000"},
        {4, "2.500000", "2.500000"},
        {5, "1235", "1235"},
        {6, "E'it''s a \\\\ test :V'", "it's a \\ test :V"},
        {7, "E'it''s a \\\\ test :V'", "it's a \\ test :V"},
        {8, "E'\\\\x00275cff41'", nullptr},
        {9, "NULL", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.nType));
        ApiPreparedStatement st;
        // The server returns the value in column 0 and the statement text it received in column 1,
        // so one row checks both the literal and its meaning.
        st.m_sSQL = "SELECT :V, current_query()";
        ApiParameter* p = st.GetParameter(":V");
        p->m_nType = c.nType;
        // The numeric members are filled for every type, so a driver that read the wrong one would
        // show a wrong literal. Type 9 must give NULL in spite of them.
        p->m_nLongValue = c.nType == 0 ? -5 : 1700000000;
        p->m_nUnsignedLongValue = 4000000000UL;
        p->m_nUInt64Value = 18446744073709551615ULL;
        p->m_dValue = c.nType == 4 ? 2.5 : 1234.6;
        if (c.nType == 6 || c.nType == 7)
            p->SetData(sText.data(), static_cast<int>(sText.size()));
        if (c.nType == 8)
            p->SetData(sBytes.data(), static_cast<int>(sBytes.size()));

        std::unique_ptr<ApiResultSet> rows(st.ExecuteQuery(m_pDb));
        ASSERT_NE(rows, nullptr) << m_pDb->GetErrorString();
        ASSERT_EQ(rows->Next(), 0);
        std::string sReceived;
        rows->getString(1, sReceived);
        EXPECT_EQ(sReceived, std::string("SELECT ") + c.pszLiteral + ", current_query()");
        // Type 8 has to be tested first: its pszValue is null as well, and the next branch would
        // expect a NULL column.
        if (c.nType == 8) {
            char bytes[5];
            rows->getBinary(0, bytes, sizeof(bytes));
            EXPECT_EQ(std::string(bytes, sizeof(bytes)), sBytes);
        } else if (c.pszValue == nullptr) {
            EXPECT_TRUE(rows->isNULL(0));
        } else {
            std::string sValue;
            rows->getString(0, sValue);
            EXPECT_EQ(sValue, c.pszValue);
        }
        EXPECT_EQ(rows->Next(), -1);
    }
}

TEST_F(ApiDatabasePg, InsertedRowReadsBackUnchanged)
{
    // The name would end the literal and start a new statement if its quotes were not escaped. The
    // :Id at its end would turn into 1 if values were searched for parameters.
    const std::string sName = "O'Brien \\ 'x'); DROP TABLE apidb_rows; -- :Id";
    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO apidb_rows (id, name, t, d) VALUES (:Id, :Name, :Time, :Amount)";
    insert.SetLong(":Id", 1);
    insert.SetString(":Name", sName);
    insert.SetTime(":Time", 1700000123);
    insert.SetDouble(":Amount", -12.5);
    ASSERT_EQ(insert.ExecuteSQL(m_pDb), 0) << m_pDb->GetErrorString();

    // The second row leaves its name and time unset: NULL.
    insert.ClearParameters();
    insert.SetLong(":Id", 2);
    // GetParameter is called for its effect on the statement: the parameter then exists without a
    // value and is written as NULL. The amount is left unset in the same way.
    insert.GetParameter(":Name");
    insert.GetParameter(":Time");
    insert.GetParameter(":Amount");
    ASSERT_EQ(insert.ExecuteSQL(m_pDb), 0) << m_pDb->GetErrorString();

    ApiPreparedStatement select;
    // Row 1 is found by its name and row 2 by its id, so the awkward name is also tested as a
    // literal in a WHERE clause. ORDER BY fixes which row comes first.
    select.m_sSQL = "SELECT name, t, d, id FROM apidb_rows WHERE id = :Id OR name = :Name ORDER BY id";
    select.SetLong(":Id", 2);
    select.SetText(":Name", sName);
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(m_pDb));
    ASSERT_NE(rows, nullptr) << m_pDb->GetErrorString();
    EXPECT_EQ(rows->GetDatabase(), m_pDb);
    EXPECT_EQ(rows->getFieldsCount(), 4);
    std::string sField;
    rows->getFieldName(1, sField);
    EXPECT_EQ(sField, "t");

    ASSERT_EQ(rows->Next(), 0);
    std::string sValue;
    rows->getString(0, sValue);
    EXPECT_EQ(sValue, sName);
    long nTime = 0;
    EXPECT_EQ(rows->getLong(1, nTime), 0);
    EXPECT_EQ(nTime, 1700000123);
    double d = 0;
    EXPECT_EQ(rows->getDouble(2, d), 0);
    EXPECT_DOUBLE_EQ(d, -12.5);
    // Six bytes hold five characters and the terminator, so the long name is cut to O'Bri and not
    // written past the buffer.
    char szShort[6];
    rows->getString(0, szShort, sizeof(szShort));
    EXPECT_STREQ(szShort, "O'Bri");

    ASSERT_EQ(rows->Next(), 0);
    EXPECT_TRUE(rows->isNULL(0));
    char szName[16] = "unchanged";
    rows->getString(0, szName, sizeof(szName));
    EXPECT_STREQ(szName, "");
    // For a NULL column getLong reports success and overwrites the 99 with 0. Only isNULL tells
    // such a value from a stored zero.
    nTime = 99;
    EXPECT_EQ(rows->getLong(1, nTime), 0);
    EXPECT_EQ(nTime, 0);
    unsigned long long nId = 0;
    EXPECT_EQ(rows->getUnsignedLongLong(3, nId), 0);
    EXPECT_EQ(nId, 2u);
    EXPECT_EQ(rows->Next(), -1);
}

// The base's bulk insert (one INSERT per row; the plug-in's own bulk insert
// is a COPY, tested with the plug-in) on a real session.
TEST_F(ApiDatabasePg, BaseBulkInsertOfSeveralRows)
{
    const char* names[] = {"first", "it's second", "third \\"};
    // The ApiDatabase:: qualifier calls the base version even where the object's own class
    // overrides the method. Each bulk call below needs it.
    ASSERT_EQ(m_pDb->ApiDatabase::StartBulkInsert("apidb_rows", "id, name"), 0);
    for (int i = 0; i < 3; ++i) {
        // Leaves room for every character to double, plus five bytes for the quoting and the
        // terminator: the 7 characters of the third name get 19 bytes.
        std::vector<char> literal(2 * strlen(names[i]) + 5);
        m_pDb->EscapeString(literal.data(), names[i], static_cast<int>(strlen(names[i])), false);
        const std::string sRow =
            std::to_string(i + 10) + m_pDb->ApiDatabase::GetBulkSeparator() + literal.data();
        EXPECT_EQ(m_pDb->ApiDatabase::BulkInsert(sRow.c_str()), 0) << m_pDb->GetErrorString();
    }
    EXPECT_EQ(m_pDb->ApiDatabase::EndBulkInsert(), 0);

    std::unique_ptr<ApiResultSet> rows = Query("SELECT id, name FROM apidb_rows ORDER BY id");
    ASSERT_NE(rows, nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(rows->Next(), 0);
        int nId = 0;
        rows->getInt(0, nId);
        EXPECT_EQ(nId, i + 10);
        std::string sName;
        rows->getText(1, sName);
        EXPECT_EQ(sName, names[i]);
    }
    EXPECT_EQ(rows->Next(), -1);
}

// The base LIKE pattern (the plug-in writes its own for its session) matches
// its text literally in a session with standard-conforming strings (the
// server's default).
TEST_F(ApiDatabasePg, LikePatternMatchesLiterally)
{
    ASSERT_EQ(m_pDb->ExecuteSQL("SET standard_conforming_strings = on", 0), 0);
    // The setting must be on before this INSERT. With it off, the server would read the backslash
    // in 'back\slash!' as an escape and store the name without it.
    ASSERT_EQ(m_pDb->ExecuteSQL("INSERT INTO apidb_rows (id, name) VALUES (1, 'x50%y'), "
                              "(2, 'x50y'), (3, 'a_b'), (4, 'axb'), (5, 'back\\slash!'), "
                              "(6, 'backslash'), (7, 'it''s'), (8, 'its')",
                              0),
              0)
        << m_pDb->GetErrorString();
    struct Case {
        const char* pszText;
        const char* pszIds;
    };
    // Each special text has a near miss in the table. If % acted as a wildcard, "50%" would give
    // 1,2, and an unescaped _ would match all eight names.
    const Case cases[] = {{"50%", "1"}, {"_", "3"}, {"\\", "5"}, {"'", "7"}, {"s", "5,6,7,8"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszText);
        char szPattern[64];
        m_pDb->ApiDatabase::NativeLikeString(szPattern, c.pszText);
        // The pattern is appended without quotes, so NativeLikeString has to write the whole
        // quoted literal. The aggregate always yields one row, with the ids in a fixed order to
        // compare as text.
        const std::string sQuery =
            std::string("SELECT string_agg(id::text, ',' ORDER BY id) FROM apidb_rows WHERE name LIKE ") +
            szPattern;
        std::unique_ptr<ApiResultSet> rows = Query(sQuery.c_str());
        ASSERT_NE(rows, nullptr);
        ASSERT_EQ(rows->Next(), 0);
        std::string sIds;
        rows->getString(0, sIds);
        EXPECT_EQ(sIds, c.pszIds);
    }
    ASSERT_EQ(m_pDb->ExecuteSQL("SET standard_conforming_strings = off", 0), 0);
}

// The error names the statement as written: its template, not the values.
TEST_F(ApiDatabasePg, FailedStatementReportsTheDriverError)
{
    ApiPreparedStatement st;
    st.m_sSQL = "SELECT * FROM apidb_no_such_table WHERE id = :Id";
    st.GetParameter(":Id");
    EXPECT_EQ(st.ExecuteSQL(m_pDb), -1);
    EXPECT_EQ(m_pDb->GetLastError(), 7);
    // The search text includes :Id, so a message built from the substituted statement, with NULL
    // in that place, would not match.
    EXPECT_NE(std::string(m_pDb->GetErrorString()).find("apidb_no_such_table WHERE id = :Id"),
              std::string::npos)
        << m_pDb->GetErrorString();
    EXPECT_EQ(st.ExecuteQuery(m_pDb), nullptr);
    // A failed statement must leave the connection usable, which the version query then confirms.
    EXPECT_TRUE(m_pDb->isValid());

    char szVersion[256];
    EXPECT_TRUE(m_pDb->GetVersion(szVersion, sizeof(szVersion)));
    EXPECT_EQ(strncmp(szVersion, "PostgreSQL", 10), 0);
}
