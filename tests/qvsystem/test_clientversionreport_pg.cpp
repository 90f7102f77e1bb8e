// The client version report: the type names, the operating-system text and
// the compatibility test, the small fixture's files byte for byte against
// hand-written golden files (a mailed HTML report of every client ordered
// by customer name, a disk CSV report of one account with its summary
// blocks), the empty selection, a failing attribute query, and the report
// of two hundred seeded clients read by the csv module, html5lib and
// headless Chromium.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/reportcheck.h"
#include "common/reportfixture.h"
#include "qvsystem/reports/clientversionreport.h"

namespace clientversionreport_pg {

// Each test seeds customers, clients and their attributes, adds selection rows where the report is
// limited, and runs the report at a fixed Berlin time, which keeps file names and contents
// reproducible. SeedSmall has to run before Select or Generate in the tests that use its accounts;
// the large test seeds its own clients instead.
class ClientVersionReport : public CReportTest {
protected:
    // Three customers (one without clients) and eight clients: a Windows
    // grid client, one that never reported, a Red Hat client needing a newer
    // server, a Mac-named Linux type whose database needs an upgrade, an old
    // Windows mobile client, an unknown type with markup and an unreadable
    // version, a CentOS client of the Linux family (a duplicate attribute,
    // the last one counts), a Mac notebook.
    void SeedSmall()
    {
        ASSERT_TRUE(m_Db.Exec(
            "UPDATE var_data SET company_name = 'Provider & Partner <GmbH>', addr1 = 'Hauptstrasse 1', "
            "addr2 = 'Haus B', city = 'Berlin', prov_state = 'BE', postal_zip = '10115', phone = '+49 30 1234', "
            "fax = '+49 30 1235', email_addr = 'reports@provider.example', country = 'DEU'"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO countries (country_code, country_name) VALUES ('DEU', 'Germany')"));
        // The names test escaping: markup, an ampersand and both kinds of quotes in the first, and
        // in the second a real tab, which the E prefix makes PostgreSQL read from the backslash
        // sequence.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, status) VALUES "
                              "(1, 'A1', 'Smith <b>&</b> O''Neil \"Q\"', 1), (2, 'A2', E'Zeta\\tLtd', 1), "
                              "(3, 'A3', 'Nobody', 1)"));
        // Box 2 gets no attribute rows below; it is the client that never reported.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES "
                              "(1, 'A1', 'S001', 1), (2, 'A1', 'S002', 1), (3, 'A2', 'S003', 1), "
                              "(4, 'A2', 'S004', 1), (5, 'A2', 'S005', 1), (6, 'A1', 'S006', 1), "
                              "(7, 'A2', 'S007', 1), (8, 'A1', 'S008', 1)"));
        const std::string sJan15 = std::to_string(Berlin(2024, 1, 15, 10, 0, 0));
        // Half past midnight in Berlin is still 31 December 2023 in UTC, so a report that
        // formatted the time in UTC would show the wrong day and year.
        const std::string sNewYear = std::to_string(Berlin(2024, 1, 1, 0, 30, 0));
        // As the values show, attribute 6 is the type code, 4 the version, 5 the database version,
        // 8 the required server version, 9 the operating system, 11 its family, 10 the time of the
        // report and 12 the grid count.
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO qvclientinfo (box_id, attr_id, attrvalue) VALUES "
            "(1, 6, 'win64'), (1, 12, '3'), (1, 4, '14.0.0.1'), (1, 5, '5.1'), (1, 9, 'Windows Server 2019 (x64)'), "
            "(1, 10, '" + sJan15 + "'), (1, 7, 'ignored'), "
            "(3, 6, 'lin64'), (3, 4, '13.2.0.0'), (3, 8, '14.2.0.0'), (3, 11, 'Linux'), "
            "(3, 9, 'Red Hat Enterprise Linux Server release 6.5 (Santiago)'), (3, 10, '" + sNewYear + "'), "
            "(4, 6, 'Qv-Client'), (4, 4, '13.2.0.0'), (4, 5, '7.2 (needs upgrade)'), (4, 11, 'MAC'), "
            "(4, 9, 'Mac OS X 10.9 (Darwin)'), "
            "(5, 6, 'winl'), (5, 4, '13.1.9.9'), (5, 9, 'Windows 10'), "
            "(7, 6, 'x<b>&'), (7, 4, 'abc'), "
            "(6, 6, 'lin'), (6, 11, 'Linux'), (6, 9, 'CentOS release 6.4'), (6, 4, '1.0.0.0'), (6, 4, '14.1.0.0'), "
            "(8, 6, 'mac_nb_i386'), (8, 4, '14.1.0.2'), (8, 9, 'Darwin 13.0')"));
    }

    void Select(const std::string& sValues)
    {
        // sValues is pasted in as SQL row tuples. The first value of each must equal the id of the
        // report row that is to use it; the account or the client number stays empty when the
        // selection is by the other.
        ASSERT_TRUE(
            m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES " + sValues));
    }

    std::vector<std::string> Generate(const ScheduledReportRow& row, bool bSucceeds = true)
    {
        // The time reappears in the name of a disk report, as "20240131-235959".
        return GenerateReport<CClientVersionReport>(row, Berlin(2024, 1, 31, 23, 59, 59), bSucceeds);
    }

    // The CSV golden file: "{LF}" stands for a bare line feed.
    static std::string CsvGolden(const std::string& sName)
    {
        std::string s = Golden("qvsystem", sName, false);
        // The search goes on at n + 1, just behind the single character that replaced the four of
        // the placeholder.
        for (size_t n = s.find("{LF}"); n != std::string::npos; n = s.find("{LF}", n + 1))
            s.replace(n, 4, "\n");
        // The placeholders have to be replaced before the conversion, since a search for four
        // narrow characters would not find them in UTF-16 text.
        return Utf16File(s);
    }

};

} // namespace clientversionreport_pg

using namespace clientversionreport_pg;

TEST(ClientVersionText, TypeCodesGiveTheirDisplayNames)
{
    // A grid count above 1 changes the Windows names: "win64" with 1 stays plain, with 2 or 3 it
    // becomes a grid client with the number behind it. Mobile clients and "Full" ignore the count.
    // Codes are case-sensitive, an unknown one is shown as it is, and an empty one becomes "N/A".
    const struct {
        const char* pszCode;
        int nGrid;
        const char* pszText;
    } cases[] = {
        {"win64", 1, "Windows Qv-Client 64-bit"},     {"win64", 3, "Windows Grid Qv-Client 64-bit (3)"},
        {"wino64", 2, "Windows Grid Qv-Client 64-bit (2)"}, {"winh", 0, "Windows Qv-Client 32-bit"},
        {"win", 12, "Windows Grid Qv-Client 32-bit (12)"}, {"winl64", 5, "Qv-Mobile Client 64-bit"},
        {"winl", 0, "Qv-Mobile Client 32-bit"},       {"winc", 0, "Qv-Consumer Client 32-bit"},
        {"winc64", 0, "Qv-Consumer Client 64-bit"},   {"Full", 4, "Windows Qv-Client"},
        {"mac_i386", 0, "Mac Intel Qv-Client"},       {"mac_ppc", 0, "Mac PPC Qv-Client"},
        {"mac_nb_i386", 0, "Mac Intel Qv-Notebook"},  {"lin64", 0, "Linux Qv-Client 64-bit"},
        {"lin", 0, "Linux Qv-Client 32-bit"},         {"Qv-Client", 0, "Linux Qv-Client"},
        {"tablet", 0, "Qv-Tablet Client (Android)"},  {"iphone", 0, "Qv-SmartPhone Client (iOS)"},
        {"WIN64", 3, "WIN64"},                        {"", 0, "N/A"},
    };
    // The same Windows text goes with each code, so the Mac and Linux names here come from the
    // code alone.
    for (const auto& c : cases)
        EXPECT_EQ(GetClientTypeDisplayName(c.pszCode, "Windows 10", c.nGrid), c.pszText) << c.pszCode;
}

TEST(ClientVersionText, TheOsTextIsCutBeforeItsParenthesisAndLinuxFamiliesNamed)
{
    // The text is cut at the first parenthesis and keeps the blank before it; only then is it
    // wrapped. "Debian (bullseye) (x64)" becomes "Debian " and then "Linux (Debian )"; in the
    // other order the cut would remove the name. Red Hat is not wrapped, and the family has to be
    // spelled "Linux" exactly.
    const struct {
        const char* pszOs;
        const char* pszFamily;
        const char* pszShown;
    } cases[] = {
        {"Red Hat Enterprise Linux Server release 6.5 (Santiago)", "Linux",
         "Red Hat Enterprise Linux Server release 6.5 "},
        {"CentOS release 6.4", "Linux", "Linux (CentOS release 6.4)"},
        {"CentOS release 6.4", "LINUX", "CentOS release 6.4"},
        {"Mac OS X 10.9 (Darwin)", "MAC", "Mac OS X 10.9 "},
        {"Debian (bullseye) (x64)", "Linux", "Linux (Debian )"},
        {"", "WINDOWS", ""},
    };
    for (const auto& c : cases) {
        ClientVersionRow row;
        row.os_text = c.pszOs;
        row.os_family = c.pszFamily;
        NormalizeClientOsText(row);
        EXPECT_EQ(row.os_text, c.pszShown) << c.pszOs;
    }
}

TEST(ClientVersionText, CompatibilityComparesTheClientsMinimumAndTheRequiredServer)
{
    const struct {
        const char* pszVersion;
        const char* pszOs;
        const char* pszRequired;
        bool bCompatible;
    } cases[] = {
        {"13.1.9.9", "Windows 10", "", false},
        {"13.2.0.0", "Windows 10", "", true},
        {"13.2.0.0", "Windows 10", "14.2.0.0", false},
        {"13.2.0.0", "Linux", "14.1.0.2", true},
        {"13.2.0.0", "Linux", "14.1.0.3", false},
        {"13.10.0.0", "Linux", "", true},
        {"13.2", "Linux", "", true},
        {"13.1.x.9", "Windows 10", "", false},
        {"abc", "", "", false},
        {"14.0.0.0", "Darwin", "junk", true},
    };
    for (const auto& c : cases) {
        ClientVersionRow row;
        row.version = c.pszVersion;
        row.os_text = c.pszOs;
        row.required_system_version = c.pszRequired;
        EXPECT_EQ(IsClientVersionCompatible(row), c.bCompatible) << c.pszVersion << " " << c.pszRequired;
    }
}

TEST_F(ClientVersionReport, TheSmallFixtureGivesTheGoldenFilesOfBothFormats)
{
    SeedSmall();
    // 42 is the report's id, which a mailed report carries in its file name.
    ScheduledReportRow mailed = MailedRow(42, 4, kReportHtml);
    mailed.order_by = 5;
    const std::vector<std::string> html = Generate(mailed);
    ASSERT_EQ(html.size(), 1u);
    EXPECT_EQ(html[0], TempDir() + "ClientVersions(42).html");
    EXPECT_EQ(ReadFileText(html[0]), Golden("qvsystem", "clientversions-mailed.html", false));

    // Report 44 is never run. Its row for the other account is there to show that report 43 reads
    // only the selection rows with its own id.
    Select("(43, 'A2', ''), (44, 'A1', '')");
    ScheduledReportRow disk = DiskRow(43, 4, kReportCsv, "versions");
    disk.selection = 1;
    disk.order_by = -1;
    const std::vector<std::string> csv = Generate(disk);
    ASSERT_EQ(csv.size(), 1u);
    // The expected root is made canonical because the report gives its path with symbolic links
    // resolved; a linked temporary directory would otherwise make equal paths differ.
    EXPECT_EQ(csv[0],
              std::filesystem::canonical(ReportRoot()).string() + "/versions/ClientVersions-20240131-235959.csv");
    EXPECT_EQ(ReadFileText(csv[0]), CsvGolden("clientversions-disk.csv"));
}

TEST_F(ClientVersionReport, CountersFollowTheClientKinds)
{
    SeedSmall();
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (9, 'A3', 'S009'), "
                          "(10, 'A3', 'S010'), (11, 'A3', 'S011'), (12, 'A3', 'S012'), (13, 'A3', 'S013')"));
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO qvclientinfo (box_id, attr_id, attrvalue) VALUES "
        "(9, 6, 'tablet'), (9, 4, '14.0.0.0'), (10, 6, 'iphone'), (10, 4, '14.0.0.0'), "
        "(11, 6, 'winc64'), (11, 4, '14.0.0.0'), (11, 9, 'Windows 11'), "
        "(12, 6, ''), (12, 4, '14.0.0.0'), (12, 9, 'SUSE LINUX Enterprise'), "
        "(13, 6, 'mac_ppc'), (13, 4, '14.0.0.0'), (13, 9, 'Mac OS X')"));
    Select("(60, 'A3', '')");
    ScheduledReportRow row = MailedRow(60, 4, kReportHtml);
    row.selection = 1;
    // The report object is used directly here instead of through Generate, because the counters
    // are its own members and have to be read after the run.
    CClientVersionReport report(row);
    std::vector<std::string> paths;
    ASSERT_TRUE(report.Generate(paths)) << report.m_Error.m_sText;
    EXPECT_EQ(report.m_Rows.size(), 5u);
    EXPECT_EQ(report.m_nAndroid, 1);
    EXPECT_EQ(report.m_nIos, 1);
    EXPECT_EQ(report.m_nWindows, 1);
    // The special kinds count in addition to their platform: the one "winc64" client raises both
    // the Windows and the consumer counter, as "mac_ppc" raises both Mac counters.
    EXPECT_EQ(report.m_nWindowsConsumer, 1);
    EXPECT_EQ(report.m_nWindowsStandalone, 0);
    EXPECT_EQ(report.m_nLinux, 1) << "the empty code counts by its text";
    EXPECT_EQ(report.m_nLinuxSuse, 1);
    EXPECT_EQ(report.m_nMac, 1);
    EXPECT_EQ(report.m_nMacPpc, 1);
    EXPECT_EQ(report.m_nCompatible, 5);
    // This is box 12: its text makes it count as Linux, but the type column goes by the empty
    // code.
    EXPECT_EQ(report.m_Rows[3].type_text, "N/A");
}

TEST_F(ClientVersionReport, NoAdmittedClientMeansNoFile)
{
    SeedSmall();
    ScheduledReportRow accounts = MailedRow(50, 4, kReportHtml);
    // A selection by account with no rows for this report admits no client; it does not fall back
    // to all of them.
    accounts.selection = 1;
    EXPECT_TRUE(Generate(accounts).empty()) << "no selection rows";
    // Account A3 exists but has no clients, and no client has the number S999: two ways for a
    // selection to match nothing.
    Select("(51, 'A3', ''), (52, '', 'S999')");
    for (int64_t nId : {51, 52}) {
        ScheduledReportRow row = MailedRow(nId, 4, kReportCsv);
        row.selection = nId == 51 ? 1 : 2;
        EXPECT_TRUE(Generate(row).empty()) << nId;
        // An empty report is a success without a file, not an error.
        EXPECT_EQ(m_Error.m_nNumber, 0);
    }
}

TEST_F(ClientVersionReport, AFailingQueryEndsWithItsDatabaseErrorAndNoFile)
{
    SeedSmall();
    // Only the attribute query breaks; the client list can still be read, so the failure comes
    // after the report has begun its work.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvclientinfo RENAME COLUMN attrvalue TO attrvalue_gone"));
    EXPECT_TRUE(Generate(MailedRow(5, 4, kReportHtml), false).empty());
    EXPECT_EQ(m_Error.m_nType, 0x304);
    EXPECT_NE(m_Error.m_nNumber, 0);
    EXPECT_NE(m_Error.m_sText.find("attrvalue"), std::string::npos) << m_Error.m_sText;
    EXPECT_FALSE(std::filesystem::exists(TempDir() + "ClientVersions(5).html"));

    // The attribute column is still missing, yet the error now names the description: the client
    // list is read first, and its failure ends the report before the attributes are asked for.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvbox RENAME COLUMN description TO description_gone"));
    EXPECT_TRUE(Generate(MailedRow(6, 4, kReportHtml), false).empty());
    EXPECT_EQ(m_Error.m_nType, 0x304) << "the client list's own failure";
    EXPECT_NE(m_Error.m_sText.find("description"), std::string::npos) << m_Error.m_sText;
}

// Two hundred seeded clients, every fifth without any attribute, read as a
// user would.
TEST_F(ClientVersionReport, TwoHundredClientsReadAsTablesByACsvReaderAndABrowser)
{
    if (const char* pszReason = ReportCheckSkipReason())
        GTEST_SKIP() << pszReason;
    SeedClients(200);
    // Three attributes for each of the 160 clients not divisible by five. PostgreSQL arrays start
    // at 1, hence the + 1: box 6 has 6 % 4 = 2 and takes the third entries, "mac_i386" and
    // "Darwin", and as a multiple of three it gets version 13.1.0.0.
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO qvclientinfo (box_id, attr_id, attrvalue) "
        "SELECT b, a, CASE a WHEN 6 THEN (ARRAY['win64', 'lin64', 'mac_i386', 'tablet'])[b % 4 + 1] "
        "WHEN 4 THEN CASE WHEN b % 3 = 0 THEN '13.1.0.0' ELSE '14.1.0.0' END "
        "ELSE (ARRAY['Windows 10 <Pro>', 'Red Hat & Co \"7\"', 'Darwin', 'Android'])[b % 4 + 1] END "
        "FROM generate_series(1, 200) b, unnest(ARRAY[4, 6, 9]) a WHERE b % 5 <> 0"));
    const std::string sExpected = m_Db.Query(
        "SELECT b.qvbox_snum, c.company_name FROM qvbox b JOIN customer c ON c.account_num = b.account_num "
        "ORDER BY b.qvbox_snum");
    std::vector<std::pair<std::string, std::string>> expected;
    for (size_t nStart = 0; nStart < sExpected.size();) {
        // A last line without a line feed makes find return npos; the minimum turns that into the
        // end of the text, and the loop stops after it.
        const size_t nEnd = std::min(sExpected.find('\n', nStart), sExpected.size());
        const std::string sLine = sExpected.substr(nStart, nEnd - nStart);
        const size_t nBar = sLine.find('|');
        // Only the first bar separates the columns, so a bar inside a customer name stays part of
        // the name.
        expected.emplace_back(sLine.substr(0, nBar), sLine.substr(nBar + 1));
        nStart = nEnd + 1;
    }
    ASSERT_EQ(expected.size(), 200u);
    // The expected cells of a client by its box number.
    const auto cells = [](const std::string& sSerial) {
        // The number follows a one-letter prefix, and stoi passes over leading zeros.
        const int nBox = std::stoi(sSerial.substr(1));
        if (nBox % 5 == 0)
            return ReportRecord{"N/A", "N/A", "N/A", ""};
        // The same choice as in the insert, but these arrays start at 0, so the remainder is the
        // index without the + 1.
        const char* kTypes[] = {"Windows Qv-Client 64-bit", "Linux Qv-Client 64-bit", "Mac Intel Qv-Client",
                                "Qv-Tablet Client (Android)"};
        const char* kOs[] = {"Windows 10 <Pro>", "Red Hat & Co \"7\"", "Darwin", "Android"};
        const bool bOld = nBox % 3 == 0;
        return ReportRecord{kTypes[nBox % 4], bOld ? "13.1.0.0" : "14.1.0.0", bOld ? "No" : "Yes", kOs[nBox % 4]};
    };

    ScheduledReportRow row = MailedRow(7, 4, kReportCsv);
    // This order has to match the ORDER BY of the expected list, since the rows are compared by
    // position.
    row.order_by = 0;
    const std::vector<std::string> csv = Generate(row);
    ASSERT_EQ(csv.size(), 1u);
    std::vector<ReportRecord> records;
    ASSERT_TRUE(ReadCsvReport(csv[0], records));
    size_t nHeader = 0;
    // The provider's lines come first, so the header is searched for by its content. The size is
    // tested before the second cell is read, because shorter records may not have one.
    while (nHeader < records.size() && !(records[nHeader].size() == 9 && records[nHeader][1] == "Client No."))
        ++nHeader;
    ASSERT_LT(nHeader, records.size());
    EXPECT_EQ(records[nHeader],
              (ReportRecord{"  ", "Client No.", "Customer Name", "Client Type", "Version", "Database Version",
                            "Compatible", "Operating System", "Information Received"}));
    // The last client is read at index nHeader + 200, so there must be more records than that.
    ASSERT_GT(records.size(), nHeader + expected.size());
    for (size_t n = 0; n < expected.size(); ++n) {
        const ReportRecord& record = records[nHeader + 1 + n];
        ASSERT_EQ(record.size(), 9u) << n;
        EXPECT_EQ(record[0], std::to_string(n + 1));
        EXPECT_EQ(record[1], expected[n].first);
        std::string sName = expected[n].second;
        // The CSV report writes a tab inside a name as a blank; the HTML check further down
        // compares the name unchanged.
        for (char& c : sName)
            if (c == '\t')
                c = ' ';
        EXPECT_EQ(record[2], sName);
        // Database version and time received, cells 5 and 8, are not compared, since the seeded
        // attributes include neither.
        const ReportRecord want = cells(expected[n].first);
        EXPECT_EQ(record[3], want[0]);
        EXPECT_EQ(record[4], want[1]);
        EXPECT_EQ(record[6], want[2]);
        EXPECT_EQ(record[7], want[3]);
    }
    // The summary blocks: their totals are the database's counts.
    const std::string sCounts = m_Db.Query(
        "SELECT count(*) FILTER (WHERE b % 5 <> 0), count(*) FILTER (WHERE b % 5 = 0), count(*), "
        "count(*) FILTER (WHERE b % 5 <> 0 AND b % 3 <> 0), count(*) FILTER (WHERE b % 5 <> 0 AND b % 3 = 0) "
        "FROM generate_series(1, 200) b");
    // The counts come to 160, 40, 200, 107 and 53: of the 66 multiples of three, 13 are also
    // multiples of five and have no version, and 160 - 53 leaves 107 compatible clients.
    std::map<std::string, std::string> summary;
    // Behind the list, a record of two cells is a label with its value; others are passed over.
    for (size_t n = nHeader + 1 + expected.size(); n < records.size(); ++n)
        if (records[n].size() == 2)
            summary[records[n][0]] = records[n][1];
    // The bars and the line feed rebuild the text form of a query row. A missing label gives an
    // empty string from the map, so it shows up as a difference here.
    EXPECT_EQ(summary["Information available:"] + "|" + summary["Information not available:"] + "|" +
                  summary["Total clients:"] + "|" + summary["Compatible with server 14.1.0.2:"] + "|" +
                  summary["Client upgrade needed:"] + "\n",
              sCounts);

    // Only the format changes; selection and order stay, so the same expected list serves for the
    // HTML report.
    row.report_format = kReportHtml;
    const std::vector<std::string> html = Generate(row);
    ASSERT_EQ(html.size(), 1u);
    std::vector<ReportTable> tables;
    ASSERT_TRUE(ReadHtmlReport(html[0], tables));
    ASSERT_EQ(tables.size(), 9u) << "the provider block, the list, the summary frame and its six tables";
    const ReportTable& list = tables[1];
    ASSERT_EQ(list.header.size(), 1u);
    EXPECT_EQ(list.header[0],
              (ReportRecord{"\xC2\xA0", "Client No.", "Customer Name", "Client Type", "Version", "Database Version",
                            "Compatible", "Operating System", "Information Received"}));
    ASSERT_EQ(list.rows.size(), expected.size());
    for (size_t n = 0; n < expected.size(); ++n) {
        ASSERT_EQ(list.rows[n].size(), 9u);
        EXPECT_EQ(list.rows[n][1], expected[n].first);
        EXPECT_EQ(list.rows[n][2], expected[n].second) << "markup, & and quotes stay text";
        const ReportRecord want = cells(expected[n].first);
        EXPECT_EQ(list.rows[n][3], want[0]);
        EXPECT_EQ(list.rows[n][6], want[2]);
        // An empty cell is written as a no-break space, the two bytes C2 A0 in UTF-8.
        EXPECT_EQ(list.rows[n][7], want[3].empty() ? "\xC2\xA0" : want[3]) << "client texts stay text";
    }

    ReportShot shot;
    ASSERT_TRUE(ShootHtmlReport(html[0], m_Dir.Path("versions.png"), 12000, shot));
    EXPECT_GT(shot.nInk, 100000) << "not blank";
    // One more than the rows, for the header: at least 201 rules with 200 clients.
    EXPECT_GE(shot.nRules, static_cast<int>(list.rows.size()) + 1) << "a rule per table row";
}
