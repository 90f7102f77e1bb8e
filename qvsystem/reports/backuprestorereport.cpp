/*
 * Reads the backup and restore sessions of a period and writes them as an HTML or CSV table.
 * Generate() fixes the period, fills m_DayRows and m_ClientNumbers, and hands WriteReportFile the
 * two writers of the chosen layout. The micro writers walk m_DayRows directly; the macro writers
 * share WriteAccountRows(), which sums the rows per client and then walks m_ClientNumbers.
 * Figures() sets the column order and the unit, and Figure() the number format, for both layouts.
 * The writers fetch no rows themselves, so the two lists must be filled before they run.
 */
#include "qvsystem/reports/backuprestorereport.h"

#include <ctime>
#include <memory>
#include <unordered_map>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"
#include "qvsystem/operator/clients/backuprestorereport.h"
#include "qvsystem/reports/reporttext.h"
#include "qvsystem/shared/textformat.h"
#include "serv/clnt/recordtext.h"
#include "system/streams/filestream.h"
#include "util/localdate.h"

namespace backuprestorereport {

constexpr int64_t kYesterday = 1LL << 2;
constexpr int64_t kLastWeek = 1LL << 3;
constexpr int64_t kLastMonth = 1LL << 4;
constexpr int64_t kThisMonth = 1LL << 5;

constexpr int64_t kAllClients = 0;
constexpr int64_t kByAccounts = 1;
constexpr int64_t kByClients = 2;

// The order by account is needed by WriteAccountRows(), which closes an account's subtotal as soon
// as the account number changes. The two statements below keep the same order.
const char kAllClientNumbers[] = "SELECT qvbox_snum FROM  qvbox  ORDER BY account_num, qvbox_snum ";
const char kAccountClientNumbers[] =
    "SELECT b.qvbox_snum FROM  qvbox b, sched_report_selection s  WHERE b.account_num = s.account_num  AND   "
    "s.report_id = :ReportID  ORDER BY b.account_num, b.qvbox_snum ";
const char kSelectedClientNumbers[] =
    "SELECT b.qvbox_snum FROM  qvbox b, sched_report_selection s  WHERE b.qvbox_snum = s.qvbox_snum  AND   "
    "s.report_id = :ReportID  ORDER BY b.account_num, b.qvbox_snum ";

// Local 00:00 of the calendar day nDays before tNow's, or of tNow's date
// nMonths back: calendar arithmetic, so a daylight-saving change between
// the two days moves nothing.
int64_t LocalMidnight(int64_t tNow, int nDays, int nMonths)
{
    struct tm local {};
    PlatformLocalTime(static_cast<long>(tNow), &local);
    // The day may become 0 or negative here and is left for QV_mktime to normalise: 1 March minus
    // 1 is day 0 of March, the last day of February.
    local.tm_mday -= nDays;
    local.tm_mon -= nMonths;
    // Borrows a year by hand. In January tm_mon is 0, so one month back gives -1, which becomes 11
    // (December) of the year before.
    if (local.tm_mon < 0) {
        local.tm_mon += 12;
        local.tm_year -= 1;
    }
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Lets the conversion find out whether daylight saving applies on the target day. Keeping the
    // flag of tNow would put the result an hour off midnight when the clocks changed in between.
    local.tm_isdst = -1;
    return static_cast<int64_t>(QV_mktime(&local));
}

// The number formatters of the file being written (made once per file, as
// making one per value costs most of the time); outside a writer each
// value gets a formatter of its own.
struct SFigureFormats {
    // HTML figures use the grouped formatter and CSV figures the plain one; Figure() chooses by
    // bHtml.
    CLocalizedNumberFormat grouped{true, 0, 0};
    CLocalizedNumberFormat plain{false, 0, 0};
};
// Null while no writer runs on this thread. Being thread-local, it lets reports written on
// different threads each use their own formatters.
thread_local const SFigureFormats* t_pFormats = nullptr;

// Scope guard that makes its own formatters the current ones of the thread. The pointer it
// publishes leads into the object itself, so it must live as long as figures are being formatted,
// and it cannot be copied.
class CFigureFormatsInUse {
public:
    // The old pointer is saved before the new one replaces it, so nested guards unwind in order
    // and the outermost one puts null back.
    CFigureFormatsInUse() : m_pPrevious(t_pFormats) { t_pFormats = &m_Formats; }
    ~CFigureFormatsInUse() { t_pFormats = m_pPrevious; }
    CFigureFormatsInUse(const CFigureFormatsInUse&) = delete;
    CFigureFormatsInUse& operator=(const CFigureFormatsInUse&) = delete;

private:
    SFigureFormats m_Formats;
    const SFigureFormats* m_pPrevious;
};

std::string Figure(double dValue, bool bHtml)
{
    std::string s;
    // Both branches format with the same settings: grouping for HTML, none for CSV, and 0 for the
    // other two arguments. The text is therefore the same with or without a guard.
    if (t_pFormats != nullptr)
        (bHtml ? t_pFormats->grouped : t_pFormats->plain).Format(s, dValue);
    else
        FormatLocalizedNumber(s, bHtml, 0, 0, dValue);
    return s;
}

// The eight printed figures in the column order; amounts in MiB.
std::vector<double> Figures(const BackupRestoreSums& sums)
{
    // This is not the member order of the struct: each amount stands before its number of
    // connections. The order must match ColumnCaptions(), or figures land under the wrong heading.
    // Amounts are held in KiB, so 5120 is returned as 5.
    return {sums.dMinutes,  sums.dConnections,          sums.dBackupFiles, sums.dBackupAmount / 1024.0,
            sums.dBackups,  sums.dRestoreFiles,         sums.dRestoreAmount / 1024.0, sums.dRestores};
}

BackupRestoreSums RowSums(const ReportBakRstList& row)
{
    BackupRestoreSums sums;
    sums.Add(row);
    return sums;
}

std::string Text(const std::string& sText, bool bHtml)
{
    return bHtml ? HtmlText(sText) : CsvText(sText);
}

// The captions of the eight figure columns.
std::vector<std::string> ColumnCaptions()
{
    // The connections caption serves columns 2, 5 and 8 and the files caption columns 3 and 6; the
    // group headings above them tell backup from restore.
    const std::string sConnections = ReportText("RODOZIRIZ_REPORT_BKUPRST_COLUMN_CONNECTION_NUM");
    const std::string sFiles = ReportText("RODOZIRIZ_REPORT_BKUPRST_COLUMN_FILES");
    return {ReportText("RODOZIRIZ_REPORT_BKUPRST_COLUMN_TIME"),
            sConnections,
            sFiles,
            ReportText("RODOZIRIZ_REPORT_BKUPRST_COLUMN_PROTECTEDSIZE"),
            sConnections,
            sFiles,
            ReportText("RODOZIRIZ_REPORT_BKUPRST_COLUMN_STOREDSIZE"),
            sConnections};
}

// The group headings: connections, backup, restore.
struct SGroups {
    // The texts are looked up when the object is built, so a writer makes one SGroups per file.
    std::string sConnections = ReportText("RODOZIRIZ_REPORT_BKUPRST_COLUMN_CONNECTIONS");
    std::string sBackup = ReportText("RODOZIRIZ_REPORT_BKUPRST_COLUMN_BACKUP_ACT");
    std::string sRestore = ReportText("RODOZIRIZ_REPORT_BKUPRST_COLUMN_RESTORE_ACT");
};

// A line: sStart, then each figure between sBefore and sAfter, then sEnd.
std::string FigureLine(const std::string& sStart, const BackupRestoreSums& sums, bool bHtml, const char* pszBefore,
                       const char* pszAfter, const char* pszEnd)
{
    // The callers choose where the separator goes. With " \t " as pszAfter a line reads "label \t
    // 12 \t 3 \t " and so on; with it as pszBefore no separator trails the last figure. sStart and
    // the separators go in as they are, so any escaping has to be done before.
    std::string s = sStart;
    for (double dValue : Figures(sums))
        s += pszBefore + Figure(dValue, bHtml) + pszAfter;
    return s + pszEnd;
}

} // namespace backuprestorereport

void BackupRestoreSums::Add(const ReportBakRstList& row)
{
    // Counts are widened to double so that all eight figures share one type and one formatter.
    // Amounts are added in KiB, unrounded; the conversion to MiB comes later, in Figures().
    dMinutes += static_cast<double>(row.m_nMinutes);
    dConnections += static_cast<double>(row.m_nSessions);
    dBackupFiles += static_cast<double>(row.m_nBackupFiles);
    dRestoreFiles += row.m_dRestoreFiles;
    dBackupAmount += row.m_dBackupAmount;
    dBackups += static_cast<double>(row.m_nBackups);
    dRestores += row.m_dRestores;
    dRestoreAmount += row.m_dRestoreAmount;
}

void BackupRestoreSums::Add(const BackupRestoreSums& sums)
{
    dMinutes += sums.dMinutes;
    dConnections += sums.dConnections;
    dBackupFiles += sums.dBackupFiles;
    dRestoreFiles += sums.dRestoreFiles;
    dBackupAmount += sums.dBackupAmount;
    dBackups += sums.dBackups;
    dRestores += sums.dRestores;
    dRestoreAmount += sums.dRestoreAmount;
}

int64_t GetBackupRestorePeriodStart(int64_t tNow, int64_t nOpt)
{
    using namespace backuprestorereport;
    // The tests run in order and the first match returns, so an option value of 12 (bits 2 and 3)
    // gives yesterday and not the last seven days.
    if (nOpt & kYesterday)
        return LocalMidnight(tNow, 1, 0);
    if (nOpt & kLastWeek)
        return LocalMidnight(tNow, 7, 0);
    if (nOpt & kLastMonth)
        return LocalMidnight(tNow, 0, 1);
    if (nOpt & kThisMonth)
        return GetMonthStart(tNow, 0);
    // Reached when none of the four bits is set, for example with 0; such a report covers the same
    // period as one with bit 2.
    return LocalMidnight(tNow, 1, 0);
}

void FormatClientSumLine(std::string& sLine, const std::string& sLabel, const BackupRestoreSums& sums, bool bHtml)
{
    using namespace backuprestorereport;
    // The label cell is aligned right in HTML and indented by four spaces in CSV, which sets a
    // client apart from the account heading above it.
    if (bHtml)
        sLine = FigureLine("<tr><td align=right>" + sLabel + "</td>", sums, true, "<td align=right>", "</td>",
                           "</tr>\r\n");
    else
        sLine = FigureLine("    " + sLabel + " \t ", sums, false, "", " \t ", "\r\n");
}

void FormatAccountTotalLine(std::string& sLine, const std::string& sLabel, const BackupRestoreSums& sums,
                            bool bHtml)
{
    using namespace backuprestorereport;
    // Only the bold type and the label's alignment differ from a client line; the eight figure
    // cells stay in the same columns, so subtotals stand below the values they add up.
    if (bHtml)
        sLine = FigureLine("<tr><td><b>" + sLabel + "</b></td>", sums, true, "<td align=right><b>", "</b></td>",
                           "</tr>\r\n");
    else
        sLine = FigureLine(sLabel + " \t ", sums, false, "", " \t", "\r\n");
}

void FormatBackupRestoreGrandTotal(std::string& sLine, const BackupRestoreSums& sums, bool bHtml)
{
    using namespace backuprestorereport;
    // The caption goes into the HTML as it is, unlike account and client numbers, which the
    // callers pass through Text() first.
    const std::string sLabel = ReportText("RODOZIRIZ_REPORT_GRANDTOTAL");
    if (bHtml)
        sLine = FigureLine("<tr><td align=right><font size+=1><b>" + sLabel + "</b></font></td>", sums, true,
                           "<td align=right><font size+=1><b>", "</b></font></td>", "</tr>\r\n");
    else
        sLine = FigureLine("   " + sLabel + " \t ", sums, false, "", " \t", "\r\n");
}

CBackupRestoreReport::CBackupRestoreReport(const ScheduledReportRow& row) : ReportGenerator(row) {}

CBackupRestoreReport::~CBackupRestoreReport() = default;

bool CBackupRestoreReport::LoadClientNumbers()
{
    using namespace backuprestorereport;
    ApiPreparedStatement query;
    // Accounts and single clients are joined with the selection stored for this report. Any other
    // selection value falls through to the statement for all clients.
    if (m_Row.selection == kByAccounts)
        query.m_sSQL = kAccountClientNumbers;
    else if (m_Row.selection == kByClients)
        query.m_sSQL = kSelectedClientNumbers;
    else
        query.m_sSQL = kAllClientNumbers;
    // The parameter is bound only for the two statements that contain :ReportID; the one for all
    // clients has no such placeholder.
    if (m_Row.selection == kByAccounts || m_Row.selection == kByClients)
        query.SetLong(":ReportID", m_Row.id);
    // A null result means the query failed. m_Error was handed to the call, so Generate() can
    // return false without setting an error of its own.
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, m_Error);
    if (!rows)
        return false;
    // Next() gives 0 as long as there is another row; any other value ends the loop.
    while (rows->Next() == 0)
        m_ClientNumbers.push_back(sysdb::ColumnText(*rows, 0));
    return true;
}

bool CBackupRestoreReport::Generate(std::vector<std::string>& paths)
{
    using namespace backuprestorereport;
    // Both lists are emptied first, so a second run of the same object does not add to the rows of
    // the first.
    m_DayRows.clear();
    m_ClientNumbers.clear();
    // The start is a local midnight and the end is the moment of the run, so today's sessions so
    // far count too. A run on 10 May at 06:00 with bit 2 set covers 9 May 00:00 to 10 May 06:00.
    m_PeriodStart = GetBackupRestorePeriodStart(Now(), m_Row.report_opt);
    m_PeriodEnd = Now();
    // A selection value other than these three reads no rows at all. m_DayRows then stays empty
    // and the method ends below with true and no file.
    if (m_Row.selection == kAllClients) {
        if (!GetBackupRestoreReportRows(m_PeriodStart, m_PeriodEnd, std::string(), 'A', m_DayRows, m_Error))
            return false;
    } else if (m_Row.selection == kByAccounts || m_Row.selection == kByClients) {
        // One query runs per selection entry, with 'C' and the account number or 'B' and the
        // client number as its key. All of them fill m_DayRows, and the first failure ends the
        // report before a file is begun.
        for (const ScheduledReportSelectionList& entry : m_Selections) {
            const bool bAccount = m_Row.selection == kByAccounts;
            const std::string sKey =
                bAccount ? RecordFieldText(entry.m_szAccountNum) : RecordFieldText(entry.m_szBoxSerial);
            if (!GetBackupRestoreReportRows(m_PeriodStart, m_PeriodEnd, sKey, bAccount ? 'C' : 'B', m_DayRows,
                                            m_Error))
                return false;
        }
    }
    if (!LoadClientNumbers())
        return false;
    if (m_ClientNumbers.empty() || m_DayRows.empty())
        return true;
    // The micro layout belongs to selected clients only; all clients and selected accounts share
    // the macro layout. WriteReportFile gets an HTML and a CSV writer of the same layout and calls
    // back with the path.
    const bool bMicro = m_Row.selection == kByClients;
    return WriteReportFile(
        "RODOZIRIZ_REPORT_FILENAME_BACKUPRESTORE",
        [this, bMicro](const std::string& sPath) { return bMicro ? WriteClientHtml(sPath) : WriteAccountHtml(sPath); },
        [this, bMicro](const std::string& sPath) { return bMicro ? WriteClientCsv(sPath) : WriteAccountCsv(sPath); },
        paths);
}

bool CBackupRestoreReport::WriteHead(CQvBinaryFileStream& file, bool bHtml, bool bMicro)
{
    const std::string sTitle =
        ReportText(bMicro ? "RODOZIRIZ_REPORT_BKUPRST_MICRO_TITLE" : "RODOZIRIZ_REPORT_BKUPRST_MACRO_TITLE");
    // The filter caption is escaped or cleaned below for the format being written, while the
    // period caption is inserted as it is.
    const std::string sFilter = GetReportFilterCaption(*this, false);
    const std::string sPeriod = GetReportingPeriodCaption(m_PeriodStart, m_PeriodEnd);
    if (bHtml) {
        if (!WriteHtmlHead(file, sTitle, m_Error))
            return false;
        // The table opened here is left open. Each HTML writer has to add its rows and then write
        // the closing table, body and html tags itself.
        return WriteText(file,
                         ReportLine("<br>%s<br>\r\n", HtmlText(sFilter).c_str()) +
                             ReportLine("%s<br>\r\n", sPeriod.c_str()) +
                             "<table cellspacing=0 cellpadding=2 border=1 width=100%>\r\n",
                         m_Error);
    }
    if (!WriteCsvHead(file, sTitle, m_Error))
        return false;
    // The micro layout gets an empty line between the period and the column headings; in the macro
    // layout the headings follow at once.
    return WriteText(file,
                     ReportLine("%s\r\n", CsvText(sFilter).c_str()) +
                         ReportLine(bMicro ? "%s\r\n\r\n" : "%s\r\n", sPeriod.c_str()),
                     m_Error);
}

bool CBackupRestoreReport::WriteClientHtml(const std::string& sPath)
{
    // Must stay in scope until the last figure is written; it saves building a formatter for each
    // of the eight values of every row.
    const backuprestorereport::CFigureFormatsInUse formats;
    using namespace backuprestorereport;
    CQvBinaryFileStream file;
    // WriteHead() runs only when the file could be opened. Both leave their error in m_Error.
    if (!OpenReportFile(file, sPath, m_Error) || !WriteHead(file, true, true))
        return false;
    const SGroups groups;
    const std::vector<std::string> columns = ColumnCaptions();
    // Client number and date span both heading rows. The groups span 2, 3 and 3 columns, which
    // together make the eight captions of the second row.
    std::string sLine = ReportLine(
        "<tr><th rowspan=2 class='gray-cell'>%s</th><th rowspan=2 class='gray-cell'>%s</th><th colspan=2 "
        "class='gray-cell'>%s</th><th colspan=3 class='gray-cell'>%s</th><th colspan=3 "
        "class='gray-cell'>%s</th></tr>\r\n",
        ReportText("RODOZIRIZ_REPORT_BKUPRST_COLUMN_CLIENTNO").c_str(),
        ReportText("RODOZIRIZ_REPORT_BKUPRST_COLUMN_DATE").c_str(), groups.sConnections.c_str(),
        groups.sBackup.c_str(), groups.sRestore.c_str());
    sLine += "<tr>";
    for (const std::string& sCaption : columns)
        sLine += "<th class='gray-cell'>" + sCaption + "</th>";
    sLine += "</tr>\r\n";
    if (!WriteText(file, sLine, m_Error))
        return false;
    BackupRestoreSums client;
    BackupRestoreSums grand;
    // Groups are found by comparing neighbours, so the rows of one client must stand next to each
    // other in m_DayRows. Rows of a client that were split up would give it several subtotals.
    for (size_t n = 0; n < m_DayRows.size(); ++n) {
        const ReportBakRstList& row = m_DayRows[n];
        const std::string sClient = RecordFieldText(row.m_szBoxSerial);
        // The client number is printed on the first row of its group; later rows get a blank cell.
        // The test of n keeps the first row from looking at index -1.
        const bool bRepeat = n > 0 && sClient == RecordFieldText(m_DayRows[n - 1].m_szBoxSerial);
        std::string sDay;
        FormatLocalizedDate(sDay, row.m_nDay, DATE_STYLE_DATE_ONLY);
        sLine = "<tr><td align=left>" + (bRepeat ? std::string("&nbsp;") : HtmlText(sClient)) +
                "</td><td align=center>" + sDay + "</td>";
        // Zeros are left blank in the day rows but printed in the totals. The test is on the exact
        // value, so a small amount such as 0.2 MiB still goes through Figure().
        for (double dValue : Figures(RowSums(row)))
            sLine += "<td align=right>" + (dValue == 0 ? std::string("&nbsp;") : Figure(dValue, true)) + "</td>";
        sLine += "</tr>\r\n";
        client.Add(row);
        grand.Add(row);
        // The end of the list is tested first, so the row after the last one is never read.
        const bool bLast = n + 1 == m_DayRows.size() || RecordFieldText(m_DayRows[n + 1].m_szBoxSerial) != sClient;
        if (bLast) {
            sLine += FigureLine("<tr><td colspan=2><b>" + HtmlText(sClient) + "</b></td>", client, true,
                                "<td align=right><b>", "</b></td>", "</tr>\r\n");
            // The next client starts from zero; the grand total is kept apart and goes on adding.
            client = BackupRestoreSums();
        }
        if (!WriteText(file, sLine, m_Error))
            return false;
    }
    // The label spans the client and date columns, so the figures line up with those of the rows
    // above.
    sLine = FigureLine("<tr><td colspan=2><b>" + ReportText("RODOZIRIZ_REPORT_GRANDTOTAL") + "</b></td>", grand,
                       true, "<td align=right><b>", "</b></td>", "</tr>\r\n");
    sLine += "</table>\r\n</body>\r\n</html>\r\n";
    if (!WriteText(file, sLine, m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}

bool CBackupRestoreReport::WriteClientCsv(const std::string& sPath)
{
    const backuprestorereport::CFigureFormatsInUse formats;
    using namespace backuprestorereport;
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error) || !WriteHead(file, false, true))
        return false;
    const SGroups groups;
    const std::vector<std::string> c = ColumnCaptions();
    // The empty cells place each group heading over its first figure: connections in column 2,
    // backup in column 4 and restore in column 7, counting the date as column 1.
    std::string sLine = ReportLine("%s \t %s \t \t %s \t \t \t %s \r\n",
                                   ReportText("RODOZIRIZ_REPORT_BKUPRST_COLUMN_DATE").c_str(),
                                   groups.sConnections.c_str(), groups.sBackup.c_str(), groups.sRestore.c_str());
    sLine += ReportLine("     \t %s  \t %s \t %s \t %s \t %s \t%s \t %s \t %s \r\n", c[0].c_str(), c[1].c_str(),
                        c[2].c_str(), c[3].c_str(), c[4].c_str(), c[5].c_str(), c[6].c_str(), c[7].c_str());
    if (!WriteText(file, sLine, m_Error))
        return false;
    BackupRestoreSums grand;
    for (const ReportBakRstList& row : m_DayRows) {
        std::string sDay;
        FormatLocalizedDate(sDay, row.m_nDay, DATE_STYLE_DATE_ONLY);
        // Here the separator stands before each figure, so the bare date can start the line and
        // nothing trails the last figure but a space.
        sLine = FigureLine(sDay, RowSums(row), false, " \t ", "", " \r\n");
        grand.Add(row);
        if (!WriteText(file, sLine, m_Error))
            return false;
    }
    sLine = FigureLine(ReportText("RODOZIRIZ_REPORT_GRANDTOTAL"), grand, false, " \t ", "", "\r\n");
    if (!WriteText(file, sLine, m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}

bool CBackupRestoreReport::WriteAccountRows(CQvBinaryFileStream& file, bool bHtml)
{
    using namespace backuprestorereport;
    const SGroups groups;
    const std::vector<std::string> c = ColumnCaptions();
    const std::string sAccountCaption = ReportText("RODOZIRIZ_REPORT_BKUPRST_COLUMN_ACCOUNTNUM");
    const std::string sClientCaption = ReportText("RODOZIRIZ_REPORT_BKUPRST_COLUMN_CLIENTNO");
    std::string sLine;
    if (bHtml) {
        sLine = ReportLine("<tr><th class='gray-cell' align=left>%s</th><th colspan=2 class='gray-cell'>%s</th><th "
                           "colspan=3 class='gray-cell'>%s</th><th colspan=3 class='gray-cell'>%s</th></tr>\r\n",
                           sAccountCaption.c_str(), groups.sConnections.c_str(), groups.sBackup.c_str(),
                           groups.sRestore.c_str());
        sLine += "<tr><th class='gray-cell' align=right>&nbsp;&nbsp;&nbsp;&nbsp; " + sClientCaption + "</th>";
        for (const std::string& sCaption : c)
            sLine += "<th class='gray-cell'>" + sCaption + "</th>";
        sLine += "</tr>\r\n";
    } else {
        // The same placing as in the micro CSV, with the account heading in the first column and
        // the client heading indented below it.
        sLine = ReportLine("%s \t %s \t \t %s \t \t \t %s \r\n", sAccountCaption.c_str(), groups.sConnections.c_str(),
                           groups.sBackup.c_str(), groups.sRestore.c_str());
        sLine += ReportLine("      %s \t %s  \t %s \t %s \t %s \t %s \t %s \t %s \t %s \r\n", sClientCaption.c_str(),
                            c[0].c_str(), c[1].c_str(), c[2].c_str(), c[3].c_str(), c[4].c_str(), c[5].c_str(),
                            c[6].c_str(), c[7].c_str());
    }
    if (!WriteText(file, sLine, m_Error))
        return false;

    // Each client's sums over all its rows, found once: the rows are not
    // scanned again for every client number.
    struct SClient {
        BackupRestoreSums sums;
        std::string sAccount;
    };
    // Keyed by the client number as text, the same form that LoadClientNumbers() stores, so the
    // loop below can look clients up directly.
    std::unordered_map<std::string, SClient> clients;
    for (const ReportBakRstList& row : m_DayRows) {
        SClient& client = clients[RecordFieldText(row.m_szBoxSerial)];
        client.sums.Add(row);
        // Overwritten by each row, so a client whose rows name different accounts is shown under
        // the account of its last row.
        client.sAccount = RecordFieldText(row.m_szAccountNum);
    }
    // Differs from an empty account number, so a first client without an account still gets a
    // heading.
    std::string sCurrent = " ";
    BackupRestoreSums account;
    BackupRestoreSums grand;
    int nGroups = 0;
    for (const std::string& sNumber : m_ClientNumbers) {
        // The list holds all clients of the selection, but those without a session in the period
        // have no entry here and are left out.
        const auto found = clients.find(sNumber);
        if (found == clients.end())
            continue;
        const SClient& client = found->second;
        grand.Add(client.sums);
        sLine.clear();
        // Works because m_ClientNumbers is sorted by account. With clients 1 and 2 in account A
        // and 3 in B, the output is heading A, 1, 2, subtotal A, heading B, 3, and after the loop
        // subtotal B.
        if (client.sAccount == sCurrent) {
            account.Add(client.sums);
        } else {
            // There is no earlier account to close before the first heading. The subtotal must be
            // formatted before account and sCurrent are overwritten below.
            if (nGroups > 0)
                FormatAccountTotalLine(sLine, Text(sCurrent, bHtml), account, bHtml);
            sLine += bHtml ? "<tr><td>" + HtmlText(client.sAccount) + "</td><td colspan=8>&nbsp;</td></tr>\r\n"
                           : CsvText(client.sAccount) + "\r\n";
            // Assigned, not added: this client opens the new account's subtotal.
            account = client.sums;
            sCurrent = client.sAccount;
            ++nGroups;
        }
        std::string sClient;
        FormatClientSumLine(sClient, Text(sNumber, bHtml), client.sums, bHtml);
        // sLine holds the previous subtotal and the new heading when the account has changed, and
        // is empty otherwise.
        if (!WriteText(file, sLine + sClient, m_Error))
            return false;
    }
    sLine.clear();
    // The last account has no following client to trigger its subtotal, so it is written here.
    // With no group at all only the grand total follows, with zeros.
    if (nGroups > 0)
        FormatAccountTotalLine(sLine, Text(sCurrent, bHtml), account, bHtml);
    std::string sGrand;
    FormatBackupRestoreGrandTotal(sGrand, grand, bHtml);
    return WriteText(file, sLine + sGrand, m_Error);
}

bool CBackupRestoreReport::WriteAccountHtml(const std::string& sPath)
{
    const backuprestorereport::CFigureFormatsInUse formats;
    CQvBinaryFileStream file;
    // The steps run from left to right and stop at the first failure, so no rows are written to a
    // file whose head failed.
    if (!OpenReportFile(file, sPath, m_Error) || !WriteHead(file, true, false) || !WriteAccountRows(file, true))
        return false;
    // Closes the table that WriteHead() opened.
    if (!WriteText(file, "</table>\r\n</body>\r\n</html>\r\n", m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}

bool CBackupRestoreReport::WriteAccountCsv(const std::string& sPath)
{
    const backuprestorereport::CFigureFormatsInUse formats;
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error) || !WriteHead(file, false, false) || !WriteAccountRows(file, false))
        return false;
    return FinishReportFile(file, m_Error);
}
