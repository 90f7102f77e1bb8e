/*
 * Lists the clients' local capacity quota and current use, with the type of calculation and the
 * last validation, and closes with totals, as HTML or CSV. Generate passes the sort order to
 * LoadReport, copies the answer into m_Rows and adds up m_dTotalQuota and m_dTotalUse on the way.
 * The two writers just format these members, so both show the same figures and need Generate to
 * have run first. Column captions and calculation captions come from shared helpers, which keeps
 * the two formats alike.
 */
#include "qvsystem/reports/localcapacityreport.h"

#include "ombrixapi/operator/reportviewmessages.h"
#include "qvsystem/reports/reporttext.h"
#include "serv/clnt/recordtext.h"
#include "system/streams/filestream.h"
#include "util/localdate.h"

namespace localcapacityreport {

constexpr const char* kTitleKey = "RODOZIRIZ_REPORT_LOCAL_CAPACITY_TITLE";

// The six column captions, in the order of the table.
std::vector<std::string> ColumnCaptions()
{
    return {ReportText("RODOZIRIZ_REPORT_LOCAL_CAPACITY_COLUMN_CLIENTNO"),
            ReportText("RODOZIRIZ_REPORT_LOCAL_CAPACITY_COLUMN_CUSTOMERNAME"),
            ReportText("RODOZIRIZ_REPORT_LOCAL_CAPACITY_COLUMN_LAST_VALIDATION"),
            ReportText("RODOZIRIZ_REPORT_LOCAL_CAPACITY_COLUMN_CALCULATION"),
            ReportText("RODOZIRIZ_REPORT_LOCAL_CAPACITY_COLUMN_ALLOC_QUOTA"),
            ReportText("RODOZIRIZ_REPORT_LOCAL_CAPACITY_COLUMN_CURR_USED")};
}

} // namespace localcapacityreport

// Tells which size the use is calculated from. Any other code gives an empty text, and the row is
// still written with that cell empty.
std::string LocalCalculationCaption(int32_t nType)
{
    switch (nType) {
    case 0:
        return ReportText("PROTECTED_SIZE");
    case 1:
        return ReportText("STORED_SIZE");
    case 2:
        return ReportText("NATIVE_SIZE");
    default:
        return std::string();
    }
}

CLocalOnlyCapacityReport::CLocalOnlyCapacityReport(const ScheduledReportRow& row) : ReportGenerator(row) {}

CLocalOnlyCapacityReport::~CLocalOnlyCapacityReport() = default;

bool CLocalOnlyCapacityReport::Generate(std::vector<std::string>& paths)
{
    ReportLocalCapacity_Request_Msg request;
    // The sort order is the one value taken from the report row; the rows keep the order in which
    // the response returns them.
    request.m_Header.m_nSortOrder = m_Row.order_by;
    ReportLocalCapacity_Response_Msg response;
    if (!request.LoadReport(response)) {
        // Copied before returning, as the response is local to this function and its error would
        // be lost with it.
        m_Error = response.m_Error;
        return false;
    }
    for (const ReportLocalCapacityList& item : response.m_Items) {
        // The row is added first and filled through the reference, which holds because nothing
        // else is added to m_Rows until the next pass.
        LocalCapacityRow& row = m_Rows.emplace_back();
        row.sAccountNum = RecordFieldText(item.m_szAccountNum);
        row.sCustomerName = item.m_sCompanyName;
        row.sClientNumber = item.m_sBoxSerial;
        // A value below 1 means no validation date; the text then stays empty instead of showing a
        // date at the start of 1970.
        if (item.m_nLocalRenew >= 1)
            FormatLocalizedDate(row.sLastValidation, item.m_nLocalRenew, DATE_STYLE_DATETIME);
        row.nCalculationType = static_cast<int32_t>(item.m_nLocalType);
        row.dAllocatedQuota = item.m_dLocalCapacity;
        row.dCurrentUse = item.m_dLocalUsed;
        // The totals add the unrounded values. Two quotas of 0.4 are printed as 0 each, but their
        // total of 0.8 is printed as 1.
        m_dTotalQuota += row.dAllocatedQuota;
        m_dTotalUse += row.dCurrentUse;
    }
    if (m_Rows.empty())
        return true;
    return WriteReportFile(
        "RODOZIRIZ_REPORT_FILENAME_LOCAL_CAPACITY", [this](const std::string& sPath) { return WriteHtml(sPath); },
        [this](const std::string& sPath) { return WriteCsv(sPath); }, paths);
}

bool CLocalOnlyCapacityReport::WriteHtml(const std::string& sPath)
{
    using namespace localcapacityreport;
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    // The head leaves the table open for the rows; the closing tags are written at the end of this
    // function.
    if (!WriteSortedHtmlTableHead(file, ReportText(kTitleKey), ColumnCaptions(), m_Error))
        return false;
    int nLine = 0;
    for (const LocalCapacityRow& row : m_Rows) {
        // The placeholder is kept out of HtmlText, which would escape its "&" and make the entity
        // show as text.
        const std::string sValidation = row.sLastValidation.empty() ? "&nbsp;" : HtmlText(row.sLastValidation);
        // Quotas are printed without decimals and the use with two: 499.6 and 12.345678 appear as
        // 500 and 12.35. The total line uses the same precision.
        if (!WriteText(file,
                       ReportLine("<tr><td align=right>%d</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td "
                                  "align=right>%.0f</td><td align=right>%.2f</td></tr>\r\n",
                                  ++nLine, HtmlText(row.sClientNumber).c_str(), HtmlText(row.sCustomerName).c_str(),
                                  sValidation.c_str(), HtmlText(LocalCalculationCaption(row.nCalculationType)).c_str(),
                                  row.dAllocatedQuota, row.dCurrentUse),
                       m_Error))
            return false;
    }
    // The label spans the line number and the first four captioned columns, which puts the totals
    // under quota and use.
    if (!WriteText(file,
                   ReportLine("<tr>\r\n    <td colspan=5>%s:</td><td colspan=1 align=right>%.0f</td><td colspan=1 "
                              "align=right>%.2f</td>\r\n</tr>\r\n",
                              ReportText("RODOZIRIZ_REPORT_LOCAL_CAPACITY_LABEL_TOTAL").c_str(), m_dTotalQuota,
                              m_dTotalUse),
                   m_Error))
        return false;
    if (!WriteText(file, "</table>\r\n</body>\r\n</html>\r\n", m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}

bool CLocalOnlyCapacityReport::WriteCsv(const std::string& sPath)
{
    using namespace localcapacityreport;
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteSortedCsvTableHead(file, ReportText(kTitleKey), ColumnCaptions(), m_Error))
        return false;
    int nLine = 0;
    for (const LocalCapacityRow& row : m_Rows) {
        // An empty validation date leaves its field empty, but the tabs around it remain, so the
        // later columns keep their places.
        if (!WriteText(file,
                       ReportLine("%d \t %s \t %s \t %s \t %s \t %.0f \t %.2f \r\n", ++nLine,
                                  CsvText(row.sClientNumber).c_str(), CsvText(row.sCustomerName).c_str(),
                                  CsvText(row.sLastValidation).c_str(),
                                  CsvText(LocalCalculationCaption(row.nCalculationType)).c_str(), row.dAllocatedQuota,
                                  row.dCurrentUse),
                       m_Error))
            return false;
    }
    // Five tabs stand before the quota total, as many as before the quota in a client row, so both
    // totals fall in their own columns.
    if (!WriteText(file,
                   ReportLine("%s: \t  \t  \t  \t \t %.0f \t %.2f \r\n",
                              ReportText("RODOZIRIZ_REPORT_LOCAL_CAPACITY_LABEL_TOTAL").c_str(), m_dTotalQuota,
                              m_dTotalUse),
                   m_Error))
        return false;
    // Reached only when every write above succeeded; the result of finishing the file decides
    // whether the writer reports success.
    return FinishReportFile(file, m_Error);
}
