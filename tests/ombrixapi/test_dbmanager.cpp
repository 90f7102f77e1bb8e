// The database manager's hand-out of pooled connections: lookup by id,
// reconnecting invalid connections, the round robin over idle connections,
// the endless retry with its log lines, a pause that ends once a connection
// is free again, the non-waiting form, and the
// process-wide manager.  Against stub connections and the real PostgreSQL
// server of the test command.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include "common/capturedlog.h"
#include "common/loopback.h"
#include "common/pgplugin.h"
#include "ombrixapi/dbmanager.h"
#include "qvlocale/localizedstring.h"

namespace {

// A connection whose Connect fails a given number of times before it works.
class CStubDatabase : public ApiDatabase {
public:
    explicit CStubDatabase(int nFailures = 0, bool bValid = true)
        : m_nFailuresLeft(nFailures), m_bValid(bValid)
    {
    }
    int GetLastError() override { return 0; }
    const char* GetErrorString() override { return ""; }
    int Connect(const char* pszHost, const char*, const char* pszUser, const char*,
                const char* pszDatabase, long nPort, const char*) override
    {
        ++m_nConnects;
        m_sConnectedTo = std::string(pszHost) + "/" + pszUser + "/" + pszDatabase + ":" +
                         std::to_string(nPort);
        if (m_nFailuresLeft > 0) {
            --m_nFailuresLeft;
            return -1;
        }
        m_bValid = true;
        return 0;
    }
    bool GetVersion(char*, unsigned) override { return false; }
    void ConstructLimitStatement(std::string&, unsigned) override {}
    bool isValid() override { return m_bValid.load(); }
    bool SupportsStatementPreparation() override { return false; }
    ApiDriverStatement* PrepareStatement(const char*) override { return nullptr; }
    void EscapeString(char* pszOut, const char*, int, bool) override { *pszOut = 0; }
    void EscapeBinary(char* pszOut, const char*, int, bool) override { *pszOut = 0; }
    void Long2Time(char* pszOut, long) override { *pszOut = 0; }
    void Time2Long(char* pszOut, const char*) override { *pszOut = 0; }
    ApiResultSet* ExecuteQuery(const char*) override { return nullptr; }
    int ExecuteSQL(const char*, long) override { return 0; }

    std::atomic<int> m_nFailuresLeft;
    std::atomic<bool> m_bValid;
    std::atomic<int> m_nConnects{0};
    std::string m_sConnectedTo;
};

class CTestManager : public DBManager {
public:
    void ReportDatabaseError(int, const char*, const char*) override {}
};

// Restores the retry pause after a test shortened it.
class DBManagerTest : public ::testing::Test {
protected:
    void SetUp() override { DBManager::sm_nRetryPauseMs = 0; }
    void TearDown() override { DBManager::sm_nRetryPauseMs = 1000; }
};

} // namespace

TEST_F(DBManagerTest, UnknownIdAndEmptyPoolGiveNull)
{
    CTestManager manager;
    EXPECT_EQ(manager.GetConnection(0, false), nullptr);
    EXPECT_EQ(manager.TryGetConnection(0), nullptr);
    manager.AddConnection(1, new CStubDatabase());
    EXPECT_EQ(manager.GetConnection(0, false), nullptr);
    EXPECT_EQ(manager.TryGetConnection(0), nullptr);
    EXPECT_NE(manager.GetConnection(1, false), nullptr);
}

// An invalid connection is connected with its own parameters before it is
// handed out.
TEST_F(DBManagerTest, InvalidConnectionIsReconnectedFirst)
{
    CTestManager manager;
    auto* pDb = new CStubDatabase(0, false);
    pDb->m_sHost = "dbhost";
    pDb->m_sUser = "qv";
    pDb->m_sDatabaseName = "system";
    pDb->m_nPort = 5432;
    manager.AddConnection(0, pDb);
    EXPECT_EQ(manager.GetConnection(0, false), pDb);
    EXPECT_EQ(pDb->m_nConnects.load(), 1);
    EXPECT_EQ(pDb->m_sConnectedTo, "dbhost/qv/system:5432");
    // A valid connection is handed out as it is.
    EXPECT_EQ(manager.GetConnection(0, false), pDb);
    EXPECT_EQ(pDb->m_nConnects.load(), 1);
}

// Callers are spread over the idle connections; one that runs a statement
// is passed over.
TEST_F(DBManagerTest, RoundRobinOverIdleConnections)
{
    CTestManager manager;
    std::vector<CStubDatabase*> pool;
    for (int i = 0; i < 3; ++i) {
        pool.push_back(new CStubDatabase());
        manager.AddConnection(0, pool.back());
    }
    EXPECT_EQ(manager.GetConnection(0, false), pool[0]);
    EXPECT_EQ(manager.GetConnection(0, false), pool[1]);
    EXPECT_EQ(manager.GetConnection(0, false), pool[2]);
    EXPECT_EQ(manager.GetConnection(0, false), pool[0]);

    pool[1]->m_nStatementsExecuting = 1;
    EXPECT_EQ(manager.GetConnection(0, false), pool[2]);
    EXPECT_EQ(manager.GetConnection(0, false), pool[0]);
    EXPECT_EQ(manager.GetConnection(0, false), pool[2]);
    pool[1]->m_nStatementsExecuting = 0;
}

// While no connection works the call retries without end and logs the
// count at the 60th retry and then at 3,599, 7,199, ...  The first failed
// reconnect says that the database is unreachable and the one that works
// that it is back, once each.
TEST_F(DBManagerTest, RetriesUntilAConnectionWorksAndLogsTheCount)
{
    CCapturedLog log;
    CTestManager manager;
    auto* pDb = new CStubDatabase(3600, false);
    manager.AddConnection(0, pDb);
    EXPECT_EQ(manager.GetConnection(0, false), pDb);
    EXPECT_EQ(pDb->m_nConnects.load(), 3601);
    const std::vector<std::string> expected = {
        CTranslatedLocalizedString("QVERR_SYSTEM_DATABASE_UNREACHABLE", CFormattableData("")).m_sText,
        "Retried connecting to database 60 times, please check and make sure the database "
        "server is running normally.",
        "Retried connecting to database 3599 times, please check and make sure the database "
        "server is running normally."};
    EXPECT_EQ(log.Texts(LOG_ERR), expected);
    EXPECT_EQ(log.Texts(LOG_INFO),
              std::vector<std::string>{CTranslatedLocalizedString("QVMSG_SYSTEM_DATABASE_REACHABLE").m_sText});
}

// A busy pool is waited for too: the call returns once a statement ended.
TEST_F(DBManagerTest, WaitsWhileEveryConnectionIsBusy)
{
    DBManager::sm_nRetryPauseMs = 5;
    CTestManager manager;
    auto* pDb = new CStubDatabase();
    pDb->m_nStatementsExecuting = 1;
    manager.AddConnection(0, pDb);
    std::thread release([pDb] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pDb->m_nStatementsExecuting = 0;
    });
    EXPECT_EQ(manager.GetConnection(0, false), pDb);
    release.join();
}

// A caller waiting for the only connection takes it as soon as it is free
// again, not a whole retry pause later: with a pool of one, every meeting
// with another thread's statement (the event writer's) would cost a pause.
TEST_F(DBManagerTest, AConnectionFreedDuringThePauseIsTakenAtOnce)
{
    struct SCase {
        const char* pszName;
        std::function<void(CStubDatabase&)> occupy, release;
    };
    const std::vector<SCase> cases = {
        {"running a statement", [](CStubDatabase& db) { db.m_nStatementsExecuting = 1; },
         [](CStubDatabase& db) { db.m_nStatementsExecuting = 0; }},
        {"held by a bulk insert", [](CStubDatabase& db) { db.StartBulkInsert("t", "c"); },
         [](CStubDatabase& db) { db.EndBulkInsert(); }},
    };
    DBManager::sm_nRetryPauseMs = 5000;
    for (const SCase& c : cases) {
        CTestManager manager;
        auto* pDb = new CStubDatabase();
        manager.AddConnection(0, pDb);
        c.occupy(*pDb);
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            c.release(*pDb);
        });
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_EQ(manager.GetConnection(0, false), pDb) << c.pszName;
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(3)) << c.pszName;
        release.join();
    }
}

// The non-waiting form never loops: a busy but valid connection is better
// than none, a dead pool is tried once and gives null.
TEST_F(DBManagerTest, TryFormNeverWaits)
{
    CTestManager manager;
    auto* pBusy = new CStubDatabase();
    pBusy->m_nStatementsExecuting = 1;
    manager.AddConnection(0, pBusy);
    EXPECT_EQ(manager.TryGetConnection(0), pBusy);
    pBusy->m_nStatementsExecuting = 0;

    auto* pDead = new CStubDatabase(1000000, false);
    manager.AddConnection(1, pDead);
    EXPECT_EQ(manager.TryGetConnection(1), nullptr);
    EXPECT_EQ(pDead->m_nConnects.load(), 1);

    auto* pLate = new CStubDatabase(1, false);
    manager.AddConnection(2, pLate);
    EXPECT_EQ(manager.TryGetConnection(2), nullptr);
    EXPECT_EQ(manager.TryGetConnection(2), pLate);
}

TEST_F(DBManagerTest, ProcessManagerIsUnsetWhenDestroyed)
{
    EXPECT_EQ(DBManager::GetProcessManager(), nullptr);
    {
        CTestManager manager;
        DBManager::SetProcessManager(&manager);
        EXPECT_EQ(DBManager::GetProcessManager(), &manager);
        DBManager::ProcessManagerUser user;
        EXPECT_EQ(user.Get(), &manager);
    }
    EXPECT_EQ(DBManager::GetProcessManager(), nullptr);
}

// A setter waits for the last user of the manager; users never wait, not
// while a setter waits, not nested in another user, not on another thread.
TEST_F(DBManagerTest, ASetterWaitsForTheLastUserAndUsersNeverWait)
{
    CTestManager first, second;
    DBManager::SetProcessManager(&first);
    auto pUser = std::make_unique<DBManager::ProcessManagerUser>();
    std::atomic<bool> bSet{false};
    std::thread setter([&] {
        DBManager::SetProcessManager(&second);
        bSet.store(true);
    });
    // Time for the setter to reach its wait; what follows holds either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        DBManager::ProcessManagerUser nested;
        EXPECT_EQ(nested.Get(), &first);
        std::thread other([&] {
            DBManager::ProcessManagerUser user;
            EXPECT_EQ(user.Get(), &first);
        });
        other.join();
    }
    EXPECT_FALSE(bSet.load());
    pUser.reset();
    setter.join();
    EXPECT_TRUE(bSet.load());
    EXPECT_EQ(DBManager::GetProcessManager(), &second);
    DBManager::SetProcessManager(nullptr);
}

// The real server: a pooled object of the PostgreSQL plug-in that was never
// connected is connected on first use with the parameters it holds and runs
// statements; one aimed at a closed port gives null at once through the
// non-waiting form.
TEST_F(DBManagerTest, PostgresConnectionsAreConnectedOnDemand)
{
    if (const char* pszReason = PgSkipReason())
        GTEST_SKIP() << pszReason;
    CTestManager manager;
    ApiDatabase* pDb = NewPgSQLDatabase(&manager).release();
    ASSERT_NE(pDb, nullptr) << PgSQLPlugin().sError;
    SetTestServerParameters(*pDb);
    manager.AddConnection(0, pDb);
    ASSERT_FALSE(pDb->isValid());
    ApiDatabase* pConnection = manager.GetConnection(0, false);
    ASSERT_EQ(pConnection, pDb);
    ASSERT_TRUE(pConnection->isValid());
    std::unique_ptr<ApiResultSet> rows(pConnection->ExecuteQuery("SELECT 41 + 1"));
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->Next(), 0);
    std::string sValue;
    rows->getString(0, sValue);
    EXPECT_EQ(sValue, "42");

    // A lost connection is connected again.
    pDb->Disconnect();
    EXPECT_EQ(manager.GetConnection(0, false), pDb);
    EXPECT_TRUE(pDb->isValid());

    ApiDatabase* pAway = NewPgSQLDatabase(&manager).release();
    ASSERT_NE(pAway, nullptr);
    pAway->m_sHost = "127.0.0.1";
    pAway->m_nPort = ClosedPort();
    manager.AddConnection(1, pAway);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(manager.TryGetConnection(1), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}
