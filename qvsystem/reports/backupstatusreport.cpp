/*
 * Reports the backup status of customers, clients and their backup sets for one scheduled report
 * row. Generate turns the row's options and selection into a request, lets
 * BuildCustomerBackupStatus fill m_Response, and then hands WriteReportFile one HTML and one text
 * writer. Both writers walk the same item list in the order received and use the free functions
 * here for texts, bullets and rows. They read m_tPeriodStart, m_tPeriodEnd and m_Response, so
 * Generate has to set these first. A per-set view adds set rows and a per-client view leaves them
 * out; both come from the same writer code, switched by bPerSet.
 */
#include "qvsystem/reports/backupstatusreport.h"

#include <ctime>

#include "platform/platform.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/operator/customers/opercustomerbackupstatus.h"
#include "qvsystem/reports/reporttext.h"
#include "serv/clnt/recordtext.h"
#include "system/streams/filestream.h"
#include "util/localdate.h"

namespace backupstatusreport {

// Bits of the row's report_opt. The first two become request flags; the four period bits are not
// passed on as flags, because the request carries the computed start and end times instead.
constexpr int64_t kPerSetView = 0x1;
constexpr int64_t kDeactivated = 0x2;
constexpr int64_t kYesterday = 0x4;
constexpr int64_t kLastSevenDays = 0x8;
constexpr int64_t kLastMonth = 0x10;
constexpr int64_t kCurrentMonth = 0x20;

// Values of m_nRowKind, which tell the writers how to print an item. An item with another value is
// skipped.
constexpr int64_t kSetItem = 1;
constexpr int64_t kClientItem = 2;
constexpr int64_t kCustomerItem = 3;

// Bits of m_nStatusBits. Red, yellow and blue choose the bullet; the last two only make the date
// or the completion text bold in an HTML set row.
constexpr int64_t kRed = 0x4;
constexpr int64_t kYellow = 0x2;
constexpr int64_t kBlue = 0x1;
constexpr int64_t kOldDate = 0x100;
constexpr int64_t kBoldCompletion = 0x200;

// The set filter bits in the caption's order.
struct SSetFilter {
    // Tested against report_opt as it stands. The request carries the same filter one place lower,
    // so 0x100 here is 0x80 there.
    int64_t nBit;
    const char* pszKey;
};
// The order is that of the caption, not of the bits: 0x400 stands before 0x200. A bit added here
// must also go into kAllSetFilters, or the caption would say "all" without it.
constexpr SSetFilter kSetFilters[] = {
    {0x100, "RODOZIRIZ_REPORT_BKSTATUS_BSETS_NOT_RUN"},
    {0x400, "RODOZIRIZ_REPORT_BKSTATUS_BSETS_INTERRUPTED"},
    {0x200, "RODOZIRIZ_REPORT_BKSTATUS_BSETS_FINISHED_WITH_ERR"},
    {0x2000, "RODOZIRIZ_REPORT_BKSTATUS_BSETS_FINISHED_WITH_WARN"},
    {0x800, "RODOZIRIZ_REPORT_BKSTATUS_BSETS_RUNNING"},
    {0x1000, "RODOZIRIZ_REPORT_BKSTATUS_BSETS_FINISHED_SUCC"},
};
// The six bits of kSetFilters together, 0x3F00. The request mask 0x3FC0 is wider, as it also lets
// 0x40 and 0x80 through.
constexpr int64_t kAllSetFilters = 0x100 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x2000;

// Indexed directly by the client's stop code, so the position of an entry is its meaning and
// nothing may be inserted in the middle. Entry 0 is null and must not reach ReportText. Codes 20
// and 21 share one text; the last valid code is 30.
const char* const kStopReasons[] = {
    nullptr,
    "RODOZIRIZ_CLNT_STOP_USER_STOP",
    "RODOZIRIZ_CLNT_STOP_TIME_LIMIT",
    "RODOZIRIZ_CLNT_STOP_ERROR_LIMIT",
    "RODOZIRIZ_CLNT_STOP_STORAGELIMIT",
    "RODOZIRIZ_CLNT_STOP_SHUTDOWN",
    "RODOZIRIZ_CLNT_STOP_DISCONNECT",
    "RODOZIRIZ_CLNT_STOP_NORESOURCE",
    "RODOZIRIZ_CLNT_STOP_EXCEPTION",
    "RODOZIRIZ_CLNT_STOP_NOCONNECT",
    "RODOZIRIZ_CLNT_STOP_PREPOSTFAILURE",
    "RODOZIRIZ_CLNT_STOP_SYNC",
    "RODOZIRIZ_CLNT_STOP_NOSHARE",
    "RODOZIRIZ_CLNT_STOP_CONTROL_FILE_ERR",
    "RODOZIRIZ_CLNT_STOP_DB_NOTOPTN",
    "RODOZIRIZ_CLNT_STOP_NO_DB_SPACE",
    "RODOZIRIZ_CLNT_STOP_NO_CATROOT",
    "RODOZIRIZ_CLNT_STOP_FAILED_OPEN_CATALOG",
    "RODOZIRIZ_CLNT_STOP_LOCKED",
    "RODOZIRIZ_CLNT_STOP_UPGRADE_STOP",
    "RODOZIRIZ_CLNT_STOP_QUOTA_REACHED",
    "RODOZIRIZ_CLNT_STOP_QUOTA_REACHED",
    "RODOZIRIZ_CLNT_STOP_FAILED",
    "RODOZIRIZ_CLNT_STOP_UNEXPECTED_STOP",
    "RODOZIRIZ_CLNT_STOP_NOT_ALLOWED",
    "RODOZIRIZ_CLNT_STOP_NO_SPACE",
    "RODOZIRIZ_CLNT_STOP_NO_LOCAL_PATH",
    "RODOZIRIZ_CLNT_STOP_NO_SOURCE",
    "RODOZIRIZ_CLNT_STOP_YIELD",
    "RODOZIRIZ_CLNT_STOP_INVALID_BUFFER",
    "RODOZIRIZ_CLNT_STOP_SYSTEM_STOP",
};

// Local midnight of the day of tTime.
int64_t StartOfDay(int64_t tTime)
{
    struct tm t = {};
    PlatformLocalTime(static_cast<long>(tTime), &t);
    t.tm_hour = 0;
    t.tm_min = 0;
    t.tm_sec = 0;
    // Lets mktime work out whether daylight saving time holds at midnight. The flag taken from
    // tTime could be wrong on a changeover day and move the result by an hour.
    t.tm_isdst = -1;
    return static_cast<int64_t>(QV_mktime(&t));
}

std::string DateText(int64_t tTime)
{
    std::string s;
    FormatLocalizedDate(s, tTime, DATE_STYLE_DATE_ONLY);
    return s;
}

// Fills one placeholder of a localized text. The result is copied out of the temporary object, so
// callers may keep it.
std::string Text(const char* pszKey, const CFormattableData& a0)
{
    return CTranslatedLocalizedString(pszKey, a0).m_sText;
}

std::string Text(const char* pszKey, const CFormattableData& a0, const CFormattableData& a1)
{
    return CTranslatedLocalizedString(pszKey, a0, a1).m_sText;
}

// The column captions: five of the client, three of the set.
struct SCaptions {
    std::string s[8];
};

// The key order is a contract with the writers: indexes 0 to 4 head the client columns and 5 to 7
// the set columns. The per-client view uses the first five only.
SCaptions Captions()
{
    SCaptions c;
    const char* const kKeys[] = {"RODOZIRIZ_REPORT_BKUPSTATUS_CLIENTNO",       "RODOZIRIZ_REPORT_BOX_DESCRIPTION",
                                 "RODOZIRIZ_REPORT_BKUPSTATUS_VERSION",        "RODOZIRIZ_REPORT_BKUPSTATUS_STATUS",
                                 "RODOZIRIZ_REPORT_BKUPSTATUS_CLIENT_SUMMARY", "RODOZIRIZ_REPORT_BKUPSTATUS_BACKUPSET",
                                 "RODOZIRIZ_REPORT_BKUPSTATUS_LASTBACKUP",     "RODOZIRIZ_REPORT_BKUPSTATUS_COMPLETION"};
    for (int n = 0; n < 8; ++n)
        c.s[n] = ReportText(kKeys[n]);
    return c;
}

} // namespace backupstatusreport

// Tests the period bits from kYesterday to kCurrentMonth and the first one set wins, so 0x4
// together with 0x10 means yesterday. With tNow at 15 March 10:00, yesterday gives 14 March 00:00,
// the last seven days 8 March 00:00 and the last month 15 February 00:00.
int64_t GetBackupStatusPeriodStart(int64_t nReportOpt, int64_t tNow)
{
    using namespace backupstatusreport;
    if (nReportOpt & kYesterday)
        return StartOfDay(tNow - 86400);
    if (nReportOpt & kLastSevenDays)
        return StartOfDay(tNow - 604800);
    // The period begins at midnight on the same day number one month back, not on the first of
    // that month.
    if (nReportOpt & kLastMonth) {
        struct tm t = {};
        PlatformLocalTime(static_cast<long>(tNow), &t);
        t.tm_hour = 0;
        t.tm_min = 0;
        t.tm_sec = 0;
        // tm_mon counts from 0, so January has to wrap to December of the year before: 10 January
        // 2024 gives 10 December 2023.
        if (t.tm_mon == 0) {
            t.tm_mon = 11;
            t.tm_year -= 1;
        } else {
            t.tm_mon -= 1;
        }
        t.tm_isdst = -1;
        return static_cast<int64_t>(QV_mktime(&t));
    }
    if (nReportOpt & kCurrentMonth)
        return GetMonthStart(tNow, 0);
    // Without a period bit the report covers the same span as kYesterday.
    return StartOfDay(tNow - 86400);
}

// Translates report_opt into the request's own flag layout, where the same bits mean other things.
// For example 0x101 (per-set view, first set filter) becomes 0x10 | 0x80 = 0x90. The shifted
// filters end at 0x1000, which leaves 0x2000 and 0x4000 free for Generate to add with the
// selection.
int64_t GetBackupStatusRequestFlags(int64_t nReportOpt)
{
    using namespace backupstatusreport;
    int64_t nFlags = 0;
    if (nReportOpt & kPerSetView)
        nFlags |= 0x10;
    if (nReportOpt & kDeactivated)
        nFlags |= 0x1;
    // 0x40 ... 0x2000 move down one place; the bits above them are not
    // options of this report (0x4000 would become the selected-accounts flag).
    nFlags |= (nReportOpt & int64_t(0x3FC0)) >> 1;
    return nFlags;
}

// An unknown code gives an empty string, which GetBackupSetCompletion takes as a sign to keep the
// text it already has.
std::string GetClientStopReasonText(int64_t nCode)
{
    using namespace backupstatusreport;
    // The lower bound also keeps the null entry 0 out; the upper bound follows the table's size,
    // so appending a reason needs no change here.
    if (nCode < 1 || nCode >= static_cast<int64_t>(sizeof(kStopReasons) / sizeof(kStopReasons[0])))
        return std::string();
    return ReportText(kStopReasons[nCode]);
}

// The most severe bit wins: red before yellow before blue, and none of them means green. The text
// form shows yellow and blue alike as "!" and green as a space. The HTML form is finished markup,
// so callers must not pass it through HtmlText.
std::string GetStatusBullet(const CustomerBackupStatusList& item, bool bHtml)
{
    using namespace backupstatusreport;
    const int64_t nBits = item.m_nStatusBits;
    if (nBits & kRed)
        return bHtml ? "<font color=red>&#9679;</font>" : "!!";
    if (nBits & kYellow)
        return bHtml ? "<font color=yellow>&#9679;</font>" : "!";
    if (nBits & kBlue)
        return bHtml ? "<font color=blue>&#9679;</font>" : "!";
    return bHtml ? "<font color=green>&#9679;</font>" : " ";
}

// States 0 and 1 mean that all or some clients ran; every other value reads as none.
std::string GetCustomerRunSummaryText(const CustomerBackupStatusList& item)
{
    switch (item.m_nSetsState) {
    case 0: return ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_ALL_CLIENTS_PERFORMED_BACKUP");
    case 1: return ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_SOME_CLIENTS_PERFORMED_BACKUP");
    default: return ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_NONE_CLIENTS_PERFORMED_BACKUP");
    }
}

// States 1 and 2 each have two texts: one naming the date of the last backup and one for when no
// time is recorded. State 0 never shows a date, and a value outside 0 to 2 is reported as a client
// without sets.
std::string GetClientRunSummaryText(const CustomerBackupStatusList& item)
{
    using namespace backupstatusreport;
    const bool bDated = item.m_nLastBackupTime >= 1;
    switch (item.m_nSetsState) {
    case 0: return ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_ALL_RUN");
    case 1:
        return bDated ? Text("RODOZIRIZ_REPORT_BKUPSTATUS_SOME_RUN", DateText(item.m_nLastBackupTime).c_str())
                      : ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_SOME_RUN_EVER");
    case 2:
        return bDated ? Text("RODOZIRIZ_REPORT_BKUPSTATUS_NO_RUN", DateText(item.m_nLastBackupTime).c_str())
                      : ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_NO_RUN_EVER");
    default: return ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_NO_SET");
    }
}

std::string GetBackupStatusClientStatusText(int32_t nStatus)
{
    switch (nStatus) {
    case 0: return ReportText("RODOZIRIZ_REPORT_BOX_STATUS_UNREGISTERED");
    case 1: return ReportText("RODOZIRIZ_REPORT_BOX_STATUS_ACTIVE");
    case 2: return ReportText("RODOZIRIZ_REPORT_BOX_STATUS_SUSPENDED");
    case 3: return ReportText("RODOZIRIZ_REPORT_BOX_STATUS_DEACTIVATED");
    case 4: return ReportText("RODOZIRIZ_REPORT_BOX_STATUS_DEREGISTERED");
    // A single space keeps the table cell or text field from being empty when the status is
    // unknown.
    default: return " ";
    }
}

// Works in three steps, each of which may replace the completion text of the one before: the
// completion code, then the client's stop reason, then "not available" when no backup time exists.
// The order therefore decides what is shown. A code below zero that is not listed leaves the text
// empty unless a later step fills it.
void GetBackupSetCompletion(const CustomerBackupStatusList& item, std::string& sDate, std::string& sCompletion)
{
    using namespace backupstatusreport;
    // System and client counts are added up, so code -10 with 3 system and 2 client errors shows
    // 5. When the sum is 0 the text without a number is used instead.
    const int64_t nErrors = item.m_nSystemErrors + item.m_nClientErrors;
    const int64_t nWarnings = item.m_nSystemWarnings + item.m_nClientWarnings;
    const int32_t c = item.m_nLastBackupCompletion;
    sCompletion.clear();
    if (c == 0)
        sCompletion = ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_BACKUP_SUCCESSFUL");
    else if (c == -1)
        sCompletion = ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_BACKUP_PREMATURE");
    else if (c == -2)
        sCompletion = ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_BACKUP_RUNNING");
    else if (c == -3)
        sCompletion = ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_BACKUP_UNEXPECTED_STOP");
    else if (c == -10)
        sCompletion = nErrors != 0 ? Text("RODOZIRIZ_REPORT_BKUPSTATUS_WITH_ERRORS_NUM", nErrors)
                                   : ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_BACKUP_WITH_ERRORS");
    else if (c == -11)
        sCompletion = nWarnings != 0 ? Text("RODOZIRIZ_REPORT_BKUPSTATUS_WITH_WARNINGS_NUM", nWarnings)
                                     : ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_BACKUP_WITH_WARNINGS");
    else if (c == -12)
        sCompletion = nErrors != 0 || nWarnings != 0
                          ? Text("RODOZIRIZ_REPORT_BKUPSTATUS_WITH_ERRORS_AND_WARNINGS_NUM", nErrors, nWarnings)
                          : ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_BACKUP_WITH_ERRORS_AND_WARNINGS");
    else if (c >= 1)
        sCompletion = ReportLine("%s (%ld)", ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_BACKUP_WITH_ERRORS").c_str(),
                                 static_cast<long>(c));
    // A known stop reason replaces the completion text whatever the code was, even 0. A code
    // beyond the table, such as 31, changes nothing.
    if (item.m_nLastBackupClientStop > 0) {
        const std::string sStop = GetClientStopReasonText(item.m_nLastBackupClientStop);
        if (!sStop.empty())
            sCompletion = sStop;
    }
    // Comes last on purpose: without a backup time neither the code nor the stop reason says
    // anything, so both columns show the same text.
    if (item.m_nLastBackupTime <= 0) {
        sDate = ReportText("RODOZIRIZ_REPORT_COMMON_NA");
        sCompletion = sDate;
    } else {
        sDate = DateText(item.m_nLastBackupTime);
    }
}

// Lists the chosen set filters after a label, joined by commas. With no filter bit set the caption
// ends after the colon.
std::string GetBackupSetFilterCaption(const ReportGenerator& report)
{
    using namespace backupstatusreport;
    std::string sCaption = ReportText("RODOZIRIZ_REPORT_COMMON_BACKUP_SETS") + ": ";
    const int64_t nOpt = report.m_Row.report_opt;
    // Comparing with the whole mask matters: a plain non-zero test would announce all sets as soon
    // as one filter is on.
    if ((nOpt & kAllSetFilters) == kAllSetFilters)
        return sCaption + ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_BSET_ALL");
    bool bFirst = true;
    for (const SSetFilter& filter : kSetFilters) {
        if ((nOpt & filter.nBit) == 0)
            continue;
        if (!bFirst)
            sCaption += ", ";
        bFirst = false;
        sCaption += ReportText(filter.pszKey);
    }
    return sCaption;
}

// Builds the row of one client in sLine, replacing what was there. bPerClientView matters for HTML
// only: the per-set table has ten columns, so the six client cells are followed by four blank
// ones. The text row has six fields in either view.
void FormatBackupStatusClientRow(std::string& sLine, const CustomerBackupStatusList& item, bool bHtml,
                                 bool bPerClientView)
{
    const std::string sBullet = GetStatusBullet(item, bHtml);
    const std::string sStatus = GetBackupStatusClientStatusText(item.m_nBoxStatus);
    const std::string sSummary = GetClientRunSummaryText(item);
    const std::string sSerial = RecordFieldText(item.m_szBoxSerial);
    const std::string sVersion = RecordFieldText(item.m_szVersion);
    if (bHtml) {
        // The placeholder is markup and stays outside HtmlText, which is applied to real
        // descriptions only.
        const std::string sDescription = item.m_sDescription.empty() ? "&nbsp;" : HtmlText(item.m_sDescription);
        const std::string sVersionCell = sVersion.empty() ? "&nbsp;" : HtmlText(sVersion);
        const char* pszFormat =
            bPerClientView
                ? "<tr><td align='middle' width=16>%s</td><td>%s</td><td>%s</td><td>%s</td><td nowrap>%s</td>"
                  "<td>%s</td></tr>\r\n"
                : "<tr><td align='middle' width=16>%s</td><td>%s</td><td>%s</td><td nowrap>%s</td><td>%s</td>"
                  "<td>%s</td><td>&nbsp</td><td>&nbsp</td><td>&nbsp</td><td>&nbsp</td></tr>\r\n";
        sLine = ReportLine(pszFormat, sBullet.c_str(), HtmlText(sSerial).c_str(), sDescription.c_str(),
                           sVersionCell.c_str(), sStatus.c_str(), sSummary.c_str());
        return;
    }
    // Fields are separated by tabs. The temporaries behind the c_str() calls live until the end of
    // this statement, so ReportLine can still read them.
    sLine = ReportLine(" %s \t %s \t %s \t %s \t %s \t %s\r\n", sBullet.c_str(), CsvText(sSerial).c_str(),
                       CsvText(item.m_sDescription).c_str(), sVersion.empty() ? " " : CsvText(sVersion).c_str(),
                       sStatus.c_str(), sSummary.c_str());
}

// Six blank columns put the set under its own captions: in HTML one cell spanning 6 plus four
// cells makes ten, and in text six blank fields come before the bullet.
void FormatBackupStatusSetRow(std::string& sLine, const CustomerBackupStatusList& item, bool bHtml)
{
    using namespace backupstatusreport;
    const std::string sBullet = GetStatusBullet(item, bHtml);
    std::string sDate;
    std::string sCompletion;
    GetBackupSetCompletion(item, sDate, sCompletion);
    if (bHtml) {
        // The tags are added after GetBackupSetCompletion has produced the plain texts, and the
        // text form never gets them.
        if (item.m_nStatusBits & kOldDate)
            sDate = "<b>" + sDate + "</b>";
        if (item.m_nStatusBits & kBoldCompletion)
            sCompletion = ReportLine("<b>%s</b>", sCompletion.c_str());
        sLine = ReportLine("<tr><td colspan=6>&nbsp;</td><td align='middle' width=16>%s</td><td>%s</td>"
                           "<td nowrap>%s</td><td>%s</td></tr>\r\n",
                           sBullet.c_str(), HtmlText(item.m_sSetName).c_str(), sDate.c_str(), sCompletion.c_str());
        return;
    }
    sLine = ReportLine(" \t \t \t \t \t \t %s \t %s \t %s \t %s\r\n", sBullet.c_str(), CsvText(item.m_sSetName).c_str(),
                       sDate.c_str(), sCompletion.c_str());
}

CBackupStatusReport::CBackupStatusReport(const ScheduledReportRow& row) : ReportGenerator(row) {}

CBackupStatusReport::~CBackupStatusReport() = default;

// Returns false with m_Error set when the status cannot be built, and true without writing a file
// when there is nothing to report. Otherwise the result is that of WriteReportFile.
bool CBackupStatusReport::Generate(std::vector<std::string>& paths)
{
    using namespace backupstatusreport;
    // The time is taken once, so the request and the period caption in the file speak of the same
    // moment.
    m_tPeriodEnd = Now();
    m_tPeriodStart = GetBackupStatusPeriodStart(m_Row.report_opt, m_tPeriodEnd);
    CustomerBackupStatusReq& header = m_Request.m_Header;
    // Starts from an empty header, because the selection below adds flags with |= and a repeated
    // call would otherwise keep those of the last run.
    header = CustomerBackupStatusReq();
    header.m_nReferenceTime = m_tPeriodStart;
    header.m_nField4 = m_tPeriodEnd;
    header.m_nFlags = GetBackupStatusRequestFlags(m_Row.report_opt);
    const std::string sId = std::to_string(m_Row.id);
    bool bAsk = true;
    // Selection 2 names clients, 1 names customer accounts and 0 sets flag 0x2 without naming
    // anyone. A single selected value goes into the request itself; for any other count the same
    // field carries this row's id, and a different flag (0x4000 or 0x2000) tells the two apart.
    switch (m_Row.selection) {
    case 2:
        if (m_Selections.size() == 1) {
            CopyRecordText(header.m_szBoxSerial, RecordFieldText(m_Selections[0].m_szBoxSerial));
            header.m_nFlags |= 0x8;
        } else {
            CopyRecordText(header.m_szBoxSerial, sId);
            header.m_nFlags |= 0x4000;
        }
        break;
    case 1:
        if (m_Selections.size() == 1) {
            CopyRecordText(header.m_szAccountNum, RecordFieldText(m_Selections[0].m_szAccountNum));
            header.m_nFlags |= 0x4;
        } else {
            CopyRecordText(header.m_szAccountNum, sId);
            header.m_nFlags |= 0x2000;
        }
        break;
    case 0: header.m_nFlags |= 0x2; break;
    // An unknown selection sends no request. The list then stays empty and Generate returns true
    // without a file.
    default: bAsk = false; break;
    }
    // Cleared even when no request follows, so that items of an earlier run cannot end up in this
    // report.
    m_Response.m_Items.clear();
    if (bAsk) {
        m_Response.m_Error = CApiError();
        BuildCustomerBackupStatus(m_Request, m_Response);
        // Either field being non-zero counts as a failure.
        if (m_Response.m_Error.m_nNumber != 0 || m_Response.m_Error.m_nType != 0) {
            m_Error = m_Response.m_Error;
            return false;
        }
    }
    // A client selection without items still gets a file, holding the headings and captions only.
    if (m_Row.selection != 2 && m_Response.m_Items.empty())
        return true;
    const bool bPerSet = (m_Row.report_opt & kPerSetView) != 0;
    return WriteReportFile(
        "RODOZIRIZ_REPORT_FILENAME_BACKUPSTATUS",
        [this, bPerSet](const std::string& sPath) { return bPerSet ? WriteMicroHtml(sPath) : WriteMacroHtml(sPath); },
        [this, bPerSet](const std::string& sPath) { return bPerSet ? WriteMicroCsv(sPath) : WriteMacroCsv(sPath); },
        paths);
}

// "Micro" is the per-set view and "Macro" the per-client view; the four wrappers only fix bPerSet.
bool CBackupStatusReport::WriteMicroHtml(const std::string& sPath) { return WriteHtml(sPath, true); }
bool CBackupStatusReport::WriteMacroHtml(const std::string& sPath) { return WriteHtml(sPath, false); }
bool CBackupStatusReport::WriteMicroCsv(const std::string& sPath) { return WriteCsv(sPath, true); }
bool CBackupStatusReport::WriteMacroCsv(const std::string& sPath) { return WriteCsv(sPath, false); }

// Writes the page from top to bottom. The table has ten columns per set and six per client, and
// the colspans of every row must add up to that number. A failed WriteText ends the method with
// false and the reason in m_Error.
bool CBackupStatusReport::WriteHtml(const std::string& sPath, bool bPerSet)
{
    using namespace backupstatusreport;
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    const std::string sTitle =
        ReportText(bPerSet ? "RODOZIRIZ_REPORT_BKUPSTATUS_MICRO_TITLE" : "RODOZIRIZ_REPORT_BKUPSTATUS_MACRO_TITLE");
    if (!WriteText(file, "<html>\r\n<head>\r\n", m_Error))
        return false;
    WriteStyleBlock(file, m_Error);
    if (!WriteText(file,
                   ReportLine("<title>%s</title>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
                              "charset=UTF-8\">\r\n</head>\r\n<body>\r\n",
                              sTitle.c_str()),
                   m_Error))
        return false;
    if (!bPerSet)
        WriteCompanyHeader(file, true, m_Error);
    if (!WriteText(file, ReportLine("<h1 align=center>%s</h1>\r\n", sTitle.c_str()), m_Error))
        return false;
    if (!WriteText(file,
                   ReportLine("<p align=right><b>%s (%s)</b>\r\n<br>%s</p>\r\n",
                              ReportText("RODOZIRIZ_REPORT_QVSYS_REPORT").c_str(), HtmlText(GetHostName()).c_str(),
                              TodayText().c_str()),
                   m_Error))
        return false;
    std::string sHead = ReportLine("%s<br>\r\n", GetReportingPeriodCaption(m_tPeriodStart, m_tPeriodEnd).c_str());
    sHead += ReportLine("<br>%s<br>\r\n", HtmlText(GetReportFilterCaption(*this, bPerSet)).c_str());
    if (bPerSet)
        sHead += ReportLine("<br>%s<br>\r\n", GetBackupSetFilterCaption(*this).c_str());
    sHead += "<table cellspacing=1 cellpadding=3 border=1 width='100%'>\r\n";
    if (!WriteText(file, sHead, m_Error))
        return false;
    const SCaptions c = Captions();
    // A client selection gives one flat list: the captions appear once at the top and customer
    // rows are dropped. Otherwise each customer row is followed by its own caption row.
    const bool bOneList = m_Row.selection == 2;
    std::string sCaptionRow;
    // The first caption spans the bullet and the client number. In the per-set view the set
    // caption likewise spans the set's bullet and name: 2+1+1+1+1+2+1+1 = 10.
    if (bOneList)
        sCaptionRow =
            bPerSet ? ReportLine("<tr><td colspan=2 class='lightgray-cell'>%s</td><td class='lightgray-cell'>%s</td>"
                                 "<td class='lightgray-cell'>%s</td><td class='lightgray-cell'>%s</td>"
                                 "<td class='lightgray-cell'>%s</td><td class='lightgray-cell' colspan=2>%s</td>"
                                 "<td class='lightgray-cell'>%s</td><td class='lightgray-cell'>%s</td></tr>\r\n",
                                 c.s[0].c_str(), c.s[1].c_str(), c.s[2].c_str(), c.s[3].c_str(), c.s[4].c_str(),
                                 c.s[5].c_str(), c.s[6].c_str(), c.s[7].c_str())
                    : ReportLine("<tr><td colspan=2 class='lightgray-cell'>%s</td><td class='lightgray-cell'>%s</td>"
                                 "<td class='lightgray-cell'>%s</td><td class='lightgray-cell'>%s</td>"
                                 "<td class='lightgray-cell'>%s</td></tr>\r\n",
                                 c.s[0].c_str(), c.s[1].c_str(), c.s[2].c_str(), c.s[3].c_str(), c.s[4].c_str());
    else
        sCaptionRow =
            bPerSet ? ReportLine("<tr><td colspan=2><b>%s</b></td><td><b>%s</b></td><td><b>%s</b></td>"
                                 "<td><b>%s</b></td><td><b>%s</b></td><td colspan=2><b>%s</b></td><td><b>%s</b></td>"
                                 "<td><b>%s</b></td></tr>\r\n",
                                 c.s[0].c_str(), c.s[1].c_str(), c.s[2].c_str(), c.s[3].c_str(), c.s[4].c_str(),
                                 c.s[5].c_str(), c.s[6].c_str(), c.s[7].c_str())
                    : ReportLine("<tr><td colspan=2><b>%s</b></td><td><b>%s</b></td><td><b>%s</b></td>"
                                 "<td><b>%s</b></td><td><b>%s</b></td></tr>\r\n",
                                 c.s[0].c_str(), c.s[1].c_str(), c.s[2].c_str(), c.s[3].c_str(), c.s[4].c_str());
    if (bOneList) {
        if (!WriteText(file, sCaptionRow, m_Error))
            return false;
    } else {
        const std::string sName = ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_CUSTOMERNAME");
        const std::string sSummary = ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_CUSTOMER_SUMMARY");
        // The two headings span 4+6 or 4+2 columns, in line with the customer rows below.
        const char* pszTop = bPerSet ? "<tr><th colspan=4 class='gray-cell'>%s</th><th colspan=6  "
                                       "class='gray-cell'>%s</th></tr>\r\n"
                                     : "<tr><th colspan=4 class='gray-cell'>%s</th><th colspan=2  "
                                       "class='gray-cell'>%s</th></tr>\r\n";
        if (!WriteText(file, ReportLine(pszTop, sName.c_str(), sSummary.c_str()), m_Error))
            return false;
    }
    std::string sLine;
    // sLine is reused for every item. Skipped items must use continue, or the line of the previous
    // item would be written again.
    for (const CustomerBackupStatusList& item : m_Response.m_Items) {
        if (item.m_nRowKind == kClientItem) {
            FormatBackupStatusClientRow(sLine, item, true, !bPerSet);
        } else if (item.m_nRowKind == kSetItem) {
            if (!bPerSet)
                continue;
            FormatBackupStatusSetRow(sLine, item, true);
        } else if (item.m_nRowKind == kCustomerItem) {
            if (bOneList)
                continue;
            const char* pszRow =
                bPerSet ? "<tr><th align='middle'  class='lightgray-cell'>%s</th><th colspan=3 align=left "
                          "class='lightgray-cell'>%s</th><th align=left colspan=6 class='lightgray-cell'>%s</th>"
                          "</tr>\r\n"
                        : "<tr><th align='middle' width=16 class='lightgray-cell'>%s</th><th colspan=3 align=left "
                          "class='lightgray-cell'>%s</th><th align=left colspan=2 class='lightgray-cell'>%s</th>"
                          "</tr>\r\n";
            // Row and captions are joined into one string, so a customer always comes with its
            // captions.
            sLine = ReportLine(pszRow, GetStatusBullet(item, true).c_str(), HtmlText(item.m_sCompanyName).c_str(),
                               GetCustomerRunSummaryText(item).c_str()) +
                    sCaptionRow;
        } else {
            continue;
        }
        if (!WriteText(file, sLine, m_Error))
            return false;
    }
    if (!WriteText(file, "</table>\r\n</body>\r\n</html>\r\n", m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}

// Text counterpart of WriteHtml with the same row rules; the fields are separated by tabs, not
// commas. In the per-client view the company header comes first, ahead of the title.
bool CBackupStatusReport::WriteCsv(const std::string& sPath, bool bPerSet)
{
    using namespace backupstatusreport;
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!bPerSet)
        WriteCompanyHeader(file, false, m_Error);
    const std::string sTitle =
        ReportText(bPerSet ? "RODOZIRIZ_REPORT_BKUPSTATUS_MICRO_TITLE" : "RODOZIRIZ_REPORT_BKUPSTATUS_MACRO_TITLE");
    std::string sHead = ReportLine("%s\r\n", sTitle.c_str());
    sHead += ReportLine("%s (%s)\r\n", ReportText("RODOZIRIZ_REPORT_QVSYS_REPORT").c_str(),
                        CsvText(GetHostName()).c_str());
    sHead += ReportLine("%s\r\n", TodayText().c_str());
    sHead += ReportLine("%s\r\n", GetReportingPeriodCaption(m_tPeriodStart, m_tPeriodEnd).c_str());
    sHead += ReportLine("%s\r\n", CsvText(GetReportFilterCaption(*this, false)).c_str());
    if (bPerSet)
        sHead += ReportLine("%s\r\n", GetBackupSetFilterCaption(*this).c_str());
    if (!WriteText(file, sHead, m_Error))
        return false;
    const SCaptions c = Captions();
    const bool bOneList = m_Row.selection == 2;
    // The leading blank field stands over the client's bullet. The per-set header has a second
    // blank one ahead of the set caption for the set's bullet, which gives ten fields as in
    // FormatBackupStatusSetRow.
    const std::string sHeader =
        bPerSet ? ReportLine(" \t %s \t %s \t %s \t %s \t %s \t  \t %s \t %s \t %s \r\n", c.s[0].c_str(),
                             c.s[1].c_str(), c.s[2].c_str(), c.s[3].c_str(), c.s[4].c_str(), c.s[5].c_str(),
                             c.s[6].c_str(), c.s[7].c_str())
                : ReportLine(bOneList ? "  \t %s \t %s \t %s \t %s \t %s \r\n" : "   \t %s \t %s \t %s \t %s \t %s \r\n",
                             c.s[0].c_str(), c.s[1].c_str(), c.s[2].c_str(), c.s[3].c_str(), c.s[4].c_str());
    // Written here for the flat list only; in the other case it is appended to each customer
    // block.
    if (bOneList && !WriteText(file, sHeader, m_Error))
        return false;
    const std::string sName = ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_CUSTOMERNAME");
    const std::string sSummary = ReportText("RODOZIRIZ_REPORT_BKUPSTATUS_CUSTOMER_SUMMARY");
    std::string sLine;
    for (const CustomerBackupStatusList& item : m_Response.m_Items) {
        if (item.m_nRowKind == kClientItem) {
            FormatBackupStatusClientRow(sLine, item, false, !bPerSet);
        } else if (item.m_nRowKind == kSetItem) {
            if (!bPerSet)
                continue;
            FormatBackupStatusSetRow(sLine, item, false);
        } else if (item.m_nRowKind == kCustomerItem) {
            if (bOneList)
                continue;
            // A customer takes three lines: bullet, name and summary. In the per-client view blank
            // lines set it apart from the block before.
            const char* pszFormat =
                bPerSet ? "%s\r\n%s: \t %s\r\n%s: \t %s\r\n" : "\r\n\r\n%s\r\n%s: \t %s \r\n%s: \t %s \r\n";
            sLine = ReportLine(pszFormat, GetStatusBullet(item, false).c_str(), sName.c_str(),
                               CsvText(item.m_sCompanyName).c_str(), sSummary.c_str(),
                               GetCustomerRunSummaryText(item).c_str()) +
                    sHeader;
        } else {
            continue;
        }
        if (!WriteText(file, sLine, m_Error))
            return false;
    }
    return FinishReportFile(file, m_Error);
}
