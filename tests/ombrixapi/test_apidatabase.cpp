// Database interface without a server: parameter substitution, the statement
// path of a driver that prepares, exception handling, the base bulk insert,
// the LIKE pattern and the typed getters of result sets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <syslog.h>

#include "ombrixapi/apidatabase.h"
#include "common/capturedlog.h"

namespace {

// Declared ahead because the two classes need each other: the database creates the statement, and
// the statement writes into the database's lists.
class CRecordingStatement;

// A driver that records what it is asked to run.  Text literals are
// '...' with quotes doubled, bytes X'<hex>', times T(<seconds>).
class CRecordingDatabase : public ApiDatabase {
public:
    int GetLastError() override { return 0; }
    const char* GetErrorString() override { return ""; }
    int Connect(const char*, const char*, const char*, const char*, const char*, long,
                const char*) override
    {
        return 0;
    }
    // Counted, so the failure tests can tell a dropped connection from a statement that merely
    // failed.
    void Disconnect() override { ++m_nDisconnects; }
    bool GetVersion(char*, unsigned) override { return false; }
    void ConstructLimitStatement(std::string& s, unsigned n) override
    {
        s += " LIMIT " + std::to_string(n);
    }
    bool isValid() override { return true; }
    // Chooses the path ApiPreparedStatement takes: false puts literals into the text, true goes
    // through PrepareStatement and the Bind calls.
    bool SupportsStatementPreparation() override { return m_bPrepare; }
    ApiDriverStatement* PrepareStatement(const char* pszSQL) override;
    // Reads nLength bytes and does not look for a terminator. The output may reach 2 * nLength + 3
    // bytes, when every character is a quote.
    void EscapeString(char* pszOut, const char* pszIn, int nLength, bool bRaw) override
    {
        std::string s = bRaw ? "" : "'";
        for (int i = 0; i < nLength; ++i) {
            s += pszIn[i];
            if (pszIn[i] == '\'')
                s += '\'';
        }
        if (!bRaw)
            s += "'";
        strcpy(pszOut, s.c_str());
    }
    void EscapeBinary(char* pszOut, const char* pszIn, int nLength, bool) override
    {
        // With nLength 0 the loop never touches pszIn, so a null pointer is fine there and gives
        // X''.
        std::string s = "X'";
        for (int i = 0; i < nLength; ++i) {
            char sz[3];
            // Without the cast a negative char such as 0x80 would print as FFFFFF80 and be cut to
            // FF by the three-byte buffer.
            snprintf(sz, sizeof(sz), "%02X", static_cast<unsigned char>(pszIn[i]));
            s += sz;
        }
        strcpy(pszOut, (s + "'").c_str());
    }
    // The T(...) wrapper lets a test tell a time from a plain number in the finished text.
    void Long2Time(char* pszOut, long n) override { sprintf(pszOut, "T(%ld)", n); }
    void Time2Long(char* pszOut, const char* pszIn) override { strcpy(pszOut, pszIn); }
    ApiResultSet* ExecuteQuery(const char* pszSQL) override
    {
        // Recorded before the throw, so the text is kept even when the call fails.
        m_Statements.push_back(pszSQL);
        if (m_bThrow)
            throw std::runtime_error("query failed");
        return nullptr;
    }
    int ExecuteSQL(const char* pszSQL, long) override
    {
        m_Statements.push_back(pszSQL);
        if (m_bThrow)
            throw std::runtime_error("statement failed");
        // Lets a test choose the driver's answer and check that the base class passes it on.
        return m_nResult;
    }

    bool m_bPrepare = false;
    // Makes PrepareStatement answer null after it has recorded the text.
    bool m_bRefusePrepare = false;
    bool m_bThrow = false;
    int m_nResult = 0;
    int m_nDisconnects = 0;
    // Shows whether ApiPreparedStatement frees the driver statement it was given.
    int m_nStatementsDeleted = 0;
    std::vector<std::string> m_Statements;  // texts executed or prepared
    std::vector<std::string> m_Binds;       // "<position>:<kind>:<value>"
};

// Turns every Bind call into a line in the database's m_Binds. It holds a reference, and even its
// destructor writes through it, so the database has to outlive the statement.
class CRecordingStatement : public ApiDriverStatement {
public:
    explicit CRecordingStatement(CRecordingDatabase& db) : m_Db(db) {}
    ~CRecordingStatement() override { ++m_Db.m_nStatementsDeleted; }
    void BindLong(int n, long v) override { Add(n, "long", std::to_string(v)); }
    void BindUnsignedLong(int n, unsigned long v) override { Add(n, "ulong", std::to_string(v)); }
    void BindUnsignedLongLong(int n, uint64_t v) override { Add(n, "u64", std::to_string(v)); }
    void BindTime(int n, long v) override { Add(n, "time", std::to_string(v)); }
    void BindDouble(int n, double v) override { Add(n, "double", std::to_string(v)); }
    void BindWholeDouble(int n, double v) override { Add(n, "whole", std::to_string(v)); }
    // Built from pointer and length, so zero bytes inside the data survive into the recorded text.
    void BindBinary(int n, const char* p, int len) override { Add(n, "binary", std::string(p, len)); }
    void BindString(int n, const char* p, int len) override { Add(n, "string", std::string(p, len)); }
    void BindText(int n, const char* p, int len) override { Add(n, "text", std::string(p, len)); }
    void BindNull(int n) override { Add(n, "null", ""); }
    // 7 is a result the text path does not give in these tests, where ExecuteSQL answers
    // m_nResult, so seeing it proves that the prepared statement ran.
    int Execute() override { return 7; }
    ApiResultSet* ExecuteQuery() override { return nullptr; }

private:
    // Position 1 bound to the long 5 is recorded as "1:long:5"; positions count from 0.
    void Add(int n, const char* kind, const std::string& v)
    {
        m_Db.m_Binds.push_back(std::to_string(n) + ":" + kind + ":" + v);
    }
    CRecordingDatabase& m_Db;
};

// Defined down here because creating a CRecordingStatement needs the complete class. The caller
// owns the returned object.
ApiDriverStatement* CRecordingDatabase::PrepareStatement(const char* pszSQL)
{
    m_Statements.push_back(pszSQL);
    return m_bRefusePrepare ? nullptr : new CRecordingStatement(*this);
}

} // namespace

// Each case runs on a fresh database and statement, so no parameter or recorded text carries over.
// Only names that were set or asked for with GetParameter are replaced; other text stays as
// written.
TEST(ApiPreparedStatementText, NamesAreReplacedOutsideQuotedLiterals)
{
    struct Case {
        const char* pszWhat;
        const char* pszSQL;
        std::function<void(ApiPreparedStatement&)> setup;
        const char* pszExpected;
    };
    // The backslashes are doubled for C++: "E'x\\' :A'" is the SQL text E'x\' :A', where the
    // escaped quote does not end the literal.
    const Case cases[] = {
        {"unset parameter is NULL, shorter name does not cut a longer one",
         "SELECT * FROM t WHERE a = :A AND b = :AB",
         [](ApiPreparedStatement& st) {
             // The shorter name is registered first on purpose. A search that took the first match
             // would turn :AB into 5B.
             st.SetLong(":A", 5);
             // GetParameter alone creates the parameter without a value, which is why it comes out
             // as NULL.
             st.GetParameter(":AB");
         },
         "SELECT * FROM t WHERE a = 5 AND b = NULL"},
        {"longest name wins where both start",
         "DELETE FROM t WHERE id = :Id OR id IN (:IdList)",
         [](ApiPreparedStatement& st) {
             // Here a wrong match would leave 3List in place of the list.
             st.SetLong(":Id", 3);
             st.SetString(":IdList", "1,2");
         },
         "DELETE FROM t WHERE id = 3 OR id IN ('1,2')"},
        {"a name twice, an unused parameter ignored", "SELECT :A + :A",
         [](ApiPreparedStatement& st) {
             st.SetLong(":A", -4);
             st.SetLong(":Unused", 9);
         },
         "SELECT -4 + -4"},
        {"inside a plain literal", "SELECT ':A', a FROM t WHERE b = :A",
         [](ApiPreparedStatement& st) { st.SetLong(":A", 1); },
         "SELECT ':A', a FROM t WHERE b = 1"},
        {"doubled quotes stay inside the literal", "SELECT 'it''s :A', :A",
         [](ApiPreparedStatement& st) { st.SetLong(":A", 2); }, "SELECT 'it''s :A', 2"},
        {"backslash-quote inside an E literal", "SELECT E'x\\' :A', :A",
         [](ApiPreparedStatement& st) { st.SetLong(":A", 3); }, "SELECT E'x\\' :A', 3"},
        {"a backslash does not escape in a plain literal", "SELECT 'C:\\', :A",
         [](ApiPreparedStatement& st) { st.SetLong(":A", 4); }, "SELECT 'C:\\', 4"},
        {"lower-case e prefix", "SELECT e'x\\'y '' :A', :A",
         [](ApiPreparedStatement& st) { st.SetLong(":A", 5); }, "SELECT e'x\\'y '' :A', 5"},
        {"unterminated literal protects the rest", "SELECT :A, ':A",
         [](ApiPreparedStatement& st) { st.SetLong(":A", 6); }, "SELECT 6, ':A"},
        {"a substituted value is not scanned again", "INSERT INTO t VALUES (:B, :A)",
         [](ApiPreparedStatement& st) {
             // The value itself contains :A. A second pass over the finished text would change it
             // to x7, and its quote has to come out doubled.
             st.SetString(":B", "x:A'");
             st.SetLong(":A", 7);
         },
         "INSERT INTO t VALUES ('x:A''', 7)"},
        {"name longer than the text", ":A",
         [](ApiPreparedStatement& st) { st.SetLong(":ALongName", 1); }, ":A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CRecordingDatabase db;
        ApiPreparedStatement st;
        st.m_sSQL = c.pszSQL;
        c.setup(st);
        EXPECT_EQ(st.ExecuteSQL(&db), 0);
        // Asserted, since the next line indexes the first entry.
        ASSERT_EQ(db.m_Statements.size(), 1u);
        EXPECT_EQ(db.m_Statements[0], c.pszExpected);
    }
}

TEST(ApiPreparedStatementText, NumbersAreNotCutShort)
{
    CRecordingDatabase db;
    ApiPreparedStatement st;
    st.m_sSQL = "SELECT :D, :W";
    st.SetDouble(":D", 1e300);
    st.SetWholeDouble(":W", -1e300);
    ASSERT_EQ(st.ExecuteSQL(&db), 0);
    char szExpected[1024];
    // 1e300 has 301 digits, so %f gives 308 characters and the negative %.0f gives 302. With the 9
    // characters around them the text is 619 long, which fits this buffer and passes the 600
    // checked below.
    snprintf(szExpected, sizeof(szExpected), "SELECT %f, %.0f", 1e300, -1e300);
    EXPECT_EQ(db.m_Statements.at(0), szExpected);
    EXPECT_GT(db.m_Statements.at(0).size(), 600u);
}

TEST(ApiPreparedStatementText, ParametersAreRebuiltAndCleared)
{
    CRecordingDatabase db;
    ApiPreparedStatement st;
    st.m_sSQL = "SELECT :A";
    st.SetLong(":A", 1);
    // Asking for a name twice must give the same object and not add a second parameter.
    EXPECT_EQ(st.GetParameter(":A"), st.GetParameter(":A"));
    st.ExecuteSQL(&db);
    // Running the statement must leave m_sSQL as it was; if the first run had replaced :A there,
    // this new value would have nowhere to go.
    st.SetLong(":A", 2);
    st.ExecuteSQL(&db);
    st.ClearParameters();
    EXPECT_TRUE(st.m_Parameters.empty());
    EXPECT_TRUE(st.m_Positions.empty());
    // After clearing, the name is unknown again and this call registers a new parameter of type
    // NULL. That is why the last run sends NULL and not the bare :A.
    EXPECT_EQ(st.GetParameter(":A")->m_nType, ApiParameter::TYPE_NULL);
    st.ExecuteSQL(&db);
    EXPECT_EQ(db.m_Statements, (std::vector<std::string>{"SELECT 1", "SELECT 2", "SELECT NULL"}));
}

// The text that "SELECT :P" runs as on a connection that does not prepare.
static std::string SelectText(ApiPreparedStatement& st)
{
    CRecordingDatabase db;
    // Stays set after the return; the setter test relies on it when it runs the same statement
    // again on a preparing database.
    st.m_sSQL = "SELECT :P";
    EXPECT_EQ(st.ExecuteSQL(&db), 0);
    // front() on an empty vector is undefined, so a run that recorded nothing returns an empty
    // text and fails the caller's comparison.
    return db.m_Statements.empty() ? std::string() : db.m_Statements.front();
}

// Every setter, in the statement text and through a driver that prepares.
TEST(ApiPreparedStatementSetters, EachTypeGivesItsLiteralAndBinding)
{
    using namespace std::string_literals;
    // The expected values are std::string because one binding contains a zero byte; as a plain C
    // string it would end there, hence the s suffix in that case.
    struct Case {
        const char* pszWhat;
        std::function<void(ApiPreparedStatement&)> set;
        std::string sLiteral;  // what replaces :P in the text
        std::string sBind;     // what the prepared statement is given
    };
    // The text and the binding can differ: the whole double 1234.6 is rounded to 1235 in the text,
    // while the driver gets 1234.6 unrounded. A null data pointer counts as no data whatever
    // length comes with it, so the length 4 binds nothing.
    const Case cases[] = {
        {"long", [](ApiPreparedStatement& st) { st.SetLong(":P", INT64_MIN); }, "-9223372036854775808",
         "0:long:-9223372036854775808"},
        {"time", [](ApiPreparedStatement& st) { st.SetTime(":P", 1700000123); }, "T(1700000123)",
         "0:time:1700000123"},
        {"double", [](ApiPreparedStatement& st) { st.SetDouble(":P", -2.5); }, "-2.500000", "0:double:-2.500000"},
        {"whole double", [](ApiPreparedStatement& st) { st.SetWholeDouble(":P", 1234.6); }, "1235",
         "0:whole:1234.600000"},
        {"string", [](ApiPreparedStatement& st) { st.SetString(":P", "it's"); }, "'it''s'", "0:string:it's"},
        {"empty string is not NULL", [](ApiPreparedStatement& st) { st.SetString(":P", ""); }, "''",
         "0:string:"},
        {"string cut to the view's length", [](ApiPreparedStatement& st) { st.SetString(":P", {"abcdef", 3}); },
         "'abc'", "0:string:abc"},
        {"text", [](ApiPreparedStatement& st) { st.SetText(":P", "x"); }, "'x'", "0:text:x"},
        {"binary", [](ApiPreparedStatement& st) { st.SetBinary(":P", "\0\xFF", 2); }, "X'00FF'",
         "0:binary:\0\xFF"s},
        {"binary without data", [](ApiPreparedStatement& st) { st.SetBinary(":P", nullptr, 4); }, "X''",
         "0:binary:"},
        {"null", [](ApiPreparedStatement& st) { st.SetNull(":P"); }, "NULL", "0:null:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ApiPreparedStatement st;
        c.set(st);
        EXPECT_EQ(SelectText(st), "SELECT " + c.sLiteral);

        CRecordingDatabase prepared;
        prepared.m_bPrepare = true;
        // The same parameters now take the other path, and the 7 confirms it.
        EXPECT_EQ(st.ExecuteSQL(&prepared), 7);
        EXPECT_EQ(prepared.m_Binds, std::vector<std::string>{c.sBind});
    }
}

// A name bound again takes the new type and value only: no data, text or
// number of the earlier binding stays behind.
TEST(ApiPreparedStatementSetters, BindingAgainReplacesTypeAndValue)
{
    struct Case {
        const char* pszWhat;
        std::function<void(ApiPreparedStatement&)> first;
        std::function<void(ApiPreparedStatement&)> second;
        const char* pszLiteral;
    };
    // The pairs move between types that keep their value in different members (data and length,
    // the long, the double), so anything left over from the first setter can be seen.
    const Case cases[] = {
        {"string to long", [](ApiPreparedStatement& st) { st.SetString(":P", "abc"); },
         [](ApiPreparedStatement& st) { st.SetLong(":P", 5); }, "5"},
        {"binary to null", [](ApiPreparedStatement& st) { st.SetBinary(":P", "ab", 2); },
         [](ApiPreparedStatement& st) { st.SetNull(":P"); }, "NULL"},
        {"long to empty string", [](ApiPreparedStatement& st) { st.SetLong(":P", 7); },
         [](ApiPreparedStatement& st) { st.SetString(":P", ""); }, "''"},
        {"longer string to shorter", [](ApiPreparedStatement& st) { st.SetString(":P", "long text"); },
         [](ApiPreparedStatement& st) { st.SetString(":P", "ab"); }, "'ab'"},
        {"text to binary without data", [](ApiPreparedStatement& st) { st.SetText(":P", "x"); },
         [](ApiPreparedStatement& st) { st.SetBinary(":P", nullptr, 0); }, "X''"},
        {"time to double", [](ApiPreparedStatement& st) { st.SetTime(":P", 5); },
         [](ApiPreparedStatement& st) { st.SetDouble(":P", 1.5); }, "1.500000"},
        {"whole double to time", [](ApiPreparedStatement& st) { st.SetWholeDouble(":P", 3); },
         [](ApiPreparedStatement& st) { st.SetTime(":P", 0); }, "T(0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ApiPreparedStatement st;
        c.first(st);
        // Taken before the second setter and compared after it: binding again has to reuse the
        // object, so pointers already handed out stay valid.
        ApiParameter* p = st.GetParameter(":P");
        c.second(st);
        EXPECT_EQ(st.GetParameter(":P"), p);
        EXPECT_EQ(st.m_Parameters.size(), 1u);
        EXPECT_EQ(SelectText(st), std::string("SELECT ") + c.pszLiteral);
        // What the new type does not use is empty.
        if (p->m_nType != ApiParameter::TYPE_STRING && p->m_nType != ApiParameter::TYPE_TEXT &&
            p->m_nType != ApiParameter::TYPE_BINARY) {
            EXPECT_EQ(p->m_pData, nullptr);
            EXPECT_EQ(p->m_nLength, 0);
        }
        if (p->m_nType != ApiParameter::TYPE_LONG && p->m_nType != ApiParameter::TYPE_TIME) {
            // In "time to double" the first setter stored 5 here, and the second has to bring it
            // back to 0.
            EXPECT_EQ(p->m_nLongValue, 0);
        }
        if (p->m_nType != ApiParameter::TYPE_DOUBLE && p->m_nType != ApiParameter::TYPE_WHOLE_DOUBLE) {
            // "whole double to time" checks this one: the 3 must be gone.
            EXPECT_EQ(p->m_dValue, 0);
        }
    }
}

// Parameters are set in the order :A, :B, :C but bound in the order of the text. :B is 0, the
// first :A is 1, the quoted ':A' takes no position, :C is 2 and the second :A gets a position of
// its own, 3.
TEST(ApiPreparedStatementPrepare, BindsInPositionOrder)
{
    CRecordingDatabase db;
    db.m_bPrepare = true;
    ApiPreparedStatement st;
    st.m_sSQL = "INSERT INTO t VALUES (:B, :A, ':A', :C, :A)";
    st.SetLong(":A", 5);
    st.SetString(":B", "x");
    st.GetParameter(":C");
    EXPECT_EQ(st.ExecuteSQL(&db), 7);
    EXPECT_EQ(db.m_Statements.at(0), "INSERT INTO t VALUES (?, ?, ':A', ?, ?)");
    EXPECT_EQ(db.m_Binds,
              (std::vector<std::string>{"0:string:x", "1:long:5", "2:null:", "3:long:5"}));
    // One run prepares one driver statement, and it must already be deleted when ExecuteSQL
    // returns.
    EXPECT_EQ(db.m_nStatementsDeleted, 1);
}

TEST(ApiPreparedStatementPrepare, RefusedPreparationFails)
{
    CRecordingDatabase db;
    db.m_bPrepare = true;
    db.m_bRefusePrepare = true;
    ApiPreparedStatement st;
    st.m_sSQL = "SELECT :A";
    st.SetLong(":A", 1);
    EXPECT_EQ(st.ExecuteSQL(&db), -1);
    EXPECT_EQ(st.ExecuteQuery(&db), nullptr);
    // A refused preparation is an ordinary failure and keeps the connection, unlike an exception,
    // which drops it.
    EXPECT_EQ(db.m_nDisconnects, 0);
}

TEST(ApiPreparedStatementFailure, ExceptionDisconnects)
{
    CRecordingDatabase db;
    db.m_bThrow = true;
    ApiPreparedStatement st;
    st.m_sSQL = "SELECT 1";
    // The driver's exception must not reach the caller: it becomes -1 here and null for the query,
    // with one Disconnect each. The count runs on to 2 because both calls use the same database.
    EXPECT_EQ(st.ExecuteSQL(&db), -1);
    EXPECT_EQ(db.m_nDisconnects, 1);
    EXPECT_EQ(st.ExecuteQuery(&db), nullptr);
    EXPECT_EQ(db.m_nDisconnects, 2);
    // Without a database the call fails with -1 and nothing is dereferenced.
    EXPECT_EQ(st.ExecuteSQL(nullptr), -1);
}

TEST(ApiDatabaseBase, NativeLikeString)
{
    struct Case {
        const char* pszIn;
        const char* pszOut;
    };
    // Two kinds of escaping meet here: %, _ and backslash get a backslash so LIKE takes them
    // literally, while a quote is doubled for the SQL literal. The input \' needs both and gives
    // '%\\''%'.
    const Case cases[] = {
        {"abc", "'%abc%'"},
        {"", "'%%'"},
        {"it's", "'%it''s%'"},
        {"50%_off", "'%50\\%\\_off%'"},
        {"a\\b", "'%a\\\\b%'"},
        {"\\'", "'%\\\\''%'"},
    };
    CRecordingDatabase db;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszIn);
        char szOut[64];
        // Filled with a non-zero byte so that a missing terminator shows up in the comparison.
        memset(szOut, 'Z', sizeof(szOut));
        const int n = db.NativeLikeString(szOut, c.pszIn);
        EXPECT_STREQ(szOut, c.pszOut);
        // The returned length leaves out the two outer quotes: '%abc%' is 7 characters long and
        // gives 5.
        EXPECT_EQ(n, static_cast<int>(strlen(c.pszOut)) - 2);
    }
    EXPECT_FALSE(db.isDisconnected());
    EXPECT_EQ(db.GetBulkSeparator(), ',');
}

// The recording driver does not override the bulk methods, so the base version runs: one INSERT
// for each row. Start and end send nothing, as the two recorded statements show.
TEST(ApiDatabaseBase, BulkInsertBuildsStatements)
{
    CRecordingDatabase db;
    // The first row is made to fail. Its -1 has to come back from BulkInsert, and the next row
    // must still be sent.
    db.m_nResult = -1;
    EXPECT_EQ(db.StartBulkInsert("event_log", "type, ev_text"), 0);
    EXPECT_EQ(db.BulkInsert("1,'a'"), -1);
    db.m_nResult = 0;
    EXPECT_EQ(db.BulkInsert("2,'b'"), 0);
    EXPECT_EQ(db.EndBulkInsert(), 0);
    EXPECT_EQ(db.m_Statements,
              (std::vector<std::string>{"INSERT INTO event_log ( type, ev_text ) VALUES ( 1,'a')",
                                        "INSERT INTO event_log ( type, ev_text ) VALUES ( 2,'b')"}));
}

// StartBulkInsert holds the database until EndBulkInsert, so a second caller blocks and cannot
// overwrite m_sBulkStatement while rows are being added.
TEST(ApiDatabaseBase, SecondBulkInsertWaitsForTheFirst)
{
    CRecordingDatabase db;
    ASSERT_EQ(db.StartBulkInsert("t", "a"), 0);
    std::atomic<bool> bSecondStarted{false};
    std::thread second([&] {
        db.StartBulkInsert("u", "b");
        bSecondStarted = true;
    });
    // Gives the second thread time to reach its call. On a slow machine the check below still
    // passes, because the flag cannot be set before the first bulk insert ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(bSecondStarted.load());
    // Has to come before join, since the second thread cannot finish until the first bulk insert
    // is ended.
    db.EndBulkInsert();
    second.join();
    EXPECT_TRUE(bSecondStarted.load());
    // Read after join, so the other thread is no longer writing the text.
    EXPECT_EQ(db.m_sBulkStatement, "INSERT INTO u ( b ) VALUES ( ");
    db.EndBulkInsert();
}

namespace {

// One row of texts; a null entry is a NULL column; column 9 fails with 5.
class CTextRow : public ApiResultSet {
public:
    explicit CTextRow(std::vector<const char*> values) : m_Values(std::move(values)) {}
    ApiDatabase* GetDatabase() override { return nullptr; }
    int Next() override { return 0; }
    int getString(int n, char* psz, int size) override
    {
        // 5 differs from the 0 and 1 the getters give elsewhere, so a test can recognise it as
        // passed on. The std::string overload never returns it.
        if (n == 9)
            return 5;
        snprintf(psz, static_cast<size_t>(size), "%s", m_Values.at(n) ? m_Values.at(n) : "");
        return 0;
    }
    int getString(int n, std::string& s) override
    {
        // A std::string must not be assigned a null pointer, so a NULL column becomes an empty
        // text.
        s = m_Values.at(n) ? m_Values.at(n) : "";
        return 0;
    }
    int getText(int n, std::string& s) override { return getString(n, s); }
    int getBinary(int, char*, int) override { return 0; }
    bool isNULL(int n) override { return m_Values.at(n) == nullptr; }
    int getFieldsCount() override { return static_cast<int>(m_Values.size()); }
    int getFieldName(int, std::string& s) override
    {
        s.clear();
        return 0;
    }

private:
    std::vector<const char*> m_Values;
};

} // namespace

TEST(ApiResultSetGetters, ScanColumnText)
{
    struct Case {
        const char* pszText;  // null: NULL column
        int nResult;
        long nLong;
    };
    // Text without a number gives 0 and still counts as success, as do NULL and the empty text;
    // only a column of nothing but blanks answers 1. Leading blanks and trailing characters are
    // ignored, so " 12x" reads as 12.
    const Case cases[] = {
        {nullptr, 0, 0}, {"", 0, 0}, {"abc", 0, 0}, {"   ", 1, 0},
        {"42", 0, 42},   {"-7", 0, -7}, {" 12x", 0, 12}, {"9223372036854775807", 0, 9223372036854775807L},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszText ? c.pszText : "(NULL)");
        CTextRow row({c.pszText});
        // Starts at a value no case expects, so a getter that leaves its output untouched is
        // caught.
        long n = 99;
        EXPECT_EQ(row.getLong(0, n), c.nResult);
        EXPECT_EQ(n, c.nLong);
        int i = 99;
        // Only the result code is compared, because the largest long in the table does not fit an
        // int.
        EXPECT_EQ(row.getInt(0, i), c.nResult);
    }

    // The first value is 2^64 - 1 and the last is above the signed 32-bit range, so reading either
    // through a narrower or signed type would change it.
    CTextRow row({"18446744073709551615", "2.5", "-0.25", "4000000000"});
    unsigned long long ull = 0;
    EXPECT_EQ(row.getUnsignedLongLong(0, ull), 0);
    EXPECT_EQ(ull, 18446744073709551615ULL);
    double d = 0;
    EXPECT_EQ(row.getDouble(1, d), 0);
    EXPECT_DOUBLE_EQ(d, 2.5);
    float f = 0;
    EXPECT_EQ(row.getFloat(2, f), 0);
    EXPECT_FLOAT_EQ(f, -0.25f);
    unsigned long ul = 0;
    EXPECT_EQ(row.getUnsignedLong(3, ul), 0);
    EXPECT_EQ(ul, 4000000000UL);

    // A failing getString is passed on and the output stays 0.
    CTextRow failing({"1", "1", "1", "1", "1", "1", "1", "1", "1", "1"});
    // The row has ten entries so that column 9 exists and is not NULL; the failure then comes from
    // getString and nothing else.
    long n = 99;
    EXPECT_EQ(failing.getLong(9, n), 5);
    EXPECT_EQ(n, 0);
    d = 99;
    EXPECT_EQ(failing.getDouble(9, d), 5);
    EXPECT_EQ(d, 0);
}

TEST(ApiDatabaseTime, GetTimeString)
{
    char sz[64];
    // Time 0 stands for no time and is written as the word NULL.
    EXPECT_STREQ(GetTimeString(0, sz, sizeof(sz)), "NULL");

    const time_t t = 1700000000;
    char szExpected[64];
    // Worked out at run time because the text depends on the machine's time zone.
    ctime_r(&t, szExpected);
    // ctime_r ends its text with a newline, which GetTimeString leaves out.
    szExpected[strlen(szExpected) - 1] = 0;
    EXPECT_EQ(GetTimeString(1700000000, sz, sizeof(sz)), sz);
    EXPECT_STREQ(sz, szExpected);

    // A small buffer gets the start of the text, never more.
    char small[8];
    memset(small, 'Z', sizeof(small));
    // A size of 5 leaves room for four characters and the terminator at index 4, so the fill byte
    // at index 5 has to survive.
    GetTimeString(1700000000, small, 5);
    EXPECT_EQ(std::string(small), std::string(szExpected, 4));
    EXPECT_EQ(small[5], 'Z');
}

TEST(ApiDatabaseBase, LogErrorWritesOneErrorLine)
{
    std::vector<std::pair<int, std::string>> lines;
    {
        CCapturedLog log;
        CRecordingDatabase db;
        db.LogError("SELECT 1", "server closed the connection");
        // Copied out because the captured log ends with this block, while the checks come after
        // it.
        lines = log.Lines();
    }
    // Stops the test here if there is no line, as the checks below index the first one.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, LOG_ERR);
    EXPECT_EQ(lines[0].second, "SELECT 1 (server closed the connection)");
}
