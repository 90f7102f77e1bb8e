// The sales groups, their representatives and the group commission report
// (SaleGroup, SalesRep, SalesGroupsReport): the report's body called
// directly over shadowed tables in Europe/Berlin across month and year ends
// and the spring clock change; then the groups and representatives over the
// wire against the real server, with psql reading rows and audit rows, and
// a failing statement (a trigger of the test's) after each step of a
// group's add and delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "common/timezone.h"
#include "ombrixapi/operator/billingreportmessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "qvsystem/operator/billing/opersalegroup.h"
#include "qvsystem/operator/billing/opersalesrep.h"
#include "qvsystem/operator/billing/salegroupreport.h"
#include "serv/clnt/recordtext.h"
#include "util/datetime.h"

namespace opersalegroups_pg {

namespace {

// ---- the month rule

TEST(SaleGroupMonth, TwoTimesShareALocalMonthOnlyWithYearAndMonthInTheServersZone)
{
    CScopedTimeZone zone("Europe/Berlin");
    struct Case {
        const char* pszName;
        int64_t tFirst;
        int64_t tSecond;
        bool bSame;
    };
    const Case cases[] = {
        {"31 January and 1 February", LocalTime(2026, 1, 31, 23, 59, 59), LocalTime(2026, 2, 1), false},
        {"March of two years", LocalTime(2025, 3, 10), LocalTime(2026, 3, 10), false},
        {"1 and 31 January", LocalTime(2026, 1, 1), LocalTime(2026, 1, 31, 23, 59, 59), true},
        // 00:30 on 1 January in Berlin is still 31 December in UTC.
        {"New Year's first half hour and 31 December", LocalTime(2026, 1, 1, 0, 30), LocalTime(2025, 12, 31, 12),
         false},
        {"New Year's first half hour and 2 January", LocalTime(2026, 1, 1, 0, 30), LocalTime(2026, 1, 2), true},
        // Across the spring change (29 March 2026, 02:00 -> 03:00).
        {"before and after the clock change", LocalTime(2026, 3, 29, 1, 30), LocalTime(2026, 3, 29, 3, 30), true},
        // 00:30 on 1 April in Berlin is 31 March 22:30 in UTC.
        {"1 April 00:30 and 31 March", LocalTime(2026, 4, 1, 0, 30), LocalTime(2026, 3, 31, 12), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(IsSameLocalMonth(c.tFirst, c.tSecond), c.bSame);
        EXPECT_EQ(IsSameLocalMonth(c.tSecond, c.tFirst), c.bSame);
    }
}

// Codes the bodies do not serve are refused before anything is read.
TEST(SaleGroupBodies, OtherOperationCodesAreRefused)
{
    for (const int nOperation : {-1, 6, 7}) {
        SaleGroup_Request_Msg request;
        SaleGroup_Response_Msg response;
        EXPECT_EQ(OperOnSaleGroup(nullptr, nullptr, &request, &response, nOperation), 0);
        EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
    }
    for (const int nOperation : {-1, 5}) {
        SalesRep_Request_Msg request;
        SalesRep_Response_Msg response;
        EXPECT_EQ(OperOnSalesRep(nullptr, nullptr, &request, &response, nOperation), 0);
        EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
    }
}

// ---- the report's body

class SaleGroupReport : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"sale_groups", "countries", "group_commission", "head_inv"})
            ShadowTable(pszTable);
        Exec("INSERT INTO sale_groups (group_id, company_name, addr1, addr2, city, prov_state, postal_zip, country, "
             "phone, email_addr) VALUES (5, 'North Sales', 'Main St 1', 'Floor 2', 'Hamburg', 'HH', '20095', 'DE', "
             "'+49 40 1', 'north@example.com'), (6, 'East Sales', '', '', '', '', '', 'XX', '', '')");
        Exec("INSERT INTO countries (country_code, country_name) VALUES ('DE', 'Germany')");
        Exec("INSERT INTO group_commission (group_id, effective_date, commission, stype) VALUES (5, " +
             std::to_string(LocalTime(2025, 12, 1)) + ", 0.1, 0), (5, " + std::to_string(LocalTime(2026, 1, 1)) +
             ", 0.2, 1)");
        // January 2026: Ann sells Alpha (invoiced together) and Beta (per
        // client, one client without a scale); Bob sells Delta and Gamma
        // (account lines only, Gamma with a client line without a scale)
        // and Zeta (per client, its line at New Year's first half hour).
        const int64_t tJan = LocalTime(2026, 1, 20, 12);
        Line(101, tJan, "Ann", "", "A1", "Alpha", 1, 0);
        Line(102, tJan, "Ann", "C1", "A1", "Alpha", 1, 3);
        Line(103, tJan, "Ann", "C2", "A1", "Alpha", 1, 3);
        Line(201, tJan, "Ann", "", "B1", "Beta", 0, 0);
        Line(202, tJan, "Ann", "C3", "B1", "Beta", 0, 2);
        Line(203, tJan, "Ann", "C4", "B1", "Beta", 0, 0);
        Line(401, tJan, "Bob", nullptr, "D1", "Delta", 0, 0);
        Line(301, tJan, "Bob", "", "G1", "Gamma", 0, 0);
        Line(302, tJan, "Bob", "C9", "G1", "Gamma", 0, 0);
        Line(502, LocalTime(2026, 1, 1, 0, 30), "Bob", "C7", "Z1", "Zeta", 0, 1);
        // The neighbouring months and years.
        Line(501, LocalTime(2025, 12, 31, 23, 30), "Bob", "C7", "Z1", "Zeta", 0, 1);
        Line(503, LocalTime(2026, 2, 1), "Bob", "C8", "Z1", "Zeta", 0, 1);
        Line(504, LocalTime(2025, 1, 15), "Bob", "C8", "Z1", "Zeta", 0, 1);
        Line(601, LocalTime(2026, 3, 29, 3, 30), "Bob", "C7", "Z1", "Zeta", 0, 1);
        Line(602, LocalTime(2026, 4, 1, 0, 30), "Bob", "C7", "Z1", "Zeta", 0, 1);
        Line(603, LocalTime(2025, 3, 15), "Bob", "C7", "Z1", "Zeta", 0, 1);
        // Another group's line of January.
        Exec("INSERT INTO head_inv (invoice_num, to_date, s_group_id, b_qvbox_snum, sc_scale_id) VALUES (701, " +
             std::to_string(tJan) + ", 6, 'C1', 1)");
    }
    // One invoice line of group 5; a null client number is stored as NULL.
    void Line(int nNumber, int64_t tTo, const char* pszRep, const char* pszClient, const char* pszAccount,
              const char* pszCompany, int nConsolidation, int nScale)
    {
        Exec("INSERT INTO head_inv (invoice_num, to_date, s_group_id, s_name, subtotal, b_qvbox_snum, b_account_num, "
             "c_company_name, currency, currency_pos, consolidation, l_name, sc_scale_id) VALUES (" +
             std::to_string(nNumber) + ", " + std::to_string(tTo) + ", 5, '" + pszRep + "', " +
             std::to_string(nNumber) + ".5, " + (pszClient == nullptr ? "NULL" : "'" + std::string(pszClient) + "'") +
             ", '" + pszAccount + "', '" + pszCompany + "', 'EUR', 1, " + std::to_string(nConsolidation) +
             ", 'Berlin', " + std::to_string(nScale) + ")");
    }
    SalesGroupsReport_Response_Msg Report(int64_t tAt, int64_t nGroup, int nOperation = 0)
    {
        SalesGroupsReport_Request_Msg request;
        request.m_Header.m_nDate = tAt;
        request.m_Header.m_nGroupId = nGroup;
        SalesGroupsReport_Response_Msg response;
        EXPECT_EQ(OperOnSalesGroupsReport(nullptr, nullptr, &request, &response, nOperation), 0);
        return response;
    }
    static std::string Numbers(const SalesGroupsReport_Response_Msg& response)
    {
        std::string sNumbers;
        for (const SalesGroupsReportList& line : response.m_Items)
            sNumbers += (sNumbers.empty() ? "" : ",") + std::to_string(line.m_nInvoiceNum);
        return sNumbers;
    }

    CScopedTimeZone m_Zone{"Europe/Berlin"};
};

// Which lines a month lists, in which order, and the rate in force one
// second after the report time: a consolidated account's line after its
// client lines, a per-client account's before the next client line, client
// lines without a scale left out without releasing a held account line;
// the months' ends in local time, not in UTC.
TEST_F(SaleGroupReport, EachMonthListsItsLinesInOrderWithTheRateInForce)
{
    struct Case {
        const char* pszName;
        int64_t tAt;
        const char* pszNumbers;
        double dCommission;
        int32_t nType;
    };
    const Case cases[] = {
        {"January 2026", LocalTime(2026, 1, 1), "102,103,101,201,202,401,301,502", 0.2, 1},
        {"January 2026, its last second", LocalTime(2026, 1, 31, 23, 59, 59), "102,103,101,201,202,401,301,502", 0.2,
         1},
        {"December 2025", LocalTime(2025, 12, 10), "501", 0.1, 0},
        // One second before the January rate: the month is December's, the
        // rate already January's.
        {"December 2025, its last second", LocalTime(2026, 1, 1) - 1, "501", 0.2, 1},
        {"November 2025, no rate yet", LocalTime(2025, 11, 10), "", 0.0, 0},
        {"February 2026", LocalTime(2026, 2, 14), "503", 0.2, 1},
        {"March 2026, across the clock change", LocalTime(2026, 3, 29, 12), "601", 0.2, 1},
        {"April 2026", LocalTime(2026, 4, 1), "602", 0.2, 1},
        {"March 2025", LocalTime(2025, 3, 1), "603", 0.0, 0},
        {"January 2025", LocalTime(2025, 1, 31), "504", 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const SalesGroupsReport_Response_Msg report = Report(c.tAt, 5);
        ASSERT_EQ(report.m_Error.m_nNumber, 0) << report.m_Error.m_sText;
        EXPECT_EQ(Numbers(report), c.pszNumbers);
        EXPECT_DOUBLE_EQ(report.m_Header.m_dCommission, c.dCommission);
        EXPECT_EQ(report.m_Header.m_nCommissionType, c.nType);
    }
}

// The address block with the country's name, every field of a line, and
// the fields the body leaves alone.
TEST_F(SaleGroupReport, TheAnswerCarriesTheGroupsAddressAndEachLinesColumns)
{
    const SalesGroupsReport_Response_Msg report = Report(LocalTime(2026, 1, 15), 5);
    ASSERT_EQ(report.m_Error.m_nNumber, 0) << report.m_Error.m_sText;
    const SalesGroupsReportResp& h = report.m_Header;
    EXPECT_EQ(RecordFieldText(h.m_szCompanyName) + "|" + RecordFieldText(h.m_szAddress1) + "|" +
                  RecordFieldText(h.m_szAddress2) + "|" + RecordFieldText(h.m_szCity) + "|" +
                  RecordFieldText(h.m_szProvince) + "|" + RecordFieldText(h.m_szPostalCode) + "|" +
                  RecordFieldText(h.m_szPhone) + "|" + RecordFieldText(h.m_szEmail) + "|" +
                  RecordFieldText(h.m_szCountryName),
              "North Sales|Main St 1|Floor 2|Hamburg|HH|20095|+49 40 1|north@example.com|Germany");
    EXPECT_EQ(RecordFieldText(h.m_szField1) + RecordFieldText(h.m_szField18), "");
    EXPECT_EQ(h.m_nField19, 0);
    ASSERT_EQ(report.m_Items.size(), 8u);
    const SalesGroupsReportList& line = report.m_Items[4];
    EXPECT_EQ(RecordFieldText(line.m_szSalesRepName) + "|" + std::to_string(line.m_dSubtotal) + "|" +
                  RecordFieldText(line.m_szBoxSnum) + "|" + RecordFieldText(line.m_szAccountNum) + "|" +
                  RecordFieldText(line.m_szCustomerCompanyName) + "|" + line.m_sCurrency + "|" +
                  std::to_string(line.m_nCurrencyPos) + "|" + std::to_string(line.m_nConsolidation) + "|" +
                  std::to_string(line.m_nInvoiceNum) + "|" + RecordFieldText(line.m_szLocationName),
              "Ann|202.500000|C3|B1|Beta|EUR|1|0|202|Berlin");
    // A country code without a name stays the code.
    EXPECT_EQ(RecordFieldText(Report(LocalTime(2026, 1, 15), 6).m_Header.m_szCountryName), "XX");
}

// An unknown group: an empty block, no rate, no lines; another operation
// code: refused, nothing listed.
TEST_F(SaleGroupReport, AnUnknownGroupGivesAnEmptyReportAndOtherOperationsAreRefused)
{
    const SalesGroupsReport_Response_Msg unknown = Report(LocalTime(2026, 1, 15), 77);
    EXPECT_EQ(unknown.m_Error.m_nNumber, 0) << unknown.m_Error.m_sText;
    EXPECT_EQ(RecordFieldText(unknown.m_Header.m_szCompanyName) + RecordFieldText(unknown.m_Header.m_szCountryName),
              "");
    EXPECT_EQ(unknown.m_Header.m_dCommission, 0.0);
    EXPECT_EQ(unknown.m_Header.m_nCommissionType, 0);
    EXPECT_TRUE(unknown.m_Items.empty());
    for (const int nOperation : {1, 2}) {
        const SalesGroupsReport_Response_Msg refused = Report(LocalTime(2026, 1, 15), 5, nOperation);
        EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
        EXPECT_TRUE(refused.m_Items.empty());
        EXPECT_EQ(RecordFieldText(refused.m_Header.m_szCompanyName), "");
    }
}

// With only account-level lines, each is listed once, in query order.
TEST_F(SaleGroupReport, AccountLinesAloneAreEachListedOnce)
{
    Exec("DELETE FROM head_inv");
    const int64_t tMay = LocalTime(2026, 5, 10);
    Line(11, tMay, "Ann", "", "A1", "Alpha", 1, 0);
    Line(12, tMay, "Ann", "", "B1", "Beta", 0, 0);
    Line(13, tMay, "Bob", "", "A2", "Alpha", 0, 0);
    EXPECT_EQ(Numbers(Report(tMay, 5)), "11,12,13");
}

// ---- over the wire

class SaleGroupServer : public COperatorServerTest {
protected:
    template <class Response, class Request>
    Response Send(COperatorConsole& console, Request& request, int nOperation)
    {
        Response response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    static SaleGroupList Group(const char* pszName, int32_t nType = 0)
    {
        SaleGroupList group;
        CopyRecordText(group.m_szCompanyName, pszName);
        CopyRecordText(group.m_szAddress1, "Main St 1");
        CopyRecordText(group.m_szCity, "Hamburg");
        CopyRecordText(group.m_szCountry, "DE");
        CopyRecordText(group.m_szContact, "Eve");
        CopyRecordText(group.m_szEmail, "sales@example.com");
        CopyRecordText(group.m_szWebSid, "V123456789");
        group.m_nType = nType;
        group.m_nScaleId = 4;
        group.m_nFlags = 9;
        return group;
    }
    SaleGroup_Response_Msg AddGroup(COperatorConsole& console, const SaleGroupList& group)
    {
        SaleGroup_Request_Msg request;
        request.m_Items.push_back(group);
        return Send<SaleGroup_Response_Msg>(console, request, 0);
    }
    SaleGroup_Response_Msg GroupRequest(COperatorConsole& console, int64_t nGroupId, int nOperation)
    {
        SaleGroup_Request_Msg request;
        request.m_Header.m_nGroupId = nGroupId;
        return Send<SaleGroup_Response_Msg>(console, request, nOperation);
    }
    // Every row the sale-group requests write, for "nothing changed" checks.
    std::string Snapshot()
    {
        return Query("SELECT 'g', group_id, company_name FROM sale_groups UNION ALL "
                     "SELECT 'r', rep_id, name FROM sale_reps UNION ALL "
                     "SELECT 'c', group_id, commission::text FROM group_commission UNION ALL "
                     "SELECT 'a', table_id, remark FROM qv_audit ORDER BY 1, 2, 3");
    }
    bool Exec(const std::string& sSQL) { return m_Install.Database().Exec(sSQL); }
};

// Adding a group stores it with its in-house representative and its first
// rate (the business default in force now: group or broker commission by
// type, 0.0 without one), each with its audit row; a taken name and a
// viewer are refused with nothing written; the list and a changed group.
TEST_F(SaleGroupServer, AddingAGroupMakesItsInHouseRepresentativeAndFirstRate)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager, viewer;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const int64_t tNow = static_cast<int64_t>(std::time(nullptr));
    ASSERT_TRUE(Exec("INSERT INTO business_parms (effective_date, group_commission, broker_commission) VALUES (" +
                     std::to_string(tNow - 86400 * 30) + ", 0.01, 0.02), (" + std::to_string(tNow - 600) +
                     ", 0.05, 0.07), (" + std::to_string(tNow + 86400) + ", 0.9, 0.9)"));
    const std::string sMonth = std::to_string(GetStartOfMonthMonthsAgo(0));

    const auto refused = AddGroup(viewer, Group("North Sales"));
    EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_Error.m_sText;
    EXPECT_EQ(Snapshot(), "");

    struct Case {
        const char* pszName;
        int32_t nType;
        const char* pszRate;
    };
    const Case cases[] = {{"North Sales", 0, "0.05"}, {"Broker Sales", 2, "0.07"}};
    std::vector<int64_t> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const auto added = AddGroup(manager, Group(c.pszName, c.nType));
        ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
        ASSERT_GT(added.m_Header.m_nGroupId, 0);
        const std::string sId = std::to_string(added.m_Header.m_nGroupId);
        ids.push_back(added.m_Header.m_nGroupId);
        EXPECT_EQ(Query("SELECT company_name, addr1, city, country, contact, stype, email_addr, scale_id, flag, "
                        "web_sid, branding FROM sale_groups WHERE group_id = " + sId),
                  std::string(c.pszName) + "|Main St 1|Hamburg|DE|Eve|" + std::to_string(c.nType) +
                      "|sales@example.com|4|9|V123456789|\n");
        EXPECT_EQ(Query("SELECT name, sales_flag FROM sale_reps WHERE group_id = " + sId), "In-house|1\n");
        EXPECT_EQ(Query("SELECT effective_date, stype, last_user, commission FROM group_commission WHERE group_id = " +
                        sId),
                  sMonth + "|" + std::to_string(c.nType) + "|acctmgr|" + c.pszRate + "\n");
        EXPECT_EQ(Query("SELECT userid, type, table_id, table_name FROM qv_audit WHERE remark LIKE '%group_id=''" +
                        sId + "''%' ORDER BY id"),
                  "acctmgr|1|1|sale_groups\nacctmgr|1|2|sale_reps\nacctmgr|1|16|group_commission\n");
    }
    EXPECT_NE(ids[0], ids[1]);

    // A taken name is refused with nothing written.
    const std::string sBefore = Snapshot();
    EXPECT_TRUE(HasKey(AddGroup(manager, Group("North Sales")).m_Error, "QVERR_DUPLICATE_COMPANYNAME"));
    EXPECT_EQ(Snapshot(), sBefore);

    // Without a business default the rate is 0.0.
    ASSERT_TRUE(Exec("DELETE FROM business_parms"));
    const auto plain = AddGroup(manager, Group("Plain Sales"));
    ASSERT_EQ(plain.m_Error.m_nNumber, 0) << plain.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT effective_date, commission FROM group_commission WHERE group_id = " +
                    std::to_string(plain.m_Header.m_nGroupId)),
              sMonth + "|0\n");

    // No item: refused.
    SaleGroup_Request_Msg empty;
    EXPECT_TRUE(HasKey(Send<SaleGroup_Response_Msg>(manager, empty, 0).m_Error, "QVERR_MISSING_PARAMETER"));
}

// Changes: a group keeps its own name, another's is refused; the contact
// change leaves the name, type, scale, flags, web id and branding alone;
// the list of all or one group ("Default" for an empty branding); a fresh
// web id that nothing stores; other codes refused.
TEST_F(SaleGroupServer, GroupsAreChangedListedAndGetFreshWebIds)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager, viewer;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    ASSERT_TRUE(Exec("INSERT INTO sale_groups (group_id, company_name, stype, scale_id, flag, web_sid, branding) "
                     "VALUES (1, 'North Sales', 0, 4, 9, 'V000000001', 'acme'), (2, 'East Sales', 0, 0, 0, '', '')"));

    SaleGroupList north = Group("North Sales", 3);
    north.m_nGroupId = 1;
    CopyRecordText(north.m_szBranding, "acme");
    SaleGroup_Request_Msg modify;
    modify.m_Items.push_back(north);
    const auto kept = Send<SaleGroup_Response_Msg>(manager, modify, 2);
    EXPECT_EQ(kept.m_Error.m_nNumber, 0) << kept.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT company_name, city, stype, web_sid FROM sale_groups WHERE group_id = 1"),
              "North Sales|Hamburg|3|V123456789\n");
    EXPECT_EQ(Query("SELECT userid, type, table_id FROM qv_audit"), "acctmgr|3|1\n");

    modify.m_Items[0].m_nGroupId = 2;
    const std::string sBefore = Snapshot();
    EXPECT_TRUE(HasKey(Send<SaleGroup_Response_Msg>(manager, modify, 2).m_Error, "QVERR_DUPLICATE_COMPANYNAME"));
    EXPECT_TRUE(
        HasKey(Send<SaleGroup_Response_Msg>(viewer, modify, 2).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(Snapshot(), sBefore);

    // The contact change, named "North Sales" for group 2 with other type,
    // scale, flags, web id and branding: only the address fields change.
    const auto contact = Send<SaleGroup_Response_Msg>(manager, modify, 3);
    EXPECT_EQ(contact.m_Error.m_nNumber, 0) << contact.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT company_name, addr1, city, country, contact, email_addr, stype, scale_id, flag, web_sid, "
                    "branding FROM sale_groups WHERE group_id = 2"),
              "East Sales|Main St 1|Hamburg|DE|Eve|sales@example.com|0|0|0||\n");

    const auto all = GroupRequest(viewer, 0, 4);
    ASSERT_EQ(all.m_Error.m_nNumber, 0) << all.m_Error.m_sText;
    std::vector<std::string> listed;
    for (const SaleGroupList& group : all.m_Items)
        listed.push_back(std::to_string(group.m_nGroupId) + "|" + RecordFieldText(group.m_szCompanyName) + "|" +
                         RecordFieldText(group.m_szBranding));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"1|North Sales|acme", "2|East Sales|Default"}));
    const auto one = GroupRequest(viewer, 2, 4);
    ASSERT_EQ(one.m_Items.size(), 1u) << one.m_Error.m_sText;
    EXPECT_EQ(RecordFieldText(one.m_Items[0].m_szCity), "Hamburg");

    const auto webId = GroupRequest(viewer, 2, 5);
    ASSERT_EQ(webId.m_Error.m_nNumber, 0) << webId.m_Error.m_sText;
    EXPECT_EQ(webId.m_Header.m_nGroupId, 2);
    const std::string sWebId = RecordFieldText(webId.m_Header.m_szField2);
    ASSERT_EQ(sWebId.size(), 10u);
    EXPECT_EQ(sWebId[0], 'V');
    for (size_t i = 1; i < sWebId.size(); ++i)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(sWebId[i]))) << sWebId;
    EXPECT_EQ(Query("SELECT count(*) FROM sale_groups WHERE web_sid = '" + sWebId + "'"), "0\n");

}

// A group goes with its in-house representative (the group's audit row,
// none for the representative); a further representative or a customer sold
// by the in-house one keeps it, with nothing changed.
TEST_F(SaleGroupServer, AGroupIsDeletedWithItsInHouseRepresentativeUnlessItIsInUse)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager, data;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(Exec("INSERT INTO sale_groups (group_id, company_name) VALUES (1, 'North'), (2, 'East'), (3, 'West');"
                     "INSERT INTO sale_reps (rep_id, group_id, name, sales_flag) VALUES (10, 1, 'In-house', 1), "
                     "(11, 1, 'Ann', 0), (20, 2, 'In-house', 1), (30, 3, 'In-house', 1);"
                     "INSERT INTO customer (account_id, account_num, company_name, rep_id) VALUES "
                     "(100, 'ACC1', 'Alpha', 20)"));
    struct Case {
        int64_t nGroupId;
        const char* pszKey;
    };
    const Case refusals[] = {{1, "QVERR_VARREF_HAS_REPS"}, {2, "QVERR_VARREF_IN_USE"}};
    const std::string sBefore = Snapshot();
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.nGroupId);
        EXPECT_TRUE(HasKey(GroupRequest(manager, c.nGroupId, 1).m_Error, c.pszKey));
    }
    EXPECT_TRUE(HasKey(GroupRequest(data, 3, 1).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(Snapshot(), sBefore);

    const auto deleted = GroupRequest(manager, 3, 1);
    EXPECT_EQ(deleted.m_Error.m_nNumber, 0) << deleted.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT count(*) FROM sale_groups WHERE group_id = 3"), "0\n");
    EXPECT_EQ(Query("SELECT count(*) FROM sale_reps WHERE group_id = 3"), "0\n");
    EXPECT_EQ(Query("SELECT userid, type, table_id, remark FROM qv_audit"),
              "acctmgr|2|1|Delete: group_id='3', company_name='West'\n");
}

// A failing statement after each step of an add and of a delete: the error
// reaches the console and no row of the request stays, nor an audit row.
TEST_F(SaleGroupServer, AFailureAtAnyStepOfAnAddOrDeleteLeavesNothing)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    // Ids far above those the director hands out in this run.
    ASSERT_TRUE(Exec("INSERT INTO sale_groups (group_id, company_name) VALUES (9001, 'North');"
                     "INSERT INTO sale_reps (rep_id, group_id, name, sales_flag) VALUES (9010, 9001, 'In-house', 1);"
                     "CREATE FUNCTION test_fail_step() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                     "RAISE EXCEPTION 'injected failure'; END $$"));
    struct Case {
        const char* pszStep;
        const char* pszTrigger;  // the trigger's table, timing and condition
        int nOperation;
    };
    const Case cases[] = {
        {"add: the group", "BEFORE INSERT ON sale_groups FOR EACH ROW", 0},
        {"add: the group's audit row", "BEFORE INSERT ON qv_audit FOR EACH ROW WHEN (NEW.table_id = 1)", 0},
        {"add: the representative", "BEFORE INSERT ON sale_reps FOR EACH ROW", 0},
        {"add: the representative's audit row", "BEFORE INSERT ON qv_audit FOR EACH ROW WHEN (NEW.table_id = 2)", 0},
        {"add: the rate", "BEFORE INSERT ON group_commission FOR EACH ROW", 0},
        {"add: the rate's audit row", "BEFORE INSERT ON qv_audit FOR EACH ROW WHEN (NEW.table_id = 16)", 0},
        {"add: after the last step", "AFTER INSERT ON qv_audit FOR EACH ROW WHEN (NEW.table_id = 16)", 0},
        {"delete: the representative", "BEFORE DELETE ON sale_reps FOR EACH ROW", 1},
        {"delete: the group's audit row", "BEFORE INSERT ON qv_audit FOR EACH ROW WHEN (NEW.table_id = 1)", 1},
        {"delete: the group", "BEFORE DELETE ON sale_groups FOR EACH ROW", 1},
        {"delete: after the last step", "AFTER DELETE ON sale_groups FOR EACH ROW", 1},
    };
    const std::string sBefore = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszStep);
        ASSERT_TRUE(Exec(std::string("CREATE TRIGGER test_fail ") + c.pszTrigger +
                         " EXECUTE FUNCTION test_fail_step()"));
        const std::string sTable = std::string(c.pszTrigger).substr(std::string(c.pszTrigger).find(" ON ") + 4);
        const auto answer = c.nOperation == 0 ? AddGroup(manager, Group("South")) : GroupRequest(manager, 9001, 1);
        EXPECT_EQ(answer.m_Error.m_nType, 0x304) << answer.m_Error.m_sText;
        EXPECT_NE(answer.m_Error.m_sText.find("injected failure"), std::string::npos) << answer.m_Error.m_sText;
        EXPECT_EQ(Snapshot(), sBefore);
        ASSERT_TRUE(Exec("DROP TRIGGER test_fail ON " + sTable.substr(0, sTable.find(' '))));
    }
    // Without a trigger both go through.
    const auto added = AddGroup(manager, Group("South"));
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT count(*) FROM sale_reps WHERE group_id = " + std::to_string(added.m_Header.m_nGroupId)),
              "1\n");
    EXPECT_EQ(GroupRequest(manager, 9001, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT count(*) FROM sale_groups WHERE group_id = 9001"), "0\n");
}

// ---- representatives

SalesRepList Rep(const char* pszName, int64_t nGroupId, int64_t nRepId = 0)
{
    SalesRepList rep;
    CopyRecordText(rep.m_szName, pszName);
    rep.m_nGroupId = nGroupId;
    rep.m_nRepId = nRepId;
    return rep;
}

// Adding one representative (names unique within a group only), renaming
// in a loop that stops at the first collision, deleting unless a customer
// names it (the in-house one too), the lists; the viewer lists but changes
// nothing.
TEST_F(SaleGroupServer, RepresentativesAreAddedRenamedDeletedAndListed)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager, viewer;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    ASSERT_TRUE(Exec("INSERT INTO sale_groups (group_id, company_name) VALUES (1, 'North'), (2, 'East');"
                     "INSERT INTO sale_reps (rep_id, group_id, name, sales_flag) VALUES (10, 1, 'In-house', 1), "
                     "(11, 1, 'Ann', 0), (20, 2, 'In-house', 1), (90, 9, 'Orphan', 0);"
                     "INSERT INTO customer (account_id, account_num, company_name, rep_id) VALUES "
                     "(100, 'ACC1', 'Alpha', 11)"));
    const auto send = [&](COperatorConsole& console, const std::vector<SalesRepList>& reps, int nOperation,
                          int64_t nRepId = 0, int64_t nGroupId = 0) {
        SalesRep_Request_Msg request;
        request.m_Header.m_nRepId = nRepId;
        request.m_Header.m_nGroupId = nGroupId;
        for (const SalesRepList& rep : reps)
            request.m_Items.push_back(rep);
        return Send<SalesRep_Response_Msg>(console, request, nOperation);
    };
    const std::string sBefore = Snapshot();
    struct Refusal {
        const char* pszName;
        std::vector<SalesRepList> reps;
        const char* pszKey;
    };
    const Refusal refusals[] = {
        {"no item", {}, "QVERR_MISSING_PARAMETER"},
        {"two items", {Rep("Bob", 1), Rep("Cy", 1)}, "QVERR_MISSING_PARAMETER"},
        {"a name of the group", {Rep("Ann", 1)}, "QVERR_DUPLICATE_SALESREP"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.pszName);
        EXPECT_TRUE(HasKey(send(manager, r.reps, 0).m_Error, r.pszKey));
    }
    EXPECT_TRUE(HasKey(send(viewer, {Rep("Bob", 1)}, 0).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(Snapshot(), sBefore);

    // Ann of another group is welcome.
    const auto added = send(manager, {Rep("Ann", 2)}, 0);
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    const std::string sNew = std::to_string(added.m_Header.m_nField1);
    EXPECT_EQ(Query("SELECT group_id, name, sales_flag FROM sale_reps WHERE rep_id = " + sNew), "2|Ann|0\n");
    EXPECT_EQ(Query("SELECT userid, type, table_id, remark FROM qv_audit"),
              "acctmgr|1|2|Insert: rep_id='" + sNew + "', group_id='2', name='Ann'\n");

    // Renames: its own name passes; the second of three collides, so only
    // the first is renamed.
    const auto same = send(manager, {Rep("Ann", 1, 11)}, 2);
    EXPECT_EQ(same.m_Error.m_nNumber, 0) << same.m_Error.m_sText;
    const auto renamed =
        send(manager, {Rep("Anna", 1, 11), Rep("Anna", 1, 10), Rep("Zed", 2, 20)}, 2);
    EXPECT_TRUE(HasKey(renamed.m_Error, "QVERR_DUPLICATE_SALESREP")) << renamed.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT rep_id, name FROM sale_reps WHERE rep_id IN (10, 11, 20) ORDER BY rep_id"),
              "10|In-house\n11|Anna\n20|In-house\n");

    // Lists: every representative whose group exists, with its company;
    // one group's with a blank; one representative.
    const auto all = send(viewer, {}, 3);
    ASSERT_EQ(all.m_Error.m_nNumber, 0) << all.m_Error.m_sText;
    std::vector<std::string> listed;
    for (const SalesRepList& rep : all.m_Items)
        listed.push_back(std::to_string(rep.m_nRepId) + "|" + RecordFieldText(rep.m_szName) + "|" +
                         std::to_string(rep.m_nGroupId) + "|" + RecordFieldText(rep.m_szGroupCompanyName) + "|" +
                         std::to_string(rep.m_nSalesFlag));
    std::vector<std::string> expected = {"10|In-house|1|North|1", "11|Anna|1|North|0", "20|In-house|2|East|1",
                                         sNew + "|Ann|2|East|0"};
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    const auto east = send(viewer, {}, 3, 0, 2);
    ASSERT_EQ(east.m_Items.size(), 2u) << east.m_Error.m_sText;
    EXPECT_EQ(RecordFieldText(east.m_Items[0].m_szGroupCompanyName), " ");
    EXPECT_EQ(send(viewer, {}, 3, 0, 9).m_Items.size(), 1u);
    const auto one = send(viewer, {}, 4, 11);
    ASSERT_EQ(one.m_Items.size(), 1u) << one.m_Error.m_sText;
    EXPECT_EQ(RecordFieldText(one.m_Items[0].m_szName) + "|" + std::to_string(one.m_Items[0].m_nGroupId) + "|" +
                  RecordFieldText(one.m_Items[0].m_szGroupCompanyName),
              "Anna|1|");

    // Deletes: a representative a customer names stays; the in-house one
    // goes when no customer names it.
    EXPECT_TRUE(HasKey(send(manager, {}, 1, 11).m_Error, "QVERR_SALES_REP_IN_USE"));
    EXPECT_EQ(Query("SELECT count(*) FROM sale_reps WHERE rep_id = 11"), "1\n");
    const auto gone = send(manager, {}, 1, 20);
    EXPECT_EQ(gone.m_Error.m_nNumber, 0) << gone.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT count(*) FROM sale_reps WHERE rep_id = 20"), "0\n");
    EXPECT_EQ(Query("SELECT type, table_id, remark FROM qv_audit WHERE type = 2"),
              "2|2|Delete: rep_id='20', group_id='2', name='In-house'\n");
}

// The report over the wire for any operator, here the viewer.
TEST_F(SaleGroupServer, AnyOperatorGetsTheCommissionReport)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const int64_t tNow = static_cast<int64_t>(std::time(nullptr));
    ASSERT_TRUE(Exec("INSERT INTO sale_groups (group_id, company_name) VALUES (1, 'North');"
                     "INSERT INTO group_commission (group_id, effective_date, commission, stype) VALUES (1, 0, 0.3, 1);"
                     "INSERT INTO head_inv (invoice_num, to_date, s_group_id, s_name, b_qvbox_snum, sc_scale_id) "
                     "VALUES (7, " + std::to_string(tNow) + ", 1, 'Ann', 'C1', 1)"));
    SalesGroupsReport_Request_Msg request;
    request.m_Header.m_nDate = tNow;
    request.m_Header.m_nGroupId = 1;
    const auto report = Send<SalesGroupsReport_Response_Msg>(viewer, request, 0);
    ASSERT_EQ(report.m_Error.m_nNumber, 0) << report.m_Error.m_sText;
    EXPECT_EQ(RecordFieldText(report.m_Header.m_szCompanyName), "North");
    EXPECT_DOUBLE_EQ(report.m_Header.m_dCommission, 0.3);
    ASSERT_EQ(report.m_Items.size(), 1u);
    EXPECT_EQ(report.m_Items[0].m_nInvoiceNum, 7);
}

}  // namespace

}  // namespace opersalegroups_pg
