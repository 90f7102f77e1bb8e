// The client info report against a database of its own: the small
// fixture's files byte for byte against hand-written golden files (every
// text column as HTML, a client without protected data and an archive-only
// client as CSV on disk), the option bits, the order with and without a
// selection, and two hundred seeded clients read by the csv module,
// html5lib and headless Chromium.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/reportcheck.h"
#include "common/reportfixture.h"
#include "qvsystem/reports/clientinforeport.h"
#include "util/configids.h"

namespace clientinforeport_pg {

// The 1 is widened before the shift, so the higher option bits do not overflow an int.
constexpr int64_t Bit(int n)
{
    return int64_t{1} << n;
}

// The tests seed the database, fill a ScheduledReportRow and pass it to Generate(), which runs the
// report at a fixed time, returns the paths of the written files and leaves the order of the
// listed clients in m_Order. CsvTable() builds on Generate() and cuts the table out of the CSV
// file, so that a test can compare columns, rows and totals as plain lines.
class ClientInfoReport : public CReportTest {
protected:
    // "Alpha <One> & Co" (A1): S001 (every text column, 10 GiB protected),
    // S002 (no protected data); Delta (A3): S003 (archive data only, status
    // 7, no dates); S009 belongs to no customer row.
    void SeedSmall()
    {
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, status) VALUES "
                              "(1, 'A1', 'Alpha <One> & Co', 1), (3, 'A3', 'Delta', 1)"));
        // The creation dates drive the order test: S001 was created on 1 January 2024 at 00:00
        // UTC, S002 100 seconds later, and S003 has 0, which sorts as the oldest. S009's account
        // A9 has no customer row, so the client must not turn up in a report.
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, contact, creation_date, service_start_date, "
            "service_end_date, description) VALUES "
            "(1, 'A1', 'S001', 1, 'Ann \"Q\" & Co', 1704067200, 1704153600, 1735603200, E'Office <PC>\\ttab'), "
            "(2, 'A1', 'S002', 4, '', 1704067300, 0, 0, ''), (3, 'A3', 'S003', 7, '', 0, 0, 0, ''), "
            "(9, 'A9', 'S009', 1, '', 0, 0, 0, '')"));
        // The stored size is qv_size plus lib_size: 1048576000 + 48576000 = 1097152000 for S001
        // and 1000 + 24 = 1024 for S002. S009 has data too, so its absence from a report is due to
        // the lacking customer and not to empty figures.
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO qvbox_size (box_id, prot_size, qv_size, lib_size, native_size, prot_avg, prot_max, qv_avg, "
            "qv_max, native_avg, native_max, zek_prot_size, zek_qv_size, zek_prot_size_avg, zek_qv_size_avg, "
            "zek_prot_size_max, zek_qv_size_max) VALUES "
            "(1, 10737418240, 1048576000, 48576000, 7, 5368709120, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), "
            "(2, 0, 1000, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), "
            "(3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2048, 1024, 1500, 0, 0, 0), "
            "(9, 1048576, 1048576, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)"));
    }

    // Generates the row's report at 23:59:59 on 31 October 2024.
    std::vector<std::string> Generate(const ScheduledReportRow& row)
    {
        CQvClientInfoReport report(row);
        // The fixed clock makes the time in the file name predictable and decides which month
        // counts as the last one: here September.
        report.SetClock(FixedClock(Berlin(2024, 10, 31, 23, 59, 59)));
        std::vector<std::string> paths;
        // An EXPECT, because an ASSERT cannot be used in a function that returns a value. Callers
        // check the number of paths before they use one.
        EXPECT_TRUE(report.Generate(paths)) << report.m_Error.m_sText;
        // Emptied first, so that m_Order describes the latest run only, even if that run lists
        // nobody.
        m_Order.clear();
        for (const ExportBoxInfoList& item : report.m_Response.m_Items)
            m_Order += std::string(item.m_szQvBoxSnum) + " ";
        return paths;
    }

    // The CSV file's lines after the order caption (header, rows, totals),
    // as ASCII.
    std::vector<std::string> CsvTable(int64_t nOpt)
    {
        ScheduledReportRow row = MailedRow(60, 9, kReportCsv);
        row.report_opt = nOpt;
        const std::vector<std::string> paths = Generate(row);
        EXPECT_EQ(paths.size(), 1u);
        // The expectation above does not stop the function, so an empty list has to be caught
        // before the first path is read.
        if (paths.empty())
            return {};
        const std::string sFile = ReadFileText(paths[0]);
        // Removed once read, so that a later case with the same report id cannot pick up this
        // case's file.
        std::filesystem::remove(paths[0]);
        std::string sText;
        // The file has two bytes per character, low byte first, after a two-byte mark. Starting at
        // 2 and taking every other byte gives the text, as long as it is plain ASCII.
        for (size_t n = 2; n < sFile.size(); n += 2)
            sText += sFile[n];
        std::vector<std::string> lines;
        size_t nStart = sText.find("Sorted by client number\r\n\r\n");
        if (nStart == std::string::npos)
            return {};
        // The caption has 23 characters and the two line ends after it 4, which puts the table's
        // header 27 characters on.
        nStart += 27;
        while (nStart < sText.size()) {
            const size_t nEnd = sText.find("\r\n", nStart);
            lines.push_back(sText.substr(nStart, nEnd - nStart));
            nStart = nEnd + 2;
        }
        return lines;
    }

    // Client numbers from the latest Generate(), each followed by a blank. They come from the
    // report's response and not from the file, so they do not depend on the format.
    std::string m_Order;
};

} // namespace clientinforeport_pg

using namespace clientinforeport_pg;

TEST_F(ClientInfoReport, TheSmallFixtureGivesTheGoldenFilesOfBothFormats)
{
    SeedSmall();
    // Bit 0 is not set here, so S002, which has no protected data, is left out. The disk report
    // below sets it.
    ScheduledReportRow all = MailedRow(42, 9, kReportHtml);
    all.report_opt = Bit(1) | Bit(2) | Bit(3) | Bit(28) | Bit(5) | Bit(6) | Bit(7) | Bit(8) | Bit(12) | Bit(29) |
                     Bit(13) | Bit(14) | Bit(17);
    const std::vector<std::string> html = Generate(all);
    ASSERT_EQ(html.size(), 1u);
    EXPECT_EQ(html[0], TempDir() + "ClientInfo(42).html");
    EXPECT_EQ(ReadFileText(html[0]), Golden("qvsystem", "clientinfo-all.html", false));

    ScheduledReportRow disk = DiskRow(43, 9, kReportCsv, "info");
    disk.report_opt = Bit(0) | Bit(1) | Bit(2) | Bit(29) | Bit(15) | Bit(16) | Bit(21) | Bit(23);
    const std::vector<std::string> csv = Generate(disk);
    ASSERT_EQ(csv.size(), 1u);
    // The disk file is named after the clock, where the mailed file above is named after the
    // report id. The root is made canonical because the report gives the resolved path, without
    // symbolic links.
    EXPECT_EQ(csv[0], std::filesystem::canonical(ReportRoot()).string() + "/info/ClientInfo-20241031-235959.csv");
    EXPECT_EQ(ReadFileText(csv[0]), Golden("qvsystem", "clientinfo-disk.csv", true));
}

TEST_F(ClientInfoReport, TheOptionBitsChooseColumnsRowsAndFigures)
{
    SeedSmall();
    // Last month's figures: S001 had a history row in September, S003 one
    // after the month's end only.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_history (box_id, record_time, protected_size, stored_size) VALUES "
                          "(1, 1727000000, 5000, 4000), (3, 1730300000, 9, 9)"));
    // S001's history row dates from 22 September 2024 and S003's from 30 October. In the second
    // case S002's 1024 bytes join S001's 1097152000, which makes the total 1097153024. An average
    // is not summed: its cell in the totals line stays blank, and a table with averages alone has
    // no such line.
    const struct {
        bool bNative;
        int64_t nOpt;
        std::vector<std::string> lines;
    } cases[] = {
        {false, Bit(1) | Bit(13), {"Client No. \tProtected Size (bytes) ", "S001 \t10737418240 ", "S003 \t0 ",
                                   "Grand total \t10737418240 "}},
        // Bit 0 lists S002 and counts it.
        {false, Bit(0) | Bit(1) | Bit(14), {"Client No. \tStored Size (bytes) ", "S001 \t1097152000 ",
                                            "S002 \t1024 ", "S003 \t0 ", "Grand total \t1097153024 "}},
        // The native columns need the setting.
        {false, Bit(1) | Bit(9) | Bit(10) | Bit(13), {"Client No. \tProtected Size (bytes) ", "S001 \t10737418240 ",
                                                     "S003 \t0 ", "Grand total \t10737418240 "}},
        {true, Bit(1) | Bit(9) | Bit(10), {"Client No. \tNative Size (bytes) \tNative Size Average (bytes) ",
                                           "S001 \t7 \t0 ", "S003 \t0 \t0 ", "Grand total \t7 \t      "}},
        // The end of September: the history's figures, no library split;
        // S003 without a row there is listed with zeros (and then only with
        // bit 0).
        {false, Bit(0) | Bit(1) | Bit(13) | Bit(15) | Bit(16) | Bit(27),
         {"Client No. \tProtected Size (bytes) \tStored Size without Library (bytes) \tLibrary Size (bytes) ",
          "S001 \t5000 \t0 \t0 ", "S002 \t0 \t0 \t0 ", "S003 \t0 \t0 \t0 ", "Grand total \t5000 \t0 \t0 "}},
        // No summed column: no totals line.
        {false, Bit(1) | Bit(17), {"Client No. \tProtected Size Average (bytes) ", "S001 \t5368709120 ", "S003 \t0 "}},
        {false, Bit(5) | Bit(4) | Bit(30), {"Status ", "Active ", " "}},
    };
    for (const auto& c : cases) {
        // Written for every case, on or off, because the setting would otherwise carry over from
        // the case before.
        m_Settings.SetLong(configid::kNativeSizeSetting, c.bNative ? 1 : 0);
        EXPECT_EQ(CsvTable(c.nOpt), c.lines) << std::hex << c.nOpt;
    }
}

TEST(ClientInfoStatus, EachStatusHasItsCaption)
{
    // Statuses 0 and 4 share a caption, and a number without one gives an empty text. That is why
    // S003, with status 7, shows a blank in the status column above.
    const struct {
        int nStatus;
        const char* pszCaption;
    } cases[] = {{0, "Unregistered"}, {1, "Active"},  {2, "Suspended"}, {3, "Deactivated"},
                 {4, "Unregistered"}, {5, ""},        {7, ""},          {-1, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(GetBoxStatusCaption(c.nStatus), c.pszCaption) << c.nStatus;
}

TEST_F(ClientInfoReport, TheOrderIsTheQuerysWithoutASelectionAndSortedWithOne)
{
    SeedSmall();
    ScheduledReportRow row = MailedRow(8, 9, kReportHtml);
    row.report_opt = Bit(0) | Bit(1) | Bit(13);
    row.order_by = 4;
    // Without a selection the rows stay as the query delivers them, by creation date from the
    // newest: S002, S001, then S003 with date 0.
    Generate(row);
    EXPECT_EQ(m_Order, "S002 S001 S003 ") << "the query: newest first";

    // The rows name S003, the whole account A1 (S001 and S002), S001 once more, and S009. S009
    // drops out because no customer row matches it, which leaves four entries.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES "
                          "(8, '', 'S003'), (8, 'A1', ''), (8, '', 'S001'), (8, '', 'S009')"));
    row.selection = 2;
    Generate(row);
    EXPECT_EQ(m_Order, "S003 S001 S001 S002 ") << "oldest first; S001 named twice is listed twice";

    row.order_by = 5;
    Generate(row);
    EXPECT_EQ(m_Order, "S001 S001 S002 S003 ") << "any other order: by client number";

    ASSERT_TRUE(m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES "
                          "(9, '', 'S009'), (9, '', 'S404')"));
    ScheduledReportRow none = MailedRow(9, 9, kReportHtml);
    // S009 has no customer and S404 does not exist, so the selection comes out empty. Generate()
    // still expects success here: a report without clients is not an error, it just writes no
    // file.
    none.selection = 2;
    EXPECT_TRUE(Generate(none).empty()) << "no client found: no file";
    EXPECT_TRUE(m_Order.empty());
}

TEST_F(ClientInfoReport, AFailingQueryEndsWithTheDatabasesErrorAndNoFile)
{
    SeedSmall();
    // Renaming a column the report reads makes its query fail in the database itself.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvbox_size RENAME COLUMN prot_avg TO prot_avg_gone"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES "
                          "(5, '', 'S001')"));
    // Both ways of finding the clients are tried, without a selection and with one. The row
    // inserted above gives the second something to look up.
    for (int64_t nSelection : {0, 2}) {
        ScheduledReportRow row = MailedRow(5, 9, kReportHtml);
        row.selection = nSelection;
        row.report_opt = int64_t{1} << 13;
        // The report is run directly because the Generate() helper expects success.
        CQvClientInfoReport report(row);
        std::vector<std::string> paths;
        EXPECT_FALSE(report.Generate(paths)) << nSelection;
        EXPECT_EQ(report.m_Error.m_nType, 0x304);
        EXPECT_NE(report.m_Error.m_nNumber, 0);
        EXPECT_TRUE(paths.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(TempDir() + "ClientInfo(5).html"));
}

// Two hundred seeded clients read as a user would: a row per client with
// data, the totals equal to the database's sums, names as text.
TEST_F(ClientInfoReport, TwoHundredClientsReadAsTablesByACsvReaderAndABrowser)
{
    // Asked before seeding, so a machine without the reading tools skips the test at no cost.
    if (const char* pszReason = ReportCheckSkipReason())
        GTEST_SKIP() << pszReason;
    SeedClients(200);
    // The database writes the expected text itself, one line per client with "|" between the
    // fields. The condition is the one that holds while bit 0 is off: a client counts if it has
    // protected or archive data. Sorting by client number matches the order of the report.
    const std::string sClients = m_Db.Query(
        "SELECT b.qvbox_snum || '|' || c.company_name || '|' || s.prot_size::bigint || '|' || "
        "(s.qv_size + s.lib_size)::bigint FROM customer c JOIN qvbox b ON b.account_num = c.account_num JOIN "
        "qvbox_size s ON s.box_id = b.box_id WHERE s.prot_size <> 0 OR s.zek_prot_size <> 0 ORDER BY b.qvbox_snum");
    const std::string sTotal = m_Db.Query(
        "SELECT sum(prot_size)::bigint || '|' || sum(qv_size + lib_size)::bigint FROM qvbox_size "
        "WHERE prot_size <> 0 OR zek_prot_size <> 0");

    ScheduledReportRow row = MailedRow(7, 9, kReportCsv);
    row.report_opt = Bit(1) | Bit(2) | Bit(13) | Bit(14);
    const std::vector<std::string> csv = Generate(row);
    ASSERT_EQ(csv.size(), 1u);
    std::vector<ReportRecord> records;
    ASSERT_TRUE(ReadCsvReport(csv[0], records));
    size_t nHeader = 0;
    // Other records stand before the table, so the header is searched by its four fields and first
    // caption. If it is not there, the index ends at the record count and the assertion below
    // fails.
    while (nHeader < records.size() && !(records[nHeader].size() == 4 && records[nHeader][0] == "Client No."))
        ++nHeader;
    ASSERT_LT(nHeader, records.size());
    EXPECT_EQ(records[nHeader],
              (ReportRecord{"Client No.", "Customer Name", "Protected Size (bytes)", "Stored Size (bytes)"}));
    std::string sShown;
    // The loop stops one short of the end, because the last record is the totals line and is
    // checked separately.
    for (size_t n = nHeader + 1; n + 1 < records.size(); ++n) {
        ASSERT_EQ(records[n].size(), 4u) << n;
        std::string sName = records[n][1];
        // The CSV file keeps its "<" and ">" escaped and its tab a blank.
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}})
            for (size_t k = sName.find(from); k != std::string::npos; k = sName.find(from, k + 1))
                sName.replace(k, from.size(), to);
        std::replace(sName.begin(), sName.end(), ' ', '\t');
        sShown += records[n][0] + "|" + sName + "|" + records[n][2] + "|" + records[n][3] + "\n";
    }
    std::string sExpected = sClients;
    // A tab in a name has become a blank in the file and cannot be told from a real one. Turning
    // blanks into tabs on both sides makes "A B" and "A<tab>B" compare equal.
    std::replace(sExpected.begin(), sExpected.end(), ' ', '\t');
    EXPECT_EQ(sShown, sExpected) << "one row per client with data";
    EXPECT_EQ(records.back()[0], "Grand total");
    // The query result ends with a newline, so one is added to the joined totals.
    EXPECT_EQ(records.back()[2] + "|" + records.back()[3] + "\n", sTotal);

    row.report_format = kReportHtml;
    const std::vector<std::string> html = Generate(row);
    ASSERT_EQ(html.size(), 1u);
    std::vector<ReportTable> tables;
    ASSERT_TRUE(ReadHtmlReport(html[0], tables));
    ASSERT_EQ(tables.size(), 2u) << "the provider block and the clients";
    const ReportTable& list = tables[1];
    ASSERT_EQ(list.header.size(), 1u);
    EXPECT_EQ(list.header[0],
              (ReportRecord{"Client No.", "Customer Name", "Protected Size (bytes)", "Stored Size (bytes)"}));
    std::string sHtml;
    // As with the CSV file, the last row holds the totals and is left out of the comparison.
    for (size_t n = 0; n + 1 < list.rows.size(); ++n) {
        const ReportRecord& r = list.rows[n];
        ASSERT_EQ(r.size(), 4u);
        std::string sProt = r[2];
        std::string sStored = r[3];
        // The HTML table groups its digits with commas, which the database's figures lack: 1,024
        // has to become 1024 before the two are compared.
        for (std::string* p : {&sProt, &sStored})
            p->erase(std::remove(p->begin(), p->end(), ','), p->end());
        sHtml += r[0] + "|" + r[1] + "|" + sProt + "|" + sStored + "\n";
    }
    // Compared with the untouched query text, since names must come back from the HTML exactly,
    // tabs included.
    EXPECT_EQ(sHtml, sClients) << "markup, & and quotes as text";
    ASSERT_EQ(list.rows.back().size(), 4u);
    EXPECT_EQ(list.rows.back()[0], "Grand total");

    // The table is as wide as its columns: every column makes it wider
    // than the page, so each rule crosses the screenshot.
    row.report_opt = 0x3FFFFFFE & ~(Bit(4) | Bit(27));
    // The mask turns on bits 1 to 29 except 4 and 27. Bit 0 stays off, so the same clients are
    // listed as in the narrow table, and its row count can serve below as the least number of
    // rules.
    const std::vector<std::string> wide = Generate(row);
    ASSERT_EQ(wide.size(), 1u);
    ReportShot shot;
    ASSERT_TRUE(ShootHtmlReport(wide[0], m_Dir.Path("clientinfo.png"), 12000, shot));
    // Guards the next check: a page that failed to draw would say nothing about its rules.
    EXPECT_GT(shot.nInk, 100000) << "not blank";
    EXPECT_GE(shot.nRules, static_cast<int>(list.rows.size())) << "a rule per table row";
}
