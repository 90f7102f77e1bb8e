// The sales relations and the commission rates (CustomerSalesGroup,
// GetSalesInfo, GroupCommission): the bodies called with a dispatcher of
// the test's own on shadowed tables of the test PostgreSQL, the month rules
// on an injected clock in Europe/Berlin around the spring clock change,
// then the rates over the wire against the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "common/timezone.h"
#include "ombrixapi/operator/billingreportmessages.h"
#include "ombrixapi/operator/countrycurrencymessages.h"
#include "ombrixapi/operator/salesstatisticsmessages.h"
#include "qvsystem/operator/billing/opersales.h"
#include "qvsystem/operator/operatormessages.h"
#include "serv/clnt/recordtext.h"

namespace opersales_pg {

namespace {

// Now: 15 March 2026, noon in Berlin (the clocks go forward on the 29th).
int64_t FixedNow()
{
    return LocalTime(2026, 3, 15, 12);
}

GroupCommissionList Rate(int64_t nGroupId, int64_t tDate, double dCommission, int32_t nType = 0)
{
    GroupCommissionList rate;
    rate.m_nGroupId = nGroupId;
    rate.m_nEffectiveDate = tDate;
    rate.m_dCommission = dCommission;
    rate.m_nType = nType;
    return rate;
}

class OperSales : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"customer", "qvbox", "sale_reps", "sale_groups", "group_commission", "qv_audit"})
            ShadowTable(pszTable);
        Exec("INSERT INTO sale_groups (group_id, company_name, stype) VALUES (1, 'North Sales', 3), "
             "(2, 'East Sales', 5)");
        Exec("INSERT INTO sale_reps (rep_id, group_id, name) VALUES (10, 1, 'Ann'), (20, 2, 'Bob')");
        Exec("INSERT INTO customer (account_id, account_num, company_name, rep_id) VALUES "
             "(100, 'ACC1', 'Alpha', 10), (200, 'ACC2', 'Beta', 20), (300, 'ACC3', 'Gamma', 10)");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, description, status) VALUES "
             "(1000, 'ACC1', 'C-1', 'laptop', 1), (1001, 'ACC1', 'C-2', 'server', 3), (2000, 'ACC2', 'C-3', 'pc', 1)");
        m_pManager = std::make_unique<COperatorServerManager>(nullptr, OperatorMessages());
        m_pManager->SetLoginEx("acctmgr", "", "127.0.0.1");
        m_pManager->SetRoleBits(COperatorServerManager::kRoleAccountManager);
        SetCommissionClock(&FixedNow);
    }
    void TearDown() override
    {
        SetCommissionClock(nullptr);
        CPgTestFixture::TearDown();
    }

    GroupCommission_Response_Msg Rates(const std::vector<GroupCommissionList>& rates, int nOperation,
                                       int32_t nModify = 0, int64_t tAt = 0)
    {
        GroupCommission_Request_Msg request;
        request.m_Header.m_nModify = nModify;
        request.m_Header.m_nDate = tAt;
        for (const GroupCommissionList& rate : rates)
            request.m_Items.push_back(rate);
        GroupCommission_Response_Msg response;
        EXPECT_EQ(OperOnGroupCommission(nullptr, m_pManager.get(), &request, &response, nOperation), 0);
        return response;
    }
    std::string StoredRates()
    {
        return Rows("SELECT group_id, effective_date, commission, stype, last_user FROM group_commission "
                    "ORDER BY group_id, effective_date",
                    5);
    }

    CScopedTimeZone m_Zone{"Europe/Berlin"};
    std::unique_ptr<COperatorServerManager> m_pManager;
};

// The month rules of a rate's date against now (15 March): a past month is
// refused (adding and changing or deleting with their own keys), a date of
// this month or later must be the first of its month, in local time: 1
// April 00:00 in Berlin is 31 March in UTC.
TEST_F(OperSales, ARateTakesEffectOnTheFirstOfThisOrALaterLocalMonth)
{
    struct Case {
        const char* pszName;
        int64_t tDate;
        int nMode;
        const char* pszKey;  // null: passes
    };
    const Case cases[] = {
        {"first of this month", LocalTime(2026, 3, 1), 0, nullptr},
        {"first of next month, after the clock change", LocalTime(2026, 4, 1), 0, nullptr},
        {"first of next month, changed", LocalTime(2026, 4, 1), 1, nullptr},
        {"last second of February, adding", LocalTime(2026, 3, 1) - 1, 0, "RODOZIRIZ_EFFECTIVE_DATE_ERR"},
        {"first of last month, adding", LocalTime(2026, 2, 1), 0, "RODOZIRIZ_EFFECTIVE_DATE_ERR"},
        {"first of last month, changing", LocalTime(2026, 2, 1), 1, "RODOZIRIZ_USED_SETTINGS_ERR"},
        {"first of last month, deleting", LocalTime(2026, 2, 1), 2, "RODOZIRIZ_USED_SETTINGS_ERR"},
        {"second of next month", LocalTime(2026, 4, 2), 0, "RODOZIRIZ_EFFECTIVE_DATE_FIRST_DAY_ERR"},
        {"last second of March", LocalTime(2026, 4, 1) - 1, 0, "RODOZIRIZ_EFFECTIVE_DATE_FIRST_DAY_ERR"},
        {"today", FixedNow(), 0, "RODOZIRIZ_EFFECTIVE_DATE_FIRST_DAY_ERR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CApiError error;
        EXPECT_EQ(CheckCommissionEffectiveDate(c.tDate, c.nMode, error), c.pszKey == nullptr);
        if (c.pszKey != nullptr) {
            EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_sText;
        }
    }
}

// Adding takes the group's own stype and the operator as last_user; a group
// without row ends the request naming it, the items before it stay; a bad
// date anywhere refuses the request before anything is written.
TEST_F(OperSales, AddedRatesTakeTheGroupsTypeAndAnUnknownGroupEndsTheList)
{
    const int64_t tApril = LocalTime(2026, 4, 1);
    const GroupCommission_Response_Msg badDate =
        Rates({Rate(1, tApril, 0.1), Rate(1, LocalTime(2026, 5, 2), 0.2)}, 1);
    EXPECT_TRUE(HasKey(badDate.m_Error, "RODOZIRIZ_EFFECTIVE_DATE_FIRST_DAY_ERR")) << badDate.m_Error.m_sText;
    EXPECT_EQ(StoredRates(), "");

    const GroupCommission_Response_Msg added =
        Rates({Rate(1, tApril, 0.1, 9), Rate(77, tApril, 0.2), Rate(2, tApril, 0.3)}, 1);
    EXPECT_TRUE(HasKey(added.m_Error, "QVERR_FAIL_GET_SALESREP_INFO")) << added.m_Error.m_sText;
    EXPECT_NE(added.m_Error.m_sText.find("77"), std::string::npos) << added.m_Error.m_sText;
    EXPECT_EQ(StoredRates(), "1|" + std::to_string(tApril) + "|0.1|3|acctmgr\n");

    // Changing sets the commission and the item's own stype.
    ASSERT_EQ(Rates({Rate(1, tApril, 0.15, 4)}, 1, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(StoredRates(), "1|" + std::to_string(tApril) + "|0.15|4|acctmgr\n");
    EXPECT_EQ(Rows("SELECT userid, type, table_name FROM qv_audit ORDER BY id", 3),
              "acctmgr|1|group_commission\nacctmgr|3|group_commission\n");
}

// A rate goes only while its group keeps a rate that took effect before
// now: a later month's rate needs one, this month's (which counts itself)
// two.  A refused deletion ends the list, the ones before it stay deleted.
TEST_F(OperSales, ARateIsDeletedOnlyWhileItsGroupKeepsARateInForce)
{
    const int64_t tFeb = LocalTime(2026, 2, 1);
    const int64_t tMar = LocalTime(2026, 3, 1);
    const int64_t tApr = LocalTime(2026, 4, 1);
    struct Case {
        const char* pszName;
        std::vector<int64_t> stored;  // group 1's dates
        int64_t tDeleted;
        bool bDeleted;
    };
    const Case cases[] = {
        {"this month's only rate", {tMar}, tMar, false},
        {"a later month's only rate", {tApr}, tApr, false},
        {"this month's with February's", {tFeb, tMar}, tMar, true},
        {"a later month's with this month's", {tMar, tApr}, tApr, true},
        {"a later month's with February's", {tFeb, tApr}, tApr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Exec("DELETE FROM group_commission; DELETE FROM qv_audit");
        for (const int64_t tDate : c.stored)
            Exec("INSERT INTO group_commission (group_id, effective_date, commission) VALUES (1, " +
                 std::to_string(tDate) + ", 0.1)");
        const GroupCommission_Response_Msg answer = Rates({Rate(1, c.tDeleted, 0)}, 0);
        EXPECT_EQ(Rows("SELECT count(*) FROM group_commission WHERE effective_date = " + std::to_string(c.tDeleted),
                       1),
                  c.bDeleted ? "0\n" : "1\n");
        if (c.bDeleted) {
            EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
            EXPECT_EQ(Rows("SELECT type, table_id FROM qv_audit", 2), "2|16\n");
        } else {
            EXPECT_TRUE(HasKey(answer.m_Error, "RODOZIRIZ_DELETE_COMMISION_ERR")) << answer.m_Error.m_sText;
            EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit", 1), "0\n");
        }
    }
    // Two deletions: the first goes, the second (now the only rate of its
    // group in force would be gone) is refused.
    Exec("DELETE FROM group_commission");
    Exec("INSERT INTO group_commission (group_id, effective_date, commission) VALUES (1, " + std::to_string(tFeb) +
         ", 0.1), (1, " + std::to_string(tApr) + ", 0.2), (2, " + std::to_string(tMar) + ", 0.3)");
    const GroupCommission_Response_Msg two = Rates({Rate(1, tApr, 0), Rate(2, tMar, 0)}, 0);
    EXPECT_TRUE(HasKey(two.m_Error, "RODOZIRIZ_DELETE_COMMISION_ERR"));
    EXPECT_EQ(Rows("SELECT group_id, effective_date FROM group_commission ORDER BY group_id", 2),
              "1|" + std::to_string(tFeb) + "\n2|" + std::to_string(tMar) + "\n");
}

// The list by group name and date; with a time, per group only the rate in
// force then, groups whose rates all start later left out.
TEST_F(OperSales, TheListWithATimeShowsEachGroupsRateInForce)
{
    const int64_t tFeb = LocalTime(2026, 2, 1);
    const int64_t tApr = LocalTime(2026, 4, 1);
    Exec("INSERT INTO group_commission (group_id, effective_date, commission, stype) VALUES (1, " +
         std::to_string(tFeb) + ", 0.1, 3), (1, " + std::to_string(tApr) + ", 0.2, 3), (2, " + std::to_string(tApr) +
         ", 0.3, 5)");
    struct Case {
        int64_t tAt;
        std::vector<std::string> expected;  // company, date
    };
    const Case cases[] = {
        {0, {"East Sales@" + std::to_string(tApr), "North Sales@" + std::to_string(tFeb),
             "North Sales@" + std::to_string(tApr)}},
        {FixedNow(), {"North Sales@" + std::to_string(tFeb)}},
        {tApr, {"East Sales@" + std::to_string(tApr), "North Sales@" + std::to_string(tApr)}},
        {tFeb - 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tAt);
        const GroupCommission_Response_Msg listed = Rates({}, 2, 0, c.tAt);
        ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
        std::vector<std::string> got;
        for (const GroupCommissionList& rate : listed.m_Items)
            got.push_back(RecordFieldText(rate.m_szCompany) + "@" + std::to_string(rate.m_nEffectiveDate));
        EXPECT_EQ(got, c.expected);
    }
    EXPECT_TRUE(HasKey(Rates({}, 3).m_Error, "QVERR_INVALID_OPERATION"));
    GroupCommission_Request_Msg noItems;
    CustomerSalesGroup_Response_Msg wrong;
    EXPECT_EQ(OperOnGroupCommission(nullptr, m_pManager.get(), &noItems, &wrong, 0), 0);
    EXPECT_TRUE(HasKey(wrong.m_Error, "QVERR_MISSING_PARAMETER"));
}

// The customers with their clients, representative and group: a customer
// without clients once with empty client fields; the filters.
TEST_F(OperSales, CustomersAreListedWithTheirClientsRepresentativeAndGroup)
{
    struct Case {
        const char* pszAccount;
        const char* pszSerial;
        int64_t nGroup;
        std::vector<std::string> expected;  // account/client/status/group/rep
    };
    const Case cases[] = {
        {"", "", 0, {"ACC1/C-1/1/1/Ann", "ACC1/C-2/3/1/Ann", "ACC2/C-3/1/2/Bob", "ACC3//0/1/Ann"}},
        {"", "", -1, {"ACC1/C-1/1/1/Ann", "ACC1/C-2/3/1/Ann", "ACC2/C-3/1/2/Bob", "ACC3//0/1/Ann"}},
        {"", "", 1, {"ACC1/C-1/1/1/Ann", "ACC1/C-2/3/1/Ann", "ACC3//0/1/Ann"}},
        {"ACC1", "", 0, {"ACC1/C-1/1/1/Ann", "ACC1/C-2/3/1/Ann"}},
        {"ACC3", "", 0, {}},
        {"", "C-3", 0, {"ACC2/C-3/1/2/Bob"}},
        {"ACC1", "C-3", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszAccount) + "/" + c.pszSerial + "/" + std::to_string(c.nGroup));
        CustomerSalesGroup_Request_Msg request;
        CopyRecordText(request.m_Header.m_szAccountNum, c.pszAccount);
        CopyRecordText(request.m_Header.m_szBoxSnum, c.pszSerial);
        request.m_Header.m_nGroupId = c.nGroup;
        CustomerSalesGroup_Response_Msg response;
        EXPECT_EQ(OperOnCustomerSalesGroup(nullptr, m_pManager.get(), &request, &response, 0), 0);
        ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        std::vector<std::string> got;
        for (const CustomerSalesGroupList& item : response.m_Items)
            got.push_back(RecordFieldText(item.m_szAccountNum) + "/" + RecordFieldText(item.m_szBoxSnum) + "/" +
                          std::to_string(item.m_nStatus) + "/" + std::to_string(item.m_nGroupId) + "/" +
                          RecordFieldText(item.m_szRepName));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected);
    }
    CustomerSalesGroup_Request_Msg request;
    CustomerSalesGroup_Response_Msg response;
    OperOnCustomerSalesGroup(nullptr, m_pManager.get(), &request, &response, 1);
    EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION"));
}

// The first set field names the customer; none set: the first row of the
// whole query; an unknown customer: an empty answer without an error.
TEST_F(OperSales, SalesInfoFollowsTheFirstFieldThatIsSet)
{
    struct Case {
        const char* pszName;
        const char* pszAccount;
        int64_t nAccountId;
        int64_t nClientId;
        const char* pszSerial;
        int64_t nRep;  // 0: an empty answer
    };
    const Case cases[] = {
        {"account number before the rest", "ACC2", 100, 1000, "C-1", 20},
        {"account id", "", 100, 2000, "C-3", 10},
        {"client id", "", 0, 2000, "C-1", 20},
        {"client serial", "", 0, 0, "C-3", 20},
        {"unknown client", "", 0, 9999, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        GetSalesInfo_Request_Msg request;
        CopyRecordText(request.m_Header.m_szAccountNum, c.pszAccount);
        request.m_Header.m_nAccountID = c.nAccountId;
        request.m_Header.m_nClientID = c.nClientId;
        CopyRecordText(request.m_Header.m_szBoxSnum, c.pszSerial);
        GetSalesInfo_Response_Msg response;
        EXPECT_EQ(OperOnGetSalesInfo(nullptr, m_pManager.get(), &request, &response, 0), 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Header.m_nRepId, c.nRep);
        if (c.nRep == 20) {
            EXPECT_EQ(response.m_Header.m_nGroupId, 2);
            EXPECT_EQ(RecordFieldText(response.m_Header.m_szRepName), "Bob");
            EXPECT_EQ(RecordFieldText(response.m_Header.m_szGroupCompany), "East Sales");
        }
    }
    GetSalesInfo_Request_Msg none;
    GetSalesInfo_Response_Msg first;
    OperOnGetSalesInfo(nullptr, m_pManager.get(), &none, &first, 0);
    EXPECT_EQ(first.m_Error.m_nNumber, 0);
    EXPECT_NE(first.m_Header.m_nRepId, 0);
}

// ---- over the wire

class OperSalesServer : public COperatorServerTest {
protected:
    template <class Response, class Request>
    Response Send(COperatorConsole& console, Request& request, int nOperation)
    {
        Response response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
};

// The account manager adds a rate for the first of next month and any
// operator lists it; the data operator's change is refused and writes
// nothing; psql reads the rate and its audit row.
TEST_F(OperSalesServer, AnAccountManagerSetsRatesAnyOperatorListsThemOthersChangeNothing)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO sale_groups (group_id, company_name, stype) VALUES (1, 'North Sales', 3);"
        "INSERT INTO sale_reps (rep_id, group_id, name) VALUES (10, 1, 'Ann');"
        "INSERT INTO customer (account_id, account_num, company_name, rep_id) VALUES (100, 'ACC1', 'Alpha', 10)"));
    COperatorConsole manager, data, viewer;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // The first of next month in the server's zone (the test's own).
    const time_t tNow = time(nullptr);
    struct tm parts {};
    localtime_r(&tNow, &parts);
    const int64_t tNext = LocalTime(parts.tm_year + 1900 + (parts.tm_mon == 11 ? 1 : 0),
                                    parts.tm_mon == 11 ? 1 : parts.tm_mon + 2, 1);
    GroupCommission_Request_Msg add;
    add.m_Items.push_back(Rate(1, tNext, 0.25));
    EXPECT_TRUE(HasKey(Send<GroupCommission_Response_Msg>(data, add, 1).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(Query("SELECT (SELECT count(*) FROM group_commission) + (SELECT count(*) FROM qv_audit)"), "0\n");
    const auto added = Send<GroupCommission_Response_Msg>(manager, add, 1);
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT group_id, effective_date, commission, stype, last_user FROM group_commission"),
              "1|" + std::to_string(tNext) + "|0.25|3|acctmgr\n");
    EXPECT_EQ(Query("SELECT userid, type, table_id, table_name FROM qv_audit"), "acctmgr|1|16|group_commission\n");

    GroupCommission_Request_Msg list;
    const auto listed = Send<GroupCommission_Response_Msg>(viewer, list, 2);
    ASSERT_EQ(listed.m_Items.size(), 1u) << listed.m_Error.m_sText;
    EXPECT_EQ(RecordFieldText(listed.m_Items[0].m_szCompany), "North Sales");
    GetSalesInfo_Request_Msg info;
    CopyRecordText(info.m_Header.m_szAccountNum, "ACC1");
    const auto sales = Send<GetSalesInfo_Response_Msg>(data, info, 0);
    EXPECT_EQ(sales.m_Header.m_nRepId, 10) << sales.m_Error.m_sText;
    CustomerSalesGroup_Request_Msg customers;
    EXPECT_EQ(Send<CustomerSalesGroup_Response_Msg>(viewer, customers, 0).m_Items.size(), 1u);
}

// GroupCommission against the server on its own clock, one case after
// another: the month rules, the deletion rule, an unknown group; each with
// the rates and audit rows psql reads afterwards.
TEST_F(OperSalesServer, GroupCommissionCases)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO sale_groups (group_id, company_name, stype) VALUES (1, 'North Sales', 3)"));
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    const time_t tNow = time(nullptr);
    struct tm parts {};
    localtime_r(&tNow, &parts);
    // The first of the month n months from now (LocalTime normalises).
    auto first = [&](int n, int nDay = 1) {
        return std::to_string(LocalTime(parts.tm_year + 1900, parts.tm_mon + 1 + n, nDay));
    };
    struct Case {
        const char* pszName;
        std::string sSetUp;
        int nOperation;
        int32_t nModify;
        std::vector<std::pair<int64_t, std::string>> rates;  // group, date
        const char* pszKey;
        std::string sRows;   // group|date|stype
        std::string sAudit;  // type a line
    };
    const std::string sOne = "INSERT INTO group_commission (group_id, effective_date, commission, stype) VALUES ";
    const std::vector<Case> cases = {
        {"the first of next month", "", 1, 0, {{1, first(1)}}, nullptr, "1|" + first(1) + "|3\n", "1\n"},
        {"the second of next month", "", 1, 0, {{1, first(1, 2)}}, "RODOZIRIZ_EFFECTIVE_DATE_FIRST_DAY_ERR", "", ""},
        {"the first of last month, added", "", 1, 0, {{1, first(-1)}}, "RODOZIRIZ_EFFECTIVE_DATE_ERR", "", ""},
        {"the first of last month, changed", sOne + "(1, " + first(-1) + ", 0.1, 3)", 1, 1, {{1, first(-1)}},
         "RODOZIRIZ_USED_SETTINGS_ERR", "1|" + first(-1) + "|3\n", ""},
        {"the first of this month, changed", sOne + "(1, " + first(0) + ", 0.1, 3)", 1, 1, {{1, first(0)}}, nullptr,
         "1|" + first(0) + "|0\n", "3\n"},
        {"next month's only rate deleted", sOne + "(1, " + first(1) + ", 0.1, 3)", 0, 0, {{1, first(1)}},
         "RODOZIRIZ_DELETE_COMMISION_ERR", "1|" + first(1) + "|3\n", ""},
        {"next month's rate deleted, last month's in force",
         sOne + "(1, " + first(-1) + ", 0.1, 3), (1, " + first(1) + ", 0.1, 3)", 0, 0, {{1, first(1)}}, nullptr,
         "1|" + first(-1) + "|3\n", "2\n"},
        {"an unknown group after a known one", "", 1, 0, {{1, first(2)}, {77, first(2)}, {1, first(3)}},
         "QVERR_FAIL_GET_SALESREP_INFO", "1|" + first(2) + "|3\n", "1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(m_Install.Database().Exec("DELETE FROM group_commission; DELETE FROM qv_audit;" + c.sSetUp));
        GroupCommission_Request_Msg request;
        request.m_Header.m_nModify = c.nModify;
        for (const auto& [nGroup, sDate] : c.rates)
            request.m_Items.push_back(Rate(nGroup, std::stoll(sDate), 0.2));
        const auto answer = Send<GroupCommission_Response_Msg>(manager, request, c.nOperation);
        if (c.pszKey == nullptr)
            EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        else
            EXPECT_TRUE(HasKey(answer.m_Error, c.pszKey)) << answer.m_Error.m_sText;
        EXPECT_EQ(Query("SELECT group_id, effective_date, stype FROM group_commission ORDER BY effective_date"),
                  c.sRows);
        EXPECT_EQ(Query("SELECT type FROM qv_audit WHERE table_id = 16 AND userid = 'acctmgr' ORDER BY id"),
                  c.sAudit);
    }
}

}  // namespace

}  // namespace opersales_pg
