// The client's report of its own session over a real client connection,
// against a system database of the test's own: Complete (the completion
// code in the session's connection_log row, the event blocks as
// clients_event_log rows, each refusal and what survives it) and
// ActivityStatus (the client's session number announced and handed to the
// session's activity, its outcome written to the activity, its session row
// and a backup's set row, or found by the client's session number when the
// activity is another; a running backup session of its own).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "activity/backup/backupactivity.h"
#include "common/clienteventblock.h"
#include "common/keynumber.h"
#include "common/waitingactivity.h"
#include "ombrixapi/records/backupstartrecords.h"
#include "ombrixapi/records/clientinforecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvsystem/app/application.h"
#include "qvsystem/listeners/clientserver.h"
#include "serv/clnt/complete.h"
#include "system/chain/clienteventlog.h"
#include "system/chain/clientactivity.h"
#include "loggedinclient.h"

namespace completestatus_pg {

constexpr int64_t kSessionId = 5151;

// A client session of the given type that runs until it is stopped; its
// session row is the real one (connection_log).
class CWaitingClientSession : public CWaitingClientActivity {
public:
    explicit CWaitingClientSession(int nType) : CWaitingClientActivity(nType)
    {
        SetOwner(20, "100000000020");   // the logged-in client
    }
};

class CompleteStatusTest : public CLoggedInClientTest {
protected:
    CompleteStatusTest() : CLoggedInClientTest("qvcompletestatus_", "data") {}

    void SetUp() override
    {
        CLoggedInClientTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_Server.OnlySession()->SetActivityId(kSessionId);
    }
    void TearDown() override
    {
        if (m_pActivity)
            m_pActivity->StopWithReason(1, "test");
        CLoggedInClientTest::TearDown();
    }

    std::unique_ptr<Complete_Response_Msg> Complete(int32_t nCompletion, const std::vector<CompleteList>& blocks,
                                                    int nOperation = 0)
    {
        Complete_Request_Msg request;
        request.m_Header.m_nValue = nCompletion;
        for (const CompleteList& block : blocks)
            request.m_Items.push_back(block);
        return m_Client.Call<Complete_Response_Msg>(request, nOperation);
    }
    struct Status {
        int64_t nClientSession;
        int32_t nStop;
        int64_t nErrors;
        int64_t nWarnings;
        int64_t nCompletion;
        int64_t nType;
    };
    std::unique_ptr<ActivityStatus_Response_Msg> Report(const Status& status, int nOperation)
    {
        ActivityStatus_Request_Msg request;
        request.m_Header.m_nClientSessId = status.nClientSession;
        request.m_Header.m_nClientStop = status.nStop;
        request.m_Header.m_nClientErrors = status.nErrors;
        request.m_Header.m_nClientWarnings = status.nWarnings;
        request.m_Header.m_nCompletion = status.nCompletion;
        request.m_Header.m_nActivityType = status.nType;
        return m_Client.Call<ActivityStatus_Response_Msg>(request, nOperation);
    }
    // A client session of the type bound to the connection and started under
    // its activity id.
    void StartSession(int nType)
    {
        m_pActivity = std::make_shared<CWaitingClientSession>(nType);
        CApiError error;
        ASSERT_TRUE(m_Server.OnlySession()->StartSessionActivity(m_pActivity, error)) << error.m_sText;
        ASSERT_EQ(m_pActivity->GetActivityId(), kSessionId);
    }
    std::string EventRows()
    {
        return m_Db.Query("SELECT ev_time, type, category, error, ev_text, userid, ex_long, client_ex_long, ex_text "
                          "FROM clients_event_log ORDER BY cev_id");
    }
    std::string SessionRow(int64_t nSession = kSessionId)
    {
        return m_Db.Query("SELECT client_stop, client_errors, client_warnings, completion FROM connection_log "
                          "WHERE session_id = " + std::to_string(nSession));
    }
    std::string SetRow(int64_t nSet)
    {
        return m_Db.Query("SELECT lastbkup_sys_sess, lastbkup_sys_err, lastbkup_sys_warn, lastbkup_clt_sess, "
                          "lastbkup_clt_err, lastbkup_clt_warn, lastbkup_comp, lastbkup_clt_stop FROM backup_sets "
                          "WHERE box_id = 20 AND req_id = " + std::to_string(nSet));
    }

    std::shared_ptr<CWaitingClientSession> m_pActivity;
};

// ---- Complete ----

TEST_F(CompleteStatusTest, CompleteStoresTheCodeAndTheEventRowsUpToEachRefusal)
{
    const int64_t nInvalidLength = KeyNumber("QVERR_INVALID_DATA_LEN");
    const std::string sRow1 = "1000|1|4|-7|one|100000000020|9|55|ex\n";
    const std::string sRow2 = "1001|2|4|-7|two|100000000020|9|55|ex\n";
    const std::string sRow3 = "1002|0|4|-7|three|100000000020|9|55|ex\n";
    using Block = CEventBlockBytes;
    struct Case {
        const char* pszCase;
        int32_t nCompletion;
        std::vector<CompleteList> blocks;
        int nOperation;
        int64_t nError;
        std::string sRows;
        const char* pszCompletion;   // of the session row afterwards
    };
    const Case cases[] = {
        {"no code and no items: nothing written", -3, {}, 0, 0, "", "-2\n"},
        {"a code and two records", -11, {Block().U16(2).Record(1000, 1, "one").Record(1001, 2, "two").Item()}, 0, 0,
         sRow1 + sRow2, "-11\n"},
        {"a second record cut short: the first stays, the next block is read", -3,
         {Block().U16(2).Record(1000, 1, "one").Record(1001, 2, "two").Cut(5).Item(),
          Block().U16(1).Record(1002, 0, "three").Item()},
         0, nInvalidLength, sRow1 + sRow3, "-2\n"},
        {"a count of 0 or less skips its block", -3,
         {Block().U16(0).Record(1000, 1, "one").Item(), Block().U16(-1).Record(1001, 2, "two").Item(),
          Block().U16(1).Record(1002, 0, "three").Item()},
         0, 0, sRow3, "-2\n"},
        {"a block of exactly 32800 bytes is read", -3,
         {Block().U16(1).Record(1000, 1, "one").PadTo(kClientEventBlockMax).Item()}, 0, 0, sRow1, "-2\n"},
        {"a block announced below 2 bytes stops the request", -3,
         {Block().U16(1).Record(1000, 1, "one").Item(), Block().U16(0).Item(1),
          Block().U16(1).Record(1002, 0, "three").Item()},
         0, nInvalidLength, sRow1, "-2\n"},
        {"operation 1 writes nothing", 7, {Block().U16(1).Record(1000, 1, "one").Item()}, 1,
         KeyNumber("QVERR_INVALID_OPERATION"), "", "-2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        ASSERT_TRUE(m_Db.Exec("DELETE FROM clients_event_log; DELETE FROM connection_log"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO connection_log (session_id, start_session_time) VALUES (" +
                              std::to_string(kSessionId) + ", 1)"));
        const auto response = Complete(c.nCompletion, c.blocks, c.nOperation);
        EXPECT_EQ(response->m_Error.m_nNumber, c.nError) << response->m_Error.m_sText;
        EXPECT_EQ(EventRows(), c.sRows);
        EXPECT_EQ(m_Db.Query("SELECT completion FROM connection_log"), c.pszCompletion);
    }
}

TEST_F(CompleteStatusTest, ABlockAnnouncedLongerThan32800BytesStopsTheRequest)
{
    // What the transport keeps of a block announced as 32801 bytes: its
    // first 32800 bytes (a good record) and the announced length.
    Complete_Request_Msg request;
    request.m_Header.m_nValue = -3;
    request.m_Items.push_back(CEventBlockBytes().U16(1).Record(1000, 1, "cut").Item(kClientEventBlockMax + 1));
    request.m_Items.push_back(CEventBlockBytes().U16(1).Record(1001, 1, "next").Item());
    Complete_Response_Msg response;
    EXPECT_EQ(SysOnComplete(nullptr, m_Server.OnlySession().get(), &request, &response, 0), 0);
    EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_INVALID_DATA_LEN"));
    EXPECT_EQ(EventRows(), "");
}

TEST_F(CompleteStatusTest, AServiceLoginsEventsAreKeptUnderTheClientsOwnNumber)
{
    // A service login's name is its account number, not the client's.
    ASSERT_TRUE(m_Server.LogIn({kAccount, kClient, 0}, "SLA_MON1", "SLA_MON1"));
    m_Server.OnlySession()->SetActivityId(kSessionId);
    const auto response = Complete(-3, {CEventBlockBytes().U16(1).Record(1000, 1, "one").Item()});
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT userid FROM clients_event_log"), std::string(kClientNumber) + "\n");
}

TEST_F(CompleteStatusTest, ALongTextKeepsItsFirst1000CharactersAndTheNextRecordIsReadInStep)
{
    const std::string sText(1500, 'x');   // 3000 bytes of UTF-16
    const auto response =
        Complete(-3, {CEventBlockBytes().U16(2).Record(1000, 1, sText).Record(1001, 2, "after").Item()});
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT length(ev_text), ev_time FROM clients_event_log ORDER BY cev_id"),
              "1000|1000\n5|1001\n");
}

TEST_F(CompleteStatusTest, AFailedCompletionUpdateWritesNoEventRow)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO connection_log (session_id, start_session_time) VALUES (" +
                          std::to_string(kSessionId) + ", 1)"));
    ASSERT_TRUE(m_Db.Exec("CREATE FUNCTION refuse_update() RETURNS trigger LANGUAGE plpgsql AS "
                          "$$ BEGIN RAISE EXCEPTION 'refused'; END $$; "
                          "CREATE TRIGGER refuse BEFORE UPDATE ON connection_log "
                          "FOR EACH ROW EXECUTE FUNCTION refuse_update()"));
    const auto response = Complete(0, {CEventBlockBytes().U16(1).Record(1000, 1, "one").Item()});
    // The database's error (its text) travels to the client.
    EXPECT_NE(response->m_Error.m_sText.find("refused"), std::string::npos) << response->m_Error.m_sText;
    EXPECT_EQ(EventRows(), "");
    EXPECT_EQ(m_Db.Query("SELECT completion FROM connection_log"), "-2\n");
}

// ---- ActivityStatus ----

TEST_F(CompleteStatusTest, TheAnnouncedSessionNumberReachesTheRunningActivityAndLaterOnes)
{
    EXPECT_EQ(Report({31, 0, 0, 0, 0, 102}, 1)->m_Error.m_nNumber, 0);
    EXPECT_EQ(m_Server.OnlySession()->ClientSessionId(), 31);
    // An activity bound later receives it, and its session row carries it.
    StartSession(102);
    EXPECT_EQ(m_pActivity->m_nClientSessionId.load(), 31);
    EXPECT_EQ(m_Db.Query("SELECT client_sessid FROM connection_log WHERE session_id = 5151"), "31\n");
    // One running under the session's id takes a new number at once.
    EXPECT_EQ(Report({32, 0, 0, 0, 0, 102}, 1)->m_Error.m_nNumber, 0);
    EXPECT_EQ(m_pActivity->m_nClientSessionId.load(), 32);
    // Operations other than 0 and 1 are unknown to the table and change
    // nothing.
    ActivityStatus_Request_Msg other;
    other.m_Header.m_nClientSessId = 33;
    other.m_Header.m_nActivityType = 101;
    const auto refused = m_Client.CallWithParts<ActivityStatus_Response_Msg>(other, 2, API_FLAG_REQ_HEADER);
    EXPECT_EQ(refused->m_Error.m_nNumber, KeyNumber("QVERR_UNKNOWN_OPERATION")) << refused->m_Error.m_sText;
    EXPECT_EQ(m_Server.OnlySession()->ClientSessionId(), 32);
    EXPECT_EQ(SessionRow(), "-1|0|0|-2\n");
}

TEST_F(CompleteStatusTest, TheOutcomeGoesToTheActivityOrIsFoundByTheClientSessionNumber)
{
    // Rows of earlier sessions: this client's sessions 31 and 40, another
    // client's session 31; backup sets whose last client session is 31, 40.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (21, 'ACC1', 'OTHER')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO connection_log (qvbox_snum, session_id, start_session_time, client_sessid) "
                          "VALUES ('100000000020', 11, 1, 31), ('100000000020', 12, 1, 40), ('OTHER', 13, 1, 31)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, lastbkup_clt_sess) VALUES (20, 1, 31), "
                          "(20, 2, 40), (21, 1, 31)"));
    const std::string sUntouchedSet = "0|0|0|40|0|0|0|0\n";
    StartSession(102);
    ASSERT_EQ(Report({50, 0, 0, 0, 0, 102}, 1)->m_Error.m_nNumber, 0);

    struct Case {
        const char* pszCase;
        Status status;
        const char* pszActivityRow;   // the running session's row afterwards
        const char* pszOldRow;        // session 11 (client session 31)
        const char* pszSet1;          // set 1 (last client session 31)
    };
    const Case cases[] = {
        {"the running restore session: its row, no set", {50, 3, 4, 5, -12, 102}, "3|4|5|-12\n", "0|0|0|-2\n",
         "0|0|0|31|0|0|0|0\n"},
        {"another client session, restore: the client's rows of that number", {31, 6, 7, 8, -10, 102},
         "3|4|5|-12\n", "6|7|8|-10\n", "0|0|0|31|0|0|0|0\n"},
        {"another client session, backup: also the client's sets of that number", {31, 9, 1, 2, -11, 101},
         "3|4|5|-12\n", "9|1|2|-11\n", "0|0|0|31|1|2|-11|9\n"},
        {"no client session number: nothing", {0, 1, 1, 1, 1, 101}, "3|4|5|-12\n", "9|1|2|-11\n",
         "0|0|0|31|1|2|-11|9\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        const auto response = Report(c.status, 0);
        EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
        EXPECT_EQ(SessionRow(), c.pszActivityRow);
        EXPECT_EQ(SessionRow(11), c.pszOldRow);
        EXPECT_EQ(SetRow(1), c.pszSet1);
        EXPECT_EQ(SessionRow(12), "0|0|0|-2\n");
        EXPECT_EQ(SessionRow(13), "0|0|0|-2\n");
        EXPECT_EQ(SetRow(2), sUntouchedSet);
        EXPECT_EQ(m_Db.Query("SELECT lastbkup_clt_err FROM backup_sets WHERE box_id = 21"), "0\n");
    }
    // The running session keeps the outcome reported for it.
    EXPECT_EQ(m_pActivity->m_nClientStop.load(), 3);
    EXPECT_EQ(m_pActivity->m_nClientErrors.load(), 4);
    EXPECT_EQ(m_pActivity->m_nClientWarnings.load(), 5);
}

TEST_F(CompleteStatusTest, AFailedSessionRowUpdateKeepsTheActivityValuesAndLeavesTheSet)
{
    StartSession(101);
    ASSERT_TRUE(m_Db.Exec("CREATE FUNCTION refuse_update() RETURNS trigger LANGUAGE plpgsql AS "
                          "$$ BEGIN RAISE EXCEPTION 'refused'; END $$; "
                          "CREATE TRIGGER refuse BEFORE UPDATE ON connection_log "
                          "FOR EACH ROW EXECUTE FUNCTION refuse_update()"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id) VALUES (20, 1)"));
    m_pActivity->SetBackupSet(std::stoll(m_Db.Query("SELECT set_id FROM backup_sets")));
    ASSERT_EQ(Report({50, 0, 0, 0, 0, 101}, 1)->m_Error.m_nNumber, 0);
    const auto response = Report({50, 3, 4, 5, -12, 101}, 0);
    EXPECT_NE(response->m_Error.m_sText.find("refused"), std::string::npos) << response->m_Error.m_sText;
    EXPECT_EQ(m_pActivity->m_nClientStop.load(), 3);
    EXPECT_EQ(SetRow(1), "0|0|0|0|0|0|0|0\n");
}

// ---- a running backup session ----

TEST_F(CompleteStatusTest, TheBackupSessionsOutcomeReachesItsSetsLastBackupColumns)
{
    StartBackup_Request_Msg start;
    start.m_Header.m_nBackupSetId = 7;
    start.m_Header.m_nSetType = 0x1005;
    start.m_Header.m_sSetName = "Documents";
    start.m_Header.m_nSyncTime = 5000;
    const auto started = m_Client.Call<StartBackup_Response_Msg>(start, 0);
    ASSERT_EQ(started->m_Error.m_nNumber, 0) << started->m_Error.m_sText;
    const auto pSession = std::dynamic_pointer_cast<CBackupActivity>(m_Server.OnlySession()->GetActivity());
    ASSERT_NE(pSession, nullptr);
    ASSERT_EQ(pSession->GetActivityId(), kSessionId);
    // The set row shows the running session before the client has its
    // answer: no later start write can overwrite the outcome it reports.
    EXPECT_EQ(m_Db.Query("SELECT lastbkup_sys_sess, lastbkup_comp FROM backup_sets WHERE box_id = 20 AND req_id = 7"),
              "5151|-2\n");

    ASSERT_EQ(Report({77, 0, 0, 0, 0, 101}, 1)->m_Error.m_nNumber, 0);
    EXPECT_EQ(pSession->m_nClientSessionId.load(), 77);
    const auto response = Report({77, 2, 3, 4, -12, 101}, 0);
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_EQ(SetRow(7), "5151|0|0|77|3|4|-12|2\n");
    EXPECT_EQ(SessionRow(), "2|3|4|-12\n");

    // The session's end keeps the client's stop code and number in its row.
    m_Client.Connection().Close();
    g_Application.Activities().WaitForActivities();
    EXPECT_EQ(m_Db.Query("SELECT client_stop, client_sessid FROM connection_log WHERE session_id = 5151"),
              "2|77\n");
}

}  // namespace completestatus_pg
