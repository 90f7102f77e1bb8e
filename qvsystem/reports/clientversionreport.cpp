/*
 * Reports which software version each client runs and whether it fits the system. Generate walks
 * the customer tree, reads the stored attributes of each selected client from the database and
 * builds one row per client, while Count adds the client to the summary counters. The writers then
 * read those rows and counters and put out a numbered table followed by the summaries, so they
 * give a full report only after Generate has filled them. Within a client the order matters: the
 * OS text is normalized before Count, which searches it.
 */
#include "qvsystem/reports/clientversionreport.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/tree/treelistings.h"
#include "qvsystem/reports/reporttext.h"
#include "qvsystem/versiontexts.h"
#include "serv/clnt/recordtext.h"
#include "system/streams/filestream.h"
#include "util/localdate.h"
#include "util/versiontext.h"

namespace clientversionreport {

// Upper and lower case differ here, which is why Count looks for both "Darwin" and "DARWIN".
bool Contains(const std::string& sText, const char* pszPart)
{
    return sText.find(pszPart) != std::string::npos;
}

// Compares whole codes, so "win" does not match "win64".
bool IsOneOf(const std::string& sCode, std::initializer_list<const char*> codes)
{
    for (const char* pszCode : codes)
        if (sCode == pszCode)
            return true;
    return false;
}

// One summary table: its caption and its rows of label and count.
struct SSummary {
    // Both writers print the same summaries, so the two formats cannot differ in their numbers or
    // row order.
    std::string sCaption;
    std::vector<std::pair<std::string, int32_t>> rows;
};

} // namespace clientversionreport

std::string GetClientTypeDisplayName(const std::string& sCode, const std::string& /*sOsText*/, int nGridNodes)
{
    using clientversionreport::IsOneOf;
    // Two or more nodes make a grid, and the count goes into the name: "win64" with 4 nodes gives
    // "Windows Grid Qv-Client 64-bit (4)", with 0 or 1 the plain name. Count uses the same limit
    // for its grid counter, so the two must change together.
    if (IsOneOf(sCode, {"win64", "winh64", "wino64"}))
        return nGridNodes >= 2 ? ReportLine("Windows Grid Qv-Client 64-bit (%d)", nGridNodes)
                               : std::string("Windows Qv-Client 64-bit");
    if (IsOneOf(sCode, {"win", "winh", "wino"}))
        return nGridNodes >= 2 ? ReportLine("Windows Grid Qv-Client 32-bit (%d)", nGridNodes)
                               : std::string("Windows Qv-Client 32-bit");
    // Codes whose name does not depend on the node count. The whole code has to match, so the
    // order of the entries has no effect.
    static const struct {
        const char* pszCode;
        const char* pszText;
    } kNames[] = {
        {"winl64", "Qv-Mobile Client 64-bit"},
        {"winl", "Qv-Mobile Client 32-bit"},
        {"winc", "Qv-Consumer Client 32-bit"},
        {"winc64", "Qv-Consumer Client 64-bit"},
        {"Full", "Windows Qv-Client"},
        {"mac_i386", "Mac Intel Qv-Client"},
        {"mac_ppc", "Mac PPC Qv-Client"},
        {"mac_nb_i386", "Mac Intel Qv-Notebook"},
        {"lin64", "Linux Qv-Client 64-bit"},
        {"lin", "Linux Qv-Client 32-bit"},
        {"Qv-Client", "Linux Qv-Client"},
        {"tablet", "Qv-Tablet Client (Android)"},
        {"iphone", "Qv-SmartPhone Client (iOS)"},
    };
    for (const auto& name : kNames)
        if (sCode == name.pszCode)
            return name.pszText;
    // An unknown code is shown as it is, which keeps a new client type visible in the report.
    return sCode.empty() ? std::string("N/A") : sCode;
}

void NormalizeClientOsText(ClientVersionRow& row)
{
    // Cuts the text at its first parenthesis; a blank before it stays. This has to come before the
    // step below, whose own parentheses would be cut off otherwise. For the same reason a row may
    // be normalized only once: a second call would shorten "Linux (CentOS 7 )" to "Linux " and
    // lose the distribution.
    const size_t nParenthesis = row.os_text.find('(');
    if (nParenthesis != std::string::npos)
        row.os_text.erase(nParenthesis);
    // Puts the family in front when the text names just the distribution: "CentOS 7 (Core)" is
    // first cut to "CentOS 7 " and then becomes "Linux (CentOS 7 )". Count can then recognize the
    // platform from the text even if the type code is unknown.
    if (row.os_family == "Linux" && row.os_text.find("Linux") == std::string::npos)
        row.os_text = "Linux (" + row.os_text + ")";
}

// Checks both directions: the client must not be older than the minimum for its platform, and this
// system must not be older than the version the client requires.
bool IsClientVersionCompatible(const ClientVersionRow& row)
{
    const QvVersionNumbers client = ParseVersionQuiet(row.version.c_str());
    // Only an OS text with "Windows" gets the Windows minimum; any other text, an empty one
    // included, is measured against the Linux minimum.
    const QvVersionNumbers minimum = ParseVersionQuiet(
        clientversionreport::Contains(row.os_text, "Windows") ? verMIN_CLIENT_WIN : verMIN_CLIENT_LIN);
    if (client < minimum)
        return false;
    const QvVersionNumbers server = ParseVersionQuiet(verQV_SYSTEM_VERSION);
    const QvVersionNumbers required = row.required_system_version.empty()
                                          ? QvVersionNumbers{0, 0, 0, 0}
                                          : ParseVersionQuiet(row.required_system_version.c_str());
    // Equal versions pass, here as in the minimum test above.
    return !(server < required);
}

CClientVersionReport::CClientVersionReport(const ScheduledReportRow& row) : ReportGenerator(row) {}

CClientVersionReport::~CClientVersionReport() = default;

// Adds one client to three separate groupings, platform, kind of Windows client and state of its
// version, and writes the compatibility text into the row. It must be called once per row, after
// the type, node count, version and OS text are set.
void CClientVersionReport::Count(ClientVersionRow& row, bool bDbUpgrade)
{
    using clientversionreport::Contains;
    using clientversionreport::IsOneOf;
    const std::string& sCode = row.client_type;
    // The first name found decides. Other distributions raise none of these counters, so the three
    // can add up to less than m_nLinux.
    const auto linuxDistribution = [this, &row] {
        if (Contains(row.os_text, "Red Hat"))
            ++m_nLinuxRedHat;
        else if (Contains(row.os_text, "SUSE"))
            ++m_nLinuxSuse;
        else if (Contains(row.os_text, "CentOS"))
            ++m_nLinuxCentOs;
    };
    // A known type code decides the platform; the OS text is searched only when the code is not in
    // the lists. A client that matches neither is in no platform counter but still in the total
    // number of clients.
    if (IsOneOf(sCode, {"win", "win64", "winh", "winh64", "wino", "wino64", "winl", "winl64", "winc", "winc64",
                        "Full"})) {
        ++m_nWindows;
    } else if (sCode == "mac_i386") {
        ++m_nMac;
        ++m_nMacI386;
    } else if (sCode == "mac_ppc") {
        ++m_nMac;
        ++m_nMacPpc;
    } else if (sCode == "mac_nb_i386") {
        ++m_nMac;
        ++m_nMacNotebook;
    } else if (IsOneOf(sCode, {"lin", "lin64"})) {
        ++m_nLinux;
        linuxDistribution();
    } else if (sCode == "tablet") {
        ++m_nAndroid;
    } else if (sCode == "iphone") {
        ++m_nIos;
    } else if (Contains(row.os_text, "Darwin") || Contains(row.os_text, "DARWIN")) {
        // The OS text does not tell the kind of Mac client, so just the platform counter goes up
        // and the three kinds can add up to less than m_nMac.
        ++m_nMac;
    } else if (Contains(row.os_text, "Linux") || Contains(row.os_text, "LINUX")) {
        ++m_nLinux;
        linuxDistribution();
    } else if (Contains(row.os_text, "Windows")) {
        ++m_nWindows;
    }

    // The kind comes from the code alone, so a client counted as Windows by its OS text gets none.
    // The conditional in the last branch picks the counter to raise: "win64" with 3 nodes counts
    // as grid, with 1 as standalone.
    if (IsOneOf(sCode, {"winl", "winl64"}))
        ++m_nWindowsMobile;
    else if (IsOneOf(sCode, {"winc", "winc64"}))
        ++m_nWindowsConsumer;
    else if (IsOneOf(sCode, {"win", "win64", "winh", "winh64", "wino", "wino64", "Full"}))
        ++(row.grid_nodes >= 2 ? m_nWindowsGrid : m_nWindowsStandalone);

    // Without a version there is nothing to compare, so the client leaves here and its
    // compatibility text is not set. Each row raises either this counter or m_nInfoAvailable, and
    // together they give the number of rows.
    if (row.version == "N/A") {
        ++m_nInfoNotAvailable;
        return;
    }
    ++m_nInfoAvailable;
    // The version is tested before the database flag, so a client that fails both is counted in
    // m_nNeedUpgrade alone. Exactly one of the three counters goes up, and they add up to
    // m_nInfoAvailable.
    if (!IsClientVersionCompatible(row)) {
        ++m_nNeedUpgrade;
        row.compatibility = ReportText("RODOZIRIZ_REPORT_VERSIONS_COMPATIBLE_NO");
    } else if (bDbUpgrade) {
        ++m_nNeedUpgradeDb;
        row.compatibility = ReportText("RODOZIRIZ_REPORT_VERSIONS_COMPATIBLE_NO");
    } else {
        ++m_nCompatible;
        row.compatibility = ReportText("RODOZIRIZ_REPORT_VERSIONS_COMPATIBLE_YES");
    }
}

bool CClientVersionReport::Generate(std::vector<std::string>& paths)
{
    QvTree_Response_Msg tree;
    // The tree is asked for in the report's order, and the rows keep that order, as nothing sorts
    // them later.
    ListTreeCustomers(tree, static_cast<int>(m_Row.order_by));
    if (tree.m_Error.m_nNumber != 0) {
        m_Error = tree.m_Error;
        return false;
    }
    // This has to follow the listing, which still needs the 5. The writers use order_by just for
    // the caption, which then names order 1.
    if (m_Row.order_by == 5)
        m_Row.order_by = 1;

    // Declared outside the loop so that one connection serves all clients. It is fetched at the
    // first client that passes the filter, so a report without any match needs none.
    operframe::CBodyDatabase connection;
    ApiDatabase* pDatabase = nullptr;
    for (const QvTreeList& item : tree.m_Items) {
        // An item without a serial has no client whose attributes could be read.
        if (item.m_sBoxSnum.empty())
            continue;
        // Selection 1 compares account numbers and selection 2 client serials; any other value
        // lets all clients through. With 1 or 2 and an empty selection list no client passes, and
        // the report ends without a file.
        if (m_Row.selection == 1 || m_Row.selection == 2) {
            bool bSelected = false;
            for (const ScheduledReportSelectionList& selected : m_Selections)
                bSelected = bSelected || (m_Row.selection == 1 ? item.m_sAccountNum == RecordFieldText(selected.m_szAccountNum)
                                                               : item.m_sBoxSnum == RecordFieldText(selected.m_szBoxSerial));
            if (!bSelected)
                continue;
        }
        // The assignment inside the condition runs only while there is no connection yet.
        if (pDatabase == nullptr && (pDatabase = connection.Get(m_Error)) == nullptr)
            return false;
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT attr_id, attrvalue  FROM qvclientinfo  WHERE box_id = :BoxID ";
        query.SetLong(":BoxID", item.m_nClientID);
        // A null result means that the query failed, and the whole report fails with the
        // database's error. The pointer owns the result set and frees it on every way out.
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(m_Error, *pDatabase);
            return false;
        }
        ClientVersionRow row;
        row.account_num = item.m_sAccountNum;
        row.company_name = item.m_sCompany;
        row.qvbox_snum = item.m_sBoxSnum;
        // Kept beside the row because only Count needs it; it starts as false again for each
        // client.
        bool bDbUpgrade = false;
        // Next returns 0 as long as there is a row. The query sets no order, so no case may rely
        // on another having run before; an attribute that is absent leaves the row's initial value
        // in place.
        while (rows->Next() == 0) {
            const std::string sValue = sysdb::ColumnText(*rows, 1);
            switch (sysdb::ColumnLong(*rows, 0)) {
            case 4: row.version = sValue; break;
            case 5:
                row.db_version = sValue;
                // A parenthesis in the database version marks a pending upgrade: "12 (14)" sets
                // the flag, "12" does not. The text itself is shown unchanged.
                bDbUpgrade = sValue.find('(') != std::string::npos;
                break;
            case 6: row.client_type = sValue; break;
            case 8: row.required_system_version = sValue; break;
            case 9: row.os_text = sValue; break;
            case 10:
                // Emptied first so that no earlier text can stay in front of the date. The
                // attribute holds the time as decimal text, and text that is not a number is read
                // as 0.
                row.info_received.clear();
                FormatLocalizedDate(row.info_received, std::strtoll(sValue.c_str(), nullptr, 10),
                                    DATE_STYLE_DATE_ONLY);
                break;
            case 11: row.os_family = sValue; break;
            // Text that is not a number gives 0 nodes, which counts as no grid.
            case 12: row.grid_nodes = static_cast<int32_t>(std::strtol(sValue.c_str(), nullptr, 10)); break;
            default: break;
            }
        }
        // The result set is released once it is read, before the statement it came from goes out
        // of scope.
        rows.reset();
        row.type_text = GetClientTypeDisplayName(row.client_type, row.os_text, row.grid_nodes);
        NormalizeClientOsText(row);
        // Count has to see the row before it is moved into m_Rows, since a moved-from row no
        // longer holds its texts.
        Count(row, bDbUpgrade);
        m_Rows.push_back(std::move(row));
    }
    // No client in the list, or none that passed the filter, is a success without a file.
    if (m_Rows.empty())
        return true;
    return WriteReportFile(
        "RODOZIRIZ_REPORT_FILENAME_QVCLIENTSVERSION", [this](const std::string& sPath) { return WriteHtml(sPath); },
        [this](const std::string& sPath) { return WriteCsv(sPath); }, paths);
}

namespace clientversionreport {

// The captions in the order of the row's fields. The line number in front is not among them, and
// WriteCsv repeats the count of 8, so a new column has to be added in both writers as well.
const char* const kColumns[] = {
    "RODOZIRIZ_REPORT_VERSIONS_COLUMN_CLIENTNO", "RODOZIRIZ_REPORT_VERSIONS_COLUMN_CUSTOMERNAME",
    "RODOZIRIZ_REPORT_VERSIONS_COLUMN_CLIENTTYPE", "RODOZIRIZ_REPORT_VERSIONS_COLUMN_VERSION",
    "RODOZIRIZ_REPORT_VERSIONS_DBVERSION", "RODOZIRIZ_REPORT_VERSIONS_COMPATIBLE",
    "RODOZIRIZ_REPORT_VERSIONS_COLUMN_OS", "RODOZIRIZ_REPORT_VERSIONS_COLUMN_INFO_RECEIVE_AT"};

// Collects the counters into captioned tables, in the order both writers print them. The position
// matters: WriteHtml starts its second line of tables at index 3, and WriteCsv formats the first
// two captions differently.
std::vector<SSummary> Summaries(const CClientVersionReport& r)
{
    // The system version is inserted into the translated text, so the row names the version the
    // clients are compatible with.
    const CTranslatedLocalizedString compatible("RODOZIRIZ_REPORT_VERSIONS_SYSTEM_COMPATIBLE",
                                                CFormattableData(verQV_SYSTEM_VERSION));
    return {
        {ReportText("RODOZIRIZ_REPORT_VERSIONS_STATISTICS_SUMMARY"),
         {{ReportText("RODOZIRIZ_REPORT_VERSIONS_INFO_AVAILABLE"), r.m_nInfoAvailable},
          {ReportText("RODOZIRIZ_REPORT_VERSIONS_INFO_NOT_AVAILABLE"), r.m_nInfoNotAvailable},
          {ReportText("RODOZIRIZ_REPORT_VERSIONS_TOTAL_CLIENTS"), static_cast<int32_t>(r.m_Rows.size())}}},
        {ReportText("RODOZIRIZ_REPORT_VERSIONS_VERSION_COMPATIBILITY"),
         {{compatible.m_sText, r.m_nCompatible},
          {ReportText("RODOZIRIZ_REPORT_VERSIONS_NEED_UPGRADE"), r.m_nNeedUpgrade},
          {ReportText("RODOZIRIZ_REPORT_VERSIONS_NEED_UPGRADE_DB"), r.m_nNeedUpgradeDb}}},
        {ReportText("RODOZIRIZ_REPORT_VERSIONS_OPERATING_SYSTEMS"),
         {{ReportText("RODOZIRIZ_REPORT_VERSIONS_WINDOWS"), r.m_nWindows},
          {ReportText("RODOZIRIZ_REPORT_VERSIONS_LINUX"), r.m_nLinux},
          {ReportText("RODOZIRIZ_REPORT_VERSIONS_MAC"), r.m_nMac},
          {ReportText("RODOZIRIZ_REPORT_VERSIONS_ANDROID"), r.m_nAndroid},
          {ReportText("RODOZIRIZ_REPORT_VERSIONS_iOS"), r.m_nIos}}},
        {ReportText("RODOZIRIZ_REPORT_VERSIONS_WINDOWS_CLIENT"),
         {{ReportText("RODOZIRIZ_REPORT_VERSIONS_WINDOWS_MOBILE"), r.m_nWindowsMobile},
          {ReportText("RODOZIRIZ_REPORT_VERSIONS_WINDOWS_CONSUMER"), r.m_nWindowsConsumer},
          {ReportText("RODOZIRIZ_REPORT_VERSIONS_WINDOWS_STANDALONE"), r.m_nWindowsStandalone},
          {ReportText("RODOZIRIZ_REPORT_VERSIONS_WINDOWS_GRID"), r.m_nWindowsGrid}}},
        {ReportText("RODOZIRIZ_REPORT_VERSIONS_LINUX_CLIENT"),
         {{ReportText("RODOZIRIZ_REPORT_VERSIONS_LINUX_REDHAT"), r.m_nLinuxRedHat},
          {ReportText("RODOZIRIZ_REPORT_VERSIONS_LINUX_CENTOS"), r.m_nLinuxCentOs},
          {ReportText("RODOZIRIZ_REPORT_VERSIONS_LINUX_SUSE"), r.m_nLinuxSuse}}},
        {ReportText("RODOZIRIZ_REPORT_VERSIONS_MAC_CLIENT"),
         {{ReportText("RODOZIRIZ_REPORT_VERSIONS_MAC_NOTEBOOK"), r.m_nMacNotebook},
          {ReportText("RODOZIRIZ_REPORT_VERSIONS_MAC_I386"), r.m_nMacI386},
          {ReportText("RODOZIRIZ_REPORT_VERSIONS_MAC_PPC"), r.m_nMacPpc}}},
    };
}

// For fields a client may not have sent: the HTML cell gets a non-breaking space instead of
// staying empty. Other text is escaped.
std::string NbspWhenEmpty(const std::string& sText)
{
    return sText.empty() ? std::string("&nbsp;") : HtmlText(sText);
}

} // namespace clientversionreport

bool CClientVersionReport::WriteHtml(const std::string& sPath)
{
    using namespace clientversionreport;
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteHtmlHead(file, ReportText("RODOZIRIZ_REPORT_VERSIONS_TITLE"), m_Error))
        return false;
    if (!WriteText(file, ReportLine("<br>%s<br>\r\n", HtmlText(GetReportFilterCaption(*this, false)).c_str()),
                   m_Error))
        return false;
    // A negative order_by means that there is no order to name, and the caption line is left out.
    if (m_Row.order_by >= 0 &&
        !WriteText(file, ReportLine("%s<br>\r\n", GetReportOrderByCaption(static_cast<int>(m_Row.order_by)).c_str()),
                   m_Error))
        return false;
    std::vector<std::string> captions;
    for (const char* pszKey : kColumns)
        captions.push_back(ReportText(pszKey));
    if (!WriteText(file, "<table cellspacing=0 cellpadding=2 border=1 width=100%>\r\n" + HtmlNumberedHeaderRow(captions),
                   m_Error))
        return false;
    int nLine = 0;
    for (const ClientVersionRow& row : m_Rows) {
        // Nine cells: the line number and the eight captioned fields. The number is raised inside
        // the argument list, which is fine as it is used just once there. The temporary strings
        // behind c_str() live until the whole call has ended.
        if (!WriteText(file,
                       ReportLine("<tr><td align=right>%d</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td "
                                  "align=center>%s</td><td align=center>%s</td><td>%s</td><td align=center>%s</td></tr>\r\n",
                                  ++nLine, HtmlText(row.qvbox_snum).c_str(), HtmlText(row.company_name).c_str(),
                                  HtmlText(row.type_text).c_str(), HtmlText(row.version).c_str(),
                                  NbspWhenEmpty(row.db_version).c_str(), row.compatibility.c_str(),
                                  NbspWhenEmpty(row.os_text).c_str(), NbspWhenEmpty(row.info_received).c_str()),
                       m_Error))
            return false;
    }
    std::string sSummary = "</table>\r\n<br><table cellspacing=0 cellpadding=0 width=100%><tr>\r\n";
    const std::vector<SSummary> summaries = Summaries(*this);
    for (size_t n = 0; n < summaries.size(); ++n) {
        // Lays the six summaries out in two lines of three. Index 3 starts the second line; the
        // indexes 1, 2, 4 and 5 get a narrow blank cell in front, so none stands at the start of a
        // line.
        if (n == 3)
            sSummary += "</tr>\r\n<tr>\r\n";
        else if (n > 0)
            sSummary += "<td>&nbsp;</td>\r\n";
        sSummary += "<td valign='top'>    <table cellspacing=0 cellpadding=0 width=100% border=1>\r\n";
        sSummary += ReportLine("      <tr><th class='gray-cell' colspan=2>%s</th></tr>\r\n",
                               summaries[n].sCaption.c_str());
        for (const auto& row : summaries[n].rows)
            sSummary += ReportLine("      <tr><td>%s:</td><td width=50 align=right>%d</td></tr>\r\n",
                                   row.first.c_str(), row.second);
        sSummary += "    </table></td>\r\n";
    }
    sSummary += "</tr></table>\r\n</body>\r\n</html>\r\n";
    if (!WriteText(file, sSummary, m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}

bool CClientVersionReport::WriteCsv(const std::string& sPath)
{
    using namespace clientversionreport;
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteCsvHead(file, ReportText("RODOZIRIZ_REPORT_VERSIONS_TITLE"), m_Error))
        return false;
    std::string sCaptions = ReportLine("%s\r\n", CsvText(GetReportFilterCaption(*this, false)).c_str());
    // Without an order caption the empty line is still written, so the table stays set apart from
    // the filter caption.
    sCaptions += m_Row.order_by < 0
                     ? std::string("\r\n")
                     : ReportLine("%s\r\n\r\n", GetReportOrderByCaption(static_cast<int>(m_Row.order_by)).c_str());
    std::string c[8];
    for (size_t n = 0; n < 8; ++n)
        c[n] = ReportText(kColumns[n]);
    // The blanks at the start stand for the line number column, which has no caption; without them
    // the captions would be one column to the left of their values.
    sCaptions += ReportLine("    \t %s \t %s \t %s \t %s \t %s \t %s \t %s \t %s \r\n", c[0].c_str(), c[1].c_str(),
                            c[2].c_str(), c[3].c_str(), c[4].c_str(), c[5].c_str(), c[6].c_str(), c[7].c_str());
    if (!WriteText(file, sCaptions, m_Error))
        return false;
    int nLine = 0;
    for (const ClientVersionRow& row : m_Rows) {
        if (!WriteText(file,
                       ReportLine("%d \t %s \t %s \t%s \t %s \t %s \t %s \t %s \t %s \r\n", ++nLine,
                                  CsvText(row.qvbox_snum).c_str(), CsvText(row.company_name).c_str(),
                                  CsvText(row.type_text).c_str(), CsvText(row.version).c_str(),
                                  CsvText(row.db_version).c_str(), row.compatibility.c_str(),
                                  CsvText(row.os_text).c_str(), row.info_received.c_str()),
                       m_Error))
            return false;
    }
    const std::vector<SSummary> summaries = Summaries(*this);
    for (size_t n = 0; n < summaries.size(); ++n) {
        // The line end in front sets each block apart from the one before; from the third block
        // on, a blank follows the caption.
        std::string sBlock = n < 2 ? ReportLine("\n%s\r\n", summaries[n].sCaption.c_str())
                                   : ReportLine("\n%s \r\n", summaries[n].sCaption.c_str());
        for (const auto& row : summaries[n].rows)
            sBlock += ReportLine("%s: \t %d\r\n", row.first.c_str(), row.second);
        if (!WriteText(file, sBlock, m_Error))
            return false;
    }
    // The file counts as written only when finishing succeeds as well.
    return FinishReportFile(file, m_Error);
}
