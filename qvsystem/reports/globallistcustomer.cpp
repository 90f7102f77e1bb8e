/*
 * Writes every client from the operator side's customer list with its status and sizes, followed
 * by grand totals, as HTML or CSV. Generate has ListGlobalCustomerClients fill m_Response, which
 * both writers then read without changing, so it must run before them. For each item Cells makes
 * the display texts that the two formats share, using an SFormats that lives as long as one file
 * and caches the status texts. Totals adds up the raw byte counts separately. The native size
 * column depends on a setting that each writer reads once, at its start.
 */
#include "qvsystem/reports/globallistcustomer.h"

#include <map>
#include <utility>
#include <vector>

#include "qvsystem/operator/clients/operclientlists.h"
#include "qvsystem/reports/reporttext.h"
#include "qvsystem/shared/textformat.h"
#include "serv/clnt/recordtext.h"
#include "system/streams/filestream.h"
#include "util/configids.h"
#include "util/settings.h"

namespace globallistcustomer {

// The list holds sizes in bytes; 5242880 / 1048576 is shown as 5.
constexpr double kMegabyte = 1048576.0;
constexpr int kSharedFlag = 0x20;
constexpr int kLockedFlag = 0x80;

// What a file formats row by row, made once per file: the size format
// (whole megabytes, grouped in HTML) and the status texts met so far.
struct SFormats {
    // Both decimal limits are 0, hence whole megabytes. The HTML writer passes true for the
    // grouping, the CSV writer false, so the two cannot share one object.
    explicit SFormats(bool bGrouping) : sizes(bGrouping, 0, 0) {}

    std::string Megabytes(double dBytes) const
    {
        std::string s;
        sizes.Format(s, dBytes / kMegabyte);
        return s;
    }
    // Looks the text up by status and flags and builds it on the first miss. The reference stays
    // valid while more texts are added, because std::map does not move its elements.
    const std::string& Status(int nStatus, int nFlags)
    {
        // The key takes the flags unmasked: 0x20 and 0x21 make two entries with the same text,
        // which costs a little memory but is never wrong.
        const auto key = std::make_pair(nStatus, nFlags);
        auto it = statuses.find(key);
        if (it == statuses.end())
            it = statuses.emplace(key, GetClientStatusCaption(nStatus, nFlags)).first;
        return it->second;
    }

    CLocalizedNumberFormat sizes;
    std::map<std::pair<int, int>, std::string> statuses;
};

// One client's cells, as both formats show them (the name unescaped; no
// creation date: empty).
struct SCells {
    std::string sSerial;
    std::string sCompany;
    std::string sCreated;
    std::string sStatus;
    std::string sProtected;
    std::string sStored;
    std::string sNative;
};

// formats is not const because Status may add to its cache. Texts are returned unescaped; the
// writers apply HtmlText or CsvText to the serial and the company name.
SCells Cells(const GlobalListCustomerList& item, SFormats& formats)
{
    SCells cells;
    cells.sSerial = RecordFieldText(item.m_szBoxSerial);
    cells.sCompany = RecordFieldText(item.m_szCompanyName);
    // A client without a creation date shows none, not the start of 1970.
    if (item.m_nCreationDate >= 1)
        FormatLocalizedDate(cells.sCreated, item.m_nCreationDate, DATE_STYLE_DATE_ONLY);
    cells.sStatus = formats.Status(item.m_nStatus, item.m_nFlags);
    cells.sProtected = formats.Megabytes(item.m_dProtectedSize);
    cells.sStored = formats.Megabytes(item.m_dStoredSize);
    cells.sNative = formats.Megabytes(item.m_dNativeSize);
    return cells;
}

struct STotals {
    double dProtected = 0;
    double dStored = 0;
    double dNative = 0;
};

// Adds bytes, not the rounded megabytes of the rows, so the total can differ from the sum of the
// figures shown: three clients of 0.4 MB show 0 each, while their total of 1.2 MB shows 1.
STotals Totals(const GlobalListCustomer_Response_Msg& response)
{
    STotals totals;
    for (const GlobalListCustomerList& item : response.m_Items) {
        totals.dProtected += item.m_dProtectedSize;
        totals.dStored += item.m_dStoredSize;
        totals.dNative += item.m_dNativeSize;
    }
    return totals;
}

bool ShowsNativeSize()
{
    return Settings().GetBool(configid::kNativeSizeSetting);
}

} // namespace globallistcustomer

// Example: status 2 with flags 0xA0 gives the suspended, shared and lockout texts joined by ",";
// status 9 with flags 0x80 gives the lockout text alone, with no comma in front.
std::string GetClientStatusCaption(int nStatus, int nFlags)
{
    std::string sCaption;
    switch (nStatus) {
    case 0:
    case 4: sCaption = ReportText("RODOZIRIZ_REPORT_BOX_STATUS_UNREGISTERED"); break;
    case 1: sCaption = ReportText("RODOZIRIZ_REPORT_BOX_STATUS_ACTIVE"); break;
    case 2: sCaption = ReportText("RODOZIRIZ_REPORT_BOX_STATUS_SUSPENDED"); break;
    case 3: sCaption = ReportText("RODOZIRIZ_REPORT_BOX_STATUS_DEACTIVATED"); break;
    // An unknown status adds nothing, but the flags below are still shown.
    default: break;
    }
    if (nFlags & globallistcustomer::kSharedFlag) {
        if (!sCaption.empty())
            sCaption += ",";
        sCaption += ReportText("RODOZIRIZ_REPORT_BOX_STATUS_SHARED");
    }
    if (nFlags & globallistcustomer::kLockedFlag) {
        if (!sCaption.empty())
            sCaption += ",";
        sCaption += ReportText("RODOZIRIZ_REPORT_BOX_STATUS_LOCKOUT");
    }
    return sCaption;
}

CGlobalListCustomer::CGlobalListCustomer(const ScheduledReportRow& row) : ReportGenerator(row) {}

CGlobalListCustomer::~CGlobalListCustomer() = default;

bool CGlobalListCustomer::Generate(std::vector<std::string>& paths)
{
    // The list arrives already in the order asked for; nothing is sorted here, and the line
    // numbers follow that order.
    if (!ListGlobalCustomerClients(m_Request, m_Response, static_cast<int>(m_Row.order_by),
                                   (m_Row.report_opt & 1) != 0)) {
        // The error comes back in the response, so it is copied to m_Error, where the report keeps
        // its own.
        m_Error = m_Response.m_Error;
        return false;
    }
    // An empty list is a success that leaves paths unchanged.
    if (m_Response.m_Items.empty())
        return true;
    return WriteReportFile(
        "RODOZIRIZ_REPORT_FILENAME_GLOBALLIST", [this](const std::string& sPath) { return WriteHtml(sPath); },
        [this](const std::string& sPath) { return WriteCsv(sPath); }, paths);
}

bool CGlobalListCustomer::WriteHtml(const std::string& sPath)
{
    using namespace globallistcustomer;
    // Read once, so that the header, the rows and the total line agree on the number of columns
    // even if the setting changes during the writing.
    const bool bNative = ShowsNativeSize();
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    const std::string sTitle = ReportText("RODOZIRIZ_REPORT_GLOBALLIST_TITLE");
    if (!WriteHtmlHead(file, sTitle, m_Error))
        return false;
    if (!WriteText(file, ReportLine("<br>%s<br>\r\n", GetReportOrderByCaption(static_cast<int>(m_Row.order_by)).c_str()),
                   m_Error))
        return false;
    if (!WriteText(file, "<table cellspacing=0 cellpadding=2 border=1 width=100%>\r\n", m_Error))
        return false;
    std::vector<std::string> captions;
    // The native size must stay last: without it the loop below simply stops after six captions.
    const char* kColumns[] = {"RODOZIRIZ_REPORT_GLOBALLIST_COLUMN_CLIENTNO",
                              "RODOZIRIZ_REPORT_GLOBALLIST_COLUMN_CUSTOMERNAME",
                              "RODOZIRIZ_REPORT_GLOBALLIST_COLUMN_CREATEDATE",
                              "RODOZIRIZ_REPORT_GLOBALLIST_COLUMN_STATUS",
                              "RODOZIRIZ_REPORT_GLOBALLIST_COLUMN_PROTECTEDSIZE",
                              "RODOZIRIZ_REPORT_GLOBALLIST_COLUMN_STOREDSIZE",
                              "RODOZIRIZ_REPORT_GLOBALLIST_COLUMN_NATIVESIZE"};
    for (size_t n = 0; n < (bNative ? 7u : 6u); ++n)
        captions.push_back(ReportText(kColumns[n]));
    if (!WriteText(file, HtmlNumberedHeaderRow(captions), m_Error))
        return false;
    SFormats formats(true);
    int nLine = 0;
    for (const GlobalListCustomerList& item : m_Response.m_Items) {
        const SCells cells = Cells(item, formats);
        std::string sRow = ReportLine(
            "<tr><td align=right>%d</td><td>%s</td><td>%s</td><td nowrap align=center>%s</td><td "
            "align=center>%s</td><td align=right>%s</td><td align=right>%s</td>",
            ++nLine, HtmlText(cells.sSerial).c_str(), HtmlText(cells.sCompany).c_str(),
            cells.sCreated.empty() ? "&nbsp;" : cells.sCreated.c_str(),
            cells.sStatus.c_str(), cells.sProtected.c_str(), cells.sStored.c_str());
        if (bNative)
            sRow += ReportLine("<td align=right>%s</td>", cells.sNative.c_str());
        sRow += "</tr>\r\n";
        if (!WriteText(file, sRow, m_Error))
            return false;
    }
    const STotals totals = Totals(m_Response);
    // The caption spans the five columns before the sizes: line number, client number, customer,
    // creation date and status. A new column in front of the sizes needs a larger colspan.
    std::string sTotal = ReportLine(
        "<tr><td colspan=5><b>%s</b></td><td align=right><b>%s</b></td><td align=right><b>%s</b></td>",
        ReportText("RODOZIRIZ_REPORT_GRANDTOTAL").c_str(), formats.Megabytes(totals.dProtected).c_str(),
        formats.Megabytes(totals.dStored).c_str());
    if (bNative)
        sTotal += ReportLine("<td align=right><b>%s</b></td>", formats.Megabytes(totals.dNative).c_str());
    sTotal += "</tr>\r\n";
    if (!WriteText(file, sTotal, m_Error))
        return false;
    if (!WriteText(file, "</table>\r\n</body>\r\n</html>\r\n", m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}

bool CGlobalListCustomer::WriteCsv(const std::string& sPath)
{
    using namespace globallistcustomer;
    const bool bNative = ShowsNativeSize();
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteCsvHead(file, ReportText("RODOZIRIZ_REPORT_GLOBALLIST_TITLE"), m_Error))
        return false;
    if (!WriteText(file, ReportLine("%s\r\n\r\n", GetReportOrderByCaption(static_cast<int>(m_Row.order_by)).c_str()),
                   m_Error))
        return false;
    // All seven captions are fetched, and the seventh is used only when the native size is shown.
    const std::string c[] = {ReportText("RODOZIRIZ_REPORT_GLOBALLIST_COLUMN_CLIENTNO"),
                             ReportText("RODOZIRIZ_REPORT_GLOBALLIST_COLUMN_CUSTOMERNAME"),
                             ReportText("RODOZIRIZ_REPORT_GLOBALLIST_COLUMN_CREATEDATE"),
                             ReportText("RODOZIRIZ_REPORT_GLOBALLIST_COLUMN_STATUS"),
                             ReportText("RODOZIRIZ_REPORT_GLOBALLIST_COLUMN_PROTECTEDSIZE"),
                             ReportText("RODOZIRIZ_REPORT_GLOBALLIST_COLUMN_STOREDSIZE"),
                             ReportText("RODOZIRIZ_REPORT_GLOBALLIST_COLUMN_NATIVESIZE")};
    // The format must match its arguments one for one, so there is a complete format for each of
    // the two layouts; the rows and the total line below do the same.
    const std::string sHeader =
        bNative ? ReportLine("    \t %s \t %s \t %s \t %s \t %s \t %s \t %s \r\n", c[0].c_str(), c[1].c_str(),
                             c[2].c_str(), c[3].c_str(), c[4].c_str(), c[5].c_str(), c[6].c_str())
                : ReportLine("    \t %s \t %s \t %s \t %s \t %s \t %s \r\n", c[0].c_str(), c[1].c_str(), c[2].c_str(),
                             c[3].c_str(), c[4].c_str(), c[5].c_str());
    if (!WriteText(file, sHeader, m_Error))
        return false;
    SFormats formats(false);
    int nLine = 0;
    for (const GlobalListCustomerList& item : m_Response.m_Items) {
        const SCells cells = Cells(item, formats);
        const std::string sSerial = CsvText(cells.sSerial);
        const std::string sCompany = CsvText(cells.sCompany);
        // Counted outside the conditional expression, so both layouts use the same number.
        ++nLine;
        const std::string sRow =
            bNative ? ReportLine("%d \t %s \t %s \t %s \t %s \t %s \t %s \t %s \r\n", nLine, sSerial.c_str(),
                                 sCompany.c_str(), cells.sCreated.c_str(), cells.sStatus.c_str(),
                                 cells.sProtected.c_str(), cells.sStored.c_str(), cells.sNative.c_str())
                    : ReportLine("%d \t %s \t %s \t %s \t %s \t %s \t %s \r\n", nLine, sSerial.c_str(),
                                 sCompany.c_str(), cells.sCreated.c_str(), cells.sStatus.c_str(),
                                 cells.sProtected.c_str(), cells.sStored.c_str());
        if (!WriteText(file, sRow, m_Error))
            return false;
    }
    const STotals totals = Totals(m_Response);
    const std::string sGrand = ReportText("RODOZIRIZ_REPORT_GRANDTOTAL");
    // The five tabs before the first size put the totals under the size columns, as a client row
    // also has five tabs before its protected size.
    const std::string sTotal =
        bNative ? ReportLine("%s \t    \t   \t   \t   \t %s \t %s \t %s \r\n", sGrand.c_str(),
                             formats.Megabytes(totals.dProtected).c_str(), formats.Megabytes(totals.dStored).c_str(),
                             formats.Megabytes(totals.dNative).c_str())
                : ReportLine("%s \t    \t   \t   \t   \t %s \t %s \r\n", sGrand.c_str(),
                             formats.Megabytes(totals.dProtected).c_str(), formats.Megabytes(totals.dStored).c_str());
    if (!WriteText(file, sTotal, m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}
