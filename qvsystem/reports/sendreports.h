// CSendReports: the report run of one due schedule detail ("SEND_REPORTS",
// schedule type 6, or "DISK_REPORTS", type 9; activity type 143), started
// by the report managers (reportsmanagers.h).  It reads the detail's
// scheduled_report rows, builds and generates each report
// (MakeScheduledReport) and then mails the files, one mail per recipient
// text (the reports that made no file listed in it), or, for a disk run,
// reports each file written below the report root ("DESC_DISK_REPORTS").
// Every outcome is a message of the activity and so an event_log row; a
// recipient text without an address is a mail not sent
// ("QVERR_REPORT_MAIL_NO_RECIPIENT"), and a failed mail does not keep the
// others from going.
//
// The stop flag is read before each report and before each mail: once a
// stop is asked for, nothing more is generated or sent, and one warning
// ("QVERR_REPORTS_SKIPPED_ON_STOP") names the reports left out.
//
// Locks: m_RunMutex for the whole of Run; the reports and the mail sender
// take none of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvsystem/reports/reportgenerator.h"
#include "system/chain/systemactivity.h"

class CApiError;

// One mail of a mailed run: the recipient text as stored, the files to
// attach (generation order) and the descriptions of the reports that made
// none.
struct ReportMailGroup {
    std::string email;
    std::vector<std::string> files;
    std::vector<std::string> missing;
};

// The subject and plain-text body of a group's mail (texts of the current
// language; both grow as needed).
void ComposeReportMail(const std::string& sHost, const ReportMailGroup& group, std::string& sSubject,
                       std::string& sBody);

class CSendReports : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 143;

    // Makes the report object of a row; null skips the row.
    using ReportMaker = std::function<std::unique_ptr<ReportGenerator>(const ScheduledReportRow&)>;
    // Whether mail can go: false with the error (an error without a number
    // means "not configured").
    using MailCheck = std::function<bool(CApiError& error)>;
    // Sends one mail now: true when it was sent, else false with the error.
    using MailSend = std::function<bool(const std::string& sBody, const std::string& sSubject,
                                        const std::string& sRecipients, const std::vector<std::string>& files,
                                        CApiError& error)>;

    // Schedule type 9 names the activity "DISK_REPORTS", any other
    // "SEND_REPORTS"; only type 6 mails.  The defaults: MakeScheduledReport
    // and the process's mail sender (g_SmtpSender, its settings read
    // afresh).
    CSendReports(int32_t nScheduleType, int64_t nDetailId, ReportMaker maker = ReportMaker(),
                 MailCheck check = MailCheck(), MailSend send = MailSend());
    ~CSendReports() override;

    // The run (class above).  Sets the completion code from the error count.
    void Run() override;

    // Reads the detail's rows (database order) into m_Rows.  False with the
    // database's error (class 772) added to the activity.
    bool LoadScheduledReports();
    // Adds the files and missing reports to the group of the recipient
    // text (exact byte comparison), a new group at the end when none.
    void AddToMailGroup(const std::string& sEmail, const std::vector<std::string>& files,
                        const std::vector<std::string>& missing);

    int32_t GetScheduleType() const { return m_nScheduleType; }
    int64_t GetDetailId() const { return m_nDetailId; }
    const std::vector<ScheduledReportRow>& Rows() const { return m_Rows; }
    const std::vector<ReportMailGroup>& MailGroups() const { return m_MailGroups; }

private:
    // One warning naming the descriptions of the reports from nFirst on.
    void LogSkippedReports(size_t nFirst);

    int32_t m_nScheduleType;
    int64_t m_nDetailId;
    ReportMaker m_Maker;
    MailCheck m_Check;
    MailSend m_Send;
    std::mutex m_RunMutex;
    std::vector<ScheduledReportRow> m_Rows;
    std::vector<ReportMailGroup> m_MailGroups;
};
