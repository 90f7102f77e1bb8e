#include "qvsystem/reports/backupsetsreport.h"

#include <string>
#include <vector>

#include "api/eventlog.h"
#include "ombrixapi/operator/salesstatisticsmessages.h"
#include "qvsystem/operator/clients/operclientbackupsets.h"
#include "qvsystem/operator/tree/treelistings.h"
#include "qvsystem/reports/reporttext.h"
#include "qvsystem/shared/textformat.h"
#include "serv/clnt/recordtext.h"
#include "system/streams/filestream.h"
#include "util/configids.h"
#include "util/settings.h"

namespace backupsetsreport {

constexpr double kMegabyte = 1048576.0;
constexpr int32_t kDatabaseErrorType = 0x304;

std::string Megabytes(double dBytes, bool bGrouping)
{
    std::string s;
    FormatLocalizedNumber(s, bGrouping, 0, 0, dBytes / kMegabyte);
    return s;
}

struct STotals {
    double dProtected = 0;
    double dStored = 0;
    double dNative = 0;
};

STotals Totals(const std::vector<BackupSetReportLine>& lines)
{
    STotals totals;
    for (const BackupSetReportLine& line : lines) {
        totals.dProtected += line.dProtectedSize;
        totals.dStored += line.dStoredSize;
        totals.dNative += line.dNativeSize;
    }
    return totals;
}

const char* const kColumns[] = {"RODOZIRIZ_REPORT_BACKUPSET_COLUMN_CLIENTNO", "RODOZIRIZ_REPORT_BACKUPSET_COLUMN_BACKUPSET",
                                "RODOZIRIZ_REPORT_BACKUPSET_COLUMN_PROTECTEDSIZE",
                                "RODOZIRIZ_REPORT_BACKUPSET_COLUMN_STOREDSIZE",
                                "RODOZIRIZ_REPORT_GLOBALLIST_COLUMN_NATIVESIZE"};

} // namespace backupsetsreport

CBackupSetsReport::CBackupSetsReport(const ScheduledReportRow& row) : ReportGenerator(row) {}

CBackupSetsReport::~CBackupSetsReport() = default;

bool CBackupSetsReport::IsSelected(const QvTreeList& item) const
{
    if (m_Row.selection == 1) {
        for (const ScheduledReportSelectionList& selected : m_Selections)
            if (item.m_sAccountNum == RecordFieldText(selected.m_szAccountNum))
                return true;
        return false;
    }
    if (m_Row.selection == 2) {
        for (const ScheduledReportSelectionList& selected : m_Selections)
            if (item.m_sBoxSnum == RecordFieldText(selected.m_szBoxSerial))
                return true;
        return false;
    }
    return true;
}

bool CBackupSetsReport::Generate(std::vector<std::string>& paths)
{
    ListTreeCustomers(m_Tree, -1);
    if (m_Tree.m_Error.m_nNumber != 0) {
        m_Error = m_Tree.m_Error;
        return false;
    }
    for (const QvTreeList& item : m_Tree.m_Items) {
        if (item.m_sBoxSnum.empty() || !IsSelected(item))
            continue;
        ClientBackupSets_Request_Msg request;
        CopyRecordText(request.m_Header.m_szBoxSnum, item.m_sBoxSnum);
        ClientBackupSets_Response_Msg response;
        OperOnClientBackupSets(nullptr, nullptr, &request, &response, 0);
        if (response.m_Error.m_nNumber != 0) {
            if (response.m_Error.m_nType == backupsetsreport::kDatabaseErrorType) {
                m_Error = response.m_Error;
                return false;
            }
            // The client went away after the tree was read: no sets.
            LogApiError(response.m_Error, "", m_Row.id, m_Row.description);
            continue;
        }
        for (const ClientBackupSetsList& set : response.m_Items) {
            BackupSetReportLine& line = m_Lines.emplace_back();
            line.sAccountNum = item.m_sAccountNum;
            line.sCompanyName = item.m_sCompany;
            line.sClientNumber = item.m_sBoxSnum;
            line.nSetId = set.m_nReqId;
            line.sSetName = set.m_sSetName;
            line.dStoredSize = set.m_dStoredSize;
            line.dProtectedSize = set.m_dProtSize;
            line.dNativeSize = set.m_dNativeSize;
        }
    }
    if (m_Lines.empty())
        return true;
    return WriteReportFile(
        "RODOZIRIZ_REPORT_FILENAME_BACKUPSETS", [this](const std::string& sPath) { return WriteHtml(sPath); },
        [this](const std::string& sPath) { return WriteCsv(sPath); }, paths);
}

bool CBackupSetsReport::WriteHtml(const std::string& sPath)
{
    using namespace backupsetsreport;
    const bool bNative = Settings().GetBool(configid::kNativeSizeSetting);
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteHtmlHead(file, ReportText("RODOZIRIZ_REPORT_BACKUPSET_TITLE"), m_Error))
        return false;
    if (!WriteText(file, ReportLine("<br>%s<br>\r\n", HtmlText(GetReportFilterCaption(*this, false)).c_str()),
                   m_Error))
        return false;
    if (!WriteText(file, "<table cellspacing=0 cellpadding=2 border=1  width=100%>\r\n", m_Error))
        return false;
    std::vector<std::string> captions;
    for (size_t n = 0; n < (bNative ? 5u : 4u); ++n)
        captions.push_back(ReportText(kColumns[n]));
    if (!WriteText(file, HtmlNumberedHeaderRow(captions), m_Error))
        return false;
    int nLine = 0;
    for (const BackupSetReportLine& line : m_Lines) {
        std::string sRow = ReportLine(
            "<tr><td align=right>%d</td><td>%s</td><td>%s</td><td align=right>%s</td><td align=right>%s</td>", ++nLine,
            HtmlText(line.sClientNumber).c_str(), HtmlText(line.sSetName).c_str(),
            Megabytes(line.dProtectedSize, true).c_str(), Megabytes(line.dStoredSize, true).c_str());
        if (bNative)
            sRow += ReportLine("<td align=right>%s</td>", Megabytes(line.dNativeSize, true).c_str());
        sRow += "</tr>\r\n";
        if (!WriteText(file, sRow, m_Error))
            return false;
    }
    const STotals totals = Totals(m_Lines);
    std::string sTotal =
        ReportLine("<tr><td colspan=3><b>%s</b></td><td align=right><b>%s</b></td><td align=right><b>%s</b></td>",
                   ReportText("RODOZIRIZ_REPORT_GRANDTOTAL").c_str(), Megabytes(totals.dProtected, true).c_str(),
                   Megabytes(totals.dStored, true).c_str());
    if (bNative)
        sTotal += ReportLine("<td align=right><b>%s</b></td>", Megabytes(totals.dNative, true).c_str());
    sTotal += "</tr>\r\n";
    if (!WriteText(file, sTotal, m_Error))
        return false;
    if (!WriteText(file, "</table>\r\n</body>\r\n</html>\r\n", m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}

bool CBackupSetsReport::WriteCsv(const std::string& sPath)
{
    using namespace backupsetsreport;
    const bool bNative = Settings().GetBool(configid::kNativeSizeSetting);
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteCsvHead(file, ReportText("RODOZIRIZ_REPORT_BACKUPSET_TITLE"), m_Error))
        return false;
    if (!WriteText(file, ReportLine("%s\r\n", CsvText(GetReportFilterCaption(*this, false)).c_str()), m_Error))
        return false;
    std::string c[5];
    for (size_t n = 0; n < 5; ++n)
        c[n] = ReportText(kColumns[n]);
    const std::string sHeader =
        bNative ? ReportLine("    \t %s \t %s \t %s \t %s \t %s \r\n", c[0].c_str(), c[1].c_str(), c[2].c_str(),
                             c[3].c_str(), c[4].c_str())
                : ReportLine("    \t %s \t %s \t %s \t %s \r\n", c[0].c_str(), c[1].c_str(), c[2].c_str(), c[3].c_str());
    if (!WriteText(file, sHeader, m_Error))
        return false;
    int nLine = 0;
    for (const BackupSetReportLine& line : m_Lines) {
        const std::string sClient = CsvText(line.sClientNumber);
        const std::string sSet = CsvText(line.sSetName);
        ++nLine;
        const std::string sRow =
            bNative ? ReportLine("%d \t %s \t %s \t %s \t %s \t %s \r\n", nLine, sClient.c_str(), sSet.c_str(),
                                 Megabytes(line.dProtectedSize, false).c_str(),
                                 Megabytes(line.dStoredSize, false).c_str(), Megabytes(line.dNativeSize, false).c_str())
                    : ReportLine("%d \t %s \t %s \t %s \t %s \r\n", nLine, sClient.c_str(), sSet.c_str(),
                                 Megabytes(line.dProtectedSize, false).c_str(),
                                 Megabytes(line.dStoredSize, false).c_str());
        if (!WriteText(file, sRow, m_Error))
            return false;
    }
    const STotals totals = Totals(m_Lines);
    const std::string sGrand = ReportText("RODOZIRIZ_REPORT_GRANDTOTAL");
    const std::string sTotal =
        bNative ? ReportLine("%s \t    \t   \t  %s  \t %s \t %s \r\n", sGrand.c_str(),
                             Megabytes(totals.dProtected, false).c_str(), Megabytes(totals.dStored, false).c_str(),
                             Megabytes(totals.dNative, false).c_str())
                : ReportLine("%s \t    \t   \t  %s  \t %s \r\n", sGrand.c_str(), Megabytes(totals.dProtected, false).c_str(),
                             Megabytes(totals.dStored, false).c_str());
    if (!WriteText(file, sTotal, m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}
