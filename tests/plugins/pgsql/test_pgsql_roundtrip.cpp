// Hostile texts and bytes through the plug-in against the real server: by
// INSERT with named parameters and read back with SELECT, and by COPY (no
// rows and many); psql reads the stored values back as hexadecimal, so the
// check does not rest on the driver's own reading.  LIKE patterns match
// their text literally.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "pgsqltestsupport.h"

namespace {

// Every code point from U+0080 to U+00FF, as UTF-8.
std::string LatinSupplement()
{
    std::string s;
    for (unsigned c = 0x80; c <= 0xFF; ++c) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

std::vector<std::string> HostileTexts()
{
    return {"it's",
            "back\\slash",
            "backslash-quote \\'",
            "\\",
            "'",
            "''\\\\''\\",
            "tab\tline\nreturn\r",
            "50%_off",
            ":Name :Id E'x' $$dollar$$ -- comment",
            LatinSupplement(),
            "\xE2\x82\xAC \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xEF\xBF\xBF",
            ""};
}

std::vector<std::string> HostileBytes()
{
    std::string sAll;
    for (int i = 0; i < 256; ++i)
        sAll += static_cast<char>(i);
    return {sAll,
            std::string("\0", 1),
            std::string("\0\0'\\\0", 5),
            "\\'",
            "'\\",
            "\\x41",
            "\x80\xff\xfe",
            std::string(1000, '\\'),
            ""};
}

std::string Hex(const std::string& s)
{
    return ToHex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// A value in COPY text form: backslash, tab, line feed and carriage return
// escaped.
std::string CopyText(const std::string& s)
{
    std::string sOut;
    for (char c : s) {
        switch (c) {
        case '\\':
            sOut += "\\\\";
            break;
        case '\t':
            sOut += "\\t";
            break;
        case '\n':
            sOut += "\\n";
            break;
        case '\r':
            sOut += "\\r";
            break;
        default:
            sOut += c;
        }
    }
    return sOut;
}

// Bytes in COPY text form: the bytea hexadecimal text, its backslash doubled.
std::string CopyBytes(const std::string& s)
{
    return "\\\\x" + Hex(s);
}

class PgSQLRoundTrip : public PgSQLTest {
protected:
    void SetUp() override
    {
        PgSQLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Exec("CREATE TABLE " + Table("rows") + " (id int PRIMARY KEY, t text, b bytea)");
    }

    // psql's view of the table: "id|hex of t|hex of b" per row, NULL as <null>.
    std::string StoredRows()
    {
        return Psql("SELECT id || '|' || coalesce(encode(convert_to(t, 'UTF8'), 'hex'), '<null>') || "
                    "'|' || coalesce(encode(b, 'hex'), '<null>') FROM " +
                    Table("rows") + " ORDER BY id");
    }

    static std::string ExpectedRow(int nId, const std::string& sText, const std::string& sBytes)
    {
        return std::to_string(nId) + "|" + Hex(sText) + "|" + Hex(sBytes);
    }
};

} // namespace

TEST_F(PgSQLRoundTrip, InsertAndSelectKeepEveryTextAndByte)
{
    const std::vector<std::string> texts = HostileTexts();
    const std::vector<std::string> bytes = HostileBytes();
    // Row i holds text i (each text once) and bytes i (repeated as needed).
    ASSERT_GE(texts.size(), bytes.size());
    const size_t nRows = texts.size();
    std::ostringstream expected;
    for (size_t i = 0; i < nRows; ++i) {
        const std::string& sBytes = bytes[i % bytes.size()];
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO " + Table("rows") + " (id, t, b) VALUES (:Id, :Text, :Bytes)";
        insert.SetLong(":Id", static_cast<int64_t>(i));
        insert.SetString(":Text", texts[i]);
        insert.SetBinary(":Bytes", sBytes.data(), static_cast<int>(sBytes.size()));
        ASSERT_EQ(insert.ExecuteSQL(m_pDb.get()), 0) << i << ": " << m_pDb->GetErrorString();
        expected << (i > 0 ? "\n" : "") << ExpectedRow(static_cast<int>(i), texts[i], sBytes);
    }
    EXPECT_EQ(StoredRows(), expected.str());

    // The driver reads the same values back, and finds each row by its text.
    for (size_t i = 0; i < nRows; ++i) {
        SCOPED_TRACE(i);
        const std::string& sBytes = bytes[i % bytes.size()];
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT id, t, b FROM " + Table("rows") + " WHERE t = :Text";
        select.SetText(":Text", texts[i]);
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(m_pDb.get()));
        ASSERT_NE(rows, nullptr) << m_pDb->GetErrorString();
        ASSERT_EQ(rows->Next(), 0);
        long nId = -1;
        rows->getLong(0, nId);
        EXPECT_EQ(nId, static_cast<long>(i));
        std::string sRead;
        rows->getText(1, sRead);
        EXPECT_EQ(Hex(sRead), Hex(texts[i]));
        std::vector<char> buffer(sBytes.size() + 1, 'x');
        rows->getBinary(2, buffer.data(), static_cast<int>(sBytes.size()));
        EXPECT_EQ(Hex(std::string(buffer.data(), sBytes.size())), Hex(sBytes));
        EXPECT_EQ(rows->Next(), -1);
    }
}

TEST_F(PgSQLRoundTrip, CopyOfNoRowsSucceedsAndTheConnectionGoesOn)
{
    ASSERT_EQ(m_pDb->StartBulkInsert(Table("rows").c_str(), "id, t, b"), 0) << m_pDb->GetErrorString();
    EXPECT_TRUE(m_pDb->IsExclusivelyHeld());
    EXPECT_EQ(m_pDb->EndBulkInsert(), 0) << m_pDb->GetErrorString();
    EXPECT_FALSE(m_pDb->IsExclusivelyHeld());
    EXPECT_EQ(StoredRows(), "");
    std::unique_ptr<ApiResultSet> rows(m_pDb->ExecuteQuery(("SELECT count(*) FROM " + Table("rows")).c_str()));
    ASSERT_NE(rows, nullptr) << m_pDb->GetErrorString();
    ASSERT_EQ(rows->Next(), 0);
    long nCount = -1;
    rows->getLong(0, nCount);
    EXPECT_EQ(nCount, 0);
    EXPECT_TRUE(m_Handler.Reports().empty());
}

TEST_F(PgSQLRoundTrip, CopyOfManyRowsKeepsEveryTextAndByte)
{
    const std::vector<std::string> texts = HostileTexts();
    const std::vector<std::string> bytes = HostileBytes();
    const int nRows = 2000;
    const std::string sSeparator(1, m_pDb->GetBulkSeparator());
    std::ostringstream expected;
    ASSERT_EQ(m_pDb->StartBulkInsert(Table("rows").c_str(), "id, t, b"), 0) << m_pDb->GetErrorString();
    for (int i = 0; i < nRows; ++i) {
        const std::string sText = texts[static_cast<size_t>(i) % texts.size()] + "#" + std::to_string(i);
        const std::string& sBytes = bytes[static_cast<size_t>(i) % bytes.size()];
        // Every tenth row has NULLs.
        const bool bNull = i % 10 == 9;
        const std::string sRow = std::to_string(i) + sSeparator + (bNull ? "NULL" : CopyText(sText)) +
                                 sSeparator + (bNull ? "NULL" : CopyBytes(sBytes));
        ASSERT_EQ(m_pDb->BulkInsert(sRow.c_str()), 0) << i;
        expected << (i > 0 ? "\n" : "")
                 << (bNull ? std::to_string(i) + "|<null>|<null>" : ExpectedRow(i, sText, sBytes));
    }
    ASSERT_EQ(m_pDb->EndBulkInsert(), 0) << m_pDb->GetErrorString();
    EXPECT_EQ(StoredRows(), expected.str());
    EXPECT_TRUE(m_Handler.Reports().empty());
}

// The pattern of "contains 50%_off" matches the rows that contain exactly
// that, not those where '%' or '_' would be wildcards; so for quotes and
// backslashes.
TEST_F(PgSQLRoundTrip, LikePatternMatchesItsTextLiterally)
{
    Exec("INSERT INTO " + Table("rows") +
         " (id, t) VALUES (1, '50%_off'), (2, '50x_off'), (3, '50%yoff'), (4, '5050%_offer'), "
         "(5, 'back\\\\''quote'), (6, 'back''quote'), (7, 'backquote')");
    struct Case {
        const char* pszText;
        const char* pszIds;
    };
    const Case cases[] = {{"50%_off", "1,4"}, {"%", "1,3,4"}, {"_", "1,2,4"}, {"\\'", "5"},
                          {"'", "5,6"},        {"\\", "5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszText);
        std::vector<char> pattern(4 * strlen(c.pszText) + 5);
        m_pDb->NativeLikeString(pattern.data(), c.pszText);
        const std::string sQuery = "SELECT string_agg(id::text, ',' ORDER BY id) FROM " + Table("rows") +
                                   " WHERE t LIKE " + pattern.data();
        std::unique_ptr<ApiResultSet> rows(m_pDb->ExecuteQuery(sQuery.c_str()));
        ASSERT_NE(rows, nullptr) << m_pDb->GetErrorString();
        ASSERT_EQ(rows->Next(), 0);
        std::string sIds;
        rows->getString(0, sIds);
        EXPECT_EQ(sIds, c.pszIds);
    }
}
