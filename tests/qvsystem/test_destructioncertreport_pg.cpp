// The destruction certificate report against a database of its own and
// the scripted archiving server (common/zekarchiver/) in process: two
// selected clients' certificates sorted by destruction time byte for byte
// against hand-written golden files of both formats, the request blocks of
// every request type, the period of each option, the failures (no period,
// an error answer, an absent or unregistered archiving server), and thirty
// certificates read by the csv module, html5lib and headless Chromium.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/reportcheck.h"
#include "common/reportfixture.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "ombrixapi/zek/zekmessageset.h"
#include "qvsystem/reports/destructioncertreport.h"
#include "system/links/zekarchiverconnection.h"
#include "system/links/zekprotocol.h"

namespace destructioncertreport_pg {

// The fixture runs a scripted archiver in process and registers it in the test database, so that a
// report finds it through its zek_server row. A handler answers each certificate question from
// m_Certificates and notes the question in m_Asked. A case fills m_Certificates, calls Generate
// and then checks the written file, the questions or m_Error. The handler and the test body share
// both vectors, hence m_Lock.
class DestructionCertReport : public CReportTest {
protected:
    void SetUp() override
    {
        // A skip or a failed assertion in the base SetUp returns from that function only, so the
        // state is tested here before anything is built on it.
        CReportTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // A link handler stopped by an earlier case of this process starts
        // anew.
        if (g_zekManagerHandler.IsStopping())
            g_zekManagerHandler.Reset();
        // Start comes before the registration, which writes the port of the running archiver into
        // the row.
        ASSERT_TRUE(m_Archiver.Start());
        const Bytes cookie(16, 0x42);
        m_Archiver.AddSystem(5, "node", cookie);
        CTestZekArchiver::InstallTestKey();
        // The row repeats system id 5 and the cookie given to AddSystem, so both sides of the link
        // hold the same values. The cookie travels as hex text that PostgreSQL's decode turns back
        // into its 16 bytes.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES "
                              "('127.0.0.1', " + std::to_string(m_Archiver.Port()) + ", 5, decode('" +
                              ToHex(cookie) + "', 'hex'), 1)"));
        // The certificates of the asked client (all for an empty number);
        // each question is kept.
        m_Archiver.SetHandler(zekmessageset::kCertificate, [this](CTestZekArchiver&, Abstract_Api_Structure* pRequest,
                                                                  Abstract_Api_Structure* pResponse, int) {
            // The handler gets base class pointers; a message of another type casts to null, and
            // the answer then stays empty.
            const auto* pAsk = dynamic_cast<ZekCertificate_Request_Msg*>(pRequest);
            auto* pAnswer = dynamic_cast<ZekCertificate_Response_Msg*>(pResponse);
            if (pAsk == nullptr || pAnswer == nullptr)
                return 0;
            std::lock_guard<std::mutex> lock(m_Lock);
            // A question is kept as account|client|from|to. One for S001 without an account reads
            // "|S001|from|to", one for all clients "||from|to".
            m_Asked.push_back(std::string(pAsk->m_Header.m_szAccountNum) + "|" + pAsk->m_Header.m_szClientNum +
                              "|" + std::to_string(pAsk->m_Header.m_lFromTime) + "|" +
                              std::to_string(pAsk->m_Header.m_lToTime));
            // Only the client number filters. Account and period are ignored, so a wrong period
            // shows in m_Asked and not in the certificates returned. They go out in the order of
            // m_Certificates, which leaves sorting to the report.
            for (const ZekCertificateList& c : m_Certificates)
                if (pAsk->m_Header.m_szClientNum[0] == '\0' || c.m_sClientNum == pAsk->m_Header.m_szClientNum)
                    pAnswer->m_Items.push_back(c);
            return 0;
        });
    }
    void TearDown() override
    {
        // The key and the link handler are not members of the fixture and would carry over into
        // the next case. The handler is stopped, its threads are joined, and only then is it
        // reset.
        SetZekArchiverPublicKey({}, {});
        // GoogleTest calls TearDown after a skipped or failed SetUp too, and one case stops the
        // archiver itself, so this Stop can meet an archiver that is not running.
        m_Archiver.Stop();
        g_zekManagerHandler.Stop();
        g_zekManagerHandler.JoinThreads();
        g_zekManagerHandler.Reset();
        CReportTest::TearDown();
    }

    // Fills what the cases rarely vary. Request type, confirmation, sizes and the other times keep
    // the message type's defaults until a case sets them.
    static ZekCertificateList Certificate(int64_t nPackage, const char* pszClient, int64_t tDestroyed)
    {
        ZekCertificateList c;
        c.m_lPackageNum = nPackage;
        c.m_lDestructionTime = tDestroyed;
        c.m_sClientNum = pszClient;
        c.m_sAccountNum = "A1";
        c.m_sArchiverName = "arch-1";
        c.m_sSystemName = "node";
        c.m_sSetName = "Daily";
        return c;
    }

    // The small fixture: S001's certificate of the 5th (a customer's
    // request, confirmed by a user, markup in its texts) and S002's of the
    // 3rd (a scheduled task, confirmed by a retention) and the 4th (an
    // unknown request type, not confirmed).
    void ScriptSmall()
    {
        // The three are listed as packages 31, 32, 33 but were destroyed on the 5th, 3rd and 4th.
        // Sorted by time they read 32, 33, 31, so a report that does not sort cannot match the
        // golden files.
        ZekCertificateList a = Certificate(31, "S001", Berlin(2024, 10, 5, 10, 0, 0));
        a.m_lDestructionType = 101;
        a.m_lFileCount = 1234;
        a.m_dProtectedSize = 1073741824.0;
        a.m_dStoredSize = 536870912.0;
        a.m_lCreationTime = Berlin(2024, 1, 2, 3, 4, 5);
        a.m_sRequestBy = "Ann <Boss>";
        a.m_sRequestPhone = "+49 30 1234";
        a.m_sRequestReason = "Contract & end";
        a.m_sRequestedByUser = "anna";
        a.m_sOrigin = "branch";
        a.m_sSystemName = "node \"7\"";
        // The CSV file parts caption and value with a tab, so a tab inside a name would open
        // another column there; the case with thirty certificates expects a space in its place.
        a.m_sSetName = "Daily\tset";
        a.m_lRequestType = 1;
        a.m_lConfirmationType = 1;
        a.m_sConfirmedBy = "carl";
        ZekCertificateList b = Certificate(32, "S002", Berlin(2024, 10, 3, 8, 30, 0));
        // Code 7 has no caption, as the table of methods below checks, so the golden files also
        // cover a certificate without a method text.
        b.m_lDestructionType = 7;
        b.m_lFileCount = 5;
        b.m_dProtectedSize = 2048;
        b.m_dStoredSize = 1024;
        b.m_lCreationTime = Berlin(2024, 2, 1, 0, 0, 0);
        b.m_lClosingTime = Berlin(2024, 3, 1, 12, 0, 0);
        b.m_lRequestType = 2;
        b.m_sTaskName = "purge";
        b.m_sScheduleName = "nightly";
        b.m_sOrigin = "hq";
        b.m_lConfirmationType = 2;
        b.m_sAutoConfirmRule = "keep30";
        ZekCertificateList c = Certificate(33, "S002", Berlin(2024, 10, 4, 9, 0, 0));
        c.m_lCreationTime = Berlin(2024, 2, 1, 0, 0, 0);
        c.m_lRequestType = 6;
        m_Certificates = {a, b, c};
    }

    // Generates the row's report at 10:00 on 20 October 2024.
    std::vector<std::string> Generate(const ScheduledReportRow& row, bool bSucceeds = true)
    {
        // With bSucceeds false the run is expected to fail; such cases get no paths and read the
        // reason from m_Error.
        return GenerateReport<CZekDestructionCertReport>(row, Berlin(2024, 10, 20, 10, 0, 0), bSucceeds);
    }

    // The default option 0x20 asks for the current month up to the time of the run, here from 1
    // October 00:00 to 20 October 10:00.
    ScheduledReportRow Row(int64_t nId, int64_t nFormat, int64_t nOpt = 0x20)
    {
        ScheduledReportRow row = MailedRow(nId, 23, nFormat);
        row.report_opt = nOpt;
        return row;
    }

    std::vector<std::string> Asked()
    {
        // The copy is made under the lock, so a caller can compare it while the archiver is still
        // running.
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Asked;
    }

    // Members are destroyed in reverse order, so the archiver outlives the lock and the vectors
    // its handler uses. That is why it is stopped in TearDown and not left to its destructor.
    CTestZekArchiver m_Archiver;
    std::mutex m_Lock;
    std::vector<ZekCertificateList> m_Certificates;  // under m_Lock once the archiver runs
    std::vector<std::string> m_Asked;                // under m_Lock
};

// The CSV file's text as UTF-8 (its bytes after FF FE, every other one:
// the fixtures' texts are ASCII).
std::string CsvAscii(const std::string& sPath)
{
    const std::string sFile = ReadFileText(sPath);
    std::string s;
    // Starts behind the two mark bytes and takes the low byte of each pair: FF FE 41 00 42 00
    // gives "AB". A character outside Latin-1 would lose its high byte here.
    for (size_t n = 2; n < sFile.size(); n += 2)
        s += sFile[n];
    return s;
}

} // namespace destructioncertreport_pg

using namespace destructioncertreport_pg;

TEST_F(DestructionCertReport, TwoClientsCertificatesGiveTheGoldenFilesSortedByDestructionTime)
{
    ScriptSmall();
    // The rows belong to report 42 and name clients only. With selection 2 the report asks for
    // these clients; the case without files below uses 1 for accounts.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES "
                          "(42, '', 'S001'), (42, '', 'S002')"));
    ScheduledReportRow html = Row(42, kReportHtml);
    html.selection = 2;
    const std::vector<std::string> paths = Generate(html);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], TempDir() + "DestructionCertificates(42).html");
    EXPECT_EQ(ReadFileText(paths[0]), Golden("qvsystem", "destructioncert-clients.html", false));
    const std::string sFrom = std::to_string(Berlin(2024, 10, 1, 0, 0, 0));
    const std::string sTo = std::to_string(Berlin(2024, 10, 20, 10, 0, 0));
    // One question goes out per selected client, in this order and with the same period. The two
    // answers are then merged and sorted, which puts S002's certificates before S001's.
    EXPECT_EQ(Asked(), (std::vector<std::string>{"|S001|" + sFrom + "|" + sTo, "|S002|" + sFrom + "|" + sTo}));

    ScheduledReportRow csv = DiskRow(42, 23, kReportCsv, "certificates");
    csv.report_opt = 0x20;
    csv.selection = 2;
    const std::vector<std::string> disk = Generate(csv);
    ASSERT_EQ(disk.size(), 1u);
    // A report kept on disk has the time of the run in its name, where the mailed one has the
    // report id. The root is made canonical because the report returns a path with symbolic links
    // resolved.
    EXPECT_EQ(disk[0], std::filesystem::canonical(ReportRoot()).string() +
                           "/certificates/DestructionCertificates-20241020-100000.csv");
    EXPECT_EQ(ReadFileText(disk[0]), Golden("qvsystem", "destructioncert-clients.csv", true));
}

TEST_F(DestructionCertReport, EachRequestTypeHasItsBlock)
{
    // Type 2 appears twice because its trigger depends on the schedule name: empty gives the user
    // and the reason, set gives the schedule. Type 5 names a schedule even when it is empty. A
    // source goes in front of a name with a dot, so "hq" and "r1" give "hq.r1", and an empty
    // source leaves "r1". Types 1 and 6 are in the golden files.
    const struct {
        const char* pszWhat;
        int64_t nType;
        const char* pszSchedule;
        const char* pszOrigin;
        const char* pszBlock;
    } cases[] = {
        {"a task started by a user", 2, "", "",
         "Destruction request \r\n    Request type            \t Destruction task \r\n    Task             \t t1 "
         "\r\n    Triggered by            \t Triggered by user why \r\n"},
        {"a scheduled task of a source", 2, "nightly", "hq",
         "Destruction request \r\n    Request type            \t Destruction task \r\n    Task             \t t1 "
         "\r\n    Triggered by            \t Schedule 'hq.nightly' \r\n"},
        {"retention on demand", 3, "", "hq",
         "Destruction request \r\n    Request type            \t Retention on demand \r\n    Retention rule      "
         "       \t hq.r1 \r\n    Entered by user            \t hq.u1 \r\n"},
        {"its task", 4, "", "",
         "Destruction request \r\n    Request type            \t Retention task on demand \r\n    Retention rule "
         "            \t r1 \r\n    Task            \t t1 \r\n    Entered by user            \t u1 \r\n"},
        {"a scheduled retention task", 5, "", "",
         "Destruction request \r\n    Request type            \t Scheduled retention task \r\n    Retention rule "
         "            \t r1 \r\n    Task            \t t1 \r\n    Triggered by            \t Schedule '' \r\n"},
    };
    for (const auto& c : cases) {
        ZekCertificateList certificate = Certificate(1, "S001", Berlin(2024, 10, 2, 0, 0, 0));
        certificate.m_lRequestType = c.nType;
        certificate.m_sScheduleName = c.pszSchedule;
        certificate.m_sOrigin = c.pszOrigin;
        // Every round sets task, rule, user and reason, whether its type shows them or not, so a
        // block that prints a field of another type is noticed.
        certificate.m_sTaskName = "t1";
        certificate.m_sRetentionRule = "r1";
        certificate.m_sRequestedByUser = "u1";
        certificate.m_sRequestReason = "why";
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Certificates = {certificate};
        }
        const std::vector<std::string> paths = Generate(Row(9, kReportCsv));
        ASSERT_EQ(paths.size(), 1u) << c.pszWhat;
        const std::string sText = CsvAscii(paths[0]);
        // Each round runs report 9 again, so the file is removed lest a later round read an old
        // one.
        std::filesystem::remove(paths[0]);
        // The blank line before and the " --- " line after belong to the searched text. A block
        // with an extra or missing row therefore fails, not only one with a wrong caption.
        EXPECT_NE(sText.find(std::string("\r\n\r\n") + c.pszBlock + " --- \r\n"), std::string::npos)
            << c.pszWhat << "\n" << sText;
    }
    // Codes from 100 repeat the captions with "(Selective)" added, so 102 is the selective form of
    // 2. The codes -1, 3, 99 and 103 lie just outside the two ranges and must give an empty text,
    // not a neighbour's caption.
    const struct {
        int64_t nCode;
        const char* pszCaption;
    } methods[] = {{0, "Overwritten once"},
                   {1, "Overwritten with random data"},
                   {2, "Overwritten with random data and its inverse"},
                   {100, "Overwritten once (Selective)"},
                   {102, "Overwritten with random data and its inverse (Selective)"},
                   {3, ""},
                   {7, ""},
                   {99, ""},
                   {103, ""},
                   {-1, ""}};
    for (const auto& m : methods)
        EXPECT_EQ(GetDestructionMethodCaption(m.nCode), m.pszCaption) << m.nCode;
}

TEST_F(DestructionCertReport, TheOptionsChooseThePeriod)
{
    ScriptSmall();
    const std::string sNow = std::to_string(Berlin(2024, 10, 20, 10, 0, 0));
    // 0x20 runs from the first of this month to now, 0x40 covers the whole previous month up to
    // its last second. With both bits set, 0x60, the current month wins.
    const struct {
        int64_t nOpt;
        std::string sAsked;
    } cases[] = {
        {0x20, "||" + std::to_string(Berlin(2024, 10, 1, 0, 0, 0)) + "|" + sNow},
        {0x60, "||" + std::to_string(Berlin(2024, 10, 1, 0, 0, 0)) + "|" + sNow},
        {0x40, "||" + std::to_string(Berlin(2024, 9, 1, 0, 0, 0)) + "|" +
                   std::to_string(Berlin(2024, 9, 30, 23, 59, 59))},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            // Without this the questions of earlier rounds would stay in the list and the
            // comparison with a single entry would fail.
            m_Asked.clear();
        }
        const std::vector<std::string> paths = Generate(Row(4, kReportHtml, c.nOpt));
        EXPECT_EQ(paths.size(), 1u);
        EXPECT_EQ(Asked(), std::vector<std::string>{c.sAsked}) << c.nOpt;
    }
    // All clients: the archiving server's order, unsorted.
    CZekDestructionCertReport report(Row(4, kReportHtml));
    // The report object is used directly here because the check needs its m_Response, which
    // Generate of the fixture does not hand out. It runs at the real time, which does not matter
    // as the handler ignores the period.
    std::vector<std::string> paths;
    ASSERT_TRUE(report.Generate(paths)) << report.m_Error.m_sText;
    ASSERT_EQ(report.m_Response.m_Items.size(), 3u);
    // Package 31 was destroyed last and would not come first if the list were sorted.
    EXPECT_EQ(report.m_Response.m_Items[0].m_nPackage, 31);
    EXPECT_EQ(report.m_Response.m_Items[1].m_nPackage, 32);
}

TEST_F(DestructionCertReport, NothingToCertifyWritesNoFile)
{
    // No certificate in the period.
    EXPECT_TRUE(Generate(Row(5, kReportHtml)).empty());
    // An empty period is a success: no file, but no error either.
    EXPECT_EQ(m_Error.m_nNumber, 0);
    // The archiver was asked once, so the empty result comes from its answer.
    EXPECT_EQ(Asked().size(), 1u);
    // Accounts selected, but none named: nothing is asked.
    ScriptSmall();
    ScheduledReportRow none = Row(6, kReportHtml);
    none.selection = 1;
    EXPECT_TRUE(Generate(none).empty());
    // The count is still that of the first report; the second ended before any question, although
    // certificates were now there to be had.
    EXPECT_EQ(Asked().size(), 1u);
    // The directory may never have been created, and is_empty throws for a missing path, so exists
    // has to be tested first.
    EXPECT_FALSE(std::filesystem::exists(TempDir()) && !std::filesystem::is_empty(TempDir()));
}

TEST_F(DestructionCertReport, AFailureFailsTheReportWithItsError)
{
    // Certificates are available throughout, so a missing file below is due to the failure and not
    // to an empty answer.
    ScriptSmall();
    // No period named.
    EXPECT_TRUE(Generate(Row(7, kReportHtml, 0x10), false).empty());
    EXPECT_TRUE(HasKey(m_Error, "QVERR_REPORT_PERIOD_MISSING")) << m_Error.m_sText;
    // Option 0x10 alone selects no period, and the report fails before it asks the archiver.
    EXPECT_TRUE(Asked().empty());

    // The archiving server's error answer.
    m_Archiver.Refuse(zekmessageset::kCertificate, 4713, "certificates unavailable");
    EXPECT_TRUE(Generate(Row(7, kReportHtml), false).empty());
    // Number and text of the archiver's refusal arrive unchanged.
    EXPECT_EQ(m_Error.m_nNumber, 4713);
    EXPECT_EQ(m_Error.m_sText, "certificates unavailable");

    // No archiving server where the registration says.
    m_Archiver.Stop();
    // The registration is still there and points to the port just closed, so this is a failed
    // connection. Deleting the row first would give the other error, tested next.
    EXPECT_TRUE(Generate(Row(7, kReportCsv), false).empty());
    EXPECT_NE(m_Error.m_nNumber, 0);
    EXPECT_NE(m_Error.m_sText.find("127.0.0.1"), std::string::npos) << m_Error.m_sText;

    // None registered.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM zek_server"));
    EXPECT_TRUE(Generate(Row(7, kReportHtml), false).empty());
    EXPECT_TRUE(HasKey(m_Error, "QVERR_NOT_REGISTERED_TO_ZEK")) << m_Error.m_sText;
    EXPECT_FALSE(std::filesystem::exists(TempDir()) && !std::filesystem::is_empty(TempDir()));
}

// Thirty certificates read as a user would: the CSV file's certificates by
// the csv module, the HTML page's tables by html5lib (names with markup, &,
// quotes and a tab as text), a rule under each certificate in Chromium's
// screenshot.
TEST_F(DestructionCertReport, ThirtyCertificatesReadByACsvReaderAndABrowser)
{
    // A returned text is the reason to skip, null means that the readers can be used.
    if (const char* pszReason = ReportCheckSkipReason())
        GTEST_SKIP() << pszReason;
    const char* const kNames[] = {"<script>alert(1)</script>", "Smith & Jones", "O'Brien \"Quote\"", "Tab\there"};
    std::vector<ZekCertificateList> certificates;
    for (int n = 0; n < 30; ++n) {
        // The days run from 1 to 19 and then start again, so n = 19 falls on the 1st. All lie
        // before the run on the 20th.
        ZekCertificateList c = Certificate(100 + n, "S001", Berlin(2024, 10, 1 + n % 19, 12, 0, 0));
        // The running number makes every set name unique, so the comparisons below also catch
        // certificates in the wrong order.
        c.m_sSetName = std::string(kNames[n % 4]) + " " + std::to_string(n);
        c.m_lFileCount = n * 1000;
        c.m_lRequestType = 1 + n % 5;
        c.m_lConfirmationType = n % 3;
        c.m_sConfirmedBy = "carl";
        c.m_sAutoConfirmRule = "keep30";
        certificates.push_back(c);
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Certificates = certificates;
    }
    const std::vector<std::string> csv = Generate(Row(8, kReportCsv));
    ASSERT_EQ(csv.size(), 1u);
    std::vector<ReportRecord> records;
    ASSERT_TRUE(ReadCsvReport(csv[0], records));
    std::vector<std::string> sets;
    // The caption is searched within the cell, not compared, since captions in the CSV file carry
    // padding blanks.
    for (const ReportRecord& r : records)
        if (r.size() == 2 && r[0].find("Backup set name") != std::string::npos)
            sets.push_back(r[1]);
    // No clients are selected, so the report keeps the archiver's order and entry n can be
    // compared with certificate n.
    ASSERT_EQ(sets.size(), certificates.size());
    for (size_t n = 0; n < sets.size(); ++n) {
        std::string sName = certificates[n].m_sSetName;
        // The CSV file has a blank for a tab in a value: "Tab\there 3" is read back as "Tab here
        // 3". The HTML check below expects the tab itself.
        std::replace(sName.begin(), sName.end(), '\t', ' ');
        EXPECT_EQ(sets[n], sName) << n;
    }

    const std::vector<std::string> html = Generate(Row(8, kReportHtml));
    ASSERT_EQ(html.size(), 1u);
    std::vector<ReportTable> tables;
    ASSERT_TRUE(ReadHtmlReport(html[0], tables));
    std::vector<std::string> htmlSets;
    // The set block's own table (the certificate's table around it lists
    // its rows too).
    for (const ReportTable& table : tables)
        if (table.rows.size() == 5 && table.rows[0].size() == 2 && table.rows[0][0] == "Archiving server" &&
            table.rows[4].size() == 2 && table.rows[4][0] == "Backup set name")
            htmlSets.push_back(table.rows[4][1]);
    // Equal counts also show that the surrounding table did not match the five row pattern and add
    // its name a second time.
    ASSERT_EQ(htmlSets.size(), certificates.size());
    for (size_t n = 0; n < htmlSets.size(); ++n)
        EXPECT_EQ(htmlSets[n], certificates[n].m_sSetName) << n;

    ReportShot shot;
    ASSERT_TRUE(ShootHtmlReport(html[0], m_Dir.Path("certificates.png"), 30000, shot));
    EXPECT_GT(shot.nInk, 100000) << "not blank";
    // At least one rule per certificate, as the page may draw others.
    EXPECT_GE(shot.nRules, static_cast<int>(certificates.size())) << "a rule under each certificate";
}
