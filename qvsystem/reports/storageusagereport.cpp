#include "qvsystem/reports/storageusagereport.h"

#include <strings.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/clients/operclientlists.h"
#include "qvsystem/reports/reporttext.h"
#include "qvsystem/shared/textformat.h"
#include "serv/clnt/recordtext.h"
#include "system/streams/filestream.h"
#include "util/configids.h"
#include "util/settings.h"

namespace storageusagereport {

constexpr int64_t kSubtotals = 0x2;
constexpr int64_t kClientRows = 0x4;
constexpr int64_t kDescription = 0x40000;
constexpr int64_t kNativeColumns = 0x200 | 0x400 | 0x800;
constexpr int64_t kDefaultColumns = 0x8 | 0x40;
constexpr double kMegabyte = 1048576.0;

// One size column: its bit, caption, value and whether the subtotal and
// total rows show it.
struct SColumn {
    int64_t nBit;
    const char* pszCaption;
    double ExportBoxInfoList::*pValue;
    bool bSummed;
};

const SColumn kColumns[] = {
    {0x8, "PROTECTED_SIZE", &ExportBoxInfoList::m_dProtSize, true},
    {0x10, "PROTECTED_SIZE_AVERAGE", &ExportBoxInfoList::m_dProtAvg, false},
    {0x20, "PROTECTED_SIZE_PEAK", &ExportBoxInfoList::m_dProtMax, false},
    {0x40, "STORED_SIZE", &ExportBoxInfoList::m_dStoredSize, true},
    {0x80, "STORED_SIZE_AVERAGE", &ExportBoxInfoList::m_dQvAvg, false},
    {0x100, "STORED_SIZE_PEAK", &ExportBoxInfoList::m_dQvMax, false},
    {0x200, "NATIVE_SIZE", &ExportBoxInfoList::m_dNativeSize, true},
    {0x400, "NATIVE_SIZE_AVERAGE", &ExportBoxInfoList::m_dNativeAvg, false},
    {0x800, "NATIVE_SIZE_PEAK", &ExportBoxInfoList::m_dNativeMax, false},
    {0x1000, "ZEK_PROTECTED_SIZE", &ExportBoxInfoList::m_dZekProtSize, true},
    {0x2000, "ZEK_PROTECTED_SIZE_AVERAGE", &ExportBoxInfoList::m_dZekProtSizeAvg, false},
    {0x4000, "ZEK_PROTECTED_SIZE_PEAK", &ExportBoxInfoList::m_dZekProtSizeMax, false},
    {0x8000, "ZEK_STORED_SIZE", &ExportBoxInfoList::m_dZekQvSize, true},
    {0x10000, "ZEK_STORED_SIZE_AVERAGE", &ExportBoxInfoList::m_dZekQvSizeAvg, false},
    {0x20000, "ZEK_STORED_SIZE_PEAK", &ExportBoxInfoList::m_dZekQvSizeMax, false},
};

const char kCustomersOfAccounts[] =
    " SELECT DISTINCT   c.company_name,   c.account_num,   c.account_id FROM   customer c  WHERE   c.Account_Num in "
    "(SELECT account_num  FROM  sched_report_selection  WHERE report_id = :ReportID)";
const char kCustomersOfClients[] =
    " SELECT DISTINCT   c.company_name,   c.account_num,   c.account_id FROM   customer c,   qvbox d  WHERE   "
    "d.Account_Num = c.Account_Num AND   d.QVBOX_SNUM in (SELECT qvbox_snum FROM  sched_report_selection WHERE "
    "report_id = :ReportID)";
const char kAllCustomers[] = " SELECT   c.company_name,   c.account_num,   c.account_id  FROM   customer c";
const char kCustomerOrder[] = " ORDER BY   company_name ";

std::string Megabytes(double dBytes)
{
    std::string s;
    FormatLocalizedNumber(s, true, 0, 0, dBytes / kMegabyte);
    return s;
}

void Add(ExportBoxInfoList& sum, const ExportBoxInfoList& row)
{
    for (const SColumn& column : kColumns)
        sum.*column.pValue += row.*column.pValue;
}

// The size cells of a subtotal or total row.
std::string SumCells(const ExportBoxInfoList& sum, int64_t nOpt, bool bHtml)
{
    std::string s;
    for (const SColumn& column : kColumns) {
        if ((nOpt & column.nBit) == 0)
            continue;
        if (bHtml)
            s += column.bSummed ? "<td align=right>" + Megabytes(sum.*column.pValue) + "</td>"
                                : std::string("<td align=right>&nbsp;</td>");
        else
            s += column.bSummed ? Megabytes(sum.*column.pValue) + " \t " : std::string(" \t ");
    }
    return s;
}

} // namespace storageusagereport

void SortExportBoxInfoList(std::vector<ExportBoxInfoList>::iterator first,
                           std::vector<ExportBoxInfoList>::iterator last, int nOrder)
{
    using Row = ExportBoxInfoList;
    switch (nOrder) {
    case 1:
        std::sort(first, last,
                  [](const Row& a, const Row& b) { return strcasecmp(a.m_szCompanyName, b.m_szCompanyName) < 0; });
        break;
    case 2: std::sort(first, last, [](const Row& a, const Row& b) { return a.m_dProtSize < b.m_dProtSize; }); break;
    case 3:
        std::sort(first, last, [](const Row& a, const Row& b) { return a.m_dStoredSize < b.m_dStoredSize; });
        break;
    case 4:
        std::sort(first, last, [](const Row& a, const Row& b) { return a.m_nCreationDate < b.m_nCreationDate; });
        break;
    case 8:
        std::sort(first, last, [](const Row& a, const Row& b) { return a.m_dNativeSize < b.m_dNativeSize; });
        break;
    default:
        std::sort(first, last,
                  [](const Row& a, const Row& b) { return strcasecmp(a.m_szQvBoxSnum, b.m_szQvBoxSnum) < 0; });
        break;
    }
}

void FormatUsageClientRow(std::string& sLine, const ExportBoxInfoList& client, int64_t nOpt, bool bHtml,
                          const std::string& sAccount, const std::string& sCompany, int& nCounter)
{
    using namespace storageusagereport;
    sLine.clear();
    if ((nOpt & kClientRows) == 0)
        return;
    const bool bFirst = nCounter == 0;
    ++nCounter;
    std::string sClient = RecordFieldText(client.m_szQvBoxSnum);
    if ((nOpt & kDescription) != 0 && !client.m_sDescription.empty())
        sClient += " - " + client.m_sDescription;
    sClient = bHtml ? HtmlText(sClient) : CsvText(sClient);
    if (bHtml) {
        sLine = "<tr><td>" + (bFirst ? sAccount : "&nbsp;") + "</td><td>" + (bFirst ? sCompany : "&nbsp;") +
                "</td><td>" + sClient + "</td>";
        for (const SColumn& column : kColumns)
            if (nOpt & column.nBit)
                sLine += "<td align=right>" + Megabytes(client.*column.pValue) + "</td>";
        sLine += "</tr>\r\n";
        return;
    }
    sLine = (bFirst ? sAccount : " ") + " \t " + (bFirst ? sCompany : " ") + " \t " + sClient + " \t ";
    for (const SColumn& column : kColumns)
        if (nOpt & column.nBit)
            sLine += Megabytes(client.*column.pValue) + " \t ";
    sLine += "\r\n";
}

void FormatUsageSubtotalRow(std::string& sLine, const ExportBoxInfoList& subtotal, int64_t nOpt, bool bHtml,
                            const std::string& sAccount, const std::string& sCompany, int& nCounter)
{
    using namespace storageusagereport;
    sLine.clear();
    if ((nOpt & kSubtotals) == 0)
        return;
    const bool bFirst = nCounter == 0;
    ++nCounter;
    const std::string sLabel = ReportText("RODOZIRIZ_REPORT_STORAGE_CUSTOMER_SUBTOTAL");
    if (bHtml) {
        sLine = "<tr><td>" + (bFirst ? sAccount : "&nbsp;") + "</td><td>" + (bFirst ? sCompany : "&nbsp;") +
                "</td><td align=right nowrap><b>" + sLabel + ":</b></td>" + SumCells(subtotal, nOpt, true) +
                "</tr>\r\n";
        return;
    }
    sLine = (bFirst ? sAccount : "  ") + " \t " + (bFirst ? sCompany : "  ") + " \t " + sLabel + ": \t " +
            SumCells(subtotal, nOpt, false) + " \r\n";
}

void FormatUsageTotalRow(std::string& sLine, const ExportBoxInfoList& total, int64_t nOpt, bool bHtml)
{
    using namespace storageusagereport;
    const std::string sLabel = ReportText("RODOZIRIZ_REPORT_GRANDTOTAL");
    if (bHtml)
        sLine = "<tr><td>&nbsp;</td><td>&nbsp;</td><td align=right nowrap><b>" + sLabel + "</b></td>" +
                SumCells(total, nOpt, true) + "</tr>\r\n";
    else
        sLine = " \t \t " + sLabel + " \t " + SumCells(total, nOpt, false) + " \r\n";
}

CStorageUsageReport::CStorageUsageReport(const ScheduledReportRow& row) : ReportGenerator(row) {}

CStorageUsageReport::~CStorageUsageReport() = default;

bool CStorageUsageReport::LoadCustomers()
{
    using namespace storageusagereport;
    ApiPreparedStatement query;
    if (m_Row.selection == 1)
        query.m_sSQL = kCustomersOfAccounts;
    else if (m_Row.selection == 2)
        query.m_sSQL = kCustomersOfClients;
    else
        query.m_sSQL = kAllCustomers;
    query.m_sSQL += kCustomerOrder;
    if (m_Row.selection == 1 || m_Row.selection == 2)
        query.SetLong(":ReportID", m_Row.id);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, m_Error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        CustomerList customer;
        CopyRecordText(customer.m_szCompanyName, sysdb::ColumnText(*rows, 0));
        CopyRecordText(customer.m_szAccountNum, sysdb::ColumnText(*rows, 1));
        customer.m_nAccountID = sysdb::ColumnLong(*rows, 2);
        m_Customers.push_back(customer);
    }
    return true;
}

void CStorageUsageReport::LoadClients()
{
    ExportBoxInfo_Request_Msg request;
    ExportBoxInfo_Response_Msg response;
    request.m_Header.m_nFlags = 0;
    if (m_Row.selection == 0) {
        LoadExportBoxInfoRows(request.m_Header, response, 0, Now());
        m_Clients.assign(response.m_Items.begin(), response.m_Items.end());
        return;
    }
    for (const ScheduledReportSelectionList& item : m_Selections) {
        CopyRecordText(request.m_Header.m_szAccountNum, RecordFieldText(item.m_szAccountNum));
        CopyRecordText(request.m_Header.m_szQvBoxSnum, RecordFieldText(item.m_szBoxSerial));
        response.m_Items.clear();
        LoadExportBoxInfoRows(request.m_Header, response, 0, Now());
        m_Clients.insert(m_Clients.end(), response.m_Items.begin(), response.m_Items.end());
    }
    SortExportBoxInfoList(m_Clients.begin(), m_Clients.end(), 0);
}

bool CStorageUsageReport::Generate(std::vector<std::string>& paths)
{
    using namespace storageusagereport;
    m_Customers.clear();
    m_Clients.clear();
    if (!LoadCustomers())
        return false;
    LoadClients();
    if (!Settings().GetBool(configid::kNativeSizeSetting))
        m_Row.report_opt &= ~kNativeColumns;
    if (m_Customers.empty() || m_Clients.empty())
        return true;
    return WriteReportFile(
        "RODOZIRIZ_REPORT_FILENAME_STORAGEUSAGE", [this](const std::string& sPath) { return WriteHtml(sPath); },
        [this](const std::string& sPath) { return WriteCsv(sPath); }, paths);
}

void CStorageUsageReport::ApplyDefaultColumns()
{
    using namespace storageusagereport;
    if (m_Row.report_opt == 0 || m_Row.report_opt == kClientRows)
        m_Row.report_opt |= kDefaultColumns;
}

bool CStorageUsageReport::WriteRows(CQvBinaryFileStream& file, bool bHtml)
{
    using namespace storageusagereport;
    const int64_t nOpt = m_Row.report_opt;
    ExportBoxInfoList total;
    std::string sLine;
    // Each account's clients in the list's order, found once: a scan of the
    // whole list per customer grows with customers times clients.
    std::unordered_map<std::string, std::vector<const ExportBoxInfoList*>> clientsOfAccount;
    for (const ExportBoxInfoList& client : m_Clients)
        clientsOfAccount[RecordFieldText(client.m_szAccountNum)].push_back(&client);
    const std::vector<const ExportBoxInfoList*> noClients;
    for (const CustomerList& customer : m_Customers) {
        const std::string sAccountNum = RecordFieldText(customer.m_szAccountNum);
        std::string sAccount = sAccountNum;
        std::string sCompany = RecordFieldText(customer.m_szCompanyName);
        if (bHtml) {
            EscapeHtml(sAccount);
            EscapeHtml(sCompany);
        } else {
            // The CSV file: "<" and ">" escaped, no tab or line end.
            EscapeAngles(sAccount);
            EscapeAngles(sCompany);
            sAccount = CsvText(sAccount);
            sCompany = CsvText(sCompany);
        }
        int nCounter = 0;
        ExportBoxInfoList subtotal;
        const auto found = clientsOfAccount.find(sAccountNum);
        for (const ExportBoxInfoList* pClient : found != clientsOfAccount.end() ? found->second : noClients) {
            const ExportBoxInfoList& client = *pClient;
            Add(subtotal, client);
            FormatUsageClientRow(sLine, client, nOpt, bHtml, sAccount, sCompany, nCounter);
            if (!WriteText(file, sLine, m_Error))
                return false;
        }
        Add(total, subtotal);
        FormatUsageSubtotalRow(sLine, subtotal, nOpt, bHtml, sAccount, sCompany, nCounter);
        if (!WriteText(file, sLine, m_Error))
            return false;
    }
    FormatUsageTotalRow(sLine, total, nOpt, bHtml);
    return WriteText(file, sLine, m_Error);
}

bool CStorageUsageReport::WriteHtml(const std::string& sPath)
{
    using namespace storageusagereport;
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteHtmlHead(file, ReportText("RODOZIRIZ_REPORT_STORAGE_USAGE_TITLE"), m_Error))
        return false;
    std::string sHead = ReportLine("%s<br>\r\n", HtmlText(GetReportFilterCaption(*this, false)).c_str());
    sHead += ReportLine("%s<br>\r\n", ReportText("RODOZIRIZ_REPORT_UNIT_MB").c_str());
    sHead += "<table cellspacing=0 cellpadding=2 border=1 width=100%>\r\n";
    ApplyDefaultColumns();
    sHead += ReportLine("<tr><th class='gray-cell'>%s</th><th class='gray-cell'>%s</th><th class='gray-cell'>%s</th>",
                        ReportText("RODOZIRIZ_REPORT_STORAGE_USAGE_ACCOUNTNUM").c_str(),
                        ReportText("RODOZIRIZ_REPORT_STORAGE_USAGE_CUSTOMERNAME").c_str(),
                        ReportText("RODOZIRIZ_REPORT_STORAGE_USAGE_CLIENTNO").c_str());
    for (const SColumn& column : kColumns)
        if (m_Row.report_opt & column.nBit)
            sHead += ReportLine("<th class='gray-cell'>%s</th>", ReportText(column.pszCaption).c_str());
    sHead += "</tr>\r\n";
    if (!WriteText(file, sHead, m_Error))
        return false;
    if (!WriteRows(file, true))
        return false;
    if (!WriteText(file, "</table>\r\n</body>\r\n</html>\r\n", m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}

bool CStorageUsageReport::WriteCsv(const std::string& sPath)
{
    using namespace storageusagereport;
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteCsvHead(file, ReportText("RODOZIRIZ_REPORT_STORAGE_USAGE_TITLE"), m_Error))
        return false;
    std::string sHead = ReportLine("%s\r\n", CsvText(GetReportFilterCaption(*this, false)).c_str());
    sHead += ReportLine("%s\r\n", ReportText("RODOZIRIZ_REPORT_UNIT_MB").c_str());
    ApplyDefaultColumns();
    sHead += ReportLine("%s \t %s \t %s \t", ReportText("RODOZIRIZ_REPORT_STORAGE_USAGE_ACCOUNTNUM").c_str(),
                        ReportText("RODOZIRIZ_REPORT_STORAGE_USAGE_CUSTOMERNAME").c_str(),
                        ReportText("RODOZIRIZ_REPORT_STORAGE_USAGE_CLIENTNO").c_str());
    for (const SColumn& column : kColumns)
        if (m_Row.report_opt & column.nBit)
            sHead += ReportLine(" %s \t ", ReportText(column.pszCaption).c_str());
    sHead += "\r\n";
    if (!WriteText(file, sHead, m_Error))
        return false;
    if (!WriteRows(file, false))
        return false;
    return FinishReportFile(file, m_Error);
}
