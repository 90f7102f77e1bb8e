// Busy retries of the SQLite wrapper: another connection holds the file's
// exclusive lock while a statement steps.
#include <chrono>
#include <thread>

#include "common/keynumber.h"
#include "system/sqlite/sqliteerror.h"
#include "sqlitetestsupport.h"

namespace {

using namespace sqlitetest;
using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 100;

class SQLiteBusy : public SQLiteTest {
protected:
    void SetUp() override
    {
        SQLiteTest::SetUp();
        m_sPath = Path("busy.db");
        m_Db.SetBusyTimeout(kTimeoutMs);
        OpenOk(m_Db, m_sPath);
        ExecOk(m_Db, "CREATE TABLE t(x)");
        ExecOk(m_Db, "INSERT INTO t VALUES(1)");
    }
    // Another connection through the header layer that holds the exclusive
    // lock until it commits.
    std::unique_ptr<CRawConnection> LockElsewhere()
    {
        auto p = std::make_unique<CRawConnection>(m_sPath, sqliteheader::VfsName());
        EXPECT_EQ(p->Exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES(2)"), SQLITE_OK);
        return p;
    }

    std::string m_sPath;
    CSQLiteDB m_Db{"busy"};
};

// Each call to the library waits the busy timeout; after the tenth the step
// fails with "busy".  The same for a statement's Execute and a query's Next.
TEST_F(SQLiteBusy, StepThatKeepsFindingTheLockFailsAfterTenTries)
{
    // Nothing releases the lock here: a shorter busy timeout (set for the
    // next open) proves the same count of tries.
    constexpr int kShortTimeoutMs = 25;
    m_Db.SetBusyTimeout(kShortTimeoutMs);
    CApiError closeErr;
    ASSERT_TRUE(m_Db.Close(closeErr)) << closeErr.m_sText;
    OpenOk(m_Db, m_sPath);
    for (bool bQuery : {false, true}) {
        SCOPED_TRACE(bQuery ? "query" : "statement");
        CApiError err;
        // Compiled before the lock is taken: compiling reads the schema.
        std::unique_ptr<CSQLitePreparedStatement> p;
        std::unique_ptr<CSQLitePreparedQuery> q;
        if (bQuery)
            q = m_Db.CreateQuery("SELECT x FROM t", err);
        else
            p = m_Db.CreateStatement("INSERT INTO t VALUES(3)", err);
        ASSERT_TRUE(p != nullptr || q != nullptr) << err.m_sText;

        std::unique_ptr<CRawConnection> holder = LockElsewhere();
        const Clock::time_point tStart = Clock::now();
        bool bRow = false;
        EXPECT_FALSE(bQuery ? q->Next(bRow, err) : p->Execute(err));
        const auto elapsed = Clock::now() - tStart;
        EXPECT_EQ(err.m_nNumber, KeyNumber("SQLITEDB_ERR_BUSY"));
        EXPECT_NE(err.m_sText.find("busy: The database file is locked (code = 5, "), std::string::npos)
            << err.m_sText;
        EXPECT_GE(elapsed, std::chrono::milliseconds(CSQLitePreparedStatement::kMaxStepCalls * kShortTimeoutMs));

        // Usable again once the lock is gone.
        ASSERT_EQ(holder->Exec("ROLLBACK"), SQLITE_OK);
        CApiError err2;
        if (bQuery) {
            ASSERT_TRUE(q->Execute(err2) && q->Next(bRow, err2)) << err2.m_sText;
            EXPECT_TRUE(bRow);
        } else {
            EXPECT_TRUE(p->Execute(err2)) << err2.m_sText;
        }
    }
}

// A lock released after several busy timeouts: a later try of the same step
// gets through.
TEST_F(SQLiteBusy, LockReleasedDuringTheRetriesLetsTheStepSucceed)
{
    CApiError err;
    std::unique_ptr<CSQLitePreparedStatement> p = m_Db.CreateStatement("INSERT INTO t VALUES(3)", err);
    ASSERT_NE(p, nullptr) << err.m_sText;
    std::unique_ptr<CRawConnection> holder = LockElsewhere();
    const Clock::time_point tStart = Clock::now();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(4 * kTimeoutMs));
        EXPECT_EQ(holder->Exec("COMMIT"), SQLITE_OK);
    });
    EXPECT_TRUE(p->Execute(err)) << err.m_sText;
    const auto elapsed = Clock::now() - tStart;
    release.join();
    p.reset();
    EXPECT_GE(elapsed, std::chrono::milliseconds(3 * kTimeoutMs));
    EXPECT_EQ(QueryInt(m_Db, "SELECT count(*) FROM t"), 3);
}

}  // namespace
