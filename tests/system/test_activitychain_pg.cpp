// Activities on the test PostgreSQL: the session row from start to end, the
// refusals that leave no row, a body that throws, a body thread that cannot
// start, and the client's event records of its Complete message.
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/buildpaths.h"
#include "common/clienteventblock.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/testchannel.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"
#include "system/chain/systemactivity.h"

namespace {

// A system activity whose body the test drives: it waits for Release (or a
// stop), then sets its counts and totals, or throws.
class CDrivenActivity : public CGenericSystemActivity {
public:
    explicit CDrivenActivity(int nType) : CGenericSystemActivity(nType) { SetActivityType(nType); }

    void Run() override
    {
        // The predicate is checked under the lock, so a Release that came before the body thread
        // got here is seen at once and the wait returns without a notification.
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return m_bReleased || IsStopRequested(); });
        // The rest of the body needs no lock: what it reads besides was set before the start.
        lock.unlock();
        // The throw comes before any count or warning is set, so a throwing run ends with no
        // errors counted and no totals.
        if (m_bThrow)
            throw std::runtime_error("the body failed");
        // Four different values, so that a mix-up of two columns would show in the row as
        // something other than 3|2|4096|1024.
        m_nFiles = 3;
        m_nNewFiles = 2;
        m_dOnlineSize = 4096;
        m_dTransmitSize = 1024;
        // This one warning turns the warning column from 0 to 1 while status stays 0. It is also
        // what makes a result of 0 complete as -11.
        CApiError warning;
        warning.SetError(-5, "a warning", 0x201);
        AddError(warning);
        if (m_nResult != 1)
            SetResultCode(m_nResult);
    }
    void OnStop() override
    {
        // Holding the lock keeps the notification from falling between the body's check of the
        // predicate and its sleep, where it would be lost and the body would wait on.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Changed.notify_all();
    }
    // Lets the body go on. The flag stays set, so an object serves for one run only.
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bReleased = true;
        m_Changed.notify_all();
    }

    // This and m_nResult are read by the body thread without the lock, so a test sets them before
    // StartActivity.
    bool m_bThrow = false;
    int64_t m_nResult = 1;   // 1: SetResultCode is not called

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bReleased = false;
};

// A manager whose body threads cannot be made.
class CNoThreadManager : public CActivityManager {
protected:
    void StartBodyThread(CThreadGroup&, std::function<void()>) override
    {
        // The same exception that the std::thread constructor throws when the system has no thread
        // to give. The body passed in is dropped without being called.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};

class ActivityChainPg : public CServerDatabaseTest {
protected:
    ActivityChainPg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}
    // The director outlives the single test, so the switch is turned on again here even if a test
    // that turned it off ends early.
    void TearDown() override { GetQvDirector().setSystemActivitiesState(true); }

    // Gives the session's row as text, with | between the columns and a newline at its end. A null
    // shows as nothing, which is why the expected rows end in a bare | for set_id.
    std::string Row(int64_t nId)
    {
        return m_Db.Query("SELECT session_type, completion, end_session_time IS NOT NULL, status, warning, files, "
                          "new_files, online_amount, transmit_amount, owner_id, cluster_id, set_id "
                          "FROM connection_log WHERE session_id = " +
                          std::to_string(nId));
    }
};

TEST_F(ActivityChainPg, TheSessionRowIsInsertedRunningAndCompletedWithTheTotals)
{
    struct Case {
        int64_t nResult;
        const char* pszCompletion;
    };
    // One warning counted: SetResultCode(0) gives -11; -7 stays; no call -1.
    for (const Case& c : {Case{0, "-11"}, Case{-7, "-7"}, Case{1, "-1"}}) {
        SCOPED_TRACE(c.nResult);
        CActivityManager manager;
        auto pActivity = std::make_shared<CDrivenActivity>(130);
        pActivity->m_nResult = c.nResult;
        // Read before the start, which takes the next number of the sequence. This holds as long
        // as nothing else draws an activity id in between.
        const int64_t nNext = GetQvDirector().getSysID(CQvDirector::kActivityIds) + 1;
        CApiError error;
        // An id of 0 lets the manager ask the director for a new one.
        ASSERT_TRUE(manager.StartActivity(pActivity, error, 0)) << error.m_sText;
        EXPECT_EQ(pActivity->GetActivityId(), nNext);
        // The body still waits for Release, so the row can be read without a race. Type 130 is
        // stored as session type 30, and -2 stands in completion until the end.
        EXPECT_EQ(Row(nNext), "30|-2|f|0|0|0|0|0|0|0|0|\n") << "inserted while it runs";

        pActivity->Release();
        // Must follow Release, as the body would otherwise wait on and this call with it. Once it
        // returns, the end of the session is in the row.
        manager.WaitForActivities();
        EXPECT_EQ(Row(nNext), std::string("30|") + c.pszCompletion + "|t|0|1|3|2|4096|1024|0|0|\n");
    }
}

TEST_F(ActivityChainPg, SetBackupSetUpdatesTheRowAndZeroMakesItNull)
{
    CActivityManager manager;
    auto pActivity = std::make_shared<CDrivenActivity>(101);
    // Set before there is a row, so the value has to arrive with the insert: the first query finds
    // 12 without a further call.
    pActivity->SetBackupSet(12);
    CApiError error;
    ASSERT_TRUE(manager.StartActivity(pActivity, error));
    const std::string sWhere = " FROM connection_log WHERE session_id = " + std::to_string(pActivity->GetActivityId());
    EXPECT_EQ(m_Db.Query("SELECT set_id, client_stop" + sWhere), "12|-1\n");
    pActivity->SetBackupSet(0);
    EXPECT_EQ(m_Db.Query("SELECT set_id IS NULL" + sWhere), "t\n");
    // Changed once more while the body waits. The query after the end shows that completing the
    // row leaves the last set id, 44, in place.
    pActivity->SetBackupSet(44);
    pActivity->Release();
    manager.WaitForActivities();
    EXPECT_EQ(m_Db.Query("SELECT set_id" + sWhere), "44\n");
}

TEST_F(ActivityChainPg, RefusedStartsLeaveNoRow)
{
    CActivityManager manager;
    GetQvDirector().setSystemActivitiesState(false);
    // No Release is needed for this one: a refused start does not run the body, so nothing waits.
    auto pActivity = std::make_shared<CDrivenActivity>(130);
    CApiError error;
    EXPECT_FALSE(manager.StartActivity(pActivity, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_SYSTEM_ACT_DISABLED"));
    EXPECT_EQ(error.m_nType, 0x301);
    EXPECT_EQ(manager.CountLocalActivities(), 0);
    GetQvDirector().setSystemActivitiesState(true);
    // Counts the whole table and not one id, because a refused activity need not have been given
    // an id to look for.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM connection_log"), "0\n");
}

TEST_F(ActivityChainPg, AThrowingBodyIsStoppedWithReasonEightAndEndsNormally)
{
    CActivityManager manager;
    auto pActivity = std::make_shared<CDrivenActivity>(130);
    pActivity->m_bThrow = true;
    CApiError error;
    ASSERT_TRUE(manager.StartActivity(pActivity, error));
    const int64_t nId = pActivity->GetActivityId();
    pActivity->Release();
    manager.WaitForActivities();
    // The body's event must have reached event_log before the query below. The flush comes after
    // the wait, when the body has already thrown.
    FlushEventLog();

    // The exception is turned into a stop request with a reason of its own. It does not count as
    // an error of the activity, so the error count stays 0.
    EXPECT_TRUE(pActivity->IsStopRequested());
    EXPECT_EQ(pActivity->GetStopReasonCode(), kStopReasonException);
    EXPECT_EQ(pActivity->GetErrorCount(), 0);
    EXPECT_EQ(manager.FindActivity(nId), nullptr);
    // The event is found by ex_long, which carries the activity's id. Its text is the what() of
    // the exception.
    EXPECT_EQ(m_Db.Query("SELECT type, category, error, ev_text, userid FROM event_log WHERE ex_long = " +
                         std::to_string(nId)),
              "2|5|-1|the body failed|\n");
    // Completion is -1, the same as for a body that returns without calling SetResultCode.
    EXPECT_EQ(m_Db.Query("SELECT completion, end_session_time IS NOT NULL FROM connection_log WHERE session_id = " +
                         std::to_string(nId)),
              "-1|t\n");
}

TEST_F(ActivityChainPg, ABodyThreadThatCannotStartEndsTheActivityAtOnce)
{
    CNoThreadManager manager;
    // Not released, since its body is not reached; StartActivity itself has to end the activity.
    auto pActivity = std::make_shared<CDrivenActivity>(130);
    CApiError error;
    EXPECT_FALSE(manager.StartActivity(pActivity, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_ACTIVITY_THREAD_NOT_STARTED"));
    EXPECT_EQ(manager.CountLocalActivities(), 0);
    // The row was inserted before the thread was tried, so the failed start must also complete it.
    // Without that it would stay at -2 like a running session.
    EXPECT_EQ(m_Db.Query("SELECT completion, end_session_time IS NOT NULL FROM connection_log WHERE session_id = " +
                         std::to_string(pActivity->GetActivityId())),
              "-1|t\n");
}

// ---- the client's event records ----

using CBlock = CEventBlockBytes;

// These activities are not handed to a manager. The tests call LogClientEvent on them directly, so
// there is no body thread and nothing to release.
class CClientEvents : public CDrivenActivity {
public:
    CClientEvents() : CDrivenActivity(101) {}
};

TEST_F(ActivityChainPg, CompleteBlocksGiveTheirRowsAndErrors)
{
    const int64_t nInvalidLength = KeyNumber("QVERR_INVALID_DATA_LEN");
    // The blocks of one request, the operation it is sent with, and what must follow: the error in
    // the response, the stored rows and the completion code.
    struct Case {
        const char* pszCase;
        std::vector<CompleteList> blocks;
        int nOperation;
        int64_t nError;
        const char* pszRows;
        int64_t nCompletion;
    };
    const std::string sLong(2500, 'x');
    // A faulty record costs itself and the rest of its block, while the records before it stay: in
    // the second case 1000 is kept, 1001 is lost and 1002 of the next block is stored. A block
    // with the impossible length 1 ends the request, so the good block behind it is not read. In
    // the last case the operation is refused before the header's value is used, and the completion
    // code stays -2.
    const Case cases[] = {
        {"good", {CBlock().U16(2).Record(1000, 1, "one").Record(1001, 2, "two").Item()}, 0, 0,
         "1000|1|4|-7|one|SN|9|55|ex\n1001|2|4|-7|two|SN|9|55|ex\n", -10},
        {"second record cut, next block read",
         {CBlock().U16(2).Record(1000, 1, "one").Record(1001, 2, "two").Cut(3).Item(),
          CBlock().U16(1).Record(1002, 0, "three").Item()},
         0, nInvalidLength, "1000|1|4|-7|one|SN|9|55|ex\n1002|0|4|-7|three|SN|9|55|ex\n", -10},
        {"length 1 stops everything", {CBlock().U16(1).Item(1), CBlock().U16(1).Record(1, 0, "x").Item()}, 0,
         nInvalidLength, "", -10},
        {"count 0", {CBlock().U16(0).Item()}, 0, 0, "", -10},
        {"text past the block", {CBlock().U16(1).U32(1).U16(0).U16(0).U32(0).U32(0).U16(400).Item()}, 0,
         nInvalidLength, "", -10},
        {"negative text length", {CBlock().U16(1).U32(1).U16(0).U16(0).U32(0).U32(0).U16(-2).U16(0).Item()}, 0,
         nInvalidLength, "", -10},
        {"operation 1 stores nothing", {CBlock().U16(1).Record(1, 0, "x").Item()}, 1,
         KeyNumber("QVERR_INVALID_OPERATION"), "", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // The query below reads the whole table, so the rows of the case before must go first.
        ASSERT_TRUE(m_Db.Exec("DELETE FROM clients_event_log"));
        CClientEvents activity;
        activity.SetOwner(0, "SN");
        Complete_Request_Msg request;
        request.m_Header.m_nValue = 5;   // an error count: -10
        for (const CompleteList& block : c.blocks)
            request.m_Items.push_back(block);
        Complete_Response_Msg response;
        // The return value is 0 for the refused requests too; the refusal is told only by the
        // error in the response.
        EXPECT_EQ(activity.LogClientEvent(&request, &response, c.nOperation), 0);
        EXPECT_EQ(response.m_Error.m_nNumber, c.nError);
        EXPECT_EQ(m_Db.Query("SELECT ev_time, type, category, error, ev_text, userid, ex_long, client_ex_long, "
                             "ex_text FROM clients_event_log ORDER BY cev_id"),
                  c.pszRows);
        EXPECT_EQ(activity.GetCompletionCode(), c.nCompletion);
    }

    // A long text keeps its first 1000 characters, and the record after it
    // is read from the right place.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM clients_event_log"));
    CClientEvents activity;
    Complete_Request_Msg request;
    request.m_Header.m_nValue = -3;
    // The second record starts after all 2500 characters of the first text. A reader that moved on
    // by only the 1000 it keeps would take x characters for the next record's fields.
    request.m_Items.push_back(CBlock().U16(2).Record(1, 0, sLong).Record(2, 0, "after").Item());
    Complete_Response_Msg response;
    activity.LogClientEvent(&request, &response, 0);
    EXPECT_EQ(response.m_Error.m_nNumber, 0);
    // Ordered by cev_id, the rows come in the order they were stored: the shortened text, then the
    // 5 characters of "after".
    EXPECT_EQ(m_Db.Query("SELECT length(ev_text) FROM clients_event_log ORDER BY cev_id"), "1000\n5\n");
    EXPECT_EQ(activity.GetCompletionCode(), kCompletionNotSet) << "-3 carries no code";
}

TEST_F(ActivityChainPg, AnEventBlockSentLongerThan32800BytesIsRefusedWholeAsItArrives)
{
    // The items of a Complete request as a client sends them: a block
    // announced as 32801 bytes whose first bytes are a good block, then a
    // good block.  The first must not be taken cut to 32800 bytes: the
    // request ends at it and stores nothing.
    const CBlock overlong = CBlock().U16(1).Record(1000, 1, "cut");
    const CBlock next = CBlock().U16(1).Record(1001, 1, "next");
    Bytes body;
    // The number of items in the list, followed by each item as a length, its bytes and its fill.
    PutBE32(body, 2);
    PutBE32(body, 32801);
    body.insert(body.end(), overlong.Data().begin(), overlong.Data().end());
    // XDR fills each item up to a multiple of 4: 32801 leaves 1 over, so 3 bytes of fill are
    // added. With the two numbers in front this makes 4 + 4 + 32804 = 32812 bytes, and the next
    // length starts where the reader expects it.
    body.resize(body.size() + 32801 - overlong.Data().size() + 3);  // the rest of the block and its fill
    PutBE32(body, static_cast<uint32_t>(next.Data().size()));
    body.insert(body.end(), next.Data().begin(), next.Data().end());
    // All before the second block is a multiple of 4 long, so filling up the whole body gives just
    // that block's own fill.
    while (body.size() % 4 != 0)
        body.push_back(0);

    auto* pChannel = new CTestChannel();
    pChannel->Feed(body);
    XDRArchive archive(pChannel, 1024, 1024);
    // The body starts directly with the list, so the count of bytes left in the message is set by
    // hand.
    archive.m_nMessageRemaining = static_cast<int64_t>(body.size());
    Complete_Request_Msg request;
    int nCalls = 0;
    // Read returns false while the request is incomplete and is called again. The limit turns a
    // read that makes no progress into a failure instead of an endless loop.
    while (!request.Read(&archive, API_FLAG_REQ_LIST))
        ASSERT_LT(++nCalls, 1000);
    // The overlong block is no error of the transport: both items arrive, and the first still
    // tells its announced length, one byte over the limit. LogClientEvent is what refuses it.
    ASSERT_FALSE(archive.m_bProtocolError || archive.m_bReadPastEnd);
    ASSERT_EQ(request.m_Items.size(), 2u);
    EXPECT_EQ(request.m_Items[0].m_nDataLength, 32801);

    ASSERT_TRUE(m_Db.Exec("DELETE FROM clients_event_log"));
    CClientEvents activity;
    activity.SetOwner(0, "SN");
    // Only the list part was read from the archive, so the header's value is filled in here.
    request.m_Header.m_nValue = -3;
    Complete_Response_Msg response;
    EXPECT_EQ(activity.LogClientEvent(&request, &response, 0), 0);
    EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_INVALID_DATA_LEN"));
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM clients_event_log"), "0\n");
}

} // namespace
