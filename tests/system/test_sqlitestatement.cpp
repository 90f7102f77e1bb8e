// Statements and queries of the SQLite wrapper: bound parameters, the ready
// and used states, the typed getters and the blob limit.
#include <climits>
#include <cstring>

#include "common/keynumber.h"
#include "system/sqlite/sqliteerror.h"
#include "sqlitetestsupport.h"

namespace {

using namespace sqlitetest;

class SQLiteStatement : public SQLiteTest {
protected:
    void SetUp() override
    {
        SQLiteTest::SetUp();
        OpenOk(m_Db, Path("s.db"));
        ExecOk(m_Db, "CREATE TABLE v(id INTEGER PRIMARY KEY, i INTEGER, t TEXT, b BLOB)");
    }
    // A query of one row: SELECT <sql> (a value expression list).
    std::unique_ptr<CSQLitePreparedQuery> Row(const std::string& sSelect)
    {
        std::unique_ptr<CSQLitePreparedQuery> q = QueryOk(m_Db, ("SELECT " + sSelect).c_str());
        if (q)
            NextRow(*q);
        return q;
    }

    CSQLiteDB m_Db{"stmt"};
};

// Every bind form, kept and copied, read back through every getter.
TEST_F(SQLiteStatement, BoundParametersAreStoredAndReadBack)
{
    CApiError err;
    std::unique_ptr<CSQLitePreparedStatement> p = m_Db.CreateStatement("INSERT INTO v VALUES(?, ?, ?, ?)", err);
    ASSERT_NE(p, nullptr) << err.m_sText;
    char kept[] = "kept text";
    const unsigned char blob[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF};
    ASSERT_TRUE(p->BindInt(1, 1, err) && p->BindInt64(2, INT64_MIN + 5, err) && p->BindText(3, kept, true, err) &&
                p->BindBlob(4, blob, 16, true, err) && p->Execute(err))
        << err.m_sText;
    {
        std::string sCopied = "copied text";
        ASSERT_TRUE(p->BindInt(1, 2, err) && p->BindInt(2, -7, err) && p->BindText(3, sCopied.c_str(), false, err) &&
                    p->BindBlob(4, blob, 4, false, err))
            << err.m_sText;
        sCopied.assign(sCopied.size(), 'X');  // the copy is the statement's own
        ASSERT_TRUE(p->Execute(err)) << err.m_sText;
    }
    ASSERT_TRUE(p->BindInt(1, 3, err) && p->BindNull(2, err) && p->BindText(3, nullptr, false, err) &&
                p->BindNull(4, err) && p->Execute(err))
        << err.m_sText;
    p.reset();

    std::unique_ptr<CSQLitePreparedQuery> q = QueryOk(m_Db, "SELECT i, t, b FROM v ORDER BY id");
    ASSERT_NE(q, nullptr);
    NextRow(*q);
    int64_t n64 = 0;
    q->GetInt64(0, n64);
    EXPECT_EQ(n64, INT64_MIN + 5);
    std::string s;
    q->GetText(1, s);
    EXPECT_EQ(s, "kept text");
    unsigned char out[16] = {};
    unsigned nLength = 0;
    ASSERT_TRUE(q->GetBlob(2, out, sizeof(out), nLength, err)) << err.m_sText;
    EXPECT_EQ(nLength, 16u);
    EXPECT_EQ(std::memcmp(out, blob, 16), 0);
    bool bNull = true;
    q->IsNull(0, bNull);
    EXPECT_FALSE(bNull);

    NextRow(*q);
    int32_t n32 = 0;
    q->GetInt(0, n32);
    EXPECT_EQ(n32, -7);
    q->GetText(1, s);
    EXPECT_EQ(s, "copied text");
    EXPECT_EQ(q->GetBlobSize(2), 4);

    NextRow(*q);
    for (unsigned nColumn = 0; nColumn < 3; ++nColumn) {
        q->IsNull(nColumn, bNull);
        EXPECT_TRUE(bNull) << nColumn;
    }
    q->GetText(1, s);
    EXPECT_EQ(s, "");
    ASSERT_TRUE(q->GetBlob(2, out, sizeof(out), nLength, err));
    EXPECT_EQ(nLength, 0u);

    bool bRow = true;
    ASSERT_TRUE(q->Next(bRow, err)) << err.m_sText;
    EXPECT_FALSE(bRow);
}

// GetInt reads 32 bits: the int64 form sign-extends them; GetInt64 reads all.
TEST_F(SQLiteStatement, IntegerGettersTruncateAndSignExtendAsTheyPromise)
{
    std::unique_ptr<CSQLitePreparedQuery> q = Row("-1, 4294967295, 2147483648, 12345678901234");
    ASSERT_NE(q, nullptr);
    struct Case {
        unsigned nColumn;
        int32_t n32;
        int64_t n32Extended;
        int64_t n64;
    };
    const Case kCases[] = {
        {0, -1, -1, -1},
        {1, -1, -1, 4294967295LL},
        {2, INT32_MIN, INT32_MIN, 2147483648LL},
        {3, static_cast<int32_t>(12345678901234LL & 0xFFFFFFFF), static_cast<int32_t>(12345678901234LL & 0xFFFFFFFF),
         12345678901234LL},
    };
    for (const Case& c : kCases) {
        int32_t n32 = 0;
        int64_t n32Extended = 0, n64 = 0;
        q->GetInt(c.nColumn, n32);
        q->GetInt(c.nColumn, n32Extended);
        q->GetInt64(c.nColumn, n64);
        EXPECT_EQ(n32, c.n32) << c.nColumn;
        EXPECT_EQ(n32Extended, c.n32Extended) << c.nColumn;
        EXPECT_EQ(n64, c.n64) << c.nColumn;
    }
}

// The fixed-size text getter: at most size - 1 bytes, never a part of a
// character, the rest of the buffer zero.
TEST_F(SQLiteStatement, TextIntoABufferIsCutAndZeroFilled)
{
    struct Case {
        const char* pszSelect;
        unsigned nSize;
        const char* pszExpected;
    };
    const Case kCases[] = {
        {"'abcdefghij'", 8, "abcdefg"},
        {"'abcdefg'", 8, "abcdefg"},        // fits exactly
        {"'abc'", 8, "abc"},                // rest zero-filled
        {"'abc'", 1, ""},                   // room for the zero byte only
        {"'abcd\xC3\xA9'", 6, "abcd"},      // a two-byte character is not split
        {"'abcd\xC3\xA9'", 7, "abcd\xC3\xA9"},
        {"'\xE2\x82\xAC\xE2\x82\xAC'", 6, "\xE2\x82\xAC"},  // three-byte characters
        {"NULL", 5, ""},
        {"12345", 4, "123"},                // numbers read as their text
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.pszSelect) + " into " + std::to_string(c.nSize));
        std::unique_ptr<CSQLitePreparedQuery> q = Row(c.pszSelect);
        ASSERT_NE(q, nullptr);
        char buf[16];
        std::memset(buf, 'X', sizeof(buf));
        EXPECT_TRUE(q->GetText(0, buf, c.nSize));
        const size_t nExpected = std::strlen(c.pszExpected);
        EXPECT_EQ(std::string(buf, nExpected), c.pszExpected);
        for (unsigned i = static_cast<unsigned>(nExpected); i < c.nSize; ++i)
            EXPECT_EQ(buf[i], '\0') << i;
        EXPECT_EQ(buf[c.nSize], 'X');  // nothing beyond the buffer's size
    }
    {
        std::unique_ptr<CSQLitePreparedQuery> q = Row("'abc'");
        ASSERT_NE(q, nullptr);
        char cUntouched = 'X';
        EXPECT_TRUE(q->GetText(0, &cUntouched, 0));
        EXPECT_EQ(cUntouched, 'X');
    }
    // The string form: the whole text, zero bytes included.
    std::unique_ptr<CSQLitePreparedQuery> q = Row("CAST(x'610062' AS TEXT)");
    ASSERT_NE(q, nullptr);
    std::string s;
    q->GetText(0, s);
    EXPECT_EQ(s, std::string("a\0b", 3));
}

// A blob larger than the buffer is refused whole; its size is reported.
TEST_F(SQLiteStatement, BlobLargerThanTheBufferIsRefused)
{
    std::unique_ptr<CSQLitePreparedQuery> q = Row("zeroblob(20), randomblob(16)");
    ASSERT_NE(q, nullptr);
    unsigned char buf[17];
    std::memset(buf, 0xAA, sizeof(buf));
    unsigned nLength = 0;
    CApiError err;
    EXPECT_FALSE(q->GetBlob(0, buf, 16, nLength, err));
    EXPECT_EQ(nLength, 20u);
    EXPECT_EQ(err.m_nNumber, KeyNumber("SQLITEDB_ERR_NOT_ENOUGH_SPACE_FOR_BLOB"));
    EXPECT_EQ(err.m_sText, "stmt: Not enough buffer space when reading BLOB value");
    for (unsigned char c : buf)
        ASSERT_EQ(c, 0xAA);  // nothing copied
    EXPECT_EQ(q->GetBlobSize(0), 20);

    CApiError ok;
    EXPECT_TRUE(q->GetBlob(1, buf, 16, nLength, ok)) << ok.m_sText;
    EXPECT_EQ(nLength, 16u);
    EXPECT_EQ(buf[16], 0xAA);
}

// Binding after Execute resets the statement and keeps the other bindings.
TEST_F(SQLiteStatement, RebindingAfterExecuteKeepsTheOtherBindings)
{
    CApiError err;
    std::unique_ptr<CSQLitePreparedStatement> p = m_Db.CreateStatement("INSERT INTO v(i, t) VALUES(?, ?)", err);
    ASSERT_NE(p, nullptr) << err.m_sText;
    ASSERT_TRUE(p->BindInt(1, 10, err) && p->BindText(2, "same", false, err) && p->Execute(err)) << err.m_sText;
    ASSERT_TRUE(p->BindInt(1, 11, err) && p->Execute(err)) << err.m_sText;
    ASSERT_TRUE(p->Execute(err)) << err.m_sText;  // executing again runs it again
    p.reset();
    EXPECT_EQ(QueryInt(m_Db, "SELECT count(*) FROM v WHERE t = 'same'"), 3);
    EXPECT_EQ(QueryInt(m_Db, "SELECT sum(i) FROM v"), 32);
}

// A failed run leaves the statement usable: the next bind resets it, and the
// earlier failure is not reported again.
TEST_F(SQLiteStatement, FailedExecuteLeavesTheStatementUsable)
{
    ExecOk(m_Db, "INSERT INTO v(id) VALUES(1)");
    CApiError err;
    std::unique_ptr<CSQLitePreparedStatement> p = m_Db.CreateStatement("INSERT INTO v(id) VALUES(?)", err);
    ASSERT_NE(p, nullptr) << err.m_sText;
    ASSERT_TRUE(p->BindInt(1, 1, err));
    EXPECT_FALSE(p->Execute(err));
    EXPECT_EQ(err.m_nNumber, KeyNumber("SQLITEDB_ERR_CONSTRAINT"));
    EXPECT_NE(err.m_sText.find("(code = 19, Native error: 'UNIQUE constraint failed: v.id')"), std::string::npos)
        << err.m_sText;
    CApiError err2;
    ASSERT_TRUE(p->BindInt(1, 2, err2)) << err2.m_sText;
    ASSERT_TRUE(p->Execute(err2)) << err2.m_sText;
    p.reset();
    EXPECT_EQ(QueryInt(m_Db, "SELECT count(*) FROM v"), 2);
}

TEST_F(SQLiteStatement, BadBindsAreRefused)
{
    CApiError err;
    std::unique_ptr<CSQLitePreparedStatement> p = m_Db.CreateStatement("INSERT INTO v(i, t) VALUES(?, ?)", err);
    ASSERT_NE(p, nullptr) << err.m_sText;
    for (unsigned nIndex : {0u, 3u, 0x80000000u}) {
        CApiError e;
        EXPECT_FALSE(p->BindInt(nIndex, 1, e)) << nIndex;
        EXPECT_EQ(e.m_nNumber, KeyNumber("SQLITEDB_ERR_RANGE")) << nIndex;
        EXPECT_NE(e.m_sText.find("(code = 25, "), std::string::npos) << e.m_sText;
    }
    CApiError e;
    const char data[4] = {};
    EXPECT_FALSE(p->BindBlob(1, data, -1, false, e));
    EXPECT_EQ(e.m_nNumber, KeyNumber("SQLITEDB_ERR_MISUSE"));
    EXPECT_NE(e.m_sText.find("(code = 21, "), std::string::npos) << e.m_sText;
}

// A query's Execute rewinds it to the first row, also in the middle of the
// rows and after their end; binding rewinds as well.
TEST_F(SQLiteStatement, QueryExecuteRewinds)
{
    ExecOk(m_Db, "INSERT INTO v(id, i) VALUES(1, 100), (2, 200), (3, 300)");
    CApiError err;
    std::unique_ptr<CSQLitePreparedQuery> q = m_Db.CreateQuery("SELECT i FROM v WHERE i >= ? ORDER BY id", err);
    ASSERT_NE(q, nullptr) << err.m_sText;
    ASSERT_TRUE(q->BindInt(1, 0, err));
    ASSERT_TRUE(q->Execute(err));  // ready already
    int32_t n = 0;
    NextRow(*q);
    NextRow(*q);
    q->GetInt(0, n);
    EXPECT_EQ(n, 200);
    ASSERT_TRUE(q->Execute(err));
    NextRow(*q);
    q->GetInt(0, n);
    EXPECT_EQ(n, 100);

    ASSERT_TRUE(q->BindInt(1, 250, err));
    NextRow(*q);
    q->GetInt(0, n);
    EXPECT_EQ(n, 300);
    bool bRow = true;
    ASSERT_TRUE(q->Next(bRow, err));
    EXPECT_FALSE(bRow);
    ASSERT_TRUE(q->Execute(err));
    NextRow(*q);
    q->GetInt(0, n);
    EXPECT_EQ(n, 300);
}

}  // namespace
