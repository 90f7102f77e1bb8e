// The event log: rows written to the real event_log table of the test
// PostgreSQL server, the system-log line when no database can take them
// (without ever making the caller wait), rows that wait while the database
// is away, the one line of what a full queue refused, texts cut to their
// columns at whole characters, and the critical-status check of inserted
// events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include "api/eventlog.h"
#include "common/capturedlog.h"
#include "common/loopback.h"
#include "common/nulldatabase.h"
#include "common/pgplugin.h"
#include "common/tcpforwarder.h"
#include "common/testgate.h"
#include "common/waituntil.h"
#include "criticalstatus/criticalstatusmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "qvlocale/localizedstring.h"

namespace {

class CTestManager : public DBManager {
public:
    void ReportDatabaseError(int, const char*, const char*) override {}
};

// The beginning of the database manager's line when the system database
// has gone, and its line when it is back.
std::string UnreachableText()
{
    return CTranslatedLocalizedString("QVERR_SYSTEM_DATABASE_UNREACHABLE", CFormattableData("")).m_sText;
}
std::string ReachableText()
{
    return CTranslatedLocalizedString("QVMSG_SYSTEM_DATABASE_REACHABLE").m_sText;
}

// The writer's line of the events a full queue refused.
std::string QueueFullText(int64_t nCount)
{
    return CTranslatedLocalizedString("QVERR_EVENT_QUEUE_FULL", CFormattableData(nCount)).m_sText;
}

// A number no other test run uses, to find this test's rows again.
int64_t UniqueNumber()
{
    static std::atomic<int64_t> nNext{0};
    return (static_cast<int64_t>(getpid()) << 24) + (time(nullptr) & 0xFFFF) * 256 + nNext++;
}

struct EventRowRead {
    int nType = -1;
    int64_t nTime = 0;
    int nCategory = -1;
    int64_t nError = 0;
    std::string sText;
    std::string sUser;
    std::string sExText;
};

// The process's manager with one connection to the test server, and a
// reader of its own.
class EventLogPg : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(m_Reader.Open()) << m_Reader.Error();
        ASSERT_EQ(m_Manager.AddTestDatabase(0, 1), 0) << m_Manager.GetLastErrorText();
        DBManager::SetProcessManager(&m_Manager);
    }
    void TearDown() override
    {
        FlushEventLog();
        DBManager::SetProcessManager(nullptr);
    }

    // The rows whose ex_long is the number.
    std::vector<EventRowRead> Rows(int64_t nExLong)
    {
        std::vector<EventRowRead> rows;
        const std::string sSQL =
            "SELECT type, ev_time, category, error, ev_text, userid, ex_text FROM event_log "
            "WHERE ex_long = " +
            std::to_string(nExLong) + " ORDER BY ev_id";
        std::unique_ptr<ApiResultSet> result(m_Reader->ExecuteQuery(sSQL.c_str()));
        EXPECT_NE(result, nullptr) << m_Reader->GetErrorString();
        if (result == nullptr)
            return rows;
        while (result->Next() == 0) {
            EventRowRead row;
            long n = 0;
            result->getInt(0, row.nType);
            result->getLong(1, n);
            row.nTime = n;
            result->getInt(2, row.nCategory);
            result->getLong(3, n);
            row.nError = n;
            result->getString(4, row.sText);
            result->getString(5, row.sUser);
            result->getString(6, row.sExText);
            rows.push_back(row);
        }
        return rows;
    }

    CPgTestManager m_Manager;
    CPgTestConnection m_Reader;
};

} // namespace

// Every column of a row, written through the queue to the real table.
TEST_F(EventLogPg, AddEventLogWritesTheRow)
{
    const int64_t nKey = UniqueNumber();
    const time_t tBefore = time(nullptr);
    AddEventLog(1, 7, 123456789012LL, "disk nearly full", "alice", nKey, "/srv/data");
    FlushEventLog();
    const auto rows = Rows(nKey);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].nType, 1);
    EXPECT_EQ(rows[0].nCategory, 7);
    EXPECT_EQ(rows[0].nError, 123456789012LL);
    EXPECT_EQ(rows[0].sText, "disk nearly full");
    EXPECT_EQ(rows[0].sUser, "alice");
    EXPECT_EQ(rows[0].sExText, "/srv/data");
    EXPECT_GE(rows[0].nTime, tBefore);
    EXPECT_LE(rows[0].nTime, time(nullptr));
}

// Type = severity class - 1, category = low byte of the type word.
TEST_F(EventLogPg, LogApiErrorMapsTheTypeWord)
{
    struct Case {
        int32_t nTypeWord;
        int nType;
        int nCategory;
    };
    const Case cases[] = {{0x301, 2, 1}, {0x204, 1, 4}, {0x107, 0, 7}};
    for (const Case& c : cases) {
        const int64_t nKey = UniqueNumber();
        CApiError err;
        err.m_nType = c.nTypeWord;
        err.m_nNumber = 77;
        err.m_sText = "mapped error";
        LogApiError(err, "", nKey, "");
        FlushEventLog();
        const auto rows = Rows(nKey);
        ASSERT_EQ(rows.size(), 1u) << std::hex << c.nTypeWord;
        EXPECT_EQ(rows[0].nType, c.nType) << std::hex << c.nTypeWord;
        EXPECT_EQ(rows[0].nCategory, c.nCategory) << std::hex << c.nTypeWord;
        EXPECT_EQ(rows[0].nError, 77);
        EXPECT_EQ(rows[0].sText, "mapped error");
    }
}

// Texts are cut to their columns, never inside a character; the text itself
// is taken literally (quotes and backslashes cannot change the statement).
TEST_F(EventLogPg, TextsAreCutToTheirColumns)
{
    const int64_t nKey = UniqueNumber();
    const std::string sLong(2000, 'x');
    const std::string sUser(25, 'u');
    AddEventLog(2, 1, 5, sLong.c_str(), sUser.c_str(), nKey, sLong.c_str());

    // 2-byte characters: the 1,023rd byte would be the first half of one.
    std::string sUmlauts;
    for (int i = 0; i < 600; ++i)
        sUmlauts += "\xC3\xA4";
    std::string sUserUmlauts;
    for (int i = 0; i < 12; ++i)
        sUserUmlauts += "\xC3\xA4";
    AddEventLog(2, 1, 6, sUmlauts.c_str(), sUserUmlauts.c_str(), nKey, "it's a \\ ');--");
    FlushEventLog();

    const auto rows = Rows(nKey);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].sText, sLong.substr(0, 1023));
    EXPECT_EQ(rows[0].sUser, sUser.substr(0, 19));
    EXPECT_EQ(rows[0].sExText, sLong.substr(0, 1023));
    EXPECT_EQ(rows[1].sText, sUmlauts.substr(0, 1022));
    EXPECT_EQ(rows[1].sUser, sUserUmlauts.substr(0, 18));
    EXPECT_EQ(rows[1].sExText, "it's a \\ ');--");
}

// While every connection is held by its user (here a transaction of the
// test's on the pool's only connection) a row waits for one: it is written
// once the hold ends.  A hold beyond the connection wait sends the row to
// the system log, and the next row does not wait for that hold again; once
// a connection was free, rows wait again.
TEST_F(EventLogPg, ARowWaitsForAHeldConnectionUpToTheConnectionWait)
{
    ApiDatabase* pHeld = m_Manager.GetConnection(0, false);
    ASSERT_NE(pHeld, nullptr);
    const int64_t nKey = UniqueNumber();
    CCapturedLog log;
    const auto Hold = [&] { ASSERT_EQ(pHeld->ExecuteSQL("BEGIN", 0), 0) << pHeld->GetErrorString(); };
    const auto Release = [&] { ASSERT_EQ(pHeld->ExecuteSQL("COMMIT", 0), 0) << pHeld->GetErrorString(); };
    const auto Texts = [&] {
        std::vector<std::string> texts;
        for (const EventRowRead& row : Rows(nKey))
            texts.push_back(row.sText);
        return texts;
    };

    Hold();
    AddEventLog(1, 2, 3, "during a transaction", "", nKey, "");
    // Time for several of the writer's tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Release();
    FlushEventLog();
    EXPECT_EQ(Texts(), std::vector<std::string>{"during a transaction"});
    EXPECT_TRUE(log.Texts(LOG_ERR).empty());

    SetEventConnectionWait(std::chrono::milliseconds(50));
    Hold();
    AddEventLog(1, 2, 3, "held too long", "", nKey, "");
    FlushEventLog();
    // Were the next row to wait for the hold, it would be written after it.
    SetEventConnectionWait(std::chrono::seconds(60));
    AddEventLog(1, 2, 3, "after a wait in vain", "", nKey, "");
    std::atomic<bool> bFlushed{false};
    std::thread flusher([&] {
        FlushEventLog();
        bFlushed = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return bFlushed.load(); }, std::chrono::seconds(5)));
    Release();
    flusher.join();
    EXPECT_EQ(log.Texts(LOG_ERR), (std::vector<std::string>{"FAILED TO ADD EVENT: 'held too long' () by user ''",
                                                            "FAILED TO ADD EVENT: 'after a wait in vain' () by user ''"}));

    AddEventLog(1, 2, 3, "free again", "", nKey, "");
    FlushEventLog();
    Hold();
    AddEventLog(1, 2, 3, "waits again", "", nKey, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Release();
    FlushEventLog();
    SetEventConnectionWait(EVENT_LOG_CONNECTION_WAIT);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"during a transaction", "free again", "waits again"}));
    EXPECT_EQ(log.Texts(LOG_ERR).size(), 2u);
}

// The synchronous insert on a given connection.
TEST_F(EventLogPg, InsertEventLogWritesAtOnce)
{
    const int64_t nKey = UniqueNumber();
    InsertEventLog(m_Reader.Get(), 0, 3, 9, "direct", "bob", nKey, "x");
    const auto rows = Rows(nKey);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sText, "direct");
    EXPECT_EQ(rows[0].sUser, "bob");
}

// An event about a failed event insert (its extra text is the statement, in
// any case) goes to the system log only: no row, no loop.
TEST_F(EventLogPg, FailedEventInsertIsNotInsertedAgain)
{
    CCapturedLog log;
    const int64_t nKey = UniqueNumber();
    AddEventLog(2, 4, 1, "insert failed", "", nKey,
                "INSERT INTO EVENT_LOG (type, ev_time) values (1, 2)");
    FlushEventLog();
    EXPECT_TRUE(Rows(nKey).empty());
    const std::vector<std::string> expected = {
        "FAILED TO ADD EVENT: 'insert failed' (INSERT INTO EVENT_LOG (type, ev_time) values "
        "(1, 2)) by user ''"};
    EXPECT_EQ(log.Texts(LOG_ERR), expected);
}

// Inserted events pass the critical-status check: a configured pair of
// number and category switches the system into critical status (here at a
// threshold of one), the same number in another category does not.
TEST_F(EventLogPg, InsertedEventsReachTheCriticalStatusCheck)
{
    g_CriticalStatusManager.SetThreshold(1, 60);
    g_CriticalStatusManager.SetCriticalErrors({{880011, 9}});
    g_CriticalStatusManager.SetCritical(0);
    AddEventLog(2, 8, 880011, "other category", "", UniqueNumber(), "");
    FlushEventLog();
    g_CriticalStatusManager.Check();
    EXPECT_EQ(g_CriticalStatusManager.IsCritical(), 0);
    AddEventLog(2, 9, 880011, "critical one", "", UniqueNumber(), "");
    FlushEventLog();
    g_CriticalStatusManager.Check();
    EXPECT_EQ(g_CriticalStatusManager.IsCritical(), 1);
    g_CriticalStatusManager.SetCritical(0);
    g_CriticalStatusManager.SetCriticalErrors({});
    g_CriticalStatusManager.SetThreshold(100, 60);
}

// Without a process manager every event becomes the system-log line, and the
// callers do not wait.
TEST(EventLogFallback, NoManagerLogsToTheSystemLog)
{
    ASSERT_EQ(DBManager::GetProcessManager(), nullptr);
    CCapturedLog log;
    const auto start = std::chrono::steady_clock::now();
    AddEventLog(2, 1, 42, "text", "name", 0, "extra");
    AddEventLogFor(3, 1, 1, 43, "second", "", 0, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    FlushEventLog();
    const std::vector<std::string> expected = {
        "FAILED TO ADD EVENT: 'text' (extra) by user 'name'",
        "FAILED TO ADD EVENT: 'second' () by user ''"};
    EXPECT_EQ(log.Texts(LOG_ERR), expected);
}

// An installed sink takes every event on the caller's thread, with its
// fields, and nothing reaches the system log; removing it restores the
// fallback line.
namespace {
std::vector<std::string> g_SunkEvents;
void RecordSunkEvent(int nType, int nCategory, int64_t nError, const char* pszText, const char* pszUser,
                     int64_t nExLong, const char* pszExText)
{
    g_SunkEvents.push_back(std::to_string(nType) + "/" + std::to_string(nCategory) + "/" + std::to_string(nError) +
                           " " + pszText + " " + pszUser + " " + std::to_string(nExLong) + " " + pszExText);
}
} // namespace

TEST(EventLogFallback, AnInstalledSinkTakesEveryEvent)
{
    ASSERT_EQ(DBManager::GetProcessManager(), nullptr);
    g_SunkEvents.clear();
    CCapturedLog log;
    SetEventLogSink(RecordSunkEvent);
    AddEventLog(2, 1, 42, "text", "name", 7, "extra");
    AddEventLogFor(3, 1, 1, 43, nullptr, nullptr, 0, nullptr);
    CApiError error;
    error.SetError(44, "api error", 0x207);
    LogApiError(error, "", 9, "peer");
    SetEventLogSink(nullptr);
    FlushEventLog();
    EXPECT_EQ(g_SunkEvents, (std::vector<std::string>{"2/1/42 text name 7 extra", "1/1/43   0 ", "1/7/44 api error  9 peer"}));
    EXPECT_TRUE(log.Texts(LOG_ERR).empty());

    AddEventLog(2, 1, 45, "after", "", 0, "");
    FlushEventLog();
    EXPECT_EQ(log.Texts(LOG_ERR), (std::vector<std::string>{"FAILED TO ADD EVENT: 'after' () by user ''"}));
    EXPECT_EQ(g_SunkEvents.size(), 3u);
}

// With the database server away (a pooled connection of the plug-in aimed at
// a closed port) logging many events takes the callers no time: the events
// wait for the database, the manager says once that it is unreachable, and
// a flush sends them to the system log after one more try.
TEST(EventLogFallback, DatabaseAwayLogsWithoutBlocking)
{
    CTestManager manager;
    std::unique_ptr<ApiDatabase> away = NewPgSQLDatabase(&manager);
    ASSERT_NE(away, nullptr) << PgSQLPlugin().sError;
    ApiDatabase* pAway = away.release();
    pAway->m_sHost = "127.0.0.1";
    pAway->m_sDatabaseName = "qvtest";
    pAway->m_nPort = ClosedPort();
    manager.AddConnection(0, pAway);
    DBManager::SetProcessManager(&manager);
    {
        CCapturedLog log;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 50; ++i)
            AddEventLog(2, 1, i, ("away " + std::to_string(i)).c_str(), "u", 0, "");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
        FlushEventLog();
        std::vector<std::string> failed;
        size_t nUnreachable = 0;
        for (const std::string& sText : log.Texts(LOG_ERR)) {
            if (sText.rfind("FAILED TO ADD EVENT: ", 0) == 0)
                failed.push_back(sText);
            else if (sText.rfind(UnreachableText(), 0) == 0)
                ++nUnreachable;
        }
        ASSERT_EQ(failed.size(), 50u);
        EXPECT_EQ(failed.front(), "FAILED TO ADD EVENT: 'away 0' () by user 'u'");
        EXPECT_EQ(failed.back(), "FAILED TO ADD EVENT: 'away 49' () by user 'u'");
        EXPECT_EQ(nUnreachable, 1u);
    }
    DBManager::SetProcessManager(nullptr);
}

namespace {

// A connection whose statements hang until released: the writer is stuck.
class CHangingDatabase : public CNullDatabase {
public:
    int Connect(const char*, const char*, const char*, const char*, const char*, long,
                const char*) override
    {
        return 0;
    }
    bool isValid() override { return true; }
    int ExecuteSQL(const char* pszSQL, long) override
    {
        // One "(...)" of values per row, separated by ", " (this object's
        // literals hold no parenthesis).
        const std::string sSQL = pszSQL;
        int nRows = 1;
        for (size_t n = sSQL.find("), ("); n != std::string::npos; n = sSQL.find("), (", n + 1))
            ++nRows;
        m_nRows += nRows;
        m_Gate.Wait();
        return 0;
    }
    // True once the writer has reached its first statement.
    bool WaitForStatement() { return m_Gate.WaitArrived(1); }
    void Release() { m_Gate.Open(); }
    int Rows() const { return m_nRows.load(); }

private:
    CTestGate m_Gate;
    std::atomic<int> m_nRows{0};
};

} // namespace

// A database that hangs does not hold up the callers: the queue takes the
// events up to its limit (the one being written counts), those beyond it
// are counted, not logged one by one.  Once the database answers again the
// queued rows are written, and one line says how many were refused.
TEST(EventLogFallback, FullQueueCountsWhatItRefusesInOneLine)
{
    CTestManager manager;
    auto* pHanging = new CHangingDatabase();
    manager.AddConnection(0, pHanging);
    DBManager::SetProcessManager(&manager);
    {
        CCapturedLog log;
        AddEventLog(2, 1, 1, "first", "", 0, "");
        EXPECT_TRUE(pHanging->WaitForStatement());  // the writer is stuck on "first"
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < EVENT_LOG_QUEUE_LIMIT + 3; ++i)
            AddEventLog(2, 1, 2, "queued", "", 0, "");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_TRUE(log.Texts(LOG_ERR).empty());
        pHanging->Release();
        FlushEventLog();
        EXPECT_EQ(pHanging->Rows(), static_cast<int>(EVENT_LOG_QUEUE_LIMIT));
        EXPECT_EQ(log.Texts(LOG_ERR), std::vector<std::string>{QueueFullText(4)});
    }
    DBManager::SetProcessManager(nullptr);
}

// The database goes away under the writer (the forwarder in front of the test
// server cut: the pooled connection dies under the next insert, new ones are
// refused) and comes back.  No event is lost: those handed over meanwhile
// wait in the queue and are written once the database is back, and what
// the full queue refused is counted in one line.  The manager says once
// that the database has gone and once that it is back.
TEST(EventLogOutage, EventsWaitForTheDatabaseWhichIsSaidToGoAndComeBackOnce)
{
    if (const char* pszReason = PgSkipReason())
        GTEST_SKIP() << pszReason;
    CTcpForwarder forwarder(getenv("PGHOST"), atoi(getenv("PGPORT")));
    ASSERT_TRUE(forwarder.Start());
    CPgTestConnection reader;
    ASSERT_TRUE(reader.Open()) << reader.Error();
    CPgTestManager viaForwarder;
    ASSERT_EQ(viaForwarder.AddTestDatabase(0, 1, forwarder.Port()), 0) << viaForwarder.GetLastErrorText();
    DBManager::SetProcessManager(&viaForwarder);
    const int64_t nKey = UniqueNumber();
    const std::string sCount = "SELECT count(*) FROM event_log WHERE ex_long = " + std::to_string(nKey);
    CCapturedLog log;
    AddEventLog(1, 2, 3, "before", "", nKey, "");
    FlushEventLog();
    EXPECT_EQ(QueryValue(reader.Get(), sCount.c_str()), "1");

    forwarder.Cut();
    constexpr size_t kRefused = 5;
    for (size_t i = 0; i < EVENT_LOG_QUEUE_LIMIT + kRefused; ++i)
        AddEventLog(1, 2, 3, ("during " + std::to_string(i)).c_str(), "", nKey, "");
    const auto Count = [&](const std::string& sBegin) {
        size_t n = 0;
        for (const auto& line : log.Lines())
            n += line.second.rfind(sBegin, 0) == 0 ? 1 : 0;
        return n;
    };
    EXPECT_TRUE(WaitUntil([&] { return Count(UnreachableText()) == 1; }));
    forwarder.Restore();
    const std::string sAll = std::to_string(1 + EVENT_LOG_QUEUE_LIMIT);
    EXPECT_TRUE(WaitUntil([&] { return QueryValue(reader.Get(), sCount.c_str()) == sAll; }, std::chrono::seconds(60)));
    FlushEventLog();
    DBManager::SetProcessManager(nullptr);

    EXPECT_EQ(Count(UnreachableText()), 1u);
    EXPECT_EQ(Count(ReachableText()), 1u);
    EXPECT_EQ(Count(QueueFullText(kRefused)), 1u);
    EXPECT_EQ(Count("FAILED TO ADD EVENT"), 0u);
    // The first event after the cut, which met the dying connection, is
    // there too.
    const std::string sFirst = "SELECT count(*) FROM event_log WHERE ex_long = " + std::to_string(nKey) +
                               " AND ev_text = 'during 0'";
    EXPECT_EQ(QueryValue(reader.Get(), sFirst.c_str()), "1");
}

// The cut of a bound text: shorter than size is whole, otherwise at most
// size - 1 bytes ending at a whole UTF-8 character.
TEST(EventLogText, SetLimitedTextParameterCutsAtWholeCharacters)
{
    struct Case {
        const char* pszText;
        size_t nSize;
        const char* pszBound;
    };
    const Case cases[] = {
        {"abc", 4, "abc"},
        {"abcd", 4, "abc"},
        {"ab\xC3\xA4", 4, "ab"},                 // 2-byte character cut after its lead byte
        {"a\xE2\x82\xAC" "b", 5, "a\xE2\x82\xAC"},  // 3-byte character kept whole
        {"a\xE2\x82\xAC" "b", 4, "a"},              // 3-byte character cut after 2 bytes
        {"a\xE2\x82\xAC" "b", 3, "a"},              // 3-byte character cut after 1 byte
        {"\xF0\x9F\x98\x80xyz", 4, ""},             // 4-byte character cut
        {"", 20, ""},
    };
    for (const Case& c : cases) {
        ApiPreparedStatement statement;
        SetLimitedTextParameter(statement, ":t", c.pszText, c.nSize);
        ApiParameter* p = statement.GetParameter(":t");
        EXPECT_EQ(p->m_nType, ApiParameter::TYPE_STRING);
        EXPECT_EQ(std::string(p->m_pData != nullptr ? p->m_pData : "", p->m_nLength),
                  c.pszBound)
            << c.pszText << " / " << c.nSize;
    }
}
