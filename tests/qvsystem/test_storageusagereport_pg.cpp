// The storage usage report against a database of its own: the small
// fixture's files byte for byte against hand-written golden files (client
// rows with averages and peaks as HTML, subtotals of the native and
// archive columns as CSV on disk), the column choice, selections counted
// twice, the sort, a failing query, and two hundred seeded clients read by
// the csv module, html5lib and headless Chromium.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/reportcheck.h"
#include "common/reportfixture.h"
#include "qvsystem/reports/storageusagereport.h"
#include "util/configids.h"

namespace storageusagereport_pg {

// Runs the report generator over seeded tables and compares what it writes with golden files,
// expected strings and the database's own sums. A test seeds first, then fills a report row with
// its selection and option bits, and hands it to Generate, which fixes the clock and keeps the
// error after the report object is gone. CsvHeader builds on Generate and cuts a CSV file down to
// its heading line. Where a test needs the client and customer lists the report loaded, it creates
// the report object itself. The sort test uses no database and works on rows in memory.
class StorageUsageReport : public CReportTest {
protected:
    // A1 (markup and "&"): S002 and S001 (10 GB protected, its averages and
    // peaks, a description with markup); "A<3" Delta: S003; Gamma (A4)
    // without clients.  S009 belongs to no customer row.
    void SeedSmall()
    {
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, status) VALUES "
                              "(1, 'A1', 'Alpha <One> & Co', 1), (3, 'A<3', 'Delta', 1), (4, 'A4', 'Gamma', 1)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, description) VALUES "
                              "(1, 'A1', 'S001', 1, 'Office <PC>'), (2, 'A1', 'S002', 1, ''), "
                              "(3, 'A<3', 'S003', 1, 'Laptop'), (9, 'A9', 'S009', 1, '')"));
        // Sizes are in bytes and the reports show units of 1048576: S001 protects 10240 of them,
        // S002 1.5 and S003 300. Only S001 has a library size and averages and peaks other than
        // zero, so changing its row changes the golden files.
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO qvbox_size (box_id, prot_size, qv_size, lib_size, native_size, prot_avg, prot_max, qv_avg, "
            "qv_max, native_avg, native_max, zek_prot_size, zek_qv_size, zek_prot_size_avg, zek_qv_size_avg, "
            "zek_prot_size_max, zek_qv_size_max) VALUES "
            "(1, 10737418240, 1048576000, 48576000, 2097152000, 5368709120, 12884901888, 524288000, 2097152000, "
            "1048576000, 3145728000, 104857600, 52428800, 1, 2, 3, 4), "
            "(2, 1572864, 1048576, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), "
            "(3, 314572800, 209715200, 0, 419430400, 0, 0, 0, 0, 0, 0, 1048576, 0, 0, 0, 0, 0), "
            "(9, 1048576, 1048576, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)"));
    }

    // Generates the row's report at 23:59:59 on 31 October 2024.
    std::vector<std::string> Generate(const ScheduledReportRow& row, bool bSucceeds = true)
    {
        CStorageUsageReport report(row);
        // The clock must be set before Generate runs, because a report written to disk carries
        // this time in its file name.
        report.SetClock(FixedClock(Berlin(2024, 10, 31, 23, 59, 59)));
        std::vector<std::string> paths;
        // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns
        // a value. After a mismatch the caller still gets the paths and has to check their number
        // before indexing.
        EXPECT_EQ(report.Generate(paths), bSucceeds) << report.m_Error.m_sText;
        m_Error = report.m_Error;
        m_nOpt = report.m_Row.report_opt;
        return paths;
    }

    // The CSV file's header line of the row's report.
    std::string CsvHeader(int64_t nOpt)
    {
        // Each call uses report id 60, so the cases differ only in their option bits and in the
        // settings made before the call.
        ScheduledReportRow row = MailedRow(60, 6, kReportCsv);
        row.report_opt = nOpt;
        const std::vector<std::string> paths = Generate(row);
        EXPECT_EQ(paths.size(), 1u);
        // The size check above does not stop the function, so this guard keeps paths[0] from being
        // read out of an empty vector.
        if (paths.empty())
            return std::string();
        std::vector<ReportRecord> records;
        const std::string sFile = ReadFileText(paths[0]);
        // Removed once read, so that a later call with the same id cannot pick up this call's
        // file.
        std::filesystem::remove(paths[0]);
        // UTF-16LE of ASCII: every other byte.
        std::string sText;
        // Starting at 2 passes over the two bytes of the byte order mark. From there the even
        // offsets hold the low bytes: "A" is stored as 41 00, and only the 41 is kept.
        for (size_t n = 2; n < sFile.size(); n += 2)
            sText += sFile[n];
        const size_t nStart = sText.find("Account No.");
        // The cut ends before the line feed, so the carriage return stays at the end of the result
        // and callers have to expect it. Without a heading the result is empty, which matches none
        // of the expected lines.
        return nStart == std::string::npos ? std::string() : sText.substr(nStart, sText.find('\n', nStart) - nStart);
    }

    // The error of the last Generate call, copied out because the report object lives only inside
    // that call.
    CApiError m_Error;
    int64_t m_nOpt = 0;
};

} // namespace storageusagereport_pg

using namespace storageusagereport_pg;

TEST_F(StorageUsageReport, TheSmallFixtureGivesTheGoldenFilesOfBothFormats)
{
    SeedSmall();
    ScheduledReportRow clients = MailedRow(42, 6, kReportHtml);
    clients.report_opt = 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x40000;
    const std::vector<std::string> html = Generate(clients);
    ASSERT_EQ(html.size(), 1u);
    EXPECT_EQ(html[0], TempDir() + "StorageUsage(42).html");
    EXPECT_EQ(ReadFileText(html[0]), Golden("qvsystem", "storageusage-clients.html", false));

    // The native column needs this setting as well as its option bit 0x200; the column test below
    // shows that the bit alone does not bring it.
    m_Settings.SetLong(configid::kNativeSizeSetting, 1);
    ScheduledReportRow subtotals = DiskRow(43, 6, kReportCsv, "usage");
    subtotals.report_opt = 0x2 | 0x200 | 0x400 | 0x1000 | 0x8000;
    const std::vector<std::string> csv = Generate(subtotals);
    ASSERT_EQ(csv.size(), 1u);
    // A file on disk is named after the clock's time, a mailed one after its report id. The root
    // is made canonical because the report returns the resolved path, which differs from
    // ReportRoot() if a symbolic link lies on the way.
    EXPECT_EQ(csv[0], std::filesystem::canonical(ReportRoot()).string() + "/usage/StorageUsage-20241031-235959.csv");
    EXPECT_EQ(ReadFileText(csv[0]), Golden("qvsystem", "storageusage-subtotals.csv", true));
}

// The cases pin down a fallback: when the bits yield no size column, the protected and stored
// sizes are shown, unless 0x2 is set. So 0x200 without the native setting falls back to those two,
// 0x2 alone leaves just the three leading columns, and 0x20000 | 0x10 brings two columns of its
// own and no fallback.
TEST_F(StorageUsageReport, TheOptionBitsChooseTheColumns)
{
    SeedSmall();
    const struct {
        bool bNative;
        int64_t nOpt;
        const char* pszHeader;
    } cases[] = {
        {false, 0x0, "Account No. \t Customer Name \t Client No. \t Protected size \t  Stored size \t "},
        {false, 0x4, "Account No. \t Customer Name \t Client No. \t Protected size \t  Stored size \t "},
        {false, 0x2, "Account No. \t Customer Name \t Client No. \t"},
        {false, 0x6, "Account No. \t Customer Name \t Client No. \t"},
        {false, 0x200, "Account No. \t Customer Name \t Client No. \t Protected size \t  Stored size \t "},
        {true, 0x200, "Account No. \t Customer Name \t Client No. \t Native size \t "},
        {false, 0x20000 | 0x10, "Account No. \t Customer Name \t Client No. \t Protected Size Average \t  Archived "
                                "Stored Size Peak \t "},
    };
    for (const auto& c : cases) {
        // Written for each case, also when off, so that the one native case does not carry over
        // into the case after it.
        m_Settings.SetLong(configid::kNativeSizeSetting, c.bNative ? 1 : 0);
        EXPECT_EQ(CsvHeader(c.nOpt), std::string(c.pszHeader) + "\r") << std::hex << c.nOpt;
    }
}

TEST_F(StorageUsageReport, SelectionsListTheirClientsAsOftenAsTheyAreNamed)
{
    SeedSmall();
    // The lower-case s003 tests that client numbers are matched by case: it finds nothing although
    // S003 exists. The repeated S002 has to give two client rows.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES "
                          "(8, '', 's003'), (8, '', 'S002'), (8, '', 'S002')"));
    ScheduledReportRow row = MailedRow(8, 6, kReportHtml);
    row.selection = 2;
    row.report_opt = 0x2 | 0x4 | 0x8;
    // Created here rather than through Generate, because the checks read the report's client and
    // customer lists after the run.
    CStorageUsageReport report(row);
    std::vector<std::string> paths;
    ASSERT_TRUE(report.Generate(paths)) << report.m_Error.m_sText;
    ASSERT_EQ(report.m_Clients.size(), 2u) << "S002 twice; s003 names no client";
    ASSERT_EQ(report.m_Customers.size(), 1u);
    const std::string sFile = ReadFileText(paths[0]);
    // S002 protects 1572864 bytes, which is 1.5 MB. Two rows add up to exactly 3, a figure that a
    // single row could not give under any rounding.
    EXPECT_NE(sFile.find("<td align=right nowrap><b>Customer subtotal:</b></td><td align=right>3</td>"),
              std::string::npos)
        << "1.5 MB counted twice";
    // S001 belongs to the same customer as S002, so its absence shows that the selection works by
    // client and does not draw in the customer's others.
    EXPECT_EQ(sFile.find("S001"), std::string::npos);

    // Selected clients come in client-number order whatever the order of
    // the selection; both customers owning one are listed.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES "
                          "(12, '', 'S003'), (12, '', 'S001')"));
    ScheduledReportRow two = MailedRow(12, 6, kReportCsv);
    two.selection = 2;
    CStorageUsageReport ordered(two);
    // The vector still holds the first report's path and is handed to the second report by
    // reference.
    paths.clear();
    ASSERT_TRUE(ordered.Generate(paths)) << ordered.m_Error.m_sText;
    ASSERT_EQ(ordered.m_Clients.size(), 2u);
    EXPECT_EQ(std::string(ordered.m_Clients[0].m_szQvBoxSnum), "S001");
    EXPECT_EQ(std::string(ordered.m_Clients[1].m_szQvBoxSnum), "S003");
    EXPECT_EQ(ordered.m_Customers.size(), 2u);

    ASSERT_TRUE(m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES "
                          "(11, 'A4', '')"));
    ScheduledReportRow empty = MailedRow(11, 6, kReportHtml);
    // Selection 1 goes by the account number of the selection rows, where selection 2 above goes
    // by the client number.
    empty.selection = 1;
    // Generate still has to return true here: an empty report is a success without a file, not an
    // error.
    EXPECT_TRUE(Generate(empty).empty()) << "a customer without clients: nothing to show";
    EXPECT_EQ(m_Error.m_nNumber, 0);
}

TEST(StorageUsageSort, TheOrderValuesPickTheKey)
{
    std::vector<ExportBoxInfoList> rows(4);
    const char* const kSerials[] = {"s3", "S1", "s2", "S4"};
    const char* const kCompanies[] = {"beta", "Alpha", "ALPHA", "Gamma"};
    for (size_t n = 0; n < rows.size(); ++n) {
        snprintf(rows[n].m_szQvBoxSnum, sizeof(rows[n].m_szQvBoxSnum), "%s", kSerials[n]);
        snprintf(rows[n].m_szCompanyName, sizeof(rows[n].m_szCompanyName), "%s", kCompanies[n]);
        // The formulas give each key an order of its own. For s3, S1, s2, S4 in turn the protected
        // sizes are 40, 30, 20, 10, the stored sizes 10, 1, 12, 3, the dates 1000, 1003, 1002,
        // 1001 and the native sizes 5, 6, 0, 8. A sort by the wrong key therefore shows in the
        // result.
        rows[n].m_dProtSize = static_cast<double>(40 - n * 10);
        rows[n].m_dStoredSize = static_cast<double>(n % 2 ? n : 10 + n);
        rows[n].m_nCreationDate = static_cast<int64_t>(1000 + (n * 7) % 4);
        rows[n].m_dNativeSize = static_cast<double>(n == 2 ? 0 : 5 + n);
    }
    const auto order = [&rows](int nOrder) {
        // Sorts a copy, so that each order value starts from the same unsorted rows.
        std::vector<ExportBoxInfoList> sorted = rows;
        SortExportBoxInfoList(sorted.begin(), sorted.end(), nOrder);
        std::string s;
        for (const ExportBoxInfoList& row : sorted)
            s += std::string(row.m_szQvBoxSnum) + " ";
        return s;
    };
    // Serials compare without regard to case; a plain byte comparison would put S4 before s2. The
    // values 5 and 99 name no key of their own and give this same order.
    EXPECT_EQ(order(0), "S1 s2 s3 S4 ");
    EXPECT_EQ(order(5), "S1 s2 s3 S4 ");
    EXPECT_EQ(order(99), "S1 s2 s3 S4 ");
    EXPECT_EQ(order(2), "S4 s2 S1 s3 ");
    EXPECT_EQ(order(3), "S1 S4 s3 s2 ");
    EXPECT_EQ(order(4), "s3 S4 s2 S1 ") << "oldest first";
    EXPECT_EQ(order(8), "s2 s3 S1 S4 ");
    const std::string sByCompany = order(1);
    // Each serial takes three characters with its blank, so substr(6) skips the two tied rows S1
    // and s2 and checks only the rest.
    EXPECT_EQ(sByCompany.substr(6), "s3 S4 ") << "Alpha and ALPHA compare equal, in either order";
}

TEST_F(StorageUsageReport, AFailingCustomerQueryEndsWithItsDatabaseErrorAndNoFile)
{
    SeedSmall();
    // Renaming a column the report reads makes its query fail in the database itself, while the
    // connection and the other tables stay usable.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE customer RENAME COLUMN company_name TO company_gone"));
    EXPECT_TRUE(Generate(MailedRow(5, 6, kReportHtml), false).empty());
    EXPECT_EQ(m_Error.m_nType, 0x304);
    EXPECT_NE(m_Error.m_nNumber, 0);
    EXPECT_FALSE(std::filesystem::exists(TempDir() + "StorageUsage(5).html"));
}

// Two hundred seeded clients read as a user would: a row per client, the
// subtotals and the grand total equal to the database's sums.
TEST_F(StorageUsageReport, TwoHundredClientsReadAsTablesByACsvReaderAndABrowser)
{
    if (const char* pszReason = ReportCheckSkipReason())
        GTEST_SKIP() << pszReason;
    SeedClients(200);
    // One line per client in the order the report must show them, by company and then by client
    // number. The stored size is the sum of qv_size and lib_size.
    const std::string sClients = m_Db.Query(
        "SELECT b.qvbox_snum || '|' || round(s.prot_size / 1048576) || '|' || round((s.qv_size + s.lib_size) / "
        "1048576) FROM customer c JOIN qvbox b ON b.account_num = c.account_num JOIN qvbox_size s ON "
        "s.box_id = b.box_id ORDER BY c.company_name, b.qvbox_snum");
    // Formatted with thousands separators as the report prints them, so the totals compare as
    // text. The client lines above have none, which is why the loop below strips the commas from
    // the cells.
    const std::string sTotal = m_Db.Query(
        "SELECT to_char(round(sum(prot_size) / 1048576), 'FM999,999,999') || '|' || "
        "to_char(round(sum(qv_size + lib_size) / 1048576), 'FM999,999,999') FROM qvbox_size");

    ScheduledReportRow row = MailedRow(7, 6, kReportCsv);
    row.report_opt = 0x4;
    const std::vector<std::string> csv = Generate(row);
    ASSERT_EQ(csv.size(), 1u);
    std::vector<ReportRecord> records;
    ASSERT_TRUE(ReadCsvReport(csv[0], records));
    size_t nHeader = 0;
    // The lines ahead of the table vary in shape, so the heading is found by its first cell. The
    // test for more than three fields comes first and keeps an empty record from being indexed.
    while (nHeader < records.size() && !(records[nHeader].size() > 3 && records[nHeader][0] == "Account No."))
        ++nHeader;
    ASSERT_LT(nHeader, records.size());
    // Each column after the first brings its own blank: " %s \t ".
    EXPECT_EQ(records[nHeader], (ReportRecord{"Account No.", "Customer Name", "Client No.", "Protected size",
                                              " Stored size", ""}));
    std::string sShown;
    // Stops one short of the end, because the last record is the grand total and is checked on its
    // own.
    for (size_t n = nHeader + 1; n + 1 < records.size(); ++n) {
        ASSERT_EQ(records[n].size(), 6u) << n;
        std::string sProt = records[n][3];
        std::string sStored = records[n][4];
        for (std::string* p : {&sProt, &sStored})
            p->erase(std::remove(p->begin(), p->end(), ','), p->end());
        sShown += records[n][2] + "|" + sProt + "|" + sStored + "\n";
    }
    EXPECT_EQ(sShown, sClients) << "one row per client";
    const ReportRecord& total = records.back();
    ASSERT_EQ(total.size(), 6u);
    EXPECT_EQ(total[2], "Grand total");
    EXPECT_EQ(total[3] + "|" + total[4] + "\n", sTotal);

    row.report_format = kReportHtml;
    row.report_opt = 0x2 | 0x4 | 0x8 | 0x40;
    const std::vector<std::string> html = Generate(row);
    ASSERT_EQ(html.size(), 1u);
    std::vector<ReportTable> tables;
    ASSERT_TRUE(ReadHtmlReport(html[0], tables));
    ASSERT_EQ(tables.size(), 2u) << "the provider block and the usage";
    const ReportTable& list = tables[1];
    ASSERT_EQ(list.header.size(), 1u);
    EXPECT_EQ(list.header[0],
              (ReportRecord{"Account No.", "Customer Name", "Client No.", "Protected size", "Stored size"}));
    // 200 client rows, a subtotal for each of the 50 customers and one grand total.
    ASSERT_EQ(list.rows.size(), 200u + 50u + 1u);
    const std::string sNames = m_Db.Query("SELECT company_name FROM customer ORDER BY company_name");
    std::string sHtmlNames;
    for (const ReportRecord& r : list.rows) {
        ASSERT_EQ(r.size(), 5u);
        // C2 A0 is the no-break space in UTF-8. It fills the name cell of rows that do not repeat
        // the customer's name, so what remains is each name once.
        if (r[1] != "\xC2\xA0")
            sHtmlNames += r[1] + "\n";
    }
    EXPECT_EQ(sHtmlNames, sNames) << "each name once, markup, & and quotes as text";
    // Grouping by name gives one line per customer only as long as the seeded company names are
    // distinct.
    const std::string sSubtotals = m_Db.Query(
        "SELECT to_char(round(sum(s.prot_size) / 1048576), 'FM999,999,999') FROM customer c JOIN qvbox b ON "
        "b.account_num = c.account_num JOIN qvbox_size s ON s.box_id = b.box_id GROUP BY c.company_name "
        "ORDER BY c.company_name");
    std::string sHtmlSubtotals;
    for (const ReportRecord& r : list.rows)
        if (r[2] == "Customer subtotal:")
            sHtmlSubtotals += r[3] + "\n";
    EXPECT_EQ(sHtmlSubtotals, sSubtotals);
    EXPECT_EQ(list.rows.back()[3] + "|" + list.rows.back()[4] + "\n", sTotal);

    ReportShot shot;
    ASSERT_TRUE(ShootHtmlReport(html[0], m_Dir.Path("usage.png"), 8000, shot));
    EXPECT_GT(shot.nInk, 100000) << "not blank";
    EXPECT_GE(shot.nRules, static_cast<int>(list.rows.size())) << "a rule per table row";
}
