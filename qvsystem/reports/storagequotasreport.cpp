/*
 * Builds the storage quota report: a table of customers, each followed by its clients, as HTML or
 * tab-separated text. Generate loads the client quotas first and the customer quotas second,
 * because the stop-level filter for customers looks at the clients already held. Each loaded row
 * gets its used size from CQuotaChecker, and the limit tests and the cells work from that stored
 * size. Both writers go through m_Customers and pick the clients with the same account id. The
 * first step that fails ends the work with false, its error in m_Error.
 */
#include "qvsystem/reports/storagequotasreport.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/boxaccounts.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/quotacheck.h"
#include "qvsystem/reports/reporttext.h"
#include "qvsystem/shared/textformat.h"
#include "serv/clnt/recordtext.h"
#include "system/streams/filestream.h"

namespace storagequotasreport {

// A bit of report_opt. When it is set, clients not over their stop level are left out, and so are
// customers unless they or one of their clients are over.
constexpr int64_t kStopLevelOnly = 0x1;
// The bit that switches a quota on differs by table: 0x100 in the flag of a client, 0x1 in that of
// a customer. Mixing them up would show limited rows as unlimited.
constexpr int64_t kClientQuotaOn = 0x100;
constexpr int64_t kCustomerQuotaOn = 0x1;
constexpr double kMegabyte = 1048576.0;
constexpr double kGigabyte = 1073741824.0;

// LoadClients reads these columns by position, so their order and its indexes 0 to 7 have to
// change together.
const char kClientColumns[] = "SELECT a.BOX_ID,b.QVBOX_SNUM,a.ACCOUNT_ID,a.FLAG,QUOTA,QUOTA_UNIT,a.METHOD,STOP_LEVEL ";
// The selection holds account numbers but the quota row an account id; the customer table leads
// from one to the other.
const char kClientsOfAccounts[] =
    "FROM   qvbox_quota a, qvbox b, customer c, sched_report_selection s WHERE  a.Box_ID = b.Box_ID and "
    "a.Account_ID = c.Account_ID AND    c.Account_Num = s.Account_Num AND    s.report_id = :ReportID ";
const char kClientsSelected[] =
    "FROM   qvbox_quota a, qvbox b, sched_report_selection s WHERE  a.Box_ID = b.Box_ID AND    b.QvBox_SNum = "
    "s.qvbox_snum AND    s.report_id = :ReportID";
const char kAllClients[] = "FROM   qvbox_quota a, qvbox b WHERE  a.Box_ID = b.Box_ID ";
// The leading blank is needed: kClientsSelected ends directly in the parameter name, and this text
// is appended to it.
const char kClientOrder[] = " order by a.BOX_ID ";

// The three customer queries return the same eight columns in the same order, since LoadCustomers
// reads them all with one set of indexes.
const char kCustomersOfAccounts[] =
    "SELECT distinct a.account_id, b.account_num,       b.company_name, a.flag, a.quota, a.quota_unit, a.method, "
    "a.stop_level  FROM   customer_quota a, customer b, sched_report_selection s WHERE  a.account_id=b.account_id "
    "AND    b.account_num = s.account_num AND    s.report_id = :ReportID ";
// Without DISTINCT a customer would come once for each of its selected clients and fill the report
// with repeated blocks.
const char kCustomersOfClients[] =
    "SELECT distinct a.account_id, b.account_num,       b.company_name, a.flag, a.quota, a.quota_unit, a.method, "
    "a.stop_level  FROM   customer_quota a, customer b, qvbox d, sched_report_selection s WHERE  "
    "a.account_id=b.account_id AND    b.account_num = d.account_num AND    d.qvbox_snum = s.qvbox_snum AND    "
    "s.report_id = :ReportID ";
const char kAllCustomers[] =
    "SELECT a.account_id, b.account_num,       b.company_name, a.flag, a.quota, a.quota_unit, a.method, "
    "a.stop_level  FROM   customer_quota a, customer b WHERE  a.account_id=b.account_id ";
const char kCustomerOrder[] = " ORDER BY b.company_name ";

// Unit 1 is megabytes and every other value gigabytes. UnitText makes the same choice and has to
// stay in step, or the cells would show a number with the wrong unit.
double UnitBytes(int32_t nUnit)
{
    return nUnit == 1 ? kMegabyte : kGigabyte;
}

const char* UnitText(int32_t nUnit)
{
    return nUnit == 1 ? " MB " : " GB ";
}

std::string Number(double dValue, bool bGrouping)
{
    std::string s;
    FormatLocalizedNumber(s, bGrouping, 1, 1, dValue);
    return s;
}

// The stop level is a percentage on top of the quota. With quota 10, unit 1 and stop level 20 the
// limit is 120 * 10485760 / 100 = 12582912 bytes; exactly that much is not over, one byte more is.
// A quota that is switched off is never over. The product is formed in double, where large quotas
// do not overflow as they could in int64_t.
bool IsOver(bool bOn, double dUsed, int64_t nQuota, int32_t nUnit, int32_t nStopLevel)
{
    if (!bOn)
        return false;
    return dUsed > (static_cast<double>(nStopLevel) + 100.0) * (static_cast<double>(nQuota) * UnitBytes(nUnit)) / 100.0;
}

// The cells of one row, whichever table it comes from.
struct SQuota {
    bool bOn;
    int64_t nQuota;
    int32_t nUnit;
    int64_t nMethod;
    double dUsed;
};

// The two overloads differ in the flag bit they test. Behind them the cell functions need not know
// which table a row comes from.
SQuota Of(const ClientQuotaList& row)
{
    return {(row.m_nFlag & kClientQuotaOn) != 0, row.m_nQuota, row.m_nQuotaUnit, row.m_nMethod, row.m_dUsedSize};
}

SQuota Of(const CustomerQuotaList& row)
{
    return {(row.m_nFlag & kCustomerQuotaOn) != 0, row.m_nQuota, row.m_nQuotaUnit, row.m_nMethod, row.m_dUsedSize};
}

const char* Blank(bool bHtml)
{
    return bHtml ? "&nbsp;" : " ";
}

std::string QuotaCell(const SQuota& q, bool bHtml)
{
    if (!q.bOn)
        return ReportText("RODOZIRIZ_REPORT_STORAGE_UNLIMITED_QUOTA");
    // bHtml also switches the digit grouping, so CSV numbers are written without it.
    return Number(static_cast<double>(q.nQuota), bHtml) + UnitText(q.nUnit);
}

std::string MethodCell(const SQuota& q, bool bHtml)
{
    if (!q.bOn)
        return Blank(bHtml);
    switch (q.nMethod) {
    case 0: return ReportText("RODOZIRIZ_REPORT_STORAGE_PROTECTEDSIZE");
    case 1: return ReportText("RODOZIRIZ_REPORT_STORAGE_STOREDSIZE");
    case 2: return ReportText("RODOZIRIZ_REPORT_STORAGE_NATIVESIZE");
    // Any other method leaves the cell empty; UsedSize counts such a quota as 0 bytes.
    default: return std::string();
    }
}

std::string UsedCell(const SQuota& q, bool bHtml)
{
    if (!q.bOn)
        return Blank(bHtml);
    // The size is shown in the unit of the quota, so both cells can be compared directly: 1572864
    // bytes are 1.5 under unit 1.
    return Number(q.dUsed / UnitBytes(q.nUnit), bHtml) + UnitText(q.nUnit);
}

std::string PercentCell(const SQuota& q, bool bHtml)
{
    if (!q.bOn)
        return Blank(bHtml);
    // A quota of 0 that is switched on has no percentage; this test also keeps the division below
    // from dividing by zero.
    if (q.nQuota == 0)
        return ReportText("RODOZIRIZ_REPORT_COMMON_NA");
    // The quota is brought to bytes first. Quota 2 in unit 1 is 2097152 bytes, so 1572864 bytes
    // used are 75 percent.
    return Number(q.dUsed * 100.0 / (static_cast<double>(q.nQuota) * UnitBytes(q.nUnit)), bHtml) + "% ";
}

// The size of the quota's method; methods other than 0-2 measure nothing.
double UsedSize(CQuotaChecker& sizes, int64_t nBoxId, int64_t nMethod)
{
    // The test comes before the cast to int32_t, so a large value cannot be cut down to a valid
    // method.
    if (nMethod < 0 || nMethod > 2)
        return 0;
    return static_cast<double>(sizes.GetClientSizeByType(nBoxId, static_cast<int32_t>(nMethod)));
}

} // namespace storagequotasreport

// Relies on m_dUsedSize being filled in already; LoadClients sets it just before it asks.
bool IsClientOverStopLevel(const ClientQuotaList& client)
{
    using namespace storagequotasreport;
    return IsOver((client.m_nFlag & kClientQuotaOn) != 0, client.m_dUsedSize, client.m_nQuota, client.m_nQuotaUnit,
                  client.m_nStopLevel);
}

// Looks at the customer's own quota only; its clients are the matter of HasClientOverStopLevel.
bool IsCustomerOverStopLevel(const CustomerQuotaList& customer)
{
    using namespace storagequotasreport;
    return IsOver((customer.m_nFlag & kCustomerQuotaOn) != 0, customer.m_dUsedSize, customer.m_nQuota,
                  customer.m_nQuotaUnit, customer.m_nStopLevel);
}

// This overload and the seven below bring a row into the common SQuota form and pass it to the
// cell function, so customers and clients are formatted by the same rules.
std::string FormatQuotaText(const CustomerQuotaList& row, bool bHtml)
{
    return storagequotasreport::QuotaCell(storagequotasreport::Of(row), bHtml);
}
std::string FormatQuotaText(const ClientQuotaList& row, bool bHtml)
{
    return storagequotasreport::QuotaCell(storagequotasreport::Of(row), bHtml);
}
std::string FormatQuotaMethodText(const CustomerQuotaList& row, bool bHtml)
{
    return storagequotasreport::MethodCell(storagequotasreport::Of(row), bHtml);
}
std::string FormatQuotaMethodText(const ClientQuotaList& row, bool bHtml)
{
    return storagequotasreport::MethodCell(storagequotasreport::Of(row), bHtml);
}
std::string FormatQuotaUsedText(const CustomerQuotaList& row, bool bHtml)
{
    return storagequotasreport::UsedCell(storagequotasreport::Of(row), bHtml);
}
std::string FormatQuotaUsedText(const ClientQuotaList& row, bool bHtml)
{
    return storagequotasreport::UsedCell(storagequotasreport::Of(row), bHtml);
}
std::string FormatQuotaPercentText(const CustomerQuotaList& row, bool bHtml)
{
    return storagequotasreport::PercentCell(storagequotasreport::Of(row), bHtml);
}
std::string FormatQuotaPercentText(const ClientQuotaList& row, bool bHtml)
{
    return storagequotasreport::PercentCell(storagequotasreport::Of(row), bHtml);
}

// pSizes is kept as a plain pointer and not deleted here, so the object has to live until Generate
// is done. Null means the director from GetQvDirector.
CStorageQuotasReport::CStorageQuotasReport(const ScheduledReportRow& row, CQvDirector* pSizes)
    : ReportGenerator(row), m_pSizes(pSizes)
{
}

CStorageQuotasReport::~CStorageQuotasReport() = default;

// Searches m_Clients, so LoadClients must have run before. The match is by account id, and the
// first client over its level settles the answer.
bool CStorageQuotasReport::HasClientOverStopLevel(const CustomerQuotaList& customer) const
{
    for (const ClientQuotaList& client : m_Clients)
        if (client.m_nAccountID == customer.m_nAccountID && IsClientOverStopLevel(client))
            return true;
    return false;
}

bool CStorageQuotasReport::LoadClients()
{
    using namespace storagequotasreport;
    ApiPreparedStatement query;
    query.m_sSQL = kClientColumns;
    // Selection 1 picks by account number and 2 by client number, both from the selection rows
    // stored for this report; any other value takes all clients.
    if (m_Row.selection == 1)
        query.m_sSQL += kClientsOfAccounts;
    else if (m_Row.selection == 2)
        query.m_sSQL += kClientsSelected;
    else
        query.m_sSQL += kAllClients;
    query.m_sSQL += kClientOrder;
    // Bound only for the two selections whose SQL contains :ReportID; the query for all clients
    // has no such parameter.
    if (m_Row.selection == 1 || m_Row.selection == 2)
        query.SetLong(":ReportID", m_Row.id);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, m_Error);
    if (!rows)
        return false;
    CQuotaChecker sizes(m_pSizes != nullptr ? *m_pSizes : GetQvDirector());
    while (rows->Next() == 0) {
        ClientQuotaList client;
        client.m_nBoxId = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(client.m_szBoxSerial, sysdb::ColumnText(*rows, 1));
        client.m_nAccountID = sysdb::ColumnLong(*rows, 2);
        client.m_nFlag = sysdb::ColumnLong(*rows, 3);
        client.m_nQuota = sysdb::ColumnLong(*rows, 4);
        client.m_nQuotaUnit = static_cast<int32_t>(sysdb::ColumnLong(*rows, 5));
        client.m_nMethod = sysdb::ColumnLong(*rows, 6);
        client.m_nStopLevel = static_cast<int32_t>(sysdb::ColumnLong(*rows, 7));
        // The size depends on the box and method just read, and it has to be set before the
        // stop-level test below, which compares it with the limit.
        client.m_dUsedSize = UsedSize(sizes, client.m_nBoxId, client.m_nMethod);
        if ((m_Row.report_opt & kStopLevelOnly) != 0 && !IsClientOverStopLevel(client))
            continue;
        m_Clients.push_back(client);
    }
    return true;
}

bool CStorageQuotasReport::LoadCustomers()
{
    using namespace storagequotasreport;
    // Gives for an account id the entry from which the size of the whole customer is measured. It
    // is loaded before the query, so a failure here ends the work before any customer is read.
    BoxAccountMap accounts;
    if (!LoadBoxAccountMap(accounts, m_Error, 0))
        return false;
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
    CQuotaChecker sizes(m_pSizes != nullptr ? *m_pSizes : GetQvDirector());
    while (rows->Next() == 0) {
        CustomerQuotaList customer;
        customer.m_nAccountID = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(customer.m_szAccountNum, sysdb::ColumnText(*rows, 1));
        CopyRecordText(customer.m_szCompanyName, sysdb::ColumnText(*rows, 2));
        customer.m_nFlag = sysdb::ColumnLong(*rows, 3);
        customer.m_nQuota = sysdb::ColumnLong(*rows, 4);
        customer.m_nQuotaUnit = static_cast<int32_t>(sysdb::ColumnLong(*rows, 5));
        customer.m_nMethod = sysdb::ColumnLong(*rows, 6);
        customer.m_nStopLevel = static_cast<int32_t>(sysdb::ColumnLong(*rows, 7));
        const auto it = accounts.find(customer.m_nAccountID);
        // A customer without an entry in the map, or with a method outside 0 to 2, counts as using
        // 0 bytes; the tests also keep it->second from being reached at the end iterator.
        customer.m_dUsedSize =
            it == accounts.end() || customer.m_nMethod < 0 || customer.m_nMethod > 2
                ? 0
                : static_cast<double>(sizes.GetClientsSizeByType(it->second, static_cast<int32_t>(customer.m_nMethod)));
        // A customer below its own limit stays when one of its clients is over. Client rows are
        // written only beneath their customer, so dropping it would hide that client as well.
        if ((m_Row.report_opt & kStopLevelOnly) != 0 && !IsCustomerOverStopLevel(customer) &&
            !HasClientOverStopLevel(customer))
            continue;
        m_Customers.push_back(customer);
    }
    return true;
}

bool CStorageQuotasReport::Generate(std::vector<std::string>& paths)
{
    // Both lists are filled by appending; without clearing them a second call would show the rows
    // twice.
    m_Clients.clear();
    m_Customers.clear();
    // The order is fixed: LoadCustomers calls HasClientOverStopLevel, which would find nothing
    // while m_Clients is still empty. If the clients fail to load, the customers are not tried.
    if (!LoadClients() || !LoadCustomers())
        return false;
    // Nothing to show is a success without a file. CSendReports sees the empty path list and names
    // the report as missing.
    if (m_Clients.empty() && m_Customers.empty())
        return true;
    return WriteReportFile(
        "RODOZIRIZ_REPORT_FILENAME_STORAGEQUOTAS", [this](const std::string& sPath) { return WriteHtml(sPath); },
        [this](const std::string& sPath) { return WriteCsv(sPath); }, paths);
}

std::string CStorageQuotasReport::FilterText() const
{
    std::string sText = GetReportFilterCaption(*this, false);
    // Tells the reader that rows were left out by the option. The text is returned unescaped; each
    // writer treats it for its own format.
    if (m_Row.report_opt & storagequotasreport::kStopLevelOnly)
        sText += " (" + ReportText("RODOZIRIZ_REPORT_USING_STOPLEVEL_ONLY") + ")";
    return sText;
}

bool CStorageQuotasReport::WriteHtml(const std::string& sPath)
{
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteHtmlHead(file, ReportText("RODOZIRIZ_REPORT_STORAGE_QUOTA_TITLE"), m_Error))
        return false;
    const std::string sQuota = ReportText("RODOZIRIZ_REPORT_STORAGE_QUOTA_QUOTA");
    const std::string sCalculation = ReportText("RODOZIRIZ_REPORT_STORAGE_QUOTA_CALCULATION");
    const std::string sUsed = ReportText("RODOZIRIZ_REPORT_STORAGE_QUOTA_USED");
    std::string sHead = "<br>" + HtmlText(FilterText()) + "<br>\r\n";
    sHead += "<table cellspacing=0 cellpadding=2 border=1  width=100%>\r\n";
    // The first header row spans ten columns: 1 + 4 + 1 + 4. The two cells with rowspan reach into
    // the second row, which therefore has only eight cells.
    sHead += ReportLine("<tr><th rowspan=2 class='gray-cell'>%s</th><th colspan=4 class='gray-cell'>%s</th><th "
                        "rowspan=2 class='gray-cell'>%s</th><th colspan=4 class='gray-cell'>%s</th></tr>\r\n",
                        ReportText("RODOZIRIZ_REPORT_STORAGE_QUOTA_CUSTOMERNAME").c_str(),
                        ReportText("RODOZIRIZ_REPORT_STORAGE_QUOTA_CUSTOMER_QUOTA").c_str(),
                        ReportText("RODOZIRIZ_REPORT_STORAGE_QUOTA_CLIENTNO").c_str(),
                        ReportText("RODOZIRIZ_REPORT_STORAGE_QUOTA_CLIENT_QUOTA").c_str());
    // The doubled percent sign prints a single one. The same three captions serve the customer
    // half and the client half, the used one twice: once as a size and once as a percentage.
    sHead += ReportLine("<tr><th class='gray-cell'>%s</th><th class='gray-cell'>%s</th><th class='gray-cell'>%s</th>"
                        "<th class='gray-cell'>%s (%%)</th><th class='gray-cell'>%s</th><th class='gray-cell'>%s</th>"
                        "<th class='gray-cell'>%s</th><th class='gray-cell'>%s (%%)</th></tr>\r\n",
                        sQuota.c_str(), sCalculation.c_str(), sUsed.c_str(), sUsed.c_str(), sQuota.c_str(),
                        sCalculation.c_str(), sUsed.c_str(), sUsed.c_str());
    if (!WriteText(file, sHead, m_Error))
        return false;
    for (const CustomerQuotaList& customer : m_Customers) {
        // A customer fills columns 1 to 5 and leaves 6 to 10 blank; the client rows do it the
        // other way round. A new column has to be added to both row kinds and to both header rows.
        std::string sLines = ReportLine(
            "<tr><td>%s</td><td nowrap align=right>%s</td><td nowrap>%s</td><td nowrap align=right>%s</td><td nowrap "
            "align=right>%s</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>\r\n",
            HtmlText(RecordFieldText(customer.m_szCompanyName)).c_str(), FormatQuotaText(customer, true).c_str(),
            FormatQuotaMethodText(customer, true).c_str(), FormatQuotaUsedText(customer, true).c_str(),
            FormatQuotaPercentText(customer, true).c_str());
        // The whole client list is searched for each customer, so the clients need no particular
        // order by account; within a customer they keep the box order of the query.
        for (const ClientQuotaList& client : m_Clients) {
            if (client.m_nAccountID != customer.m_nAccountID)
                continue;
            sLines += ReportLine(
                "<tr><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td nowrap>%s</td><td "
                "nowrap align=right>%s</td><td nowrap>%s</td><td nowrap align=right>%s</td><td nowrap "
                "align=right>%s</td></tr>\r\n",
                HtmlText(RecordFieldText(client.m_szBoxSerial)).c_str(), FormatQuotaText(client, true).c_str(),
                FormatQuotaMethodText(client, true).c_str(), FormatQuotaUsedText(client, true).c_str(),
                FormatQuotaPercentText(client, true).c_str());
        }
        // A customer and its clients are written as one piece, so the text in memory is never
        // longer than one such block.
        if (!WriteText(file, sLines, m_Error))
            return false;
    }
    if (!WriteText(file, "</table>\r\n</body>\r\n</html>\r\n", m_Error))
        return false;
    // Reached only when all writes have worked; each earlier failure returns false with no call of
    // FinishReportFile.
    return FinishReportFile(file, m_Error);
}

bool CStorageQuotasReport::WriteCsv(const std::string& sPath)
{
    CQvBinaryFileStream file;
    if (!OpenReportFile(file, sPath, m_Error))
        return false;
    if (!WriteCsvHead(file, ReportText("RODOZIRIZ_REPORT_STORAGE_QUOTA_TITLE"), m_Error))
        return false;
    const std::string sQuota = ReportText("RODOZIRIZ_REPORT_STORAGE_QUOTA_QUOTA");
    const std::string sCalculation = ReportText("RODOZIRIZ_REPORT_STORAGE_QUOTA_CALCULATION");
    const std::string sUsed = ReportText("RODOZIRIZ_REPORT_STORAGE_QUOTA_USED");
    // The filter text can hold selected numbers from the database, so tabs and line ends are taken
    // out to keep it on one line.
    std::string sHead = CsvText(FilterText()) + "\r\n";
    // Ten columns as in the HTML table, but in a single header row: the spanning captions for
    // customer quota and client quota have no place here.
    sHead += ReportLine("%s \t %s \t %s \t %s \t %s (%%) \t %s \t %s \t %s \t %s \t %s (%%) \r\n",
                        ReportText("RODOZIRIZ_REPORT_STORAGE_QUOTA_CUSTOMERNAME").c_str(), sQuota.c_str(),
                        sCalculation.c_str(), sUsed.c_str(), sUsed.c_str(),
                        ReportText("RODOZIRIZ_REPORT_STORAGE_QUOTA_CLIENTNO").c_str(), sQuota.c_str(),
                        sCalculation.c_str(), sUsed.c_str(), sUsed.c_str());
    if (!WriteText(file, sHead, m_Error))
        return false;
    for (const CustomerQuotaList& customer : m_Customers) {
        std::string sName = RecordFieldText(customer.m_szCompanyName);
        // Works in place, hence the named copy of the company name. The angle brackets are
        // replaced here and the tabs and line ends by CsvText in the next statement.
        EscapeAngles(sName);
        // Only the five customer cells are written; the line ends after them without tabs for the
        // empty client columns.
        std::string sLines = ReportLine("%s \t %s \t%s \t %s \t %s \r\n", CsvText(sName).c_str(),
                                        FormatQuotaText(customer, false).c_str(),
                                        FormatQuotaMethodText(customer, false).c_str(),
                                        FormatQuotaUsedText(customer, false).c_str(),
                                        FormatQuotaPercentText(customer, false).c_str());
        for (const ClientQuotaList& client : m_Clients) {
            if (client.m_nAccountID != customer.m_nAccountID)
                continue;
            // Five tabs come first, so the client number lands in the sixth column, under its
            // caption, and the other four cells follow.
            sLines += ReportLine(" \t \t \t \t \t %s \t %s \t %s \t %s \t %s \r\n",
                                 CsvText(RecordFieldText(client.m_szBoxSerial)).c_str(),
                                 FormatQuotaText(client, false).c_str(), FormatQuotaMethodText(client, false).c_str(),
                                 FormatQuotaUsedText(client, false).c_str(),
                                 FormatQuotaPercentText(client, false).c_str());
        }
        if (!WriteText(file, sLines, m_Error))
            return false;
    }
    // An empty line closes the table, also when no customer was written.
    if (!WriteText(file, "\r\n", m_Error))
        return false;
    return FinishReportFile(file, m_Error);
}
