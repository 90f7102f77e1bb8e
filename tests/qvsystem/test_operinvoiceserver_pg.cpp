// The invoice list, the notification settings and the credit report from
// consoles against the real qvsystem_dc: rights checked by the server's
// dispatcher, audit rows read back with psql, and two credit reports at
// the same time on the server's pooled connections while a table named as
// the work table lies in the database.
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

class OperInvoiceServer : public COperatorServerTest {};

TEST_F(OperInvoiceServer, AViewerListsInvoicesAndOnlyTheAdministratorSavesTheNotificationSettings)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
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
    EXPECT_EQ(invoices.m_Items[1].m_nScScaleId, 0);
    EXPECT_NE(invoices.m_Header.m_nPreviousMonthStart, 0);

    NotifyAdmin_Request_Msg save;
    save.m_Header.m_sNotifyEmail = "new@example.org";
    NotifyAdminList item;
    item.m_nKind = 4;
    item.m_nEnabled = 0;
    item.m_nFreq1 = 48;
    save.m_Items.push_back(item);
    const std::string sRows = "SELECT type, enabled, freq1 FROM notification_admin";
    const std::string sAudit = "SELECT userid, type, table_id FROM qv_audit WHERE table_id IN (15, 31) ORDER BY id";
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    NotifyAdmin_Response_Msg refused;
    EXPECT_TRUE(HasKey(manager.Call(save, refused, 0), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(Query(sRows), "4|1|24\n");
    EXPECT_EQ(Query("SELECT notif_email FROM var_data"), "old@example.org\n");
    EXPECT_EQ(Query(sAudit), "");

    // Any operator reads them.
    NotifyAdmin_Response_Msg read;
    ASSERT_EQ(viewer.Call(save, read, 2).m_nNumber, 0);
    EXPECT_EQ(read.m_Header.m_sNotifyEmail, "old@example.org");
    ASSERT_EQ(read.m_Items.size(), 1u);

    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    NotifyAdmin_Response_Msg saved;
    ASSERT_EQ(root.Call(save, saved, 0).m_nNumber, 0) << saved.m_Error.m_sText;
    EXPECT_EQ(Query(sRows), "4|0|48\n");
    EXPECT_EQ(Query("SELECT notif_email FROM var_data"), "new@example.org\n");
    EXPECT_EQ(Query(sAudit), "root|3|31\nroot|3|15\n");
}

TEST_F(OperInvoiceServer, TwoCreditReportsAtOnceBothAnswerAndLeaveNoWorkTable)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // A table of the work table's name, as a failed run of a fixed-name
    // work table would leave it: it must neither stop nor feed the report.
    Query("CREATE TABLE get_bcptemp (n float, i_method int)");
    Query("INSERT INTO get_bcptemp VALUES (999, 0)");
    Query("INSERT INTO billing_scale (scale_id, name, invoice_method) VALUES (5, 'Std', 1)");
    Query("INSERT INTO head_inv (invoice_num, b_qvbox_snum, b_account_num, to_date, sc_scale_id) VALUES "
          "(21, 'C1', 'A1', " + std::to_string(time(nullptr)) + ", 5)");
    Query("UPDATE var_data SET company_name = 'Provider', country = 'CDA'");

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
        if (response.m_Items.size() != 1)
            return "items " + std::to_string(response.m_Items.size());
        const ReportCreditList& item = response.m_Items[0];
        return std::string(item.m_szCompanyName) + " " + std::to_string(item.m_nField9) + " " +
               std::to_string(item.m_nField18) + " " + std::to_string(item.m_nField28 <= item.m_nField27) + " " +
               (item.m_szComputerName[0] != '\0' ? "host" : "no host") + " " + std::to_string(item.m_nField44);
    };
    for (int nRound = 0; nRound < 3; ++nRound) {
        auto first = std::async(std::launch::async, report);
        auto second = std::async(std::launch::async, report);
        EXPECT_EQ(first.get(), "Provider 1 1 1 host 0") << nRound;
        EXPECT_EQ(second.get(), "Provider 1 1 1 host 0") << nRound;
    }
    EXPECT_EQ(Query("SELECT n FROM get_bcptemp"), "999\n");
    EXPECT_EQ(Query("SELECT count(*) FROM pg_tables WHERE tablename = 'get_bcptemp'"), "1\n");
}

}  // namespace invoiceservertest
