// The invoice list, the notification settings and the credit report from
// consoles against the real qvsystem_dc: rights checked by the server's
// dispatcher, audit rows read back with psql, and two credit reports at
// the same time on the server's pooled connections while a table named as
// the work table lies in the database.
#include <cstdio>
#include <ctime>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/billingreportmessages.h"
#include "ombrixapi/operator/invoiceaddressmessages.h"
#include "ombrixapi/operator/serversettingsmessages.h"
#include "serv/clnt/recordtext.h"

namespace invoiceservertest {

// Adds nothing to the base fixture; it only gives these tests their own suite name. StartServer,
// Query, LogIn and HasKey are used unqualified from the base.
class OperInvoiceServer : public COperatorServerTest {};

TEST_F(OperInvoiceServer, AViewerListsInvoicesAndOnlyTheAdministratorSavesTheNotificationSettings)
{
    StartServer();
    // A fatal assertion inside a helper ends only that helper, so the test has to check for one
    // itself or it would go on without a running server.
    ASSERT_FALSE(HasFatalFailure());
    // The dates test both ends of the range 1000 to 3000 asked for below: 11 lies exactly on the
    // lower bound and is listed, 13 lies one past the upper bound and is not. Invoice 12 has a
    // NULL box number.
    Query("INSERT INTO head_inv (invoice_num, b_qvbox_snum, b_account_num, to_date, sc_scale_id, sc_name, "
          "grand_total) VALUES (11, 'C1', 'A1', 1000, 5, 'Std', 12.5), (12, NULL, 'A1', 2000, 5, 'Std', 3), "
          "(13, 'C2', 'A2', 3001, 5, 'Std', 1)");
    Query("UPDATE var_data SET notif_email = 'old@example.org'");
    Query("INSERT INTO notification_admin (type, enabled, freq1) VALUES (4, 1, 24)");

    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    InvoiceManage_Request_Msg list;
    list.m_Header.m_nFromTime = 1000;
    list.m_Header.m_nToTime = 3000;
    InvoiceManage_Response_Msg invoices;
    ASSERT_EQ(viewer.Call(list, invoices, 0).m_nNumber, 0) << invoices.m_Error.m_sText;
    ASSERT_EQ(invoices.m_Items.size(), 2u);
    EXPECT_EQ(invoices.m_Items[0].m_nInvoiceNum, 11);
    EXPECT_STREQ(invoices.m_Items[0].m_szScName, "Std");
    EXPECT_EQ(invoices.m_Items[0].m_dGrandTotal, 12.5);
    EXPECT_EQ(invoices.m_Items[1].m_nInvoiceNum, 12);
    // Row 12 is stored with scale 5, yet the list gives 0 for it; unlike 11 it has no box number.
    EXPECT_EQ(invoices.m_Items[1].m_nScScaleId, 0);
    EXPECT_NE(invoices.m_Header.m_nPreviousMonthStart, 0);

    NotifyAdmin_Request_Msg save;
    save.m_Header.m_sNotifyEmail = "new@example.org";
    // Same type as the stored row but with both other values changed (1 to 0, 24 to 48), so the
    // row queries below tell a save from a refusal.
    NotifyAdminList item;
    item.m_nKind = 4;
    item.m_nEnabled = 0;
    item.m_nFreq1 = 48;
    save.m_Items.push_back(item);
    const std::string sRows = "SELECT type, enabled, freq1 FROM notification_admin";
    // Ordered by id so that the order of the audit rows can be checked as well as their content.
    const std::string sAudit = "SELECT userid, type, table_id FROM qv_audit WHERE table_id IN (15, 31) ORDER BY id";
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    NotifyAdmin_Response_Msg refused;
    // A refusal has to leave no trace: the row, the address and the audit table are all checked
    // after it.
    EXPECT_TRUE(HasKey(manager.Call(save, refused, 0), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(Query(sRows), "4|1|24\n");
    EXPECT_EQ(Query("SELECT notif_email FROM var_data"), "old@example.org\n");
    EXPECT_EQ(Query(sAudit), "");

    // Any operator reads them.
    NotifyAdmin_Response_Msg read;
    // The last argument picks the operation: 0 saves, 2 reads. The request still carries the new
    // address, so getting the old one back shows that nothing was stored.
    ASSERT_EQ(viewer.Call(save, read, 2).m_nNumber, 0);
    EXPECT_EQ(read.m_Header.m_sNotifyEmail, "old@example.org");
    ASSERT_EQ(read.m_Items.size(), 1u);

    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    NotifyAdmin_Response_Msg saved;
    ASSERT_EQ(root.Call(save, saved, 0).m_nNumber, 0) << saved.m_Error.m_sText;
    // A single line here means the row of type 4 was replaced and no second one added beside it.
    EXPECT_EQ(Query(sRows), "4|0|48\n");
    EXPECT_EQ(Query("SELECT notif_email FROM var_data"), "new@example.org\n");
    EXPECT_EQ(Query(sAudit), "root|3|31\nroot|3|15\n");
}

// A local time of the server's zone (it inherits this process's).
int64_t ServerLocalTime(int nYear, int nMonth, int nDay, int nHour = 0, int nMinute = 0, int nSecond = 0)
{
    // The braces zero the fields that are not set below. Years count from 1900 and months from 0,
    // hence the two subtractions.
    struct tm tmLocal {};
    tmLocal.tm_year = nYear - 1900;
    tmLocal.tm_mon = nMonth - 1;
    tmLocal.tm_mday = nDay;
    tmLocal.tm_hour = nHour;
    tmLocal.tm_min = nMinute;
    tmLocal.tm_sec = nSecond;
    // A negative value lets mktime work out whether daylight saving applies on that date; 0 would
    // put summer times an hour off.
    tmLocal.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tmLocal));
}

TEST_F(OperInvoiceServer, TheInvoiceReportFindsTheMonthsInvoicesByIndexWithThePreviousUsageAndTheAccountsList)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    const std::string sFeb = std::to_string(ServerLocalTime(2026, 2, 28, 23, 59, 59));
    const std::string sMar5 = std::to_string(ServerLocalTime(2026, 3, 5, 23, 59, 59));
    const std::string sMar15 = std::to_string(ServerLocalTime(2026, 3, 15, 23, 59, 59));
    const std::string sMarEnd = std::to_string(ServerLocalTime(2026, 3, 31, 23, 59, 59));
    // C1: 20 in February, 21-23 in March (24 without lines); account AC
    // gathers the March invoices 26 of client B7 and 27 of client A1 into 30.
    Query("INSERT INTO head_inv (invoice_num, b_qvbox_snum, b_account_num, to_date, crt_online, crt_time, zek_size, "
          "sc_name, consolidation, consolidation_date) VALUES "
          "(20, 'C1', 'A1', " + sFeb + ", 3145728, 600, 3, 'Std', 0, 0), "
          "(21, 'C1', 'A1', " + sMar5 + ", 1572864, 120, 0, 'Std', 0, 0), "
          "(22, 'C1', 'A1', " + sMar15 + ", 0, 0, 0, '', 0, 0), "
          "(23, 'C1', 'A1', " + sMarEnd + ", 0, 0, 0, 'Std', 0, 0), "
          "(24, 'C1', 'A1', " + sMarEnd + ", 0, 0, 0, 'Std', 0, 0), "
          "(26, 'B7', 'AC', " + sMarEnd + ", 0, 0, 0, 'Std', 1, " + sMarEnd + "), "
          "(27, 'A1', 'AC', " + sMarEnd + ", 0, 0, 0, 'Std', 1, " + sMarEnd + "), "
          "(30, NULL, 'AC', " + sMarEnd + ", 0, 0, 0, 'Std', 1, " + sMarEnd + ")");
    // Invoice 24 gets no lines on purpose. The rows with quantity -1 come back with quantity 0 and
    // the price's sign turned: -10 reads as 10 and 2 as -2. Invoice 22 keeps its 2 and 1.5 as
    // stored.
    Query("INSERT INTO addch_inv (invoice_num, service_id, service_type, service_name, qty, price, price_unit, "
          "amount) VALUES (20, 1, 0, 'Feb', -1, -5, '', 5), (21, 1, 0, 'Storage', -1, -10, '', 10), "
          "(21, 3, 1, 'Credit', -1, 2, '', -2), (22, 2, 0, 'Extra', 2, 1.5, '', 3), (23, 1, 0, 'Last', 1, 1, '', 1), "
          "(26, 1, 0, 'B', 1, 1, '', 1), (27, 1, 0, 'A', 1, 1, '', 1)");
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    // A moment inside the month is enough: the report finds invoices dated before it (5 March) as
    // well as after it (31 March).
    const int64_t nMarch = ServerLocalTime(2026, 3, 20, 12);
    // The index counts the box's invoices of the month by date from 0, giving 21, 22 and 23. Index
    // 3 is past the end, since 24 has no lines and does not count; the answer is then invoice 0
    // without lines, not an error. An empty scale name, as on 22, also reads as <UNKNOWN>.
    const struct {
        const char* pszIndex;
        int64_t nInvoice;
        const char* pszLines;
        const char* pszScale;
    } cases[] = {
        {"0", 21, "0|Storage|10|10;0|Credit|-2|-2;", "Std"},
        {"1", 22, "2|Extra|1.5|3;", "<UNKNOWN>"},
        {"2", 23, "1|Last|1|1;", "Std"},
        {"3", 0, "", "<UNKNOWN>"},
    };
    for (const auto& c : cases) {
        ReportInvoice_Request_Msg request;
        request.m_Header.m_nPeriodDate = nMarch;
        CopyRecordText(request.m_Header.m_szBoxSnum, "C1");
        // With a box number set, the account field carries the index and not an account.
        CopyRecordText(request.m_Header.m_szAccountNum, c.pszIndex);
        ReportInvoice_Response_Msg response;
        ASSERT_EQ(viewer.Call(request, response, 0).m_nNumber, 0) << c.pszIndex << ": " << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Header.m_nInvoiceNum, c.nInvoice) << c.pszIndex;
        EXPECT_STREQ(response.m_Header.m_szScaleName, c.pszScale) << c.pszIndex;
        std::string sShort;
        for (const ReportInvoiceList& item : response.m_Items) {
            char szLine[256];
            // %g drops trailing zeros, so the expected texts can say 10 and 1.5.
            std::snprintf(szLine, sizeof szLine, "%g|%s|%g|%g;", item.m_dQuantity, item.m_szServiceName,
                          item.m_dPrice, item.m_dAmount);
            sShort += szLine;
        }
        EXPECT_EQ(sShort, c.pszLines) << c.pszIndex;
    }

    // The first invoice of the month shows February's usage as previous.
    ReportInvoice_Request_Msg first;
    // The account field stays unset here, which selects the same invoice as index 0, number 21.
    first.m_Header.m_nPeriodDate = nMarch;
    CopyRecordText(first.m_Header.m_szBoxSnum, "C1");
    ReportInvoice_Response_Msg usage;
    ASSERT_EQ(viewer.Call(first, usage, 0).m_nNumber, 0) << usage.m_Error.m_sText;
    // Usage is given in whole megabytes, rounded down: 1572864 / 1048576 = 1.5 gives 1. Times turn
    // from seconds into minutes, 120 into 2. For February, 3145728 gives 3 and 600 gives 10, while
    // the archived size is passed on as stored.
    EXPECT_EQ(usage.m_Header.m_nOnline, 1);
    EXPECT_EQ(usage.m_Header.m_nTimeMinutes, 2);
    EXPECT_EQ(usage.m_Header.m_nPreviousOnline, 3);
    EXPECT_EQ(usage.m_Header.m_nPreviousTimeMinutes, 10);
    EXPECT_EQ(usage.m_Header.m_dPreviousArchivedSize, 3);

    // The account's invoice of March lists its client invoices, A1's first.
    ReportInvoice_Request_Msg account;
    // No box number this time, so the account field is a real account and the answer is its
    // gathering invoice.
    account.m_Header.m_nPeriodDate = nMarch;
    CopyRecordText(account.m_Header.m_szAccountNum, "AC");
    ReportInvoice_Response_Msg gathered;
    ASSERT_EQ(viewer.Call(account, gathered, 0).m_nNumber, 0) << gathered.m_Error.m_sText;
    EXPECT_EQ(gathered.m_Header.m_nInvoiceNum, 30);
    ASSERT_EQ(gathered.m_Items.size(), 2u);
    // The service name holds the client invoice's number as text. 27 before 26 shows the order
    // follows the client, not the number.
    EXPECT_STREQ(gathered.m_Items[0].m_szServiceName, "27");
    EXPECT_STREQ(gathered.m_Items[1].m_szServiceName, "26");
}

TEST_F(OperInvoiceServer, TwoCreditReportsAtOnceBothAnswerAndLeaveNoWorkTable)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // A table of the work table's name, as a failed run of a fixed-name
    // work table would leave it: it must neither stop nor feed the report.
    Query("CREATE TABLE get_bcptemp (n float, i_method int)");
    // 999 is a marker: it must still be the only row at the end.
    Query("INSERT INTO get_bcptemp VALUES (999, 0)");
    Query("INSERT INTO billing_scale (scale_id, name, invoice_method) VALUES (5, 'Std', 1)");
    // Dated now, as is the report's request, so the invoice falls in the period asked for.
    Query("INSERT INTO head_inv (invoice_num, b_qvbox_snum, b_account_num, to_date, sc_scale_id) VALUES "
          "(21, 'C1', 'A1', " + std::to_string(time(nullptr)) + ", 5)");
    Query("UPDATE var_data SET company_name = 'Provider', country = 'CDA'");

    // Runs on worker threads with a console of its own for each call. It returns text because
    // fatal assertions work only in functions returning void; each failure has its own wording,
    // which then shows up in the comparison.
    const auto report = [this]() {
        COperatorConsole console;
        std::string sResult;
        if (!LogIn(console, "viewer"))
            return std::string("no login");
        ReportCredit_Request_Msg request;
        request.m_Header.m_nTime = static_cast<int64_t>(time(nullptr));
        ReportCredit_Response_Msg response;
        const CApiError error = console.Call(request, response, 0);
        if (error.m_nNumber != 0)
            return "error " + error.m_sText;
        // Also guards the access to the first item below.
        if (response.m_Items.size() != 1)
            return "items " + std::to_string(response.m_Items.size());
        const ReportCreditList& item = response.m_Items[0];
        // Values that differ between runs or machines are reduced to fixed text: two fields only
        // by their order, 1 if it holds, and the computer name only by whether it is filled.
        return std::string(item.m_szCompanyName) + " " + std::to_string(item.m_nField9) + " " +
               std::to_string(item.m_nField18) + " " + std::to_string(item.m_nField28 <= item.m_nField27) + " " +
               (item.m_szComputerName[0] != '\0' ? "host" : "no host") + " " + std::to_string(item.m_nField44);
    };
    for (int nRound = 0; nRound < 3; ++nRound) {
        // The async policy forces a thread for each report; a deferred one would run inside get(),
        // one after the other, and nothing would overlap. Repeating the round gives more chances
        // for a clash.
        auto first = std::async(std::launch::async, report);
        auto second = std::async(std::launch::async, report);
        // get() waits for the thread, so both reports are finished before the next round and
        // before the table checks.
        EXPECT_EQ(first.get(), "Provider 1 1 1 host 0") << nRound;
        EXPECT_EQ(second.get(), "Provider 1 1 1 host 0") << nRound;
    }
    EXPECT_EQ(Query("SELECT n FROM get_bcptemp"), "999\n");
    // pg_tables covers every schema, so a work table left behind under this name, even a temporary
    // one on an open connection, would raise the count above the planted one.
    EXPECT_EQ(Query("SELECT count(*) FROM pg_tables WHERE tablename = 'get_bcptemp'"), "1\n");
}

}  // namespace invoiceservertest
