/*
 * Builds a table of clients and their sizes as HTML or CSV, with the columns that the bits of
 * report_opt select. Generate loads the clients into m_Response and hands the two writers to
 * WriteReportFile; a writer puts out the head, the captions and the header line, then WriteRows
 * adds the client lines and the totals. One column table drives header, rows and totals, which
 * keeps the cells of all lines in the same order. The line formatters read the options from m_Row,
 * and Generate may clear bits there, so it has to run before them.
 */
#include "qvsystem/reports/clientinforeport.h"

#include "qvsystem/operator/clients/operclientlists.h"
#include "qvsystem/reports/enabledtoolsreport.h"
#include "qvsystem/reports/reporttext.h"
#include "qvsystem/reports/storageusagereport.h"
#include "qvsystem/shared/textformat.h"
#include "serv/clnt/recordtext.h"
#include "system/streams/filestream.h"
#include "util/configids.h"
#include "util/localdate.h"
#include "util/settings.h"

namespace clientinforeport {

// Masks for report_opt. A clear bit 0 makes WriteRows leave out clients whose protected sizes are
// both zero.
constexpr int64_t kWithoutProtectedData = 1LL << 0;
constexpr int64_t kPreviousMonthEnd = 1LL << 27;
// Bits 9, 10 and 11 together are 0xE00, so one mask drops the native size, its average and its
// peak.
constexpr int64_t kNativeColumns = (1LL << 9) | (1LL << 10) | (1LL << 11);
// A flag of the request, not of report_opt: bit 27 there turns into the value 4 here.
constexpr int64_t kRequestPreviousMonthEnd = 4;

// The kind decides how a column gets its text, its HTML cell and its place in the totals. A new
// kind needs its own case in Value, or its cells stay empty; HtmlCell and the totals methods would
// treat it as plain text.
enum class Kind {
    ClientNumber,
    CompanyName,
    AccountNumber,
    Contact,
    Status,
    CreationDate,
    ServiceStart,
    ServiceEnd,
    Tools,
    Description,
    Sum,    // a size added up in the totals
    Single  // an average or peak: blank in the totals
};

struct SColumn {
    // The number of the bit, not a mask: 13 stands for 0x2000.
    int nBit;
    const char* pszCaption;
    Kind kind;
    // Points to the size field in the client record, so one expression reads it from a client or
    // from the sums. It is null for the text kinds; a Sum or Single column must set it, because
    // Value and the totals use it without a check.
    double ExportBoxInfoList::*pSize;
};

// The columns in the file's order (not the bits' order).
const SColumn kColumns[] = {
    {1, "QV_CLIENT_NUMBER", Kind::ClientNumber, nullptr},
    {2, "CUSTOMER_NAME", Kind::CompanyName, nullptr},
    {3, "ACCOUNT_NUMBER", Kind::AccountNumber, nullptr},
    {28, "RODOZIRIZ_REPORT_CONTACT", Kind::Contact, nullptr},
    {5, "STATUS", Kind::Status, nullptr},
    {6, "CREATION_DATE", Kind::CreationDate, nullptr},
    {7, "SERVICE_START_DATE", Kind::ServiceStart, nullptr},
    {8, "SERVICE_END_DATE", Kind::ServiceEnd, nullptr},
    {12, "TOOLS", Kind::Tools, nullptr},
    {29, "QV_CLIENT_DESCRIPTION", Kind::Description, nullptr},
    {13, "PROTECTED_SIZE_BYTES", Kind::Sum, &ExportBoxInfoList::m_dProtSize},
    {14, "STORED_SIZE_BYTES", Kind::Sum, &ExportBoxInfoList::m_dStoredSize},
    {15, "QV_SIZE_BYTES", Kind::Sum, &ExportBoxInfoList::m_dQvSize},
    {16, "LIBRARY_SIZE_BYTES", Kind::Sum, &ExportBoxInfoList::m_dLibSize},
    {17, "PROTECTED_SIZE_AVERAGE_BYTES", Kind::Single, &ExportBoxInfoList::m_dProtAvg},
    {18, "STORED_SIZE_AVERAGE_BYTES", Kind::Single, &ExportBoxInfoList::m_dQvAvg},
    {19, "PROTECTED_SIZE_PEAK_BYTES", Kind::Single, &ExportBoxInfoList::m_dProtMax},
    {20, "STORED_SIZE_PEAK_BYTES", Kind::Single, &ExportBoxInfoList::m_dQvMax},
    {9, "NATIVE_SIZE_BYTES", Kind::Sum, &ExportBoxInfoList::m_dNativeSize},
    {10, "NATIVE_SIZE_AVERAGE_BYTES", Kind::Single, &ExportBoxInfoList::m_dNativeAvg},
    {11, "NATIVE_SIZE_PEAK_BYTES", Kind::Single, &ExportBoxInfoList::m_dNativeMax},
    {21, "ZEK_PROTECTED_SIZE_BYTES", Kind::Sum, &ExportBoxInfoList::m_dZekProtSize},
    {22, "ZEK_STORED_SIZE_BYTES", Kind::Sum, &ExportBoxInfoList::m_dZekQvSize},
    {23, "ZEK_PROTECTED_SIZE_AVERAGE_BYTES", Kind::Single, &ExportBoxInfoList::m_dZekProtSizeAvg},
    {24, "ZEK_STORED_SIZE_AVERAGE_BYTES", Kind::Single, &ExportBoxInfoList::m_dZekQvSizeAvg},
    {25, "ZEK_PROTECTED_SIZE_PEAK_BYTES", Kind::Single, &ExportBoxInfoList::m_dZekProtSizeMax},
    {26, "ZEK_STORED_SIZE_PEAK_BYTES", Kind::Single, &ExportBoxInfoList::m_dZekQvSizeMax},
};

bool IsSelected(int64_t nOpt, const SColumn& column)
{
    return (nOpt & (1LL << column.nBit)) != 0;
}

// Decides whether there is a totals line at all. Averages and peaks do not count: with just bits 1
// and 17 set the report ends after the client rows.
bool HasSummedColumn(int64_t nOpt)
{
    for (const SColumn& column : kColumns)
        if (column.kind == Kind::Sum && IsSelected(nOpt, column))
            return true;
    return false;
}

std::string Bytes(double dValue, bool bHtml)
{
    std::string s;
    FormatLocalizedNumber(s, bHtml, 0, 0, dValue);
    return s;
}

std::string Date(int64_t tTime)
{
    std::string s;
    FormatLocalizedDate(s, tTime, DATE_STYLE_DATE_ONLY);
    return s;
}

// A time below 1 means that no date is set; without the test a 0 would be formatted as a date.
std::string ServiceDate(int64_t tTime)
{
    return tTime < 1 ? ReportText("RODOZIRIZ_REPORT_COMMON_NA") : Date(tTime);
}

// A name or description: HTML-escaped in HTML; "<" and ">" escaped and no
// tab or line end in CSV.
std::string NameText(const std::string& sText, bool bHtml)
{
    if (bHtml)
        return HtmlText(sText);
    // The copy is needed because EscapeAngles changes its argument in place.
    std::string s = sText;
    EscapeAngles(s);
    return CsvText(s);
}

// Any other outside text: escaped in HTML, cleaned in CSV.
std::string PlainText(const std::string& sText, bool bHtml)
{
    return bHtml ? HtmlText(sText) : CsvText(sText);
}

// The cell value of one column of a client.
std::string Value(const SColumn& column, const ExportBoxInfoList& item, bool bHtml)
{
    // Gives the finished text of a cell, already escaped or cleaned for the format, so the row
    // formatters add it as it is. Size columns are read through the column's member pointer.
    switch (column.kind) {
    case Kind::ClientNumber: return PlainText(RecordFieldText(item.m_szQvBoxSnum), bHtml);
    case Kind::CompanyName: return NameText(RecordFieldText(item.m_szCompanyName), bHtml);
    case Kind::AccountNumber: return PlainText(RecordFieldText(item.m_szAccountNum), bHtml);
    case Kind::Contact: {
        const std::string sContact = RecordFieldText(item.m_szContact);
        // An empty contact gets a non-breaking space in HTML, which keeps the cell from being
        // empty; in CSV the field stays empty.
        return bHtml && sContact.empty() ? std::string("&nbsp;") : PlainText(sContact, bHtml);
    }
    case Kind::Status: return GetBoxStatusCaption(item.m_nStatus);
    case Kind::CreationDate: return Date(item.m_nCreationDate);
    case Kind::ServiceStart: return ServiceDate(item.m_nServiceStartDate);
    case Kind::ServiceEnd: return ServiceDate(item.m_nServiceEndDate);
    case Kind::Tools: return FormatEnabledTools(static_cast<int>(item.m_nTools), 0, 0, bHtml, 0);
    case Kind::Description: return NameText(item.m_sDescription, bHtml);
    case Kind::Sum:
    case Kind::Single: return Bytes(item.*column.pSize, bHtml);
    }
    // Reached only by a value outside the enumeration.
    return std::string();
}

// Returns the opening tag alone; the caller adds the text and the closing tag. The totals row has
// tags of its own, so a change of alignment here does not reach it.
const char* HtmlCell(Kind kind)
{
    switch (kind) {
    case Kind::Status:
    case Kind::CreationDate:
    case Kind::ServiceStart:
    case Kind::ServiceEnd: return "<td align=center nowrap>";
    case Kind::Tools: return "<td nowrap>";
    case Kind::Sum:
    case Kind::Single: return "<td align=right nowrap>";
    default: return "<td>";
    }
}

// A CSV line from its fields: each followed by " \t", the last tab
// replaced by the line end.
void EndCsvLine(std::string& sLine)
{
    // Just the tab goes, the blank before it stays: "A \tB \t" becomes "A \tB \r\n". With no
    // column selected the line is empty, and pop_back must not be called on an empty string.
    if (!sLine.empty())
        sLine.pop_back();
    sLine += "\r\n";
}

} // namespace clientinforeport

std::string GetBoxStatusCaption(int nStatus)
{
    switch (nStatus) {
    case 0:
    case 4: return ReportText("RODOZIRIZ_REPORT_BOX_STATUS_UNREGISTERED");
    case 1: return ReportText("RODOZIRIZ_REPORT_BOX_STATUS_ACTIVE");
    case 2: return ReportText("RODOZIRIZ_REPORT_BOX_STATUS_SUSPENDED");
    case 3: return ReportText("RODOZIRIZ_REPORT_BOX_STATUS_DEACTIVATED");
    default: return std::string();
    }
}

CQvClientInfoReport::CQvClientInfoReport(const ScheduledReportRow& row) : ReportGenerator(row) {}

CQvClientInfoReport::~CQvClientInfoReport() = default;

// Returns false so that Generate can copy the error and leave in one statement.
bool CQvClientInfoReport::Failed()
{
    m_Error = m_Response.m_Error;
    return false;
}

bool CQvClientInfoReport::Generate(std::vector<std::string>& paths)
{
    using namespace clientinforeport;
    // The flags are assigned, not added, so a value from an earlier run does not stay.
    m_Request.m_Header.m_nFlags = (m_Row.report_opt & kPreviousMonthEnd) ? kRequestPreviousMonthEnd : 0;
    // The bits are cleared in the row itself because the header, row and totals formatters all
    // test m_Row.report_opt. For example 0x2E02 becomes 0x2002: the client number and the
    // protected size stay, the three native columns go.
    if (!Settings().GetBool(configid::kNativeSizeSetting))
        m_Row.report_opt &= ~kNativeColumns;
    const int nOrder = static_cast<int>(m_Row.order_by);
    // The response is a member, so clients of an earlier run have to be dropped first.
    m_Response.m_Items.clear();
    if (m_Row.selection == 0) {
        // With selection 0 neither a customer nor a client is named, and one query loads the list.
        m_Request.m_Header.m_szAccountNum[0] = '\0';
        m_Request.m_Header.m_szQvBoxSnum[0] = '\0';
        if (!LoadExportBoxInfoRows(m_Request.m_Header, m_Response, nOrder, Now()))
            return Failed();
    } else {
        std::vector<ExportBoxInfoList> collected;
        for (const ScheduledReportSelectionList& entry : m_Selections) {
            // Both fields are set from the entry each time, so that neither keeps the value of the
            // entry before.
            CopyRecordText(m_Request.m_Header.m_szAccountNum, RecordFieldText(entry.m_szAccountNum));
            CopyRecordText(m_Request.m_Header.m_szQvBoxSnum, RecordFieldText(entry.m_szBoxSerial));
            // Emptied before each query, since its rows are copied to the collected list
            // afterwards; rows left here would be collected twice.
            m_Response.m_Items.clear();
            if (!LoadExportBoxInfoRows(m_Request.m_Header, m_Response, nOrder, Now()))
                return Failed();
            collected.insert(collected.end(), m_Response.m_Items.begin(), m_Response.m_Items.end());
        }
        // The order was asked for per query, so joining the results breaks it: entries that bring
        // A, D and then B, C would be listed as A, D, B, C. Sorting the joined list restores it.
        SortExportBoxInfoList(collected.begin(), collected.end(), nOrder);
        m_Response.m_Items.clear();
        for (const ExportBoxInfoList& item : collected)
            m_Response.m_Items.push_back(item);
    }
    // This tests the loaded clients, before WriteRows leaves any out. If all of them are left out
    // there, a file is still written, with its header line but no client rows.
    if (m_Response.m_Items.empty())
        return true;
    return WriteReportFile(
        "RODOZIRIZ_REPORT_FILENAME_QVCLIENTINFO", [this](const std::string& sPath) { return WriteHtml(sPath); },
        [this](const std::string& sPath) { return WriteCsv(sPath); }, paths);
}

void CQvClientInfoReport::FormatHtmlHeaderRow(std::string& sLine) const
{
    using namespace clientinforeport;
    sLine = "<tr>";
    for (const SColumn& column : kColumns)
        if (IsSelected(m_Row.report_opt, column))
            sLine += "<th class='gray-cell'>" + ReportText(column.pszCaption) + "</th>";
    sLine += "</tr>\r\n";
}

void CQvClientInfoReport::FormatCsvHeaderLine(std::string& sLine) const
{
    using namespace clientinforeport;
    sLine.clear();
    for (const SColumn& column : kColumns)
        if (IsSelected(m_Row.report_opt, column))
            sLine += ReportText(column.pszCaption) + " \t";
    EndCsvLine(sLine);
}

void CQvClientInfoReport::FormatHtmlRow(std::string& sLine, const ExportBoxInfoList& item) const
{
    using namespace clientinforeport;
    sLine = "<tr>";
    for (const SColumn& column : kColumns)
        if (IsSelected(m_Row.report_opt, column))
            sLine += std::string(HtmlCell(column.kind)) + Value(column, item, true) + "</td>";
    sLine += "</tr>\r\n";
}

void CQvClientInfoReport::FormatCsvLine(std::string& sLine, const ExportBoxInfoList& item) const
{
    using namespace clientinforeport;
    sLine.clear();
    for (const SColumn& column : kColumns)
        if (IsSelected(m_Row.report_opt, column))
            sLine += Value(column, item, false) + " \t";
    EndCsvLine(sLine);
}

void CQvClientInfoReport::FormatHtmlTotalsRow(std::string& sLine, const ExportBoxInfoList& sums) const
{
    using namespace clientinforeport;
    // An empty line tells WriteRows that there are no totals to write.
    sLine.clear();
    const int64_t nOpt = m_Row.report_opt;
    if (!HasSummedColumn(nOpt))
        return;
    sLine = "<tr>";
    // The first pass writes the label and counts the other text columns, which become one wide
    // blank cell. This fits because the column table has the client number first and the sizes
    // after all text columns. With bits 1, 2, 5, 13 and 17 the row is label, colspan=2, sum and
    // blank, which covers the five columns.
    int nTextColumns = 0;
    for (const SColumn& column : kColumns) {
        if (!IsSelected(nOpt, column))
            continue;
        // The label belongs to the client number column; when that is not selected, the sums
        // appear without a label.
        if (column.kind == Kind::ClientNumber)
            sLine += "<td><b>" + ReportText("RODOZIRIZ_REPORT_GRANDTOTAL") + "</b></td>";
        else if (column.kind != Kind::Sum && column.kind != Kind::Single)
            ++nTextColumns;
    }
    // Skipped for a count of 0, as there is then no column for the cell to cover.
    if (nTextColumns > 0)
        sLine += ReportLine("<td colspan=%d>&nbsp;</td>", nTextColumns);
    // The sizes need a second pass, because the wide cell stands before them and its width is
    // known only after the first.
    for (const SColumn& column : kColumns) {
        if (!IsSelected(nOpt, column))
            continue;
        if (column.kind == Kind::Sum)
            sLine += "<td align=right><b>" + Bytes(sums.*column.pSize, true) + "</b></td>";
        else if (column.kind == Kind::Single)
            sLine += "<td align=right>&nbsp;</td>";
    }
    sLine += "</tr>\r\n";
}

void CQvClientInfoReport::FormatCsvTotalsLine(std::string& sLine, const ExportBoxInfoList& sums) const
{
    using namespace clientinforeport;
    sLine.clear();
    const int64_t nOpt = m_Row.report_opt;
    if (!HasSummedColumn(nOpt))
        return;
    // CSV has no spanning cells, so each selected column gets a field of its own and one pass is
    // enough. Bits 1, 2 and 13 give the label, a blank field and the sum.
    for (const SColumn& column : kColumns) {
        if (!IsSelected(nOpt, column))
            continue;
        switch (column.kind) {
        case Kind::ClientNumber: sLine += ReportText("RODOZIRIZ_REPORT_GRANDTOTAL") + " \t"; break;
        case Kind::Description: sLine += "      \t"; break;
        case Kind::Sum: sLine += Bytes(sums.*column.pSize, false) + " \t"; break;
        case Kind::Single: sLine += "      \t"; break;
        default: sLine += " \t"; break;
        }
    }
    EndCsvLine(sLine);
}

bool CQvClientInfoReport::WriteRows(CQvBinaryFileStream& file, bool bHtml)
{
    using namespace clientinforeport;
    // The sums use the client record type, so the size pointers of the columns work on them as on
    // a client.
    ExportBoxInfoList sums;
    std::string sLine;
    for (const ExportBoxInfoList& item : m_Response.m_Items) {
        // A client is left out only if both protected sizes are 0 and bit 0 is clear; one with
        // m_dZekProtSize 500 and m_dProtSize 0 is listed. The test stands before the additions, so
        // the totals match the listed rows.
        if (item.m_dProtSize == 0 && (m_Row.report_opt & kWithoutProtectedData) == 0 && item.m_dZekProtSize == 0)
            continue;
        // One addition for each Sum column of the table, whether selected or not. A new Sum column
        // needs its line here, or its total stays at its starting value.
        sums.m_dProtSize += item.m_dProtSize;
        sums.m_dStoredSize += item.m_dStoredSize;
        sums.m_dQvSize += item.m_dQvSize;
        sums.m_dLibSize += item.m_dLibSize;
        sums.m_dNativeSize += item.m_dNativeSize;
        sums.m_dZekProtSize += item.m_dZekProtSize;
        sums.m_dZekQvSize += item.m_dZekQvSize;
        if (bHtml)
            FormatHtmlRow(sLine, item);
        else
            FormatCsvLine(sLine, item);
        if (!WriteText(file, sLine, m_Error))
            return false;
    }
    if (bHtml)
        FormatHtmlTotalsRow(sLine, sums);
    else
        FormatCsvTotalsLine(sLine, sums);
    // No totals line counts as success; otherwise the last write decides.
    return sLine.empty() || WriteText(file, sLine, m_Error);
}

// The first failing step ends the method with false, its error left in m_Error by the helper that
// got it.
bool CQvClientInfoReport::WriteHtml(const std::string& sPath)
{
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteHtmlHead(file, ReportText("QV_CLIENT_INFO_REPORT_TITLE"), m_Error))
        return false;
    std::string sLine = ReportLine("%s<br>\r\n", HtmlText(GetReportFilterCaption(*this, false)).c_str());
    sLine += ReportLine("%s<br>\r\n", GetReportOrderByCaption(static_cast<int>(m_Row.order_by)).c_str());
    sLine += "<table cellspacing=0 cellpadding=2 border=1>\r\n";
    if (!WriteText(file, sLine, m_Error))
        return false;
    FormatHtmlHeaderRow(sLine);
    // The formatter replaces the whole line, so the same string serves again. The rows are written
    // only after the header row has succeeded.
    if (!WriteText(file, sLine, m_Error) || !WriteRows(file, true))
        return false;
    if (!WriteText(file, "</table>\r\n</body>\r\n</html>\r\n", m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}

bool CQvClientInfoReport::WriteCsv(const std::string& sPath)
{
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteCsvHead(file, ReportText("QV_CLIENT_INFO_REPORT_TITLE"), m_Error))
        return false;
    std::string sLine = ReportLine("%s\r\n", CsvText(GetReportFilterCaption(*this, false)).c_str());
    // The second line end leaves an empty line between the captions and the table.
    sLine += ReportLine("%s\r\n\r\n", GetReportOrderByCaption(static_cast<int>(m_Row.order_by)).c_str());
    if (!WriteText(file, sLine, m_Error))
        return false;
    FormatCsvHeaderLine(sLine);
    if (!WriteText(file, sLine, m_Error) || !WriteRows(file, false))
        return false;
    // Finishing can fail too, so its result is the result of the writer.
    return FinishReportFile(file, m_Error);
}
