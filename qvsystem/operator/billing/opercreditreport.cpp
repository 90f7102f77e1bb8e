// The monthly credit report.
#include "qvsystem/operator/billing/opercreditreport.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/billingreportmessages.h"
#include "platform/platform.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"
#include "util/datetime.h"
#include "util/md5.h"

namespace creditreport {

// The provider's country code that marks the home country.
constexpr const char* kHomeCountry = "CDA";

// The run's work table: temporary, so it belongs to the run's connection
// alone; dropped when the run ends, whatever happened.
class CCreditWorkTable {
public:
    // Makes no table yet; that is left to Fill, which can report a failure.
    explicit CCreditWorkTable(ApiDatabase& database) : m_Database(database) {}
    ~CCreditWorkTable()
    {
        // Nothing is dropped when the creation failed. The result of the drop is ignored, as a
        // destructor has no way to report it; Fill clears such a leftover on the next run.
        if (m_bMade)
            m_Database.ExecuteSQL("drop table get_bcptemp ", 0);
    }
    // A copy would drop the same table a second time, so copying is ruled out.
    CCreditWorkTable(const CCreditWorkTable&) = delete;
    CCreditWorkTable& operator=(const CCreditWorkTable&) = delete;

    // Makes and fills the table with the month's invoices that have a
    // billing scale; false with the database error.
    bool Fill(int64_t nFirst, int64_t nLast, CApiError& error)
    {
        // A table a failed drop of an earlier run on this connection left.
        m_Database.ExecuteSQL("DROP TABLE IF EXISTS pg_temp.get_bcptemp", 0);
        // PostgreSQL folds unquoted names to lower case, so get_bcpTemp here and get_bcptemp
        // elsewhere are one table.
        if (m_Database.ExecuteSQL("CREATE TEMPORARY TABLE get_bcpTemp(n float, i_method int)", 0) != 0) {
            sysdb::SetDatabaseError(error, m_Database);
            return false;
        }
        // Set before the insert, so the table is dropped even when filling it fails.
        m_bMade = true;
        ApiPreparedStatement fill;
        // An invoice without a matching billing scale finds no partner in the join and stays out
        // of the table, and so out of every figure read from it. Both date limits are inclusive.
        fill.m_sSQL = "INSERT INTO get_bcptemp  SELECT head_inv.INVOICE_NUM, billing_scale.INVOICE_METHOD  FROM "
                      "head_inv, billing_scale  WHERE head_inv.to_date >= :firstDate AND  head_inv.to_date <= "
                      ":lastDate AND  billing_scale.SCALE_ID = head_inv.SC_SCALE_ID";
        fill.SetLong(":firstDate", nFirst);
        fill.SetLong(":lastDate", nLast);
        return sysdb::Execute(m_Database, fill, error);
    }

private:
    // A reference, not owned: the database must outlive this object, because the destructor still
    // uses it.
    ApiDatabase& m_Database;
    bool m_bMade = false;
};

// The first column of the last row as a double, and the second as an
// integer; 0 when the query fails or gives no value.
double SumOf(ApiDatabase& database, const std::string& sSQL, int64_t nFirst, int64_t nLast,
             int64_t* pSecond = nullptr)
{
    // Both limits are bound for every statement; callers whose text names neither :From nor :To
    // pass 0 for them. A failed query is not written to any error, so in the report it looks the
    // same as a sum of 0.
    ApiPreparedStatement query;
    query.m_sSQL = sSQL;
    query.SetLong(":From", nFirst);
    query.SetLong(":To", nLast);
    double dValue = 0;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        return 0;
    while (rows->Next() == 0) {
        dValue = sysdb::ColumnDouble(*rows, 0);
        if (pSecond != nullptr)
            *pSecond = sysdb::ColumnLong(*rows, 1);
    }
    return dValue;
}

// The value passes through a double and is cut toward zero, which is exact for whole numbers up to
// 2 to the power of 53.
int64_t CountOf(ApiDatabase& database, const std::string& sSQL, int64_t nFirst, int64_t nLast)
{
    return static_cast<int64_t>(SumOf(database, sSQL, nFirst, nLast));
}

// The commission query of one sales-group type: sum and distinct groups.
double Commissions(ApiDatabase& database, int nType, int64_t& nGroups)
{
    // SumOf leaves the second value alone when its query fails, so it needs a start value here.
    nGroups = 0;
    // Each invoice takes the commission row of its group that was in force at the invoice's end
    // date. With rows effective at 100 and 200, an invoice ending at 150 uses the first. The type
    // is tested on that row, so a group whose type changed counts under the type valid then. A
    // subtotal of 2000 and a commission of 5 add 10000, which the report later divides by 100.
    return SumOf(database,
                 "SELECT COALESCE(SUM(h.subtotal * g.COMMISSION), 0), COUNT(DISTINCT h.s_group_id) "
                 "FROM get_bcpTemp t, group_commission g, head_inv h WHERE h.INVOICE_NUM = t.N "
                 "AND g.GROUP_ID = h.S_GROUP_ID AND g.STYPE = " +
                     std::to_string(nType) +
                     " AND g.EFFECTIVE_DATE = (SELECT MAX(g2.EFFECTIVE_DATE) FROM group_commission g2 "
                     "WHERE g2.GROUP_ID = g.GROUP_ID AND g2.EFFECTIVE_DATE <= h.TO_DATE)",
                 0, 0, &nGroups);
}

double AddOnSum(ApiDatabase& database, const char* pszCondition)
{
    // The brackets around the condition matter: one caller passes a text with OR, which would
    // otherwise escape the join with the work table and sum invoices of other months.
    return SumOf(database,
                 std::string("SELECT SUM(a.AMOUNT) FROM addch_inv a, get_bcpTemp t WHERE a.INVOICE_NUM = t.N AND (") +
                     pszCondition + ")",
                 0, 0);
}

// One fixed reversible transform of the validation text's bytes.
unsigned char ScrambleByte(unsigned char c, size_t nPosition)
{
    // The mask depends on the position, so equal characters give different bytes. It wraps at 256:
    // at position 13 it is 165 + 91 = 256, which becomes 0.
    const unsigned char nMixed = static_cast<unsigned char>(c ^ static_cast<unsigned char>(0xA5 + 7 * nPosition));
    // Rotates the byte left by three bits. For the character 1 (0x31) at position 0, the mask 0xA5
    // gives 0x94 and the rotation 0xA4. No bit is lost, which is what makes the step reversible.
    return static_cast<unsigned char>((nMixed << 3) | (nMixed >> 5));
}

}  // namespace creditreport

// Joins thirteen figures, a sales total and a difference into one text without separators. The
// order and number formats are part of the result: changing either changes the validation number
// of every report.
std::string CreditValidationText(const ReportCreditList& item)
{
    std::string sText;
    char szPart[64];
    for (int64_t nFigure : {item.m_nField9, item.m_nField10, item.m_nField12, item.m_nField13, item.m_nField14,
                            item.m_nField17, item.m_nField18, item.m_nField19, item.m_nField20, item.m_nField26,
                            item.m_nField27, item.m_nField28, item.m_nTime}) {
        std::snprintf(szPart, sizeof(szPart), "%lld", static_cast<long long>(nFigure));
        sText += szPart;
    }
    // The sum is formed in whole numbers and divided once. A sum of 2775 becomes 27.75 and is
    // written with exactly two decimals.
    const double dSales =
        static_cast<double>(item.m_nField13 + item.m_nField20 + item.m_nField26 + item.m_nField14 + item.m_nField29) /
        100.0;
    std::snprintf(szPart, sizeof(szPart), "%.2f", dSales);
    sText += szPart;
    std::snprintf(szPart, sizeof(szPart), "%lld", static_cast<long long>(item.m_nField27 - item.m_nField28));
    sText += szPart;
    return sText;
}

// Must run after the figures that CreditValidationText reads have been set, because a later change
// to one of them would no longer match the number.
void ComputeCreditValidationNumber(ReportCreditList& item)
{
    using namespace creditreport;
    std::string sText = CreditValidationText(item);
    for (size_t i = 0; i < sText.size(); ++i)
        sText[i] = static_cast<char>(ScrambleByte(static_cast<unsigned char>(sText[i]), i));
    Md5Context context;
    Md5ContextStart(context);
    Md5ContextAdd(context, sText.data(), static_cast<uint32_t>(sText.size()));
    unsigned char digest[16];
    Md5ContextFinish(digest, context);
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i)
        item.m_szField36[i] = kDigits[digest[i] >> 4];
    item.m_szField36[16] = '\0';
}

bool BuildCreditReport(ApiDatabase& database, int64_t nTime, bool bCurrent, int64_t nNow,
                       ApiItems<ReportCreditList>& items, CApiError& error)
{
    using namespace creditreport;
    // Copies of the requested time, since the two month functions change their argument in place.
    // Any moment within the month therefore selects the same month.
    int64_t nFirst = nTime;
    int64_t nLast = nTime;
    GetStartOfMonth(nFirst);
    GetEndOfMonth(nLast);

    // Covers every invoice of the month and needs no work table, unlike dScaledOnline below, which
    // covers only invoices with a billing scale.
    const double dTotalOnline =
        SumOf(database, "select sum (crt_online ) from head_inv where to_date >= :From and to_date <= :To", nFirst,
              nLast);
    // Must stay alive until the last query on the work table. Result sets declared after it are
    // destroyed before it, so they are closed when the drop runs.
    CCreditWorkTable work(database);
    if (!work.Fill(nFirst, nLast, error))
        return false;

    int64_t nGroups0 = 0;
    int64_t nGroups1 = 0;
    const double dCommission0 = Commissions(database, 0, nGroups0);
    const double dCommission1 = Commissions(database, 1, nGroups1);
    const double dScaledOnline =
        SumOf(database, " SELECT SUM(CRT_ONLINE)  FROM head_inv, get_bcpTemp  WHERE INVOICE_NUM = N ", 0, 0);
    // The six sums do not overlap. Service types 0 and 1 are split by service id, while type 2
    // goes to dAOther whatever its id: service 25 of type 1 counts in dA20, of type 2 in dAOther.
    const double dA1 = AddOnSum(database, "SERVICE_ID IN (1,2,3) AND SERVICE_TYPE IN (0,1)");
    const double dA20 = AddOnSum(database, "SERVICE_ID BETWEEN 20 AND 29 AND SERVICE_TYPE IN (0,1)");
    const double dA30 = AddOnSum(database, "SERVICE_ID = 30 AND SERVICE_TYPE IN (0,1)");
    const double dA80 = AddOnSum(database, "SERVICE_ID BETWEEN 80 AND 150 AND SERVICE_TYPE IN (0,1)");
    const double dAOther = AddOnSum(database, "SERVICE_TYPE = 2 OR (SERVICE_TYPE IN (0,1) AND SERVICE_ID IN "
                                              "(40,50,60,70,160,170))");
    const double dA170 = AddOnSum(database, "SERVICE_TYPE IN (0,1) AND SERVICE_ID > 170");
    const int64_t nInvoices = CountOf(database, "SELECT  COUNT(N)  FROM get_bcpTemp ", 0, 0);
    const int64_t nMethod0 = CountOf(database, "SELECT COUNT(N) FROM get_bcpTemp WHERE I_METHOD = 0", 0, 0);
    const int64_t nMethod1 = CountOf(database, "SELECT COUNT(N) FROM get_bcpTemp WHERE I_METHOD = 1", 0, 0);
    const int64_t nMethod2 = CountOf(database, "SELECT COUNT(N) FROM get_bcpTemp WHERE I_METHOD = 2", 0, 0);

    const int64_t nQviErrors = CountOf(
        database, "SELECT SUM(qvi_errors) FROM slahistory WHERE from_date >= :From AND from_date < :To", nFirst, nLast);
    const int64_t nSspErrors = CountOf(
        database, "SELECT SUM(ssp_errors) FROM slahistory WHERE from_date >= :From AND from_date < :To", nFirst, nLast);
    // Seconds are added up first and divided once, so short outages are not each cut to 0: 90 and
    // 45 seconds give 135, which is 2 minutes. Rows marked as reboot are left out.
    const int64_t nDownMinutes =
        CountOf(database,
                "SELECT SUM(to_date - from_date) FROM slahistory WHERE from_date >= :From AND from_date < :To "
                "AND minutes > 0 AND reboot = 0 AND client = 'System' ",
                nFirst, nLast) /
        60;
    const int64_t nMonthMinutes = (nLast - nFirst) / 60;
    // Availability in hundredths of a percent. With 43200 minutes in the month and 432 down, 42768
    // * 10000 / 43200 gives 9900. Multiplying first keeps the digits that whole-number division
    // would lose, and a month of no minutes counts as fully available.
    const float fSystem =
        nMonthMinutes > 0 ? static_cast<float>((nMonthMinutes - nDownMinutes) * 10000 / nMonthMinutes) : 10000.0f;
    // On the same scale, with each error taking off one hundredth of a percent: 25 errors give
    // 99.75 * 100 = 9975.
    const float fApplication = static_cast<float>((100 - 0.01 * static_cast<double>(nQviErrors)) * 100);

    std::string sCountry;
    std::string sCurrency;
    int64_t nCurrencyPos = 0;
    {
        // The block closes this result set before the next queries. If the query fails, the texts
        // stay empty and the position stays 0.
        std::unique_ptr<ApiResultSet> rows(database.ExecuteQuery("SELECT country, currency, currency_pos FROM var_data "));
        while (rows && rows->Next() == 0) {
            sCountry = sysdb::ColumnText(*rows, 0);
            sCurrency = sysdb::ColumnText(*rows, 1);
            nCurrencyPos = sysdb::ColumnLong(*rows, 2);
        }
    }

    double dCapacity = 0;
    double dUsed = 0;
    int64_t nCreation = nNow;
    int64_t nMissing = 0;
    std::string sComputer;
    if (bCurrent) {
        if (extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS()) {
            // Stays at 0 for both values when there is no file store. The division by 1024 here is
            // the first of two; the second follows when fields 27 and 28 are set.
            const int64_t nTotal = pFS->GetTotalCapacity();
            const int64_t nFree = pFS->GetTotalFree();
            dCapacity = static_cast<double>(nTotal) / 1024;
            dUsed = static_cast<double>(nTotal - nFree) / 1024;
        }
        sComputer = GetHostName();
    } else {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT CAPACITY, USED, CREATION_DATE, MISSING, COMPUTER_NAME,  currency, currency_pos FROM "
                       "qv_credit where from_date >= :firstDate and from_date <= :lastDate ";
        query.SetLong(":firstDate", nFirst);
        query.SetLong(":lastDate", nLast);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        // Replaces the current time set above, so without a stored row the report does not claim
        // to have been created now.
        nCreation = 0;
        while (rows && rows->Next() == 0) {
            dCapacity = sysdb::ColumnDouble(*rows, 0);
            dUsed = sysdb::ColumnDouble(*rows, 1);
            nCreation = sysdb::ColumnLong(*rows, 2);
            nMissing = sysdb::ColumnLong(*rows, 3);
            sComputer = sysdb::ColumnText(*rows, 4);
            // The stored currency takes the place of the one just read from var_data, so a past
            // report keeps the currency it was stored with.
            sCurrency = sysdb::ColumnText(*rows, 5);
            nCurrencyPos = sysdb::ColumnLong(*rows, 6);
        }
    }

    // The left join keeps the company row even when its country code has no entry in countries.
    std::unique_ptr<ApiResultSet> rows(database.ExecuteQuery(
        "SELECT company_name, addr1, city, prov_state, postal_zip, phone, fax, email_addr, country_name, addr2 FROM "
        "var_data LEFT JOIN countries ON country = country_code"));
    while (rows && rows->Next() == 0) {
        ReportCreditList item;
        CopyRecordText(item.m_szCompanyName, sysdb::ColumnText(*rows, 0));
        CopyRecordText(item.m_szAddress, sysdb::ColumnText(*rows, 1) + sysdb::ColumnText(*rows, 9));
        CopyRecordText(item.m_szCity, sysdb::ColumnText(*rows, 2));
        CopyRecordText(item.m_szProvince, sysdb::ColumnText(*rows, 3));
        CopyRecordText(item.m_szPostalCode, sysdb::ColumnText(*rows, 4));
        CopyRecordText(item.m_szPhone, sysdb::ColumnText(*rows, 5));
        CopyRecordText(item.m_szFax, sysdb::ColumnText(*rows, 6));
        CopyRecordText(item.m_szEmail, sysdb::ColumnText(*rows, 7));
        CopyRecordText(item.m_szCountryName, sysdb::ColumnText(*rows, 8));
        item.m_nField9 = nInvoices;
        item.m_nField10 = nGroups0;
        // Cuts toward zero after dividing by 2 to the power of 20. For a difference of 5242880 the
        // result is 5.
        item.m_nField11 = static_cast<int64_t>((dScaledOnline - dTotalOnline) / 1048576);
        // 104857, not 1048576: the figure consoles print.
        item.m_nField12 = static_cast<int64_t>(dScaledOnline / 104857);
        // For comparison, 5242880 / 104857 is slightly above 50, so this figure is about ten times
        // what 1048576 would give.
        item.m_nField13 = static_cast<int64_t>(dA1);
        item.m_nField14 = static_cast<int64_t>(dCommission0 / 100);
        item.m_nField17 = nMethod0;
        item.m_nField18 = nMethod1;
        item.m_nField19 = nMethod2;
        item.m_nField20 = static_cast<int64_t>(dA1 + dA20 + dA30);
        // Compares the text exactly, including upper and lower case.
        item.m_dField21 = sCountry != kHomeCountry ? 1.0 : 0.0;
        item.m_dField23 = static_cast<double>(nGroups1);
        item.m_nTime = nTime;
        // Takes the three sums that field 20 leaves out, so no add-on amount is counted in both
        // fields.
        item.m_nField26 = static_cast<int64_t>(dA170 + dAOther + dA80);
        // The second division by 1024: a total of 5242880 became 5120 above and ends as 5.
        item.m_nField27 = static_cast<int64_t>(static_cast<uint64_t>(dCapacity / 1024));
        item.m_nField28 = static_cast<int64_t>(static_cast<uint64_t>(dUsed / 1024));
        item.m_nField29 = static_cast<int64_t>(dCommission1 / 100);
        // A negative sum is raised to 0 first, because converting a negative double of 1 or more
        // in size to an unsigned type is undefined.
        item.m_nField30 = static_cast<int64_t>(static_cast<uint64_t>(dA30 > 0 ? dA30 : 0));
        item.m_nField31 = static_cast<int64_t>(dA20);
        CopyRecordText(item.m_szComputerName, sComputer);
        item.m_fField37 = fApplication;
        item.m_fField38 = fSystem;
        item.m_nField39 = nQviErrors;
        item.m_nField40 = nSspErrors;
        item.m_nField41 = nDownMinutes;
        item.m_nCreationTime = nCreation;
        item.m_nField44 = static_cast<int32_t>(nMissing);
        item.m_sCurrency = sCurrency;
        item.m_nCurrencyPos = nCurrencyPos;
        // Comes after all the assignments, since the number is worked out from the figures already
        // in the item.
        ComputeCreditValidationNumber(item);
        items.push_back(item);
    }
    return true;
}

// Decides between a live report, a stored one and an empty answer, then leaves the figures to
// BuildCreditReport. The result is 0 in every case, with failures in m_Error. A missing header is
// reported as an invalid operation too.
int OperOnReportCredit(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                       Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    const ReportCreditReq* pAsk = MessageHeader<ReportCreditReq>(pRequest);
    auto* pItems = MessageItems<ReportCreditList>(pResponse);
    if (pAsk == nullptr || pItems == nullptr || nOperation != 0) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(pResponse->m_Error);
    if (pDatabase == nullptr)
        return 0;
    // The same month limits that BuildCreditReport works out again for itself; both must follow
    // the same rule, or the check here and the figures there would cover different spans.
    int64_t nFirst = pAsk->m_nTime;
    int64_t nLast = pAsk->m_nTime;
    GetStartOfMonth(nFirst);
    GetEndOfMonth(nLast);
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT credit_id FROM qv_credit WHERE from_date >= :From AND from_date <= :To";
    query.SetLong(":From", nFirst);
    query.SetLong(":To", nLast);
    bool bStored = false;
    {
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(pResponse->m_Error, *pDatabase);
            return 0;
        }
        // One row is enough; the credit id itself is not used. The block ends here so the result
        // set is closed before the report's queries use the same connection.
        bStored = rows->Next() == 0;
    }
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    // A finished month without a stored row gives an empty list and no error, because today's
    // capacity and host name would not describe that month.
    if (!bStored && nNow >= nLast)
        return 0;
    // Even for a stored month, only capacity, usage, creation time, missing count, computer name
    // and currency come from qv_credit; the invoice figures are worked out anew. The returned bool
    // can be ignored, as a failure is already in m_Error.
    BuildCreditReport(*pDatabase, pAsk->m_nTime, !bStored, nNow, *pItems, pResponse->m_Error);
    return 0;
}
