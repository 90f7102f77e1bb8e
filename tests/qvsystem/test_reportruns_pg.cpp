// The report runs: the mail of a recipient text as composed, the grouping
// of the rows by recipient text, a mailed run (a failed report, an empty
// one, a type without a report, a failed mail among sent ones), mail not
// set up, a disk run of the real local-only capacity and standby-VM
// reports, a stop that ends the run after the current report, and the two
// managers over a real activity manager (one run at a time, types 6 and 9
// at once, reasons 2 and 5).  Reports and mail are fakes where the case is
// about the run; the rows, the activity and event_log are real.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "common/reportfixture.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/reports/reportfactory.h"
#include "qvsystem/reports/reportsmanagers.h"
#include "qvsystem/reports/sendreports.h"
#include "system/chain/activitymanager.h"

namespace reportruns_pg {

// What a fake report does in Generate.
enum class EOutcome { kFile, kNothing, kFails };

// A report whose Generate writes one small file into the directory, makes
// nothing or fails, as its row's report_opt says (0, 1, 2); it counts its
// runs and may call a hook first (a stop arriving during the report).
struct SFakeReports {
    std::string sDir;
    std::atomic<int> nGenerated{0};
    std::function<void(const ScheduledReportRow&)> onGenerate;
};

class CFakeReport : public ReportGenerator {
public:
    CFakeReport(const ScheduledReportRow& row, SFakeReports& fakes) : ReportGenerator(row), m_Fakes(fakes) {}
    bool Generate(std::vector<std::string>& paths) override
    {
        if (m_Fakes.onGenerate)
            m_Fakes.onGenerate(m_Row);
        ++m_Fakes.nGenerated;
        if (m_Row.report_opt == 2) {
            SetKeyError(m_Error, 0x301, "QVERR_REPORT_FORMAT_UNKNOWN", std::to_string(m_Row.id));
            return false;
        }
        if (m_Row.report_opt == 1)
            return true;
        const std::string sPath = m_Fakes.sDir + "/report" + std::to_string(m_Row.id) + ".html";
        std::ofstream(sPath) << "report " << m_Row.id;
        paths.push_back(sPath);
        return true;
    }

private:
    SFakeReports& m_Fakes;
};

// One mail as the fake sender got it.
struct SSentMail {
    std::string sBody;
    std::string sSubject;
    std::string sRecipients;
    std::vector<std::string> files;
};

class ReportRuns : public CReportTest {
protected:
    void SetUp() override
    {
        CReportTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_Fakes.sDir = m_Dir.Dir();
    }

    // A scheduled_report row.
    void AddRow(int64_t nId, const char* pszDescription, int nType, int nSchedule, int64_t nDetail, int64_t nOpt,
                const std::string& sEmail, int nFormat = 0)
    {
        ASSERT_TRUE(m_Db.Exec("INSERT INTO scheduled_report (id, description, report_type, schedule_type, detail_id, "
                              "report_format, report_opt, email) VALUES (" + std::to_string(nId) + ", '" +
                              pszDescription + "', " + std::to_string(nType) + ", " + std::to_string(nSchedule) +
                              ", " + std::to_string(nDetail) + ", " + std::to_string(nFormat) + ", " +
                              std::to_string(nOpt) + ", '" + sEmail + "')"));
    }

    // A run whose reports are fakes (types 0 and 12 have none) and whose
    // mail goes to m_Sent; a mail to a recipient text holding "refuse"
    // fails.
    std::shared_ptr<CSendReports> MakeRun(int32_t nScheduleType, int64_t nDetail, bool bConfigured = true)
    {
        return std::make_shared<CSendReports>(
            nScheduleType, nDetail,
            [this](const ScheduledReportRow& row) -> std::unique_ptr<ReportGenerator> {
                if (row.report_type == 0 || row.report_type == 12)
                    return nullptr;
                return std::make_unique<CFakeReport>(row, m_Fakes);
            },
            [bConfigured](CApiError&) { return bConfigured; },
            [this](const std::string& sBody, const std::string& sSubject, const std::string& sRecipients,
                   const std::vector<std::string>& files, CApiError& error) {
                std::lock_guard<std::mutex> lock(m_SentLock);
                if (sRecipients.find("refuse") != std::string::npos) {
                    SetKeyError(error, 0x301, "QVERR_SMTP_SECURED_UNAVAILABLE", std::string("mail.example"));
                    return false;
                }
                m_Sent.push_back(SSentMail{sBody, sSubject, sRecipients, files});
                return true;
            });
    }

    // Runs the activity on this thread, as the body would.
    void RunHere(CSendReports& run)
    {
        run.Run();
        FlushEventLog();
    }

    // The event_log rows (type, category, text) of the runs, in order
    // (bSorted: by type and text, for runs on threads of their own).
    std::string Events(bool bSorted = false)
    {
        FlushEventLog();
        return m_Db.Query("SELECT type, category, ev_text FROM event_log WHERE ev_text LIKE '%report%' OR ev_text "
                          "LIKE '%mail%' OR ev_text LIKE '%format%' ORDER BY " +
                          std::string(bSorted ? "type, ev_text" : "ev_id"));
    }

    SFakeReports m_Fakes;
    std::mutex m_SentLock;
    std::vector<SSentMail> m_Sent;
};

} // namespace reportruns_pg

using namespace reportruns_pg;

TEST(ReportMail, TheBodyListsTheAttachedAndTheMissingReportsAndGrowsAsNeeded)
{
    const std::string sLongHost(300, 'h');
    const std::string sLongDescription(6000, 'd');
    const struct {
        ReportMailGroup group;
        std::string sHost;
        std::string sBody;
    } cases[] = {
        {{"a@x", {"/srv/reports/Customers(1).html", "Tools(2).csv"}, {"Quotas"}},
         "srv",
         " These are the scheduled reports of the storage server srv. \r\n"
         "\r\n Attached reports:\r\n     Customers(1).html\r\n     Tools(2).csv\r\n"
         "\r\n Reports not generated (nothing to report or an error): \r\n     Quotas\r\n"},
        {{"a@x", {}, {"Quotas", "Usage"}},
         "srv",
         " These are the scheduled reports of the storage server srv. \r\n"
         "\r\n Reports not generated (nothing to report or an error): \r\n     Quotas\r\n     Usage\r\n"},
        {{"a@x", {"/r/x.csv"}, {}},
         "srv",
         " These are the scheduled reports of the storage server srv. \r\n\r\n Attached reports:\r\n     x.csv\r\n"},
        {{"a@x", {}, {sLongDescription}},
         sLongHost,
         " These are the scheduled reports of the storage server " + sLongHost + ". \r\n"
         "\r\n Reports not generated (nothing to report or an error): \r\n     " + sLongDescription + "\r\n"},
    };
    for (const auto& c : cases) {
        std::string sSubject;
        std::string sBody;
        ComposeReportMail(c.sHost, c.group, sSubject, sBody);
        EXPECT_EQ(sSubject, "Scheduled reports of " + c.sHost);
        EXPECT_EQ(sBody, c.sBody);
    }
}

TEST(ReportFactory, EveryReportTypeWithAClassAndNoneForTheOthers)
{
    for (int32_t nType = -1; nType <= 30; ++nType) {
        ScheduledReportRow row;
        row.report_type = nType;
        const bool bHasClass = (nType >= 1 && nType <= 11) || nType == 23;
        EXPECT_EQ(MakeScheduledReport(row) != nullptr, bHasClass) << nType;
    }
}

TEST_F(ReportRuns, AMailedRunSendsOneMailPerRecipientTextAndCountsTheSentOnes)
{
    AddRow(1, "Customers", 2, 6, 70, 0, "ops@example.com");
    AddRow(2, "Empty", 3, 6, 70, 1, "ops@example.com");
    AddRow(3, "Broken", 4, 6, 70, 2, "Ops@example.com");
    AddRow(4, "No class", 12, 6, 70, 0, "ops@example.com");
    AddRow(5, "Tools", 3, 6, 70, 0, "ops@example.com");
    AddRow(6, "Refused", 3, 6, 70, 0, "refuse@example.com");
    AddRow(7, "Other detail", 3, 6, 71, 0, "ops@example.com");
    AddRow(8, "Disk", 3, 9, 70, 0, "ops@example.com");
    AddRow(9, "Nobody", 3, 6, 70, 0, " ");
    std::shared_ptr<CSendReports> run = MakeRun(6, 70);
    RunHere(*run);

    ASSERT_EQ(run->MailGroups().size(), 4u) << "case and the text count: exact comparison";
    EXPECT_EQ(m_Fakes.nGenerated.load(), 6);
    ASSERT_EQ(m_Sent.size(), 2u);
    EXPECT_EQ(m_Sent[0].sRecipients, "ops@example.com");
    EXPECT_EQ(m_Sent[0].files, (std::vector<std::string>{m_Dir.Dir() + "/report1.html", m_Dir.Dir() + "/report5.html"}));
    EXPECT_NE(m_Sent[0].sBody.find("     report1.html\r\n     report5.html\r\n"), std::string::npos);
    EXPECT_NE(m_Sent[0].sBody.find(": \r\n     Empty\r\n"), std::string::npos) << m_Sent[0].sBody;
    EXPECT_EQ(m_Sent[0].sBody.find("No class"), std::string::npos);
    EXPECT_EQ(m_Sent[1].sRecipients, "Ops@example.com");
    EXPECT_TRUE(m_Sent[1].files.empty());
    EXPECT_EQ(m_Sent[1].sBody.find("Attached"), std::string::npos);
    EXPECT_NE(m_Sent[1].sBody.find("     Broken\r\n"), std::string::npos);

    EXPECT_EQ(Events(), "2|1|The report format 3 is not known: 0 is HTML, 1 is CSV.\n"
                        "2|1|The mail server mail.example is set up for a secured connection, which this server does "
                        "not offer; the mail was not sent.\n"
                        "2|1|The report mail \"Scheduled reports of " + HostName() +
                            "\" has no recipient address and was not sent.\n"
                        "0|1|2 of 4 report mails were sent.\n");
    EXPECT_EQ(run->GetErrorCount(), 3);
}

TEST_F(ReportRuns, WithoutMailSetUpNoReportIsMadeAndNoRowsStillCheckTheMail)
{
    AddRow(1, "Customers", 2, 6, 70, 0, "ops@example.com");
    std::shared_ptr<CSendReports> run = MakeRun(6, 70, false);
    RunHere(*run);
    EXPECT_EQ(m_Fakes.nGenerated.load(), 0);
    EXPECT_TRUE(m_Sent.empty());
    EXPECT_EQ(Events(), "2|1|No mail server or sender address is set up; the reports were not generated.\n");

    std::shared_ptr<CSendReports> none = MakeRun(6, 99);
    RunHere(*none);
    EXPECT_EQ(Events(), "2|1|No mail server or sender address is set up; the reports were not generated.\n"
                        "0|1|0 of 0 report mails were sent.\n");
}

TEST_F(ReportRuns, ADiskRunWritesTheRealReportsBelowTheRootAndNamesEachFile)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, status) VALUES "
                          "(1, 'A1', 'Alpha', 1)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES (1, 'A1', 'S001', 1)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO clients_tools (box_id, local_capacity, local_type, vuv_local_cnt, "
                          "vuv_remote_cnt) VALUES (1, 10, 0, 2, 0)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_size (box_id, prot_size, qv_size, lib_size, native_size) VALUES "
                          "(1, 0, 0, 0, 0)"));
    AddRow(1, "Capacity", 10, 9, 80, 0, "out", 1);
    AddRow(2, "Standby", 11, 9, 80, 0, "out", 0);
    AddRow(3, "No class", 12, 9, 80, 0, "out", 0);
    CSendReports run(9, 80);
    RunHere(run);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(ReportRoot() + "out"))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].rfind("LocalCapacity-", 0), 0u) << files[0];
    EXPECT_EQ(files[1].rfind("VuvUsage-", 0), 0u) << files[1];
    FlushEventLog();
    const std::string sRoot = std::filesystem::canonical(ReportRoot()).string();
    EXPECT_EQ(m_Db.Query("SELECT type, category, ev_text FROM event_log WHERE ev_text LIKE 'Report written%' "
                         "ORDER BY ev_id"),
              "0|1|Report written: " + sRoot + "/out/" + files[0] + "\n0|1|Report written: " + sRoot + "/out/" +
                  files[1] + "\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE ev_text LIKE '%mails were sent%'"), "0\n");
    EXPECT_EQ(run.GetErrorCount(), 0);
}

// A stop asked for while a report is made: that report ends, no further
// report is made and no mail goes; one warning names the reports left out.
TEST_F(ReportRuns, AStopEndsTheRunAfterItsCurrentReport)
{
    AddRow(1, "First", 2, 6, 70, 0, "ops@example.com");
    AddRow(2, "Second", 2, 6, 70, 0, "ops@example.com");
    AddRow(3, "Third", 2, 6, 70, 0, "ops@example.com");
    std::shared_ptr<CSendReports> run = MakeRun(6, 70);
    m_Fakes.onGenerate = [&run](const ScheduledReportRow& row) {
        if (row.id == 1)
            run->StopWithReason(2, nullptr);
    };
    RunHere(*run);
    EXPECT_EQ(m_Fakes.nGenerated.load(), 1);
    EXPECT_TRUE(m_Sent.empty());
    EXPECT_EQ(Events(), "1|1|The report run was stopped; 2 reports were not generated or sent: Second, Third\n");
}

// A stop asked for while the first mail goes: the second is not sent and
// the warning names the files it would have carried.
TEST_F(ReportRuns, AStopBetweenMailsSendsNoFurtherMail)
{
    AddRow(1, "First", 2, 6, 70, 0, "a@example.com");
    AddRow(2, "Second", 2, 6, 70, 0, "b@example.com");
    std::shared_ptr<CSendReports> run;
    std::vector<std::string> recipients;
    run = std::make_shared<CSendReports>(
        6, 70, [this](const ScheduledReportRow& row) { return std::make_unique<CFakeReport>(row, m_Fakes); },
        [](CApiError&) { return true; },
        [&](const std::string&, const std::string&, const std::string& sRecipients, const std::vector<std::string>&,
            CApiError&) {
            recipients.push_back(sRecipients);
            run->StopWithReason(5, nullptr);
            return true;
        });
    RunHere(*run);
    EXPECT_EQ(m_Fakes.nGenerated.load(), 2);
    EXPECT_EQ(recipients, (std::vector<std::string>{"a@example.com"}));
    EXPECT_EQ(Events(), "1|1|The report run was stopped; 1 reports were not generated or sent: report2.html\n"
                        "0|1|1 of 2 report mails were sent.\n");
}

namespace reportruns_pg {

// A run whose first report waits until the test opens the gate.
struct SGate {
    std::mutex lock;
    std::condition_variable changed;
    bool bOpen = false;
    int nWaiting = 0;
    void Open()
    {
        std::lock_guard<std::mutex> hold(lock);
        bOpen = true;
        changed.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> hold(lock);
        ++nWaiting;
        changed.notify_all();
        changed.wait(hold, [this] { return bOpen; });
    }
    void WaitForWaiting(int n)
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this, n] { return nWaiting >= n; });
    }
};

} // namespace reportruns_pg

TEST_F(ReportRuns, EachManagerRunsOneEntryAtATimeAndAStopEndsItAfterItsReport)
{
    for (int nDetail : {70, 71, 90})
        for (int nRow = 1; nRow <= 2; ++nRow)
            AddRow(nDetail * 10 + nRow, ("Report " + std::to_string(nDetail * 10 + nRow)).c_str(), 2,
                   nDetail == 90 ? 9 : 6, nDetail, 0, nDetail == 90 ? "disk" : "ops@example.com");
    SGate gate;
    m_Fakes.onGenerate = [&gate](const ScheduledReportRow& row) {
        if (row.id % 10 == 1)
            gate.Pass();
    };
    CActivityManager activities;
    CReportsManager mailed;
    CReportsManager disk;
    for (CReportsManager* pManager : {&mailed, &disk}) {
        pManager->SetActivityManager(&activities);
        pManager->SetRunMaker(
            [this](const ScheduleStartInfo& info) { return MakeRun(info.schedule_type, info.detail_id); });
    }
    EXPECT_TRUE(mailed.IsScheduleFinished()) << "idle: nothing runs";
    mailed.StopSchedule(2);
    EXPECT_FALSE(mailed.IsBusy());

    ScheduleStartInfo first{6, 70};
    ScheduleStartInfo second{6, 71};
    ScheduleStartInfo onDisk{9, 90};
    ASSERT_TRUE(mailed.StartSchedule(first));
    EXPECT_FALSE(mailed.StartSchedule(second)) << "one run at a time";
    ASSERT_TRUE(disk.StartSchedule(onDisk)) << "the disk manager runs beside it";
    gate.WaitForWaiting(2);
    EXPECT_FALSE(mailed.IsScheduleFinished());
    EXPECT_FALSE(disk.IsScheduleFinished());

    // The end time (2) of the mailed entry, the scheduler's stop (5) of the
    // disk one: each run finishes its current report and makes no other.
    const int64_t nMailedRun = mailed.RunId();
    mailed.StopSchedule(2);
    disk.StopSchedule(5);
    EXPECT_FALSE(mailed.IsBusy());
    EXPECT_TRUE(mailed.IsScheduleFinished());
    gate.Open();
    activities.WaitForActivities();
    EXPECT_EQ(m_Fakes.nGenerated.load(), 2);
    EXPECT_TRUE(m_Sent.empty());
    EXPECT_NE(nMailedRun, 0);
    EXPECT_EQ(Events(true), "0|1|Report written: " + m_Dir.Dir() + "/report901.html\n"
                        "1|1|The report run was stopped; 1 reports were not generated or sent: Report 702\n"
                        "1|1|The report run was stopped; 1 reports were not generated or sent: Report 902\n");

    // Free again: the next entry starts and runs to its end.
    ASSERT_TRUE(mailed.StartSchedule(second));
    activities.WaitForActivities();
    EXPECT_TRUE(mailed.IsScheduleFinished());
    EXPECT_FALSE(mailed.IsBusy());
    EXPECT_EQ(m_Sent.size(), 1u);
}
