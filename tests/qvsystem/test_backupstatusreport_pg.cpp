// The backup status report against a database of its own: the small
// fixture's files byte for byte against hand-written golden files (the
// per-set view as HTML, the per-client view as CSV on disk, a selected
// client that matches nothing), the period bits across daylight-saving
// changes, the request the row becomes, the texts of sets and clients, a
// failing query, and two hundred seeded clients read by the csv module,
// html5lib and headless Chromium.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/reportcheck.h"
#include "common/reportfixture.h"
#include "common/timezone.h"
#include "qvsystem/reports/backupstatusreport.h"
#include "serv/clnt/recordtext.h"

namespace backupstatusreport_pg {

// Seeds a database, generates one report from a scheduled row at a fixed clock and compares the
// files, the error and the request header with expected values. A test seeds with SeedSmall() or
// SeedClients(), may narrow the report with Select(), then sets the row's options and generates.
// Select() has to come before Generate(), which reads the stored selection. The report object
// lives only inside Generate(), so its error and request header are copied to the fixture, and the
// next call overwrites them.
class BackupStatusReport : public CReportTest {
protected:
    // A1 (markup, "&" and quotes in its name): S001 with a version and a
    // description with markup, its sets finished with warnings and stopped
    // by the user (yellow), never run (red, N/A), with 3 + 2 errors; S002
    // deactivated without sets.  A2 (a tab in its name): S003, one set
    // before the period (red), one within (green).
    void SeedSmall()
    {
        // This is an UPDATE, so it changes only a row that var_data already holds. The country
        // code DEU is the key of the countries row inserted next.
        ASSERT_TRUE(m_Db.Exec("UPDATE var_data SET company_name = 'Provider & Partner', addr1 = 'Hauptstrasse 1', "
                              "city = 'Berlin', postal_zip = '10115', country = 'DEU'"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO countries (country_code, country_name) VALUES ('DEU', 'Germany')"));
        // The doubled quote in O''Neil reaches the table as one quote. The E'' string lets
        // PostgreSQL turn the backslash and t, which C++ passes on as two characters, into a real
        // tab.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, status) VALUES "
                              "(1, 'A1', 'Smith <b>&</b> O''Neil \"Q\"', 1), (2, 'A2', E'Zeta\\tLtd', 1)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, description) VALUES "
                              "(1, 'A1', 'S001', 1, 'Office <PC>'), (2, 'A1', 'S002', 3, ''), "
                              "(3, 'A2', 'S003', 2, '')"));
        // With the clock at 15 March 10:00, "yesterday" starts on 14 March 00:00 and "the last
        // seven days" on 8 March 00:00. The set of 1 March lies before both starts and the sets of
        // 14 and 15 March lie after both, so each set is on the same side of either period. A time
        // of 0 stands for a set that never ran.
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO backup_sets (box_id, req_id, active, set_name, lastbkup_time, lastbkup_comp, "
            "lastbkup_clt_stop, lastbkup_sys_err, lastbkup_sys_warn, lastbkup_clt_err, lastbkup_clt_warn) VALUES "
            "(1, 1, 1, 'Daily & <more>', " + std::to_string(Berlin(2024, 3, 14, 22, 0, 0)) + ", -11, 1, 0, 0, 0, 0), "
            "(1, 2, 1, 'Errors', " + std::to_string(Berlin(2024, 3, 15, 1, 0, 0)) + ", -10, 0, 3, 0, 2, 0), "
            "(1, 3, 1, 'Never', 0, 0, 0, 0, 0, 0, 0), "
            "(3, 1, 1, 'Ok', " + std::to_string(Berlin(2024, 3, 15, 8, 0, 0)) + ", 0, 0, 0, 0, 0, 0), "
            "(3, 2, 1, 'Weekly', " + std::to_string(Berlin(2024, 3, 1, 12, 0, 0)) + ", 0, 0, 0, 0, 0, 0)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvclientinfo (box_id, box_cluster_id, attr_id, attrvalue) VALUES "
                              "(1, 1, 10, '1710000000'), (1, 1, 4, '5.1.0')"));
    }

    // Generates the row's report at 10:00 on 15 March 2024.
    std::vector<std::string> Generate(const ScheduledReportRow& row, bool bSucceeds = true)
    {
        CBackupStatusReport report(row);
        // The clock must be set before Generate(): the period is counted back from it, and the
        // name of a file on disk carries it, as in 20240315-100000.
        report.SetClock(FixedClock(Berlin(2024, 3, 15, 10, 0, 0)));
        std::vector<std::string> paths;
        // An EXPECT, because an ASSERT cannot be used in a function that returns a value. The
        // copies below are therefore made after a failure too, which the failing-query test needs
        // to read the error.
        EXPECT_EQ(report.Generate(paths), bSucceeds) << report.m_Error.m_sText;
        m_Error = report.m_Error;
        m_Header = report.m_Request.m_Header;
        return paths;
    }

    // Each item is an account number and a client serial, one of them left empty. The row's
    // selection must fit: 1 goes with account numbers, 2 with serials. The values go into the SQL
    // text as they are, so they must hold no single quote.
    void Select(int64_t nReport, const std::vector<std::pair<std::string, std::string>>& items)
    {
        for (const auto& item : items)
            ASSERT_TRUE(m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES (" +
                                  std::to_string(nReport) + ", '" + item.first + "', '" + item.second + "')"));
    }

    // Holds the outcome of the latest Generate() only, so check it before generating again.
    CApiError m_Error;
    CustomerBackupStatusReq m_Header;
};

} // namespace backupstatusreport_pg

using namespace backupstatusreport_pg;

TEST_F(BackupStatusReport, TheSmallFixtureGivesTheGoldenFilesOfBothViewsAndFormats)
{
    SeedSmall();
    // Per set, yesterday, deactivated clients too, every set filter.
    ScheduledReportRow perSet = MailedRow(42, 7, kReportHtml);
    // 0x1 chooses the per-set view, 0x2 adds deactivated clients and 0x4 means yesterday. 0x3F00
    // is the six set filter bits from 0x100 to 0x2000.
    perSet.report_opt = 0x1 | 0x2 | 0x4 | 0x3F00;
    const std::vector<std::string> html = Generate(perSet);
    ASSERT_EQ(html.size(), 1u);
    EXPECT_EQ(html[0], TempDir() + "BackupStatus(42).html");
    EXPECT_EQ(ReadFileText(html[0]), Golden("qvsystem", "backupstatus-perset.html", false));

    // Per client on disk, the last seven days, without deactivated clients.
    ScheduledReportRow perClient = DiskRow(43, 7, kReportCsv, "status");
    // Without 0x1 the view is per client, and without 0x2 the deactivated S002 stays out.
    perClient.report_opt = 0x8;
    const std::vector<std::string> csv = Generate(perClient);
    ASSERT_EQ(csv.size(), 1u);
    // The expected root has its symbolic links resolved, so the path the report returns must be
    // resolved as well.
    EXPECT_EQ(csv[0], std::filesystem::canonical(ReportRoot()).string() + "/status/BackupStatus-20240315-100000.csv");
    EXPECT_EQ(ReadFileText(csv[0]), Golden("qvsystem", "backupstatus-perclient.csv", true));
}

// The request header names a single selected item directly, with flag 0x4 for an account or 0x8
// for a client. For several items it carries the report's number instead, with 0x2000 for accounts
// or 0x4000 for clients, and the items are found through the selection rows.
TEST_F(BackupStatusReport, SelectedClientsAlwaysGiveAFileOtherSelectionsOnlyWithRows)
{
    SeedSmall();
    // Neither serial exists in the seeded data, so no client can match. There are two of them so
    // that the header has to carry the report's number, 50.
    Select(50, {{"", "S404"}, {"", "S405"}});
    ScheduledReportRow clients = MailedRow(50, 7, kReportCsv);
    clients.selection = 2;
    clients.report_opt = 0x1 | 0x3F00;
    const std::vector<std::string> paths = Generate(clients);
    ASSERT_EQ(paths.size(), 1u) << "the header alone";
    EXPECT_EQ(ReadFileText(paths[0]), Golden("qvsystem", "backupstatus-noclient.csv", true));
    EXPECT_EQ(RecordFieldText(m_Header.m_szBoxSerial), "50");
    EXPECT_EQ(m_Header.m_nFlags & 0x4000, 0x4000);

    Select(51, {{"A9", ""}});
    ScheduledReportRow accounts = MailedRow(51, 7, kReportHtml);
    accounts.selection = 1;
    // Here an unknown account leaves no file, yet Generate() still has to return true with error
    // number 0: an empty result is not a failure.
    EXPECT_TRUE(Generate(accounts).empty());
    EXPECT_EQ(m_Error.m_nNumber, 0);
    EXPECT_EQ(RecordFieldText(m_Header.m_szAccountNum), "A9") << "one account: its number";
    // The mask 0x6004 covers the single-account flag and both flags for several items, so this
    // also proves that 0x2000 and 0x4000 are clear.
    EXPECT_EQ(m_Header.m_nFlags & 0x6004, 0x4);

    Select(52, {{"A1", ""}, {"A2", ""}});
    ScheduledReportRow two = MailedRow(52, 7, kReportHtml);
    two.selection = 1;
    ASSERT_EQ(Generate(two).size(), 1u);
    EXPECT_EQ(RecordFieldText(m_Header.m_szAccountNum), "52") << "two accounts: the report's number";
    EXPECT_EQ(m_Header.m_nFlags & 0x6004, 0x2000);

    Select(53, {{"", "S003"}});
    ScheduledReportRow one = MailedRow(53, 7, kReportHtml);
    one.selection = 2;
    ASSERT_EQ(Generate(one).size(), 1u);
    EXPECT_EQ(RecordFieldText(m_Header.m_szBoxSerial), "S003");
    // The single-client flag 0x8 must be set and the flag for several clients, 0x4000, clear.
    EXPECT_EQ(m_Header.m_nFlags & 0x4008, 0x8);
    const std::string sFile = ReadFileText(TempDir() + "BackupStatus(53).html");
    EXPECT_NE(sFile.find("S003"), std::string::npos);
    EXPECT_EQ(sFile.find("S001"), std::string::npos);

    ScheduledReportRow other = MailedRow(54, 7, kReportHtml);
    // The tests above use selection 1 and 2. With 5 the result is still a success without a file.
    other.selection = 5;
    EXPECT_TRUE(Generate(other).empty()) << "no request, nothing to show";
}

TEST_F(BackupStatusReport, AFailingQueryEndsWithItsDatabaseErrorAndNoFile)
{
    SeedSmall();
    // Renaming a column makes the report's query fail inside PostgreSQL while the connection
    // itself stays usable.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE backup_sets RENAME COLUMN lastbkup_clt_stop TO stop_gone"));
    EXPECT_TRUE(Generate(MailedRow(5, 7, kReportHtml), false).empty());
    EXPECT_EQ(m_Error.m_nType, 0x304);
    EXPECT_NE(m_Error.m_nNumber, 0);
    // No file may be left under the name this report would have had, not even a partial one.
    EXPECT_FALSE(std::filesystem::exists(TempDir() + "BackupStatus(5).html"));
}

TEST(BackupStatusPeriod, ThePeriodBitsGiveLocalMidnightsAcrossDaylightSavingChanges)
{
    // Has to come before the lambda is used: mktime reads the process's time zone, and the case
    // table below is computed with it.
    CScopedTimeZone zone("Europe/Berlin");
    const auto berlin = [](int y, int mo, int d, int h, int mi) {
        struct tm t = {};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        // -1 lets mktime work out whether summer time holds on that date. The 0 from the
        // initializer would mean winter time and shift the dates in summer by an hour.
        t.tm_isdst = -1;
        return static_cast<int64_t>(std::mktime(&t));
    };
    // 0x4 is yesterday, 0x8 seven days back, 0x10 a month back and 0x20 the first of the month. No
    // bit at all acts like 0x4, and 0x28 shows that seven days win over the start of the month. In
    // the last row "now" is itself midnight on the first, so start and now are equal.
    const struct {
        int64_t nOpt;
        int64_t tNow;
        int64_t tStart;
    } cases[] = {
        {0x4, berlin(2024, 3, 15, 10, 0), berlin(2024, 3, 14, 0, 0)},
        {0x0, berlin(2024, 3, 15, 10, 0), berlin(2024, 3, 14, 0, 0)},
        {0x10, berlin(2024, 3, 15, 10, 0), berlin(2024, 2, 15, 0, 0)},
        {0x28, berlin(2024, 3, 15, 10, 0), berlin(2024, 3, 8, 0, 0)},
        {0x20, berlin(2024, 3, 15, 10, 0), berlin(2024, 3, 1, 0, 0)},
        // Summer time began on 31 March: 86400 seconds before 00:30 on 1
        // April is 23:30 on 30 March, so "yesterday" starts on the 30th;
        // the starts are local midnights in winter time.
        {0x4, berlin(2024, 4, 1, 0, 30), berlin(2024, 3, 30, 0, 0)},
        {0x4, berlin(2024, 4, 1, 1, 30), berlin(2024, 3, 31, 0, 0)},
        {0x8, berlin(2024, 4, 2, 10, 0), berlin(2024, 3, 26, 0, 0)},
        {0x8, berlin(2024, 10, 30, 0, 30), berlin(2024, 10, 23, 0, 0)},
        // January goes back to December; 31 March to "31 February".
        {0x10, berlin(2024, 1, 20, 9, 0), berlin(2023, 12, 20, 0, 0)},
        {0x10, berlin(2024, 3, 31, 12, 0), berlin(2024, 3, 2, 0, 0)},
        {0x20, berlin(2024, 1, 1, 0, 0), berlin(2024, 1, 1, 0, 0)},
    };
    // std::hex stays in force on a stream, so std::dec is needed before the time is printed.
    for (const auto& c : cases)
        EXPECT_EQ(GetBackupStatusPeriodStart(c.nOpt, c.tNow), c.tStart) << std::hex << c.nOpt << std::dec << " "
                                                                        << c.tNow;
}

// 0x1 becomes 0x10 and 0x2 becomes 0x1, the period bits 0x3C vanish, and the bits 0x40 to 0x2000
// move down by one place. For 0x3F83, the part 0x3F80 gives 0x1FC0, and with 0x10 and 0x1 the
// result is 0x1FD1. Moving 0x4000 or 0x8000 down as well would give 0x2000 or 0x4000, which mark a
// selection of several accounts or clients.
TEST(BackupStatusRequest, ReportOptionsBecomeTheRequestFlags)
{
    const struct {
        int64_t nOpt;
        int64_t nFlags;
    } cases[] = {
        {0x0, 0x0},         {0x1, 0x10},      {0x2, 0x1},       {0x3C, 0x0},       {0x80, 0x40},
        {0x100, 0x80},      {0x200, 0x100},   {0x400, 0x200},   {0x800, 0x400},    {0x1000, 0x800},
        {0x2000, 0x1000},   {0x3F83, 0x1FD1},
        // Bits above 0x2000 are no options: they must not turn into the
        // selection flags 0x2000 and 0x4000.
        {0x4000, 0x0},      {0x8000, 0x0},    {0x7FFFF, 0x1FF1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetBackupStatusRequestFlags(c.nOpt), c.nFlags) << std::hex << c.nOpt;
}

TEST(BackupStatusTexts, SetCompletionBulletsAndSummaries)
{
    CScopedTimeZone zone("Europe/Berlin");
    // This is 22:00 in Berlin. The scoped zone above matters because in a zone three or more hours
    // ahead of UTC the same second falls on 15 March.
    const int64_t tLast = 1710450000;  // 14 March 2024
    // A known stop reason replaces the completion text: -10 with 5 errors reads "Completed with 5
    // errors", but with reason 6 "Connection lost". A count of zero drops the number from the
    // text, a positive code is shown in brackets, and unknown negative codes give an empty text. A
    // last run of 0 overrides everything with "N/A", as the final row shows.
    const struct {
        int32_t nCompletion;
        int32_t nStop;
        int64_t nErrors;
        int64_t nWarnings;
        int64_t tLast;
        const char* pszText;
    } cases[] = {
        {0, 0, 0, 0, tLast, "Completed"},
        {-1, 0, 0, 0, tLast, "Ended prematurely"},
        {-2, 0, 0, 0, tLast, "Running"},
        {-3, 0, 0, 0, tLast, "Stopped unexpectedly"},
        {-10, 0, 5, 0, tLast, "Completed with 5 errors"},
        {-10, 6, 5, 0, tLast, "Connection lost"},
        {-10, 0, 0, 0, tLast, "Completed with errors"},
        {-11, 0, 0, 2, tLast, "Completed with 2 warnings"},
        {-11, 0, 0, 0, tLast, "Completed with warnings"},
        {-12, 0, 1, 2, tLast, "Completed with 1 errors and 2 warnings"},
        {-12, 0, 0, 0, tLast, "Completed with errors and warnings"},
        {7, 0, 0, 0, tLast, "Completed with errors (7)"},
        {-5, 0, 0, 0, tLast, ""},
        {-13, 0, 0, 0, tLast, ""},
        {-13, 99, 0, 0, tLast, ""},
        {0, 20, 0, 0, tLast, "Storage quota reached"},
        {0, 21, 0, 0, tLast, "Storage quota reached"},
        {0, 30, 0, 0, tLast, "Stopped by the system"},
        {-10, 3, 1, 0, 0, "N/A"},
    };
    for (const auto& c : cases) {
        CustomerBackupStatusList item;
        item.m_nRowKind = 1;
        item.m_nLastBackupCompletion = c.nCompletion;
        item.m_nLastBackupClientStop = c.nStop;
        // The errors are split over the system and client counters, so the text is right only if
        // both are added: 5 becomes 3 and 2, and 1 becomes 1 and 0.
        item.m_nSystemErrors = c.nErrors - c.nErrors / 2;
        item.m_nClientErrors = c.nErrors / 2;
        item.m_nClientWarnings = c.nWarnings;
        item.m_nLastBackupTime = c.tLast;
        std::string sDate;
        std::string sCompletion;
        GetBackupSetCompletion(item, sDate, sCompletion);
        EXPECT_EQ(sCompletion, c.pszText) << c.nCompletion << " " << c.nStop;
        EXPECT_EQ(sDate, c.tLast > 0 ? "03/14/2024" : "N/A");
    }
    // 0 means no stop reason. -1 and 31 check that numbers outside the known reasons give an empty
    // text.
    EXPECT_EQ(GetClientStopReasonText(0), "");
    EXPECT_EQ(GetClientStopReasonText(-1), "");
    EXPECT_EQ(GetClientStopReasonText(31), "");

    // The highest of the three low bits decides: 0x4 is red, then 0x2 yellow, then 0x1 blue, and
    // none is green. So 0x207, with all three set, is red, while 0x300 has none of them and stays
    // green. As text, blue and yellow share one mark.
    const struct {
        int64_t nBits;
        const char* pszHtml;
        const char* pszText;
    } bullets[] = {
        {0x0, "<font color=green>&#9679;</font>", " "},  {0x1, "<font color=blue>&#9679;</font>", "!"},
        {0x2, "<font color=yellow>&#9679;</font>", "!"}, {0x3, "<font color=yellow>&#9679;</font>", "!"},
        {0x104, "<font color=red>&#9679;</font>", "!!"}, {0x207, "<font color=red>&#9679;</font>", "!!"},
        {0x300, "<font color=green>&#9679;</font>", " "},
    };
    for (const auto& b : bullets) {
        CustomerBackupStatusList item;
        item.m_nStatusBits = b.nBits;
        EXPECT_EQ(GetStatusBullet(item, true), b.pszHtml) << b.nBits;
        EXPECT_EQ(GetStatusBullet(item, false), b.pszText) << b.nBits;
    }

    // The time matters only for states 1 and 2, where 0 turns "since" a date into "never" or
    // "ever". The customer's text ignores the time and does not tell state 2 from state 3.
    const struct {
        int64_t nSummary;
        int64_t tTime;
        const char* pszClient;
        const char* pszCustomer;
    } summaries[] = {
        {0, 0, "All backup sets ran in the period", "All clients performed backups"},
        {1, tLast, "Some backup sets have not run since 03/14/2024", "Some clients performed backups"},
        {1, 0, "Some backup sets have never run", "Some clients performed backups"},
        {2, tLast, "No backup set has run since 03/14/2024", "No client performed a backup"},
        {2, 0, "No backup set has ever run", "No client performed a backup"},
        {3, 0, "No active backup set", "No client performed a backup"},
    };
    for (const auto& s : summaries) {
        CustomerBackupStatusList item;
        item.m_nSetsState = s.nSummary;
        item.m_nLastBackupTime = s.tTime;
        EXPECT_EQ(GetClientRunSummaryText(item), s.pszClient);
        EXPECT_EQ(GetCustomerRunSummaryText(item), s.pszCustomer);
    }
    EXPECT_EQ(GetBackupStatusClientStatusText(4), "Deregistered");
    // An unknown status gives a blank, not an empty string.
    EXPECT_EQ(GetBackupStatusClientStatusText(5), " ");
}

// The caption's order is not the order of the bits. "Finished with warnings" belongs to 0x2000,
// the highest bit, since it is the one name missing for 0x1F00, yet it follows "Finished with
// errors". All six bits shrink to "All", and none leaves the bare prefix.
TEST_F(BackupStatusReport, TheSetFilterCaptionNamesTheBitsInItsOrder)
{
    const struct {
        int64_t nOpt;
        const char* pszCaption;
    } cases[] = {
        {0x0, "Backup sets: "},
        {0x3F00, "Backup sets: All"},
        {0x100 | 0x200 | 0x400, "Backup sets: Not run in the period, Interrupted, Finished with errors"},
        {0x1000 | 0x2000 | 0x800, "Backup sets: Finished with warnings, Running, Finished successfully"},
        {0x1F00, "Backup sets: Not run in the period, Interrupted, Finished with errors, Running, "
                 "Finished successfully"},
    };
    for (const auto& c : cases) {
        ScheduledReportRow row = MailedRow(1, 7, kReportHtml);
        row.report_opt = c.nOpt;
        // Generate() is not called, so the caption has to come from the row's options alone.
        CBackupStatusReport report(row);
        EXPECT_EQ(GetBackupSetFilterCaption(report), c.pszCaption) << std::hex << c.nOpt;
    }
}

// Two hundred seeded clients with two sets each, read as a user would:
// the per-client CSV by the csv module, the per-set HTML by html5lib and
// on Chromium's screenshot.
TEST_F(BackupStatusReport, TwoHundredClientsReadAsTablesByACsvReaderAndABrowser)
{
    // Comes before the seeding, so a machine without the needed tools skips the test at once.
    if (const char* pszReason = ReportCheckSkipReason())
        GTEST_SKIP() << pszReason;
    SeedClients(200);
    const int64_t tNow = Berlin(2024, 3, 15, 10, 0, 0);
    // PostgreSQL arrays start at 1, hence the + 1. Client 5 shows the pattern: 5 % 4 = 1 puts its
    // sets one day and r hours back with completion -10, 5 % 3 = 2 gives two system errors, and 5
    // % 2 = 1 gives one client warning. The oldest run is three days and two hours back, well
    // inside the seven days that both reports ask for.
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO backup_sets (box_id, req_id, active, set_name, lastbkup_time, lastbkup_comp, "
        "lastbkup_clt_stop, lastbkup_sys_err, lastbkup_sys_warn, lastbkup_clt_err, lastbkup_clt_warn) "
        "SELECT box_id, r, 1, CASE WHEN r = 1 THEN E'Set <i>&\\t' || box_id ELSE 'Files ' || box_id END, "
        + std::to_string(tNow) + " - (box_id % 4) * 86400 - r * 3600, (ARRAY[0, -10, -11, -2])[box_id % 4 + 1], 0, "
        "box_id % 3, 0, 0, box_id % 2 FROM qvbox, generate_series(1, 2) AS r"));
    // Every client once, in the list's order.
    const std::string sExpected = m_Db.Query(
        "SELECT b.qvbox_snum FROM qvbox b JOIN customer c ON c.account_num = b.account_num "
        "ORDER BY c.company_name, b.account_num, b.qvbox_snum");
    std::vector<std::string> expected;
    // Splits the result at line ends. For a last line without one, find returns npos, which min
    // cuts to the text's size. A closing line end adds no empty entry, because nStart then equals
    // the size and the loop stops.
    for (size_t nStart = 0; nStart < sExpected.size();) {
        const size_t nEnd = std::min(sExpected.find('\n', nStart), sExpected.size());
        expected.push_back(sExpected.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    // Without this check, two empty lists would compare equal further down and the test would
    // prove nothing.
    ASSERT_EQ(expected.size(), 200u);
    const std::string sCustomers = m_Db.Query("SELECT company_name FROM customer ORDER BY company_name, account_num");

    ScheduledReportRow perClient = MailedRow(7, 7, kReportCsv);
    perClient.report_opt = 0x2 | 0x80 | 0x8;
    CBackupStatusReport csvReport(perClient);
    csvReport.SetClock(FixedClock(tNow));
    std::vector<std::string> csv;
    ASSERT_TRUE(csvReport.Generate(csv)) << csvReport.m_Error.m_sText;
    ASSERT_EQ(csv.size(), 1u);
    std::vector<ReportRecord> records;
    ASSERT_TRUE(ReadCsvReport(csv[0], records));
    const ReportRecord header{" ", "Client No.", "Description", "Version", "Status", "Summary"};
    std::vector<std::string> clients;
    std::string sNames;
    size_t nHeaders = 0;
    // The file mixes blocks of different widths, so records are told apart by their shape. The
    // heading "Client No." is ten characters long, just like a serial, so only the test for a
    // leading S keeps the header rows out of the client list.
    for (size_t n = 0; n < records.size(); ++n) {
        const ReportRecord& r = records[n];
        if (r.size() == 2 && r[0] == "Customer Name:")
            sNames += r[1] + "\n";
        if (r == header)
            ++nHeaders;
        if (r.size() == 6 && r[1].size() == 10 && r[1][0] == 'S')
            clients.push_back(r[1]);
    }
    EXPECT_EQ(nHeaders, 50u);
    // Compares the whole sequence, so a missing, repeated or misplaced client fails.
    EXPECT_EQ(clients, expected);
    // The CSV writes a tab in a name as a blank, so the expected names get the same change. The
    // HTML check further down uses the unchanged names, because a tab survives there.
    std::string sCleaned = sCustomers;
    for (char& c : sCleaned)
        if (c == '\t')
            c = ' ';
    EXPECT_EQ(sNames, sCleaned) << "one block per customer, a tab in a name a blank";

    ScheduledReportRow perSet = MailedRow(7, 7, kReportHtml);
    perSet.report_opt = 0x1 | 0x2 | 0x80 | 0x8 | 0x3F00;
    CBackupStatusReport htmlReport(perSet);
    htmlReport.SetClock(FixedClock(tNow));
    std::vector<std::string> html;
    ASSERT_TRUE(htmlReport.Generate(html)) << htmlReport.m_Error.m_sText;
    ASSERT_EQ(html.size(), 1u);
    std::vector<ReportTable> tables;
    ASSERT_TRUE(ReadHtmlReport(html[0], tables));
    ASSERT_EQ(tables.size(), 1u) << "the per-set view has no provider block";
    const ReportTable& list = tables[0];
    ASSERT_EQ(list.header.size(), 51u) << "the top row and one per customer";
    EXPECT_EQ(list.header[0], (ReportRecord{"Customer Name", "Customer Summary"}));
    std::string sHtmlNames;
    // Starts at 1 to pass over the top row, which is checked above and has two cells instead of
    // three.
    for (size_t n = 1; n < list.header.size(); ++n) {
        ASSERT_EQ(list.header[n].size(), 3u);
        sHtmlNames += list.header[n][1] + "\n";
    }
    EXPECT_EQ(sHtmlNames, sCustomers) << "markup, & and quotes stay text";
    std::vector<std::string> htmlClients;
    size_t nSets = 0;
    // Client rows have ten cells and set rows five. The three bytes are the UTF-8 form of the
    // bullet that the report writes as &#9679;, already decoded by the reader.
    for (const ReportRecord& r : list.rows) {
        if (r.size() == 10 && r[0] == "\xE2\x97\x8F" && !r[1].empty())
            htmlClients.push_back(r[1]);
        // rfind with position 0 tests for a prefix. Only the first of each client's two sets has
        // this name, hence 200 and not 400.
        if (r.size() == 5 && r[2].rfind("Set <i>&\t", 0) == 0)
            ++nSets;
    }
    EXPECT_EQ(htmlClients, expected);
    EXPECT_EQ(nSets, 200u) << "the set names stay text, tab and all";
    // Four hundred set rows and two hundred client rows, plus fifty more, as many as there are
    // customers.
    EXPECT_EQ(list.rows.size(), 50u + 200u + 400u);

    ReportShot shot;
    ASSERT_TRUE(ShootHtmlReport(html[0], m_Dir.Path("status.png"), 16000, shot));
    EXPECT_GT(shot.nInk, 100000) << "not blank";
    // A lower bound, not an exact count: the table has 650 body rows, so 600 leaves some room for
    // how the page is drawn.
    EXPECT_GE(shot.nRules, 600) << "a rule per table row";
}
