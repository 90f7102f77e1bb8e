/*
 * Builds the standby-VM usage report in two stages. Generate runs the operator request in-process,
 * copies the items into m_Rows and adds up the four totals on the way. It then hands WriteHtml and
 * WriteCsv to WriteReportFile as callbacks that take a path. Both writers only read the collected
 * rows and totals, so these must be complete before either runs. Every failure leaves its cause in
 * m_Error and returns false.
 */
#include "qvsystem/reports/vuvusagereport.h"

#include "ombrixapi/operator/vuvreportmessages.h"
#include "qvsystem/operator/reports/operreportvuv.h"
#include "qvsystem/reports/reporttext.h"
#include "system/streams/filestream.h"
#include "util/localdate.h"

namespace vuvusagereport {

// Shared by both writers, so the HTML and the CSV file carry the same title.
constexpr const char* kTitleKey = "RODOZIRIZ_REPORT_VUV_USAGE_TITLE";

// The seven column captions, in the order of the table.
std::vector<std::string> ColumnCaptions()
{
    // The order here must match the cells in WriteHtml and WriteCsv. Each row there has eight
    // cells, the running number and then these seven, so a column that moves or is added needs
    // changes in all three places and in the total rows.
    return {ReportText("RODOZIRIZ_REPORT_VUV_USAGE_COLUMN_CLIENTNO"),
            ReportText("RODOZIRIZ_REPORT_VUV_USAGE_COLUMN_CUSTOMERNAME"),
            ReportText("RODOZIRIZ_REPORT_VUV_USAGE_COLUMN_LAST_VALIDATION"),
            ReportText("RODOZIRIZ_REPORT_VUV_USAGE_COLUMN_VUV_LOCAL_QUOTA"),
            ReportText("RODOZIRIZ_REPORT_VUV_USAGE_COLUMN_VUV_LOCAL_USED"),
            ReportText("RODOZIRIZ_REPORT_VUV_USAGE_COLUMN_VUV_REMOTE_QUOTA"),
            ReportText("RODOZIRIZ_REPORT_VUV_USAGE_COLUMN_VUV_REMOTE_USED")};
}

} // namespace vuvusagereport

CVDRUsageReport::CVDRUsageReport(const ScheduledReportRow& row) : ReportGenerator(row) {}

CVDRUsageReport::~CVDRUsageReport() = default;

bool CVDRUsageReport::Generate(std::vector<std::string>& paths)
{
    ReportVUV_Request_Msg request;
    // The sort order goes into the request; nothing here sorts again, so both files list the rows
    // as the response delivers them.
    request.m_Header.m_lSortOrder = m_Row.order_by;
    ReportVUV_Response_Msg response;
    if (!BuildStandbyVMUsageReport(request, response)) {
        m_Error = response.m_Error;
        return false;
    }
    for (const ReportVUVList& item : response.m_Items) {
        // The reference is good only within this pass, as the next emplace_back may move the rows.
        VUVUsageRow& row = m_Rows.emplace_back();
        row.sAccountNum = item.m_sAccountNum;
        row.sCustomerName = item.m_sCompanyName;
        row.sClientNumber = item.m_sQvBoxNumber;
        // A value below 1 leaves the text empty, and each writer then fills the cell in its own
        // way.
        if (item.m_lLocalRenew >= 1)
            FormatLocalizedDate(row.sLastValidation, item.m_lLocalRenew, DATE_STYLE_DATETIME);
        row.nLocalQuota = item.m_lVuvLocalCnt;
        row.nLocalUsed = item.m_lUsedVuvLocalCnt;
        row.nRemoteQuota = item.m_lVuvRemoteCnt;
        row.nRemoteUsed = item.m_lUsedVuvRemoteCnt;
        // The totals are summed from the same values that are listed: local quotas of 5 and 3 give
        // 8 in the last line.
        m_nTotalLocalQuota += row.nLocalQuota;
        m_nTotalLocalUsed += row.nLocalUsed;
        m_nTotalRemoteQuota += row.nRemoteQuota;
        m_nTotalRemoteUsed += row.nRemoteUsed;
    }
    // An empty result is a success: no file is written and paths stays as it was.
    if (m_Rows.empty())
        return true;
    return WriteReportFile(
        "RODOZIRIZ_REPORT_FILENAME_VUV_USAGE", [this](const std::string& sPath) { return WriteHtml(sPath); },
        [this](const std::string& sPath) { return WriteCsv(sPath); }, paths);
}

bool CVDRUsageReport::WriteHtml(const std::string& sPath)
{
    using namespace vuvusagereport;
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteSortedHtmlTableHead(file, ReportText(kTitleKey), ColumnCaptions(), m_Error))
        return false;
    int nLine = 0;
    for (const VUVUsageRow& row : m_Rows) {
        // The entity bypasses HtmlText so that it reaches the file as written and keeps an empty
        // cell visible.
        const std::string sValidation = row.sLastValidation.empty() ? "&nbsp;" : HtmlText(row.sLastValidation);
        // The casts make the 64-bit counts match %ld, and the strings behind c_str() live until
        // the whole statement ends. Format and arguments must change together.
        if (!WriteText(file,
                       ReportLine("<tr><td align=right>%d</td><td>%s</td><td>%s</td><td>%s</td><td align=right>%ld</td>"
                                  "<td align=right>%ld</td><td align=right>%ld</td><td align=right>%ld</td></tr>\r\n",
                                  ++nLine, HtmlText(row.sClientNumber).c_str(), HtmlText(row.sCustomerName).c_str(),
                                  sValidation.c_str(), static_cast<long>(row.nLocalQuota),
                                  static_cast<long>(row.nLocalUsed), static_cast<long>(row.nRemoteQuota),
                                  static_cast<long>(row.nRemoteUsed)),
                       m_Error))
            return false;
    }
    // The label spans four columns (running number, client number, customer, last validation),
    // which puts the four totals under their quota and usage columns.
    if (!WriteText(file,
                   ReportLine("<tr>\r\n    <td colspan=4 align=right>%s</td><td colspan=1 align=right>%ld</td><td "
                              "colspan=1 align=right>%ld</td><td colspan=1 align=right>%ld</td><td colspan=1 "
                              "align=right>%ld</td>\r\n</tr>\r\n",
                              ReportText("RODOZIRIZ_REPORT_VUV_USAGE_LABEL_TOTAL").c_str(),
                              static_cast<long>(m_nTotalLocalQuota), static_cast<long>(m_nTotalLocalUsed),
                              static_cast<long>(m_nTotalRemoteQuota), static_cast<long>(m_nTotalRemoteUsed)),
                   m_Error))
        return false;
    if (!WriteText(file, "</table>\r\n</body>\r\n</html>\r\n", m_Error))
        return false;
    // Finishing the file can still fail, so its result decides whether the report counts as
    // written.
    return FinishReportFile(file, m_Error);
}

bool CVDRUsageReport::WriteCsv(const std::string& sPath)
{
    using namespace vuvusagereport;
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteSortedCsvTableHead(file, ReportText(kTitleKey), ColumnCaptions(), m_Error))
        return false;
    int nLine = 0;
    for (const VUVUsageRow& row : m_Rows) {
        // Fields are separated by a tab with a blank on each side. A missing validation date
        // becomes an empty field, so the counts stay in fields 5 to 8.
        if (!WriteText(file,
                       ReportLine("%d \t %s \t %s \t %s \t %ld \t %ld \t %ld \t %ld \r\n", ++nLine,
                                  CsvText(row.sClientNumber).c_str(), CsvText(row.sCustomerName).c_str(),
                                  CsvText(row.sLastValidation).c_str(), static_cast<long>(row.nLocalQuota),
                                  static_cast<long>(row.nLocalUsed), static_cast<long>(row.nRemoteQuota),
                                  static_cast<long>(row.nRemoteUsed)),
                       m_Error))
            return false;
    }
    // Three empty fields follow the label, so the first total lands in field 5, below the local
    // quotas.
    if (!WriteText(file,
                   ReportLine("%s \t  \t  \t  \t %ld \t %ld \t %ld \t %ld \r\n",
                              ReportText("RODOZIRIZ_REPORT_VUV_USAGE_LABEL_TOTAL").c_str(),
                              static_cast<long>(m_nTotalLocalQuota), static_cast<long>(m_nTotalLocalUsed),
                              static_cast<long>(m_nTotalRemoteQuota), static_cast<long>(m_nTotalRemoteUsed)),
                   m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}
