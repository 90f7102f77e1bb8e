/*
 * Reads the tools, local capacity and standby-machine counts of the selected clients in one joined
 * query and writes a numbered line per client as HTML or CSV. Generate builds the SQL from the
 * report row, turns the result rows into m_Lines with the help of ReportToolBits, and hands
 * WriteReportFile the two writers, which just read m_Lines and so depend on Generate having filled
 * it. Both writers take the tools cell from FormatEnabledTools, which walks a fixed table of bits
 * and caption keys. A writing step that fails ends the writer with false, and m_Error is passed to
 * it for the reason.
 */
#include "qvsystem/reports/enabledtoolsreport.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/reports/reporttext.h"
#include "qvsystem/shared/textformat.h"
#include "system/streams/filestream.h"
#include "util/bytescrambler.h"

namespace enabledtoolsreport {

struct SShownTool {
    int64_t nBit;
    const char* pszKey;
};

// The array order is the order of the captions in the cell, not that of the bit values: 0x200000
// comes before 0x1000. A set bit without an entry here is left out, and a client with no other
// bits gets the no-tools text.
const SShownTool kShownTools[] = {
    {0x80, "RODOZIRIZ_REPORT_TOOLS_MLR"},
    {0x100, "RODOZIRIZ_REPORT_TOOLS_LOCAL_STORAGE"},
    {0x400, "RODOZIRIZ_REPORT_TOOLS_DISC_TAPE"},
    {0x200000, "RODOZIRIZ_REPORT_TOOLS_SNAPMANAGER"},
    {0x1000, "RODOZIRIZ_REPORT_TOOLS_NO_LIBRARIES"},
    {0x2000, "RODOZIRIZ_REPORT_TOOLS_ZEK"},
    {reporttools::kLocalCapacity, "RODOZIRIZ_REPORT_TOOLS_LOCAL_CAPACITY"},
    {reporttools::kVuvLocal, "RODOZIRIZ_REPORT_TOOLS_VUV_LOCAL"},
    {reporttools::kVuvRemote, "RODOZIRIZ_REPORT_TOOLS_VUV_REMOTE"},
};

std::string Count(long nCount)
{
    std::string s;
    FormatLocalizedInteger(s, static_cast<int32_t>(nCount), true);
    return s;
}

} // namespace enabledtoolsreport

// Example: bytes that unscramble to 00 20 01 00 give 0x12000. With a capacity of 0 and both counts
// 0 the bit 0x10000 is cleared, so 0x2000 is returned; with a capacity of 5 the result stays
// 0x12000.
int64_t ReportToolBits(const unsigned char (&stored)[6], double dLocalCapacity, int64_t nVuvLocal,
                       int64_t nVuvRemote)
{
    unsigned char bytes[6];
    // UnscrambleBuffer works in place and stored is const, so the bytes are copied first.
    for (size_t n = 0; n < sizeof bytes; ++n)
        bytes[n] = stored[n];
    // All six bytes are unscrambled together, although the number below takes just the first four.
    UnscrambleBuffer(bytes, sizeof bytes);
    // The casts come before the shifts: an unsigned char would be promoted to a signed int, which
    // cannot hold a byte 3 of 0x80 or more shifted by 24.
    const uint32_t nWord = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    // Going through int32_t extends the sign into the upper half. The writers later cast the value
    // back to int, which keeps the same low 32 bits.
    int64_t nTools = static_cast<int32_t>(nWord);
    // The three bits are overwritten either way, so what the stored field says about them has no
    // effect; the capacity and the counts decide.
    const auto set = [&nTools](int64_t nBit, bool bOn) { nTools = bOn ? (nTools | nBit) : (nTools & ~nBit); };
    set(reporttools::kLocalCapacity, dLocalCapacity > 0);
    set(reporttools::kVuvLocal, nVuvLocal > 0);
    set(reporttools::kVuvRemote, nVuvRemote > 0);
    return nTools;
}

// Example for CSV: nTools 0x42000 with nVuvRemote 3 gives the caption for 0x2000, then ", ", then
// the caption for 0x40000 followed by " ( 3 )". Mind the argument order: the capacity comes last
// here but second in ReportToolBits.
std::string FormatEnabledTools(int nTools, long nVuvLocal, long nVuvRemote, bool bHtml, double dLocalCapacity)
{
    using namespace enabledtoolsreport;
    const char* pszSeparator = bHtml ? "<br>" : ", ";
    std::string sText;
    for (const SShownTool& tool : kShownTools) {
        if ((nTools & tool.nBit) == 0)
            continue;
        // The separator goes in front of a caption once there is text, so skipped bits leave no
        // stray separators.
        if (!sText.empty())
            sText += pszSeparator;
        sText += ReportText(tool.pszKey);
        // The bit and the amount are separate arguments, so a set bit with an amount of 0 still
        // shows its caption, without the brackets.
        if (tool.nBit == reporttools::kLocalCapacity && dLocalCapacity > 0) {
            std::string sCapacity;
            FormatLocalizedNumber(sCapacity, true, 3, 0, dLocalCapacity);
            sText += " ( " + sCapacity + "GB )";
        } else if (tool.nBit == reporttools::kVuvLocal && nVuvLocal > 0) {
            sText += " ( " + Count(nVuvLocal) + " )";
        } else if (tool.nBit == reporttools::kVuvRemote && nVuvRemote > 0) {
            sText += " ( " + Count(nVuvRemote) + " )";
        }
    }
    if (sText.empty()) {
        const std::string sNone = ReportText("RODOZIRIZ_REPORT_TOOLS_NO_TOOLS");
        // HTML needs the entities, since a bare "<" would start a tag and hide the text. The
        // result is ready markup in that case and must not be escaped again.
        sText = bHtml ? "&lt;" + sNone + "&gt;" : "<" + sNone + ">";
    }
    return sText;
}

CEnabledToolsReport::CEnabledToolsReport(const ScheduledReportRow& row) : ReportGenerator(row) {}

CEnabledToolsReport::~CEnabledToolsReport() = default;

// A client appears only if it has matching rows in all three tables, as the joins on Account_Num
// and Box_ID are inner joins.
bool CEnabledToolsReport::Generate(std::vector<std::string>& paths)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.Company_Name, c.Account_Num, b.QVBOX_SNUM, t.local_capacity, t.tools, t.vuv_local_cnt, "
                   "t.vuv_remote_cnt FROM customer c, qvbox b, clients_tools t ";
    // The :ReportID parameter is bound just in the two branches whose SQL contains it. The
    // selection subqueries read the entries saved under this report's id.
    if (m_Row.selection == 1) {
        query.m_sSQL += "WHERE  c.Account_Num in (SELECT account_num  FROM  sched_report_selection WHERE report_id = "
                        ":ReportID)AND    b.Account_Num = c.Account_Num AND    b.Box_ID = t.Box_ID";
        query.SetLong(":ReportID", m_Row.id);
    } else if (m_Row.selection == 2) {
        query.m_sSQL += "WHERE  b.QVBOX_SNUM in (SELECT qvbox_snum  FROM  sched_report_selection WHERE report_id = "
                        ":ReportID) AND    b.Account_Num = c.Account_Num AND    b.Box_ID = t.Box_ID";
        query.SetLong(":ReportID", m_Row.id);
    } else {
        query.m_sSQL += "WHERE  b.Account_Num = c.Account_Num AND    b.Box_ID = t.Box_ID";
    }
    // Any other order_by adds no ORDER BY clause at all.
    if (m_Row.order_by == 1)
        query.m_sSQL += " ORDER BY c.Company_Name";
    else if (m_Row.order_by == 0)
        query.m_sSQL += " ORDER BY b.QVBOX_SNUM";
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, m_Error);
    if (!rows)
        return false;
    // Next returns 0 while there is a row to read. The column numbers below count from 0 in the
    // order of the SELECT list, so a change to that list must be carried over here.
    while (rows->Next() == 0) {
        EnabledToolsReportLine& line = m_Lines.emplace_back();
        line.sCompanyName = sysdb::ColumnText(*rows, 0);
        line.sAccountNum = sysdb::ColumnText(*rows, 1);
        line.sClientNumber = sysdb::ColumnText(*rows, 2);
        line.dLocalCapacity = sysdb::ColumnDouble(*rows, 3);
        // Zeroed for each row, so bytes from the client before cannot carry over into this one.
        unsigned char stored[6] = {};
        rows->getBinary(4, reinterpret_cast<char*>(stored), static_cast<int>(sizeof stored));
        line.nVuvLocalCount = sysdb::ColumnLong(*rows, 5);
        line.nVuvRemoteCount = sysdb::ColumnLong(*rows, 6);
        // Runs after the capacity and the counts are read, because it derives three of the bits
        // from them.
        line.nTools = ReportToolBits(stored, line.dLocalCapacity, line.nVuvLocalCount, line.nVuvRemoteCount);
    }
    // Releases the result set before the file is written; the lines hold all that the writers
    // need.
    rows.reset();
    if (m_Lines.empty())
        return true;
    return WriteReportFile(
        "RODOZIRIZ_REPORT_FILENAME_ENABLEDTOOLS", [this](const std::string& sPath) { return WriteHtml(sPath); },
        [this](const std::string& sPath) { return WriteCsv(sPath); }, paths);
}

bool CEnabledToolsReport::WriteHtml(const std::string& sPath)
{
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteHtmlHead(file, ReportText("RODOZIRIZ_REPORT_TOOLS_TITLE"), m_Error))
        return false;
    if (!WriteText(file, ReportLine("<br>%s<br>\r\n", HtmlText(GetReportFilterCaption(*this, false)).c_str()),
                   m_Error))
        return false;
    if (!WriteText(file,
                   ReportLine("%s<br><br>\r\n", GetReportOrderByCaption(static_cast<int>(m_Row.order_by)).c_str()),
                   m_Error))
        return false;
    if (!WriteText(file, "<table cellspacing=0 cellpadding=2 border=1 width=100%>\r\n", m_Error))
        return false;
    if (!WriteText(file,
                   HtmlNumberedHeaderRow({ReportText("RODOZIRIZ_REPORT_TOOLS_COLUMN_CLIENTNO"),
                                          ReportText("RODOZIRIZ_REPORT_TOOLS_COLUMN_CUSTOMERNAME"),
                                          ReportText("RODOZIRIZ_REPORT_TOOLS_COLUMN_ENABLED_TOOLS")}),
                   m_Error))
        return false;
    int nLine = 0;
    for (const EnabledToolsReportLine& line : m_Lines) {
        // The text contains "<br>" tags between the captions, so unlike the client number and the
        // name it goes into the row without HtmlText, which would turn the tags into visible text.
        const std::string sTools =
            FormatEnabledTools(static_cast<int>(line.nTools), static_cast<long>(line.nVuvLocalCount),
                               static_cast<long>(line.nVuvRemoteCount), true, line.dLocalCapacity);
        // The pointers from c_str() refer to temporaries that live until the end of the full
        // expression, long enough for ReportLine to format them.
        if (!WriteText(file,
                       ReportLine("<tr><td align=right>%d</td><td>%s</td><td>%s</td><td>%s</td></tr>\r\n", ++nLine,
                                  HtmlText(line.sClientNumber).c_str(), HtmlText(line.sCompanyName).c_str(),
                                  sTools.c_str()),
                       m_Error))
            return false;
    }
    if (!WriteText(file, "</table>\r\n</body>\r\n</html>\r\n", m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}

bool CEnabledToolsReport::WriteCsv(const std::string& sPath)
{
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteCsvHead(file, ReportText("RODOZIRIZ_REPORT_TOOLS_TITLE"), m_Error))
        return false;
    if (!WriteText(file, ReportLine("%s\r\n", CsvText(GetReportFilterCaption(*this, false)).c_str()), m_Error))
        return false;
    if (!WriteText(file, ReportLine("%s\r\n\r\n", GetReportOrderByCaption(static_cast<int>(m_Row.order_by)).c_str()),
                   m_Error))
        return false;
    // The blank first field stands over the line numbers, which have no caption.
    if (!WriteText(file,
                   ReportLine("    \t %s \t %s \t %s \r\n", ReportText("RODOZIRIZ_REPORT_TOOLS_COLUMN_CLIENTNO").c_str(),
                              ReportText("RODOZIRIZ_REPORT_TOOLS_COLUMN_CUSTOMERNAME").c_str(),
                              ReportText("RODOZIRIZ_REPORT_TOOLS_COLUMN_ENABLED_TOOLS").c_str()),
                   m_Error))
        return false;
    int nLine = 0;
    for (const EnabledToolsReportLine& line : m_Lines) {
        // The ", " between the captions does not split the cell, since the columns of this file
        // are separated by tabs.
        const std::string sTools =
            FormatEnabledTools(static_cast<int>(line.nTools), static_cast<long>(line.nVuvLocalCount),
                               static_cast<long>(line.nVuvRemoteCount), false, line.dLocalCapacity);
        if (!WriteText(file,
                       ReportLine("%d \t %s \t %s \t %s \r\n", ++nLine, CsvText(line.sClientNumber).c_str(),
                                  CsvText(line.sCompanyName).c_str(), sTools.c_str()),
                       m_Error))
            return false;
    }
    return FinishReportFile(file, m_Error);
}
