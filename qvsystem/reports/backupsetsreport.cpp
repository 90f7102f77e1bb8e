/*
 * Lists the active backup sets with their protected and stored sizes, and their native size when a
 * setting asks for it, as an HTML or CSV table. Generate() has LoadLines() read and filter the
 * sets into m_Lines, then gives WriteReportFile the two writers. Both writers walk m_Lines in the
 * order of the query, number the lines from 1 and end with a grand total. Sizes stay in bytes
 * until Megabytes() formats them for printing.
 */
#include "qvsystem/reports/backupsetsreport.h"

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/reports/reporttext.h"
#include "qvsystem/shared/textformat.h"
#include "serv/clnt/recordtext.h"
#include "system/streams/filestream.h"
#include "util/configids.h"
#include "util/settings.h"

namespace backupsetsreport {

constexpr double kMegabyte = 1048576.0;
// Up to this many selected values go into the statement as parameters;
// past it every active set is read and the selection applied to the rows.
constexpr size_t kBoundSelections = 1000;

// A size in whole megabytes through the file's formatter.
std::string Megabytes(const CLocalizedNumberFormat& format, double dBytes)
{
    // The division comes before the formatting, so 5242880 bytes are handed to the formatter as 5.
    std::string s;
    format.Format(s, dBytes / kMegabyte);
    return s;
}

// Sums in bytes. They are rounded once, when printed, so a grand total can differ slightly from
// the sum of the rounded rows above it.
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

// The writers use these by index, in the order of the printed columns. The native size must stay
// last, because it is left out by using just the first four.
const char* const kColumns[] = {"RODOZIRIZ_REPORT_BACKUPSET_COLUMN_CLIENTNO", "RODOZIRIZ_REPORT_BACKUPSET_COLUMN_BACKUPSET",
                                "RODOZIRIZ_REPORT_BACKUPSET_COLUMN_PROTECTEDSIZE",
                                "RODOZIRIZ_REPORT_BACKUPSET_COLUMN_STOREDSIZE",
                                "RODOZIRIZ_REPORT_GLOBALLIST_COLUMN_NATIVESIZE"};

} // namespace backupsetsreport

CBackupSetsReport::CBackupSetsReport(const ScheduledReportRow& row) : ReportGenerator(row) {}

CBackupSetsReport::~CBackupSetsReport() = default;

bool CBackupSetsReport::LoadLines()
{
    using namespace backupsetsreport;
    // The selected values, compared byte for byte below; the statement is
    // narrowed to them too while they are few enough to bind.
    std::set<std::string> selected;
    // Selection 1 compares account numbers and 2 client numbers. Any other value reads all active
    // sets.
    const bool bSelective = m_Row.selection == 1 || m_Row.selection == 2;
    if (bSelective) {
        // The set drops duplicates, so a value selected twice is bound once and counts once
        // towards the limit.
        for (const ScheduledReportSelectionList& selection : m_Selections)
            selected.insert(m_Row.selection == 1 ? RecordFieldText(selection.m_szAccountNum)
                                                 : RecordFieldText(selection.m_szBoxSerial));
        // An empty selection means no lines, not all of them. It must end here, since the
        // statement below would otherwise contain an IN list without values. Generate() then
        // succeeds without a file.
        if (selected.empty())
            return true;
    }
    ApiPreparedStatement query;
    // The LEFT JOIN keeps an active set that has no row in qvset_size, with NULL for its sizes.
    // The stored size is the sum of qv_size and lib_size. Sets of a client with an empty number
    // are left out.
    query.m_sSQL = "SELECT c.account_num, c.company_name, b.qvbox_snum, s.req_id, s.set_name, "
                   "sz.qv_size + sz.lib_size, sz.prot_size, sz.native_size FROM customer c JOIN qvbox b ON "
                   "c.account_num = b.account_num JOIN backup_sets s ON s.box_id = b.box_id LEFT JOIN qvset_size sz "
                   "ON sz.box_id = s.box_id AND sz.req_id = s.req_id WHERE s.active = 1 AND b.qvbox_snum <> '' ";
    // With 1000 different values the statement still gets the IN list; with 1001 it stays general
    // and the test in the row loop does all the filtering.
    if (bSelective && selected.size() <= kBoundSelections) {
        query.m_sSQL += m_Row.selection == 1 ? "AND c.account_num IN (" : "AND b.qvbox_snum IN (";
        size_t nValue = 0;
        for (const std::string& sValue : selected) {
            // The name is built before nValue goes up, so two values give "IN (:Selected0,
            // :Selected1) " and each name in the text has a parameter bound to it.
            const std::string sName = ":Selected" + std::to_string(nValue);
            query.m_sSQL += (nValue++ == 0 ? "" : ", ") + sName;
            query.SetString(sName.c_str(), sValue);
        }
        query.m_sSQL += ") ";
    }
    // Set names may repeat within a client number, so box_id and req_id settle ties and the order
    // stays the same from run to run.
    query.m_sSQL += "ORDER BY c.account_num, b.qvbox_snum, s.set_name, b.box_id, s.req_id";
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, m_Error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        std::string sAccount = sysdb::ColumnText(*rows, 0);
        std::string sClient = sysdb::ColumnText(*rows, 2);
        // Needed for the narrowed statement as well, because a database may treat texts as equal
        // that differ in their bytes, such as in upper and lower case. It must come before the two
        // strings are moved into the line.
        if (bSelective && selected.count(m_Row.selection == 1 ? sAccount : sClient) == 0)
            continue;
        // Added only after the filter, so a skipped row leaves no empty line behind. The reference
        // is used up before the next emplace_back can move the elements.
        BackupSetReportLine& line = m_Lines.emplace_back();
        line.sAccountNum = std::move(sAccount);
        line.sCompanyName = sysdb::ColumnText(*rows, 1);
        line.sClientNumber = std::move(sClient);
        line.nSetId = sysdb::ColumnLong(*rows, 3);
        line.sSetName = sysdb::ColumnText(*rows, 4);
        line.dStoredSize = sysdb::ColumnDouble(*rows, 5);
        line.dProtectedSize = sysdb::ColumnDouble(*rows, 6);
        line.dNativeSize = sysdb::ColumnDouble(*rows, 7);
    }
    return true;
}

bool CBackupSetsReport::Generate(std::vector<std::string>& paths)
{
    // Cleared so that a repeated run does not list the sets twice.
    m_Lines.clear();
    if (!LoadLines()) {
        m_Lines.clear();
        return false;
    }
    // No matching set is a success without a file; paths is left as it was.
    if (m_Lines.empty())
        return true;
    return WriteReportFile(
        "RODOZIRIZ_REPORT_FILENAME_BACKUPSETS", [this](const std::string& sPath) { return WriteHtml(sPath); },
        [this](const std::string& sPath) { return WriteCsv(sPath); }, paths);
}

bool CBackupSetsReport::WriteHtml(const std::string& sPath)
{
    using namespace backupsetsreport;
    // Read once for the whole file, so headings, rows and the grand total agree on whether the
    // fifth column exists.
    const bool bNative = Settings().GetBool(configid::kNativeSizeSetting);
    // One formatter serves all sizes of the file; this one groups digits, while WriteCsv() uses
    // one without grouping.
    const CLocalizedNumberFormat sizes(true, 0, 0);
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
    // The line number that starts each row has no caption in this list.
    for (size_t n = 0; n < (bNative ? 5u : 4u); ++n)
        captions.push_back(ReportText(kColumns[n]));
    if (!WriteText(file, HtmlNumberedHeaderRow(captions), m_Error))
        return false;
    int nLine = 0;
    for (const BackupSetReportLine& line : m_Lines) {
        // The number is raised before use, so lines count from 1. Names and numbers from the
        // database are escaped, as they may hold characters with a meaning in HTML.
        std::string sRow = ReportLine(
            "<tr><td align=right>%d</td><td>%s</td><td>%s</td><td align=right>%s</td><td align=right>%s</td>", ++nLine,
            HtmlText(line.sClientNumber).c_str(), HtmlText(line.sSetName).c_str(),
            Megabytes(sizes, line.dProtectedSize).c_str(), Megabytes(sizes, line.dStoredSize).c_str());
        if (bNative)
            sRow += ReportLine("<td align=right>%s</td>", Megabytes(sizes, line.dNativeSize).c_str());
        sRow += "</tr>\r\n";
        if (!WriteText(file, sRow, m_Error))
            return false;
    }
    const STotals totals = Totals(m_Lines);
    // The label spans the line number, client and set columns, so the sums stand under the size
    // columns.
    std::string sTotal =
        ReportLine("<tr><td colspan=3><b>%s</b></td><td align=right><b>%s</b></td><td align=right><b>%s</b></td>",
                   ReportText("RODOZIRIZ_REPORT_GRANDTOTAL").c_str(), Megabytes(sizes, totals.dProtected).c_str(),
                   Megabytes(sizes, totals.dStored).c_str());
    if (bNative)
        sTotal += ReportLine("<td align=right><b>%s</b></td>", Megabytes(sizes, totals.dNative).c_str());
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
    const CLocalizedNumberFormat sizes(false, 0, 0);
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteCsvHead(file, ReportText("RODOZIRIZ_REPORT_BACKUPSET_TITLE"), m_Error))
        return false;
    if (!WriteText(file, ReportLine("%s\r\n", CsvText(GetReportFilterCaption(*this, false)).c_str()), m_Error))
        return false;
    // All five captions are fetched in any case; the fifth is used only with the native size.
    std::string c[5];
    for (size_t n = 0; n < 5; ++n)
        c[n] = ReportText(kColumns[n]);
    // The four blanks at the start stand over the line number. A separate format is used for each
    // case, so the number of separators always fits the number of columns.
    const std::string sHeader =
        bNative ? ReportLine("    \t %s \t %s \t %s \t %s \t %s \r\n", c[0].c_str(), c[1].c_str(), c[2].c_str(),
                             c[3].c_str(), c[4].c_str())
                : ReportLine("    \t %s \t %s \t %s \t %s \r\n", c[0].c_str(), c[1].c_str(), c[2].c_str(), c[3].c_str());
    if (!WriteText(file, sHeader, m_Error))
        return false;
    int nLine = 0;
    for (const BackupSetReportLine& line : m_Lines) {
        // Cleaned for CSV before they are placed between the tab separators.
        const std::string sClient = CsvText(line.sClientNumber);
        const std::string sSet = CsvText(line.sSetName);
        ++nLine;
        const std::string sRow =
            bNative ? ReportLine("%d \t %s \t %s \t %s \t %s \t %s \r\n", nLine, sClient.c_str(), sSet.c_str(),
                                 Megabytes(sizes, line.dProtectedSize).c_str(),
                                 Megabytes(sizes, line.dStoredSize).c_str(), Megabytes(sizes, line.dNativeSize).c_str())
                    : ReportLine("%d \t %s \t %s \t %s \t %s \r\n", nLine, sClient.c_str(), sSet.c_str(),
                                 Megabytes(sizes, line.dProtectedSize).c_str(),
                                 Megabytes(sizes, line.dStoredSize).c_str());
        if (!WriteText(file, sRow, m_Error))
            return false;
    }
    const STotals totals = Totals(m_Lines);
    const std::string sGrand = ReportText("RODOZIRIZ_REPORT_GRANDTOTAL");
    // The two blank cells after the label stand for client number and set name, which puts the
    // protected size into the fourth column, as in the rows.
    const std::string sTotal =
        bNative ? ReportLine("%s \t    \t   \t  %s  \t %s \t %s \r\n", sGrand.c_str(),
                             Megabytes(sizes, totals.dProtected).c_str(), Megabytes(sizes, totals.dStored).c_str(),
                             Megabytes(sizes, totals.dNative).c_str())
                : ReportLine("%s \t    \t   \t  %s  \t %s \r\n", sGrand.c_str(), Megabytes(sizes, totals.dProtected).c_str(),
                             Megabytes(sizes, totals.dStored).c_str());
    if (!WriteText(file, sTotal, m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}
