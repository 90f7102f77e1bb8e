// The server's longest lists received whole by a console over the real
// server's operator port: 100,000 customers (Customer, operation 4),
// 100,000 clients for export (ExportBoxInfo) and 100,000 report rows in
// pieces of about 4,000 bytes, an answer three times the frame cap of a
// request (ReportViewData).  The records of the first two take more memory for
// their bytes than a request's items may; the third answer's body passes
// the frame cap.  Rows are written by one statement each.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/operator/migrationmessages.h"
#include "ombrixapi/operator/reportviewmessages.h"

namespace longanswers_pg {

constexpr int kListCustomers = 4;
constexpr int kItems = 100000;
// Pieces of 3,966 bytes (7,940 on the wire): 34,000 of them pass the frame
// cap of 256 MiB, 100,000 take 794 MB.
constexpr int kReportRows = 100000;
constexpr int kColumnBytes = 990;

class LongAnswersServer : public COperatorServerTest {
protected:
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(LogIn(m_Console, "root"));
    }

    void Exec(const std::string& sSQL) { ASSERT_TRUE(m_Install.Database().Exec(sSQL)) << sSQL; }

    COperatorConsole m_Console;
};

// Customers W1 to W100000, each with one client S0000001 ... (with a size
// row, so that the export lists it).
TEST_F(LongAnswersServer, ConsoleReceivesTheCustomerAndExportListsOfAHundredThousand)
{
    Exec("INSERT INTO customer (account_id, account_num, company_name, contact, status) "
         "SELECT 5000 + n, 'W' || n, 'Firm ' || n, 'Contact ' || n, n % 3 FROM generate_series(1, 100000) n");
    Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, creation_date, status, description, contact) "
         "SELECT 9000 + n, 'W' || n, 'S' || lpad(n::text, 7, '0'), 1700000000 + n, 1, 'client ' || n, "
         "'Owner ' || n FROM generate_series(1, 100000) n");
    Exec("INSERT INTO qvbox_size (box_id, prot_size, qv_size, lib_size, native_size) "
         "SELECT 9000 + n, n * 10, n, 0, n * 2 FROM generate_series(1, 100000) n");
    const int nCustomers = std::stoi(Query("SELECT count(*) FROM customer"));
    ASSERT_GE(nCustomers, kItems);

    Customer_Request_Msg ask;
    Customer_Response_Msg customers;
    CApiError error = m_Console.Call(ask, customers, kListCustomers);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    ASSERT_EQ(static_cast<int>(customers.m_Items.size()), nCustomers);
    // Every seeded customer once, with its own company.
    std::vector<bool> seen(kItems + 1, false);
    int nSeeded = 0;
    for (const CustomerList& item : customers.m_Items) {
        int n = 0;
        if (std::sscanf(item.m_szAccountNum, "W%d", &n) != 1 || n < 1 || n > kItems)
            continue;
        EXPECT_FALSE(seen[n]) << item.m_szAccountNum;
        seen[n] = true;
        ++nSeeded;
        if (std::string(item.m_szCompanyName) != "Firm " + std::to_string(n))
            ADD_FAILURE() << item.m_szAccountNum << ": " << item.m_szCompanyName;
    }
    EXPECT_EQ(nSeeded, kItems);

    ExportBoxInfo_Request_Msg exportAsk;
    ExportBoxInfo_Response_Msg clients;
    error = m_Console.Call(exportAsk, clients, 0);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    ASSERT_EQ(clients.m_Items.size(), static_cast<size_t>(kItems));
    for (int n = 1; n <= kItems; n += kItems / 4 - 1) {
        const ExportBoxInfoList& item = clients.m_Items[static_cast<size_t>(n - 1)];
        char szSerial[16];
        std::snprintf(szSerial, sizeof szSerial, "S%07d", n);
        EXPECT_EQ(item.m_nBoxId, 9000 + n);
        EXPECT_STREQ(item.m_szQvBoxSnum, szSerial);
        EXPECT_EQ(std::string(item.m_szCompanyName), "Firm " + std::to_string(n));
        EXPECT_EQ(item.m_dProtSize, n * 10.0);
    }
    EXPECT_STREQ(clients.m_Items.back().m_szQvBoxSnum, "S0100000");

    // The connection stays open for the next request.
    Customer_Response_Msg again;
    error = m_Console.Call(ask, again, kListCustomers);
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(again.m_Items.size(), customers.m_Items.size());
}

// A view of four texts of 990 bytes: each CSV row is one piece of 3,966
// bytes; the heading line comes first.
TEST_F(LongAnswersServer, ConsoleReceivesReportRowsLongerThanTheFrameCap)
{
    Exec("CREATE TABLE rv_long (id bigint, a text, b text, c text, d text)");
    Exec("INSERT INTO report_views_tables VALUES ('l', 'rv_long')");
    Exec("INSERT INTO report_views VALUES (9, 'Long', 'rv_long l')");
    Exec("INSERT INTO report_views_columns VALUES (1, 9, 'A', 'l', 'l.a', 'string', 1, 0, ''), "
         "(2, 9, 'B', 'l', 'l.b', 'string', 0, 0, ''), (3, 9, 'C', 'l', 'l.c', 'string', 0, 0, ''), "
         "(4, 9, 'D', 'l', 'l.d', 'string', 0, 0, ''), (5, 9, 'Id', 'l', 'l.id', 'long', 1, 0, '')");
    const std::string sWidth = std::to_string(kColumnBytes);
    Exec("INSERT INTO rv_long SELECT n, lpad(n::text, " + sWidth + ", 'a'), lpad(n::text, " + sWidth +
         ", 'b'), lpad(n::text, " + sWidth + ", 'c'), lpad(n::text, " + sWidth +
         ", 'd') FROM generate_series(1, " + std::to_string(kReportRows) + ") n");

    ReportViewData_Request_Msg ask;
    ask.m_Header.m_nViewId = 9;
    std::snprintf(ask.m_Header.m_szFormat, sizeof ask.m_Header.m_szFormat, "csv");
    ask.m_Header.m_sColumns = "1,2,3,4";
    ask.m_Header.m_sSortColumns = "5";
    ReportViewData_Response_Msg rows;
    const CApiError error = m_Console.Call(ask, rows, 0);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    ASSERT_EQ(rows.m_Items.size(), static_cast<size_t>(kReportRows) + 1);
    EXPECT_GT(rows.GetSize(nullptr, 2), static_cast<int64_t>(Api_Manager::m_nMaxMessageBytes));
    EXPECT_EQ(rows.m_Items[0].m_sText, "A \tB \tC \tD");
    for (int n = 1; n <= kReportRows; ++n) {
        const ReportViewDataList& item = rows.m_Items[static_cast<size_t>(n)];
        const std::string sNumber = std::to_string(n);
        std::string sRow;
        for (const char c : {'a', 'b', 'c', 'd'}) {
            if (!sRow.empty())
                sRow += " \t";
            sRow += std::string(kColumnBytes - sNumber.size(), c) + sNumber;
        }
        if (item.m_nRowEnd != 1 || item.m_sText != sRow) {
            ADD_FAILURE() << "row " << n << ": " << item.m_sText.size() << " bytes, end " << item.m_nRowEnd;
            break;
        }
    }
}

}  // namespace longanswers_pg
