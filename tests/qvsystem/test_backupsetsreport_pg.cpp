// The backup sets report against a database of its own: the small fixture's
// files byte for byte against hand-written golden files (a mailed HTML
// report of all clients, a disk CSV report of selected clients with the
// native column), the rows' order across customers and clients (HTML of
// all clients, CSV of selected accounts), one line per set whatever locks
// and standby rows it has, the selections that list nothing or are long, a
// failing query, the report of two hundred seeded clients read by the csv
// module, html5lib and headless Chromium, and beside live storage a report
// that changes no row.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/overridesettings.h"
#include "common/reportcheck.h"
#include "common/reportfixture.h"
#include "common/serverstoragefixture.h"
#include "extendfs/pathmanager.h"
#include "qvsystem/reports/backupsetsreport.h"
#include "util/configids.h"

namespace backupsetsreport_pg {

class BackupSetsReport : public CReportTest {
protected:
    // Three customers (one without clients), three clients: S001 with three
    // active sets and an inactive one (a name with markup, "&" and quotes;
    // 1.5 GB; a set without sizes), S002 with an inactive set only, S003
    // with a set whose name holds a tab.
    void SeedSmall()
    {
        ASSERT_TRUE(m_Db.Exec(
            "UPDATE var_data SET company_name = 'Provider & Partner <GmbH>', addr1 = 'Hauptstrasse 1', "
            "addr2 = 'Haus B', city = 'Berlin', prov_state = 'BE', postal_zip = '10115', phone = '+49 30 1234', "
            "fax = '+49 30 1235', email_addr = 'reports@provider.example', country = 'DEU'"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO countries (country_code, country_name) VALUES ('DEU', 'Germany')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, status) VALUES "
                              "(1, 'A1', 'Smith & Co', 1), (2, 'A2', 'Zeta', 1), (3, 'A3', 'Nobody', 1)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES "
                              "(1, 'A1', 'S001', 1), (2, 'A1', 'S002', 1), (3, 'A2', 'S003', 1)"));
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO backup_sets (box_id, req_id, active, set_name) VALUES "
            "(1, 1, 1, 'Beta'), (1, 2, 1, 'Alpha <x> & \"y\"'), (1, 3, 1, 'Gamma'), (1, 4, 0, 'Delta'), "
            "(2, 1, 0, 'Old'), (3, 1, 1, E'Tab\\tSet')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvset_size (box_id, req_id, prot_size, qv_size, lib_size, native_size) "
                              "VALUES (1, 1, 104857600, 52428800, 0, 209715200), (1, 2, 1610612736, 1073741824, 0, 0), "
                              "(1, 4, 999999999, 999999999, 0, 0), (3, 1, 3145728, 0, 0, 314572800)"));
    }

    void Select(const std::string& sValues)
    {
        ASSERT_TRUE(m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES " +
                              sValues));
    }

    // Three customers whose account order differs from their clients'
    // number order (B2 owns C009 and C002, K1 owns C001), a client whose
    // account has no customer (C000), a customer whose only set is
    // inactive (M3); names with a script element, quotes and "&"; sizes of
    // half a megabyte each way.
    void SeedOrdered()
    {
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO customer (account_id, account_num, company_name, status) VALUES "
            "(10, 'K1', 'Kilo <script>alert(1)</script>', 1), (11, 'B2', 'Bravo & \"Sons\"', 1), "
            "(12, 'M3', 'Mike', 1)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES "
                              "(10, 'K1', 'C001', 1), (11, 'B2', 'C009', 1), (12, 'B2', 'C002', 1), "
                              "(13, 'ZZ', 'C000', 1), (14, 'M3', 'C005', 1)"));
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO backup_sets (box_id, req_id, active, set_name) VALUES "
            "(10, 1, 1, 'zulu'), (10, 2, 1, 'Alpha'), (10, 3, 0, 'Inactive'), "
            "(11, 1, 1, '<script>alert(\"x\")</script>'), (11, 2, 1, 'Zed''s \"Q\" & Co'), (12, 1, 1, 'Mail'), "
            "(13, 1, 1, 'Orphan'), (14, 1, 0, 'Old only')"));
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO qvset_size (box_id, req_id, prot_size, qv_size, lib_size, native_size) VALUES "
            "(10, 1, 10485760, 5242880, 1048576, 20971520), (10, 2, 2147483648, 1572864, 524288, 2621440), "
            "(10, 3, 7340032, 7340032, 0, 7340032), (11, 1, 1572863, 1572865, 0, 3145728), "
            "(11, 2, 5368709120, 4294967296, 1073741824, 0), (12, 1, 524288, 0, 0, 1048575), "
            "(13, 1, 1048576000, 1048576000, 0, 0)"));
    }

    // Generates the row's report at 23:59:59 on 31 January 2024.
    std::vector<std::string> Generate(const ScheduledReportRow& row, bool bSucceeds = true)
    {
        return GenerateReport<CBackupSetsReport>(row, Berlin(2024, 1, 31, 23, 59, 59), bSucceeds);
    }

};

// The report beside live storage: client C30 of customer ACC3 has sets 1
// and 2 in storage and set 3 active in the database only.
class BackupSetsReportStorage : public CServerStorageTest {
protected:
    BackupSetsReportStorage() : CServerStorageTest("qvbsetreport_", true) {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_Settings.SetTempDir(Path("tmp") + "/");
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (3, 'ACC3')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (9301, 'ACC3', 'C30')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, active, set_name) VALUES "
                              "(9301, 1, 1, 'Beta'), (9301, 2, 1, 'Alpha'), (9301, 3, 1, 'Gone')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size) VALUES "
                              "(9301, 1, 1048576, 2097152), (9301, 3, 7, 7)"));
        for (int64_t nSet : {1, 2}) {
            std::string sPath;
            g_sPathManager.GetSetPath(sPath, 3, 9301, nSet);
            std::filesystem::create_directories(LocationRoot() + "/" + sPath);
        }
    }

    std::string Rows()
    {
        return m_Db.Query("SELECT box_id, req_id, active FROM backup_sets ORDER BY box_id, req_id") + "sizes " +
               m_Db.Query("SELECT box_id, req_id, qv_size, prot_size FROM qvset_size ORDER BY box_id, req_id");
    }

    COverrideSettings m_Settings;
};

} // namespace backupsetsreport_pg

using namespace backupsetsreport_pg;

TEST_F(BackupSetsReport, TheSmallFixtureGivesTheGoldenFilesOfBothFormats)
{
    SeedSmall();
    const std::vector<std::string> html = Generate(MailedRow(42, 1, kReportHtml));
    ASSERT_EQ(html.size(), 1u);
    EXPECT_EQ(html[0], TempDir() + "BackupSets(42).html");
    EXPECT_EQ(ReadFileText(html[0]), Golden("qvsystem", "backupsets-mailed.html", false));

    // Selected clients, one of them gone: its number stays in the caption.
    m_Settings.SetLong(configid::kNativeSizeSetting, 1);
    Select("(43, '', 'S003'), (43, '', 'S999'), (43, '', 'S001')");
    ScheduledReportRow disk = DiskRow(43, 1, kReportCsv, "sets");
    disk.selection = 2;
    const std::vector<std::string> csv = Generate(disk);
    ASSERT_EQ(csv.size(), 1u);
    EXPECT_EQ(csv[0], std::filesystem::canonical(ReportRoot()).string() + "/sets/BackupSets-20240131-235959.csv");
    EXPECT_EQ(ReadFileText(csv[0]), Golden("qvsystem", "backupsets-disk.csv", true));
}

// Rows in the customers' order (account number, then client number, then
// set name), whatever the clients' numbers; a client without a customer and
// inactive sets are left out.
TEST_F(BackupSetsReport, RowsFollowTheAccountsThenTheClientsThenTheSetNames)
{
    SeedSmall();
    ASSERT_TRUE(m_Db.Exec("TRUNCATE customer, qvbox, backup_sets, qvset_size"));
    SeedOrdered();
    const std::vector<std::string> html = Generate(MailedRow(60, 1, kReportHtml));
    ASSERT_EQ(html.size(), 1u);
    EXPECT_EQ(ReadFileText(html[0]), Golden("qvsystem", "backupsets-ordered.html", false));

    m_Settings.SetLong(configid::kNativeSizeSetting, 1);
    Select("(61, 'K1', ''), (61, 'B2', ''), (61, 'ZZ', '')");
    ScheduledReportRow accounts = MailedRow(61, 1, kReportCsv);
    accounts.selection = 1;
    const std::vector<std::string> csv = Generate(accounts);
    ASSERT_EQ(csv.size(), 1u);
    EXPECT_EQ(ReadFileText(csv[0]), Golden("qvsystem", "backupsets-accounts.csv", true));
}

// Two delete locks in force on a client, two on its account and a standby
// row of a set (a set has at most one) still give each active set one line.
TEST_F(BackupSetsReport, EachActiveSetIsOneLineWhateverLocksAndStandbyRowsItHas)
{
    SeedSmall();
    ASSERT_TRUE(m_Db.Exec("INSERT INTO delete_lock (account_id, box_id, state) VALUES (1, 1, 1), (1, 1, 1), "
                          "(1, NULL, 1), (1, NULL, 1), (2, NULL, 1)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO vuv_vbs (acc_id, box_id, req_id, flags) VALUES (1, 1, 1, 3)"));
    EXPECT_FALSE(m_Db.Exec("INSERT INTO vuv_vbs (acc_id, box_id, req_id, flags) VALUES (1, 1, 1, 2)"));
    CBackupSetsReport report(MailedRow(70, 1, kReportHtml));
    report.SetClock(FixedClock(Berlin(2024, 1, 31, 23, 59, 59)));
    std::vector<std::string> paths;
    ASSERT_TRUE(report.Generate(paths)) << report.m_Error.m_sText;
    std::string sLines;
    for (const BackupSetReportLine& line : report.Lines())
        sLines += line.sClientNumber + "/" + std::to_string(line.nSetId) + " " + line.sSetName + ";";
    EXPECT_EQ(sLines, "S001/2 Alpha <x> & \"y\";S001/1 Beta;S001/3 Gamma;S003/1 Tab\tSet;");
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(ReadFileText(paths[0]), Golden("qvsystem", "backupsets-mailed.html", false));
}

TEST_F(BackupSetsReport, SelectionsThatAdmitNoActiveSetWriteNoFile)
{
    SeedSmall();
    // Account selection without selection rows.
    ScheduledReportRow accounts = MailedRow(50, 1, kReportHtml);
    accounts.selection = 1;
    EXPECT_TRUE(Generate(accounts).empty());
    EXPECT_EQ(m_Error.m_nNumber, 0);
    // A client whose sets are all inactive, and a customer without clients.
    Select("(51, '', 'S002')");
    ScheduledReportRow inactive = MailedRow(51, 1, kReportCsv);
    inactive.selection = 2;
    EXPECT_TRUE(Generate(inactive).empty());
    Select("(52, 'A3', '')");
    ScheduledReportRow empty = MailedRow(52, 1, kReportCsv);
    empty.selection = 1;
    EXPECT_TRUE(Generate(empty).empty());
    EXPECT_EQ(m_Error.m_nNumber, 0);
    // The account selection compares exactly: "a1" is not "A1".
    Select("(53, 'a1', ''), (53, 'A2', '')");
    ScheduledReportRow exact = MailedRow(53, 1, kReportHtml);
    exact.selection = 1;
    CBackupSetsReport report(exact);
    report.SetClock(FixedClock(Berlin(2024, 1, 31, 12, 0, 0)));
    std::vector<std::string> paths;
    ASSERT_TRUE(report.Generate(paths)) << report.m_Error.m_sText;
    ASSERT_EQ(report.Lines().size(), 1u);
    EXPECT_EQ(report.Lines()[0].sClientNumber, "S003");
    EXPECT_EQ(report.Lines()[0].sAccountNum, "A2");
    EXPECT_EQ(report.Lines()[0].sCompanyName, "Zeta");
    EXPECT_EQ(report.Lines()[0].nSetId, 1);
}

// More selected client numbers than the statement binds: the selection is
// applied to the rows read, with the same exact comparison.
TEST_F(BackupSetsReport, ALongSelectionListsTheSameSets)
{
    SeedSmall();
    ASSERT_TRUE(m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) "
                          "SELECT 90, '', 'X' || g FROM generate_series(1, 1200) g"));
    Select("(90, '', 'S003'), (90, '', 's001')");
    ScheduledReportRow row = MailedRow(90, 1, kReportCsv);
    row.selection = 2;
    CBackupSetsReport report(row);
    report.SetClock(FixedClock(Berlin(2024, 1, 31, 12, 0, 0)));
    std::vector<std::string> paths;
    ASSERT_TRUE(report.Generate(paths)) << report.m_Error.m_sText;
    ASSERT_EQ(report.Lines().size(), 1u);
    EXPECT_EQ(report.Lines()[0].sClientNumber, "S003");
    EXPECT_EQ(paths.size(), 1u);
}

TEST_F(BackupSetsReport, AFailingQueryEndsWithItsDatabaseErrorAndNoFile)
{
    SeedSmall();
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvset_size RENAME COLUMN native_size TO native_gone"));
    EXPECT_TRUE(Generate(MailedRow(5, 1, kReportHtml), false).empty());
    EXPECT_EQ(m_Error.m_nType, 0x304);
    EXPECT_NE(m_Error.m_nNumber, 0);
    EXPECT_NE(m_Error.m_sText.find("native_size"), std::string::npos) << m_Error.m_sText;
    EXPECT_FALSE(std::filesystem::exists(TempDir() + "BackupSets(5).html"));
}

// Two hundred seeded clients with three active sets each (every tenth client
// none, every fourth an inactive one more), read as a user would.
TEST_F(BackupSetsReport, TwoHundredClientsReadAsTablesByACsvReaderAndABrowser)
{
    if (const char* pszReason = ReportCheckSkipReason())
        GTEST_SKIP() << pszReason;
    SeedClients(200);
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO backup_sets (box_id, req_id, active, set_name) "
        "SELECT b, r, 1, CASE r WHEN 1 THEN 'Files & <Docs> ' || b WHEN 2 THEN 'Mail \"Q\" ''x'' ' || b "
        "ELSE E'Sys\\ttem ' || b END FROM generate_series(1, 200) b, generate_series(1, 3) r WHERE b % 10 <> 0"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, active, set_name) "
                          "SELECT b, 4, 0, 'Inactive ' || b FROM generate_series(4, 200, 4) b"));
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO qvset_size (box_id, req_id, prot_size, qv_size, lib_size, native_size) "
        "SELECT box_id, req_id, (box_id % 7) * 1048576.0 * 10 + req_id * 524288, (box_id % 5) * 1048576.0 * 3, 0, 0 "
        "FROM backup_sets"));
    const std::string sExpected = m_Db.Query(
        "SELECT b.qvbox_snum, s.set_name FROM backup_sets s JOIN qvbox b ON b.box_id = s.box_id "
        "WHERE s.active = 1 ORDER BY b.account_num, b.qvbox_snum, s.set_name");
    std::vector<std::pair<std::string, std::string>> expected;
    for (size_t nStart = 0; nStart < sExpected.size();) {
        const size_t nEnd = std::min(sExpected.find('\n', nStart), sExpected.size());
        const std::string sLine = sExpected.substr(nStart, nEnd - nStart);
        const size_t nBar = sLine.find('|');
        expected.emplace_back(sLine.substr(0, nBar), sLine.substr(nBar + 1));
        nStart = nEnd + 1;
    }
    ASSERT_EQ(expected.size(), 540u);
    const std::string sActive =
        "FROM qvset_size z JOIN backup_sets s ON s.box_id = z.box_id AND s.req_id = z.req_id WHERE s.active = 1";
    const std::string sSums =
        m_Db.Query("SELECT round(sum(z.prot_size) / 1048576), round(sum(z.qv_size + z.lib_size) / 1048576) " + sActive);

    const std::vector<std::string> csv = Generate(MailedRow(7, 1, kReportCsv));
    ASSERT_EQ(csv.size(), 1u);
    std::vector<ReportRecord> records;
    ASSERT_TRUE(ReadCsvReport(csv[0], records));
    size_t nHeader = 0;
    while (nHeader < records.size() && !(records[nHeader].size() == 5 && records[nHeader][1] == "Client No."))
        ++nHeader;
    ASSERT_LT(nHeader, records.size());
    EXPECT_EQ(records[nHeader],
              (ReportRecord{"  ", "Client No.", "Backup Set", "Protected Size (MB)", "Stored Size (MB)"}));
    ASSERT_EQ(records.size(), nHeader + 1 + expected.size() + 1);
    for (size_t n = 0; n < expected.size(); ++n) {
        const ReportRecord& record = records[nHeader + 1 + n];
        ASSERT_EQ(record.size(), 5u) << n;
        EXPECT_EQ(record[0], std::to_string(n + 1));
        EXPECT_EQ(record[1], expected[n].first);
        std::string sName = expected[n].second;
        for (char& c : sName)
            if (c == '\t')
                c = ' ';
        EXPECT_EQ(record[2], sName);
    }
    const ReportRecord& total = records.back();
    ASSERT_EQ(total.size(), 5u);
    EXPECT_EQ(total[0], "Grand total");
    EXPECT_EQ(total[3].substr(1, total[3].size() - 2) + "|" + total[4] + "\n", sSums) << "two blanks each side";

    const std::vector<std::string> html = Generate(MailedRow(7, 1, kReportHtml));
    ASSERT_EQ(html.size(), 1u);
    std::vector<ReportTable> tables;
    ASSERT_TRUE(ReadHtmlReport(html[0], tables));
    ASSERT_EQ(tables.size(), 2u) << "the provider block and the list";
    const ReportTable& list = tables[1];
    ASSERT_EQ(list.header.size(), 1u);
    EXPECT_EQ(list.header[0],
              (ReportRecord{"\xC2\xA0", "Client No.", "Backup Set", "Protected Size (MB)", "Stored Size (MB)"}));
    ASSERT_EQ(list.rows.size(), expected.size() + 1);
    for (size_t n = 0; n < expected.size(); ++n) {
        ASSERT_EQ(list.rows[n].size(), 5u);
        EXPECT_EQ(list.rows[n][1], expected[n].first);
        EXPECT_EQ(list.rows[n][2], expected[n].second) << "markup, & and quotes stay text";
    }
    const std::string sGroupedSums =
        m_Db.Query("SELECT to_char(round(sum(z.prot_size) / 1048576), 'FM999,999,999'), "
                   "to_char(round(sum(z.qv_size + z.lib_size) / 1048576), 'FM999,999,999') " + sActive);
    ASSERT_EQ(list.rows.back().size(), 3u) << "the total spans three columns";
    EXPECT_EQ(list.rows.back()[1] + "|" + list.rows.back()[2] + "\n", sGroupedSums);

    ReportShot shot;
    ASSERT_TRUE(ShootHtmlReport(html[0], m_Dir.Path("backupsets.png"), 22000, shot));
    EXPECT_GT(shot.nInk, 100000) << "not blank";
    EXPECT_GE(shot.nRules, static_cast<int>(list.rows.size()) + 1) << "a rule per table row";
    EXPECT_LE(shot.nRules, static_cast<int>(list.rows.size()) + 2);
}

// A report only reads: a set the database holds active but storage no
// longer has is listed as the database says, and no row or size changes
// (the operator's set list is what reconciles the client with storage).
TEST_F(BackupSetsReportStorage, TheReportChangesNoRowAndListsWhatTheDatabaseHolds)
{
    const std::string sBefore = Rows();
    ScheduledReportRow row;
    row.id = 80;
    row.report_type = 1;
    row.schedule_type = kMailedReports;
    row.report_format = kReportCsv;
    CBackupSetsReport report(row);
    report.SetClock([] { return static_cast<int64_t>(1706741999); });
    std::vector<std::string> paths;
    ASSERT_TRUE(report.Generate(paths)) << report.m_Error.m_sText;
    EXPECT_EQ(paths.size(), 1u);
    std::string sLines;
    for (const BackupSetReportLine& line : report.Lines())
        sLines += line.sClientNumber + "/" + std::to_string(line.nSetId) + " " + line.sSetName + " " +
                  std::to_string(static_cast<int64_t>(line.dStoredSize)) + ";";
    EXPECT_EQ(sLines, "C30/2 Alpha 0;C30/1 Beta 1048576;C30/3 Gone 7;");
    EXPECT_EQ(Rows(), sBefore);
}
