// The storage quotas report against a database of its own: the small
// fixture's files byte for byte against hand-written golden files (all
// quotas as HTML, the stop-level filter as CSV on disk), the selected
// clients, the stop-level boundaries, a failing query, and two hundred
// seeded clients read by the csv module, html5lib and headless Chromium.
// Used sizes come from the process's director, reloaded for each case.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/reportcheck.h"
#include "common/reportfixture.h"
#include "qvsystem/director/director.h"
#include "qvsystem/reports/storagequotasreport.h"

namespace storagequotasreport_pg {

// Sizes are in bytes and units are binary, so 1 GB is 1024 MB. A quota of 2,048 MB is therefore 2
// GB, and the expected texts depend on that.
constexpr int64_t kMB = 1048576;
constexpr int64_t kGB = 1073741824;

// Runs the report against seeded tables and a director that outlives each case. Since the director
// keeps its list in memory, a case that changes sizes or clients has to invalidate it before
// generating, or the report may show used sizes from an earlier load.
class StorageQuotasReport : public CReportTest {
protected:
    void TearDown() override
    {
        // The director belongs to the process, not to the fixture. Without this the next case
        // could start with clients from a database that no longer exists.
        GetQvDirector().InvalidateInternalCustomerList();
        CReportTest::TearDown();
    }

    // Sizes: one set per client, the client rows agreeing (the director
    // reads the sets).
    void Sizes(int64_t nBox, int64_t nProtected, int64_t nStored, int64_t nNative)
    {
        // The column order differs from the parameter order: the tables take stored before
        // protected, the function takes protected first. Sizes(1, 1 GB, 11.5 GB, 0) therefore
        // writes 11.5 GB as qv_size and 1 GB as prot_size.
        const std::string sValues = std::to_string(nBox) + ", " + std::to_string(nStored) + ", " +
                                    std::to_string(nProtected) + ", " + std::to_string(nNative);
        // A failing ASSERT leaves only this helper. The case is marked failed, but the caller goes
        // on seeding.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size, native_size) VALUES (" +
                              std::to_string(nBox) + ", 1, " + std::to_string(nStored) + ", " +
                              std::to_string(nProtected) + ", " + std::to_string(nNative) + ")"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_size (box_id, qv_size, prot_size, native_size, lib_size) VALUES (" +
                              sValues + ", 0)"));
    }

    // A1 (markup and "&"): quota on, 10 GB of stored size, 13.5 GB used;
    // S001 10 GB stored, 11.5 GB used (over), S002 10 GB protected, 11 GB
    // used exactly (not over).  A2: quota off by the client's bit 0x100;
    // S003 off by the customer's bit 0x1, S004 500 MB on method 3.  A3:
    // 0 MB protected; S006 0 MB native with 1 MB used, S007 1,500 MB stored
    // with 3,000 MB used.  A4 has no customer quota; its S005 is never
    // shown.
    void SeedSmall()
    {
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, status) VALUES "
                              "(1, 'A1', 'Alpha <One> & Co', 1), (2, 'A2', 'Beta', 1), (3, 'A3', 'Gamma', 1), "
                              "(4, 'A4', 'Delta', 1)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES "
                              "(1, 'A1', 'S001', 1), (2, 'A1', 'S002', 1), (3, 'A2', 'S003', 1), "
                              "(4, 'A2', 'S004', 1), (5, 'A4', 'S005', 1), (6, 'A3', 'S006', 1), "
                              "(7, 'A3', 'S007', 1)"));
        // S001 is measured on stored size: 11.5 of 10 GB is 115%, above the 110% that a stop level
        // of 10 allows. The 1 GB of protected size would stay below the quota, so mixing up the
        // two measures would show.
        Sizes(1, 1 * kGB, 11 * kGB + kGB / 2, 0);
        // S002 is measured on protected size: 11 of 10 GB is exactly 110%, which is not over yet.
        // Its 2 GB of stored size counts only for the customer, whose sum is 11.5 + 2 = 13.5 GB.
        Sizes(2, 11 * kGB, 2 * kGB, 0);
        Sizes(3, 5 * kGB, 5 * kGB, 0);
        Sizes(4, 100 * kMB, 100 * kMB, 0);
        // S005 uses 9 GB of a 1 GB quota, so it would pass the stop-level filter. Only the missing
        // customer quota keeps it out.
        Sizes(5, 9 * kGB, 9 * kGB, 0);
        // A3 is measured on protected size, so it stands at 0 of 0 MB and is not over itself,
        // while both of its clients are: S006 with 1 MB against nothing, S007 with 3,000 of 1,500
        // MB.
        Sizes(6, 0, 0, 1 * kMB);
        Sizes(7, 0, 3000 * kMB, 0);
        // Flag 256 is the client's "on" bit 0x100. Unit 1 means MB; the units 0 and 2 both read as
        // GB, which is why S002 with unit 0 has 10 GB. Methods 0, 1 and 2 measure protected,
        // stored and native size.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_quota (box_id, account_id, flag, quota, quota_unit, method, "
                              "stop_level) VALUES (1, 1, 256, 10, 2, 1, 10), (2, 1, 256, 10, 0, 0, 10), "
                              "(3, 2, 1, 10, 2, 0, 10), (4, 2, 256, 500, 1, 3, 10), (5, 4, 256, 1, 2, 0, 10), "
                              "(6, 3, 256, 0, 1, 2, 10), (7, 3, 256, 1500, 1, 1, 10)"));
        // Here "on" is bit 0x1, the reverse of the clients' table: A1 and A3 are on with 1, while
        // A2 is off with 256.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer_quota (account_id, flag, quota, quota_unit, method, stop_level) "
                              "VALUES (1, 1, 10, 2, 1, 10), (2, 256, 20, 2, 0, 10), (3, 1, 0, 1, 0, 10)"));
        // Has to follow the last insert, so that the director's next load sees all the rows.
        GetQvDirector().InvalidateInternalCustomerList();
    }

    // Generates the row's report at 08:30:00 on 2 April 2024.
    std::vector<std::string> Generate(const ScheduledReportRow& row, bool bSucceeds = true)
    {
        // The fixed time makes the output repeatable; it also goes into the name of a file written
        // to disk, as in 20240402-083000. Pass false for bSucceeds when the report is expected to
        // fail.
        return GenerateReport<CStorageQuotasReport>(row, Berlin(2024, 4, 2, 8, 30, 0), bSucceeds);
    }

};

} // namespace storagequotasreport_pg

using namespace storagequotasreport_pg;

TEST_F(StorageQuotasReport, TheSmallFixtureGivesTheGoldenFilesOfBothFormats)
{
    SeedSmall();
    const std::vector<std::string> html = Generate(MailedRow(42, 5, kReportHtml));
    ASSERT_EQ(html.size(), 1u);
    EXPECT_EQ(html[0], TempDir() + "StorageQuotas(42).html");
    EXPECT_EQ(ReadFileText(html[0]), Golden("qvsystem", "storagequotas-all.html", false));

    ScheduledReportRow over = DiskRow(43, 5, kReportCsv, "quotas");
    // Limits the report to what is over its stop level; the report before it, without this option,
    // lists all quotas.
    over.report_opt = 1;
    const std::vector<std::string> csv = Generate(over);
    ASSERT_EQ(csv.size(), 1u);
    // A report on disk is named by its time, a mailed one by its report id. The path comes back
    // resolved, so the root is made canonical before comparing; a temporary directory behind a
    // symbolic link would differ otherwise.
    EXPECT_EQ(csv[0], std::filesystem::canonical(ReportRoot()).string() + "/quotas/StorageQuotas-20240402-083000.csv");
    EXPECT_EQ(ReadFileText(csv[0]), Golden("qvsystem", "storagequotas-over.csv", true));
}

TEST_F(StorageQuotasReport, SelectedClientsListOnlyThemUnderTheirCustomers)
{
    SeedSmall();
    ASSERT_TRUE(m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES "
                          "(9, '', 'S002'), (9, '', 'S007')"));
    ScheduledReportRow row = MailedRow(9, 5, kReportCsv);
    // Selection 2 picks single clients by qvbox_snum, selection 1 below picks whole customers by
    // account_num. The rows are found by report id, here 9 and 10.
    row.selection = 2;
    // Built directly instead of through the fixture's Generate, because the case looks into the
    // report's own client and customer lists afterwards.
    CStorageQuotasReport report(row);
    report.SetClock(FixedClock(Berlin(2024, 4, 2, 8, 30, 0)));
    std::vector<std::string> paths;
    ASSERT_TRUE(report.Generate(paths)) << report.m_Error.m_sText;
    ASSERT_EQ(report.m_Clients.size(), 2u);
    EXPECT_EQ(report.m_Clients[0].m_nBoxId, 2);
    EXPECT_EQ(report.m_Clients[1].m_nBoxId, 7);
    ASSERT_EQ(report.m_Customers.size(), 2u);
    EXPECT_EQ(std::string(report.m_Customers[0].m_szAccountNum), "A1");
    EXPECT_EQ(std::string(report.m_Customers[1].m_szAccountNum), "A3");
    // Only S002 is selected, yet A1 shows 13.5 GB: 11.5 GB of S001 plus 2 GB of S002. The
    // selection limits the listed clients, not the customer's sum.
    EXPECT_DOUBLE_EQ(report.m_Customers[0].m_dUsedSize, 13.5 * kGB) << "all of the customer's clients count";

    ASSERT_TRUE(m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES "
                          "(10, 'A2', '')"));
    ScheduledReportRow accounts = MailedRow(10, 5, kReportHtml);
    accounts.selection = 1;
    CStorageQuotasReport byAccount(accounts);
    paths.clear();
    ASSERT_TRUE(byAccount.Generate(paths));
    // Both clients of A2 are listed, also S003, whose quota is off.
    ASSERT_EQ(byAccount.m_Clients.size(), 2u);
    ASSERT_EQ(byAccount.m_Customers.size(), 1u);
    EXPECT_EQ(std::string(byAccount.m_Customers[0].m_szCompanyName), "Beta");
}

// Client quotas alone are enough for a file, although it has no customer to show them under. Only
// when both quota tables are empty is there no file, and that counts as success.
TEST_F(StorageQuotasReport, WithoutCustomerQuotasTheClientsAloneMakeAFile)
{
    SeedSmall();
    ASSERT_TRUE(m_Db.Exec("DELETE FROM customer_quota"));
    const std::vector<std::string> paths = Generate(MailedRow(3, 5, kReportHtml));
    ASSERT_EQ(paths.size(), 1u);
    const std::string sFile = ReadFileText(paths[0]);
    EXPECT_EQ(sFile.find("S001"), std::string::npos) << "clients show only under their customer";
    EXPECT_NE(sFile.find("</table>"), std::string::npos);

    ASSERT_TRUE(m_Db.Exec("DELETE FROM qvbox_quota"));
    EXPECT_TRUE(Generate(MailedRow(4, 5, kReportHtml)).empty());
    // An empty list of paths alone could also mean a failure; the error number 0 tells the two
    // apart.
    EXPECT_EQ(m_Error.m_nNumber, 0);
}

TEST_F(StorageQuotasReport, AFailingQueryEndsWithItsDatabaseErrorAndNoFile)
{
    SeedSmall();
    // Renaming one column leaves the table itself in place, so a query fails only when it names
    // stop_level. The database's message then contains that name, which is checked below.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE customer_quota RENAME COLUMN stop_level TO stop_gone"));
    EXPECT_TRUE(Generate(MailedRow(5, 5, kReportHtml), false).empty());
    EXPECT_EQ(m_Error.m_nType, 0x304);
    EXPECT_NE(m_Error.m_nNumber, 0);
    EXPECT_NE(m_Error.m_sText.find("stop_level"), std::string::npos) << m_Error.m_sText;
    // The failed report must not leave a partly written file behind under its usual name.
    EXPECT_FALSE(std::filesystem::exists(TempDir() + "StorageQuotas(5).html"));
}

// Needs no database: the functions work on filled structures alone, so this is a plain TEST
// outside the fixture.
TEST(StorageQuotaCells, StopLevelsUnitsAndTheCellsOfBothTables)
{
    // A quota is exceeded only above quota plus stop level: with 10 GB and a stop level of 10,
    // 11.5 GB is over and 11.0 GB is not. Unit 7 stands for an unknown unit and reads as GB. A
    // quota of 0 has no percentage, so the cell says N/A, but a single byte used is already over.
    // A quota that is off is never over, even with 100 GB used. The blank at the end of a number
    // belongs to the cell's text.
    const struct {
        int64_t nFlag;
        int64_t nQuota;
        int32_t nUnit;
        int64_t nMethod;
        int32_t nStop;
        double dUsed;
        bool bOver;
        const char* pszQuota;
        const char* pszMethod;
        const char* pszUsed;
        const char* pszPercent;
    } cases[] = {
        {0x100, 10, 2, 1, 10, 11.5 * kGB, true, "10.0 GB ", "stored size", "11.5 GB ", "115.0% "},
        {0x100, 10, 2, 1, 10, 11.0 * kGB, false, "10.0 GB ", "stored size", "11.0 GB ", "110.0% "},
        {0x100, 2048, 1, 0, 0, 3072.0 * kMB, true, "2,048.0 MB ", "protected size", "3,072.0 MB ", "150.0% "},
        {0x100, 1, 7, 2, 0, 0.5 * kGB, false, "1.0 GB ", "native size", "0.5 GB ", "50.0% "},
        {0x100, 5, 1, 3, 0, 0, false, "5.0 MB ", "", "0.0 MB ", "0.0% "},
        {0x100, 0, 1, 0, 10, 1, true, "0.0 MB ", "protected size", "0.0 MB ", "N/A"},
        {0x100, 0, 1, 0, 10, 0, false, "0.0 MB ", "protected size", "0.0 MB ", "N/A"},
        {0x1, 10, 2, 1, 10, 100.0 * kGB, false, "Unlimited", "&nbsp;", "&nbsp;", "&nbsp;"},
    };
    for (const auto& c : cases) {
        ClientQuotaList client;
        client.m_nFlag = c.nFlag;
        client.m_nQuota = c.nQuota;
        client.m_nQuotaUnit = c.nUnit;
        client.m_nMethod = c.nMethod;
        client.m_nStopLevel = c.nStop;
        client.m_dUsedSize = c.dUsed;
        EXPECT_EQ(IsClientOverStopLevel(client), c.bOver) << c.pszUsed;
        // The second argument chooses HTML: it groups thousands and fills empty cells with a
        // non-breaking space entity. With false, for CSV, both are plain.
        EXPECT_EQ(FormatQuotaText(client, true), c.pszQuota);
        EXPECT_EQ(FormatQuotaMethodText(client, true), c.pszMethod);
        EXPECT_EQ(FormatQuotaUsedText(client, true), c.pszUsed);
        EXPECT_EQ(FormatQuotaPercentText(client, true), c.pszPercent);

        // The customer's table marks "on" with bit 0x1: the same flags
        // turn it the other way.
        CustomerQuotaList customer;
        // Swapping the bits keeps the meaning, so the same expected values hold for the customer's
        // functions.
        customer.m_nFlag = c.nFlag == 0x100 ? 0x1 : 0x100;
        customer.m_nQuota = c.nQuota;
        customer.m_nQuotaUnit = c.nUnit;
        customer.m_nMethod = c.nMethod;
        customer.m_nStopLevel = c.nStop;
        customer.m_dUsedSize = c.dUsed;
        EXPECT_EQ(IsCustomerOverStopLevel(customer), c.bOver);
        EXPECT_EQ(FormatQuotaPercentText(customer, true), c.pszPercent);
        customer.m_nFlag = c.nFlag;
        // With the client's flags unswapped, 0x100 turns the customer's quota off, so none of
        // those rows may be over. The 0x1 row is excluded, because that bit switches the
        // customer's quota on and 100 GB of 10 GB really is over.
        EXPECT_FALSE(IsCustomerOverStopLevel(customer) && c.nFlag == 0x100);
    }
    ClientQuotaList off;
    off.m_nFlag = 0x1;
    EXPECT_EQ(FormatQuotaText(off, false), "Unlimited");
    EXPECT_EQ(FormatQuotaMethodText(off, false), " ");
    EXPECT_EQ(FormatQuotaUsedText(off, false), " ");
    EXPECT_EQ(FormatQuotaPercentText(off, false), " ");
    ClientQuotaList big;
    big.m_nFlag = 0x100;
    big.m_nQuota = 2048;
    big.m_nQuotaUnit = 1;
    big.m_dUsedSize = 3072.0 * kMB;
    EXPECT_EQ(FormatQuotaText(big, false), "2048.0 MB ") << "no grouping in CSV";
    EXPECT_EQ(FormatQuotaUsedText(big, false), "3072.0 MB ");
}

// Two hundred seeded clients with a quota each, read as a user would.
TEST_F(StorageQuotasReport, TwoHundredClientsReadAsTablesByACsvReaderAndABrowser)
{
    // Checked before seeding, so a machine without the readers skips the case at once.
    if (const char* pszReason = ReportCheckSkipReason())
        GTEST_SKIP() << pszReason;
    SeedClients(200);
    // The director counts the library share it calculates itself (none
    // here): the seeded one is cleared so that the database's sums agree.
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox_size SET lib_size = 0"));
    // The director sums the sets while the expected values below come from qvbox_size. One set per
    // client with the same sizes makes the two agree.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size, native_size) "
                          "SELECT box_id, 1, qv_size, prot_size, native_size FROM qvbox_size"));
    // Spreads the quotas over 1 to 7 GB and all three named methods. Client 9, for example, gets 9
    // % 7 + 1 = 3 GB and method 9 % 3 = 0, protected size.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_quota (box_id, account_id, flag, quota, quota_unit, method, stop_level) "
                          "SELECT b.box_id, c.account_id, 256, b.box_id % 7 + 1, 2, b.box_id % 3, 10 "
                          "FROM qvbox b JOIN customer c ON c.account_num = b.account_num"));
    // In MB on purpose of the comparison below: the customers' used sizes are shown in the quota's
    // unit, so their sums are divided by 1048576, those of the clients by 1073741824.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer_quota (account_id, flag, quota, quota_unit, method, stop_level) "
                          "SELECT account_id, 1, 2000, 1, 1, 10 FROM customer"));
    GetQvDirector().InvalidateInternalCustomerList();
    // Per client in the report's order: its number and used size in GB.
    const std::string sExpected = m_Db.Query(
        "SELECT b.qvbox_snum || '|' || to_char(CASE q.box_id % 3 WHEN 0 THEN s.prot_size WHEN 1 THEN "
        "s.qv_size + s.lib_size ELSE s.native_size END / 1073741824.0, 'FM9999990.0') || ' GB ' "
        "FROM qvbox_quota q JOIN qvbox b ON b.box_id = q.box_id JOIN customer c ON c.account_id = q.account_id "
        "JOIN qvbox_size s ON s.box_id = q.box_id ORDER BY c.company_name, q.box_id");
    // The LEFT JOINs keep a customer without clients, with a sum of 0.0 MB. Grouping by account_id
    // as well keeps customers of the same name apart.
    const std::string sCustomerSums = m_Db.Query(
        "SELECT c.company_name || '|' || to_char(coalesce(sum(s.qv_size + s.lib_size), 0) / 1048576.0, "
        "'FM9999990.0') || ' MB ' FROM customer c LEFT JOIN qvbox b ON b.account_num = c.account_num "
        "LEFT JOIN qvbox_size s ON s.box_id = b.box_id GROUP BY c.company_name, c.account_id "
        "ORDER BY c.company_name");

    const std::vector<std::string> csv = Generate(MailedRow(7, 5, kReportCsv));
    ASSERT_EQ(csv.size(), 1u);
    std::vector<ReportRecord> records;
    ASSERT_TRUE(ReadCsvReport(csv[0], records));
    size_t nHeader = 0;
    // Other records come before the column titles, so the header is searched by its width and
    // first title. If it is missing, the loop stops at the end and the ASSERT below fails.
    while (nHeader < records.size() && !(records[nHeader].size() == 10 && records[nHeader][0] == "Customer Name"))
        ++nHeader;
    ASSERT_LT(nHeader, records.size());
    EXPECT_EQ(records[nHeader], (ReportRecord{"Customer Name", "Quota", "Measured On", "Used", "Used (%)",
                                              "Client No.", "Quota", "Measured On", "Used", "Used (%)"}));
    std::string sClients;
    std::string sCustomers;
    for (size_t n = nHeader + 1; n < records.size(); ++n) {
        const ReportRecord& r = records[n];
        // The width tells the rows apart: a customer's record has only its own 5 fields, a
        // client's has 10, with the client's number at 5 and its used size at 8.
        if (r.size() == 10)
            sClients += r[5] + "|" + r[8] + "\n";
        else if (r.size() == 5)
            sCustomers += r[0] + "|" + r[3] + "\n";
    }
    EXPECT_EQ(sClients, sExpected) << "every client once, its used size the database's";
    // The CSV file writes angle brackets as entities and tabs as blanks, while "&" stays as it is.
    // The database's names are changed the same way before comparing. The replacement contains no
    // bracket itself, so searching on from the same position ends.
    std::string sCsvSums = sCustomerSums;
    for (size_t n = sCsvSums.find('<'); n != std::string::npos; n = sCsvSums.find('<', n))
        sCsvSums.replace(n, 1, "&lt;");
    for (size_t n = sCsvSums.find('>'); n != std::string::npos; n = sCsvSums.find('>', n))
        sCsvSums.replace(n, 1, "&gt;");
    for (char& c : sCsvSums)
        if (c == '\t')
            c = ' ';
    EXPECT_EQ(sCustomers, sCsvSums) << "the customers' sums equal the database's";

    const std::vector<std::string> html = Generate(MailedRow(7, 5, kReportHtml));
    ASSERT_EQ(html.size(), 1u);
    std::vector<ReportTable> tables;
    ASSERT_TRUE(ReadHtmlReport(html[0], tables));
    ASSERT_EQ(tables.size(), 2u) << "the provider block and the quotas";
    const ReportTable& list = tables[1];
    ASSERT_EQ(list.header.size(), 2u);
    EXPECT_EQ(list.header[0], (ReportRecord{"Customer Name", "Customer Quota", "Client No.", "Client Quota"}));
    EXPECT_EQ(list.header[1], (ReportRecord{"Quota", "Measured On", "Used", "Used (%)", "Quota", "Measured On",
                                            "Used", "Used (%)"}));
    // One row for each of the 50 customers and one for each of the 200 clients.
    ASSERT_EQ(list.rows.size(), 50u + 200u);
    std::string sHtmlCustomers;
    for (const ReportRecord& r : list.rows) {
        ASSERT_EQ(r.size(), 10u);
        // A client's row has a non-breaking space, C2 A0 in UTF-8, in place of the customer's
        // name; it is left out here.
        if (r[0] != "\xC2\xA0")
            sHtmlCustomers += r[0] + "|" + r[3] + "\n";
    }
    // The names as stored: markup, "&", quotes and tabs stay text.
    size_t nLine = 0;
    // Walks both texts line by line in step. The database's text decides the number of lines, and
    // a shorter HTML list fails at the ASSERT instead of being read past its end.
    for (size_t nStart = 0, nHtml = 0; nStart < sCustomerSums.size(); ++nLine) {
        const size_t nEnd = sCustomerSums.find('\n', nStart);
        const size_t nHtmlEnd = sHtmlCustomers.find('\n', nHtml);
        ASSERT_NE(nHtmlEnd, std::string::npos);
        const std::string sDb = sCustomerSums.substr(nStart, nEnd - nStart);
        const std::string sShown = sHtmlCustomers.substr(nHtml, nHtmlEnd - nHtml);
        // Compares the names only, because the HTML sizes have grouped thousands and the
        // database's do not. The cut is at the last "|", so a name may contain one itself.
        EXPECT_EQ(sShown.substr(0, sShown.rfind('|')), sDb.substr(0, sDb.rfind('|')));
        nStart = nEnd + 1;
        nHtml = nHtmlEnd + 1;
    }
    EXPECT_EQ(nLine, 50u);

    ReportShot shot;
    ASSERT_TRUE(ShootHtmlReport(html[0], m_Dir.Path("quotas.png"), 9000, shot));
    // Reading the markup cannot tell whether the page is visibly drawn, so the browser's picture
    // is checked too. Both limits are minimums, since the exact drawing varies with fonts and
    // browser.
    EXPECT_GT(shot.nInk, 100000) << "not blank";
    EXPECT_GE(shot.nRules, static_cast<int>(list.rows.size())) << "a rule per table row";
}
