// What a logged-in client reads of its storage and its service, over a real
// client connection against a system database of the test's own: quotas
// with the sizes they limit, the stored amount and set sizes, the billing
// tiers in force (on a fixed clock), the client's SLA credit scales, the
// service-level calendar and the monitoring client's outage reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "common/testclient.h"
#include "ombrixapi/records/billingrecords.h"
#include "ombrixapi/records/sizehistoryrecords.h"
#include "ombrixapi/records/slarecords.h"
#include "ombrixapi/records/storagesizerecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "qvsystem/director/director.h"
#include "qvsystem/listeners/clientserver.h"
#include "serv/clnt/accounthooks.h"
#include "serv/clnt/billingrequests.h"
#include "serv/clnt/quotarequests.h"

namespace accountrequests_pg {

// Checks what a logged-in client is answered when it asks for its quotas, sizes, charges, billing
// tiers, credit scales and outage calendar. The fixture seeds a PostgreSQL database, starts a
// listener and logs the test client in as client 20 of account 1. Tests then change rows directly
// through m_Db, send a request over the connection and compare the answer, so data passes from
// table to handler to response message. The fixture's helpers fill the requests that several
// checks repeat. Two tests outside the fixture call the rounding and minute-limiting functions
// directly, without database or connection.
constexpr const char* kOwnNumber = "100000000020";
constexpr int64_t kMiB = int64_t{1} << 20;

// The clock hook gets the address of a function without parameters, so the time it returns has to
// live outside the test. A test can move the clock between two requests by assigning this.
int64_t g_nNow = 0;
int64_t FixedNow()
{
    return g_nNow;
}

// Gives each test a database with two customers, a running listener and one client connection
// whose session is client 20. Clients 21 (same account) and 30 (other account) exist so that a
// query that filters too widely shows up as a wrong sum or an extra item.
class AccountRequestsTest : public CServerDatabaseTest {
protected:
    AccountRequestsTest() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    // The rows are inserted before the listener starts and the client logs in, so the first
    // request already finds them. Set 9 is inserted before set 2 on purpose of no test relying on
    // insertion order: the set tests expect 2 first.
    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // A fatal failure or skip in the base SetUp only leaves that function, so it has to be
        // checked here before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Client 20 and 21 of account 1, client 30 of account 2; the sizes
        // the director loads (client 20: stored 3 MiB with 1 MiB of library,
        // protected 5 MiB, native 7 MiB).
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO customer (account_id, account_num) VALUES (1, 'ACC1'), (2, 'ACC2');"
            "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (20, 'ACC1', '100000000020'), "
            "(21, 'ACC1', '100000000021'), (30, 'ACC2', '100000000030');"
            "INSERT INTO qvset_size (box_id, req_id, qv_size, lib_size, prot_size, native_size) VALUES "
            "(20, 9, 1048576, 524288, 3145728, 4194304), (20, 2, 1048576, 524288, 2097152, 3145728), "
            "(21, 1, 10485760, 0, 20971520, 31457280), (30, 1, 104857600, 0, 104857600, 104857600);"
            "INSERT INTO qvbox_size (box_id, qv_size, lib_size, prot_size, native_size) VALUES "
            "(20, 2097152, 1048576, 5242880, 7340032), (21, 10485760, 0, 20971520, 31457280), "
            "(30, 104857600, 0, 104857600, 104857600);"
            // Client 20's 1 MiB of library, as the library calculation
            // finds it from the files its sets use.
            "INSERT INTO public_files (pub_id, qv_size) VALUES (901, 1048576);"
            "INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) "
            "VALUES (901, 1, 20, 9, 1, 1, 1, 1), (901, 1, 20, 2, 1, 1, 1, 1)"));
        // The director is reached through a global accessor and not owned by the fixture, so its
        // customer list is dropped once the new rows exist, and again in TearDown, to keep one
        // test's customers out of the next.
        GetQvDirector().InvalidateInternalCustomerList();
        ASSERT_TRUE(m_Server.Start());
        CApiError error;
        ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
        // The answers are bound to this identity. Requests that name client 21 or account 2 in
        // their header still get the rows of client 20 and account 1.
        ASSERT_TRUE(m_Server.LogIn({1, 20, 0}, kOwnNumber, "ACC1"));
    }
    // GoogleTest runs TearDown even after SetUp failed or skipped, so these steps also run without
    // a connected client. The clock is reset for every test, whether or not it set one, and the
    // client's connection is closed before the server is finished.
    void TearDown() override
    {
        SetAccountRequestsClock(nullptr);
        m_Client.Connection().Close();
        m_Server.Finish();
        GetQvDirector().InvalidateInternalCustomerList();
    }

    // Response stands first in the template list so that callers name only it and the request type
    // is deduced.
    template <class Response, class Request>
    std::unique_ptr<Response> Call(Request& request, int nOperation)
    {
        return m_Client.Call<Response>(request, nOperation);
    }

    // The kind selects what is answered: 0 the charged amount, 1 the sets, 2 both, 3 neither. The
    // flag item comes first in each case. nFrom is an exclusive bound on the invoices' start date.
    std::unique_ptr<StoredSize_Response_Msg> StoredSize(int32_t nKind, int64_t nFrom)
    {
        StoredSize_Request_Msg request;
        request.m_Header.m_nClientIdOrKind = nKind;
        request.m_Header.m_nFromDate = nFrom;
        return Call<StoredSize_Response_Msg>(request, 0);
    }

    // Sends the periods as request items in the order given, with operation 1; operation 0 of the
    // same message reads the calendar. An empty vector makes a request without items, which is a
    // valid report.
    std::unique_ptr<SystemCalendar_Response_Msg> Report(const std::vector<SystemCalendarList>& items)
    {
        SystemCalendar_Request_Msg request;
        for (const SystemCalendarList& item : items)
            request.m_Items.push_back(item);
        return Call<SystemCalendar_Response_Msg>(request, 1);
    }

    // Declared before the client, so the client is destroyed first.
    CTestClientServer m_Server;
    CTestClient m_Client;
};

// nMinutes is the outage claimed, which may be longer than the period itself; the server limits it
// when it stores the sample.
SystemCalendarList Period(int64_t nFrom, int64_t nTo, int64_t nMinutes, int32_t nErrors = 1)
{
    SystemCalendarList item;
    item.m_nFromDate = nFrom;
    item.m_nToDate = nTo;
    item.m_nMinutes = nMinutes;
    item.m_nErrors = nErrors;
    return item;
}

TEST_F(AccountRequestsTest, TheClientQuotaPassesTheRowThroughWithTheSizeItsMethodMeasures)
{
    ClientQuota_Request_Msg request;
    request.m_Header.m_nBoxId = 21;  // not read: the quota is always the session's client's
    // Without a quota row the answer is a success with no items, not an error.
    auto none = Call<ClientQuota_Response_Msg>(request, 1);
    EXPECT_EQ(none->m_Error.m_nNumber, 0) << none->m_Error.m_sText;
    EXPECT_TRUE(none->m_Items.empty());

    // Client 21 gets a quota in the same account with different values, so selecting by account
    // instead of by client would give two items or the wrong one.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_quota (box_id, account_id, flag, quota, quota_unit, method, "
                          "warning_level1, warning_level2, warning_level3, stop_level) VALUES "
                          "(20, 1, 2816, 40, 1, 0, 70, 80, 90, 15), (21, 1, 256, 1, 1, 1, 1, 1, 1, 1)"));
    // Method 0 measures the protected size (5 MiB), 1 the stored size with library (2 + 1 = 3 MiB)
    // and 2 the native size (7 MiB). An unknown method such as 5 or -1 gives a used size of 0,
    // while the rest of the row is still answered.
    const struct {
        int nMethod;
        double dUsed;
    } kCases[] = {{0, 5.0 * kMiB}, {1, 3.0 * kMiB}, {2, 7.0 * kMiB}, {5, 0}, {-1, 0}};
    for (const auto& c : kCases) {
        ASSERT_TRUE(m_Db.Exec("UPDATE qvbox_quota SET method = " + std::to_string(c.nMethod) + " WHERE box_id = 20"));
        auto answer = Call<ClientQuota_Response_Msg>(request, 1);
        ASSERT_EQ(answer->m_Error.m_nNumber, 0) << answer->m_Error.m_sText;
        ASSERT_EQ(answer->m_Items.size(), 1u) << c.nMethod;
        const ClientQuotaList& item = answer->m_Items[0];
        // Exact comparison of doubles works here because the sizes are whole bytes far below the
        // range where a double loses integers.
        EXPECT_EQ(item.m_dUsedSize, c.dUsed) << c.nMethod;
        EXPECT_EQ(item.m_nMethod, c.nMethod);
        EXPECT_EQ(item.m_nBoxId, 20);
        EXPECT_EQ(item.m_nAccountID, 1);
        EXPECT_EQ(item.m_nFlag, 2816);
        EXPECT_EQ(item.m_nQuota, 40);
        EXPECT_EQ(item.m_nQuotaUnit, 1);
        EXPECT_EQ(item.m_nWarningLevel1, 70);
        EXPECT_EQ(item.m_nWarningLevel2, 80);
        EXPECT_EQ(item.m_nWarningLevel3, 90);
        EXPECT_EQ(item.m_nStopLevel, 15);
        EXPECT_STREQ(item.m_szBoxSerial, "");
    }
    // The operators' operations are not the client's.
    for (int nOperation : {0, 2}) {
        auto refused = Call<ClientQuota_Response_Msg>(request, nOperation);
        EXPECT_EQ(refused->m_Error.m_nNumber, KeyNumber("QVERR_INVALID_OPERATION")) << nOperation;
        EXPECT_TRUE(refused->m_Items.empty());
    }
}

TEST_F(AccountRequestsTest, TheCustomerQuotaSumsTheSizeOverTheCustomersClientsOnly)
{
    CustomerQuota_Request_Msg request;
    request.m_Header.m_nAccountID = 2;  // not read
    EXPECT_TRUE(Call<CustomerQuota_Response_Msg>(request, 1)->m_Items.empty());
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer_quota (account_id, flag, quota, quota_unit, method, stop_level) "
                          "VALUES (1, 1, 2, 2, 1, 20), (2, 1, 9, 2, 1, 20)"));
    auto answer = Call<CustomerQuota_Response_Msg>(request, 1);
    ASSERT_EQ(answer->m_Error.m_nNumber, 0) << answer->m_Error.m_sText;
    ASSERT_EQ(answer->m_Items.size(), 1u);
    EXPECT_EQ(answer->m_Items[0].m_nAccountID, 1);
    EXPECT_EQ(answer->m_Items[0].m_nQuota, 2);
    EXPECT_EQ(answer->m_Items[0].m_nQuotaUnit, 2);
    EXPECT_EQ(answer->m_Items[0].m_nStopLevel, 20);
    // Method 1 adds stored and library size per client: 2 + 1 MiB for client 20 and 10 + 0 MiB for
    // client 21. The 100 MiB of client 30 belong to the other customer and must not appear.
    EXPECT_EQ(answer->m_Items[0].m_dUsedSize, 13.0 * kMiB) << "the stored sizes of clients 20 and 21";
    ASSERT_TRUE(m_Db.Exec("UPDATE customer_quota SET method = 7 WHERE account_id = 1"));
    // An unknown method keeps the quota row in the answer and only sets its used size to 0.
    EXPECT_EQ(Call<CustomerQuota_Response_Msg>(request, 1)->m_Items[0].m_dUsedSize, 0);
    // A customer without clients uses nothing.
    ASSERT_TRUE(m_Db.Exec("UPDATE customer_quota SET method = 1; UPDATE qvbox SET account_num = 'ACC9'"));
    // The method is set back to 1 before this check, since method 7 would give 0 for a customer
    // with clients too. Moving all clients to ACC9 then leaves ACC1 with none to sum.
    EXPECT_EQ(Call<CustomerQuota_Response_Msg>(request, 1)->m_Items[0].m_dUsedSize, 0);
}

TEST_F(AccountRequestsTest, SetSizesComeInSetOrderWithTheThirdSizeZero)
{
    DetailedSetSize_Request_Msg request;
    auto answer = Call<DetailedSetSize_Response_Msg>(request, 0);
    ASSERT_EQ(answer->m_Error.m_nNumber, 0) << answer->m_Error.m_sText;
    ASSERT_EQ(answer->m_Items.size(), 2u);
    // The rows were inserted as 9, then 2, so this order comes from sorting by set id.
    EXPECT_EQ(answer->m_Items[0].m_nSetId, 2);
    EXPECT_EQ(answer->m_Items[1].m_nSetId, 9);
    EXPECT_EQ(answer->m_Items[1].m_dStoredSize, 1048576);
    EXPECT_EQ(answer->m_Items[1].m_dLibSize, 524288);
    EXPECT_EQ(answer->m_Items[1].m_dField3, 0);

    // A failing read answers its error and no set.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvset_size RENAME TO qvset_size_away"));
    // Renaming the table makes the query itself fail, and the text of PostgreSQL's error is
    // expected to reach the client.
    auto failed = Call<DetailedSetSize_Response_Msg>(request, 0);
    EXPECT_NE(failed->m_Error.m_sText.find("does not exist"), std::string::npos) << failed->m_Error.m_sText;
    EXPECT_TRUE(failed->m_Items.empty());
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvset_size_away RENAME TO qvset_size"));
}

TEST_F(AccountRequestsTest, StoredSizeAnswersTheFlagTheChargedAmountAndTheSetsByKind)
{
    ASSERT_TRUE(m_Db.Exec(
        "UPDATE qvbox SET flags = 1048577 WHERE box_id = 20;"
        "INSERT INTO head_inv (invoice_num, from_date, b_qvbox_snum) VALUES (1, 1000, '100000000020'), "
        "(2, 2000, '100000000020'), (3, 1000, '100000000021'), (4, 999, '100000000020');"
        // 10.005 + 0.004 of services 1 to 3 count; service 4, another
        // client's invoice and one that starts on the date do not.
        "INSERT INTO addch_inv (invoice_num, service_id, qty, price) VALUES (1, 1, 1, 10.005), (2, 3, 2, 0.002), "
        "(1, 4, 1, 50), (3, 1, 1, 70), (4, 2, 1, 80)"));
    // With the bound at 999, invoices 1 and 2 count and invoice 4, which starts exactly on 999,
    // does not. The sum is 1 x 10.005 + 2 x 0.002 = 10.009, which is rounded down to 10.00;
    // rounding to the nearest cent would give 10.01.
    auto amount = StoredSize(0, 999);
    ASSERT_EQ(amount->m_Error.m_nNumber, 0) << amount->m_Error.m_sText;
    EXPECT_EQ(amount->m_Header.m_dCharges, 10.0);
    ASSERT_EQ(amount->m_Items.size(), 1u);
    // The flags value 1048577 is 2^20 + 1. Later the column is set to 1 and the answer becomes 0,
    // which shows that bit 20 alone decides and the lowest bit does not.
    EXPECT_EQ(amount->m_Items[0].m_nReqIdOrFlag, 1) << "bit 20 of flags";
    EXPECT_EQ(amount->m_Items[0].m_dStoredSize, 0);

    auto both = StoredSize(2, 999);
    // One flag item and the two sets of client 20, the sets again in id order.
    ASSERT_EQ(both->m_Items.size(), 3u);
    EXPECT_EQ(both->m_Header.m_dCharges, 10.0);
    EXPECT_EQ(both->m_Items[1].m_nReqIdOrFlag, 2);
    EXPECT_EQ(both->m_Items[1].m_dStoredSize, 1572864.0) << "stored plus library size";
    EXPECT_EQ(both->m_Items[2].m_nReqIdOrFlag, 9);

    auto sets = StoredSize(1, 0);
    // -1 means that the amount was not asked for, which a caller can tell apart from 0.0, an
    // amount asked for with nothing to charge.
    EXPECT_EQ(sets->m_Header.m_dCharges, -1.0);
    EXPECT_EQ(sets->m_Items.size(), 3u);
    auto neither = StoredSize(3, 0);
    EXPECT_EQ(neither->m_Header.m_dCharges, -1.0);
    EXPECT_EQ(neither->m_Items.size(), 1u);

    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET flags = 1 WHERE box_id = 20"));
    EXPECT_EQ(StoredSize(0, 5000)->m_Header.m_dCharges, 0.0) << "no invoice after the date";
    EXPECT_EQ(StoredSize(0, 5000)->m_Items[0].m_nReqIdOrFlag, 0);

    // A service login is recorded under its account number; the amount is
    // still that of the client's own invoices.
    ASSERT_TRUE(m_Server.LogIn({1, 20, 0}, "SLA_MON1", "SLA_MON1"));
    // The second login changes the session's name but keeps client id 20. The invoices carry
    // 100000000020, so a lookup by login name would find none and answer 0.0.
    EXPECT_EQ(StoredSize(0, 999)->m_Header.m_dCharges, 10.0) << "the client's number, not the login name";

    // A failing amount query is the answer's error (an answer with an error
    // travels without its items).
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE addch_inv RENAME TO addch_inv_away"));
    // Kind 2 includes the amount, so the query on the renamed table is needed for this answer.
    auto failed = StoredSize(2, 0);
    EXPECT_NE(failed->m_Error.m_sText.find("does not exist"), std::string::npos) << failed->m_Error.m_sText;
}

// The amount is rounded towards minus infinity, so -0.011 becomes -0.02 where cutting off digits
// would give -0.01. A plain floor of 0.29 x 100 would give 28 cents, so the function has to
// tolerate the binary error.
TEST(ChargedAmount, RoundsDownToCentsWithoutLosingACentToBinaryFractions)
{
    EXPECT_EQ(ChargedAmount(10.009), 10.0);
    EXPECT_EQ(ChargedAmount(0.29), 0.29) << "0.29 x 100 is 28.999... in binary";
    EXPECT_EQ(ChargedAmount(1.0 / 3.0), 0.33);
    EXPECT_EQ(ChargedAmount(0), 0);
    EXPECT_EQ(ChargedAmount(-0.011), -0.02);
}

TEST_F(AccountRequestsTest, BillingParametersAnswerOnlyTheTierSetInForceNow)
{
    // 1 January, 1 July and 1 September 2023; the clock on 15 August.
    g_nNow = 1692057600;
    SetAccountRequestsClock(&FixedNow);
    // Scale 5 has three start dates. On 15 August the July set is the latest that has started, so
    // it replaces the January tier entirely, and the September tier is not yet due. Scale 6 also
    // starts in July but is not the client's scale.
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO var_data (currency, currency_pos) VALUES ('EUR', 2);"
        "UPDATE qvbox SET billing_scale = 5 WHERE box_id = 20;"
        "INSERT INTO billing_scale (scale_id, invoice_method) VALUES (5, 3), (6, 1);"
        "INSERT INTO billing_options (scale_id, from_date, max_amount, base_price, extra_price, extra_price_unit) "
        "VALUES (5, 1672531200, 10, 1, 1, 1), (5, 1688169600, 100, 9.5, 0.25, 2), (5, 1688169600, 50, 5, 0.5, 1), "
        "(5, 1693526400, 10, 99, 99, 9), (6, 1688169600, 10, 7, 7, 7)"));
    BillingParameters_Request_Msg request;
    auto answer = Call<BillingParameters_Response_Msg>(request, 0);
    ASSERT_EQ(answer->m_Error.m_nNumber, 0) << answer->m_Error.m_sText;
    EXPECT_EQ(answer->m_Header.m_sCurrency, "EUR");
    EXPECT_EQ(answer->m_Header.m_nCurrencyPos, 2);
    ASSERT_EQ(answer->m_Items.size(), 2u);
    // The tier up to 100 was inserted before the one up to 50, so the tiers are sorted by their
    // maximum amount. The invoice method 3 comes from the billing_scale row.
    EXPECT_EQ(answer->m_Items[0].m_nMaxAmount, 50);
    EXPECT_EQ(answer->m_Items[0].m_nInvoiceMethod, 3);
    EXPECT_EQ(answer->m_Items[1].m_nMaxAmount, 100);
    EXPECT_EQ(answer->m_Items[1].m_dBasePrice, 9.5);
    EXPECT_EQ(answer->m_Items[1].m_dExtraPrice, 0.25);
    EXPECT_EQ(answer->m_Items[1].m_nExtraPriceUnit, 2);

    // Before every set has started: the currency and no tier.
    g_nNow = 1672531199;
    // The clock now stands one second before the earliest start date of scale 5.
    auto early = Call<BillingParameters_Response_Msg>(request, 0);
    EXPECT_EQ(early->m_Error.m_nNumber, 0);
    EXPECT_EQ(early->m_Header.m_sCurrency, "EUR");
    EXPECT_TRUE(early->m_Items.empty());
}

TEST_F(AccountRequestsTest, TheClientReadsOnlyItsOwnCreditScalesEachWithTheCurrency)
{
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO var_data (currency, currency_pos) VALUES ('CHF', 1);"
        "INSERT INTO qvbox_sla (qvbox_id, slascale_id, scale_name, unavailable_time, unavailable_price, "
        "disctape_time, disctape_price) VALUES (20, 7, 'Gold', 4, 12.5, 48, 30), (20, 8, 'Silver', 8, 5, 72, 10), "
        "(21, 9, 'Other', 1, 1, 1, 1)"));
    SLACreditScale_Request_Msg request;
    // -1 asks for all scales of the session's client; the refusals below show that a specific id
    // is not accepted, even that of the client's own scale 7.
    request.m_Header.m_nScaleId = -1;
    request.m_Header.m_nBoxId = 21;  // not read
    auto answer = Call<SLACreditScale_Response_Msg>(request, 3);
    ASSERT_EQ(answer->m_Error.m_nNumber, 0) << answer->m_Error.m_sText;
    ASSERT_EQ(answer->m_Items.size(), 2u);
    for (const SLACreditScaleList& item : answer->m_Items) {
        EXPECT_STREQ(item.m_szCurrency, "CHF");
        EXPECT_EQ(item.m_nCurrencyPos, 1);
        EXPECT_EQ(item.m_nPortableTime, 0);
        EXPECT_EQ(item.m_dPortablePrice2, 0);
    }
    // The scale is picked by id, so the test does not depend on the order of the items.
    const SLACreditScaleList& gold = answer->m_Items[0].m_nScaleId == 7 ? answer->m_Items[0] : answer->m_Items[1];
    EXPECT_STREQ(gold.m_szScaleName, "Gold");
    EXPECT_EQ(gold.m_nUnavailableTime, 4);
    EXPECT_EQ(gold.m_dUnavailablePrice, 12.5);
    EXPECT_EQ(gold.m_nDiscTapeTime, 48);
    EXPECT_EQ(gold.m_dDiscTapePrice, 30);

    // Another scale id, or the operators' operations: refused, no item.
    request.m_Header.m_nScaleId = 7;
    const struct {
        int nOperation;
        const char* pszKey;
    } kRefusals[] = {{3, "QVERR_CLIENT_NOT_ALLOWED_OPERATION"},
                     {0, "QVERR_CLIENT_NOT_ALLOWED_OPERATION"},
                     {1, "QVERR_CLIENT_NOT_ALLOWED_OPERATION"},
                     {2, "QVERR_CLIENT_NOT_ALLOWED_OPERATION"}};
    for (const auto& c : kRefusals) {
        auto refused = Call<SLACreditScale_Response_Msg>(request, c.nOperation);
        EXPECT_EQ(refused->m_Error.m_nNumber, KeyNumber(c.pszKey)) << c.nOperation;
        EXPECT_TRUE(refused->m_Items.empty());
    }
    // An unreadable currency leaves the items without one.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE var_data RENAME TO var_data_away"));
    request.m_Header.m_nScaleId = -1;
    // Unlike a failing read of the set sizes, a failing read of the currency is not reported: the
    // scales are still answered, with an empty currency.
    auto noCurrency = Call<SLACreditScale_Response_Msg>(request, 3);
    EXPECT_EQ(noCurrency->m_Error.m_nNumber, 0);
    ASSERT_EQ(noCurrency->m_Items.size(), 2u);
    EXPECT_STREQ(noCurrency->m_Items[0].m_szCurrency, "");
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE var_data_away RENAME TO var_data"));
}

TEST_F(AccountRequestsTest, TheCalendarListsThePeriodsWithMinutesInsideBothBounds)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO slahistory (from_date, to_date, client, ssp_errors, minutes, min_credit, reboot) "
                          "VALUES (2000, 2600, 'c', 2, 10, 3, 1), (1000, 1500, 'System', 1, 8, 0, 0), "
                          "(1500, 1800, 'c', 1, 0, 0, 0), (900, 1200, 'c', 1, 5, 0, 0), (2900, 3100, 'c', 1, 5, 0, 0)"));
    SystemCalendar_Request_Msg request;
    request.m_Header.m_nFromDate = 1000;
    request.m_Header.m_nToDate = 3000;
    auto answer = Call<SystemCalendar_Response_Msg>(request, 0);
    ASSERT_EQ(answer->m_Error.m_nNumber, 0) << answer->m_Error.m_sText;
    // The period from 1000 to 1500 starts exactly on the lower bound and is included. The others
    // drop out because 1500 to 1800 has 0 minutes, 900 to 1200 starts too early and 2900 to 3100
    // ends too late. Periods of both 'c' and 'System' are listed, sorted by start.
    ASSERT_EQ(answer->m_Items.size(), 2u);
    EXPECT_EQ(answer->m_Items[0].m_nFromDate, 1000);
    EXPECT_EQ(answer->m_Items[1].m_nFromDate, 2000);
    EXPECT_EQ(answer->m_Items[1].m_nToDate, 2600);
    EXPECT_EQ(answer->m_Items[1].m_nErrors, 2);
    EXPECT_EQ(answer->m_Items[1].m_nMinutes, 10);
    EXPECT_EQ(answer->m_Items[1].m_nMinCredit, 3);
    EXPECT_EQ(answer->m_Items[1].m_nReboot, 1);
    request.m_Header.m_nFromDate = 3000;
    request.m_Header.m_nToDate = 1000;
    // Reversed bounds give an empty list and not the periods between them.
    EXPECT_TRUE(Call<SystemCalendar_Response_Msg>(request, 0)->m_Items.empty());
}

TEST_F(AccountRequestsTest, OnlyTheMonitoringAccountReportsOutagesEachPeriodStoredOnce)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO slahistory (from_date, to_date, client, ssp_errors, minutes) VALUES "
                          "(1000, 1300, 'c', 1, 0), (5000, 5600, 'c', 0, 0), (7000, 7600, 'System', 1, 0)"));
    // The session is still the ordinary client here, so the report is refused before anything is
    // stored.
    auto refused = Report({Period(1000, 1300, 10)});
    EXPECT_EQ(refused->m_Error.m_nNumber, KeyNumber("QVERR_CLIENT_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM sla_monitor_history"), "0\n");
    // An empty report is a success without effect, from any session.
    EXPECT_EQ(Report({})->m_Error.m_nNumber, 0);

    // Logging in under the monitoring account's name is what permits the reports; the account and
    // client ids stay the same.
    ASSERT_TRUE(m_Server.LogIn({1, 20, 0}, "SLA_MON1", "SLA_MON1"));
    // 10 minutes claimed of a 300-second period: 5; the same start twice in
    // one report is stored once.
    auto first = Report({Period(1000, 1300, 10), Period(5000, 5600, 4), Period(1000, 1300, 3),
                         Period(7000, 7600, 2)});
    ASSERT_EQ(first->m_Error.m_nNumber, 0) << first->m_Error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT from_date, to_date, client, qvi_errors, ssp_errors, minutes "
                         "FROM sla_monitor_history ORDER BY from_date"),
              "1000|1300|SLA_Monitor|0|1|5\n5000|5600|SLA_Monitor|0|1|4\n7000|7600|SLA_Monitor|0|1|2\n");
    // The client's periods with errors got their minutes; the server's own
    // and one without errors did not.
    EXPECT_EQ(m_Db.Query("SELECT from_date, minutes FROM slahistory ORDER BY from_date"),
              "1000|5\n5000|0\n7000|0\n");

    // Periods not after the latest stored start are skipped.
    auto again = Report({Period(1000, 1300, 1), Period(6999, 7000, 1), Period(8000, 8060, 1)});
    // The latest stored start is 7000, so 1000 and 6999 are skipped and only 8000 is added to the
    // three samples. Skipped periods are no error.
    EXPECT_EQ(again->m_Error.m_nNumber, 0);
    EXPECT_EQ(m_Db.Query("SELECT count(*), max(from_date) FROM sla_monitor_history"), "4|8000\n");

    // A latest start of the no-sample marker counts as none.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM sla_monitor_history;"
                          "INSERT INTO sla_monitor_history (from_date, client) VALUES (" +
                          std::to_string(kSystemCalendarNoSample) + ", 'SLA_Monitor')"));
    EXPECT_EQ(Report({Period(10, 70, 1)})->m_Error.m_nNumber, 0);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM sla_monitor_history WHERE from_date = 10"), "1\n");
    // An empty report does nothing; a failing recalculation is the answer's error.
    EXPECT_EQ(Report({})->m_Error.m_nNumber, 0);
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE slahistory RENAME TO slahistory_away"));
    // The error is copied by value because the response that Report returns is destroyed at the
    // end of this statement.
    const CApiError recalc = Report({Period(20000, 20060, 1)})->m_Error;
    EXPECT_NE(recalc.m_sText.find("slahistory"), std::string::npos) << recalc.m_sText;
    // The sample is stored before the recalculation runs and stays stored when that fails, so an
    // error in the answer does not mean that nothing was written.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM sla_monitor_history WHERE from_date = 20000"), "1\n");
}

// A sample the table refuses is the answer's database error, not a
// success: the samples before it stay stored, those after it are not.
TEST_F(AccountRequestsTest, AnOutageSampleThatCannotBeStoredIsTheAnswersError)
{
    ASSERT_TRUE(m_Server.LogIn({1, 20, 0}, "SLA_MON1", "SLA_MON1"));
    // The constraint makes the database refuse one sample in the middle of a report that is
    // otherwise valid.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE sla_monitor_history ADD CONSTRAINT no_negative_minutes CHECK (minutes >= 0)"));
    // The limit only caps minutes from above: -1 is below the 10 whole minutes of its period, so
    // it reaches the table unchanged and breaks the constraint.
    auto answer = Report({Period(1000, 1300, 2), Period(2000, 2600, -1), Period(9000, 9060, 1)});
    EXPECT_NE(answer->m_Error.m_nNumber, 0);
    EXPECT_FALSE(answer->m_Error.m_sText.empty());
    EXPECT_TRUE(answer->m_Items.empty());
    // Only the first sample is there: it is not rolled back, and storing stops at the refused one,
    // so 9000 is never written.
    EXPECT_EQ(m_Db.Query("SELECT from_date FROM sla_monitor_history ORDER BY from_date"), "1000\n");
}

// The result is the smaller of the claim and the period's whole minutes. From 1000 to 1125 are 125
// seconds, so 2 whole minutes, and a claim of 5 becomes 2; a claim equal to or below the limit is
// kept.
TEST(OutageMinutes, AreLimitedToThePeriodsWholeMinutes)
{
    EXPECT_EQ(ReportedOutageMinutes(1000, 1300, 10), 5);
    EXPECT_EQ(ReportedOutageMinutes(1000, 1125, 5), 2);
    EXPECT_EQ(ReportedOutageMinutes(1000, 1300, 5), 5);
    EXPECT_EQ(ReportedOutageMinutes(1000, 1300, 4), 4);
}

}  // namespace accountrequests_pg
