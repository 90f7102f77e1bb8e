// The customer list report against a database of its own: the small
// fixture's files byte for byte against hand-written golden files (a mailed
// HTML report, a disk CSV report with the native column, the clients
// without data and the native order), the status captions, the empty list,
// a failing query, and the report of two hundred seeded clients read by the
// csv module, html5lib and headless Chromium.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/reportcheck.h"
#include "common/reportfixture.h"
#include "qvsystem/reports/globallistcustomer.h"
#include "util/configids.h"

namespace globallistcustomer_pg {

// Fills a database with customers and clients, has the customer list generated for a scheduled
// report row, and checks the files that come back together with m_Error. A report test seeds the
// tables first, builds a mailed or disk row, and hands it to Generate, whose fixed clock keeps
// names and dates reproducible. The returned paths are then read back as bytes, as CSV records, as
// HTML tables or as a screenshot. The caption test calls GetClientStatusCaption directly and needs
// no database.
class CustomerListReport : public CReportTest {
protected:
    // Two customers, four clients: shared flag, an account lock, status 7,
    // 1.5 GB, a client without data; a name with markup, "&" and quotes,
    // one with a tab.
    void SeedSmall()
    {
        // The provider's own name carries "&" and angle brackets too, so markup characters reach
        // the report from var_data as well as from customer.
        ASSERT_TRUE(m_Db.Exec(
            "UPDATE var_data SET company_name = 'Provider & Partner <GmbH>', addr1 = 'Hauptstrasse 1', "
            "addr2 = 'Haus B', city = 'Berlin', prov_state = 'BE', postal_zip = '10115', phone = '+49 30 1234', "
            "fax = '+49 30 1235', email_addr = 'reports@provider.example', country = 'DEU'"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO countries (country_code, country_name) VALUES ('DEU', 'Germany')"));
        // Two string layers are at work: C++ reduces the doubled backslash to one, and
        // PostgreSQL's E'' literal then turns backslash-t into a real tab. O''Neil is a single
        // quote doubled for SQL.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, status) VALUES "
                              "(1, 'A1', 'Smith <b>&</b> O''Neil \"Q\"', 1), (2, 'A2', E'Zeta\\tLtd', 1)"));
        // Times close to midnight tell local dates from UTC ones: 2 January 2024 00:00 in Berlin
        // is still 23:00 on 1 January in UTC, so a date formatted in the wrong zone is a day off.
        // Flag 32 is the shared bit 0x20.
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, creation_date) VALUES "
            "(1, 'A1', 'S001', 1, 32, " + std::to_string(Berlin(2023, 5, 17, 10, 0, 0)) + "), "
            "(2, 'A1', 'S002', 7, 0, " + std::to_string(Berlin(2024, 1, 2, 0, 0, 0)) + "), "
            "(3, 'A2', 'S003', 2, 0, " + std::to_string(Berlin(2022, 12, 31, 23, 30, 0)) + "), "
            "(4, 'A2', 'S004', 0, 0, " + std::to_string(Berlin(2024, 1, 31, 0, 0, 0)) + ")"));
        // In units of 1048576 bytes, client 1 has 100 protected, 50 + 1 stored and 200 native, and
        // client 3 has 1536, 1024 and 300. The four zeros make client 4 the one without data.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_size (box_id, prot_size, qv_size, lib_size, native_size) VALUES "
                              "(1, 104857600, 52428800, 1048576, 209715200), (2, 3145728, 0, 0, 0), "
                              "(3, 1610612736, 1073741824, 0, 314572800), (4, 0, 0, 0, 0)"));
        // The NULL box_id makes the first row a lock on account 1 as a whole; the second names
        // client 4 alone and has state 0.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO delete_lock (account_id, box_id, state) VALUES (1, NULL, 1), (2, 4, 0)"));
    }

    // Generates the row's report at 23:59:59 on 31 January 2024.
    std::vector<std::string> Generate(const ScheduledReportRow& row, bool bSucceeds = true)
    {
        // The fixed time ends up in a disk report's file name as 20240131-235959, so changing it
        // also changes the paths the tests expect.
        return GenerateReport<CGlobalListCustomer>(row, Berlin(2024, 1, 31, 23, 59, 59), bSucceeds);
    }

};

} // namespace globallistcustomer_pg

using namespace globallistcustomer_pg;

TEST_F(CustomerListReport, TheSmallFixtureGivesTheGoldenFilesOfBothFormats)
{
    SeedSmall();
    ScheduledReportRow mailed = MailedRow(42, 2, kReportHtml);
    const std::vector<std::string> html = Generate(mailed);
    ASSERT_EQ(html.size(), 1u);
    EXPECT_EQ(html[0], TempDir() + "Customers(42).html");
    EXPECT_EQ(ReadFileText(html[0]), Golden("qvsystem", "customers-mailed.html", false));

    // Set after the HTML report has been written, so the two formats run under different settings;
    // moving it up would change the conditions under which the HTML golden file is compared.
    m_Settings.SetLong(configid::kNativeSizeSetting, 1);
    ScheduledReportRow disk = DiskRow(43, 2, kReportCsv, "monthly");
    // Bit 0 also lists clients without data, so client 4 with its zero sizes belongs in this file.
    disk.report_opt = 1;
    disk.order_by = 8;
    const std::vector<std::string> csv = Generate(disk);
    ASSERT_EQ(csv.size(), 1u);
    // canonical() resolves symbolic links and throws if the folder is missing; the report is
    // expected to return the path in that resolved form.
    EXPECT_EQ(csv[0], std::filesystem::canonical(ReportRoot()).string() + "/monthly/Customers-20240131-235959.csv");
    EXPECT_EQ(ReadFileText(csv[0]), Golden("qvsystem", "customers-disk.csv", true));
}

// Shared is bit 0x20 and Delete lock bit 0x80, appended in that order, so 0xA0 gives both. Status
// 7 has no text of its own, and its caption starts with the first flag text without a leading
// comma. Status 5 gives an empty caption, and bit 0x40 adds nothing.
TEST(CustomerListStatus, TheStatusCaptionJoinsTheFlagTexts)
{
    const struct {
        int nStatus;
        int nFlags;
        const char* pszCaption;
    } cases[] = {
        {0, 0, "Unregistered"},       {1, 0, "Active"},
        {2, 0, "Suspended"},          {3, 0, "Deactivated"},
        {4, 0, "Unregistered"},       {5, 0, ""},
        {1, 0xA0, "Active,Shared,Delete lock"},
        {7, 0x80, "Delete lock"},     {7, 0x20, "Shared"},
        {7, 0xA0, "Shared,Delete lock"}, {2, 0x40, "Suspended"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetClientStatusCaption(c.nStatus, c.nFlags), c.pszCaption) << c.nStatus << " " << c.nFlags;
}

TEST_F(CustomerListReport, NoClientsWithDataMeansNoFileAndNoError)
{
    // Nobody at all.
    EXPECT_TRUE(Generate(MailedRow(1, 2, kReportHtml)).empty());
    // An empty list counts as success: no path comes back and the error number is 0, which sets it
    // apart from a failed query.
    EXPECT_EQ(m_Error.m_nNumber, 0);
    // Only a client without data: listed only with bit 0 of report_opt.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'A1', 'C')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (1, 'A1', 'S1')"));
    // The sizes are left to the column defaults, which have to count as "no data" for the next
    // report to stay empty.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_size (box_id) VALUES (1)"));
    EXPECT_TRUE(Generate(MailedRow(1, 2, kReportCsv)).empty());
    ScheduledReportRow all = MailedRow(1, 2, kReportCsv);
    all.report_opt = 1;
    EXPECT_EQ(Generate(all).size(), 1u);
    // The HTML run above used row id 1, so a file it left behind would bear this name.
    EXPECT_FALSE(std::filesystem::exists(TempDir() + "Customers(1).html"));
}

// A client whose creation date was never set (0, the column's default)
// shows an empty date cell in both formats, not 1 January 1970.
TEST_F(CustomerListReport, AClientWithoutACreationDateShowsNoDate)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'A1', 'C')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, creation_date) VALUES "
                          "(1, 'A1', 'S1', 1, 0), (2, 'A1', 'S2', 1, DEFAULT), (3, 'A1', 'S3', 1, " +
                          std::to_string(Berlin(2023, 5, 17, 10, 0, 0)) + ")"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_size (box_id, prot_size, qv_size, lib_size, native_size) VALUES "
                          "(1, 1048576, 0, 0, 0), (2, 1048576, 0, 0, 0), (3, 1048576, 0, 0, 0)"));
    const std::vector<std::string> html = Generate(MailedRow(7, 2, kReportHtml));
    ASSERT_EQ(html.size(), 1u);
    const std::string sHtml = ReadFileText(html[0]);
    EXPECT_EQ(sHtml.find("1970"), std::string::npos);
    EXPECT_NE(sHtml.find("<td>S1</td><td>C</td><td nowrap align=center>&nbsp;</td>"), std::string::npos) << sHtml;
    EXPECT_NE(sHtml.find("<td>S2</td><td>C</td><td nowrap align=center>&nbsp;</td>"), std::string::npos) << sHtml;
    // S3 is the control with a real date: without it, a report that dropped the dates of all
    // clients would pass too.
    EXPECT_NE(sHtml.find("<td>S3</td><td>C</td><td nowrap align=center>05/17/2023</td>"), std::string::npos) << sHtml;

    const std::vector<std::string> csv = Generate(MailedRow(8, 2, kReportCsv));
    ASSERT_EQ(csv.size(), 1u);
    std::string sCsv;
    const std::string sFile = ReadFileText(csv[0]);
    // The CSV has two bytes per character. Starting at 2 skips the byte order mark, and taking the
    // first byte of each pair keeps the low half, so 31 00 20 00 becomes "1 ". This works for the
    // plain ASCII text looked for here, not for characters above 0xFF.
    for (size_t n = 2; n < sFile.size(); n += 2)
        sCsv += sFile[n];
    EXPECT_EQ(sCsv.find("1970"), std::string::npos);
    // Cells are joined by space, tab, space, so an empty date shows up as two spaces between two
    // tabs.
    EXPECT_NE(sCsv.find("1 \t S1 \t C \t  \t "), std::string::npos) << sCsv;
    EXPECT_NE(sCsv.find("3 \t S3 \t C \t 05/17/2023 \t "), std::string::npos) << sCsv;
}

TEST_F(CustomerListReport, AFailingQueryEndsWithItsDatabaseErrorAndNoFile)
{
    SeedSmall();
    // The report's query names native_size, so the server refuses it once the column is renamed.
    // Finding that name in the error text below shows that this query failed, not some other step.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvbox_size RENAME COLUMN native_size TO native_gone"));
    EXPECT_TRUE(Generate(MailedRow(5, 2, kReportHtml), false).empty());
    EXPECT_EQ(m_Error.m_nType, 0x304);
    EXPECT_NE(m_Error.m_nNumber, 0);
    EXPECT_NE(m_Error.m_sText.find("native_size"), std::string::npos) << m_Error.m_sText;
    EXPECT_FALSE(std::filesystem::exists(TempDir() + "Customers(5).html"));
}

// Two hundred seeded clients, read as a user would read them: the CSV by
// the csv module, the HTML by html5lib and on Chromium's screenshot.
TEST_F(CustomerListReport, TwoHundredClientsReadAsTablesByACsvReaderAndABrowser)
{
    if (const char* pszReason = ReportCheckSkipReason())
        GTEST_SKIP() << pszReason;
    SeedClients(200);
    // What the database holds: one row per client with data, by number.
    const std::string sExpected = m_Db.Query(
        "SELECT b.qvbox_snum, c.company_name FROM qvbox b JOIN customer c ON c.account_num = b.account_num "
        "JOIN qvbox_size s ON s.box_id = b.box_id WHERE s.prot_size <> 0 OR s.qv_size + s.lib_size <> 0 "
        "ORDER BY b.qvbox_snum");
    std::vector<std::pair<std::string, std::string>> expected;
    // Query() gives a line per row with "|" between columns. The min() covers a last line without
    // a newline, and splitting at the first bar leaves later bars in the name. For "S1|C" plus
    // newline, nEnd is 4 and nStart becomes 5, which ends the loop.
    for (size_t nStart = 0; nStart < sExpected.size();) {
        const size_t nEnd = std::min(sExpected.find('\n', nStart), sExpected.size());
        const std::string sLine = sExpected.substr(nStart, nEnd - nStart);
        const size_t nBar = sLine.find('|');
        expected.emplace_back(sLine.substr(0, nBar), sLine.substr(nBar + 1));
        nStart = nEnd + 1;
    }
    // Pinning the number (10 of the 200 clients have no data) keeps the comparisons below from
    // passing on an empty or shortened list.
    ASSERT_EQ(expected.size(), 190u);
    // Rounded after summing, so the grand total may differ from the sum of the rounded rows.
    // Clients without data need no filter here, as they add nothing.
    const std::string sSums = m_Db.Query(
        "SELECT round(sum(prot_size) / 1048576), round(sum(qv_size + lib_size) / 1048576) FROM qvbox_size");

    const std::vector<std::string> csv = Generate(MailedRow(7, 2, kReportCsv));
    ASSERT_EQ(csv.size(), 1u);
    std::vector<ReportRecord> records;
    ASSERT_TRUE(ReadCsvReport(csv[0], records));
    size_t nHeader = 0;
    // The records ahead of the list vary in number and width, so the header is found by its seven
    // cells and its second caption.
    while (nHeader < records.size() && !(records[nHeader].size() == 7 && records[nHeader][1] == "Client No."))
        ++nHeader;
    ASSERT_LT(nHeader, records.size());
    EXPECT_EQ(records[nHeader], (ReportRecord{"  ", "Client No.", "Customer Name", "Created", "Status",
                                              "Protected Size (MB)", "Stored Size (MB)"}));
    // Header, 190 clients and the grand total: a record too many after the total fails here as
    // well.
    ASSERT_EQ(records.size(), nHeader + 1 + expected.size() + 1);
    for (size_t n = 0; n < expected.size(); ++n) {
        const ReportRecord& record = records[nHeader + 1 + n];
        ASSERT_EQ(record.size(), 7u) << n;
        EXPECT_EQ(record[0], std::to_string(n + 1));
        EXPECT_EQ(record[1], expected[n].first);
        std::string sName = expected[n].second;
        // A tab separates cells in this format, so a tab inside a name is expected as a space; the
        // HTML check further down compares the name unchanged.
        for (char& c : sName)
            if (c == '\t')
                c = ' ';
        EXPECT_EQ(record[2], sName);
    }
    const ReportRecord& total = records.back();
    ASSERT_EQ(total.size(), 7u);
    EXPECT_EQ(total[0], "Grand total");
    // Joined with "|" and a newline to match the form in which Query() returns a row.
    EXPECT_EQ(total[5] + "|" + total[6] + "\n", sSums);

    const std::vector<std::string> html = Generate(MailedRow(7, 2, kReportHtml));
    ASSERT_EQ(html.size(), 1u);
    std::vector<ReportTable> tables;
    ASSERT_TRUE(ReadHtmlReport(html[0], tables));
    ASSERT_EQ(tables.size(), 2u) << "the provider block and the list";
    const ReportTable& list = tables[1];
    ASSERT_EQ(list.header.size(), 1u);
    EXPECT_EQ(list.header[0], (ReportRecord{"\xC2\xA0", "Client No.", "Customer Name", "Created", "Status",
                                            "Protected Size (MB)", "Stored Size (MB)"}));
    ASSERT_EQ(list.rows.size(), expected.size() + 1);
    for (size_t n = 0; n < expected.size(); ++n) {
        ASSERT_EQ(list.rows[n].size(), 7u);
        EXPECT_EQ(list.rows[n][1], expected[n].first);
        EXPECT_EQ(list.rows[n][2], expected[n].second) << "markup, & and quotes stay text";
    }
    // The HTML total groups its thousands, unlike the CSV one, and FM drops the padding to_char
    // would otherwise add.
    const std::string sGroupedSums = m_Db.Query(
        "SELECT to_char(round(sum(prot_size) / 1048576), 'FM999,999,999'), "
        "to_char(round(sum(qv_size + lib_size) / 1048576), 'FM999,999,999') FROM qvbox_size");
    ASSERT_FALSE(sGroupedSums.empty());
    // The sums are cells 1 and 2 of this shorter total row, not 5 and 6 as in the CSV.
    EXPECT_EQ(list.rows.back()[1] + "|" + list.rows.back()[2] + "\n", sGroupedSums);

    ReportShot shot;
    ASSERT_TRUE(ShootHtmlReport(html[0], m_Dir.Path("customers.png"), 7000, shot));
    EXPECT_GT(shot.nInk, 100000) << "not blank";
    // With 190 clients and the total, list.rows holds 191 rows; the header row makes 192, and one
    // further rule is tolerated, so 192 or 193 pass.
    EXPECT_GE(shot.nRules, static_cast<int>(list.rows.size()) + 1) << "a rule per table row";
    EXPECT_LE(shot.nRules, static_cast<int>(list.rows.size()) + 2);
}
