#include "qvsystem/reports/destructioncertreport.h"

#include <algorithm>
#include <utility>

#include "qvlocale/keyerror.h"
#include "qvsystem/operator/archiving/operzekreport.h"
#include "qvsystem/reports/reporttext.h"
#include "qvsystem/shared/textformat.h"
#include "serv/clnt/recordtext.h"
#include "system/streams/filestream.h"
#include "util/localdate.h"

namespace destructioncertreport {

constexpr int32_t kReportErrorType = 0x301;
constexpr int64_t kThisMonth = 0x20;
constexpr int64_t kLastMonth = 0x40;

const char kH1[] =
    "<fieldset width=96%%>\r\n    <legend>%s</legend>\r\n    <table width=95%%>\r\n        <tr><td nowrap "
    "width=30%%><b>%s</b></td><td><b>%s</b></td></tr>\r\n        <tr><td nowrap nowrap>%s</td><td>%s</td></tr>\r\n "
    "       <tr><td nowrap>%s</td><td>%s</td></tr>\r\n        <tr><td nowrap>%s</td><td>%s</td></tr>\r\n    "
    "</table>\r\n</fieldset>\r\n<br><br>\r\n";
const char kH2[] =
    "<fieldset width=96%%>\r\n    <legend>%s</legend>\r\n    <table width=95%%>\r\n        <tr><td nowrap "
    "width=30%%>%s</td><td>%s</td></tr>\r\n        <tr><td nowrap>%s</td><td>%s</td></tr>\r\n        <tr><td "
    "nowrap>%s</td><td>%s</td></tr>\r\n        <tr><td nowrap>%s</td><td>%s</td></tr>\r\n        <tr><td "
    "nowrap>%s</td><td>%s</td></tr>\r\n    </table>\r\n</fieldset>\r\n<br><br>\r\n";
const char kH3[] =
    "<fieldset width=96%%>\r\n    <legend>%s</legend>\r\n    <table width=95%%>\r\n        <tr><td  nowrap "
    "width=30%%>%s</td><td>%s</td></tr>\r\n        <tr><td nowrap>%s</td><td>%s</td></tr>\r\n        <tr><td "
    "nowrap>%s</td><td>%s</td></tr>\r\n        <tr><td nowrap>%s</td><td>%s</td></tr>\r\n    "
    "</table>\r\n</fieldset>\r\n<br><br>\r\n";
const char kH4[] =
    "<fieldset width=96%%>\r\n    <legend>%s</legend>\r\n    <table width=95%%>\r\n        <tr><td width=30%% "
    "nowrap>%s</td><td>%s</td></tr>\r\n        <tr><td nowrap>%s</td><td>%s</td></tr>\r\n        <tr><td "
    "nowrap>%s</td><td>%s</td></tr>\r\n%s    </table>\r\n</fieldset>\r\n<br><br>\r\n";
const char kH5[] =
    "<fieldset width=96%%>\r\n    <legend>%s</legend>\r\n    <table width=95%%>\r\n        <tr><td width=30%% "
    "nowrap>%s</td><td>%s</td></tr>\r\n        <tr><td nowrap>%s</td><td>%s</td></tr>\r\n        <tr><td "
    "nowrap>%s</td><td>%s</td></tr>\r\n        <tr><td nowrap>%s</td><td>%s</td></tr>\r\n%s    "
    "</table>\r\n</fieldset>\r\n<br><br>\r\n";
const char kH6[] =
    "<fieldset width=96%%>\r\n    <legend>%s</legend>\r\n    <table width=95%%>\r\n        <tr><td width=30%% "
    "nowrap>%s</td><td>%s</td></tr>\r\n        <tr><td nowrap>%s</td><td>%s</td></tr>\r\n        <tr><td "
    "nowrap>%s</td><td>%s</td></tr>\r\n        <tr><td nowrap>%s</td><td>%s</td></tr>\r\n        <tr><td "
    "nowrap>%s</td><td>%s</td></tr>\r\n%s    </table>\r\n</fieldset>\r\n<br><br>\r\n";
const char kH7[] = "        <tr><td nowrap>%s</td><td>%s</td></tr>\r\n";

const char kT1[] = "%s\r\n    %s        \t %s \r\n    %s             \t %s \r\n    %s           \t %s \r\n    %s    "
                   "  \t %s \r\n\r\n";
const char kT2[] = "%s \r\n    %s            \t %s \r\n    %s               \t %s \r\n    %s               \t %s "
                   "\r\n    %s             \t %s \r\n    %s              \t %s \r\n\r\n";
const char kT3[] = "%s \r\n    %s      \t %s \r\n    %s      \t %s \r\n    %s      \t %s \r\n    %s      \t %s "
                   "\r\n\r\n";
const char kT4[] = "%s \r\n    %s            \t %s \r\n    %s             \t %s \r\n    %s            \t %s \r\n";
const char kT5[] = "%s \r\n    %s            \t %s \r\n    %s             \t %s \r\n    %s            \t %s \r\n    "
                   "%s            \t %s \r\n";
const char kT6[] = "%s \r\n    %s            \t %s \r\n    %s             \t %s \r\n    %s           \t %s \r\n    "
                   "%s           \t %s \r\n    %s          \t %s \r\n";
const char kT7[] = "    %s            \t %s \r\n\r\n";
const char kNoBlock[] = " --- \r\n";

// A format of %s and %% only, filled in order: printf's result without
// its limits (a value of any length).
std::string Fill(const char* pszFormat, const std::vector<std::string>& args)
{
    std::string s;
    size_t nArg = 0;
    for (const char* p = pszFormat; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (nArg < args.size())
                s += args[nArg];
            ++nArg;
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            s += '%';
            ++p;
        } else {
            s += *p;
        }
    }
    return s;
}

// A translated text with sValue as its one argument, formatted as the
// catalogue's other texts are (a doubled quote is one quote).
std::string WithArgument(const char* pszKey, const std::string& sValue)
{
    return CTranslatedLocalizedString(pszKey, CFormattableData(sValue.c_str())).m_sText;
}

std::string Date(int64_t tTime, int nStyle)
{
    std::string s;
    FormatLocalizedDate(s, tTime, nStyle);
    return s;
}

std::string Number(double dValue, bool bHtml)
{
    std::string s;
    FormatLocalizedNumber(s, bHtml, 0, 0, dValue);
    return s;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// The texts of one certificate, escaped (HTML) or cleaned (CSV).
struct SCertificate {
    Rows certificate;           // destruction, package, creation, closing
    Rows set;                   // archiver, system, account, client, set
    Rows destruction;           // files, protected, stored, method
    Rows request;               // the type row first; empty: no block
    Rows confirmation;          // one row or none

    SCertificate(const ZekReportList& item, bool bHtml)
    {
        const auto text = [bHtml](const std::string& s) { return bHtml ? HtmlText(s) : CsvText(s); };
        const std::string sPrefix = item.m_sOrigin.empty() ? std::string() : item.m_sOrigin + ".";
        const auto qualified = [&](const std::string& s) { return text(sPrefix + s); };
        const int nDateStyle = bHtml ? DATE_STYLE_DATETIME : DATE_STYLE_DATE_ONLY;
        const std::string sClosing =
            item.m_nCloseTime < 1 ? std::string(bHtml ? "&nbsp;" : " ") : Date(item.m_nCloseTime, nDateStyle);
        certificate = {{ReportText("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCTION_TIME"), Date(item.m_nDestroyTime, nDateStyle)},
                       {ReportText("RODOZIRIZ_REPORT_ZEK_CERT_PACKAGE_NUM"),
                        Number(static_cast<double>(item.m_nPackage), bHtml)},
                       {ReportText("RODOZIRIZ_REPORT_ZEK_CERT_CREATION_TIME"), Date(item.m_nCreateTime, nDateStyle)},
                       {ReportText("RODOZIRIZ_REPORT_ZEK_CERT_CLOSING_TIME"), sClosing}};
        set = {{ReportText("RODOZIRIZ_REPORT_ZEK_CERT_ZEK_ARCHIVER"), text(item.m_sArchiveServer)},
               {ReportText("RODOZIRIZ_REPORT_ZEK_CERT_SYSTEM"), text(item.m_sSystem)},
               {ReportText("RODOZIRIZ_REPORT_ZEK_CERT_ACCOUNTNUM"), text(item.m_sAccountNum)},
               {ReportText("RODOZIRIZ_REPORT_ZEK_CERT_CLIENTNUM"), text(item.m_sBoxNumber)},
               {ReportText("RODOZIRIZ_REPORT_ZEK_CERT_SETNAME"), text(item.m_sSetName)}};
        destruction = {{ReportText("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCT_FILES"),
                        Number(static_cast<double>(item.m_nFiles), bHtml)},
                       {ReportText("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCT_PROTECTEDSIZE"),
                        Number(item.m_dProtectedSize, bHtml)},
                       {ReportText("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCT_QVSIZE"), Number(item.m_dStoredSize, bHtml)},
                       {ReportText("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCT_DESTRUCTION_TYPE"),
                        GetDestructionMethodCaption(item.m_nDestroyType)}};

        const std::string sRequester = ReportText("RODOZIRIZ_REPORT_ZEK_CERT_REQUESTED_BY_USER");
        const std::string sRule = ReportText("RODOZIRIZ_REPORT_ZEK_CERT_RETENTION_RULE");
        const std::string sTask = ReportText("RODOZIRIZ_REPORT_ZEK_CERT_TASKNAME");
        const std::string sTriggered = ReportText("RODOZIRIZ_REPORT_ZEK_CERT_TRIGGERED_BY");
        const std::string sSchedule =
            WithArgument("RODOZIRIZ_REPORT_ZEK_CERT_TRIGGERED_BY_SCHEDULE", qualified(item.m_sScheduleName));
        const auto kind = [](const char* pszKey) {
            return std::make_pair(ReportText("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCT_REQUEST_TYPE"), ReportText(pszKey));
        };
        switch (static_cast<int32_t>(item.m_nRequestType)) {
        case 1:
            request = {kind("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCT_CUSTOMER_REQUEST"),
                       {ReportText("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCT_REQUEST_BY"), text(item.m_sRequester)},
                       {ReportText("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCT_REQUEST_PHONE"), text(item.m_sRequesterPhone)},
                       {ReportText("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCT_REQUEST_REASON"), text(item.m_sReason)},
                       {sRequester, qualified(item.m_sRequestUser)}};
            break;
        case 2:
            request = {kind("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCTION_TASK"),
                       {sTask, text(item.m_sTaskName)},
                       {sTriggered, item.m_sScheduleName.empty()
                                        ? WithArgument("RODOZIRIZ_REPORT_ZEK_CERT_TRIGGERED_BY_USER",
                                                       text(item.m_sReason))
                                        : sSchedule}};
            break;
        case 3:
            request = {kind("RODOZIRIZ_REPORT_ZEK_CERT_ONDEMAND_RETENTION"),
                       {sRule, qualified(item.m_sRetentionRule)},
                       {sRequester, qualified(item.m_sRequestUser)}};
            break;
        case 4:
            request = {kind("RODOZIRIZ_REPORT_ZEK_CERT_ONDEMAND_RETENTION_TASK"),
                       {sRule, qualified(item.m_sRetentionRule)},
                       {sTask, qualified(item.m_sTaskName)},
                       {sRequester, qualified(item.m_sRequestUser)}};
            break;
        case 5:
            request = {kind("RODOZIRIZ_REPORT_ZEK_CERT_SCHEDULED_RETENTION_TASK"),
                       {sRule, qualified(item.m_sRetentionRule)},
                       {sTask, qualified(item.m_sTaskName)},
                       {sTriggered, sSchedule}};
            break;
        default: break;
        }
        if (static_cast<int32_t>(item.m_nConfirmKind) == 1)
            confirmation = {{ReportText("RODOZIRIZ_REPORT_ZEK_CERT_CONFIRMED_BY"), text(item.m_sConfirmUser)}};
        else if (static_cast<int32_t>(item.m_nConfirmKind) == 2)
            confirmation = {{ReportText("RODOZIRIZ_REPORT_ZEK_CERT_AUTOCONFIRMED_BY"),
                             ReportText("RODOZIRIZ_REPORT_ZEK_CERT_RETENTION") + " " +
                                 text("\"" + item.m_sConfirmRetention + "\"") + " "}};
    }
};

// The legend and the rows' captions and values, in the formats' order.
std::vector<std::string> Args(const std::string& sLegend, const Rows& rows)
{
    std::vector<std::string> args = {sLegend};
    for (const auto& [sCaption, sValue] : rows) {
        args.push_back(sCaption);
        args.push_back(sValue);
    }
    return args;
}

} // namespace destructioncertreport

std::string GetDestructionMethodCaption(int64_t nCode)
{
    const int32_t nCode32 = static_cast<int32_t>(nCode);
    const bool bSelective = nCode32 >= 100;
    switch (bSelective ? nCode32 - 100 : nCode32) {
    case 0: return ReportText("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCT_SIMPLE") + (bSelective ? " (Selective)" : "");
    case 1: return ReportText("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCT_RANDOM") + (bSelective ? " (Selective)" : "");
    case 2: return ReportText("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCT_RAND_INV") + (bSelective ? " (Selective)" : "");
    default: return std::string();
    }
}

CZekDestructionCertReport::CZekDestructionCertReport(const ScheduledReportRow& row) : ReportGenerator(row) {}

CZekDestructionCertReport::~CZekDestructionCertReport() = default;

bool CZekDestructionCertReport::Collect(std::vector<ZekReportList>& certificates)
{
    m_Response.m_Items.clear();
    m_Response.m_Error = CApiError();
    const int nResult = OperOnZekReport(nullptr, nullptr, &m_Request, &m_Response, 0);
    if (m_Response.m_Error.m_nNumber != 0) {
        m_Error = m_Response.m_Error;
        return false;
    }
    if (nResult != 0) {
        SetKeyError(m_Error, destructioncertreport::kReportErrorType, "QVERR_INVALID_OPERATION");
        return false;
    }
    for (const ZekReportList& item : m_Response.m_Items)
        certificates.push_back(item);
    return true;
}

bool CZekDestructionCertReport::Generate(std::vector<std::string>& paths)
{
    using namespace destructioncertreport;
    const int64_t tNow = Now();
    if (m_Row.report_opt & kThisMonth) {
        m_tFrom = GetMonthStart(tNow, 0);
        m_tTo = tNow;
    } else if (m_Row.report_opt & kLastMonth) {
        m_tFrom = GetMonthStart(tNow, -1);
        m_tTo = GetMonthStart(tNow, 0) - 1;
    } else {
        SetKeyError(m_Error, kReportErrorType, "QVERR_REPORT_PERIOD_MISSING", m_Row.id);
        return false;
    }
    m_Request.m_Header.m_nFromTime = m_tFrom;
    m_Request.m_Header.m_nToTime = m_tTo;
    std::vector<ZekReportList> certificates;
    if (m_Row.selection == 0) {
        m_Request.m_Header.m_szAccountNum[0] = '\0';
        m_Request.m_Header.m_szBoxSerial[0] = '\0';
        if (!Collect(certificates))
            return false;
    } else {
        for (const ScheduledReportSelectionList& entry : m_Selections) {
            CopyRecordText(m_Request.m_Header.m_szAccountNum, RecordFieldText(entry.m_szAccountNum));
            CopyRecordText(m_Request.m_Header.m_szBoxSerial, RecordFieldText(entry.m_szBoxSerial));
            if (!Collect(certificates))
                return false;
        }
        // Equal times keep the order of the entries.
        std::stable_sort(certificates.begin(), certificates.end(),
                         [](const ZekReportList& a, const ZekReportList& b) {
                             return a.m_nDestroyTime < b.m_nDestroyTime;
                         });
    }
    m_Response.m_Items.clear();
    for (const ZekReportList& item : certificates)
        m_Response.m_Items.push_back(item);
    if (m_Response.m_Items.empty())
        return true;
    return WriteReportFile(
        "RODOZIRIZ_REPORT_FILENAME_ZEKDESTRUCTIONCERTIFICATE",
        [this](const std::string& sPath) { return WriteHtml(sPath); },
        [this](const std::string& sPath) { return WriteCsv(sPath); }, paths);
}

bool CZekDestructionCertReport::WriteHtml(const std::string& sPath)
{
    using namespace destructioncertreport;
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error) || !WriteText(file, "<html>\r\n<head>\r\n", m_Error))
        return false;
    WriteStyleBlock(file, m_Error);
    const std::string sTitle = ReportText("RODOZIRIZ_REPORT_ZEK_CERT_TITLE");
    const std::string sReport = ReportText("RODOZIRIZ_REPORT_QVSYS_REPORT");
    const auto reportLine = [&] {
        return ReportLine("<p align=right><b>%s (%s)</b>\r\n<br>%s</p>\r\n", sReport.c_str(),
                          HtmlText(GetHostName()).c_str(), TodayText().c_str());
    };
    std::string sText = ReportLine("<title>%s</title>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
                                   "charset=UTF-8\">\r\n</head>\r\n<body>\r\n",
                                   sTitle.c_str());
    sText += ReportLine("<h1 align=center>%s</h1>\r\n", sTitle.c_str()) + reportLine();
    sText += ReportLine("%s<br><br>\r\n", GetReportingPeriodCaption(m_tFrom, m_tTo).c_str());
    sText += ReportLine("%s<br><hr><br>\r\n\r\n", HtmlText(GetReportFilterCaption(*this, false)).c_str());
    if (!WriteText(file, sText, m_Error))
        return false;
    const std::string sPurpose = ReportText("RODOZIRIZ_REPORT_ZEK_CERT_PURPOSE");
    const std::string sRequest = ReportText("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCT_DESTRUCTION_REQUEST");
    for (const ZekReportList& item : m_Response.m_Items) {
        const SCertificate c(item, true);
        WriteText(file, "<p style=\"page-break-before:always\">\r\n", m_Error);
        WriteCompanyHeader(file, true, m_Error);
        sText = ReportLine("<h1 align=right>%s</h1>\r\n", sTitle.c_str()) + reportLine();
        sText += "<table cellspacing=0 cellpadding=2 width=100%>\r\n<tr><td><br><br>\r\n";
        sText += Fill(kH1, Args(sTitle, c.certificate));
        sText += Fill(kH2, Args(ReportText("RODOZIRIZ_REPORT_ZEK_CERT_SET_INFO"), c.set));
        sText += Fill(kH3, Args(ReportText("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCT_DESTRUCTION_INFO"), c.destruction));
        if (c.request.empty()) {
            sText += kNoBlock;
        } else {
            std::vector<std::string> args = Args(sRequest, c.request);
            args.push_back(c.confirmation.empty()
                               ? std::string()
                               : Fill(kH7, {c.confirmation[0].first, c.confirmation[0].second}));
            sText += Fill(c.request.size() == 3 ? kH4 : c.request.size() == 4 ? kH5 : kH6, args);
        }
        sText += ReportLine("<p align=center>%s</p>\r\n", sPurpose.c_str());
        sText += "</td></tr>\r\n</table>\r\n<br><hr><br>\r\n";
        if (!WriteText(file, sText, m_Error))
            return false;
    }
    if (!WriteText(file, "</body>\r\n</html>\r\n", m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}

bool CZekDestructionCertReport::WriteCsv(const std::string& sPath)
{
    using namespace destructioncertreport;
    CQvBinaryFileStream file;
    const std::string sTitle = ReportText("RODOZIRIZ_REPORT_ZEK_CERT_TITLE");
    if (!OpenReportFile(file, sPath, m_Error) || !WriteCsvHead(file, sTitle, m_Error))
        return false;
    std::string sText = ReportLine("%s\r\n\r\n\r\n", GetReportingPeriodCaption(m_tFrom, m_tTo).c_str());
    sText += ReportLine("%s\r\n\r\n", CsvText(GetReportFilterCaption(*this, false)).c_str());
    if (!WriteText(file, sText, m_Error))
        return false;
    const std::string sPurpose = ReportText("RODOZIRIZ_REPORT_ZEK_CERT_PURPOSE");
    const std::string sRequest = ReportText("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCT_DESTRUCTION_REQUEST");
    for (const ZekReportList& item : m_Response.m_Items) {
        const SCertificate c(item, false);
        sText = Fill(kT1, Args(sTitle, c.certificate));
        sText += Fill(kT2, Args(ReportText("RODOZIRIZ_REPORT_ZEK_CERT_SET_INFO"), c.set));
        sText += Fill(kT3, Args(ReportText("RODOZIRIZ_REPORT_ZEK_CERT_DESTRUCT_DESTRUCTION_INFO"), c.destruction));
        if (c.request.empty())
            sText += kNoBlock;
        else
            sText += Fill(c.request.size() == 3 ? kT4 : c.request.size() == 4 ? kT5 : kT6, Args(sRequest, c.request));
        sText += c.confirmation.empty() ? std::string(kNoBlock)
                                        : Fill(kT7, {c.confirmation[0].first, c.confirmation[0].second});
        sText += ReportLine("%s\r\n", sPurpose.c_str()) + "\r\n\r\n\r\n";
        if (!WriteText(file, sText, m_Error))
            return false;
    }
    return FinishReportFile(file, m_Error);
}
