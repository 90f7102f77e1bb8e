/*
 * Builds the strings that report writers put together: formatted lines, escaped cell texts and
 * translated captions. The caption functions take their words from ReportText, which looks a key
 * up in the current language, and add dates or selected numbers to them. The HTML and angle
 * escaping build the result in a new string and swap it in. FormatCompanyCityLine is the one
 * function here that queries the database, and GetMonthStart the one that does calendar
 * arithmetic.
 */
#include "qvsystem/reports/reporttext.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/shared/textformat.h"
#include "serv/clnt/recordtext.h"

namespace reporttext {

// Replaces every sFrom in the text by sTo, left to right.
void ReplaceAll(std::string& sText, char cFrom, const char* pszTo)
{
    // The result goes into a new string, so the text put in is not searched again, even if it
    // holds cFrom itself.
    std::string sOut;
    sOut.reserve(sText.size());
    for (const char c : sText) {
        if (c == cFrom)
            sOut += pszTo;
        else
            sOut += c;
    }
    sText.swap(sOut);
}

struct SOrderCaption {
    int nCode;
    const char* pszKey;
};

// The table is searched by code and not indexed by it, so the gap from 7 to 11 needs no entries.
constexpr SOrderCaption kOrderCaptions[] = {
    {0, "RODOZIRIZ_REPORT_ORDER_BY_CLIENTNO"},
    {1, "RODOZIRIZ_REPORT_ORDER_BY_CUSTOMERNAME"},
    {2, "RODOZIRIZ_REPORT_ORDER_BY_PROTECTEDSIZE"},
    {3, "RODOZIRIZ_REPORT_ORDER_BY_STOREDSIZE"},
    {4, "RODOZIRIZ_REPORT_ORDER_BY_CLIENT_CREATEDATE"},
    {5, "RODOZIRIZ_REPORT_ORDER_BY_CUSTOMERNAME_CLIENTNO"},
    {6, "RODOZIRIZ_REPORT_ORDER_BY_ACCOUNTNUM"},
    {12, "RODOZIRIZ_REPORT_ORDER_BY_LOCAL_UPDATE"},
    {13, "RODOZIRIZ_REPORT_ORDER_BY_LOCAL_QUOTA"},
    {14, "RODOZIRIZ_REPORT_ORDER_BY_LOCAL_USED"},
    {15, "RODOZIRIZ_REPORT_ORDER_BY_VUV_LOCAL_QUOTA"},
    {16, "RODOZIRIZ_REPORT_ORDER_BY_VUV_LOCAL_USED"},
    {17, "RODOZIRIZ_REPORT_ORDER_BY_VUV_REMOTE_QUOTA"},
    {18, "RODOZIRIZ_REPORT_ORDER_BY_VUV_REMOTE_USED"},
    {19, "RODOZIRIZ_REPORT_ORDER_BY_VUV_LOCAL_UPDATE"},
};

constexpr size_t kFilterCaptionLimit = 100;

} // namespace reporttext

std::string ReportLine(const char* pszFormat, ...)
{
    char szShort[512];
    va_list args;
    va_start(args, pszFormat);
    // The first vsnprintf uses up args; a second pass over the same arguments needs its own copy,
    // made before that call.
    va_list again;
    va_copy(again, args);
    const int nLength = std::vsnprintf(szShort, sizeof szShort, pszFormat, args);
    va_end(args);
    std::string sLine;
    // A negative length is a formatting error and gives an empty line. The copy has to be ended on
    // this path too.
    if (nLength < 0) {
        va_end(again);
        return sLine;
    }
    // The length leaves out the terminating zero: 511 characters still fit into the 512 bytes, 512
    // do not and are formatted again.
    if (static_cast<size_t>(nLength) < sizeof szShort) {
        sLine.assign(szShort, static_cast<size_t>(nLength));
    } else {
        // One byte more for the zero that vsnprintf writes; the resize after the call takes it off
        // again.
        sLine.resize(static_cast<size_t>(nLength) + 1);
        std::vsnprintf(sLine.data(), sLine.size(), pszFormat, again);
        sLine.resize(static_cast<size_t>(nLength));
    }
    va_end(again);
    return sLine;
}

std::string ReportText(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_sText;
}

std::string HtmlNumberedHeaderRow(const std::vector<std::string>& captions)
{
    std::string sRow = "<tr><th class='gray-cell'>&nbsp;</th>";
    for (const std::string& sCaption : captions)
        sRow += "<th class='gray-cell'>" + sCaption + "</th>";
    return sRow + "</tr>\r\n";
}

void EscapeHtml(std::string& sText)
{
    if (sText.find_first_of("&<>\"'") == std::string::npos)
        return;
    std::string sOut;
    sOut.reserve(sText.size() + 16);
    // Each character is looked at once, so the ampersand of an inserted entity is not escaped
    // again. A second call on the same text would do that, so a text may pass here only once.
    for (const char c : sText) {
        switch (c) {
        case '&': sOut += "&amp;"; break;
        case '<': sOut += "&lt;"; break;
        case '>': sOut += "&gt;"; break;
        case '"': sOut += "&quot;"; break;
        case '\'': sOut += "&#39;"; break;
        default: sOut += c;
        }
    }
    sText.swap(sOut);
}

std::string HtmlText(std::string sText)
{
    EscapeHtml(sText);
    return sText;
}

void EscapeAngles(std::string& sText)
{
    // Neither inserted text holds an angle bracket, so the second replacement leaves the result of
    // the first alone. Ampersands stay as they are, unlike in EscapeHtml.
    reporttext::ReplaceAll(sText, '<', "&lt;");
    reporttext::ReplaceAll(sText, '>', "&gt;");
}

std::string CsvText(std::string sText)
{
    // One byte is exchanged for one blank, so the length stays the same and a CR LF pair becomes
    // two blanks.
    for (char& c : sText)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return sText;
}

std::string FormatCompanyCityLine(const std::string& sCity, const std::string& sState,
                                  const std::string& sPostalCode, const std::string& sCountry)
{
    std::string sCode;
    ApiPreparedStatement query;
    query.m_sSQL = "select country_code from countries where country_name=:CountryName";
    query.SetString(":CountryName", sCountry);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        LogApiError(error, "", 0, "");
    else if (rows->Next() == 0)
        sCode = sysdb::ColumnText(*rows, 0);
    else
        sCode = sCountry;
    // The code decides only the layout; the country is printed by name. "DEU" gives "10115
    // Berlin", any other code, also the empty one after a failed query, gives "Austin, TX 78701".
    std::string sLine = sCode == "DEU" ? sPostalCode + " " + sCity : sCity + ", " + sState + " " + sPostalCode;
    return sLine + ", " + sCountry;
}

std::string GetReportOrderByCaption(int nOrderCode)
{
    for (const reporttext::SOrderCaption& caption : reporttext::kOrderCaptions)
        if (caption.nCode == nOrderCode)
            return ReportText(caption.pszKey);
    return std::string();
}

std::string GetReportFilterCaption(int64_t nSelection, const std::vector<ScheduledReportSelectionList>& selections,
                                   bool bCustomers)
{
    if (nSelection != 1 && nSelection != 2)
        return ReportText(bCustomers ? "RODOZIRIZ_REPORT_FILTER_ALL_CUSTOMERS" : "RODOZIRIZ_REPORT_FILTER_ALL_CLIENTS");
    std::string sCaption =
        ReportText(nSelection == 1 ? "RODOZIRIZ_REPORT_FILTER_ACCOUNT" : "RODOZIRIZ_REPORT_FILTER_CLIENT");
    bool bFirst = true;
    for (const ScheduledReportSelectionList& item : selections) {
        // Tested before an item is added, so the dots appear only when an item is really left out.
        // With a caption of 20 bytes and numbers of 10, eight items make 107 bytes and the ninth
        // becomes the dots.
        if (sCaption.size() > reporttext::kFilterCaptionLimit) {
            sCaption += ",...";
            break;
        }
        if (!bFirst)
            sCaption += ",";
        bFirst = false;
        sCaption += nSelection == 1 ? RecordFieldText(item.m_szAccountNum) : RecordFieldText(item.m_szBoxSerial);
    }
    return sCaption;
}

std::string GetReportingPeriodCaption(int64_t tFrom, int64_t tTo)
{
    std::string sFrom;
    std::string sTo;
    FormatLocalizedDate(sFrom, tFrom, DATE_STYLE_DATETIME);
    FormatLocalizedDate(sTo, tTo, DATE_STYLE_DATETIME);
    // Nothing is put between the caption and the first date, so the translated text has to bring
    // its own separator.
    return ReportText("RODOZIRIZ_REPORT_REPORTING_PERIOD") + sFrom + " - " + sTo;
}

int64_t GetMonthStart(int64_t tTime, int nOffset)
{
    const time_t t = static_cast<time_t>(tTime);
    struct tm local {};
    PlatformLocalTime(t, &local);
    local.tm_sec = 0;
    local.tm_min = 0;
    local.tm_hour = 1;
    // The day is set to 1 before the month moves: January 31 plus one month would otherwise be
    // February 31, which mktime carries into March.
    local.tm_mday = 1;
    local.tm_mon += nOffset;
    // December or January is set outright, which is right only for a step of one month. January
    // (0) with offset -1 gives -1 and so month 11 of the year before.
    if (local.tm_mon < 0) {
        local.tm_mon = 11;
        local.tm_year -= 1;
    } else if (local.tm_mon > 11) {
        local.tm_mon = 0;
        local.tm_year += 1;
    }
    // With -1 mktime finds out itself whether daylight saving time applies; the flag taken from
    // tTime may not hold in the other month.
    local.tm_isdst = -1;
    const time_t tMoved = QV_mktime(&local);
    struct tm start {};
    PlatformLocalTime(tMoved, &start);
    start.tm_sec = 0;
    start.tm_min = 0;
    start.tm_hour = 0;
    start.tm_mday = 1;
    start.tm_isdst = -1;
    return static_cast<int64_t>(QV_mktime(&start));
}
