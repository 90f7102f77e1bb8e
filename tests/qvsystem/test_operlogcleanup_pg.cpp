// DeleteSystemLogs and Disconnect from consoles of the real server program.
// The clean-up writes its event row naming the operator and the tasks, then
// removes a table's rows up to the month end its months give into the
// archive files under the backup root (months 0: the table is untouched; an
// empty list is accepted).  Disconnect ends the named console, writes one
// event row per id (an id nobody has and a repeated id included) and keeps
// the asking console.  Non-administrators are refused both, and nothing
// runs: no row goes, no console closes, no event is written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/systemmaintenancemessages.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/records/transportrecords.h"

namespace operlogcleanup_pg {

using namespace std::chrono_literals;

CApiError CleanLogs(COperatorConsole& console, const std::vector<DeleteSystemLogsList>& tasks)
{
    DeleteSystemLogs_Request_Msg request;
    for (const DeleteSystemLogsList& task : tasks)
        request.m_Items.push_back(task);
    DeleteSystemLogs_Response_Msg response;
    return console.Call(request, response, 0);
}

DeleteSystemLogsList Task(int32_t nTable, int32_t nMonths)
{
    DeleteSystemLogsList task;
    task.m_nLogTable = nTable;
    task.m_nMonthsToKeep = nMonths;
    return task;
}

CApiError Disconnect(COperatorConsole& console, const std::vector<int64_t>& ids)
{
    Disconnect_Request_Msg request;
    for (const int64_t nId : ids) {
        DisconnectList item;
        item.m_nConnectionId = nId;
        request.m_Items.push_back(item);
    }
    Disconnect_Response_Msg response;
    return console.Call(request, response, 0);
}

// The connection id SysStatus lists for the user's one connection; -1 when
// the user has none or more than one.
int64_t ConnectionOf(COperatorConsole& console, const std::string& sUser)
{
    SysStatus_Request_Msg request;
    SysStatus_Response_Msg response;
    EXPECT_EQ(console.Call(request, response, 0).m_nNumber, 0);
    int64_t nFound = -1;
    int nCount = 0;
    for (const SysStatusList& row : response.m_Items)
        if (sUser == row.m_szUser && row.m_nConnectionId > 0) {
            nFound = row.m_nConnectionId;
            ++nCount;
        }
    return nCount == 1 ? nFound : -1;
}

std::string Month(time_t t)
{
    struct tm local {};
    localtime_r(&t, &local);
    char sz[32];
    std::snprintf(sz, sizeof sz, "%04d%02d", local.tm_year + 1900, local.tm_mon + 1);
    return sz;
}

class OperLogCleanupServer : public COperatorServerTest {};

TEST_F(OperLogCleanupServer, OnlyTheAdministratorCleansTheLogsIntoTheArchiveAfterTheEventRow)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    const time_t tNow = std::time(nullptr);
    const time_t tOld = tNow - 100 * 86400;  // before the end of last month's month
    const std::string sOld = std::to_string(tOld);
    const std::string sNow = std::to_string(tNow);
    CServerDatabase& db = m_Install.Database();
    ASSERT_TRUE(db.Exec("INSERT INTO connection_log (qvbox_snum, account_num, start_session_time, end_session_time, "
                        "session_id, description) VALUES ('QV1', 'A1', " + sOld + ", " + sOld +
                        ", 900001, 'old session'), ('QV1', 'A1', " + sNow + ", " + sNow +
                        ", 900002, 'current session')"));
    ASSERT_TRUE(db.Exec("INSERT INTO cluster_events (ev_time, ev_text) VALUES (" + sOld + ", 'old cluster event')"));
    // The server writes rows of its own sessions and activities too.
    const std::string sLogs =
        "SELECT description FROM connection_log WHERE qvbox_snum = 'QV1' ORDER BY start_session_time";
    const std::string sClusterEvents = "SELECT ev_text FROM cluster_events";

    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    for (const char* pszAccount : {"viewer", "acctmgr", "dataop"}) {
        COperatorConsole other;
        ASSERT_TRUE(LogIn(other, pszAccount));
        const CApiError refused = CleanLogs(other, {Task(3, 1)});
        EXPECT_TRUE(HasKey(refused, "QVERR_USER_NOT_ALLOWED_OPERATION")) << pszAccount << ": " << refused.m_sText;
    }
    EXPECT_EQ(EventsOf("QVERR_OPER_SYSTEM_LOGS_CLEANUP"), "");
    EXPECT_EQ(Query(sLogs), "old session\ncurrent session\n");

    const CApiError started = CleanLogs(root, {Task(3, 1), Task(7, 0)});
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
    EXPECT_TRUE(EventsBecome("QVERR_OPER_SYSTEM_LOGS_CLEANUP", "root|3:1, 7:0\n"))
        << EventsOf("QVERR_OPER_SYSTEM_LOGS_CLEANUP");
    EXPECT_TRUE(WaitUntil([&] { return Query(sLogs) == "current session\n"; }, kServerDeadline)) << Query(sLogs);
    EXPECT_EQ(Query(sClusterEvents), "old cluster event\n");
    const std::string sArchive = m_Install.BackupRoot() + "/logs/" + Month(tOld) + "/connection_log.txt";
    EXPECT_TRUE(std::filesystem::exists(sArchive)) << sArchive;
    EXPECT_FALSE(std::filesystem::exists(m_Install.BackupRoot() + "/logs/" + Month(tOld) + "/cluster_events.txt"));

    // An empty list is accepted once the first clean-up has let go of its
    // lock, and changes no table.
    // (A request whose answer the loaded machine was too slow to give may
    // have run too: each run of the empty list writes its own row.)
    EXPECT_TRUE(WaitUntil([&] { return CleanLogs(root, {}).m_nNumber == 0; }, kServerDeadline));
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string sEvents = EventsOf("QVERR_OPER_SYSTEM_LOGS_CLEANUP");
            const std::string sFirst = "root|3:1, 7:0\n";
            if (sEvents.compare(0, sFirst.size(), sFirst) != 0 || sEvents.size() == sFirst.size())
                return false;
            for (size_t n = sFirst.size(); n < sEvents.size(); n += 6)
                if (sEvents.compare(n, 6, "root|\n") != 0)
                    return false;
            return true;
        },
        kServerDeadline))
        << EventsOf("QVERR_OPER_SYSTEM_LOGS_CLEANUP");
    EXPECT_EQ(Query(sLogs), "current session\n");
    EXPECT_TRUE(std::filesystem::exists(sArchive));
}

TEST_F(OperLogCleanupServer, DisconnectEndsTheNamedConsoleWithOneEventRowPerId)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    COperatorConsole second;
    ASSERT_TRUE(LogIn(second, "viewer"));
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    const int64_t nSecond = ConnectionOf(root, "viewer");
    ASSERT_GT(nSecond, 0);

    // Refused: the console stays and no event is written.
    for (COperatorConsole* pConsole : {&manager, &second}) {
        const CApiError refused = Disconnect(*pConsole, {nSecond});
        EXPECT_TRUE(HasKey(refused, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_sText;
    }
    EXPECT_EQ(second.Client().KeepAlive().m_nNumber, 0);
    EXPECT_EQ(EventsOf("QVERR_OPER_CONNECTION_CLOSED"), "");

    // The second console's id twice, an id nobody has and a negative one:
    // four rows, one console closed.
    const CApiError closed = Disconnect(root, {nSecond, nSecond + 100000, nSecond, -1});
    EXPECT_EQ(closed.m_nNumber, 0) << closed.m_sText;
    EXPECT_TRUE(second.Client().WaitDisconnected(30s));
    EXPECT_TRUE(EventsBecome("QVERR_OPER_CONNECTION_CLOSED", "root|\nroot|\nroot|\nroot|\n"))
        << EventsOf("QVERR_OPER_CONNECTION_CLOSED");
    EXPECT_EQ(Query("SELECT DISTINCT type, category FROM event_log WHERE error = " +
                    KeyNumberText("QVERR_OPER_CONNECTION_CLOSED")),
              "2|1\n");
    EXPECT_EQ(root.Client().KeepAlive().m_nNumber, 0);
    EXPECT_EQ(manager.Client().KeepAlive().m_nNumber, 0);
    // The server lets go of the closed console on its own thread.
    EXPECT_TRUE(WaitUntil([&] { return ConnectionOf(root, "viewer") == -1; }, kServerDeadline));
}

}  // namespace operlogcleanup_pg
