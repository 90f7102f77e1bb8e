// Consolidated account invoices: the account invoice that gathers the
// waiting client invoices of a consolidating account, the monthly run over
// the accounts, and the rebuild of one account invoice.
//
// A client invoice waits while its consolidation_date is 0 (or NULL).  Each
// consolidation and each rebuild is one transaction that first takes the
// row lock of the account's customer row, so two of the same account follow
// one another and the second sees the first's invoice.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/billing/invoiceerrors.h"
#include "qvsystem/billing/invoicegenerator.h"
#include "qvsystem/director/director.h"
#include "util/datetime.h"

namespace billing {

namespace accountinvoice {

constexpr const char* kWaiting = " consolidation = 1 AND COALESCE(consolidation_date, 0) = 0 ";
constexpr const char* kClientInvoice = " COALESCE(b_qvbox_snum, '') <> '' ";

constexpr const char* kHeaderDataSQL =
    "SELECT v.company_name, v.addr1, v.addr2, v.city, v.prov_state, v.postal_zip, v.phone, v.fax, v.email_addr, "
    "v.currency, v.currency_pos, c.account_num, c.account_id, c.company_name, g.group_id, g.company_name, "
    "r.rep_id, r.name, l.addr1, l.addr2, l.city, l.prov_state, l.postal_zip, lc.country_name, l.phone, l.fax, "
    "l.name, b.addr1, b.addr2, b.city, b.prov_state, b.postal_zip, bc.country_name, b.phone, b.fax, "
    "b.email_addr, lb.po_num, lb.billing_plan, lb.bank_name, lb.bank_account, lb.exp_date, lb.bank_addr, "
    "lb.tax1, lb.tax2, lb.tax1_exemp, lb.tax2_exemp, lb.contact, p.tax1, p.tax2 "
    "FROM customer c "
    "LEFT JOIN sale_reps r ON r.rep_id = c.rep_id "
    "LEFT JOIN sale_groups g ON g.group_id = r.group_id "
    "LEFT JOIN location l ON l.id = c.location_id "
    "LEFT JOIN countries lc ON lc.country_code = l.country "
    "JOIN location b ON b.id = c.billing_location_id "
    "JOIN countries bc ON bc.country_code = b.country "
    "JOIN location_billing lb ON lb.id = b.location_billing_id "
    "CROSS JOIN (SELECT * FROM var_data LIMIT 1) v "
    "LEFT JOIN LATERAL (SELECT tax1, tax2 FROM business_parms WHERE effective_date < :End "
    "ORDER BY effective_date DESC, parm_id DESC LIMIT 1) p ON true "
    "WHERE c.account_num = :Account AND (l.id IS NULL OR lc.country_code IS NOT NULL) LIMIT 1";

// The first nMax characters (UTF-8 code points) of the text.
std::string Cut(const std::string& sText, size_t nMax)
{
    size_t nChars = 0;
    for (size_t i = 0; i < sText.size(); ++i) {
        if ((static_cast<unsigned char>(sText[i]) & 0xC0) != 0x80) {
            if (nChars == nMax)
                return sText.substr(0, i);
            ++nChars;
        }
    }
    return sText;
}

// Takes the row lock of the account's customer row (inside the caller's
// transaction); bFound false without a customer.
bool LockAccount(ApiDatabase& database, const std::string& sAccount, bool& bFound, CApiError& error)
{
    ApiPreparedStatement lock;
    lock.m_sSQL = "SELECT account_id FROM customer WHERE account_num = :Account FOR UPDATE";
    lock.SetString(":Account", sAccount);
    std::unique_ptr<ApiResultSet> rows(lock.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    bFound = rows->Next() == 0;
    return true;
}

// Two sums of a query: crt_online and crt_time.
bool QuerySums(ApiDatabase& database, ApiPreparedStatement& query, double& dOnline, double& dTime, CApiError& error)
{
    dOnline = dTime = 0;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() == 0) {
        dOnline = sysdb::ColumnDouble(*rows, 0);
        dTime = sysdb::ColumnDouble(*rows, 1);
    }
    return true;
}

bool QueryCount(ApiDatabase& database, ApiPreparedStatement& query, int64_t& nValue, CApiError& error)
{
    nValue = 0;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() == 0)
        nValue = sysdb::ColumnLong(*rows, 0);
    return true;
}

// Stamps the account's waiting client invoices that end by nEnd as
// gathered at nEnd (a client invoice that ends later waits for the next
// account invoice); false with the database error.
bool StampGatheredInvoices(ApiDatabase& database, const std::string& sAccount, int64_t nEnd, CApiError& error)
{
    ApiPreparedStatement stamp;
    stamp.m_sSQL = std::string("UPDATE head_inv SET consolidation_date = :End WHERE b_account_num = :Account AND ") +
                   kWaiting + "AND to_date <= :End";
    stamp.SetLong(":End", nEnd);
    stamp.SetString(":Account", sAccount);
    return sysdb::Execute(database, stamp, error);
}

}  // namespace accountinvoice

using namespace accountinvoice;

bool CInvoiceGenerator::GetAccountInvoicePeriod(const std::string& sAccount, int64_t& nStart, int64_t& nEnd,
                                                int64_t nReference, bool bUntilReference, CApiError& error)
{
    ApiPreparedStatement latest;
    latest.m_sSQL = "SELECT to_date FROM head_inv WHERE invoice_num = (SELECT max(invoice_num) FROM head_inv "
                    "WHERE b_account_num = :Account AND COALESCE(b_qvbox_snum, '') = '')";
    latest.SetString(":Account", sAccount);
    std::unique_ptr<ApiResultSet> rows(latest.ExecuteQuery(&m_Database));
    if (!rows) {
        sysdb::SetDatabaseError(error, m_Database);
        return false;
    }
    int64_t tReferenceEnd = nReference;
    GetEndOfDay(tReferenceEnd);
    if (rows->Next() == 0) {
        nStart = sysdb::ColumnLong(*rows, 0);
        nEnd = bUntilReference ? tReferenceEnd : GetEndOfMonthMonthsAgo(1, true, nReference);
    } else if (bUntilReference) {
        nStart = GetEndOfMonthMonthsAgo(1, true, nReference);
        nEnd = tReferenceEnd;
    } else {
        nStart = GetEndOfMonthMonthsAgo(2, true, nReference);
        nEnd = GetMonthEndAfterMonths(nStart, 1);
    }
    nStart += 1;
    return true;
}

bool CInvoiceGenerator::AddConsolidatedInvoiceHeader(const std::string& sAccount, int64_t nStart, int64_t nEnd,
                                                     int64_t nCreation, int64_t nInvoice, double dOnline,
                                                     double dTime, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows;
    for (int nTry = 0; nTry < 2; ++nTry) {
        ApiPreparedStatement data;
        data.m_sSQL = kHeaderDataSQL;
        data.SetString(":Account", sAccount);
        data.SetLong(":End", nEnd);
        rows.reset(data.ExecuteQuery(&m_Database));
        if (!rows) {
            sysdb::SetDatabaseError(error, m_Database);
            return false;
        }
        if (rows->Next() == 0)
            break;
        rows.reset();
        if (nTry == 0)
            FixUnknownLocationCountries();
    }
    if (!rows) {
        SetInvoiceKeyError(error, "QVERR_INV_FAILED_GET_ELEMENTS");
        return false;
    }
    ApiResultSet& row = *rows;
    auto text = [&](int nColumn, size_t nMax) { return Cut(sysdb::ColumnText(row, nColumn), nMax); };
    auto number = [&](int nColumn) { return sysdb::ColumnLong(row, nColumn); };

    ApiPreparedStatement insert;
    insert.m_sSQL =
        "INSERT INTO head_inv (invoice_num, b_qvbox_snum, from_date, to_date, creation_date, due_date, p_company_name, p_addr1, "
        "p_city, p_prov_state, p_postal_zip, p_phone, p_fax, b_account_num, c_account_id, c_company_name, "
        "consolidation, s_group_id, s_group_name, s_rep_id, s_name, l_addr1, l_addr2, l_city, l_prov_state, "
        "l_postal_zip, l_country, l_phone, l_fax, bl_addr1, bl_addr2, bl_city, bl_prov_state, bl_postal_zip, "
        "bl_country, bl_phone, bl_fax, bl_po_num, bl_billing_plan, bl_bank_name, bl_bank_account, bl_exp_date, "
        "bl_bank_addr, bp_tax1, bp_tax2, bl_tax1_exemp, bl_tax2_exemp, bl_contact, crt_online, crt_time, "
        "crt_archive, sc_scale_id, error_dscrpt, sp_email_addr, l_email_addr, l_name, currency, currency_pos, "
        "evaluation) VALUES (:Invoice, NULL, :From, :To, :Creation, :Due, :PCompany, :PAddr1, :PCity, :PProv, :PZip, "
        ":PPhone, :PFax, :Account, :AccountId, :CCompany, 1, :GroupId, :GroupName, :RepId, :RepName, :LAddr1, "
        ":LAddr2, :LCity, :LProv, :LZip, :LCountry, :LPhone, :LFax, :BAddr1, :BAddr2, :BCity, :BProv, :BZip, "
        ":BCountry, :BPhone, :BFax, :PoNum, :Plan, :BankName, :BankAccount, :ExpDate, :BankAddr, :Tax1, :Tax2, "
        ":Exempt1, :Exempt2, :Contact, :Online, :Time, 0, 0, NULL, :PEmail, :BEmail, :LName, :Currency, "
        ":CurrencyPos, 0)";
    insert.SetLong(":Invoice", nInvoice);
    insert.SetLong(":From", nStart);
    insert.SetLong(":To", nEnd);
    insert.SetLong(":Creation", nCreation);
    insert.SetLong(":Due", AddCalendarDays(nEnd, 30));
    insert.SetString(":PCompany", text(0, 152));
    insert.SetString(":PAddr1", Cut(sysdb::ColumnText(row, 1) + sysdb::ColumnText(row, 2), 185));
    insert.SetString(":PCity", text(3, 92));
    insert.SetString(":PProv", text(4, 2));
    insert.SetString(":PZip", text(5, 10));
    insert.SetString(":PPhone", text(6, 20));
    insert.SetString(":PFax", text(7, 20));
    insert.SetString(":PEmail", text(8, 50));
    insert.SetString(":Currency", text(9, 30));
    insert.SetLong(":CurrencyPos", number(10));
    insert.SetString(":Account", text(11, 20));
    insert.SetLong(":AccountId", number(12));
    insert.SetString(":CCompany", text(13, 152));
    insert.SetLong(":GroupId", number(14));
    insert.SetString(":GroupName", text(15, 92));
    insert.SetLong(":RepId", number(16));
    insert.SetString(":RepName", text(17, 92));
    insert.SetString(":LAddr1", text(18, 92));
    insert.SetString(":LAddr2", text(19, 92));
    insert.SetString(":LCity", text(20, 92));
    insert.SetString(":LProv", text(21, 2));
    insert.SetString(":LZip", text(22, 10));
    insert.SetString(":LCountry", text(23, 20));
    insert.SetString(":LPhone", text(24, 20));
    insert.SetString(":LFax", text(25, 20));
    insert.SetString(":LName", text(26, 152));
    insert.SetString(":BAddr1", text(27, 92));
    insert.SetString(":BAddr2", text(28, 92));
    insert.SetString(":BCity", text(29, 92));
    insert.SetString(":BProv", text(30, 2));
    insert.SetString(":BZip", text(31, 10));
    insert.SetString(":BCountry", text(32, 20));
    insert.SetString(":BPhone", text(33, 20));
    insert.SetString(":BFax", text(34, 20));
    insert.SetString(":BEmail", text(35, 50));
    insert.SetString(":PoNum", text(36, 20));
    insert.SetLong(":Plan", number(37));
    insert.SetString(":BankName", text(38, 152));
    insert.SetString(":BankAccount", text(39, 20));
    insert.SetLong(":ExpDate", number(40));
    insert.SetString(":BankAddr", text(41, 152));
    insert.SetDouble(":Tax1", sysdb::ColumnDouble(row, 47) * sysdb::ColumnDouble(row, 42));
    insert.SetDouble(":Tax2", sysdb::ColumnDouble(row, 48) * sysdb::ColumnDouble(row, 43));
    insert.SetString(":Exempt1", text(44, 30));
    insert.SetString(":Exempt2", text(45, 92));
    insert.SetString(":Contact", text(46, 92));
    insert.SetDouble(":Online", dOnline);
    insert.SetDouble(":Time", dTime);
    rows.reset();
    return sysdb::Execute(m_Database, insert, error);
}

bool CInvoiceGenerator::ConsolidateAccountInvoices(const std::string& sAccount, int& nCreated, CApiError& error,
                                                   bool bUntilReference)
{
    nCreated = 0;
    const int64_t tNow = Now();
    sysdb::CTransaction transaction(m_Database);
    if (!transaction.Begin(error))
        return false;
    bool bFound = false;
    if (!LockAccount(m_Database, sAccount, bFound, error))
        return false;
    int64_t nStart = 0, nEnd = 0;
    if (!GetAccountInvoicePeriod(sAccount, nStart, nEnd, tNow, bUntilReference, error))
        return false;
    // The period's account invoice is made already (its end is the end of
    // last month): a client invoice that still waits is gathered next time.
    if (nStart > nEnd)
        return transaction.Commit(error);

    ApiPreparedStatement pending;
    pending.m_sSQL = std::string("SELECT count(*) FROM head_inv WHERE b_account_num = :Account AND ") + kWaiting +
                     "AND to_date <= :End";
    pending.SetString(":Account", sAccount);
    pending.SetLong(":End", nEnd);
    int64_t nPending = 0;
    if (!QueryCount(m_Database, pending, nPending, error))
        return false;
    ApiPreparedStatement existing;
    existing.m_sSQL = "SELECT count(*) FROM head_inv WHERE b_account_num = :Account AND COALESCE(b_qvbox_snum, '') = '' "
                      "AND consolidation = 1 AND consolidation_date BETWEEN :Start AND :End";
    existing.SetString(":Account", sAccount);
    existing.SetLong(":Start", nStart);
    existing.SetLong(":End", nEnd);
    int64_t nExisting = 0;
    if (!QueryCount(m_Database, existing, nExisting, error))
        return false;
    if (nPending <= 0 || nExisting > 0)
        return transaction.Commit(error);

    ApiPreparedStatement sums;
    sums.m_sSQL = std::string("SELECT COALESCE(sum(crt_online), 0), COALESCE(sum(crt_time), 0) FROM head_inv "
                              "WHERE b_account_num = :Account AND ") + kClientInvoice + "AND " +
                  kWaiting + "AND to_date <= :End";
    sums.SetString(":Account", sAccount);
    sums.SetLong(":End", nEnd);
    double dOnline = 0, dTime = 0;
    if (!QuerySums(m_Database, sums, dOnline, dTime, error))
        return false;
    const int64_t nInvoice = GetQvDirector().getNextSysID(kSequenceInvoice);
    if (nInvoice <= 0) {
        SetInvoiceKeyError(error, "UNKNOWN_ERROR_NO_ERROR", "getNextSysID");
        return false;
    }
    if (!AddConsolidatedInvoiceHeader(sAccount, nStart, nEnd, tNow, nInvoice, dOnline, dTime, error))
        return false;

    // Only what was counted and summed is gathered: a client invoice that
    // ends after the period waits for the next one.
    if (!accountinvoice::StampGatheredInvoices(m_Database, sAccount, nEnd, error) ||
        !CalculateInvoiceTotals(nInvoice, true, error))
        return false;

    ApiPreparedStatement last;
    last.m_sSQL = "UPDATE customer SET last_invoice = (SELECT max(to_date) FROM head_inv WHERE b_account_num = "
                  ":Account AND COALESCE(b_qvbox_snum, '') = '') WHERE account_num = :Account";
    last.SetString(":Account", sAccount);
    if (!sysdb::Execute(m_Database, last, error) || !transaction.Commit(error))
        return false;
    nCreated = 1;
    return true;
}

bool CInvoiceGenerator::RunMonthlyConsolidation(CApiError& error)
{
    const int64_t tNow = Now();
    const int64_t tLimit = GetEndOfMonthMonthsAgo(1, true, tNow);
    ApiPreparedStatement rotate;
    // The columns hold 0 for "none".
    rotate.m_sSQL = "UPDATE customer SET bill_scale1 = bill_scale2, bill_scale2 = 0, bill_expire = 0 "
                    "WHERE bill_expire IS NOT NULL AND bill_expire > 0 AND bill_expire < :Now";
    rotate.SetLong(":Now", tNow);
    if (!sysdb::Execute(m_Database, rotate, error))
        return false;

    std::vector<std::string> accounts;
    {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT account_num FROM customer WHERE billing_location_id IS NOT NULL AND "
                        "billing_location_id > 0 AND last_invoice < :Limit";
        select.SetLong(":Limit", tLimit);
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&m_Database));
        if (!rows) {
            sysdb::SetDatabaseError(error, m_Database);
            return false;
        }
        while (rows->Next() == 0)
            accounts.push_back(Cut(sysdb::ColumnText(*rows, 0), 127));
    }
    int nConsolidated = 0;
    for (const std::string& sAccount : accounts) {
        int nCreated = 0;
        // A failing account is logged (under its number) and tried again
        // by the next run; the others go on.
        if (!ConsolidateAccountInvoices(sAccount, nCreated, error, false))
            LogApiError(error, sAccount.c_str(), 0, "ConsolidateAccountInvoices");
        nConsolidated += nCreated == 1 ? 1 : 0;
    }
    if (nConsolidated > 0) {
        CTranslatedLocalizedString text("RODOZIRIZ_CREATE_CONSOLIDATE_INV_INF", CFormattableData(nConsolidated));
        LogInvoiceEvent(static_cast<int32_t>(text.m_nNumber), text.m_sText);
    }
    return true;
}

bool CInvoiceGenerator::RecreateConsolidatedInvoice(const std::string& sAccount, int64_t nInvoice, CApiError& error)
{
    const int64_t tNow = Now();
    sysdb::CTransaction transaction(m_Database);
    if (!transaction.Begin(error))
        return false;
    bool bFound = false;
    if (!LockAccount(m_Database, sAccount, bFound, error))
        return false;
    if (!bFound) {
        SetInvoiceKeyError(error, "RODOZIRIZ_NO_CUSTOMER", sAccount);
        return false;
    }
    int64_t nFrom = 0, nTo = 0;
    {
        ApiPreparedStatement period;
        period.m_sSQL = "SELECT from_date, to_date FROM head_inv WHERE invoice_num = :Invoice";
        period.SetLong(":Invoice", nInvoice);
        std::unique_ptr<ApiResultSet> rows(period.ExecuteQuery(&m_Database));
        if (!rows) {
            sysdb::SetDatabaseError(error, m_Database);
            return false;
        }
        if (rows->Next() == 0) {
            nFrom = sysdb::ColumnLong(*rows, 0);
            nTo = sysdb::ColumnLong(*rows, 1);
        }
    }
    ApiPreparedStatement sums;
    sums.m_sSQL = "SELECT COALESCE(sum(crt_online), 0), COALESCE(sum(crt_time), 0) FROM head_inv WHERE "
                  "b_account_num = :Account AND COALESCE(b_qvbox_snum, '') <> '' AND consolidation = 1 AND to_date "
                  "BETWEEN :From AND :To";
    sums.SetString(":Account", sAccount);
    sums.SetLong(":From", nFrom);
    sums.SetLong(":To", nTo);
    double dOnline = 0, dTime = 0;
    if (!QuerySums(m_Database, sums, dOnline, dTime, error))
        return false;
    if (!DeleteInvoice(nInvoice)) {
        sysdb::SetDatabaseError(error, m_Database);
        return false;
    }
    if (!AddConsolidatedInvoiceHeader(sAccount, nFrom, nTo, tNow, nInvoice, dOnline, dTime, error))
        return false;
    if (!accountinvoice::StampGatheredInvoices(m_Database, sAccount, nTo, error) ||
        !CalculateInvoiceTotals(nInvoice, true, error))
        return false;
    return transaction.Commit(error);
}

}  // namespace billing
