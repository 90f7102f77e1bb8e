// The SQLite wrapper's database object on real files: opening, closing,
// deleting, creating statements and the database's mutex.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/keynumber.h"
#include "system/sqlite/sqliteerror.h"
#include "sqlitetestsupport.h"

namespace {

using namespace sqlitetest;

class SQLiteDB : public SQLiteTest {};

bool FileExists(const std::string& sPath)
{
    struct stat st;
    return stat(sPath.c_str(), &st) == 0;
}

// The message names the database by the name given at construction, and the
// open connection is not touched.
TEST_F(SQLiteDB, OpenTwiceFailsWithAlreadyOpenNamingTheDatabase)
{
    CSQLiteDB db("seed catalogue");
    OpenOk(db, Path("a.db"));
    ExecOk(db, "CREATE TABLE t(x)");
    CApiError err;
    EXPECT_FALSE(db.Open(Path("b.db").c_str(), err));
    EXPECT_EQ(err.m_nNumber, KeyNumber("SQLITEDB_ERR_DATABASE_ALREADY_OPEN"));
    EXPECT_EQ(err.m_nType, 769);
    EXPECT_EQ(err.m_sText, "seed catalogue: Database connection already open.");
    EXPECT_FALSE(FileExists(Path("b.db")));
    EXPECT_TRUE(db.IsOpen());
    ExecOk(db, "INSERT INTO t VALUES(1)");
}

// A file that cannot be opened gives the mapped error, and the database is
// closed afterwards: a later Open of a good path works.
TEST_F(SQLiteDB, FailedOpenLeavesTheDatabaseClosed)
{
    CSQLiteDB db("cat");
    CApiError err;
    EXPECT_FALSE(db.Open(Path("missing/dir/x.db").c_str(), err));
    EXPECT_EQ(err.m_nNumber, KeyNumber("SQLITEDB_ERR_CANTOPEN"));
    EXPECT_NE(err.m_sText.find("cat: Unable to open the database file (code = 14, "), std::string::npos) << err.m_sText;
    EXPECT_FALSE(db.IsOpen());
    CApiError err2;
    EXPECT_EQ(db.CreateStatement("SELECT 1", err2), nullptr);
    EXPECT_EQ(err2.m_nNumber, KeyNumber("SQLITEDB_ERR_DB_IS_NOT_OPEN"));
    OpenOk(db, Path("x.db"));
    EXPECT_TRUE(db.IsOpen());
}

// Each create operation on a database that is not open (never opened, or
// closed again).
TEST_F(SQLiteDB, CreatingOnAClosedDatabaseFailsWithNotOpen)
{
    CSQLiteDB db("cat");
    for (bool bOpenedBefore : {false, true}) {
        if (bOpenedBefore) {
            OpenOk(db, Path("c.db"));
            CApiError err;
            ASSERT_TRUE(db.Close(err)) << err.m_sText;
        }
        CApiError e1, e2, e3;
        EXPECT_EQ(db.CreateStatement("CREATE TABLE t(x)", e1), nullptr);
        EXPECT_EQ(db.CreateQuery("SELECT 1", e2), nullptr);
        EXPECT_EQ(db.CreateTransaction("CREATE TABLE t(x)", e3), nullptr);
        for (const CApiError* e : {&e1, &e2, &e3}) {
            EXPECT_EQ(e->m_nNumber, KeyNumber("SQLITEDB_ERR_DB_IS_NOT_OPEN"));
            EXPECT_EQ(e->m_sText, "cat: Database is not open");
        }
    }
    CApiError err;
    EXPECT_TRUE(db.Close(err));  // nothing open: true
    EXPECT_FALSE(db.SetSynchronousOff(err));
}

TEST_F(SQLiteDB, CloseAndDeleteRemovesTheOpenedFileOnly)
{
    CSQLiteDB db("cat");
    CApiError err;
    EXPECT_TRUE(db.CloseAndDelete(err));  // nothing open, nothing deleted

    const std::string sPath = Path("d.db");
    OpenOk(db, sPath);
    ExecOk(db, "CREATE TABLE t(x)");
    ASSERT_TRUE(FileExists(sPath));
    ASSERT_TRUE(db.CloseAndDelete(err)) << err.m_sText;
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(FileExists(sPath));
    EXPECT_TRUE(db.CloseAndDelete(err));

    // The file gone behind the database's back: the platform's error.
    OpenOk(db, sPath);
    ASSERT_EQ(unlink(sPath.c_str()), 0);
    CApiError err2;
    EXPECT_FALSE(db.CloseAndDelete(err2));
    EXPECT_NE(err2.m_nNumber, 0);
    EXPECT_FALSE(db.IsOpen());
}

// A failed compile: the statement's and the transaction's message end with
// the SQL text in parentheses, the query's does not.
TEST_F(SQLiteDB, CompileFailureNamesTheSqlExceptForAQuery)
{
    CSQLiteDB db("cat");
    OpenOk(db, Path("e.db"));
    const char* const kBad = "SELEKT * FROM nowhere";
    CApiError eStatement, eQuery, eTransaction;
    EXPECT_EQ(db.CreateStatement(kBad, eStatement), nullptr);
    EXPECT_EQ(db.CreateQuery(kBad, eQuery), nullptr);
    EXPECT_EQ(db.CreateTransaction(kBad, eTransaction), nullptr);
    const std::string sMessage = "cat: SQL error or missing database (code = 1, Native error: 'near \"SELEKT\": syntax error')";
    EXPECT_EQ(eStatement.m_sText, sMessage + " (" + kBad + ")");
    EXPECT_EQ(eTransaction.m_sText, sMessage + " (" + kBad + ")");
    EXPECT_EQ(eQuery.m_sText, sMessage);
    EXPECT_EQ(eQuery.m_nNumber, KeyNumber("SQLITEDB_ERR_ERROR"));
    // Each failed object released the database's mutex.
    ExecOk(db, "CREATE TABLE t(x)");
}

// A text of blanks and comments compiles to nothing: refused at creation.
TEST_F(SQLiteDB, TextWithoutAStatementIsRefused)
{
    CSQLiteDB db("cat");
    OpenOk(db, Path("e2.db"));
    for (const char* pszSql : {"", "  ", "-- a comment only"}) {
        CApiError e1, e2;
        EXPECT_EQ(db.CreateStatement(pszSql, e1), nullptr);
        EXPECT_EQ(db.CreateQuery(pszSql, e2), nullptr);
        EXPECT_EQ(e1.m_nNumber, KeyNumber("SQLITEDB_ERR_MISUSE")) << e1.m_sText;
        EXPECT_EQ(e2.m_nNumber, KeyNumber("SQLITEDB_ERR_MISUSE")) << e2.m_sText;
    }
    ExecOk(db, "CREATE TABLE t(x)");
}

TEST_F(SQLiteDB, StatementThatYieldsARowFailsWithRow)
{
    CSQLiteDB db("cat");
    OpenOk(db, Path("f.db"));
    CApiError err;
    std::unique_ptr<CSQLitePreparedStatement> p = db.CreateStatement("SELECT 1", err);
    ASSERT_NE(p, nullptr) << err.m_sText;
    EXPECT_FALSE(p->Execute(err));
    EXPECT_EQ(err.m_nNumber, KeyNumber("SQLITEDB_ERR_ROW"));
    EXPECT_NE(err.m_sText.find("(code = 100, "), std::string::npos) << err.m_sText;
}

TEST_F(SQLiteDB, SetSynchronousOffTurnsSynchronousWritesOff)
{
    CSQLiteDB db("cat");
    OpenOk(db, Path("g.db"));
    EXPECT_EQ(QueryInt(db, "PRAGMA synchronous"), 2);
    CApiError err;
    EXPECT_TRUE(db.SetSynchronousOff(err)) << err.m_sText;
    EXPECT_EQ(QueryInt(db, "PRAGMA synchronous"), 0);
}

// A name beginning with "file:" is a file of that name in the working
// directory, not a URI whose parameters would choose the mode or bypass the
// header layer.
TEST_F(SQLiteDB, FileColonPathIsAPlainFileName)
{
    const std::string sName = "file:plain.db?mode=memory&vfs=unix";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The working directory is the process's: changed in a child only.
        int nExit = 1;
        if (chdir(Dir().c_str()) == 0) {
            CSQLiteDB db("uri");
            CApiError err;
            std::unique_ptr<CSQLitePreparedStatement> p;
            if (db.Open(sName.c_str(), err) && (p = db.CreateStatement("CREATE TABLE t(x)", err)) && p->Execute(err))
                nExit = 0;
        }
        _exit(nExit);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    EXPECT_EQ(ReadHeader(Path(sName)), HeaderText(sqliteheader::kOwnHeader));
}

// One statement at a time: the thread that holds one is told instead of
// waiting for itself; another thread waits until it is destroyed.
TEST_F(SQLiteDB, OneStatementAtATime)
{
    CSQLiteDB db("cat");
    OpenOk(db, Path("h.db"));
    ExecOk(db, "CREATE TABLE t(x)");
    CApiError err;
    std::unique_ptr<CSQLitePreparedStatement> p = db.CreateStatement("INSERT INTO t VALUES(1)", err);
    ASSERT_NE(p, nullptr) << err.m_sText;

    CApiError e1, e2, e3, e4;
    EXPECT_EQ(db.CreateQuery("SELECT x FROM t", e1), nullptr);
    EXPECT_FALSE(db.Close(e2));
    EXPECT_FALSE(db.CloseAndDelete(e3));
    EXPECT_FALSE(db.Open(Path("other.db").c_str(), e4));
    for (const CApiError* e : {&e1, &e2, &e3, &e4}) {
        EXPECT_EQ(e->m_nNumber, KeyNumber("SQLITEDB_ERR_STATEMENT_STILL_OPEN"));
        EXPECT_EQ(e->m_sText.rfind("cat: ", 0), 0u) << e->m_sText;
    }
    EXPECT_TRUE(db.IsOpen());

    std::atomic<bool> bQueried{false};
    int64_t nCount = -1;
    std::thread other([&] {
        nCount = QueryInt(db, "SELECT count(*) FROM t");
        bQueried = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(bQueried.load());
    ASSERT_TRUE(p->Execute(err)) << err.m_sText;
    p.reset();
    other.join();
    EXPECT_EQ(nCount, 1);
}

}  // namespace
