// The database manager's bounded waits, through the real PostgreSQL plug-in
// against the test command's server behind a TCP forwarder that the test
// cuts (connections closed, new ones reset at once): GetConnection with a
// deadline answers null in time, and a wait limit set while a caller waits
// without a deadline ends that wait too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "common/pgplugin.h"
#include "common/serverdatabase.h"
#include "common/tcpforwarder.h"
#include "common/waituntil.h"
#include "common/buildpaths.h"
#include "ombrixapi/dbmanager.h"

namespace {

using namespace std::chrono_literals;
using Clock = DBManager::Clock;

// What a bounded call may take beyond its deadline: one pass of reconnects
// refused at once, and a loaded machine.
constexpr auto kSlack = 1500ms;

class CDeadlineManager : public DBManager {
public:
    CDeadlineManager()
    {
        SetLibraryDirectory(buildpaths::PgSQLPluginDir());
        RegisterDriver(DB_TYPE_POSTGRESQL, "libqvdb_pgsql.so");
    }
    void ReportDatabaseError(int, const char*, const char*) override {}
};

class DBManagerDeadlineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* pszReason = CServerDatabase::SkipReason())
            GTEST_SKIP() << pszReason;
        DBManager::sm_nRetryPauseMs = 100;
        ASSERT_TRUE(m_Forwarder.Start());
        // User and database come from the PG* environment.
        ASSERT_EQ(m_Manager.AddDatabase(0, 2, "PostgreSQL", "127.0.0.1", "", "", "", "", m_Forwarder.Port(),
                                        nullptr),
                  0)
            << m_Manager.GetLastErrorText();
    }

    void TearDown() override { DBManager::sm_nRetryPauseMs = 1000; }

    // Cuts the server off; every pooled connection learns it at its next
    // statement.
    void CutAndNotice(bool bDedicated)
    {
        ApiDatabase* pFirst = m_Manager.GetConnection(0, bDedicated);
        ApiDatabase* pSecond = m_Manager.GetConnection(0, bDedicated);
        m_Forwarder.Cut();
        for (ApiDatabase* pDatabase : {pFirst, pSecond}) {
            EXPECT_EQ(QueryValue(pDatabase, "SELECT 1"), "<failed>");
            EXPECT_FALSE(pDatabase->isValid());
        }
    }

    CTcpForwarder m_Forwarder{CServerDatabase::Host(), std::atoi(CServerDatabase::Port().c_str())};
    CDeadlineManager m_Manager;
};

} // namespace

// With the server away, the regular pool and the dedicated connection each
// answer null at the deadline, not before and not much after, and give a
// connection again once the server is back.
TEST_F(DBManagerDeadlineTest, UnreachableServerGivesNullAtTheDeadline)
{
    for (bool bDedicated : {false, true}) {
        SCOPED_TRACE(bDedicated ? "dedicated" : "regular");
        if (bDedicated)
            m_Manager.AddDedicatedConnection(true);
        CutAndNotice(bDedicated);
        const auto tStart = Clock::now();
        EXPECT_EQ(m_Manager.GetConnection(0, bDedicated, tStart + 400ms), nullptr);
        const auto elapsed = Clock::now() - tStart;
        EXPECT_GE(elapsed, 400ms) << "it retried until the deadline";
        EXPECT_LT(elapsed, 400ms + kSlack);
        EXPECT_FALSE(m_Manager.WaitLimitReached()) << "the caller's own deadline is no wait limit";
        // A deadline already passed does not even try.
        EXPECT_EQ(m_Manager.GetConnection(0, bDedicated, Clock::now() - 1s), nullptr);

        m_Forwarder.Restore();
        ApiDatabase* pBack = m_Manager.GetConnection(0, bDedicated, Clock::now() + 30s);
        ASSERT_NE(pBack, nullptr);
        EXPECT_EQ(QueryValue(pBack, "SELECT 2"), "2");
    }
}

// A caller that waits without a deadline (as every step of a run does) is
// ended by a wait limit set while it waits: at the limit while the server is
// there but its connections are held, at its next pass while the server
// refuses every reconnect (a stop has nothing to wait for then).  The limit
// is reported as reached until it is lifted, and then waits are endless
// again.
TEST_F(DBManagerDeadlineTest, WaitLimitEndsAWaitAlreadyUnderWay)
{
    // Both connections held by this thread's open transactions.
    ApiDatabase* pFirst = m_Manager.GetConnection(0, false);
    ApiDatabase* pSecond = m_Manager.GetConnection(0, false);
    ASSERT_NE(pFirst, pSecond);
    for (ApiDatabase* pDatabase : {pFirst, pSecond})
        ASSERT_EQ(pDatabase->ExecuteSQL("BEGIN", 0), 0);
    const auto waitAside = [this](std::atomic<bool>& bReturned, ApiDatabase*& pGot) {
        return std::thread([&] {
            pGot = m_Manager.GetConnection(0, false);
            bReturned = true;
        });
    };
    std::atomic<bool> bReturned{false};
    ApiDatabase* pGot = reinterpret_cast<ApiDatabase*>(1);
    std::thread held = waitAside(bReturned, pGot);
    // It keeps retrying while no limit is set.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(bReturned.load());
    EXPECT_FALSE(m_Manager.WaitLimitReached());
    const auto tLimit = Clock::now() + 300ms;
    m_Manager.LimitWaits(tLimit);
    // A later limit does not move the first one.
    m_Manager.LimitWaits(tLimit + 1h);
    EXPECT_TRUE(WaitUntil([&] { return bReturned.load(); }, 300ms + kSlack + 1s));
    held.join();
    EXPECT_EQ(pGot, nullptr);
    EXPECT_GE(Clock::now(), tLimit);
    EXPECT_TRUE(m_Manager.WaitLimitReached());
    for (ApiDatabase* pDatabase : {pFirst, pSecond})
        EXPECT_EQ(pDatabase->ExecuteSQL("COMMIT", 0), 0);
    m_Manager.EndWaitLimit();

    // The dedicated connection, unused, still looks valid while the regular
    // ones have noticed the cut.
    m_Manager.AddDedicatedConnection(true);
    CutAndNotice(false);
    bReturned = false;
    pGot = reinterpret_cast<ApiDatabase*>(1);
    std::thread away = waitAside(bReturned, pGot);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(bReturned.load());
    EXPECT_FALSE(m_Manager.WaitLimitReached());
    const auto tSet = Clock::now();
    m_Manager.LimitWaits(tSet + 1h);
    EXPECT_TRUE(WaitUntil([&] { return bReturned.load(); }, kSlack));
    away.join();
    EXPECT_EQ(pGot, nullptr);
    EXPECT_LT(Clock::now() - tSet, kSlack) << "the limit was waited out for a server that is away";
    EXPECT_TRUE(m_Manager.WaitLimitReached());
    // Every later wait ends at once.
    const auto tLater = Clock::now();
    EXPECT_EQ(m_Manager.GetConnection(0, false), nullptr);
    EXPECT_LT(Clock::now() - tLater, kSlack);

    m_Manager.EndWaitLimit();
    EXPECT_FALSE(m_Manager.WaitLimitReached());
    std::thread waiter([&] { pGot = m_Manager.GetConnection(0, false); });
    std::this_thread::sleep_for(300ms);
    m_Forwarder.Restore();
    waiter.join();
    ASSERT_NE(pGot, nullptr);
    EXPECT_EQ(QueryValue(pGot, "SELECT 3"), "3");
}

// A pool whose every connection runs a statement is waited for until the
// deadline; then the busy connection serves (the driver queues the
// statements of one connection) rather than null: a server that is there
// is never given up.
TEST_F(DBManagerDeadlineTest, BusyPoolServesAtTheDeadline)
{
    // The pool's two statements wait for an advisory lock that the
    // dedicated connection holds until the test is done with them.
    m_Manager.AddDedicatedConnection(true);
    ApiDatabase* pHolder = m_Manager.GetConnection(0, true);
    ASSERT_NE(pHolder, nullptr);
    const std::string sKey = std::to_string(0x51D00000L + getpid());
    ASSERT_EQ(QueryValue(pHolder, ("SELECT pg_advisory_lock(" + sKey + ")").c_str()), "");
    const std::string sWait = "SELECT pg_advisory_xact_lock_shared(" + sKey + ")";
    ApiDatabase* pFirst = m_Manager.GetConnection(0, false);
    ApiDatabase* pSecond = m_Manager.GetConnection(0, false);
    ASSERT_NE(pFirst, pSecond);
    ASSERT_NE(pFirst, pHolder);
    ASSERT_NE(pSecond, pHolder);
    std::thread first([&] { QueryValue(pFirst, sWait.c_str()); });
    std::thread second([&] { QueryValue(pSecond, sWait.c_str()); });
    ASSERT_TRUE(WaitUntil([&] {
        return pFirst->m_nStatementsExecuting.load() != 0 && pSecond->m_nStatementsExecuting.load() != 0;
    }));
    const auto tStart = Clock::now();
    ApiDatabase* pGot = m_Manager.GetConnection(0, false, tStart + 300ms);
    const auto elapsed = Clock::now() - tStart;
    EXPECT_TRUE(pGot == pFirst || pGot == pSecond);
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 300ms + kSlack);
    m_Manager.LimitWaits(Clock::now());
    EXPECT_NE(m_Manager.GetConnection(0, false), nullptr);
    EXPECT_FALSE(m_Manager.WaitLimitReached());
    EXPECT_EQ(QueryValue(pHolder, ("SELECT pg_advisory_unlock(" + sKey + ")").c_str()), "t");
    first.join();
    second.join();
}
