// The log views from consoles of the real server program: a log viewer and
// the administrator list the newest sessions of a client (limited), count
// them, list, summarise and count the events of a user, each against the
// server's database; a data operator and an account manager are refused
// every one of them with nothing answered; every operator asks the type of
// an activity that is not running and gets zeros without an error; an
// operation the handler does not serve comes back as its error.
#include <gtest/gtest.h>

#include <string>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/connectionlogmessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/operator/serverfactsmessages.h"
#include "serv/clnt/recordtext.h"

namespace operlogsconsole_pg {

namespace {

class OperLogsConsolePg : public COperatorServerTest {
protected:
    // Operation 2 or 7 for the sessions of client LOGBOX, at most 50.
    static ConnectionLog_Response_Msg Sessions(COperatorConsole& console, int nOperation)
    {
        ConnectionLog_Request_Msg request;
        request.m_Header.m_nSessionType = -1;
        request.m_Header.m_nWithRunning = 1;
        request.m_Header.m_nRowLimit = 50;
        CopyRecordText(request.m_Header.m_szBoxSerial, "LOGBOX");
        ConnectionLog_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    // EventList's operation for the events of user logseed, at most 10 in
    // the lists.
    static EventList_Response_Msg Events(COperatorConsole& console, int nOperation)
    {
        EventList_Request_Msg request;
        CopyRecordText(request.m_Header.m_szUserId, "logseed");
        request.m_Header.m_nType = 0xFFFF;
        request.m_Header.m_nCategory = 0xFFFF;
        request.m_Header.m_nExtraNumber = -1;
        request.m_Header.m_nMaxItems = 10;
        EventList_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
};

} // namespace

TEST_F(OperLogsConsolePg, LogViewersReadTheLogsOthersAreRefusedAndAnyoneAsksAnActivitysType)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    Query("INSERT INTO connection_log (session_id, session_type, qvbox_snum, start_session_time, end_session_time) "
          "SELECT 880000 + n, 1, 'LOGBOX', 1000 + 60 * n, 1030 + 60 * n FROM generate_series(1, 60) AS n");
    Query("INSERT INTO event_log (ev_time, userid, type, category, error, ev_text) "
          "SELECT 5000 + n, 'logseed', 2, 5, 700 + n % 3, 'seeded ' || n FROM generate_series(1, 30) AS n");
    const std::string sNewestSessions = Query(
        "SELECT session_id FROM connection_log WHERE qvbox_snum = 'LOGBOX' ORDER BY start_session_time DESC LIMIT 50");
    const std::string sNewestEvents =
        Query("SELECT ev_time FROM event_log WHERE userid = 'logseed' ORDER BY ev_time DESC LIMIT 10");

    for (const char* pszAccount : {"viewer", "root"}) {
        SCOPED_TRACE(pszAccount);
        COperatorConsole console;
        ASSERT_TRUE(LogIn(console, pszAccount));
        const ConnectionLog_Response_Msg list = Sessions(console, 2);
        EXPECT_EQ(list.m_Error.m_nNumber, 0) << list.m_Error.m_sText;
        std::string sIds;
        for (const ConnectionLogList& item : list.m_Items)
            sIds += std::to_string(item.m_nSessionId) + "\n";
        EXPECT_EQ(sIds, sNewestSessions);
        const ConnectionLog_Response_Msg count = Sessions(console, 7);
        EXPECT_EQ(count.m_Error.m_nNumber, 0) << count.m_Error.m_sText;
        EXPECT_EQ(count.m_Header.m_nRowCount, 60);

        const EventList_Response_Msg events = Events(console, 1);
        EXPECT_EQ(events.m_Error.m_nNumber, 0) << events.m_Error.m_sText;
        std::string sTimes;
        for (const EventListList& item : events.m_Items)
            sTimes += std::to_string(item.m_nTime) + "\n";
        EXPECT_EQ(sTimes, sNewestEvents);
        const EventList_Response_Msg summary = Events(console, 3);
        EXPECT_EQ(summary.m_Error.m_nNumber, 0) << summary.m_Error.m_sText;
        int64_t nSummed = 0;
        for (const EventListList& item : summary.m_Items)
            nSummed += item.m_nExtraNumber;
        EXPECT_EQ(summary.m_Items.size(), 3u);
        EXPECT_EQ(nSummed, 30);
        const EventList_Response_Msg eventCount = Events(console, 5);
        EXPECT_EQ(eventCount.m_Error.m_nNumber, 0) << eventCount.m_Error.m_sText;
        EXPECT_EQ(eventCount.m_Header.m_nCount, 30);

        // Listed in the table, not served by the handler: its error as it
        // set it.
        const ConnectionLog_Response_Msg other = Sessions(console, 4);
        EXPECT_EQ(other.m_Error.m_nType, 0x301);
        EXPECT_TRUE(HasKey(other.m_Error, "QVERR_INVALID_OPERATION")) << other.m_Error.m_sText;
    }

    for (const char* pszAccount : {"dataop", "acctmgr"}) {
        SCOPED_TRACE(pszAccount);
        COperatorConsole console;
        ASSERT_TRUE(LogIn(console, pszAccount));
        for (const int nOperation : {2, 3, 5, 7}) {
            const ConnectionLog_Response_Msg refused = Sessions(console, nOperation);
            EXPECT_EQ(refused.m_Error.m_nType, 0x301) << nOperation;
            EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << nOperation;
            EXPECT_TRUE(refused.m_Items.empty()) << nOperation;
            EXPECT_EQ(refused.m_Header.m_nRowCount, 0) << nOperation;
        }
        for (int nOperation = 1; nOperation <= 6; ++nOperation) {
            const EventList_Response_Msg refused = Events(console, nOperation);
            EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << nOperation;
            EXPECT_TRUE(refused.m_Items.empty()) << nOperation;
            EXPECT_EQ(refused.m_Header.m_nCount, 0) << nOperation;
        }

        ActivityType_Request_Msg request;
        request.m_Header.m_nActivityId = 987654;
        ActivityType_Response_Msg answer;
        EXPECT_EQ(console.Call(request, answer, 0).m_nNumber, 0) << answer.m_Error.m_sText;
        EXPECT_EQ(answer.m_Header.m_nTypeId, 0);
        EXPECT_EQ(answer.m_Header.m_nSubType, 0);
    }
}

} // namespace operlogsconsole_pg
