/*
 * Carries out one report run: it loads the rows of a schedule detail, generates a report for each
 * and then either mails the files or logs where they were written. For a mailed run the mail
 * settings are checked before any report is generated, and the files are collected in m_MailGroups
 * first, so that reports with the same recipient text share one mail. Making reports, checking the
 * mail settings and sending are callables given to the constructor, with the functions of this
 * code's namespace and MakeScheduledReport as defaults. Errors, warnings and plain information all
 * leave through AddError.
 */
#include "qvsystem/reports/sendreports.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/reports/reportfactory.h"
#include "system/notify/smtpsender.h"

namespace sendreports {

// The message type tells information, warning and error apart, since all three go through the same
// AddError.
constexpr int32_t kInformationType = 0x101;
constexpr int32_t kWarningType = 0x201;
constexpr int32_t kMailErrorType = 0x301;

// The process's mail sender, its settings read afresh: configured when both
// the server and the sender address are set.
bool SmtpConfigured(CApiError& error)
{
    // Invalidate has to come first, so that IsConfigured judges the present settings and not those
    // kept from an earlier mail.
    g_SmtpSender.Invalidate();
    return g_SmtpSender.IsConfigured(error);
}

bool SmtpSend(const std::string& sBody, const std::string& sSubject, const std::string& sRecipients,
              const std::vector<std::string>& files, CApiError& error)
{
    return g_SmtpSender.SendNow(sBody, sSubject, sRecipients, files, error);
}

std::string BaseName(const std::string& sPath)
{
    // A path without a slash is returned whole; one that ends in a slash gives an empty name.
    const size_t nSlash = sPath.find_last_of('/');
    return nSlash == std::string::npos ? sPath : sPath.substr(nSlash + 1);
}

} // namespace sendreports

void ComposeReportMail(const std::string& sHost, const ReportMailGroup& group, std::string& sSubject,
                       std::string& sBody)
{
    using D = CTranslatedLocalizedString::D;
    sSubject = CTranslatedLocalizedString("RODOZIRIZ_REPORT_EMAIL_TITLE", D(sHost)).m_sText;
    sBody = " " + CTranslatedLocalizedString("RODOZIRIZ_REPORT_EMAIL_TEXT1", D(sHost)).m_sText + " \r\n";
    // Each of the two lists is written with its heading only when it has entries, so a mail whose
    // reports all made files has no part about missing ones.
    if (!group.files.empty()) {
        sBody += "\r\n " + CTranslatedLocalizedString("RODOZIRIZ_REPORT_EMAIL_TEXT2").m_sText + "\r\n";
        // Only the file name goes into the mail, not the directory on the server.
        for (const std::string& sFile : group.files)
            sBody += "     " + sendreports::BaseName(sFile) + "\r\n";
    }
    if (!group.missing.empty()) {
        sBody += "\r\n " + CTranslatedLocalizedString("RODOZIRIZ_REPORT_EMAIL_TEXT3").m_sText + " \r\n";
        for (const std::string& sDescription : group.missing)
            sBody += "     " + sDescription + "\r\n";
    }
}

// An empty callable is replaced by its default here, so Run can call all three without testing
// them.
CSendReports::CSendReports(int32_t nScheduleType, int64_t nDetailId, ReportMaker maker, MailCheck check,
                           MailSend send)
    : CGenericSystemActivity(kActivityType),
      m_nScheduleType(nScheduleType),
      m_nDetailId(nDetailId),
      m_Maker(maker ? std::move(maker) : ReportMaker(&MakeScheduledReport)),
      m_Check(check ? std::move(check) : MailCheck(&sendreports::SmtpConfigured)),
      m_Send(send ? std::move(send) : MailSend(&sendreports::SmtpSend))
{
    SetActivityType(kActivityType);
    const std::string sName =
        g_ResourceReader.getActivityName(nScheduleType == kDiskReports ? "DISK_REPORTS" : "SEND_REPORTS");
    SetDescription(sName.c_str());
}

CSendReports::~CSendReports() = default;

// No rows is a success with an empty m_Rows; only a query that gives no result set counts as a
// failure.
bool CSendReports::LoadScheduledReports()
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT id, description, report_type, report_format, selection, report_opt, order_by, email "
                   "FROM   scheduled_report WHERE  schedule_type = :schedule_type AND detail_id = :detail_id";
    query.SetLong(":schedule_type", m_nScheduleType);
    query.SetLong(":detail_id", m_nDetailId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows) {
        AddError(error);
        return false;
    }
    // Cleared only after the query has worked, so a failed load leaves the rows of an earlier one
    // in place. Without it a second load would add the rows again.
    m_Rows.clear();
    while (rows->Next() == 0) {
        ScheduledReportRow& row = m_Rows.emplace_back();
        row.id = sysdb::ColumnLong(*rows, 0);
        // string::copy writes no terminating zero. Copying one byte less than the field holds cuts
        // a long description and leaves the last byte at the zero the new row starts with.
        sysdb::ColumnText(*rows, 1).copy(row.description, sizeof(row.description) - 1);
        row.report_type = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
        row.schedule_type = m_nScheduleType;
        row.detail_id = m_nDetailId;
        row.report_format = sysdb::ColumnLong(*rows, 3);
        row.selection = sysdb::ColumnLong(*rows, 4);
        row.report_opt = sysdb::ColumnLong(*rows, 5);
        row.order_by = sysdb::ColumnLong(*rows, 6);
        row.email = sysdb::ColumnText(*rows, 7);
    }
    return true;
}

void CSendReports::AddToMailGroup(const std::string& sEmail, const std::vector<std::string>& files,
                                  const std::vector<std::string>& missing)
{
    // Groups keep the order in which their recipient texts first appear. The same recipients
    // written in another order are another text and so get a mail of their own.
    for (ReportMailGroup& group : m_MailGroups) {
        if (group.email != sEmail)
            continue;
        group.files.insert(group.files.end(), files.begin(), files.end());
        group.missing.insert(group.missing.end(), missing.begin(), missing.end());
        return;
    }
    m_MailGroups.push_back(ReportMailGroup{sEmail, files, missing});
}

void CSendReports::LogSkippedReports(size_t nFirst)
{
    std::string sSkipped;
    for (size_t n = nFirst; n < m_Rows.size(); ++n) {
        if (!sSkipped.empty())
            sSkipped += ", ";
        sSkipped += m_Rows[n].description;
    }
    CApiError warning;
    // The count matches the names listed: with 5 rows and a stop before index 3, it is 2.
    SetKeyError(warning, sendreports::kWarningType, "QVERR_REPORTS_SKIPPED_ON_STOP",
                static_cast<int64_t>(m_Rows.size() - nFirst), sSkipped);
    AddError(warning);
}

void CSendReports::Run()
{
    using namespace sendreports;
    std::lock_guard<std::mutex> run(m_RunMutex);
    if (!LoadScheduledReports())
        return;
    const bool bMailed = m_nScheduleType == kMailedReports;
    if (bMailed) {
        CApiError error;
        // Asked before the first report is built, so no time goes into reports that could not be
        // mailed. A disk run skips the check.
        if (!m_Check(error)) {
            // A check that fails without setting a number would leave an error that says nothing,
            // so the "not configured" message is filled in.
            if (error.m_nNumber == 0)
                SetKeyError(error, kMailErrorType, "QVERR_SMTP_NOT_CONFIGURED");
            AddError(error);
            SetResultCode(GetErrorCount());
            return;
        }
    }
    bool bStopped = false;
    for (size_t nRow = 0; nRow < m_Rows.size(); ++nRow) {
        if (IsStopRequested()) {
            LogSkippedReports(nRow);
            // Keeps the mail part below from starting after a stop during generation.
            bStopped = true;
            break;
        }
        const ScheduledReportRow& row = m_Rows[nRow];
        std::unique_ptr<ReportGenerator> pReport = m_Maker(row);
        // The row is passed over without a message and is not listed as missing in the mail
        // either.
        if (!pReport)
            continue;
        // A failed report does not end the run. Whether it failed or only had no data, an empty
        // path list puts its description among the missing ones.
        std::vector<std::string> paths;
        if (!pReport->Generate(paths))
            AddError(pReport->m_Error);
        // The report object and the data it holds are released before the next one is built.
        pReport.reset();
        std::vector<std::string> missing;
        if (paths.empty())
            missing.emplace_back(row.description);
        if (bMailed) {
            AddToMailGroup(row.email, paths, missing);
            continue;
        }
        for (const std::string& sPath : paths) {
            CApiError info;
            SetKeyError(info, kInformationType, "DESC_DISK_REPORTS", sPath);
            AddError(info);
        }
    }
    if (bMailed && !bStopped) {
        const std::string sHost = GetHostName();
        int64_t nSent = 0;
        for (size_t nGroup = 0; nGroup < m_MailGroups.size(); ++nGroup) {
            if (IsStopRequested()) {
                // The mails not sent name the reports they would have held.
                std::string sSkipped;
                // Counts files and not mails: two unsent mails with 2 files and 1 file give 3.
                int64_t nCount = 0;
                for (size_t n = nGroup; n < m_MailGroups.size(); ++n) {
                    for (const std::string& sFile : m_MailGroups[n].files) {
                        sSkipped += (sSkipped.empty() ? "" : ", ") + BaseName(sFile);
                        ++nCount;
                    }
                }
                CApiError warning;
                SetKeyError(warning, kWarningType, "QVERR_REPORTS_SKIPPED_ON_STOP", nCount, sSkipped);
                AddError(warning);
                break;
            }
            const ReportMailGroup& group = m_MailGroups[nGroup];
            std::string sSubject;
            std::string sBody;
            ComposeReportMail(sHost, group, sSubject, sBody);
            // Made anew for each mail, so the error of one mail does not carry over to the next.
            CApiError error;
            // The sender takes an empty recipient text as nothing to do:
            // here that is a mail not sent.
            if (group.email.find_first_not_of(" \t,;") == std::string::npos) {
                SetKeyError(error, kMailErrorType, "QVERR_REPORT_MAIL_NO_RECIPIENT", sSubject);
                AddError(error);
            } else if (m_Send(sBody, sSubject, group.email, group.files, error)) {
                ++nSent;
            } else {
                AddError(error);
            }
        }
        CApiError info;
        SetKeyError(info, kInformationType, "QVERR_SUCCESSFUL_EMAIL_SENT", nSent,
                    static_cast<int64_t>(m_MailGroups.size()));
        AddError(info);
    }
    SetResultCode(GetErrorCount());
}
