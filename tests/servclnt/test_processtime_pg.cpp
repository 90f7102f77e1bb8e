// A client's disaster-restore requests (ProcessTime), its shared library
// files (PubFile) and its media orders (CDRstRequest) over a real client
// connection, against a system database of the test's own and on a fixed
// clock: opening, listing and withdrawing, the recorded times and their
// refusals, the SLA credit at its limits, one charge however often or
// concurrently a receipt is confirmed, and only ever the session's client's
// rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/asynchandler.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "common/testclient.h"
#include "ombrixapi/records/clientlibraryrecords.h"
#include "ombrixapi/records/mediaorderrecords.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/persistentlockstore.h"
#include "qvsystem/listeners/clientserver.h"
#include "serv/clnt/accounthooks.h"
#include "serv/clnt/processtime.h"
#include "util/bytescrambler.h"

namespace processtime_pg {

// The same number is inserted as box 20's qvbox_snum in SetUp, so it comes back in the charges
// rows, in the audit row's userid and in the text of a credit notice.
constexpr const char* kOwnNumber = "100000000020";
constexpr int64_t kNow = 1700000000;
// Used to place a request ten days before kNow. The longest case then adds 30 hours, 100 seconds
// and about 3 hours, so its receipt still lies in the past and is not refused as being after now.
constexpr int64_t kDay = 86400;

// A plain function, because SetAccountRequestsClock is given its address. TearDown passes a null
// pointer to take it out again.
int64_t FixedNow()
{
    return kNow;
}

// The scrambled tools bytes of a tools word, as an SQL value.
std::string StoredTools(uint32_t nWord)
{
    // The word goes in low byte first, followed by two fixed bytes. For 0x2 the buffer is 02 00 00
    // 00 34 12 before scrambling.
    unsigned char bytes[6] = {static_cast<unsigned char>(nWord),       static_cast<unsigned char>(nWord >> 8),
                              static_cast<unsigned char>(nWord >> 16), static_cast<unsigned char>(nWord >> 24),
                              0x34, 0x12};
    ScrambleBuffer(bytes, 6);
    // The result is an SQL expression and not a quoted literal, so callers splice it into a VALUES
    // list without quotes of their own.
    return "decode('" + ToHex(bytes, 6) + "', 'hex')";
}

// Builds the item of an update. With a receive time of 0 the item records time2, otherwise it
// confirms the receipt; the cases below rely on this, for instance Times(2, 0, 0), which is
// refused as a bad time2.
ProcessTimeList Times(int64_t nId, int64_t nTime2, int64_t nReceive)
{
    ProcessTimeList item;
    item.m_nId = nId;
    item.m_nTime2 = nTime2;
    item.m_nReceiveTime = nReceive;
    return item;
}

// Fixture with one logged-in client, box 20, and a second one, box 21, of the same account that
// never connects. Box 21 exists so that each test can show that foreign rows are neither listed
// nor changed.
class ProcessTimeTest : public CServerDatabaseTest {
protected:
    ProcessTimeTest() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // A skip or a fatal failure in the base SetUp ends that function alone, so it has to be
        // checked here before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The clock is replaced before the server starts, so no request can be stamped with the
        // real time; the tests compare stored times with kNow exactly.
        SetAccountRequestsClock(&FixedNow);
        g_AsyncHandler.Start();
        g_LocalQvDirector.LockTable().SetPersistentStore(std::make_shared<CPersistentLockStore>());
        // Client 20 earns credits (tools bit 1) under scale 3: 24 hours of
        // processing for 100, 2 hours of delivery for 40.
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO customer (account_id, account_num) VALUES (1, 'ACC1');"
            "INSERT INTO qvbox (box_id, account_num, qvbox_snum, credit_scale) VALUES "
            "(20, 'ACC1', '100000000020', 3), (21, 'ACC1', '100000000021', 3);"
            "INSERT INTO clients_tools (box_id, tools) VALUES (20, " + StoredTools(0x2) + ");"
            "INSERT INTO sla_credit_scale (slascale_id, portable_time, portable_price, portable_time2, "
            "portable_price2) VALUES (3, 24, 100, 2, 40);"
            "INSERT INTO charge_items (id, item_name, item_num) VALUES (77, 'SLA credit', 161)"));
        ASSERT_TRUE(m_Server.Start());
        CApiError error;
        ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
        // The session becomes client 20 of account 1. What the tests expect of ownership follows
        // from this login and not from the ids a request carries.
        ASSERT_TRUE(m_Server.LogIn({1, 20, 0}, kOwnNumber, "ACC1"));
    }
    // The connection and the server end first, so no request is still running when the lock store
    // and the clock are taken away.
    void TearDown() override
    {
        m_Client.Connection().Close();
        m_Server.Finish();
        // The media order test ends holding this lock, and the director outlives the test. The
        // release comes before the store is removed, while the director can still reach the lock's
        // row.
        GetQvDirector().PersistentUnlock(1, 20, 7, kPersistentLockMediaRequest);
        g_LocalQvDirector.LockTable().SetPersistentStore(nullptr);
        SetAccountRequestsClock(nullptr);
    }

    // Sends one ProcessTime request and returns its answer. Operation 0 opens, 1 withdraws, 2
    // records a time and 3 lists; table 0 works on process_time and table 1 on portable_noscale.
    std::unique_ptr<ProcessTime_Response_Msg> Ask(int nOperation, int64_t nId, int32_t nTable,
                                                  const std::vector<ProcessTimeList>& items = {})
    {
        ProcessTime_Request_Msg request;
        // The number of the other client, on purpose: rows opened through this helper must still
        // carry box 20.
        request.m_Header.m_nBoxId = 21;  // not read
        request.m_Header.m_nId = nId;
        request.m_Header.m_nTable = nTable;
        for (const ProcessTimeList& item : items)
            request.m_Items.push_back(item);
        return m_Client.Call<ProcessTime_Response_Msg>(request, nOperation);
    }
    // For process_time the row is named by the item's id, so the id in the header stays 0.
    CApiError Update(const ProcessTimeList& item) { return Ask(2, 0, 0, {item})->m_Error; }

    // A process_time row of the client.
    void Seed(int64_t nId, int64_t nBox, int32_t nStatus, int64_t nRequest = 0, int64_t nTime1 = 0,
              int64_t nTime2 = 0, int64_t nTime3 = 0)
    {
        // Times not given are stored as 0, and receive_time is left to the column's default. A
        // failed insert ends this helper but not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO process_time (id, box_id, status, request_time, time1, time2, time3) "
                              "VALUES (" + std::to_string(nId) + ", " + std::to_string(nBox) + ", " +
                              std::to_string(nStatus) + ", " + std::to_string(nRequest) + ", " +
                              std::to_string(nTime1) + ", " + std::to_string(nTime2) + ", " +
                              std::to_string(nTime3) + ")"));
    }
    // The query helper joins columns with '|' and ends a row with a line break, so an untouched
    // row of status 4 reads "4|0|0\n".
    std::string Row(int64_t nId)
    {
        return m_Db.Query("SELECT status, time2, receive_time FROM process_time WHERE id = " + std::to_string(nId));
    }
    // Gives an empty string when there is no charge, which is how the tests check that no credit
    // was granted. The last column, effective_date, is expected to equal the restore's request
    // time.
    std::string Charges() { return m_Db.Query("SELECT amount, qvbox_snum, item_num, quantity, id, remark, "
                                              "effective_date FROM charges ORDER BY charge_id"); }

    CTestClientServer m_Server;
    CTestClient m_Client;
};

// Walks one client through opening, listing and withdrawing. The rows build on each other, so the
// numbers expected at the end depend on each earlier step.
TEST_F(ProcessTimeTest, OpeningListingAndWithdrawingTouchOnlyTheClientsRows)
{
    // Without a restore path: status 0, no time1, the request time now.
    auto opened = Ask(0, 0, 0);
    ASSERT_EQ(opened->m_Error.m_nNumber, 0) << opened->m_Error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT box_id, request_time, time1, status FROM process_time"),
              "20|" + std::to_string(kNow) + "|0|0\n");
    // With one: status 1 and time1 now; the item's request time.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO disaster_restore_path (box_id, path) VALUES (20, '/dr')"));
    // This request time differs from the clock's by 100 seconds, so the listing can show that the
    // client's value was kept while time1 came from the clock.
    ProcessTimeList first;
    first.m_nRequestTime = kNow - 100;
    EXPECT_EQ(Ask(0, 0, 0, {first})->m_Error.m_nNumber, 0);
    // The item's request time is stored as the client sent it.
    for (int64_t nSent : {kNow + 1, int64_t{0}}) {
        first.m_nRequestTime = nSent;
        EXPECT_EQ(Ask(0, 0, 0, {first})->m_Error.m_nNumber, 0) << nSent;
    }
    // Both sent values are looked up together. Had the 0 been replaced by the current time, or the
    // future value been cut back to it, the count would be below 2.
    const std::string sSentTimes = "(0, " + std::to_string(kNow + 1) + ")";
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM process_time WHERE request_time IN " + sSentTimes), "2\n");
    // The two extra rows go again, so that exactly two rows of client 20 are left for the listing.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM process_time WHERE request_time IN " + sSentTimes));
    Seed(900, 21, 4, 5);

    auto listed = Ask(3, 0, 0);
    ASSERT_EQ(listed->m_Error.m_nNumber, 0) << listed->m_Error.m_sText;
    ASSERT_EQ(listed->m_Items.size(), 2u) << "client 21's row is not listed";
    // The order of the listing is not assumed. The row with a restore path is found by its status
    // 1, the other one has status 0.
    const ProcessTimeList& withPath =
        listed->m_Items[0].m_nStatus == 1 ? listed->m_Items[0] : listed->m_Items[1];
    EXPECT_EQ(withPath.m_nRequestTime, kNow - 100);
    EXPECT_EQ(withPath.m_nTime1, kNow);
    EXPECT_NE(listed->m_Items[0].m_nId, listed->m_Items[1].m_nId);
    EXPECT_GT(withPath.m_nId, 0);

    // Withdrawing another client's id changes nothing; the own one goes.
    EXPECT_EQ(Ask(1, 900, 0)->m_Error.m_nNumber, 0);
    EXPECT_EQ(Ask(1, withPath.m_nId, 0)->m_Error.m_nNumber, 0);
    // What is left is the client's row without a path and row 900 of client 21, whose withdrawal
    // was answered with success although nothing was deleted.
    EXPECT_EQ(m_Db.Query("SELECT box_id, status FROM process_time ORDER BY box_id"), "20|0\n21|4\n");
}

// The cases run in order on the same five rows. Row 2 is updated twice and row 4 gets two
// receipts, so moving a case changes what the later ones have to expect.
TEST_F(ProcessTimeTest, RecordedTimesAndReceiptsAreRefusedOutOfOrderAndChangeNothing)
{
    // Without the tools bit an accepted receipt earns no credit, so it answers 0 and not with the
    // number of a notice.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM clients_tools"));
    Seed(1, 20, 1);
    Seed(2, 20, 2);
    Seed(3, 20, 3);
    Seed(4, 20, 4);
    // Row 5 belongs to client 21 and has status 4, which would permit a receipt. Its refusal can
    // therefore come from nothing but the owner.
    Seed(5, 21, 4);
    const struct {
        const char* pszCase;
        ProcessTimeList item;
        const char* pszKey;  // null: accepted
        int64_t nRow;
        // Checked after refused cases too. Note the last case: a second receipt is answered with
        // success, but the first time, kNow - 5 = 1699999995, stays. A time2 after now is
        // accepted, while a receipt after now is not.
        const char* pszRow;  // status|time2|receive_time afterwards
    } kCases[] = {
        {"time2 at status 1", Times(1, kNow - 10, 0), "RODOZIRIZ_NO_REQUEST_ERR", 1, "1|0|0\n"},
        {"time2 of 0", Times(2, 0, 0), "QVERR_FAILED_UPDATE_DR_TIME", 2, "2|0|0\n"},
        {"time2 after now", Times(2, kNow + 1, 0), nullptr, 2, "2|1700000001|0\n"},
        {"time2 at status 2", Times(2, kNow - 10, 0), nullptr, 2, "2|1699999990|0\n"},
        {"receipt at status 3", Times(3, 0, kNow - 5), "RODOZIRIZ_QVSYSTEM_DUMPING_ERR", 3, "3|0|0\n"},
        {"receipt after now", Times(4, 0, kNow + 1), "QVERR_FAILED_UPDATE_DR_TIME", 4, "4|0|0\n"},
        {"another client's row", Times(5, 0, kNow - 5), "RODOZIRIZ_QVSYSTEM_DUMPING_ERR", 5, "4|0|0\n"},
        {"another client's row, time2", Times(5, kNow - 5, 0), "RODOZIRIZ_NO_REQUEST_ERR", 5, "4|0|0\n"},
        {"receipt at status 4", Times(4, 0, kNow - 5), nullptr, 4, "5|0|1699999995\n"},
        {"a second receipt", Times(4, 0, kNow - 1), nullptr, 4, "5|0|1699999995\n"},
    };
    for (const auto& c : kCases) {
        const CApiError error = Update(c.item);
        EXPECT_EQ(error.m_nNumber, c.pszKey != nullptr ? KeyNumber(c.pszKey) : 0) << c.pszCase << ": "
                                                                                   << error.m_sText;
        EXPECT_EQ(Row(c.nRow), c.pszRow) << c.pszCase;
    }
    // No item: nothing happens.
    EXPECT_EQ(Ask(2, 4, 0)->m_Error.m_nNumber, 0);
    // Two receipts for row 4 were accepted above, so this checks a real chance of a charge and not
    // merely an idle run.
    EXPECT_EQ(Charges(), "") << "no tools bit: no credit";
}

// Limits are compared in whole minutes: 86459 seconds are 1440 minutes and do not exceed 24 hours,
// 86460 seconds are 1441 and do. For delivery, 7200 seconds are 120 minutes and earn nothing, 7260
// are 121 and earn 40.
TEST_F(ProcessTimeTest, TheCreditIsDueOnlyPastTheScalesLimitsAndBothMakeOneCharge)
{
    const int64_t kReq = kNow - 10 * kDay;
    const struct {
        const char* pszCase;
        int64_t nProcessing;  // time1 - request_time
        int64_t nDelivery;    // receipt - time3 (time2 earlier)
        const char* pszNotice;
        // The flat prices of the scale inserted in SetUp; when both limits are passed they are
        // added in a single row, 100 + 40 = 140.
        const char* pszAmount;
    } kCases[] = {
        {"24 h 59 s is 1440 minutes: no credit", 24 * 3600 + 59, 60, nullptr, nullptr},
        {"24 h 60 s: the processing credit", 24 * 3600 + 60, 7200, "QVERR_DR_RESTORE_SLA_CREDIT", "100"},
        {"2 h 60 s of delivery", 3600, 7260, "QVERR_DR_RESTORE_SLA_CREDIT_DELIVERY", "40"},
        {"both: one charge, the delivery notice", 30 * 3600, 3 * 3600 + 120, "QVERR_DR_RESTORE_SLA_CREDIT_DELIVERY",
         "140"},
    };
    int64_t nId = 10;
    for (const auto& c : kCases) {
        // Each case starts without charges, so the string compared below holds the row of this
        // case alone.
        ASSERT_TRUE(m_Db.Exec("DELETE FROM charges"));
        const int64_t nTime3 = kReq + c.nProcessing + 100;
        // time2 lies 50 seconds before time3, so the delivery is counted from time3. Counted from
        // time2, the first case would still be free but the 7200 second one would be 120 minutes
        // and 50 seconds.
        Seed(++nId, 20, 4, kReq, kReq + c.nProcessing, nTime3 - 50, nTime3);
        const CApiError answer = Update(Times(nId, 0, nTime3 + c.nDelivery));
        // The row is compared before the answer is looked at, because a notice also arrives with a
        // non-zero error number although the receipt has been stored.
        EXPECT_EQ(Row(nId), "5|" + std::to_string(nTime3 - 50) + "|" + std::to_string(nTime3 + c.nDelivery) + "\n")
            << c.pszCase;
        if (c.pszNotice == nullptr) {
            EXPECT_EQ(answer.m_nNumber, 0) << c.pszCase << ": " << answer.m_sText;
            EXPECT_EQ(Charges(), "") << c.pszCase;
            continue;
        }
        EXPECT_EQ(answer.m_nNumber, KeyNumber(c.pszNotice)) << c.pszCase << ": " << answer.m_sText;
        EXPECT_NE(answer.m_sText.find(kOwnNumber), std::string::npos) << answer.m_sText;
        // One unit of charge item 161, with the item's id 77 and its name as the remark, dated to
        // the restore's request and not to the receipt.
        EXPECT_EQ(Charges(), std::string(c.pszAmount) + "|100000000020|161|1|77|SLA credit|" + std::to_string(kReq) +
                                 "\n")
            << c.pszCase;
    }
    EXPECT_NE(m_Db.Query("SELECT remark FROM qv_audit WHERE table_id = 5 AND userid = '100000000020'")
                  .find("amount='140"),
              std::string::npos);
    // The hours and minutes of the processing time in the notice.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM charges"));
    // 25 hours and 7 minutes of processing, or 1507 minutes, give both parts of the notice a value
    // other than zero. The delivery is a mere 60 seconds, so the processing notice is the one
    // sent.
    Seed(50, 20, 4, kReq, kReq + 25 * 3600 + 7 * 60, kReq, kReq);
    const CApiError notice = Update(Times(50, 0, kReq + 60));
    EXPECT_NE(notice.m_sText.find("greater than 24 hours. The processing  time was 25 hours and 7 minute(s)"),
              std::string::npos)
        << notice.m_sText;
    EXPECT_NE(notice.m_sText.find("100.00"), std::string::npos) << notice.m_sText;

    // The handler's own answer: a notice (type 0x101), not a failure.
    Seed(55, 20, 4, kReq, kReq + 30 * 3600, kReq, kReq);
    ProcessTime_Request_Msg direct;
    direct.m_Items.push_back(Times(55, 0, kReq + 60));
    ProcessTime_Response_Msg directAnswer;
    // The handler is called without the connection in between. It returns 0, so the credit notice
    // is an ordinary result carried in the answer's error record.
    EXPECT_EQ(SysOnProcessTime(nullptr, m_Server.OnlySession().get(), &direct, &directAnswer, 2), 0);
    EXPECT_EQ(directAnswer.m_Error.m_nType, 0x101);
    EXPECT_EQ(directAnswer.m_Error.m_nNumber, KeyNumber("QVERR_DR_RESTORE_SLA_CREDIT"));

    // Without the charge item the receipt is stored and the notice still goes.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM charges; DELETE FROM charge_items"));
    // The charges were emptied together with the charge item, so the empty result below shows that
    // this receipt wrote none.
    Seed(60, 20, 4, kReq, kReq + 30 * 3600, kReq, kReq);
    EXPECT_EQ(Update(Times(60, 0, kReq + 60)).m_nNumber, KeyNumber("QVERR_DR_RESTORE_SLA_CREDIT"));
    EXPECT_EQ(Charges(), "");
    // Without the tools bit: stored, no credit, no notice.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO charge_items (id, item_name, item_num) VALUES (77, 'SLA credit', 161);"
                          "DELETE FROM clients_tools"));
    // The charge item is back and the processing time again exceeds the limit, which leaves the
    // missing tools bit as the reason for no credit and no notice.
    Seed(70, 20, 4, kReq, kReq + 30 * 3600, kReq, kReq);
    EXPECT_EQ(Update(Times(70, 0, kReq + 60)).m_nNumber, 0);
    EXPECT_EQ(Row(70), "5|" + std::to_string(kReq) + "|" + std::to_string(kReq + 60) + "\n");
    EXPECT_EQ(Charges(), "");
}

// A receipt is charged when it is first stored, so neither a repetition nor a simultaneous second
// confirmation may add a charge. The first half repeats in sequence, the second half races two
// threads.
TEST_F(ProcessTimeTest, ARepeatedOrConcurrentConfirmationChargesOnce)
{
    const int64_t kReq = kNow - 10 * kDay;
    Seed(1, 20, 4, kReq, kReq + 30 * 3600, kReq, kReq);
    EXPECT_EQ(Update(Times(1, 0, kReq + 60)).m_nNumber, KeyNumber("QVERR_DR_RESTORE_SLA_CREDIT"));
    // This later time would make 9000 seconds, or 150 minutes, of delivery and so pass the 2 hour
    // limit. It must neither replace the stored receipt nor earn the delivery credit.
    const CApiError repeat = Update(Times(1, 0, kReq + 9000));
    EXPECT_EQ(repeat.m_nNumber, 0) << repeat.m_sText;
    EXPECT_EQ(Row(1), "5|" + std::to_string(kReq) + "|" + std::to_string(kReq + 60) + "\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM charges"), "1\n");

    // Two confirmations of one request at the same moment, each on its own
    // thread and pooled connection, many times over.
    ASSERT_TRUE(m_Connection.AddPooled(m_Db, 2)) << m_Connection.Error();
    // The handler gets the bare pointer, so this shared pointer keeps the session alive until the
    // threads have been joined.
    std::shared_ptr<CClientServer> pSession = m_Server.OnlySession();
    ASSERT_NE(pSession, nullptr);
    // Whether two threads really meet at the critical moment is a matter of chance, hence the many
    // rounds, each with a request of its own.
    constexpr int kRounds = 25;
    for (int n = 0; n < kRounds; ++n)
        Seed(100 + n, 20, 4, kReq, kReq + 30 * 3600, kReq, kReq);
    for (int n = 0; n < kRounds; ++n) {
        std::vector<std::thread> threads;
        // t is captured by value because it changes while the first thread may already be running.
        // n is captured by reference, which holds because both threads are joined before the round
        // ends.
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                ProcessTime_Request_Msg request;
                // The two receipts differ by one second, so they are distinct confirmations and
                // not copies of one message.
                request.m_Items.push_back(Times(100 + n, 0, kReq + 60 + t));
                ProcessTime_Response_Msg response;
                SysOnProcessTime(nullptr, pSession.get(), &request, &response, 2);
            });
        for (std::thread& thread : threads)
            thread.join();
    }
    // One charge from the sequential part and one for each of the 25 rounds, 26 in total; a lost
    // race would show as a higher count.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM charges"), std::to_string(1 + kRounds) + "\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM process_time WHERE status = 5"), std::to_string(1 + kRounds) + "\n");
}

// The calculation by itself, without a database. The five times are, in order, the request, time1,
// time2, time3 and the receipt.
TEST(DisasterRestoreCredit, FlatPricesPastLimitsInWholeMinutes)
{
    // The same scale as in SetUp: more than 24 hours of processing earns 100, more than 2 hours of
    // delivery earns 40.
    const DisasterRestoreScale scale{24, 100, 2, 40};
    const struct {
        DisasterRestoreTimes times;
        double dProcessing;
        double dDelivery;
    } kCases[] = {
        {{0, 86459, 0, 0, 0}, 0, 0},
        {{0, 86460, 0, 0, 0}, 100, 0},
        {{0, 0, 100, 50, 7300}, 0, 0},       // the later of time2 and time3: 7200 s
        {{0, 0, 50, 100, 7360}, 0, 40},
        {{500, 0, 0, 0, 0}, 0, 0},           // negative times earn nothing
    };
    for (const auto& c : kCases) {
        const DisasterRestoreCredit credit = ComputeDisasterRestoreCredit(c.times, scale);
        // Exact comparison of doubles is fine here, since the results are whole flat prices and
        // are not scaled by the time exceeded.
        EXPECT_EQ(credit.dProcessing, c.dProcessing);
        EXPECT_EQ(credit.dDelivery, c.dDelivery);
    }
    // Prices are set but both limits are 0, and both spans are days long. A limit of 0 must mean
    // no credit at all, not a credit from the first minute.
    const DisasterRestoreCredit none = ComputeDisasterRestoreCredit({0, 86460 * 9, 0, 0, 86460 * 99}, {0, 100, 0, 40});
    EXPECT_EQ(none.dProcessing + none.dDelivery, 0) << "a scale without limits grants nothing";
}

// Covers table 1, where an update works differently: it takes its row from the header's id, needs
// no item, and stamps the row with the server's clock.
TEST_F(ProcessTimeTest, RequestsWithoutCreditsAreListedMarkedSentAndWithdrawn)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO portable_noscale (id, box_id, request_time, dump_time, send_time, status) "
                          "VALUES (1, 20, 100, 200, 0, 2), (2, 21, 100, 200, 0, 2)"));
    auto listed = Ask(3, 0, 1);
    ASSERT_EQ(listed->m_Error.m_nNumber, 0) << listed->m_Error.m_sText;
    ASSERT_EQ(listed->m_Items.size(), 1u);
    // The record is shared with process_time, so dump_time arrives as time3 and send_time as the
    // receive time, while time1 stays 0.
    EXPECT_EQ(listed->m_Items[0].m_nTime3, 200);
    EXPECT_EQ(listed->m_Items[0].m_nTime1, 0);
    EXPECT_EQ(listed->m_Items[0].m_nStatus, 2);
    EXPECT_EQ(Ask(2, 1, 1)->m_Error.m_nNumber, 0);
    // Row 2 belongs to client 21. The answer is a success all the same, and the query below shows
    // its send_time and status unchanged.
    EXPECT_EQ(Ask(2, 2, 1)->m_Error.m_nNumber, 0);
    EXPECT_EQ(m_Db.Query("SELECT id, send_time, status FROM portable_noscale ORDER BY id"),
              "1|" + std::to_string(kNow) + "|3\n2|0|2\n");
    EXPECT_EQ(Ask(3, 0, 1)->m_Items[0].m_nReceiveTime, kNow);
    EXPECT_EQ(Ask(1, 2, 1)->m_Error.m_nNumber, 0);
    EXPECT_EQ(Ask(1, 1, 1)->m_Error.m_nNumber, 0);
    // Row 2 survives the client's attempt to withdraw it, while its own row 1 is gone.
    EXPECT_EQ(m_Db.Query("SELECT id FROM portable_noscale"), "2\n");
}

TEST_F(ProcessTimeTest, SharedLibraryFilesAreThoseTheClientReferencesMoreThanOnce)
{
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO public_files (pub_id) VALUES (1), (2), (4);"
        "INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) VALUES "
        "(1, 1, 20, 3, 1, 5, 8, 1), (1, 1, 20, 4, 1, 6, 9, 1), "  // twice: listed
        "(2, 1, 20, 3, 1, 5, 10, 1), "                              // once
        "(3, 1, 20, 3, 1, 5, 11, 1), (3, 1, 20, 3, 1, 5, 12, 1), "  // no library row
        "(4, 1, 20, 3, 1, 5, 13, 1), (4, 1, 21, 3, 1, 5, 13, 1)"));  // once by this client
    PubFile_Request_Msg request;
    auto answer = m_Client.Call<PubFile_Response_Msg>(request, 0);
    ASSERT_EQ(answer->m_Error.m_nNumber, 0) << answer->m_Error.m_sText;
    // The answer has one item for each reference, not one for each file: file 1 appears twice,
    // each time with the use count 2.
    ASSERT_EQ(answer->m_Items.size(), 2u);
    for (const PubFileList& item : answer->m_Items) {
        EXPECT_EQ(item.m_nPubId, 1);
        EXPECT_EQ(item.m_nUseCount, 2);
    }
    // The two items come in the order of their sets; the set id is taken from req_id, so 3
    // precedes 4.
    EXPECT_EQ(answer->m_Items[0].m_nSetId, 3);
    EXPECT_EQ(answer->m_Items[0].m_nDirId, 5);
    EXPECT_EQ(answer->m_Items[0].m_nFileId, 8);
    EXPECT_EQ(answer->m_Items[1].m_nSetId, 4);
}

// Operation 1 lists, 2 changes the contact details and 0 cancels. Orders 1 and 2 belong to the
// client; order 3 has the same set number 7 but another client, so a missing owner check would
// show.
TEST_F(ProcessTimeTest, MediaOrdersAreListedChangedAndCancelledForTheClientOnly)
{
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO cdrequests (id, boxid, accountid, accountnum, qvboxnumber, setid, bsetname, state, person, "
        "media, price, username) VALUES "
        "(1, 20, 1, 'ACC1', '100000000020', 7, 'Photos', 2, 'Ann', 'DVD', 12.5, 'bob'), "
        "(2, 20, 1, 'ACC1', '100000000020', 8, 'Mail', 5, '', 'BD', 3, 'bob'), "
        "(3, 21, 1, 'ACC1', '100000000021', 7, 'Other', 2, 'Eve', 'DVD', 1, 'eve')"));
    CApiError error;
    // The lock an open order would hold on the set. It is taken by hand because the order rows
    // were inserted straight into the table.
    ASSERT_TRUE(GetQvDirector().PersistentLock(1, 20, 7, kPersistentLockMediaRequest, 0, "CDREQUEST", error, false))
        << error.m_sText;
    CDRstRequest_Request_Msg request;
    auto all = m_Client.Call<CDRstRequest_Response_Msg>(request, 1);
    ASSERT_EQ(all->m_Error.m_nNumber, 0) << all->m_Error.m_sText;
    ASSERT_EQ(all->m_Items.size(), 2u);
    EXPECT_EQ(all->m_Items[0].m_nState, 2);
    EXPECT_STREQ(all->m_Items[0].m_szMedia, "DVD");
    EXPECT_EQ(all->m_Items[0].m_sSetName, "Photos");
    EXPECT_EQ(all->m_Items[0].m_dPrice, 12.5);
    // The stored state is 5, but an order whose person is empty is reported with state 0.
    EXPECT_EQ(all->m_Items[1].m_nState, 0) << "no contact person";
    // In a listing the header's id selects a set, with 0 meaning no selection. In the change and
    // cancel requests further down, the same field holds the id of an order.
    request.m_Header.m_nId = 7;
    auto ofSet = m_Client.Call<CDRstRequest_Response_Msg>(request, 1);
    ASSERT_EQ(ofSet->m_Items.size(), 1u);
    EXPECT_EQ(ofSet->m_Items[0].m_nId, 1);

    // Contact details: the own order only.
    snprintf(request.m_Header.m_szPerson, sizeof request.m_Header.m_szPerson, "%s", "Zoë");
    // The header's texts are fixed character arrays, so they are filled with a bounded copy that
    // always ends in a zero byte.
    snprintf(request.m_Header.m_szMailing, sizeof request.m_Header.m_szMailing, "%s", "1 Main St");
    snprintf(request.m_Header.m_szTelephone, sizeof request.m_Header.m_szTelephone, "%s", "555");
    for (int64_t nId : {2, 3}) {
        request.m_Header.m_nId = nId;
        EXPECT_EQ(m_Client.Call<CDRstRequest_Response_Msg>(request, 2)->m_Error.m_nNumber, 0);
    }
    // Order 3 keeps its person although the request for it succeeded, and the non-ASCII letter of
    // order 2 has come through connection and database unchanged.
    EXPECT_EQ(m_Db.Query("SELECT id, person, mailing, telephone FROM cdrequests ORDER BY id"),
              "1|Ann||\n2|Zoë|1 Main St|555\n3|Eve||\n");

    // Cancelling another client's order changes nothing and succeeds.
    request.m_Header.m_nId = 3;
    EXPECT_EQ(m_Client.Call<CDRstRequest_Response_Msg>(request, 0)->m_Error.m_nNumber, 0);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM cdrequests"), "3\n");
    // Order 3 is for set 7 as well, so a release that looked at the set number without the client
    // would have removed this lock.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM persistent_locks"), "1\n");
    // The own one: deleted with its audit row, and its set's lock released.
    request.m_Header.m_nId = 1;
    auto cancelled = m_Client.Call<CDRstRequest_Response_Msg>(request, 0);
    EXPECT_EQ(cancelled->m_Error.m_nNumber, 0) << cancelled->m_Error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT id FROM cdrequests ORDER BY id"), "2\n3\n");
    EXPECT_EQ(m_Db.Query("SELECT userid, type, table_id, remark FROM qv_audit WHERE table_id = 25"),
              "100000000020|2|25|Delete: accountnum='ACC1', qvboxnumber='100000000020', setid='7', "
              "bsetname='Photos'\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM persistent_locks"), "0\n");
    // An empty table does not prove that the director has forgotten the lock in memory; being able
    // to take it again does. TearDown releases it.
    EXPECT_TRUE(GetQvDirector().PersistentLock(1, 20, 7, kPersistentLockMediaRequest, 0, "AGAIN", error, false))
        << "the director's entry is gone too: " << error.m_sText;
}

}  // namespace processtime_pg
