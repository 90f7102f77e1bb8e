// The client's account requests against the real server program over the
// loopback: the quota and set sizes as the program's director loaded them,
// the charged amount, a disaster-restore request opened, confirmed as
// received and credited once (the charge and its audit row written by the
// program's audit manager), a media order cancelled through the audited
// delete, and an outage report refused to a backup client.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "common/keynumber.h"
#include "common/testclient.h"
#include "ombrixapi/records/mediaorderrecords.h"
#include "ombrixapi/records/sizehistoryrecords.h"
#include "ombrixapi/records/storagesizerecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "serverprogramfixture.h"
#include "util/bytescrambler.h"
#include "common/bytes.h"

namespace accountrequestsprogram_pg {

// Builds the SQL expression for the tools column of clients_tools. The word goes in low byte
// first, two fixed bytes follow, and all six are scrambled in place before the hex is taken. For
// 0x2 the bytes are 02 00 00 00 34 12 before scrambling.
std::string StoredTools(uint32_t nWord)
{
    // Shifting the bytes out one by one keeps the stored order the same whatever the byte order of
    // the machine running the test.
    unsigned char bytes[6] = {static_cast<unsigned char>(nWord),       static_cast<unsigned char>(nWord >> 8),
                              static_cast<unsigned char>(nWord >> 16), static_cast<unsigned char>(nWord >> 24),
                              0x34, 0x12};
    ScrambleBuffer(bytes, 6);
    return "decode('" + ToHex(bytes, 6) + "', 'hex')";
}

// Both tests start from a running server with client 20 logged in, on rows written before the
// start. The expected numbers in the tests follow from those rows, so the two must be changed
// together.
class AccountRequestsProgramTest : public CServerProgramTest {
protected:
    AccountRequestsProgramTest() : CServerProgramTest("qvaccountprogram_") {}

    void SetUp() override
    {
        Install();
        // A skip or a failed assertion inside Install returns only from Install. Without this
        // check SetUp would go on to Db(), which dereferences m_pInstall, and that is still null
        // after a skip.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(AddLoginClient());
        // The client's qvbox_size row is the sum of its two set rows: 3000 + 100, 1000 + 0, 5000 +
        // 200 and 7000 + 300. credit_scale 3 on the client selects the sla_credit_scale row with
        // slascale_id 3, whose price is 25.
        ASSERT_TRUE(Db().Exec(
            "INSERT INTO qvset_size (box_id, req_id, qv_size, lib_size, prot_size, native_size) VALUES "
            "(20, 4, 3000, 1000, 5000, 7000), (20, 2, 100, 0, 200, 300);"
            "INSERT INTO qvbox_size (box_id, qv_size, lib_size, prot_size, native_size) VALUES "
            "(20, 3100, 1000, 5200, 7300);"
            "INSERT INTO qvbox_quota (box_id, account_id, flag, quota, quota_unit, method) VALUES (20, 1, 256, 5, 1, 0);"
            "INSERT INTO head_inv (invoice_num, from_date, b_qvbox_snum) VALUES (1, 100, 'C-20');"
            "INSERT INTO addch_inv (invoice_num, service_id, qty, price) VALUES (1, 2, 3, 1.25);"
            "UPDATE qvbox SET credit_scale = 3 WHERE box_id = 20;"
            "INSERT INTO clients_tools (box_id, tools) VALUES (20, " + StoredTools(0x2) + ");"
            "INSERT INTO sla_credit_scale (slascale_id, portable_time, portable_price, portable_time2, "
            "portable_price2) VALUES (3, 1, 25, 0, 0);"
            "INSERT INTO charge_items (id, item_name, item_num) VALUES (5, 'SLA credit', 161)"));
        // The server starts only after the rows are in, because it loads sizes and quota from
        // them.
        StartServer();
        ConnectAndLogInClient(m_pClient);
    }
    void TearDown() override
    {
        // The connection is closed before the base class stops the server. After a skipped SetUp
        // the pointer is null and the reset does nothing.
        m_pClient.reset();
        CServerProgramTest::TearDown();
    }

    std::unique_ptr<CTestClient> m_pClient;
};

TEST_F(AccountRequestsProgramTest, QuotaSizesAndTheChargedAmountComeFromTheProgramsFigures)
{
    ClientQuota_Request_Msg quota;
    auto quotas = m_pClient->Call<ClientQuota_Response_Msg>(quota, 1);
    ASSERT_EQ(quotas->m_Error.m_nNumber, 0) << quotas->m_Error.m_sText;
    ASSERT_EQ(quotas->m_Items.size(), 1u);
    // 5200 differs from the 3100 and 7300 of the same row, so a figure taken from another size
    // column would fail here.
    EXPECT_EQ(quotas->m_Items[0].m_dUsedSize, 5200) << "the protected size";
    EXPECT_EQ(quotas->m_Items[0].m_nQuota, 5);

    StoredSize_Request_Msg stored;
    stored.m_Header.m_nClientIdOrKind = 2;
    // The day before the invoice's from_date of 100, so that invoice falls within the period asked
    // for.
    stored.m_Header.m_nFromDate = 99;
    auto sizes = m_pClient->Call<StoredSize_Response_Msg>(stored, 0);
    ASSERT_EQ(sizes->m_Error.m_nNumber, 0) << sizes->m_Error.m_sText;
    // Quantity 3 at price 1.25. The product has an exact binary value, so comparing doubles for
    // equality is sound.
    EXPECT_EQ(sizes->m_Header.m_dCharges, 3.75);
    ASSERT_EQ(sizes->m_Items.size(), 3u);
    // The sets come back in ascending req_id order, although set 4 was inserted first.
    EXPECT_EQ(sizes->m_Items[1].m_nReqIdOrFlag, 2);
    EXPECT_EQ(sizes->m_Items[2].m_nReqIdOrFlag, 4);
    // Set 4 counts its qv_size and lib_size together: 3000 + 1000.
    EXPECT_EQ(sizes->m_Items[2].m_dStoredSize, 4000);

    // An outage report is the monitoring account's, not a backup client's.
    SystemCalendar_Request_Msg report;
    report.m_Items.emplace_back().m_nFromDate = 10;
    EXPECT_EQ(m_pClient->Call<SystemCalendar_Response_Msg>(report, 1)->m_Error.m_nNumber,
              KeyNumber("QVERR_CLIENT_NOT_ALLOWED_OPERATION"));
    // The refusal must also leave nothing behind in the table.
    EXPECT_EQ(Db().Query("SELECT count(*) FROM sla_monitor_history"), "0\n");
}

TEST_F(AccountRequestsProgramTest, AReceivedDisasterRestoreIsCreditedOnceAndAMediaOrderCancelled)
{
    // Read once, so that the times below keep fixed distances: requested five hours ago, processed
    // three hours ago, dumped one hour ago, received one minute ago.
    const int64_t nNow = static_cast<int64_t>(time(nullptr));
    ProcessTime_Request_Msg open;
    ProcessTimeList& requested = open.m_Items.emplace_back();
    requested.m_nRequestTime = nNow - 5 * 3600;
    ASSERT_EQ(m_pClient->Call<ProcessTime_Response_Msg>(open, 0)->m_Error.m_nNumber, 0);
    ProcessTime_Request_Msg list;
    // The server assigns the request's id, so the test has to list the requests to learn which one
    // to confirm.
    auto listed = m_pClient->Call<ProcessTime_Response_Msg>(list, 3);
    ASSERT_EQ(listed->m_Items.size(), 1u);
    const int64_t nId = listed->m_Items[0].m_nId;
    EXPECT_EQ(listed->m_Items[0].m_nStatus, 0);
    // The restore work (not a client request) finishes processing and the dump.
    ASSERT_TRUE(Db().Exec("UPDATE process_time SET status = 4, time1 = " + std::to_string(nNow - 3 * 3600) +
                          ", time3 = " + std::to_string(nNow - 3600)));

    ProcessTime_Request_Msg confirm;
    ProcessTimeList& receipt = confirm.m_Items.emplace_back();
    receipt.m_nId = nId;
    receipt.m_nReceiveTime = nNow - 60;
    const CApiError credited = m_pClient->Call<ProcessTime_Response_Msg>(confirm, 2)->m_Error;
    // The credit is reported through the error field, so a nonzero number is the successful
    // outcome of this first confirmation.
    EXPECT_EQ(credited.m_nNumber, KeyNumber("QVERR_DR_RESTORE_SLA_CREDIT")) << credited.m_sText;
    EXPECT_NE(credited.m_sText.find("C-20 has received 25.00"), std::string::npos) << credited.m_sText;
    // The same receipt again is accepted with no error and no credit notice. The single rows
    // expected in charges and qv_audit below show that it charged nothing more.
    EXPECT_EQ(m_pClient->Call<ProcessTime_Response_Msg>(confirm, 2)->m_Error.m_nNumber, 0);
    // The amount is the portable_price of scale 3; item number 161 and id 5 come from the
    // charge_items row.
    EXPECT_EQ(Db().Query("SELECT amount, qvbox_snum, item_num, id FROM charges"), "25|C-20|161|5\n");
    EXPECT_EQ(Db().Query("SELECT count(*) FROM qv_audit WHERE table_id = 5 AND userid = 'C-20'"), "1\n");
    // A receipt time after now is refused.
    receipt.m_nReceiveTime = nNow + 3600;
    // receipt refers to the item inside confirm, so the new time is already in the message sent
    // here. Adding another item to confirm could leave that reference dangling.
    EXPECT_EQ(m_pClient->Call<ProcessTime_Response_Msg>(confirm, 2)->m_Error.m_nNumber,
              KeyNumber("QVERR_FAILED_UPDATE_DR_TIME"));

    // This row is added while the server is running, so the cancel request works on an order that
    // did not exist when the program started.
    ASSERT_TRUE(Db().Exec("INSERT INTO cdrequests (id, boxid, accountid, accountnum, qvboxnumber, setid, bsetname, "
                          "state, person) VALUES (8, 20, 1, 'ACC', 'C-20', 3, 'Photos', 1, 'Ann')"));
    CDRstRequest_Request_Msg cancel;
    cancel.m_Header.m_nId = 8;
    const CApiError cancelled = m_pClient->Call<CDRstRequest_Response_Msg>(cancel, 0)->m_Error;
    EXPECT_EQ(cancelled.m_nNumber, 0) << cancelled.m_sText;
    EXPECT_EQ(Db().Query("SELECT count(*) FROM cdrequests"), "0\n");
    // The filter on table_id leaves out the audit row that the credit wrote under table 5.
    EXPECT_EQ(Db().Query("SELECT type, table_id FROM qv_audit WHERE table_id = 25"), "2|25\n");
}

}  // namespace accountrequestsprogram_pg
