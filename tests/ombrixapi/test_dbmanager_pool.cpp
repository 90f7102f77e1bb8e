// The database manager against the real PostgreSQL server of the test
// command, through the PostgreSQL plug-in: a server that becomes unreachable
// and returns (a TCP forwarder the test cuts and restores), a backend ended
// from another connection, the keep-alive as the server sees it, and
// connections held for one caller (a transaction, a bulk insert) kept from
// every other.
#include <gtest/gtest.h>

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/eventlog.h"
#include "common/capturedlog.h"
#include "common/pgplugin.h"
#include "common/tcpforwarder.h"
#include "common/waituntil.h"
#include "ombrixapi/dbmanager.h"
#include "qvlocale/localizedstring.h"

namespace {

const char kRetried60[] =
    "Retried connecting to database 60 times, please check and make sure the database server "
    "is running normally.";
const char kRetried3599[] =
    "Retried connecting to database 3599 times, please check and make sure the database "
    "server is running normally.";

// The plug-in's manager with a clock the test sets.
class CPoolManager : public CPgTestManager {
public:
    time_t Now() override
    {
        const time_t t = m_tNow.load();
        return t != 0 ? t : time(nullptr);
    }
    std::atomic<time_t> m_tNow{0};
};

class DBManagerPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(m_Reader.Open()) << m_Reader.Error();
    }
    void TearDown() override { DBManager::sm_nRetryPauseMs = 1000; }

    // An independent connection that watches the server.
    CPgTestConnection m_Reader;
};

} // namespace

// With the server unreachable, GetConnection waits, logs at the 60th and the
// 3,599th retry, and returns once the server is back.  The first failed
// reconnect says that the database is unreachable, the first that succeeds
// that it is back: once each, however often the reconnects fail.
TEST_F(DBManagerPoolTest, UnreachableServerIsWaitedForAndLogged)
{
    CTcpForwarder forwarder(getenv("PGHOST"), atoi(getenv("PGPORT")));
    ASSERT_TRUE(forwarder.Start());
    CPoolManager manager;
    ASSERT_EQ(manager.AddTestDatabase(0, 2, forwarder.Port()), 0) << manager.GetLastErrorText();
    ApiDatabase* pFirst = manager.GetConnection(0, false);
    ApiDatabase* pSecond = manager.GetConnection(0, false);
    ASSERT_NE(pFirst, pSecond);
    EXPECT_EQ(QueryValue(pFirst, "SELECT 1"), "1");
    EXPECT_EQ(forwarder.OpenConnections(), 2);

    forwarder.Cut();
    EXPECT_EQ(forwarder.OpenConnections(), 0);
    // The driver notices the loss at the next statement and closes.
    EXPECT_EQ(QueryValue(pFirst, "SELECT 1"), "<failed>");
    EXPECT_EQ(QueryValue(pSecond, "SELECT 1"), "<failed>");
    EXPECT_FALSE(pFirst->isValid());
    EXPECT_FALSE(pSecond->isValid());
    // Nothing to wait for: no connection is held, they are all lost.
    EXPECT_FALSE(manager.HasHeldConnection(0));

    CCapturedLog log;
    DBManager::sm_nRetryPauseMs = 0;
    std::atomic<ApiDatabase*> pGot{nullptr};
    std::thread caller([&] { pGot = manager.GetConnection(0, false); });
    const bool bLogged = WaitUntil([&] { return log.Texts(LOG_ERR).size() >= 3; },
                                   std::chrono::seconds(120));
    EXPECT_EQ(pGot.load(), nullptr);
    EXPECT_GT(forwarder.RefusedCount(), 3599);
    forwarder.Restore();
    caller.join();
    ASSERT_TRUE(bLogged);
    const std::vector<std::string> errors = log.Texts(LOG_ERR);
    ASSERT_EQ(errors.size(), 3u);
    const std::string sUnreachable =
        CTranslatedLocalizedString("QVERR_SYSTEM_DATABASE_UNREACHABLE", CFormattableData("")).m_sText;
    EXPECT_EQ(errors[0].rfind(sUnreachable, 0), 0u) << errors[0];
    EXPECT_GT(errors[0].size(), sUnreachable.size()) << "the driver's text says why";
    EXPECT_EQ((std::vector<std::string>(errors.begin() + 1, errors.end())),
              (std::vector<std::string>{kRetried60, kRetried3599}));
    EXPECT_EQ(log.Texts(LOG_INFO),
              std::vector<std::string>{CTranslatedLocalizedString("QVMSG_SYSTEM_DATABASE_REACHABLE").m_sText});
    ASSERT_NE(pGot.load(), nullptr);
    EXPECT_EQ(QueryValue(pGot.load(), "SELECT 2"), "2");
}

// A backend ended from another connection is noticed by the driver and
// connected again.
TEST_F(DBManagerPoolTest, TerminatedBackendIsReconnected)
{
    CPoolManager manager;
    ASSERT_EQ(manager.AddTestDatabase(0, 1), 0) << manager.GetLastErrorText();
    ApiDatabase* pDatabase = manager.GetConnection(0, false);
    const std::string sPid = QueryValue(pDatabase, "SELECT pg_backend_pid()");
    // With a time-out the call returns once the backend has ended.
    ASSERT_EQ(QueryValue(m_Reader.Get(), ("SELECT pg_terminate_backend(" + sPid + ", 10000)").c_str()),
              "t");

    EXPECT_EQ(QueryValue(pDatabase, "SELECT 1"), "<failed>");
    EXPECT_FALSE(pDatabase->isValid());
    EXPECT_EQ(manager.GetConnection(0, false), pDatabase);
    const std::string sNewPid = QueryValue(pDatabase, "SELECT pg_backend_pid()");
    EXPECT_NE(sNewPid, "<failed>");
    EXPECT_NE(sNewPid, sPid);
}

// The server sees "SELECT version()" only from a connection idle for more
// than 120 seconds (by the manager's clock).
TEST_F(DBManagerPoolTest, KeepAliveReachesTheServerOnlyAfter120IdleSeconds)
{
    CPoolManager manager;
    ASSERT_EQ(manager.AddTestDatabase(0, 1), 0) << manager.GetLastErrorText();
    ApiDatabase* pDatabase = manager.GetConnection(0, false);
    const std::string sPid = QueryValue(pDatabase, "SELECT pg_backend_pid()");
    std::string sText;
    time_t tLast = 0;
    pDatabase->GetStatementInfo(sText, tLast);
    ASSERT_NE(tLast, 0);
    const std::string sSeen =
        "SELECT query FROM pg_stat_activity WHERE pid = " + sPid;

    manager.m_tNow = tLast + 120;
    manager.RefreshConnections();
    EXPECT_EQ(QueryValue(m_Reader.Get(), sSeen.c_str()), "SELECT pg_backend_pid()");

    manager.m_tNow = tLast + 121;
    manager.RefreshConnections();
    EXPECT_EQ(QueryValue(m_Reader.Get(), sSeen.c_str()), "SELECT version()");
}

// A connection in a transaction or a bulk insert goes to no other caller,
// however long the others wait; once the hold ends it is handed out again.
TEST_F(DBManagerPoolTest, HeldConnectionGoesToNoOtherCaller)
{
    DBManager::sm_nRetryPauseMs = 5;
    CPoolManager manager;
    ASSERT_EQ(manager.AddTestDatabase(0, 2), 0) << manager.GetLastErrorText();
    ApiDatabase* pHeld = manager.GetConnection(0, false);
    ApiDatabase* pOther = manager.GetConnection(0, false);
    ASSERT_EQ(pHeld->ExecuteSQL("BEGIN", 0), 0);
    ASSERT_TRUE(pHeld->IsExclusivelyHeld());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(manager.GetConnection(0, false), pOther);
        EXPECT_EQ(manager.TryGetConnection(0), pOther);
    }

    // The other connection busy: callers wait for it rather than take the
    // held one; the non-waiting form takes the busy one.
    std::thread busy([&] { QueryValue(pOther, "SELECT pg_sleep(0.5)"); });
    ASSERT_TRUE(WaitUntil([&] { return pOther->m_nStatementsExecuting.load() != 0; }));
    EXPECT_EQ(manager.TryGetConnection(0), pOther);
    EXPECT_EQ(manager.GetConnection(0, false), pOther);
    busy.join();

    // The event writer does not insert into the holder's transaction: the
    // row is there for everyone before the holder rolls back, and after.
    DBManager::SetProcessManager(&manager);
    const std::string sMarker = "held-connection event " + std::to_string(getpid());
    AddEventLog(0, 4, 0, sMarker.c_str(), "", 0, "");
    FlushEventLog();
    DBManager::SetProcessManager(nullptr);
    const std::string sCount = "SELECT count(*) FROM event_log WHERE ev_text = '" + sMarker + "'";
    EXPECT_EQ(QueryValue(m_Reader.Get(), sCount.c_str()), "1");
    ASSERT_EQ(pHeld->ExecuteSQL("ROLLBACK", 0), 0);
    EXPECT_EQ(QueryValue(m_Reader.Get(), sCount.c_str()), "1");
    m_Reader->ExecuteSQL(("DELETE FROM event_log WHERE ev_text = '" + sMarker + "'").c_str(), 0);

    // The hold ended: both are handed out again.
    EXPECT_FALSE(pHeld->IsExclusivelyHeld());
    std::vector<ApiDatabase*> got = {manager.GetConnection(0, false),
                                     manager.GetConnection(0, false)};
    EXPECT_NE(got[0], got[1]);

    // A bulk insert holds the connection the same way.
    ApiDatabase* pBulk = got[0];
    ASSERT_EQ(pBulk->ExecuteSQL("CREATE TEMP TABLE pool_bulk (c text)", 0), 0) << pBulk->GetErrorString();
    ASSERT_EQ(pBulk->StartBulkInsert("pool_bulk", "c"), 0) << pBulk->GetErrorString();
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(manager.GetConnection(0, false), pBulk);
    EXPECT_EQ(pBulk->EndBulkInsert(), 0);
    EXPECT_EQ(manager.GetConnection(0, false), got[0] == pBulk ? pBulk : got[1]);
}

// With the only connection held, the waiting form waits until the hold
// ends; the non-waiting form gives null and says the connection is held
// (the event writer waits for it).  An id without a pool has none held.
TEST_F(DBManagerPoolTest, OnlyConnectionHeldIsWaitedFor)
{
    DBManager::sm_nRetryPauseMs = 5;
    CPoolManager manager;
    ASSERT_EQ(manager.AddTestDatabase(0, 1), 0) << manager.GetLastErrorText();
    ApiDatabase* pDatabase = manager.GetConnection(0, false);
    EXPECT_FALSE(manager.HasHeldConnection(0));
    ASSERT_EQ(pDatabase->ExecuteSQL("BEGIN", 0), 0);
    EXPECT_EQ(manager.TryGetConnection(0), nullptr);
    EXPECT_TRUE(manager.HasHeldConnection(0));
    EXPECT_FALSE(manager.HasHeldConnection(7));

    std::atomic<ApiDatabase*> pGot{nullptr};
    std::thread caller([&] { pGot = manager.GetConnection(0, false); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(pGot.load(), nullptr);
    ASSERT_EQ(pDatabase->ExecuteSQL("COMMIT", 0), 0);
    caller.join();
    EXPECT_EQ(pGot.load(), pDatabase);
    EXPECT_FALSE(manager.HasHeldConnection(0));
}
