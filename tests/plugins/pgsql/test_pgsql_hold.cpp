// The exclusive hold and the serialisation of statements on one object: a
// transaction or a bulk insert belongs to the thread that started it, other
// threads' statements wait until it ends, and a transaction lost with its
// connection is not silently continued outside it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/waituntil.h"
#include "pgsqltestsupport.h"

namespace {

// A statement run on its own thread; Done() once it has returned.
class CBackgroundStatement {
public:
    CBackgroundStatement(ApiDatabase& db, std::string sSQL)
        : m_Thread([this, &db, sSQL = std::move(sSQL)] {
              m_nResult = db.ExecuteSQL(sSQL.c_str(), 0);
              m_bDone = true;
          })
    {
    }
    ~CBackgroundStatement() { m_Thread.join(); }
    bool Done() const { return m_bDone.load(); }
    int Result() const { return m_nResult.load(); }

private:
    std::atomic<bool> m_bDone{false};
    std::atomic<int> m_nResult{-2};
    std::thread m_Thread;
};

// Shows that the statement keeps waiting: it has entered (counted as a call
// in progress) and has not returned a moment later.
void ExpectWaiting(ApiDatabase& db, const CBackgroundStatement& statement, int nCalls = 1)
{
    ASSERT_TRUE(WaitUntil([&] { return db.m_nCallsInProgress.load() == nCalls; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(statement.Done());
}

} // namespace

// Without the hold the other thread's insert would run inside the open
// transaction and be rolled back with it.
TEST_F(PgSQLTest, TransactionHoldsTheConnectionForItsThread)
{
    Exec("CREATE TABLE " + Table("t") + " (id int)");
    EXPECT_FALSE(m_pDb->IsExclusivelyHeld());
    Exec("BEGIN");
    EXPECT_TRUE(m_pDb->IsExclusivelyHeld());
    Exec("INSERT INTO " + Table("t") + " VALUES (1)");
    {
        CBackgroundStatement other(*m_pDb, "INSERT INTO " + Table("t") + " VALUES (2)");
        ExpectWaiting(*m_pDb, other);
        // A keep-alive from another thread does not wait for the hold.
        std::thread([&] {
            char szVersion[256];
            EXPECT_FALSE(m_pDb->GetVersion(szVersion, sizeof(szVersion)));
        }).join();
        // A failed statement leaves the transaction open and held.
        EXPECT_EQ(m_pDb->ExecuteSQL("SELEC 1", 0), -1);
        EXPECT_TRUE(m_pDb->IsExclusivelyHeld());
        EXPECT_FALSE(other.Done());
        Exec("ROLLBACK");
        EXPECT_FALSE(m_pDb->IsExclusivelyHeld());
        ASSERT_TRUE(WaitUntil([&] { return other.Done(); }));
        EXPECT_EQ(other.Result(), 0);
    }
    EXPECT_EQ(Psql("SELECT string_agg(id::text, ',') FROM " + Table("t")), "2");
    EXPECT_EQ(m_pDb->m_nCallsInProgress.load(), 0);
}

TEST_F(PgSQLTest, BulkInsertHoldsTheConnectionForItsThread)
{
    Exec("CREATE TABLE " + Table("t") + " (id int)");
    ASSERT_EQ(m_pDb->StartBulkInsert(Table("t").c_str(), "id"), 0) << m_pDb->GetErrorString();
    EXPECT_TRUE(m_pDb->IsExclusivelyHeld());
    {
        CBackgroundStatement other(*m_pDb, "INSERT INTO " + Table("t") + " SELECT count(*) + 100 FROM " + Table("t"));
        ExpectWaiting(*m_pDb, other);
        // The holder's own statement cannot wait for itself: it fails unsent.
        EXPECT_EQ(m_pDb->ExecuteSQL("SELECT 1", 0), -1);
        EXPECT_TRUE(StartsWith(m_pDb->GetErrorString(),
                               "Statement not sent: this thread's bulk insert is active"))
            << m_pDb->GetErrorString();
        EXPECT_EQ(m_pDb->StartBulkInsert(Table("t").c_str(), "id"), -1);
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(m_pDb->BulkInsert(std::to_string(i).c_str()), 0);
        EXPECT_FALSE(other.Done());
        EXPECT_EQ(m_pDb->EndBulkInsert(), 0) << m_pDb->GetErrorString();
        EXPECT_FALSE(m_pDb->IsExclusivelyHeld());
        ASSERT_TRUE(WaitUntil([&] { return other.Done(); }));
        EXPECT_EQ(other.Result(), 0);
    }
    EXPECT_EQ(Psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + Table("t")), "1,2,3,103");
}

// A transaction whose connection was closed under it: its thread's
// statements are refused until it ends the transaction (a COMMIT fails, a
// ROLLBACK passes); other threads use the reconnected object meanwhile.
TEST_F(PgSQLTest, TransactionLostWithItsConnectionIsNotContinuedOutsideIt)
{
    Exec("CREATE TABLE " + Table("t") + " (id int)");
    struct Case {
        const char* pszEnd;
        int nEndResult;
    };
    const Case cases[] = {{"COMMIT", -1}, {"rollback work", 0}};
    int nId = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszEnd);
        Exec("BEGIN");
        Exec("INSERT INTO " + Table("t") + " VALUES (" + std::to_string(++nId) + ")");
        ASSERT_TRUE(TerminateBackend(BackendPid(*m_pDb)));
        EXPECT_EQ(m_pDb->ExecuteSQL(("INSERT INTO " + Table("t") + " VALUES (-1)").c_str(), 0), -1);
        EXPECT_FALSE(m_pDb->isValid());
        EXPECT_FALSE(m_pDb->IsExclusivelyHeld());
        ASSERT_EQ(ConnectToTestServer(*m_pDb), 0) << m_pDb->GetErrorString();

        EXPECT_EQ(m_pDb->ExecuteSQL(("INSERT INTO " + Table("t") + " VALUES (-2)").c_str(), 0), -1);
        EXPECT_TRUE(StartsWith(m_pDb->GetErrorString(), "Statement not sent: the connection was closed"))
            << m_pDb->GetErrorString();
        const int nOther = ++nId;
        std::thread([&] {
            EXPECT_EQ(m_pDb->ExecuteSQL(("INSERT INTO " + Table("t") + " VALUES (" +
                                         std::to_string(nOther) + ")")
                                            .c_str(),
                                        0),
                      0);
        }).join();
        EXPECT_EQ(m_pDb->ExecuteSQL(c.pszEnd, 0), c.nEndResult) << m_pDb->GetErrorString();
        Exec("INSERT INTO " + Table("t") + " VALUES (" + std::to_string(++nId) + ")");
    }
    // Of each round only the other thread's row and the row after the end.
    EXPECT_EQ(Psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + Table("t")), "2,3,5,6");
}

// Many threads on one object: every statement runs, one at a time, and the
// counters return to 0.
TEST_F(PgSQLTest, StatementsOfManyThreadsShareOneConnection)
{
    const std::string sPid = BackendPid(*m_pDb);
    std::atomic<int> nFailures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                if (BackendPid(*m_pDb) != sPid)
                    ++nFailures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(nFailures.load(), 0);
    EXPECT_EQ(m_pDb->m_nCallsInProgress.load(), 0);
    EXPECT_EQ(m_pDb->m_nStatementsExecuting.load(), 0);
}
