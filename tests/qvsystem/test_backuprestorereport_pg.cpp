// The backup and restore report against a database of its own: the small
// fixture's files byte for byte against hand-written golden files (the
// micro layout of two selected clients and the macro layout of all, each
// as HTML and CSV), the period's start for each option bit across month
// ends and daylight-saving changes, account selections, a failing query,
// and two hundred seeded clients' sessions read by the csv module, html5lib
// and headless Chromium against psql's sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/reportcheck.h"
#include "common/reportfixture.h"
#include "qvsystem/reports/backuprestorereport.h"

namespace backuprestorereport_pg {

// Tests the backup and restore report by filling a database with clients and sessions, running the
// report at a fixed clock and checking the files it writes. The small cases share one seeded
// fixture and go through Generate, which runs the report at m_tNow; Select adds the rows that
// narrow a report to accounts or clients. The period test calls the start calculation directly and
// reads the limits from a report object. The large case works out its expected lines in SQL and
// compares them with what is parsed from the CSV and HTML files.
class BackupRestoreReport : public CReportTest {
protected:
    // A1: S001 and S002 (no sessions); "B&2": S003 and S004 (no sessions).
    // S001: a backup across the midnight before 31 October, a restore of
    // 59 s and a backup of 1.5 MiB on the 31st; one still running, one of
    // another type and one before the period, none of which count.  S003:
    // a backup and a restore on the 30th.  S009 is no client any more.
    void SeedSmall()
    {
        // Account B&2 needs escaping in HTML, where it appears as B&amp;2; the account test
        // searches for that form.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, status) VALUES "
                              "(1, 'A1', 'Alpha', 1), (2, 'B&2', 'Beta', 1)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES "
                              "(1, 'A1', 'S001', 1), (2, 'A1', 'S002', 1), (3, 'B&2', 'S003', 1), "
                              "(4, 'B&2', 'S004', 1)"));
        // The three S001 rows that must not count carry 40 or 50 files and 5e9 bytes, so one of
        // them slipping through a filter shifts the totals clearly. At the default clock the
        // period runs from 30 October 00:00 to 31 October 10:00, which leaves three sessions of
        // S001 and two of S003.
        const struct {
            const char* pszClient;
            int64_t tStart;
            int64_t nSeconds;  // -1: still running
            int nType;
            int nFiles;
            double dOnline, dDelta, dLib;
        } sessions[] = {
            {"S001", Berlin(2024, 10, 30, 23, 50, 0), 1800, 1, 10, 1073741824.0, 0, 0},
            {"S001", Berlin(2024, 10, 31, 8, 0, 0), 59, 2, 3, 1048576.0, 0, 0},
            {"S001", Berlin(2024, 10, 31, 8, 30, 0), 90, 1, 2, 1048576.0, 262144.0, 262144.0},
            {"S001", Berlin(2024, 10, 31, 9, 0, 0), -1, 1, 50, 5e9, 0, 0},
            {"S001", Berlin(2024, 10, 31, 7, 0, 0), 600, 3, 40, 5e9, 0, 0},
            {"S001", Berlin(2024, 10, 29, 12, 0, 0), 600, 1, 40, 5e9, 0, 0},
            {"S003", Berlin(2024, 10, 30, 10, 0, 0), 630, 1, 5, 10485760.0, 0, 0},
            {"S003", Berlin(2024, 10, 30, 11, 0, 0), 120, 2, 7, 2097152.0, 0, 0},
            {"S009", Berlin(2024, 10, 30, 11, 0, 0), 120, 1, 7, 2097152.0, 0, 0},
        };
        int nId = 0;
        for (const auto& s : sessions) {
            // An unfinished session is stored with a NULL end, not with a zero or negative length.
            const std::string sEnd = s.nSeconds < 0 ? "NULL" : std::to_string(s.tStart + s.nSeconds);
            ASSERT_TRUE(m_Db.Exec(
                "INSERT INTO connection_log (qvbox_snum, start_session_time, end_session_time, session_id, "
                "session_type, files, online_amount, qvdelta_amount, lib_amount) VALUES ('" +
                std::string(s.pszClient) + "', " + std::to_string(s.tStart) + ", " + sEnd + ", " +
                std::to_string(++nId) + ", " + std::to_string(s.nType) + ", " + std::to_string(s.nFiles) + ", " +
                std::to_string(s.dOnline) + ", " + std::to_string(s.dDelta) + ", " + std::to_string(s.dLib) + ")"));
        }
    }

    // Each entry fills either the account or the client and leaves the other empty: clients go
    // with selection = 2 in the report row, accounts with selection = 1. nReport must equal the id
    // of the row passed to Generate, since that id ties the entries to the report.
    void Select(int64_t nReport, const std::vector<std::pair<std::string, std::string>>& entries)
    {
        for (const auto& [sAccount, sClient] : entries)
            ASSERT_TRUE(m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES (" +
                                  std::to_string(nReport) + ", '" + sAccount + "', '" + sClient + "')"));
    }

    // Generates the row's report at 10:00 on 31 October 2024.
    std::vector<std::string> Generate(const ScheduledReportRow& row, bool bSucceeds = true)
    {
        // m_tNow is read at the call, so a test that wants another time must set it first. Tests
        // that expect a failing run pass false for bSucceeds.
        return GenerateReport<CBackupRestoreReport>(row, m_tNow, bSucceeds);
    }

    // Several expectations hang on this value: the period of the golden files, the time stamp in
    // the disk file's name and the upper limit of the SQL sums in the large test. Changing it
    // means changing all of them.
    int64_t m_tNow = Berlin(2024, 10, 31, 10, 0, 0);
};

} // namespace backuprestorereport_pg

using namespace backuprestorereport_pg;

TEST_F(BackupRestoreReport, SelectedClientsGiveTheMicroLayoutsGoldenFiles)
{
    SeedSmall();
    Select(42, {{"", "S001"}, {"", "S003"}});
    ScheduledReportRow html = MailedRow(42, 8, kReportHtml);
    // Without this the two selection rows of report 42 would not be what narrows the report; the
    // test for all clients leaves the field as MailedRow sets it.
    html.selection = 2;
    const std::vector<std::string> paths = Generate(html);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], TempDir() + "BackupRestore(42).html");
    EXPECT_EQ(ReadFileText(paths[0]), Golden("qvsystem", "backuprestore-clients.html", false));

    // The second run reuses id 42 and therefore the same two selection rows, so only the format
    // and the destination differ.
    ScheduledReportRow csv = DiskRow(42, 8, kReportCsv, "activity");
    csv.selection = 2;
    const std::vector<std::string> disk = Generate(csv);
    ASSERT_EQ(disk.size(), 1u);
    // A mailed report is named by its id in the temporary directory, a report on disk by the
    // clock: 31 October 2024, 10:00:00 gives 20241031-100000. canonical() resolves links in the
    // root, because the report returns the resolved path.
    EXPECT_EQ(disk[0],
              std::filesystem::canonical(ReportRoot()).string() + "/activity/BackupRestore-20241031-100000.csv");
    EXPECT_EQ(ReadFileText(disk[0]), Golden("qvsystem", "backuprestore-clients.csv", true));
}

TEST_F(BackupRestoreReport, AllClientsGiveTheMacroLayoutsGoldenFiles)
{
    SeedSmall();
    // Reports 43 and 44 have no selection rows, and each id gives the mailed file a name of its
    // own.
    const std::vector<std::string> html = Generate(MailedRow(43, 8, kReportHtml));
    ASSERT_EQ(html.size(), 1u);
    EXPECT_EQ(ReadFileText(html[0]), Golden("qvsystem", "backuprestore-accounts.html", false));
    const std::vector<std::string> csv = Generate(MailedRow(44, 8, kReportCsv));
    ASSERT_EQ(csv.size(), 1u);
    EXPECT_EQ(ReadFileText(csv[0]), Golden("qvsystem", "backuprestore-accounts.csv", true));
}

TEST_F(BackupRestoreReport, ThePeriodStartsAtTheOptionsMidnight)
{
    // When several bits are set, the lower one wins: 0x4 with 0x20 still means yesterday, and 0x8
    // with 0x10 means a week. A month back keeps the day number and lets it run over: 31 March
    // becomes 31 February, which is 2 March in 2024 (31 - 29) and 3 March in 2023 (31 - 28).
    const int64_t kYesterday = 0x4, kWeek = 0x8, kMonth = 0x10, kThisMonth = 0x20;
    // The clock-change rows catch arithmetic in blocks of 86400 seconds. From 00:30 on 1 April
    // 2024, 24 hours back is 23:30 on 30 March, because the 31st had only 23 hours. From 23:30 on
    // 27 October, a day of 25 hours, 24 hours back is 00:30 on the same day. Days must be counted
    // on the calendar and then set to local midnight.
    const struct {
        const char* pszWhat;
        int64_t tNow;
        int64_t nOpt;
        int64_t tStart;
    } cases[] = {
        {"no bit: yesterday", Berlin(2024, 10, 31, 10, 0, 0), 0, Berlin(2024, 10, 30, 0, 0, 0)},
        {"bit 2", Berlin(2024, 10, 31, 10, 0, 0), kYesterday, Berlin(2024, 10, 30, 0, 0, 0)},
        {"bit 2 over bit 5", Berlin(2024, 10, 31, 10, 0, 0), kYesterday | kThisMonth, Berlin(2024, 10, 30, 0, 0, 0)},
        {"bit 3 over bit 4", Berlin(2024, 10, 31, 10, 0, 0), kWeek | kMonth, Berlin(2024, 10, 24, 0, 0, 0)},
        {"bit 5", Berlin(2024, 10, 31, 10, 0, 0), kThisMonth, Berlin(2024, 10, 1, 0, 0, 0)},
        {"bit 4, leap year", Berlin(2024, 3, 31, 12, 0, 0), kMonth, Berlin(2024, 3, 2, 0, 0, 0)},
        {"bit 4, common year", Berlin(2023, 3, 31, 12, 0, 0), kMonth, Berlin(2023, 3, 3, 0, 0, 0)},
        {"bit 4 in January", Berlin(2024, 1, 15, 8, 0, 0), kMonth, Berlin(2023, 12, 15, 0, 0, 0)},
        {"yesterday on the first", Berlin(2024, 3, 1, 0, 10, 0), 0, Berlin(2024, 2, 29, 0, 0, 0)},
        // Clocks forward on 31 March 2024: the day after, yesterday is still
        // the 31st, an hour after midnight as well.
        {"after clocks forward", Berlin(2024, 4, 1, 0, 30, 0), 0, Berlin(2024, 3, 31, 0, 0, 0)},
        {"on the day clocks go forward", Berlin(2024, 3, 31, 12, 0, 0), 0, Berlin(2024, 3, 30, 0, 0, 0)},
        {"a week over clocks forward", Berlin(2024, 4, 3, 0, 30, 0), kWeek, Berlin(2024, 3, 27, 0, 0, 0)},
        // Clocks back on 27 October 2024: late that day yesterday is the 26th.
        {"late on the day clocks go back", Berlin(2024, 10, 27, 23, 30, 0), 0, Berlin(2024, 10, 26, 0, 0, 0)},
        {"after clocks back", Berlin(2024, 10, 28, 0, 30, 0), 0, Berlin(2024, 10, 27, 0, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetBackupRestorePeriodStart(c.tNow, c.nOpt), c.tStart) << c.pszWhat;

    // The report's own period ends at its time.
    m_tNow = Berlin(2024, 4, 1, 0, 30, 0);
    ScheduledReportRow row = MailedRow(3, 8, kReportHtml);
    // The report is built here instead of through Generate so that its period members can be read
    // after the run. Nothing is seeded in this test, so the run must succeed and still return no
    // path.
    CBackupRestoreReport report(row);
    report.SetClock(FixedClock(m_tNow));
    std::vector<std::string> paths;
    ASSERT_TRUE(report.Generate(paths)) << report.m_Error.m_sText;
    EXPECT_EQ(report.m_PeriodStart, Berlin(2024, 3, 31, 0, 0, 0));
    EXPECT_EQ(report.m_PeriodEnd, m_tNow);
    EXPECT_TRUE(paths.empty()) << "no sessions: no file";
}

TEST_F(BackupRestoreReport, SelectedAccountsListOnlyClientsWithSessions)
{
    // The added account A3 has one client, S005, without sessions, so selecting it must produce
    // neither a client line nor an account heading.
    SeedSmall();
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, status) VALUES "
                          "(3, 'A3', 'Gamma', 1)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES (5, 'A3', 'S005', 1)"));
    Select(7, {{"A1", ""}, {"A3", ""}});
    ScheduledReportRow row = MailedRow(7, 8, kReportHtml);
    row.selection = 1;
    const std::vector<std::string> paths = Generate(row);
    ASSERT_EQ(paths.size(), 1u);
    const std::string sFile = ReadFileText(paths[0]);
    // The search string spans the line break, so it also proves that S001 follows its account's
    // heading directly, with no line for S002 between them. The account cell and the colspan of 8
    // make up the table's nine columns.
    EXPECT_NE(sFile.find("<tr><td>A1</td><td colspan=8>&nbsp;</td></tr>\r\n<tr><td align=right>S001</td>"),
              std::string::npos);
    for (const char* pszAbsent : {"S002", "S003", "S005", "<td>A3", "B&amp;2"})
        EXPECT_EQ(sFile.find(pszAbsent), std::string::npos) << pszAbsent;

    // A selected client that is no client any more has no rows: no file.
    Select(8, {{"", "S009"}});
    // S009 does have a finished backup inside the period but no row in qvbox, so this shows that
    // sessions count only through an existing client.
    ScheduledReportRow gone = MailedRow(8, 8, kReportCsv);
    gone.selection = 2;
    EXPECT_TRUE(Generate(gone).empty());
    // An empty result is not an error: the run succeeds, returns no path and leaves the error
    // number at 0.
    EXPECT_EQ(m_Error.m_nNumber, 0);
}

TEST_F(BackupRestoreReport, AFailingQueryEndsWithTheDatabasesErrorAndNoFile)
{
    SeedSmall();
    // The rename has to follow SeedSmall, whose inserts name the files column. The table itself
    // stays, so it is the missing column that makes the report's query fail.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE connection_log RENAME COLUMN files TO files_gone"));
    EXPECT_TRUE(Generate(MailedRow(5, 8, kReportHtml), false).empty());
    EXPECT_EQ(m_Error.m_nType, 0x304);
    // The path is the one a successful mailed run of report 5 would use, so a partly written file
    // left behind would be found here.
    EXPECT_FALSE(std::filesystem::exists(TempDir() + "BackupRestore(5).html"));
}

// Two hundred seeded clients' sessions read as a user would: a line per
// client with sessions, each account's subtotal and the grand total equal
// to psql's sums of connection_log.
TEST_F(BackupRestoreReport, TwoHundredClientsReadAsTablesByACsvReaderAndABrowser)
{
    if (const char* pszReason = ReportCheckSkipReason())
        GTEST_SKIP() << pszReason;
    SeedClients(200);
    // This is the start the report works out for itself at m_tNow when it defaults to yesterday,
    // so the SQL sums and the report cover the same range.
    const int64_t tStart = Berlin(2024, 10, 30, 0, 0, 0);
    std::string sOut;
    ASSERT_TRUE(SeedReportConnections(m_Db, 1000, tStart, sOut)) << sOut;
    // The eight values stand in the order of the report's columns, joined by '|' as the parsed
    // lines are below. Minutes are cut to whole ones per session before adding: sessions of 59 s
    // and 90 s give 0 + 1 = 1, not 149 / 60 = 2. Megabytes are rounded once, after adding; the
    // cast to numeric makes halves round away from zero, so 2.5 becomes 3, where round() on a
    // double may give 2.
    const std::string sSums =
        "sum((l.end_session_time - l.start_session_time) / 60) || '|' || count(*) || '|' || "
        "sum(CASE WHEN l.session_type = 1 THEN l.files ELSE 0 END) || '|' || round(sum(CASE WHEN l.session_type = 1 "
        "THEN l.online_amount + l.qvdelta_amount + l.lib_amount ELSE 0 END)::numeric / 1048576) || '|' || "
        "sum(CASE WHEN l.session_type = 1 THEN 1 ELSE 0 END) || '|' || sum(CASE WHEN l.session_type = 2 THEN "
        "l.files ELSE 0 END) || '|' || round(sum(CASE WHEN l.session_type = 2 THEN l.online_amount + "
        "l.qvdelta_amount + l.lib_amount ELSE 0 END)::numeric / 1048576) || '|' || sum(CASE WHEN l.session_type = 2 "
        "THEN 1 ELSE 0 END)";
    // The join drops sessions whose client no longer exists, and BETWEEN includes both ends of the
    // period.
    const std::string sWhere = " FROM connection_log l JOIN qvbox b ON b.qvbox_snum = l.qvbox_snum WHERE "
                               "l.session_type IN (1, 2) AND l.end_session_time IS NOT NULL AND "
                               "l.start_session_time BETWEEN " +
                               std::to_string(tStart) + " AND " + std::to_string(m_tNow);
    // The order matters as much as the values, because the results are compared with the report as
    // whole strings.
    const std::string sClients =
        m_Db.Query("SELECT b.qvbox_snum || '|' || " + sSums + sWhere + " GROUP BY b.account_num, b.qvbox_snum "
                   "ORDER BY b.account_num, b.qvbox_snum");
    const std::string sAccounts =
        m_Db.Query("SELECT b.account_num || '|' || " + sSums + sWhere + " GROUP BY b.account_num ORDER BY "
                   "b.account_num");
    const std::string sTotal = m_Db.Query("SELECT 'Grand total|' || " + sSums + sWhere);
    // Guards the comparisons below, which would prove little if the seeding had left few clients
    // with sessions.
    ASSERT_GT(std::count(sClients.begin(), sClients.end(), '\n'), 100) << "most clients had sessions";

    const std::vector<std::string> csv = Generate(MailedRow(7, 8, kReportCsv));
    ASSERT_EQ(csv.size(), 1u);
    std::vector<ReportRecord> records;
    ASSERT_TRUE(ReadCsvReport(csv[0], records));
    // Other records come before the column headings, so the heading line is searched for. The
    // assertion after the loop ensures that it was found and that at least one record follows it.
    size_t nHeader = 0;
    while (nHeader < records.size() &&
           !(records[nHeader].size() > 1 && records[nHeader][0].find("Client No.") != std::string::npos))
        ++nHeader;
    ASSERT_LT(nHeader + 1, records.size());
    std::string sShownClients, sShownAccounts;
    // Lines: an account heading (one field), client lines (four blanks
    // first: the reader strips one), the subtotal, at the end the total.
    for (size_t n = nHeader + 1; n + 1 < records.size(); ++n) {
        const ReportRecord& r = records[n];
        if (r.size() == 1)
            continue;
        ASSERT_EQ(r.size(), 10u) << n;
        // Only the copy in sLine loses its leading blanks; r[0] keeps them, since three blanks at
        // its start are what tells a client line from a subtotal just below. Of the ten fields,
        // the first nine are compared.
        std::string sLine = r[0].substr(r[0].find_first_not_of(' '));
        for (size_t k = 1; k < 9; ++k)
            sLine += "|" + r[k];
        (r[0].rfind("   ", 0) == 0 ? sShownClients : sShownAccounts) += sLine + "\n";
    }
    EXPECT_EQ(sShownClients, sClients) << "a line per client with sessions";
    EXPECT_EQ(sShownAccounts, sAccounts) << "a subtotal per account with sessions";
    std::string sShownTotal = "Grand total";
    // The loop above stopped before the last record, which must be the grand total; its label
    // comes from the query, so only the numbers are taken from the record.
    for (size_t k = 1; k < 9; ++k)
        sShownTotal += "|" + records.back()[k];
    EXPECT_EQ(sShownTotal + "\n", sTotal);

    const std::vector<std::string> html = Generate(MailedRow(7, 8, kReportHtml));
    ASSERT_EQ(html.size(), 1u);
    std::vector<ReportTable> tables;
    ASSERT_TRUE(ReadHtmlReport(html[0], tables));
    ASSERT_EQ(tables.size(), 2u) << "the provider block and the activity";
    const ReportTable& list = tables[1];
    ASSERT_EQ(list.header.size(), 2u);
    // The first heading cell starts with four no-break spaces, each the two UTF-8 bytes C2 A0, so
    // plain blanks would not match.
    EXPECT_EQ(list.header[1], (ReportRecord{"\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0 Client No.", "Time (min)", "Count",
                                            "Files", "Protected (MB)", "Count", "Files", "Restored (MB)", "Count"}));
    std::string sHtmlAccounts;
    size_t nClientRows = 0;
    // Writing n + 1 < size() leaves out the closing total row and also holds for an empty table,
    // where size() - 1 would wrap around to a huge number.
    for (size_t n = 0; n + 1 < list.rows.size(); ++n) {
        const ReportRecord& r = list.rows[n];
        if (r.size() == 2)
            continue;  // the account's heading
        ASSERT_EQ(r.size(), 9u) << n;
        // Client rows are recognised by the S their numbers start with, so an account number
        // starting with S would be taken for a client. They are only counted here; their values
        // are compared in the CSV part.
        if (r[0].rfind("S", 0) == 0) {
            ++nClientRows;
            continue;
        }
        std::string sLine = r[0];
        for (size_t k = 1; k < 9; ++k) {
            std::string s = r[k];
            // The HTML groups digits with commas and psql does not, so 1,234 has to become 1234
            // before the comparison.
            s.erase(std::remove(s.begin(), s.end(), ','), s.end());
            sLine += "|" + s;
        }
        sHtmlAccounts += sLine + "\n";
    }
    EXPECT_EQ(sHtmlAccounts, sAccounts);
    EXPECT_EQ(nClientRows, static_cast<size_t>(std::count(sClients.begin(), sClients.end(), '\n')));

    ReportShot shot;
    ASSERT_TRUE(ShootHtmlReport(html[0], m_Dir.Path("activity.png"), 12000, shot));
    EXPECT_GT(shot.nInk, 100000) << "not blank";
    // The count of drawn lines in the picture must reach the number of body rows, so a table cut
    // off in the browser's rendering fails even when its markup parses.
    EXPECT_GE(shot.nRules, static_cast<int>(list.rows.size())) << "a rule per table row";
}
