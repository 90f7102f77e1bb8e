// Transactions of the SQLite wrapper: they commit at destruction, also after
// a failed operation; only a commit that cannot go through rolls back.  A second connection
// (the header layer through the plain library) looks at the file.
#include <chrono>

#include "common/keynumber.h"
#include "system/sqlite/sqliteerror.h"
#include "sqlitetestsupport.h"

namespace {

using namespace sqlitetest;

class SQLiteTransaction : public SQLiteTest {
protected:
    void SetUp() override
    {
        SQLiteTest::SetUp();
        m_sPath = Path("t.db");
        OpenOk(m_Db, m_sPath);
        ExecOk(m_Db, "CREATE TABLE t(id INTEGER PRIMARY KEY)");
    }
    // Rows of t as another connection sees them.
    int64_t CountElsewhere()
    {
        CRawConnection other(m_sPath, sqliteheader::VfsName());
        return other.QueryInt("SELECT count(*) FROM t");
    }
    std::unique_ptr<CSQLiteTransaction> Begin(const char* pszSql)
    {
        CApiError err;
        std::unique_ptr<CSQLiteTransaction> t = m_Db.CreateTransaction(pszSql, err);
        EXPECT_NE(t, nullptr) << err.m_sText;
        return t;
    }
    static bool Insert(CSQLiteTransaction& t, int nId, CApiError& err)
    {
        return t.BindInt(1, nId, err) && t.Execute(err);
    }

    std::string m_sPath;
    CSQLiteDB m_Db{"tx"};
};

TEST_F(SQLiteTransaction, SuccessfulTransactionCommitsWhenDestroyed)
{
    std::unique_ptr<CSQLiteTransaction> t = Begin("INSERT INTO t VALUES(?)");
    ASSERT_NE(t, nullptr);
    CApiError err;
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(Insert(*t, i, err)) << err.m_sText;
    EXPECT_EQ(CountElsewhere(), 0);
    t.reset();
    EXPECT_EQ(CountElsewhere(), 3);
}

// A failed operation (a statement that fails, a bind that fails) does not
// keep the transaction from committing what the other statements wrote.
TEST_F(SQLiteTransaction, DestroyingCommitsAfterAFailedOperation)
{
    for (bool bFailingBind : {false, true}) {
        SCOPED_TRACE(bFailingBind ? "failing bind" : "failing execute");
        ExecOk(m_Db, "DELETE FROM t");
        std::unique_ptr<CSQLiteTransaction> t = Begin("INSERT INTO t VALUES(?)");
        ASSERT_NE(t, nullptr);
        CApiError err;
        ASSERT_TRUE(Insert(*t, 1, err)) << err.m_sText;
        CApiError failure;
        if (bFailingBind) {
            EXPECT_FALSE(t->BindInt(2, 5, failure));
            EXPECT_EQ(failure.m_nNumber, KeyNumber("SQLITEDB_ERR_RANGE"));
        } else {
            EXPECT_FALSE(Insert(*t, 1, failure));
            EXPECT_EQ(failure.m_nNumber, KeyNumber("SQLITEDB_ERR_CONSTRAINT"));
        }
        ASSERT_TRUE(Insert(*t, 2, err)) << err.m_sText;
        EXPECT_EQ(CountElsewhere(), 0);
        t.reset();
        EXPECT_EQ(CountElsewhere(), 2);
    }
}

// Some failures make SQLite roll the transaction back at once (here a
// trigger's RAISE(ROLLBACK)).  Later statements of the transaction would run
// outside it and stay in the file: they are refused.
TEST_F(SQLiteTransaction, TransactionEndedBySQLiteRunsNoFurtherStatements)
{
    ExecOk(m_Db, "CREATE TRIGGER refuse BEFORE INSERT ON t WHEN NEW.id < 0 "
                 "BEGIN SELECT RAISE(ROLLBACK, 'negative id'); END");
    std::unique_ptr<CSQLiteTransaction> t = Begin("INSERT INTO t VALUES(?)");
    ASSERT_NE(t, nullptr);
    CApiError err;
    ASSERT_TRUE(Insert(*t, 1, err)) << err.m_sText;
    EXPECT_FALSE(Insert(*t, -1, err));
    EXPECT_NE(err.m_sText.find("negative id"), std::string::npos) << err.m_sText;
    CApiError refused;
    EXPECT_FALSE(Insert(*t, 2, refused));
    EXPECT_EQ(refused.m_nNumber, KeyNumber("SQLITEDB_ERR_TRANSACTION_ENDED"));
    EXPECT_EQ(refused.m_sText.rfind("tx: ", 0), 0u);
    t.reset();
    EXPECT_EQ(CountElsewhere(), 0);

    // The connection is outside any transaction: a plain statement commits.
    ExecOk(m_Db, "INSERT INTO t VALUES(3)");
    EXPECT_EQ(CountElsewhere(), 1);
}

// A transaction whose statement does not compile was begun and is ended: the
// next plain statement commits at once.
TEST_F(SQLiteTransaction, FailedCreationLeavesNoTransactionOpen)
{
    CApiError err;
    EXPECT_EQ(m_Db.CreateTransaction("INSERT INTO nowhere VALUES(?)", err), nullptr);
    EXPECT_EQ(err.m_nNumber, KeyNumber("SQLITEDB_ERR_ERROR"));
    EXPECT_NE(err.m_sText.find(" (INSERT INTO nowhere VALUES(?))"), std::string::npos) << err.m_sText;
    ExecOk(m_Db, "INSERT INTO t VALUES(1)");
    EXPECT_EQ(CountElsewhere(), 1);
}

// The commit needs the file to itself; a reader that keeps it through every
// retry makes the transaction roll back, and the connection stays usable.
TEST_F(SQLiteTransaction, CommitThatCannotGetTheFileRollsBack)
{
    ExecOk(m_Db, "INSERT INTO t VALUES(100)");
    CApiError err;
    ASSERT_TRUE(m_Db.Close(err));
    m_Db.SetBusyTimeout(20);
    OpenOk(m_Db, m_sPath);

    CRawConnection reader(m_sPath, sqliteheader::VfsName());
    sqlite3_stmt* pRead = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader.Get(), "SELECT id FROM t", -1, &pRead, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(pRead), SQLITE_ROW);  // the reader holds its lock from here

    std::unique_ptr<CSQLiteTransaction> t = Begin("INSERT INTO t VALUES(?)");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(Insert(*t, 1, err)) << err.m_sText;
    const auto tStart = std::chrono::steady_clock::now();
    t.reset();
    EXPECT_GE(std::chrono::steady_clock::now() - tStart,
              std::chrono::milliseconds(CSQLitePreparedStatement::kMaxStepCalls * 20));
    sqlite3_finalize(pRead);

    EXPECT_EQ(CountElsewhere(), 1);
    ExecOk(m_Db, "INSERT INTO t VALUES(2)");
    EXPECT_EQ(CountElsewhere(), 2);
}

}  // namespace
