// The enabled tools report: the tool bits read from the scrambled field and
// the capacity columns, the tools text of both formats, the small fixture's
// files byte for byte against hand-written golden files (a mailed HTML
// report by client number, a disk CSV report of selected clients by
// customer name), the empty selection, a failing query, and the report of
// two hundred seeded clients read by the csv module, html5lib and headless
// Chromium.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/reportcheck.h"
#include "common/reportfixture.h"
#include "qvsystem/reports/enabledtoolsreport.h"
#include "util/bytescrambler.h"

namespace enabledtoolsreport_pg {

// The stored form of a tools word: 4 bytes little-endian and 2 zero bytes,
// scrambled.
void StoredTools(uint32_t nTools, unsigned char (&stored)[6])
{
    for (size_t n = 0; n < 6; ++n)
        stored[n] = n < 4 ? static_cast<unsigned char>(nTools >> (8 * n)) : 0;
    ScrambleBuffer(stored, 6);
}

// The same as a bytea literal for SQL.
std::string ToolsLiteral(uint32_t nTools)
{
    unsigned char stored[6];
    StoredTools(nTools, stored);
    std::string s = "decode('";
    for (unsigned char c : stored) {
        char sz[3];
        std::snprintf(sz, sizeof sz, "%02x", c);
        s += sz;
    }
    return s + "', 'hex')";
}

class EnabledToolsReport : public CReportTest {
protected:
    // Three customers, six clients: S001 two tools; S002 the capacity bit
    // stored but no capacity; S003 a capacity of 1.5 GB, two local standby
    // machines, the remote bit stored but no count, an unshown bit; S004
    // every shown bit with grouped numbers; S005 no tools field at all; S006
    // no clients_tools row.
    void SeedSmall()
    {
        ASSERT_TRUE(m_Db.Exec(
            "UPDATE var_data SET company_name = 'Provider & Partner <GmbH>', addr1 = 'Hauptstrasse 1', "
            "addr2 = 'Haus B', city = 'Berlin', prov_state = 'BE', postal_zip = '10115', phone = '+49 30 1234', "
            "fax = '+49 30 1235', email_addr = 'reports@provider.example', country = 'DEU'"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO countries (country_code, country_name) VALUES ('DEU', 'Germany')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, status) VALUES "
                              "(1, 'A1', 'Smith <b>&</b> O''Neil \"Q\"', 1), (2, 'A2', E'Zeta\\tLtd', 1), "
                              "(3, 'A3', 'Alpha Corp', 1)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES "
                              "(1, 'A1', 'S001', 1), (2, 'A1', 'S002', 1), (3, 'A2', 'S003', 1), "
                              "(4, 'A3', 'S004', 1), (5, 'A3', 'S005', 1), (6, 'A3', 'S006', 1)"));
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO clients_tools (box_id, tools, local_capacity, vuv_local_cnt, vuv_remote_cnt) VALUES "
            "(4, " + ToolsLiteral(0x80 | 0x100 | 0x400 | 0x200000 | 0x1000 | 0x2000) + ", 1234.5678, 1, 1500), "
            "(3, " + ToolsLiteral(0x100 | 0x400 | 0x40000 | 0x8) + ", 1.5, 2, 0), "
            "(1, " + ToolsLiteral(0x80 | 0x200000) + ", 0, 0, 0), "
            "(2, " + ToolsLiteral(0x10000) + ", 0, 0, 0), "
            "(5, NULL, NULL, NULL, NULL)"));
    }

    void Select(const std::string& sValues)
    {
        ASSERT_TRUE(
            m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES " + sValues));
    }

    std::vector<std::string> Generate(const ScheduledReportRow& row, bool bSucceeds = true)
    {
        return GenerateReport<CEnabledToolsReport>(row, Berlin(2024, 1, 31, 23, 59, 59), bSucceeds);
    }

};

} // namespace enabledtoolsreport_pg

using namespace enabledtoolsreport_pg;

TEST(EnabledToolsText, TheBitsComeUnscrambledAndTheCapacityColumnsDecideTheirBits)
{
    const struct {
        uint32_t nStored;
        double dCapacity;
        int64_t nLocal;
        int64_t nRemote;
        int64_t nBits;
    } cases[] = {
        {0x80 | 0x200000, 0, 0, 0, 0x80 | 0x200000},
        {0x10000 | 0x20000 | 0x40000, 0, 0, 0, 0},
        {0x100, 0.25, 3, 4, 0x100 | 0x10000 | 0x20000 | 0x40000},
        {0x80000080u, 0, 0, 0, static_cast<int64_t>(static_cast<int32_t>(0x80000080u))},
    };
    for (const auto& c : cases) {
        unsigned char stored[6];
        StoredTools(c.nStored, stored);
        EXPECT_EQ(ReportToolBits(stored, c.dCapacity, c.nLocal, c.nRemote), c.nBits) << std::hex << c.nStored;
    }
}

TEST(EnabledToolsText, ShownBitsInOrderWithTheirExtrasAndTheNoToolsText)
{
    const struct {
        int nTools;
        long nLocal;
        long nRemote;
        bool bHtml;
        double dCapacity;
        const char* pszText;
    } cases[] = {
        {0x200000 | 0x80, 0, 0, true, 0, "Multi-level retention<br>Snapshot manager"},
        {0x200000 | 0x80, 0, 0, false, 0, "Multi-level retention, Snapshot manager"},
        {0x10000, 0, 0, false, 1.5, "Local-only store ( 1.5GB )"},
        {0x10000, 0, 0, false, 2.00049, "Local-only store ( 2GB )"},
        {0x10000, 0, 0, false, 0, "Local-only store"},
        {0x20000 | 0x40000, 12345, 7, false, 0, "Local standby machines ( 12,345 ), Remote standby machines ( 7 )"},
        {0x8 | 0x800000, 0, 0, true, 0, "&lt;No tools&gt;"},
        {0, 0, 0, false, 0, "<No tools>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatEnabledTools(c.nTools, c.nLocal, c.nRemote, c.bHtml, c.dCapacity), c.pszText)
            << std::hex << c.nTools;
}

TEST_F(EnabledToolsReport, TheSmallFixtureGivesTheGoldenFilesOfBothFormats)
{
    SeedSmall();
    ScheduledReportRow mailed = MailedRow(42, 3, kReportHtml);
    mailed.order_by = 0;
    const std::vector<std::string> html = Generate(mailed);
    ASSERT_EQ(html.size(), 1u);
    EXPECT_EQ(html[0], TempDir() + "EnabledTools(42).html");
    EXPECT_EQ(ReadFileText(html[0]), Golden("qvsystem", "enabledtools-mailed.html", false));

    Select("(43, '', 'S003'), (43, '', 'S004'), (44, '', 'S001')");
    ScheduledReportRow disk = DiskRow(43, 3, kReportCsv, "tools");
    disk.selection = 2;
    disk.order_by = 1;
    const std::vector<std::string> csv = Generate(disk);
    ASSERT_EQ(csv.size(), 1u);
    EXPECT_EQ(csv[0], std::filesystem::canonical(ReportRoot()).string() + "/tools/EnabledTools-20240131-235959.csv");
    EXPECT_EQ(ReadFileText(csv[0]), Golden("qvsystem", "enabledtools-disk.csv", true));
}

TEST_F(EnabledToolsReport, TheAccountSelectionListsEachClientOnceAndNoRowMeansNoFile)
{
    SeedSmall();
    Select("(50, 'A3', ''), (50, 'A1', ''), (51, 'A2', '')");
    ScheduledReportRow accounts = MailedRow(50, 3, kReportHtml);
    accounts.selection = 1;
    accounts.order_by = 0;
    CEnabledToolsReport report(accounts);
    std::vector<std::string> paths;
    ASSERT_TRUE(report.Generate(paths)) << report.m_Error.m_sText;
    std::vector<std::string> clients;
    for (const EnabledToolsReportLine& line : report.Lines())
        clients.push_back(line.sClientNumber + " " + line.sAccountNum);
    EXPECT_EQ(clients, (std::vector<std::string>{"S001 A1", "S002 A1", "S004 A3", "S005 A3"}));

    // A client without a clients_tools row, and a selection without rows.
    Select("(52, '', 'S006')");
    ScheduledReportRow none = MailedRow(52, 3, kReportCsv);
    none.selection = 2;
    EXPECT_TRUE(Generate(none).empty());
    ScheduledReportRow nothing = MailedRow(53, 3, kReportCsv);
    nothing.selection = 1;
    EXPECT_TRUE(Generate(nothing).empty());
    EXPECT_EQ(m_Error.m_nNumber, 0);
}

TEST_F(EnabledToolsReport, AFailingQueryEndsWithItsDatabaseErrorAndNoFile)
{
    SeedSmall();
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE clients_tools RENAME COLUMN vuv_remote_cnt TO vuv_remote_gone"));
    EXPECT_TRUE(Generate(MailedRow(5, 3, kReportHtml), false).empty());
    EXPECT_EQ(m_Error.m_nType, 0x304);
    EXPECT_NE(m_Error.m_nNumber, 0);
    EXPECT_NE(m_Error.m_sText.find("vuv_remote_cnt"), std::string::npos) << m_Error.m_sText;
    EXPECT_FALSE(std::filesystem::exists(TempDir() + "EnabledTools(5).html"));
}

// Two hundred seeded clients, every third without a clients_tools row, read
// as a user would.
TEST_F(EnabledToolsReport, TwoHundredClientsReadAsTablesByACsvReaderAndABrowser)
{
    if (const char* pszReason = ReportCheckSkipReason())
        GTEST_SKIP() << pszReason;
    SeedClients(200);
    std::string sValues;
    for (int nBox = 1; nBox <= 200; ++nBox) {
        if (nBox % 3 == 0)
            continue;
        if (!sValues.empty())
            sValues += ", ";
        sValues += "(" + std::to_string(nBox) + ", " + ToolsLiteral(nBox % 2 ? 0x80 : 0x2000) + ", " +
                   std::to_string(nBox % 4) + ", " + std::to_string(nBox % 5) + ", 0)";
    }
    ASSERT_TRUE(m_Db.Exec("INSERT INTO clients_tools (box_id, tools, local_capacity, vuv_local_cnt, vuv_remote_cnt) "
                          "VALUES " + sValues));
    const std::string sExpected = m_Db.Query(
        "SELECT b.qvbox_snum, c.company_name FROM qvbox b JOIN customer c ON c.account_num = b.account_num "
        "JOIN clients_tools t ON t.box_id = b.box_id ORDER BY b.qvbox_snum");
    std::vector<std::pair<std::string, std::string>> expected;
    for (size_t nStart = 0; nStart < sExpected.size();) {
        const size_t nEnd = std::min(sExpected.find('\n', nStart), sExpected.size());
        const std::string sLine = sExpected.substr(nStart, nEnd - nStart);
        const size_t nBar = sLine.find('|');
        expected.emplace_back(sLine.substr(0, nBar), sLine.substr(nBar + 1));
        nStart = nEnd + 1;
    }
    ASSERT_EQ(expected.size(), 134u);
    // What each client's cell lists, by its box number (the serial's digits).
    const auto tools = [](const std::string& sSerial, const char* pszSeparator) {
        const int nBox = std::stoi(sSerial.substr(1));
        std::string s = nBox % 2 ? "Multi-level retention" : "Archiving";
        if (nBox % 4)
            s += pszSeparator + std::string("Local-only store ( ") + std::to_string(nBox % 4) + "GB )";
        if (nBox % 5)
            s += pszSeparator + std::string("Local standby machines ( ") + std::to_string(nBox % 5) + " )";
        return s;
    };

    ScheduledReportRow row = MailedRow(7, 3, kReportCsv);
    row.order_by = 0;
    const std::vector<std::string> csv = Generate(row);
    ASSERT_EQ(csv.size(), 1u);
    std::vector<ReportRecord> records;
    ASSERT_TRUE(ReadCsvReport(csv[0], records));
    size_t nHeader = 0;
    while (nHeader < records.size() && !(records[nHeader].size() == 4 && records[nHeader][1] == "Client No."))
        ++nHeader;
    ASSERT_LT(nHeader, records.size());
    EXPECT_EQ(records[nHeader], (ReportRecord{"  ", "Client No.", "Customer Name", "Enabled Tools"}));
    ASSERT_EQ(records.size(), nHeader + 1 + expected.size()) << "no total line";
    for (size_t n = 0; n < expected.size(); ++n) {
        const ReportRecord& record = records[nHeader + 1 + n];
        ASSERT_EQ(record.size(), 4u) << n;
        EXPECT_EQ(record[0], std::to_string(n + 1));
        EXPECT_EQ(record[1], expected[n].first);
        std::string sName = expected[n].second;
        for (char& c : sName)
            if (c == '\t')
                c = ' ';
        EXPECT_EQ(record[2], sName);
        EXPECT_EQ(record[3], tools(expected[n].first, ", "));
    }

    row.report_format = kReportHtml;
    const std::vector<std::string> html = Generate(row);
    ASSERT_EQ(html.size(), 1u);
    std::vector<ReportTable> tables;
    ASSERT_TRUE(ReadHtmlReport(html[0], tables));
    ASSERT_EQ(tables.size(), 2u) << "the provider block and the list";
    const ReportTable& list = tables[1];
    ASSERT_EQ(list.header.size(), 1u);
    EXPECT_EQ(list.header[0], (ReportRecord{"\xC2\xA0", "Client No.", "Customer Name", "Enabled Tools"}));
    ASSERT_EQ(list.rows.size(), expected.size());
    for (size_t n = 0; n < expected.size(); ++n) {
        ASSERT_EQ(list.rows[n].size(), 4u);
        EXPECT_EQ(list.rows[n][1], expected[n].first);
        EXPECT_EQ(list.rows[n][2], expected[n].second) << "markup, & and quotes stay text";
        EXPECT_EQ(list.rows[n][3], tools(expected[n].first, "")) << "<br> breaks the cell's lines";
    }

    ReportShot shot;
    ASSERT_TRUE(ShootHtmlReport(html[0], m_Dir.Path("tools.png"), 12000, shot));
    EXPECT_GT(shot.nInk, 100000) << "not blank";
    EXPECT_GE(shot.nRules, static_cast<int>(list.rows.size()) + 1) << "a rule per table row";
    EXPECT_LE(shot.nRules, static_cast<int>(list.rows.size()) + 2);
}
