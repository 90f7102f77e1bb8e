// The look-ups of stored invoices for the operator's invoice report.
#include "qvsystem/billing/invoicelookups.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/invoicerecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "serv/clnt/recordtext.h"
#include "util/datetime.h"

namespace billing {

namespace lookupdetail {

// An account invoice: no client number.
constexpr const char* kAccountInvoice = " COALESCE(b_qvbox_snum, '') = '' ";
// A client invoice with lines.
constexpr const char* kHasLines = " invoice_num IN (SELECT invoice_num FROM addch_inv) ";

// The first column of the first row as an integer: 0 without a row or
// value; false when the query failed.
bool QueryNumber(ApiDatabase& database, ApiPreparedStatement& query, int64_t& nValue)
{
    // The zero is stored before the query runs, so a failed query also leaves 0 in nValue. Callers
    // must therefore tell failure from "none" by the return value, not by the number.
    nValue = 0;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        return false;
    // Next answers 0 when it has moved to a row, so comparing with 0 means "there is a row";
    // reading it as a truth value would invert the test.
    if (rows->Next() == 0)
        nValue = sysdb::ColumnLong(*rows, 0);
    return true;
}

std::string UnknownScaleText()
{
    // Stands in for a scale name the header row left blank; FillInvoiceReport uses it for both the
    // storage scale and the archive scale.
    return CTranslatedLocalizedString("QVERR_UNKNOWN_SCALE").m_sText;
}

// The usage of the previous invoice when there is one (nPrevious >= 1);
// false with the database error when it cannot be read.
bool PreviousUsage(ApiDatabase& database, int64_t nPrevious, InvoiceUsage& usage, CApiError& error)
{
    // With nPrevious 0 the usage keeps the values the caller built it with, and that counts as
    // success. ReadInvoiceUsage takes no error record, so its failure is turned into a database
    // error here.
    if (nPrevious >= 1 && !ReadInvoiceUsage(database, nPrevious, usage)) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    return true;
}

// The header of the invoice with the usage of the previous one.
bool FillWithPrevious(ApiDatabase& database, int64_t nInvoice, int64_t nPrevious, ReportInvoiceResp& response,
                      CApiError& error)
{
    // The previous usage is read before the header, so a failure there returns with the response
    // still untouched.
    InvoiceUsage usage;
    if (!PreviousUsage(database, nPrevious, usage, error))
        return false;
    return FillInvoiceReport(database, nInvoice, response, error, usage);
}

// The client's smallest invoice number with lines above nAfter whose
// to_date lies in [nStart, nEnd]; false with the error when the query fails.
bool NextClientInvoice(ApiDatabase& database, const std::string& sClient, int64_t nAfter, int64_t nStart,
                       int64_t nEnd, int64_t& nNext, CApiError& error)
{
    // Moves on by invoice number, not by date. min() without GROUP BY yields one row even when
    // nothing matches, and COALESCE makes its NULL a 0, so nNext 0 means there is no further
    // invoice.
    ApiPreparedStatement query;
    query.m_sSQL = std::string("SELECT COALESCE(min(invoice_num), 0) FROM head_inv WHERE b_qvbox_snum = :Client "
                               "AND invoice_num > :After AND to_date >= :Start AND to_date <= :End AND ") +
                   kHasLines;
    query.SetString(":Client", sClient);
    query.SetLong(":After", nAfter);
    query.SetLong(":Start", nStart);
    query.SetLong(":End", nEnd);
    if (!QueryNumber(database, query, nNext)) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    return true;
}

// The client look-ups of a period: the nIndex-th invoice with lines.
bool LookUpClientInvoiceOfPeriod(ApiDatabase& database, int64_t nStart, int64_t nEnd, const std::string& sClient,
                                 int nIndex, ReportInvoiceResp& response, CApiError& error)
{
    // The index counts from 0 and this call delivers invoice 0 of the period. With invoices 40, 45
    // and 52 and nIndex 2, the loop goes from 40 to 45 to 52; with nIndex 3 the last step yields 0
    // and the loop stops there.
    int64_t nCurrent = FindFirstInvoiceInPeriod(database, sClient, std::string(), nStart, nEnd, error);
    if (nCurrent < 0)
        return false;
    for (int i = 0; nCurrent > 0 && i < nIndex; ++i) {
        // nCurrent is passed twice: by value as the lower bound and by reference as the result.
        // The bound is a copy, so the zero QueryNumber stores in the result first cannot change
        // it.
        if (!NextClientInvoice(database, sClient, nCurrent, nStart, nEnd, nCurrent, error))
            return false;
    }
    // The previous invoice is searched without the period's bounds, since it normally ends before
    // the period starts. When nothing was found the search is skipped and both numbers are 0; the
    // fill below then looks for a header numbered 0, and finding none is not an error.
    const int64_t nPrevious = nCurrent != 0 ? FindPreviousClientInvoice(database, sClient, nCurrent, error) : 0;
    if (nPrevious < 0)
        return false;
    return FillWithPrevious(database, nCurrent, nPrevious, response, error);
}

}  // namespace lookupdetail

using namespace lookupdetail;

bool ReadInvoiceUsage(ApiDatabase& database, int64_t nInvoice, InvoiceUsage& usage)
{
    // False means the query failed. An invoice number without a header is a success that leaves
    // usage as the caller passed it.
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT crt_online, crt_time, zek_size FROM head_inv WHERE invoice_num = :Invoice";
    query.SetLong(":Invoice", nInvoice);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        // Online size and time are narrowed to single precision, while the archived size stays
        // double. A float holds 24 significant bits, so a size of 5368709121 bytes becomes
        // 5368709120; FillInvoiceReport goes on calculating with these narrowed values.
        usage.fOnline = static_cast<float>(sysdb::ColumnDouble(*rows, 0));
        usage.fTime = static_cast<float>(sysdb::ColumnDouble(*rows, 1));
        usage.dArchived = sysdb::ColumnDouble(*rows, 2);
    }
    return true;
}

int64_t FindFirstInvoiceInPeriod(ApiDatabase& database, const std::string& sClient, const std::string& sAccount,
                                 int64_t nStart, int64_t nEnd, CApiError& error)
{
    // Answers the invoice number, 0 when the period has none and -1 with the error set when the
    // query fails, so callers must test for below 0 before they use the result.
    ApiPreparedStatement query;
    // An invoice belongs to the period in which it ends: to_date is compared, both bounds
    // included, and from_date plays no part. One running from 20 March to 19 April is found under
    // April.
    query.m_sSQL = "SELECT COALESCE(min(invoice_num), 0) FROM head_inv WHERE to_date >= :Start AND to_date <= :End AND ";
    // A non-empty account decides for account invoices and sClient is then ignored. The two
    // branches bind different parameters, so each sets its own next to the text that names it; the
    // period bounds are common to both and follow below.
    if (!sAccount.empty()) {
        query.m_sSQL += std::string("b_account_num = :Account AND ") + kAccountInvoice;
        query.SetString(":Account", sAccount);
    } else {
        // Client invoices count when they have lines in addch_inv; the account branch sets no such
        // condition.
        query.m_sSQL += std::string("b_qvbox_snum = :Client AND ") + kHasLines;
        query.SetString(":Client", sClient);
    }
    query.SetLong(":Start", nStart);
    query.SetLong(":End", nEnd);
    int64_t nFirst = 0;
    if (!QueryNumber(database, query, nFirst)) {
        sysdb::SetDatabaseError(error, database);
        return -1;
    }
    return nFirst;
}

int64_t FindPreviousClientInvoice(ApiDatabase& database, const std::string& sClient, int64_t nInvoice,
                                  CApiError& error)
{
    // Previous means the next lower number of the same client that has lines, whatever its dates.
    // If 40 and 52 have lines and 45 has none, the previous invoice of 52 is 40. The answer is 0
    // without one and -1 with the error set on failure.
    ApiPreparedStatement query;
    query.m_sSQL = std::string("SELECT COALESCE(max(invoice_num), 0) FROM head_inv WHERE b_qvbox_snum = :Client "
                               "AND invoice_num < :Invoice AND ") +
                   kHasLines;
    query.SetString(":Client", sClient);
    query.SetLong(":Invoice", nInvoice);
    int64_t nPrevious = 0;
    if (!QueryNumber(database, query, nPrevious)) {
        sysdb::SetDatabaseError(error, database);
        return -1;
    }
    return nPrevious;
}

bool FindPreviousAccountInvoice(ApiDatabase& database, const std::string& sAccount, int64_t nInvoice,
                                int64_t& nPrevious, CApiError& error)
{
    // Unlike the client variant this reports failure through the return value, and nPrevious is
    // then 0 just as when there is no earlier invoice. The condition on the empty client number
    // keeps out the client invoices that carry the same account number.
    ApiPreparedStatement query;
    query.m_sSQL = std::string("SELECT COALESCE(max(invoice_num), 0) FROM head_inv WHERE invoice_num < :Invoice "
                               "AND b_account_num = :Account AND ") +
                   kAccountInvoice;
    query.SetLong(":Invoice", nInvoice);
    query.SetString(":Account", sAccount);
    if (!QueryNumber(database, query, nPrevious)) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    return true;
}

bool FillInvoiceReport(ApiDatabase& database, int64_t nInvoice, ReportInvoiceResp& r, CApiError& error,
                       const InvoiceUsage& previous)
{
    ApiPreparedStatement query;
    // The columns are read below by position, 0 to 62, so the order of this list is tied to the
    // numbers given to L, D and T. A new column belongs at the end; one put in the middle would
    // shift every later field without any error.
    query.m_sSQL =
        "SELECT invoice_num, to_date, from_date, due_date, p_company_name, p_addr1, p_city, p_prov_state, "
        "p_postal_zip, p_phone, p_fax, b_account_num, bl_po_num, bl_contact, c_company_name, bl_addr1, bl_city, "
        "bl_prov_state, bl_postal_zip, bl_phone, bl_billing_plan, bl_bank_account, bl_exp_date, b_qvbox_snum, "
        "s_group_name, s_name, bp_tax1, bp_tax2, crt_time, crt_online, bl_addr2, l_addr1, l_addr2, l_city, "
        "l_prov_state, l_postal_zip, l_country, l_phone, l_fax, bl_tax1_exemp, bl_tax2_exemp, error_dscrpt, "
        "sc_name, sc_todate, sc_inv_method, sp_email_addr, l_email_addr, consolidation, l_name, currency, "
        "currency_pos, sc_cal_method, amount_unit, zek_sc_name, zek_sc_inv_method, zek_sc_cal_method, zek_size, "
        "subtotal, tax1_amount, tax2_amount, grand_total, evaluation, zek_scale_id "
        "FROM head_inv WHERE invoice_num = :Invoice";
    query.SetLong(":Invoice", nInvoice);
    // Stays 0 when there is no header row, which the test after the block treats like an invoice
    // without an archive scale.
    int64_t nArchiveScale = 0;
    {
        // The enclosing block releases the header's result set before the country query runs on
        // the same connection.
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        // A missing header is not a failure: the fields set in this branch keep what the caller
        // had in them, the steps after the block still run and the answer is true. A caller that
        // must know whether the invoice exists has to look at the response.
        if (rows->Next() == 0) {
            ApiResultSet& row = *rows;
            const auto L = [&row](int n) { return sysdb::ColumnLong(row, n); };
            const auto D = [&row](int n) { return sysdb::ColumnDouble(row, n); };
            const auto T = [&row](int n) { return sysdb::ColumnText(row, n); };
            r.m_nInvoiceNum = L(0);
            r.m_nToDate = L(1);
            r.m_nFromDate = L(2);
            r.m_nDueDate = L(3);
            CopyRecordText(r.m_szProviderCompanyName, T(4));
            CopyRecordText(r.m_szProviderAddress, T(5));
            CopyRecordText(r.m_szProviderCity, T(6));
            CopyRecordText(r.m_szProviderProvince, T(7));
            CopyRecordText(r.m_szProviderPostalCode, T(8));
            CopyRecordText(r.m_szProviderPhone, T(9));
            CopyRecordText(r.m_szProviderFax, T(10));
            CopyRecordText(r.m_szAccountNum, T(11));
            CopyRecordText(r.m_szPoNum, T(12));
            CopyRecordText(r.m_szBillingContact, T(13));
            CopyRecordText(r.m_szCustomerCompanyName, T(14));
            CopyRecordText(r.m_szBillingAddress1, T(15));
            CopyRecordText(r.m_szBillingCity, T(16));
            CopyRecordText(r.m_szBillingProvince, T(17));
            CopyRecordText(r.m_szBillingPostalCode, T(18));
            CopyRecordText(r.m_szBillingPhone, T(19));
            r.m_nBillingPlan = static_cast<int32_t>(L(20));
            CopyRecordText(r.m_szBankAccount, T(21));
            r.m_nExpDate = L(22);
            CopyRecordText(r.m_szBoxSnum, T(23));
            CopyRecordText(r.m_szSalesGroupName, T(24));
            CopyRecordText(r.m_szSalesRepName, T(25));
            r.m_dTax1 = D(26);
            r.m_dTax2 = D(27);
            // crt_time is in seconds and the cast drops the started minute: 3599 seconds give 59
            // minutes.
            r.m_nTimeMinutes = static_cast<int64_t>(D(28) / 60);
            // crt_online is in bytes and is reported in whole units of 1048576, the fraction cut
            // off: 1572864 bytes give 1.
            r.m_nOnline = static_cast<int64_t>(D(29) / 1048576.0);
            CopyRecordText(r.m_szBillingAddress2, T(30));
            CopyRecordText(r.m_szLocationAddress1, T(31));
            CopyRecordText(r.m_szLocationAddress2, T(32));
            CopyRecordText(r.m_szLocationCity, T(33));
            CopyRecordText(r.m_szLocationProvince, T(34));
            CopyRecordText(r.m_szLocationPostalCode, T(35));
            CopyRecordText(r.m_szLocationCountry, T(36));
            CopyRecordText(r.m_szLocationPhone, T(37));
            CopyRecordText(r.m_szLocationFax, T(38));
            CopyRecordText(r.m_szTax1Exemption, T(39));
            CopyRecordText(r.m_szTax2Exemption, T(40));
            r.m_sErrorDescription = T(41);
            CopyRecordText(r.m_szScaleName, T(42));
            r.m_nScaleToDate = L(43);
            r.m_nScaleInvMethod = static_cast<int32_t>(L(44));
            CopyRecordText(r.m_szProviderEmail, T(45));
            CopyRecordText(r.m_szLocationEmail, T(46));
            r.m_nConsolidation = static_cast<int32_t>(L(47));
            CopyRecordText(r.m_szLocationName, T(48));
            CopyRecordText(r.m_szCurrency, T(49));
            r.m_nCurrencyPos = L(50);
            r.m_nScaleCalMethod = static_cast<int32_t>(L(51));
            r.m_nAmountUnit = L(52);
            r.m_sArchiveScaleName = T(53);
            r.m_nArchiveScaleInvMethod = L(54);
            r.m_nArchiveScaleCalMethod = L(55);
            r.m_dArchivedSize = D(56);
            r.m_dSubtotal = D(57);
            r.m_dTax1Amount = D(58);
            r.m_dTax2Amount = D(59);
            r.m_dGrandTotal = D(60);
            r.m_nEvaluation = static_cast<int32_t>(L(61));
            nArchiveScale = L(62);
            // The previous invoice's figures, in single precision as read.
            r.m_nPreviousOnline = static_cast<int64_t>(previous.fOnline * (1.0f / 1048576.0f));
            r.m_nPreviousTimeMinutes = static_cast<int64_t>(previous.fTime / 60.0f);
        }
    }
    // Set outside the row branch, so unlike the previous online size and time it is filled in even
    // when the invoice has no header row.
    r.m_dPreviousArchivedSize = previous.dArchived;
    // -1 marks "no archive scale". 0 would not do, because it is a method of its own
    // (kInvoiceMethodProtected).
    if (nArchiveScale < 1)
        r.m_nArchiveScaleInvMethod = -1;
    // The response itself is tested, not the column, so this covers an empty name in the row as
    // well as a missing row. A name the caller had already put there survives when no row was
    // read.
    if (r.m_szScaleName[0] == '\0')
        CopyRecordText(r.m_szScaleName, UnknownScaleText());
    // This depends on the name alone, not on the scale id, so an invoice without an archive scale
    // also shows the unknown-scale text; the method -1 is what tells the two cases apart.
    if (r.m_sArchiveScaleName.empty())
        r.m_sArchiveScaleName = UnknownScaleText();

    // The provider's country name is optional: if this query fails or finds no matching country,
    // the field is left as it was and the report still succeeds.
    std::unique_ptr<ApiResultSet> country(database.ExecuteQuery(
        "SELECT c.country_name FROM var_data v, countries c WHERE v.country = c.country_code"));
    if (country && country->Next() == 0)
        CopyRecordText(r.m_szCountryName, sysdb::ColumnText(*country, 0));
    return true;
}

bool LookUpClientInvoiceOfMonth(ApiDatabase& database, int64_t nDate, const std::string& sClient, int nIndex,
                                ReportInvoiceResp& response, CApiError& error)
{
    // nDate may be any moment of the month. The date functions change their argument in place,
    // hence one copy for each bound: a time on 15 March gives 1 March 00:00:00 to 31 March
    // 23:59:59 local time, which takes in an invoice closed at the end of the last day.
    int64_t nStart = nDate;
    int64_t nEnd = nDate;
    GetStartOfMonth(nStart);
    GetEndOfMonth(nEnd);
    return LookUpClientInvoiceOfPeriod(database, nStart, nEnd, sClient, nIndex, response, error);
}

bool LookUpClientInvoiceOfDay(ApiDatabase& database, int64_t nDate, const std::string& sClient,
                              ReportInvoiceResp& response, CApiError& error)
{
    // The same search as for a month, narrowed to the local day of nDate. The index is fixed at 0,
    // so when several invoices end that day the one with the lowest number is reported.
    int64_t nStart = nDate;
    int64_t nEnd = nDate;
    GetStartOfDay(nStart);
    GetEndOfDay(nEnd);
    return LookUpClientInvoiceOfPeriod(database, nStart, nEnd, sClient, 0, response, error);
}

bool LookUpAccountInvoiceOfMonth(ApiDatabase& database, int64_t nDate, const std::string& /*sClient*/,
                                 const std::string& sAccount, ReportInvoiceResp& response, CApiError& error)
{
    int64_t nStart = nDate;
    int64_t nEnd = nDate;
    GetStartOfMonth(nStart);
    GetEndOfMonth(nEnd);
    // The account number selects the account branch of the search, and the client number is left
    // empty because that branch does not read it. There is no index here: the lowest-numbered
    // account invoice of the month is taken.
    const int64_t nCurrent = FindFirstInvoiceInPeriod(database, std::string(), sAccount, nStart, nEnd, error);
    if (nCurrent < 0)
        return false;
    int64_t nPrevious = 0;
    // Without a current invoice the search for the previous one is skipped; nPrevious stays 0 and
    // PreviousUsage then reads nothing.
    if (nCurrent != 0 && !FindPreviousAccountInvoice(database, sAccount, nCurrent, nPrevious, error))
        return false;
    return FillWithPrevious(database, nCurrent, nPrevious, response, error);
}

bool LookUpClientInvoice(ApiDatabase& database, int64_t nInvoice, ReportInvoiceResp& response, CApiError& error)
{
    std::string sClient;
    // The previous invoice is searched per client, but the caller gives just an invoice number, so
    // the client is read from the header first. GetInvoiceClientNumber has no error record, so a
    // failed query is reported here.
    if (!GetInvoiceClientNumber(database, nInvoice, sClient)) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    const int64_t nPrevious = FindPreviousClientInvoice(database, sClient, nInvoice, error);
    if (nPrevious < 0)
        return false;
    return FillWithPrevious(database, nInvoice, nPrevious, response, error);
}

bool LookUpAccountInvoice(ApiDatabase& database, int64_t nInvoice, ReportInvoiceResp& response, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT b_account_num FROM head_inv WHERE invoice_num = :Invoice";
    query.SetLong(":Invoice", nInvoice);
    std::string sAccount;
    {
        // The account number leads to the previous invoice, as the client number does in
        // LookUpClientInvoice. The block ends this result set before the next statement runs on
        // the connection.
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        if (rows->Next() == 0)
            sAccount = sysdb::ColumnText(*rows, 0).substr(0, 32);
    }
    int64_t nPrevious = 0;
    if (!FindPreviousAccountInvoice(database, sAccount, nInvoice, nPrevious, error))
        return false;
    return FillWithPrevious(database, nInvoice, nPrevious, response, error);
}

bool GetInvoiceClientNumber(ApiDatabase& database, int64_t nInvoice, std::string& sClient)
{
    ApiPreparedStatement query;
    query.m_sSQL = "select B_QVBOX_SNUM   FROM head_inv   WHERE  INVOICE_NUM = :InvNum";
    query.SetLong(":InvNum", nInvoice);
    // False means a failed query. An unknown invoice answers true and leaves sClient as it was, so
    // the caller should pass in an empty string.
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        return false;
    // Cut to the 12 characters a client number may have.
    if (rows->Next() == 0)
        sClient = sysdb::ColumnText(*rows, 0).substr(0, 12);
    return true;
}

bool ListConsolidatedClientInvoices(ApiDatabase& database, int64_t nInvoice, ApiItems<ReportInvoiceList>& items,
                                    CApiError& error)
{
    // The account invoice supplies the two keys of the list, its account and its consolidation
    // date. The client invoices are not linked to it by number; they are found by having the same
    // account and a consolidation date in the same local month.
    int64_t nDate = 0;
    std::string sAccount;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT consolidation_date, b_account_num FROM head_inv WHERE invoice_num = :Invoice";
        query.SetLong(":Invoice", nInvoice);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        if (rows->Next() == 0) {
            nDate = sysdb::ColumnLong(*rows, 0);
            sAccount = sysdb::ColumnText(*rows, 1).substr(0, 10);
        }
    }
    int64_t nStart = nDate;
    int64_t nEnd = nDate;
    GetStartOfMonth(nStart);
    GetEndOfMonth(nEnd);

    ApiPreparedStatement query;
    // The client number is not read from the result, but it has to be in the list because SELECT
    // DISTINCT may in general sort by selected columns only. The non-empty client number keeps the
    // account invoices themselves out.
    query.m_sSQL = std::string("SELECT DISTINCT invoice_num, b_qvbox_snum FROM head_inv WHERE b_account_num = :Account "
                               "AND COALESCE(b_qvbox_snum, '') <> '' AND consolidation = 1 "
                               "AND consolidation_date >= :Start AND consolidation_date <= :End AND ") +
                   kHasLines + "ORDER BY b_qvbox_snum DESC";
    query.SetString(":Account", sAccount);
    query.SetLong(":Start", nStart);
    query.SetLong(":End", nEnd);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    std::vector<ReportInvoiceList> found;
    while (rows->Next() == 0) {
        ReportInvoiceList item;
        // The list record carries the invoice number as text in its service name, at most the
        // first 8 characters of it.
        CopyRecordText(item.m_szServiceName, std::to_string(sysdb::ColumnLong(*rows, 0)).substr(0, 8));
        // Inserting at the front reverses the descending order of the query: rows for clients C,
        // B, A end up as A, B, C.
        found.insert(found.begin(), item);
    }
    // Entries the caller already had are kept but moved behind the new ones, so they are copied
    // before the list is emptied. With X in items and A, B found, the result is A, B, X. A failed
    // query returns earlier and leaves items unchanged.
    std::vector<ReportInvoiceList> held(items.begin(), items.end());
    items.erase(items.begin(), items.end());
    for (const ReportInvoiceList& item : found)
        items.push_back(item);
    for (const ReportInvoiceList& item : held)
        items.push_back(item);
    return true;
}

}  // namespace billing
