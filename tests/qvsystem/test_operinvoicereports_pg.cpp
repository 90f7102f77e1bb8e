// The invoice list, the name lists, the notification settings and the
// invoice, billing-plan and credit reports through the operator table's
// dispatcher in process, on temporary copies of their tables in the test
// PostgreSQL database, seeded as the monthly invoicing lays its rows out.
// The process runs in Europe/Berlin (summer time begins on 29 March 2026),
// so month and day boundaries are local ones; the invoice report's clock
// is injected.
#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "common/timezone.h"
#include "ombrixapi/operator/activityauditmessages.h"
#include "ombrixapi/operator/billingreportmessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/operator/invoiceaddressmessages.h"
#include "ombrixapi/operator/serversettingsmessages.h"
#include "platform/platform.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/billing/operinvoicereports.h"
#include "qvsystem/operator/operatormessages.h"
#include "serv/clnt/recordtext.h"
#include "util/configids.h"
#include "util/datetime.h"

namespace invoicereportstest {

// Each test fills a request message, sends it through Ask to the operator object made in SetUp,
// and compares the response with figures worked out by hand from the rows Seed inserts. A change
// to one seeded date, amount or line therefore shifts the expected values of several tests. The
// invoice report's clock and its lock gate live outside the fixture, so SetUp puts both into a
// known state before seeding and TearDown puts them back. The lock test moves this variable to
// make time pass, while the credit report of the current month is tested against the real time.
int64_t g_nInvoiceClock = 0;
// SetReportInvoiceClock is given the address of this plain function, which cannot carry state of
// its own, so the time it returns sits in the variable above and a test changes it by assignment.
int64_t InvoiceClock() { return g_nInvoiceClock; }

// The tests share rows and helpers, not results: the tables are shadowed and seeded anew for each
// test, so one may rename a table or change a role without touching the next.
class OperInvoiceReports : public CPgTestFixture {
protected:
    // The order matters: the tables are shadowed before Seed inserts into them, and the base class
    // comes first because it provides the database that both steps work on.
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or a fatal failure inside the base SetUp only returns from that function, so it
        // has to be asked for here; otherwise the steps below would run without a usable database.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Temporary tables are visible only to the connection that created them, and PostgreSQL
        // finds them before permanent tables of the same name. The reports must therefore run
        // their SQL on this same connection to see the seeded rows. A table that a new test writes
        // to belongs in this list, or its inserts go to the shared one.
        for (const char* pszTable : {"head_inv", "addch_inv", "bill_plan", "charge_items", "notification_admin",
                                     "var_data", "countries", "qv_credit", "billing_scale", "group_commission",
                                     "slahistory", "qv_audit"})
            ShadowTable(pszTable);
        m_pOperator = std::make_unique<COperatorServerManager>(nullptr, OperatorMessages());
        m_pOperator->SetLoginEx("clerk", "", "127.0.0.1");
        // This role is enough for the lists and reports here but is not the administrator's. The
        // notification test relies on that for its refused save and raises the role itself
        // afterwards.
        m_pOperator->SetRoleBits(COperatorServerManager::kRoleViewLogs);
        // The gate remembers when the lock was last obtained, and that memory would carry over
        // from an earlier test. Without the reset, whether a report asks for the lock would depend
        // on the order in which tests run.
        ReportInvoiceLockGate().Reset();
        g_nInvoiceClock = LocalTime(2026, 4, 2, 9);
        SetReportInvoiceClock(&InvoiceClock);
        Seed();
    }
    // GoogleTest calls this even when SetUp was skipped or failed, so nothing here may rely on the
    // operator object or the seeded rows. The null clock takes the test's function out of use for
    // whatever runs next in the process.
    void TearDown() override
    {
        SetReportInvoiceClock(nullptr);
        ReportInvoiceLockGate().Reset();
        CPgTestFixture::TearDown();
    }

    // March 2026: client C1 of account A1 has invoices 101 (month end, three
    // lines, one of them negative), 102 (15 March, one line) and 103 (no
    // lines); C2's 104 ends on 31 March 22:30 UTC, 1 April in Berlin; 105
    // is A1's account invoice gathering 101 and 104; 106 is of plan 9;
    // 100 and 99 are C1's and A1's February invoices.
    void Seed()
    {
        // The last second of March in Berlin is 21:59:59 UTC, 1774994399. Invoice 104 ends at
        // 1774996200, 1801 seconds later, which is 00:30 on 1 April local time. It is thus outside
        // a range ending here although its UTC date is still 31 March.
        m_nMarchEnd = LocalTime(2026, 3, 31, 23, 59, 59);
        const std::string sEnd = std::to_string(m_nMarchEnd);
        const std::string sMid = std::to_string(LocalTime(2026, 3, 15, 12));
        const std::string s20 = std::to_string(LocalTime(2026, 3, 20));
        const std::string sFeb = std::to_string(LocalTime(2026, 2, 28, 23, 59, 59));
        // A NULL b_qvbox_snum makes the row an account invoice, as for 105 and 99. 104 counts as
        // April's by its to_date, yet its consolidation_date lies in March, which is why 105
        // gathers it. The small from_date values only keep the rows apart.
        Exec("INSERT INTO head_inv (invoice_num, b_qvbox_snum, b_account_num, from_date, to_date, creation_date, "
             "sc_scale_id, sc_name, zek_scale_id, zek_sc_name, subtotal, tax1_amount, tax2_amount, grand_total, "
             "crt_online, crt_time, zek_size, bl_billing_plan, c_company_name, s_group_id, consolidation, "
             "consolidation_date, currency, currency_pos, bl_bank_account, bl_bank_name) VALUES "
             "(101, 'C1', 'A1', 1, " + sEnd + ", 7001, 5, 'Std', 0, '', 1000, 70, 30, 1100, 3145728, 600, 2.5, 7, "
             "'Beta', 1, 1, " + sEnd + ", 'EUR', 1, 'DE01', 'Bank'), "
             "(102, 'C1', 'A1', 2, " + sMid + ", 7002, 5, 'Std', 3, 'Tape', 500, 0, 0, 500, 1048576, 60, 0, 7, "
             "'Beta', 1, 0, 0, 'EUR', 1, '', ''), "
             "(103, 'C1', 'A1', 3, " + s20 + ", 7003, 8, 'Gone', 0, '', 0, 0, 0, 0, 2097152, 0, 0, 7, 'Beta', 0, 0, 0, "
             "'', 0, '', ''), "
             "(104, 'C2', 'A1', 4, 1774996200, 7004, 6, 'Big', 0, '', 0, 0, 0, 70, 0, 0, 0, 7, 'Alpha', 0, 1, " +
             sEnd + ", '', 0, '', ''), "
             "(105, NULL, 'A1', 5, " + sEnd + ", 7005, 5, 'Std', 4, 'Arch', 10, 0, 0, 10, 10485760, 0, 0, 0, "
             "'Beta', 0, 0, " + sEnd + ", '', 0, '', ''), "
             "(106, 'C3', 'A3', 6, " + sEnd + ", 7006, 6, 'Big', 0, '', 400, 0, 0, 400, 0, 0, 0, 9, 'Gamma', 2, 0, "
             "0, '', 0, '', ''), "
             "(100, 'C1', 'A1', 7, " + sFeb + ", 7007, 5, 'Std', 0, '', 0, 0, 0, 0, 2097152, 1200, 1.5, 7, 'Beta', "
             "0, 0, 0, '', 0, '', ''), "
             "(99, NULL, 'A1', 8, " + sFeb + ", 7008, 0, '', 0, '', 0, 0, 0, 0, 5242880, 0, 0, 0, 'Beta', 0, 0, "
             "0, '', 0, '', '')");
        // 103, 105 and 99 get no lines on purpose: several selections pass over an invoice without
        // lines, while a request by number still finds it. The service ids are spread so that the
        // credit report's ranges each get an amount, and 7.5 is there to show how fractions are
        // cut.
        Exec("INSERT INTO addch_inv (aid, invoice_num, service_id, service_type, service_name, qty, price, amount) "
             "VALUES (1, 101, 1, 1, 'Credit', -2, 5, -10), (2, 101, 2, 0, 'Storage', 3, 10, 30), "
             "(3, 101, 200, 2, 'Add-on', 1, 20, 20), (4, 102, 25, 0, 'Tape', 1, 50, 50), "
             "(5, 104, 30, 0, 'Portable', 1, 7, 7), (6, 100, 1, 0, 'Old', 1, 1, 1), "
             "(7, 106, 30, 0, 'Disc', 1, 7.5, 7.5), (8, 106, 100, 1, 'Service', 1, 12, 12), "
             "(9, 106, 171, 0, 'Own', 1, 3, 3), (10, 106, 40, 0, 'Courier', 1, 4, 4)");
        Exec("INSERT INTO bill_plan (plan_num, plan_name, company_name, addr1, city) VALUES "
             "(7, 'Plan Seven', 'PlanCo', 'Street 1', 'Berlin'), (9, 'Plan Nine', 'NineCo', '', '')");
        Exec("INSERT INTO var_data (notif_email, company_name, addr1, addr2, city, country, currency, currency_pos) "
             "VALUES ('ops@example.org', 'Provider', 'Main ', 'Street 2', 'Hamburg', 'CDA', '$', 0)");
        Exec("INSERT INTO countries (country_code, country_name) VALUES ('CDA', 'Canada'), ('DEU', 'Germany')");
        // Scale 8 of invoice 103 has no row here, which keeps 103 out of the credit report's
        // invoice count. The two different methods let that report's split by method be seen.
        Exec("INSERT INTO billing_scale (scale_id, name, invoice_method) VALUES (5, 'Std', 0), (6, 'Big', 2)");
    }

    // Dispatch is expected to return 0 even for a refused request, since the refusal travels in
    // the response's m_Error. Callers must therefore check the returned error; a passing Dispatch
    // says nothing about success. Request and response have to be the matching pair for the
    // operation, because Dispatch receives only their addresses.
    template <class Request, class Response>
    CApiError Ask(Request& request, Response& response, int nOperation)
    {
        EXPECT_EQ(m_pOperator->Dispatch(nullptr, &request, &response, nOperation), 0);
        return response.m_Error;
    }

    // The item texts of an invoice report, sorted when bSort.
    static std::string Names(const ReportInvoice_Response_Msg& response, bool bSort = false)
    {
        std::vector<std::string> names;
        for (const ReportInvoiceList& item : response.m_Items)
            names.push_back(item.m_szServiceName);
        // Sorting is for the period reports, where the tests do not fix the order of lines.
        // Elsewhere the order is part of what is checked, so the names stay as they came.
        if (bSort)
            std::sort(names.begin(), names.end());
        std::string s;
        for (const std::string& name : names)
            s += name + ";";
        return s;
    }

    // The zone is set when the fixture is constructed, before SetUp, so every LocalTime call in
    // Seed and in the tests already uses Berlin time. As the first of these members it is also
    // destroyed last, after the operator object.
    CScopedTimeZone m_Zone{"Europe/Berlin"};
    std::unique_ptr<COperatorServerManager> m_pOperator;
    int64_t m_nMarchEnd = 0;
};

// The credit report's work tables among this connection's temporary tables
// (the test server's database is shared: other cases' reports may hold
// theirs at the same time).
constexpr const char kOwnWorkTables[] =
    "SELECT count(*) FROM pg_class WHERE relname = 'get_bcptemp' AND relnamespace = pg_my_temp_schema()";

TEST_F(OperInvoiceReports, TheInvoiceListTakesBothEndsOfTheRangeAndOnlyTheFirstFilterSet)
{
    const int64_t nMid = LocalTime(2026, 3, 15, 12);
    const int64_t n20 = LocalTime(2026, 3, 20);
    // The filters rank account, client, billing scale, archive scale, and those after the first
    // one set are ignored. Account A1 with scale 6 still returns A1's invoices of scale 5, and
    // client C3 with scale 5 returns 106 although its scale is 6. Each case that sets two filters
    // gives the lower one a value that would change the result if it were applied.
    const struct {
        const char* pszCase;
        const char* pszAccount;
        const char* pszClient;
        int64_t nScale;
        int64_t nArchiveScale;
        int64_t nFrom;
        int64_t nTo;
        const char* pszInvoices;
    } cases[] = {
        {"both ends of the range are included", "", "", 0, 0, nMid, n20, "102,103,"},
        {"the account number filters, the scale id not", "A1", "", 6, 0, 0, m_nMarchEnd, "100,101,102,103,105,99,"},
        {"the client number", "", "C3", 5, 0, 0, m_nMarchEnd, "106,"},
        {"the billing scale", "", "", 6, 3, 0, m_nMarchEnd, "106,"},
        {"the archive scale", "", "", 0, 3, 0, m_nMarchEnd, "102,"},
        {"nothing in range", "", "", 0, 0, 1, 2, ""},
    };
    for (const auto& c : cases) {
        InvoiceManage_Request_Msg request;
        InvoiceManage_Response_Msg response;
        CopyRecordText(request.m_Header.m_szAccountNum, c.pszAccount);
        CopyRecordText(request.m_Header.m_szBoxSnum, c.pszClient);
        request.m_Header.m_nScScaleId = c.nScale;
        request.m_Header.m_nZekScaleId = c.nArchiveScale;
        request.m_Header.m_nFromTime = c.nFrom;
        request.m_Header.m_nToTime = c.nTo;
        EXPECT_EQ(Ask(request, response, 0).m_nNumber, 0) << c.pszCase;
        std::vector<std::string> numbers;
        for (const InvoiceManageList& item : response.m_Items)
            numbers.push_back(std::to_string(item.m_nInvoiceNum));
        // The numbers are sorted as text, so 99 comes after 105 in the expected strings. A new
        // case has to list its invoices in that order.
        std::sort(numbers.begin(), numbers.end());
        std::string s;
        for (const std::string& n : numbers)
            s += n + ",";
        EXPECT_EQ(s, c.pszInvoices) << c.pszCase;
        // The field is expected in each case, also in the one that finds no invoice, so it does
        // not depend on the items.
        EXPECT_EQ(response.m_Header.m_nPreviousMonthStart, GetStartOfMonthMonthsAgo(1)) << c.pszCase;
    }

    // The account invoice: scale ids 0 and empty names though its row has
    // them; its amounts are read.  A client invoice carries all of them.
    InvoiceManage_Request_Msg request;
    InvoiceManage_Response_Msg response;
    // A range of a single second is valid because both ends count. It selects 101, 105 and 106,
    // which end exactly then, so the loop meets both an account invoice and a client invoice.
    request.m_Header.m_nFromTime = m_nMarchEnd;
    request.m_Header.m_nToTime = m_nMarchEnd;
    ASSERT_EQ(Ask(request, response, 0).m_nNumber, 0);
    // Without this flag the checks on 105 would pass unnoticed if the list stopped returning it.
    bool bSawAccount = false;
    for (const InvoiceManageList& item : response.m_Items) {
        if (item.m_nInvoiceNum == 105) {
            bSawAccount = true;
            EXPECT_EQ(item.m_nScScaleId, 0);
            EXPECT_STREQ(item.m_szScName, "");
            EXPECT_EQ(item.m_nZekScaleId, 0);
            EXPECT_EQ(item.m_sZekScName, "");
            EXPECT_EQ(item.m_dGrandTotal, 10);
        }
        if (item.m_nInvoiceNum == 101) {
            EXPECT_EQ(item.m_nScScaleId, 5);
            EXPECT_STREQ(item.m_szScName, "Std");
            EXPECT_EQ(item.m_nConsolidation, 1);
            EXPECT_EQ(item.m_nCreationDate, 7001);
            EXPECT_EQ(item.m_dTax1Amount, 70);
        }
    }
    EXPECT_TRUE(bSawAccount);

    InvoiceManage_Response_Msg refused;
    EXPECT_TRUE(HasKey(Ask(request, refused, 1), "QVERR_INVALID_OPERATION"));
    // A refused operation leaves the header unfilled, unlike a list that is merely empty.
    EXPECT_EQ(refused.m_Header.m_nPreviousMonthStart, 0);
}

TEST_F(OperInvoiceReports, TheNameListsCutTheBuiltInItemNamesAndListThePlans)
{
    // The number listed is item_num, not id, and only the negative ones are listed, so item 5 is
    // left out. The first 17 characters of a name are cut: the 20 letters of item -1 leave RST,
    // the 17 of item -2 leave nothing, and an empty name stays empty instead of failing.
    Exec("INSERT INTO charge_items (id, item_num, item_name) VALUES (1, -1, 'ABCDEFGHIJKLMNOPQRST'), "
         "(2, -2, 'ABCDEFGHIJKLMNOPQ'), (3, 5, 'Not built in'), (4, -3, '')");
    GetName_Request_Msg request;
    GetName_Response_Msg items;
    ASSERT_EQ(Ask(request, items, 0).m_nNumber, 0);
    std::string s;
    for (const GetNameList& item : items.m_Items)
        s += std::to_string(item.m_nNumber) + "=" + item.m_szName + ";";
    EXPECT_EQ(s, "-3=;-2=;-1=RST;");

    GetName_Response_Msg plans;
    ASSERT_EQ(Ask(request, plans, 1).m_nNumber, 0);
    s.clear();
    for (const GetNameList& item : plans.m_Items)
        s += std::to_string(item.m_nNumber) + "=" + item.m_szName + ";";
    EXPECT_EQ(s, "7=Plan Seven;9=Plan Nine;");

    GetName_Response_Msg refused;
    EXPECT_TRUE(HasKey(Ask(request, refused, 2), "QVERR_INVALID_OPERATION"));

    MapiUtility_Request_Msg mapi;
    // 0 and 3 are accepted and answer nothing, while 4 and -1 stand for numbers the table does not
    // serve. Either of two error keys is accepted for those, so the test does not fix which check
    // refuses them.
    for (int nOperation : {0, 3, 4, -1}) {
        MapiUtility_Response_Msg answer;
        const CApiError error = Ask(mapi, answer, nOperation);
        if (nOperation == 0 || nOperation == 3)
            EXPECT_EQ(error.m_nNumber, 0) << nOperation;
        else
            EXPECT_TRUE(HasKey(error, "QVERR_INVALID_OPERATION") || HasKey(error, "QVERR_UNKNOWN_OPERATION"))
                << nOperation << ": " << error.m_sText;
        EXPECT_EQ(answer.m_Items.size(), 0u);
        EXPECT_EQ(answer.m_Header.m_nField1, 0);
    }
}

TEST_F(OperInvoiceReports, NotificationSettingsListWithTheConfigurationAndSaveOnlyForTheAdministrator)
{
    // The row of type 3 holds 1, 2, 3 as parameters so that they cannot be mistaken for the three
    // storage levels 80, 90, 95 that the list has to show in their place.
    Exec("INSERT INTO notification_admin (type, enabled, param1, param2, param3, freq1, freq2, freq3) VALUES "
         "(3, 1, 1, 2, 3, 4, 5, 6), (4, 1, 30, 0, 0, 24, 0, 0), (10, 1, 0, 0, 0, 1, 0, 0)");
    COverrideSettings settings;
    settings.SetLong(configid::kStorageWarningLevel, 80);
    settings.SetLong(configid::kStorageEmergencyLevel, 90);
    settings.SetLong(configid::kStorageStopLevel, 95);
    // The lambda changes the setting before it asks, so one call covers both the configuration and
    // the listing. With the lock at 0 the row of type 10 is missing from the answer, with 1 it
    // appears, though the table is the same.
    const auto list = [&](long nStorageLock) {
        settings.SetLong(configid::kStorageLock, nStorageLock);
        NotifyAdmin_Request_Msg request;
        NotifyAdmin_Response_Msg response;
        EXPECT_EQ(Ask(request, response, 2).m_nNumber, 0);
        EXPECT_EQ(response.m_Header.m_nField2, 2);
        EXPECT_EQ(response.m_Header.m_sNotifyEmail, "ops@example.org");
        std::vector<std::string> rows;
        for (const NotifyAdminList& item : response.m_Items)
            rows.push_back(std::to_string(item.m_nKind) + ":" + std::to_string(item.m_nParam1) + "," +
                           std::to_string(item.m_nParam2) + "," + std::to_string(item.m_nParam3) + "," +
                           std::to_string(item.m_nFreq1));
        // Sorting as text puts 10: before 3:, which is the order in the second expected string
        // below.
        std::sort(rows.begin(), rows.end());
        std::string s;
        for (const std::string& row : rows)
            s += row + ";";
        return s;
    };
    EXPECT_EQ(list(0), "3:80,90,95,4;4:30,0,0,24;");
    EXPECT_EQ(list(1), "10:0,0,0,1;3:80,90,95,4;4:30,0,0,24;");

    NotifyAdmin_Request_Msg save;
    save.m_Header.m_sNotifyEmail = "new@example.org";
    NotifyAdminList item;
    item.m_nKind = 4;
    item.m_nEnabled = 0;
    item.m_nParam1 = 60;
    item.m_nFreq1 = 12;
    save.m_Items.push_back(item);
    // The table's state is kept as text, so the refused save can be compared with what was really
    // there.
    const std::string sBefore = Rows("SELECT type, enabled, param1, freq1 FROM notification_admin ORDER BY type", 4);

    // An operator without the administrator's role changes nothing.
    NotifyAdmin_Response_Msg refused;
    EXPECT_TRUE(HasKey(Ask(save, refused, 0), "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_Error.m_sText;
    EXPECT_EQ(Rows("SELECT type, enabled, param1, freq1 FROM notification_admin ORDER BY type", 4), sBefore);
    EXPECT_EQ(Rows("SELECT notif_email FROM var_data", 1), "ops@example.org\n");
    EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit", 1), "0\n");

    // The role is changed on the same operator object, so the only difference between the refused
    // save and the accepted one is the role.
    m_pOperator->SetRoleBits(COperatorServerManager::kRoleAdministrator);
    NotifyAdmin_Response_Msg saved;
    ASSERT_EQ(Ask(save, saved, 0).m_nNumber, 0) << saved.m_Error.m_sText;
    // Only the kind that was sent changes. The row of type 3 still holds its stored parameter 1,
    // not the 80 that the listing showed, so the levels taken from the configuration are never
    // written back by a save of other rows.
    EXPECT_EQ(Rows("SELECT type, enabled, param1, freq1 FROM notification_admin ORDER BY type", 4),
              "3|1|1|4\n4|0|60|12\n10|1|0|1\n");
    EXPECT_EQ(Rows("SELECT notif_email FROM var_data", 1), "new@example.org\n");
    // The one request changes two tables, the notification row and the address, and leaves an
    // audit row for each under the operator's login name.
    EXPECT_EQ(Rows("SELECT userid, type, table_id FROM qv_audit ORDER BY table_id", 3), "clerk|3|15\nclerk|3|31\n");

    // An empty list still saves the address; operation 1 is refused.
    NotifyAdmin_Request_Msg addressOnly;
    addressOnly.m_Header.m_sNotifyEmail = "third@example.org";
    NotifyAdmin_Response_Msg again;
    ASSERT_EQ(Ask(addressOnly, again, 0).m_nNumber, 0);
    EXPECT_EQ(Rows("SELECT notif_email FROM var_data", 1), "third@example.org\n");
    NotifyAdmin_Response_Msg one;
    EXPECT_TRUE(HasKey(Ask(addressOnly, one, 1), "QVERR_INVALID_OPERATION"));
}

TEST_F(OperInvoiceReports, TheInvoiceReportSelectsByEachOfItsFiveModes)
{
    const int64_t nMarch = LocalTime(2026, 3, 10, 12);
    // The header's fields choose the mode. Without a period date, a from/to range asks for a
    // period, and no range means the account field holds an invoice number. With a period date and
    // a client, a nonzero to date asks for that day; a zero one asks for the month, and the
    // account field is then a position counted from 0. With a period date and an account but no
    // client, the month's account invoice is wanted. The month positions follow the invoice
    // number, not the date: 101 ends on 31 March yet precedes 102 of 15 March.
    const struct {
        const char* pszCase;
        int64_t nFirst;
        const char* pszAccount;
        const char* pszClient;
        int64_t nFrom;
        int64_t nTo;
        int64_t nInvoice;       // the header's
        const char* pszLines;   // item texts
        bool bSortLines;
    } cases[] = {
        // Lines repeat per line of each invoice; the client filters, the
        // account not.
        {"period, client and account", 0, "A3", "C1", LocalTime(2026, 3, 1), m_nMarchEnd, 0,
         "101;101;101;102;", true},
        {"period, account", 0, "A1", "", LocalTime(2026, 3, 1), LocalTime(2026, 4, 30), 0,
         "101;101;101;102;104;", true},
        {"day of the client", LocalTime(2026, 3, 15, 8), "", "C1", 0, 1, 102, "Tape;", false},
        {"day without an invoice with lines", LocalTime(2026, 3, 20, 8), "", "C1", 0, 1, 0, "", false},
        {"month, first of the client", nMarch, "0", "C1", 0, 0, 101, "Credit;Storage;Add-on;", false},
        {"month, second", nMarch, "1", "C1", 0, 0, 102, "Tape;", false},
        {"month, beyond the last", nMarch, "2", "C1", 0, 0, 0, "", false},
        {"month by local time: 31 March 22:30 UTC is April", LocalTime(2026, 4, 10), "0", "C2", 0, 0, 104,
         "Portable;", false},
        {"account invoice of the month", nMarch, "A1", "", 0, 0, 105, "101;104;", false},
        {"account invoice of February", LocalTime(2026, 2, 10), "A1", "", 0, 0, 99, "", false},
        {"no account invoice that month", LocalTime(2026, 1, 10), "A1", "", 0, 0, 0, "", false},
        {"client invoice by number", 0, "101", "", 0, 0, 101, "Credit;Storage;Add-on;", false},
        {"account invoice by number", 0, "105", "", 0, 0, 105, "101;104;", false},
        {"an invoice without lines by number", 0, "103", "", 0, 0, 103, "", false},
    };
    for (const auto& c : cases) {
        ReportInvoice_Request_Msg request;
        ReportInvoice_Response_Msg response;
        request.m_Header.m_nPeriodDate = c.nFirst;
        CopyRecordText(request.m_Header.m_szAccountNum, c.pszAccount);
        CopyRecordText(request.m_Header.m_szBoxSnum, c.pszClient);
        request.m_Header.m_nFromDate = c.nFrom;
        request.m_Header.m_nToDate = c.nTo;
        ASSERT_EQ(Ask(request, response, 0).m_nNumber, 0) << c.pszCase << ": " << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Header.m_nInvoiceNum, c.nInvoice) << c.pszCase;
        EXPECT_EQ(Names(response, c.bSortLines), c.pszLines) << c.pszCase;
        // A period report also leaves the invoice number at 0, but it covers many invoices and is
        // not a failed search, so its nonzero from date keeps it out. What remains are the
        // searches that found no invoice, where the header must show these placeholders.
        if (c.nInvoice == 0 && c.nFrom == 0) {
            EXPECT_STREQ(response.m_Header.m_szScaleName, "<UNKNOWN>") << c.pszCase;
            EXPECT_EQ(response.m_Header.m_nArchiveScaleInvMethod, -1) << c.pszCase;
        }
    }
}

TEST_F(OperInvoiceReports, TheInvoiceHeaderCarriesTheInvoiceAndThePreviousOnesUsage)
{
    ReportInvoice_Request_Msg request;
    request.m_Header.m_nPeriodDate = LocalTime(2026, 3, 15, 8);
    CopyRecordText(request.m_Header.m_szBoxSnum, "C1");
    // The nonzero to date is what turns the request into the day mode; with 0 the empty account
    // field would be taken for a position in the month.
    request.m_Header.m_nToDate = 1;
    ReportInvoice_Response_Msg response;
    ASSERT_EQ(Ask(request, response, 0).m_nNumber, 0);
    const ReportInvoiceResp& h = response.m_Header;
    EXPECT_EQ(h.m_nInvoiceNum, 102);
    EXPECT_EQ(h.m_nOnline, 1);            // 1048576 bytes
    EXPECT_EQ(h.m_nTimeMinutes, 1);       // 60 seconds
    // The previous invoice is the client's next lower number with lines,
    // 101 (3145728 bytes, 600 seconds, 2.5 MB archived).
    EXPECT_EQ(h.m_nPreviousOnline, 3);
    EXPECT_EQ(h.m_nPreviousTimeMinutes, 10);
    EXPECT_EQ(h.m_dPreviousArchivedSize, 2.5);
    EXPECT_STREQ(h.m_szScaleName, "Std");
    EXPECT_EQ(h.m_sArchiveScaleName, "Tape");
    EXPECT_EQ(h.m_nArchiveScaleInvMethod, 0);
    // The country is looked up from the code in var_data, where it is CDA, but the currency is the
    // invoice's own EUR and not the provider's $ from that same row.
    EXPECT_STREQ(h.m_szCountryName, "Canada");
    EXPECT_STREQ(h.m_szCurrency, "EUR");
    EXPECT_EQ(h.m_dGrandTotal, 500);

    // The first line of 101 is stored with quantity -2 and price 5.
    CopyRecordText(request.m_Header.m_szAccountNum, "101");
    // The request is reused, so client, period date and to date all have to be cleared before the
    // account field is read as an invoice number.
    CopyRecordText(request.m_Header.m_szBoxSnum, "");
    request.m_Header.m_nPeriodDate = 0;
    request.m_Header.m_nToDate = 0;
    ReportInvoice_Response_Msg lines;
    ASSERT_EQ(Ask(request, lines, 0).m_nNumber, 0);
    ASSERT_EQ(lines.m_Items.size(), 3u);
    // A line stored with a negative quantity is shown with quantity 0 and the sign moved to the
    // price. The amount is passed through from the row and not multiplied again, since 0 times -5
    // would not give -10.
    EXPECT_EQ(lines.m_Items[0].m_dQuantity, 0);
    EXPECT_EQ(lines.m_Items[0].m_dPrice, -5);
    EXPECT_EQ(lines.m_Items[0].m_dAmount, -10);
    EXPECT_EQ(lines.m_Items[1].m_dQuantity, 3);
    EXPECT_EQ(lines.m_Items[1].m_dPrice, 10);
    // The previous invoice of 101 is February's 100.
    EXPECT_EQ(lines.m_Header.m_nPreviousOnline, 2);
    EXPECT_EQ(lines.m_Header.m_nPreviousTimeMinutes, 20);
    EXPECT_EQ(lines.m_Header.m_dPreviousArchivedSize, 1.5);
    // 103 has no lines but is found by its number; its previous invoice
    // with lines is 102.
    CopyRecordText(request.m_Header.m_szAccountNum, "103");
    ReportInvoice_Response_Msg bare;
    ASSERT_EQ(Ask(request, bare, 0).m_nNumber, 0);
    EXPECT_EQ(bare.m_Header.m_nInvoiceNum, 103);
    EXPECT_EQ(bare.m_Header.m_nPreviousOnline, 1);
    EXPECT_EQ(bare.m_Items.size(), 0u);
    // The account invoice 105's previous one is 99.
    CopyRecordText(request.m_Header.m_szAccountNum, "105");
    ReportInvoice_Response_Msg account;
    ASSERT_EQ(Ask(request, account, 0).m_nNumber, 0);
    EXPECT_EQ(account.m_Header.m_nPreviousOnline, 5);
    EXPECT_EQ(account.m_Header.m_nOnline, 10);

    // A nine-digit client invoice gathered too: first, by client number,
    // cut to its first eight digits.
    Exec("INSERT INTO head_inv (invoice_num, b_qvbox_snum, b_account_num, to_date, consolidation, "
         "consolidation_date) VALUES (123456789, 'B0', 'A1', " + std::to_string(m_nMarchEnd) + ", 1, " +
         std::to_string(LocalTime(2026, 3, 2)) + ")");
    Exec("INSERT INTO addch_inv (aid, invoice_num, service_name) VALUES (20, 123456789, 'x')");
    // The request still asks for 105. The new invoice carries a consolidation date of 2 March and
    // 105 one of 31 March, so gathering does not need equal dates.
    ReportInvoice_Response_Msg gathered;
    ASSERT_EQ(Ask(request, gathered, 0).m_nNumber, 0);
    EXPECT_EQ(Names(gathered), "12345678;101;104;");
}

TEST_F(OperInvoiceReports, TheInvoiceReportAsksForTheLockAgainAfter300SecondsOrMidnight)
{
    // Someone holds the invoicing's pseudo set: a report that asks for the
    // lock is refused, one within the quiet time is answered.
    const auto report = [&]() {
        ReportInvoice_Request_Msg request;
        ReportInvoice_Response_Msg response;
        CopyRecordText(request.m_Header.m_szAccountNum, "101");
        return Ask(request, response, 0);
    };
    // The first report obtains the lock at 23:50:00 and starts the quiet time. It does not keep
    // the lock once it has answered, or the test could not take the same pseudo set a few lines
    // below.
    g_nInvoiceClock = LocalTime(2026, 4, 2, 23, 50);
    ASSERT_EQ(report().m_nNumber, 0);
    std::shared_ptr<CBackupSetLock> pHeld;
    CApiError error;
    // The lock is held for as long as pHeld owns it. While it is, the outcome of a report tells
    // whether it asked for the lock: an answer means it did not, a refusal means it did.
    ASSERT_TRUE(GetQvDirector().LockBackupSetNow(-4, -4, -4, kLockModeReadWrite, 29, "invoicing", pHeld, error))
        << error.m_sText;
    g_nInvoiceClock += 300;
    EXPECT_EQ(report().m_nNumber, 0) << "within 300 seconds no lock is asked";
    g_nInvoiceClock += 1;
    {
        // The lambda returns only the error, so this request is written out in order to look at
        // the header and the items as well.
        ReportInvoice_Request_Msg request;
        ReportInvoice_Response_Msg response;
        CopyRecordText(request.m_Header.m_szAccountNum, "101");
        EXPECT_TRUE(HasKey(Ask(request, response, 0), "RODOZIRIZ_ACCESS_REVOKED_ERR"))
            << "301 seconds after the lock it is asked again: " << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Header.m_nInvoiceNum, 0) << "nothing is selected";
        EXPECT_EQ(response.m_Items.size(), 0u);
    }
    // Releasing the lock lets the next report obtain it, which starts a new quiet time at
    // 23:55:01. The lock is then taken again so that the next request for it shows as a refusal.
    pHeld.reset();
    ASSERT_EQ(report().m_nNumber, 0);   // locked at 23:55:01
    ASSERT_TRUE(GetQvDirector().LockBackupSetNow(-4, -4, -4, kLockModeReadWrite, 29, "invoicing", pHeld, error));
    // 00:00:01 is exactly 300 seconds after 23:55:01, still within the quiet time as the earlier
    // step showed. The refusal can therefore come only from the change of day; a later time here
    // would no longer prove that.
    g_nInvoiceClock = LocalTime(2026, 4, 3, 0, 0, 1);
    EXPECT_NE(report().m_nNumber, 0) << "after midnight it is asked again";
    pHeld.reset();
}

TEST_F(OperInvoiceReports, TheBillingPlanReportTakesTheLocalMonthAndInvoicesWithLines)
{
    ReportBillingPlan_Request_Msg request;
    // Any moment within the month will do, as the report works out the month's local bounds from
    // it. The first and last plan are an inclusive range, here the single plan 7.
    request.m_Header.m_nToDate = LocalTime(2026, 3, 10);
    request.m_Header.m_nFirstPlan = 7;
    request.m_Header.m_nLastPlan = 7;
    ReportBillingPlan_Response_Msg response;
    ASSERT_EQ(Ask(request, response, 0).m_nNumber, 0);
    std::string s;
    for (const ReportBillingPlanList& item : response.m_Items)
        s += std::to_string(item.m_nInvoiceNum) + ":" + item.m_szPlanCompanyName + "," + item.m_szPlanCity + "," +
             item.m_szCustomerCompanyName + "," + item.m_szBoxSerial + "," + item.m_sCurrency + ";";
    // 103 has no lines, 104 ends in April by local time, 106 is of plan 9.
    EXPECT_EQ(s, "101:PlanCo,Berlin,Beta,C1,EUR;102:PlanCo,Berlin,Beta,C1,EUR;");

    // The range now covers plans 7 to 9, and still only 104 appears, because it begins April by
    // local time. In UTC its end would be 22:30 on 31 March and it would have been listed above
    // instead.
    request.m_Header.m_nToDate = LocalTime(2026, 4, 1, 12);
    request.m_Header.m_nLastPlan = 9;
    ReportBillingPlan_Response_Msg april;
    ASSERT_EQ(Ask(request, april, 0).m_nNumber, 0);
    ASSERT_EQ(april.m_Items.size(), 1u);
    EXPECT_EQ(april.m_Items[0].m_nInvoiceNum, 104);
    EXPECT_EQ(april.m_Items[0].m_dGrandTotal, 70);

    ReportBillingPlan_Response_Msg refused;
    EXPECT_TRUE(HasKey(Ask(request, refused, 1), "QVERR_INVALID_OPERATION"));
}

TEST_F(OperInvoiceReports, TheCreditReportOfAPastMonthTakesItsCreditRowAndTheMonthsFigures)
{
    // A credit row belongs to the month whose first local moment is its from_date. Its currency
    // and position differ from the provider's $ and 0 in var_data, so the checks below can tell
    // which source was used.
    Exec("INSERT INTO qv_credit (credit_id, from_date, creation_date, computer_name, capacity, used, currency, "
         "currency_pos, missing) VALUES (1, " + std::to_string(LocalTime(2026, 3, 1)) +
         ", 1775100000, 'vault-7', 4194304, 1048576, 'EUR', 1, 2), (2, " + std::to_string(LocalTime(2026, 6, 1)) +
         ", 1782000000, 'vault-7', 0, 0, '', 0, 0)");
    // The rate of group 1 changes on 20 March, between the ends of invoices 102 and 101, so the
    // two invoices of one month fall under different rates.
    Exec("INSERT INTO group_commission (group_id, stype, commission, effective_date) VALUES "
         "(1, 0, 0.1, " + std::to_string(LocalTime(2026, 1, 1)) + "), (1, 0, 0.2, " +
         std::to_string(LocalTime(2026, 3, 20)) + "), (2, 1, 0.5, " + std::to_string(LocalTime(2026, 1, 1)) + ")");
    // Only the first of the three rows may count. The second differs just in the case of its
    // client name and the third is marked as a reboot; either would raise the 30 minutes expected
    // below to 90.
    const int64_t nDown = LocalTime(2026, 3, 5, 10);
    Exec("INSERT INTO slahistory (from_date, to_date, client, qvi_errors, ssp_errors, minutes, reboot) VALUES "
         "(" + std::to_string(nDown) + ", " + std::to_string(nDown + 1800) + ", 'System', 5, 2, 30, 0), "
         "(" + std::to_string(nDown + 7200) + ", " + std::to_string(nDown + 10800) + ", 'system', 0, 0, 60, 0), "
         "(" + std::to_string(nDown + 20000) + ", " + std::to_string(nDown + 23600) + ", 'System', 0, 0, 60, 1)");

    ReportCredit_Request_Msg request;
    request.m_Header.m_nTime = LocalTime(2026, 3, 10, 12);
    ReportCredit_Response_Msg response;
    ASSERT_EQ(Ask(request, response, 0).m_nNumber, 0) << response.m_Error.m_sText;
    ASSERT_EQ(response.m_Items.size(), 1u);
    const ReportCreditList& r = response.m_Items[0];
    EXPECT_STREQ(r.m_szCompanyName, "Provider");
    EXPECT_STREQ(r.m_szAddress, "Main Street 2");
    EXPECT_STREQ(r.m_szCountryName, "Canada");
    EXPECT_EQ(r.m_dField21, 0.0) << "CDA";
    // 101, 102, 105 (scale 5, method 0) and 106 (scale 6, method 2); 103's
    // scale has no row, 104 is April's.
    EXPECT_EQ(r.m_nField9, 4);
    EXPECT_EQ(r.m_nField17, 3);
    EXPECT_EQ(r.m_nField18, 0);
    EXPECT_EQ(r.m_nField19, 1);
    // The 14 MB are 3 of invoice 101, 1 of 102 and 10 of 105. The 16 MB include 103 too, although
    // its missing scale keeps it out of the invoice count.
    EXPECT_EQ(r.m_nField11, -2);    // (14 MB - 16 MB) / 1 MB: 103's 2 MB
    EXPECT_EQ(r.m_nField12, 140);   // 14680064 / 104857
    EXPECT_EQ(r.m_nField13, 20);    // services 1 to 3: -10 + 30
    EXPECT_EQ(r.m_nField31, 50);    // services 20 to 29
    // The fraction is cut, not rounded. 104 also has a line of service 30, over 7, but it is
    // April's; with it the figure would be 14.
    EXPECT_EQ(r.m_nField30, 7);     // service 30: 7.5
    // This is the sum of the three service figures above, 20 + 50 + 7.
    EXPECT_EQ(r.m_nField20, 77);
    EXPECT_EQ(r.m_nField26, 39);    // 171: 3, add-on 20 and courier 4, 100: 12
    // Group 1: 0.2 of 1000 (101 ends after 20 March) and 0.1 of 500.
    EXPECT_EQ(r.m_nField10, 1);
    EXPECT_EQ(r.m_nField14, 2);
    EXPECT_EQ(r.m_dField23, 1.0);
    EXPECT_EQ(r.m_nField29, 2);
    // The row's 4194304 and 1048576 are divided by 1024 for the report.
    EXPECT_EQ(r.m_nField27, 4096);
    EXPECT_EQ(r.m_nField28, 1024);
    EXPECT_EQ(r.m_nCreationTime, 1775100000);
    EXPECT_EQ(r.m_nField44, 2);
    EXPECT_STREQ(r.m_szComputerName, "vault-7");
    EXPECT_EQ(r.m_sCurrency, "EUR");
    EXPECT_EQ(r.m_nCurrencyPos, 1);
    EXPECT_EQ(r.m_nTime, request.m_Header.m_nTime);
    // 'System' rows only, without reboots: 30 of the 44579 minutes of a
    // March that lost an hour to summer time.
    EXPECT_EQ(r.m_nField39, 5);
    EXPECT_EQ(r.m_nField40, 2);
    EXPECT_EQ(r.m_nField41, 30);
    // The share of time without an outage, in ten-thousandths: (44579 - 30) / 44579 * 10000 is
    // 9993.27, expected as 9993.
    EXPECT_EQ(r.m_fField38, 9993.0f);
    EXPECT_EQ(r.m_fField37, 9995.0f);
    EXPECT_STREQ(r.m_szField36, "d2e508a03c2213e8");
    // The work table must be gone after a successful report as well, since the next one on this
    // connection creates it again.
    EXPECT_EQ(Rows(kOwnWorkTables, 1), "0\n");

    // June has its credit row and no invoices: zeros, full availability;
    // another country gets 1.0.
    Exec("UPDATE var_data SET country = 'DEU'");
    request.m_Header.m_nTime = LocalTime(2026, 6, 10, 12);
    ReportCredit_Response_Msg june;
    ASSERT_EQ(Ask(request, june, 0).m_nNumber, 0) << june.m_Error.m_sText;
    ASSERT_EQ(june.m_Items.size(), 1u);
    const ReportCreditList& j = june.m_Items[0];
    // With no invoices and no outages in June, each of these has to come out as a plain 0 instead
    // of an error or a leftover from the March report before it.
    for (int64_t nFigure : {j.m_nField9, j.m_nField10, j.m_nField11, j.m_nField12, j.m_nField13, j.m_nField14,
                            j.m_nField20, j.m_nField26, j.m_nField29, j.m_nField39, j.m_nField41})
        EXPECT_EQ(nFigure, 0);
    EXPECT_EQ(j.m_fField37, 10000.0f);
    EXPECT_EQ(j.m_fField38, 10000.0f);
    EXPECT_EQ(j.m_dField21, 1.0);
    EXPECT_STREQ(j.m_szCountryName, "Germany");
    EXPECT_STREQ(j.m_szField36, "77567cde39e0f1ae");

    // May has neither a credit row nor a future: no item, no error.
    request.m_Header.m_nTime = LocalTime(2026, 5, 10, 12);
    ReportCredit_Response_Msg may;
    EXPECT_EQ(Ask(request, may, 0).m_nNumber, 0);
    EXPECT_EQ(may.m_Items.size(), 0u);

    ReportCredit_Response_Msg refused;
    EXPECT_TRUE(HasKey(Ask(request, refused, 1), "QVERR_INVALID_OPERATION"));
}

// A fill that fails answers the database error and leaves no work table,
// so the next report runs (a fixed table left behind would refuse it).
TEST_F(OperInvoiceReports, AFailedFillOfTheCreditReportLeavesNoWorkTable)
{
    // With this row in place the March report would be answered, so the error below can come only
    // from the altered table.
    Exec("INSERT INTO qv_credit (credit_id, from_date) VALUES (1, " + std::to_string(LocalTime(2026, 3, 1)) + ")");
    Exec("ALTER TABLE pg_temp.billing_scale RENAME TO billing_scale_kept");
    Exec("CREATE TEMP TABLE billing_scale (scale_id bigint)");
    ReportCredit_Request_Msg request;
    request.m_Header.m_nTime = LocalTime(2026, 3, 10, 12);
    ReportCredit_Response_Msg failed;
    const CApiError error = Ask(request, failed, 0);
    EXPECT_EQ(error.m_nType, 0x304) << error.m_sText;
    EXPECT_EQ(failed.m_Items.size(), 0u);
    EXPECT_EQ(Rows(kOwnWorkTables, 1), "0\n");

    Exec("DROP TABLE pg_temp.billing_scale");
    Exec("ALTER TABLE pg_temp.billing_scale_kept RENAME TO billing_scale");
    ReportCredit_Response_Msg answered;
    ASSERT_EQ(Ask(request, answered, 0).m_nNumber, 0) << answered.m_Error.m_sText;
    ASSERT_EQ(answered.m_Items.size(), 1u);
    // 4 is the same count as in the test of the past month, so the report after the failure works
    // on the full, restored data.
    EXPECT_EQ(answered.m_Items[0].m_nField9, 4);
}

TEST_F(OperInvoiceReports, TheCreditReportOfTheCurrentMonthTakesTheLiveFigures)
{
    ReportCredit_Request_Msg request;
    // The report compares the month with the real date, which the injected invoice clock does not
    // affect. Seed adds no credit row, so the single item expected here has to be built from live
    // values.
    request.m_Header.m_nTime = static_cast<int64_t>(time(nullptr));
    const int64_t nBefore = request.m_Header.m_nTime;
    ReportCredit_Response_Msg response;
    ASSERT_EQ(Ask(request, response, 0).m_nNumber, 0) << response.m_Error.m_sText;
    ASSERT_EQ(response.m_Items.size(), 1u);
    const ReportCreditList& r = response.m_Items[0];
    // A host name longer than the record's field is cut to leave room for the terminating zero,
    // and the expected name is cut in the same way.
    EXPECT_EQ(std::string(r.m_szComputerName), GetHostName().substr(0, sizeof(r.m_szComputerName) - 1));
    // The creation time is taken while the report runs, so it is held between the time before the
    // request and the time now instead of being compared with one value.
    EXPECT_GE(r.m_nCreationTime, nBefore);
    EXPECT_LE(r.m_nCreationTime, static_cast<int64_t>(time(nullptr)));
    EXPECT_EQ(r.m_nField44, 0);
    // There is no credit row to supply a currency, so the provider's own from var_data appears.
    EXPECT_EQ(r.m_sCurrency, "$");
}

}  // namespace invoicereportstest
