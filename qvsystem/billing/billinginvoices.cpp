// The billing service's invoice headers and invoice lines.
#include "qvsystem/billing/billinginvoices.h"

#include <cstring>
#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/tovinvoicerecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

namespace billinginvoices {
namespace {

// Reads invoice headers page by page and invoice lines all at once for the billing service. A
// header request gives the last invoice number already held; the provider's country is read first
// and then copied into each invoice of the page. Rows are mapped to record fields purely by column
// position, so the SQL text and the code that fills the records must be changed together. Both
// handlers empty their list when an error was set.
constexpr int kReadOut = 0;
// Turns the megabytes of zek_size into bytes: a stored 1.5 becomes 1572864.
constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;

// An inner join, so a country code missing from countries gives no row, not a NULL name.
constexpr const char* kProviderCountrySQL =
    "SELECT country_name FROM countries c INNER JOIN var_data v ON v.country = c.country_code";

// The columns in this order; consolidation_date (21) is the record's last
// field.
constexpr const char* kInvoicePageSQL =
    "SELECT invoice_num, from_date, to_date, creation_date, due_date, p_company_name, p_addr1, p_city, "
    "p_prov_state, p_postal_zip, p_phone, p_fax, sp_email_addr, b_qvbox_snum, b_account_num, c_company_name, "
    "s_group_id, s_group_name, s_rep_id, s_name, consolidation, consolidation_date, l_name, l_addr1, l_addr2, "
    "l_city, l_prov_state, l_postal_zip, l_country, l_phone, l_fax, l_email_addr, bl_po_num, bl_billing_plan, "
    "bl_bank_name, bl_bank_account, bl_exp_date, bl_bank_addr, bl_contact, bp_tax1, bp_tax2, bl_tax1_exemp, "
    "bl_tax2_exemp, crt_online, zek_size, crt_time, error_dscrpt, currency, currency_pos, sc_scale_id, sc_name, "
    "sc_inv_method, sc_cal_method, zek_scale_id, zek_sc_name, zek_sc_inv_method, zek_sc_cal_method, "
    "c_account_id, subtotal, tax1_amount, tax2_amount, grand_total FROM head_inv WHERE invoice_num > :InvoiceID  "
    "ORDER BY invoice_num ";

// Takes neither a marker nor a limit, so each request returns the whole table in the order of aid.
constexpr const char* kInvoiceLinesSQL =
    "SELECT invoice_num, service_id, service_type, service_name, qty, price, amount FROM addch_inv ORDER BY aid ";

// The bytes as stored, cut to the buffer less its NUL (no character
// boundary: the field is bytes, not text).
template <size_t N>
void CopyRawBytes(char (&field)[N], const std::string& sBytes)
{
    // One byte is kept for the NUL: in a field of 4 bytes, a text of 5 bytes is cut to 3 and the
    // NUL goes to index 3. A shorter text is copied whole, and an empty one leaves just the NUL.
    const size_t nLength = sBytes.size() < N - 1 ? sBytes.size() : N - 1;
    std::memcpy(field, sBytes.data(), nLength);
    field[nLength] = '\0';
}

// The provider's country name; false with the database error.
bool ReadProviderCountry(ApiDatabase& database, std::string& sCountry, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kProviderCountrySQL;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    // No row is not a failure: the name becomes empty and the invoices are still read. Only a
    // query that cannot run returns false.
    sCountry = rows->Next() == 0 ? sysdb::ColumnText(*rows, 0) : std::string();
    return true;
}

void FillInvoice(ApiResultSet& rows, TovInvoiceList& item)
{
    // Three short readers for whole numbers, reals and text. The column number passed in is the
    // only link to the SELECT list, and nothing checks that it fits the field being filled.
    auto N = [&rows](int nColumn) { return sysdb::ColumnLong(rows, nColumn); };
    auto D = [&rows](int nColumn) { return sysdb::ColumnDouble(rows, nColumn); };
    auto T = [&rows](int nColumn) { return sysdb::ColumnText(rows, nColumn); };
    // Positions run from 0 for invoice_num to 61 for grand_total. Inserting a column into
    // kInvoicePageSQL means renumbering all the calls after it, so a new one is easiest to add at
    // the end.
    item.m_nInvoiceNum = N(0);
    item.m_nFromDate = N(1);
    item.m_nToDate = N(2);
    item.m_nCreationDate = N(3);
    item.m_nDueDate = N(4);
    CopyRecordText(item.m_szPCompanyName, T(5));
    CopyRecordText(item.m_szPAddr1, T(6));
    CopyRecordText(item.m_szPCity, T(7));
    CopyRecordText(item.m_szPProvState, T(8));
    CopyRecordText(item.m_szPPostalZip, T(9));
    CopyRecordText(item.m_szPPhone, T(10));
    CopyRecordText(item.m_szPFax, T(11));
    CopyRecordText(item.m_szSpEmailAddr, T(12));
    CopyRecordText(item.m_szBQvboxSnum, T(13));
    CopyRecordText(item.m_szBAccountNum, T(14));
    CopyRecordText(item.m_szCCompanyName, T(15));
    item.m_nSGroupId = N(16);
    // The m_s members take the column's text directly, while the m_sz members are filled through
    // CopyRecordText.
    item.m_sSGroupName = T(17);
    item.m_nSRepId = N(18);
    CopyRecordText(item.m_szSName, T(19));
    // Narrowed to the record's 32-bit field; the billing plan below is treated in the same way.
    item.m_nConsolidation = static_cast<int32_t>(N(20));
    item.m_nConsolidationDate = N(21);
    item.m_sLName = T(22);
    CopyRecordText(item.m_szLAddr1, T(23));
    CopyRecordText(item.m_szLAddr2, T(24));
    CopyRecordText(item.m_szLCity, T(25));
    CopyRecordText(item.m_szLProvState, T(26));
    CopyRecordText(item.m_szLPostalZip, T(27));
    CopyRecordText(item.m_szLCountry, T(28));
    CopyRecordText(item.m_szLPhone, T(29));
    CopyRecordText(item.m_szLFax, T(30));
    CopyRecordText(item.m_szLEmailAddr, T(31));
    CopyRecordText(item.m_szBlPoNum, T(32));
    item.m_nBlBillingPlan = static_cast<int32_t>(N(33));
    CopyRecordText(item.m_szBlBankName, T(34));
    CopyRecordText(item.m_szBlBankAccount, T(35));
    item.m_nBlExpDate = N(36);
    CopyRecordText(item.m_szBlBankAddr, T(37));
    CopyRecordText(item.m_szBlContact, T(38));
    item.m_dBpTax1 = D(39);
    item.m_dBpTax2 = D(40);
    CopyRecordText(item.m_szBlTax1Exemp, T(41));
    CopyRecordText(item.m_szBlTax2Exemp, T(42));
    item.m_dCrtOnline = D(43);
    // The one size that is scaled here; crt_online above is passed on as stored.
    item.m_dZekSize = D(44) * kBytesPerMegabyte;
    // A real column: its whole seconds.
    item.m_nCrtTime = static_cast<int64_t>(D(45));
    item.m_sErrorDscrpt = T(46);
    CopyRawBytes(item.m_Currency, T(47));
    item.m_nCurrencyPos = N(48);
    item.m_nScScaleId = N(49);
    item.m_sScName = T(50);
    item.m_nScInvMethod = N(51);
    item.m_nScCalMethod = N(52);
    item.m_nZekScaleId = N(53);
    item.m_sZekScName = T(54);
    item.m_nZekScInvMethod = N(55);
    item.m_nZekScCalMethod = N(56);
    item.m_nCAccountId = N(57);
    item.m_dSubtotal = D(58);
    item.m_dTax1Amount = D(59);
    item.m_dTax2Amount = D(60);
    item.m_dGrandTotal = D(61);
}

void ReadInvoicePage(int64_t nLastInvoice, ApiItems<TovInvoiceList>& answer, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return;
    // Read once for the whole page, since it does not depend on the invoice. If it fails, the
    // invoices are not queried at all.
    std::string sCountry;
    if (!ReadProviderCountry(*pDatabase, sCountry, error))
        return;
    ApiPreparedStatement query;
    query.m_sSQL = kInvoicePageSQL;
    // Changes the SQL text itself, so it has to run after the text is assigned and before the
    // query is executed.
    pDatabase->ConstructLimitStatement(query.m_sSQL, kInvoicePageRows);
    // The limit works together with the rising order: a page holds the lowest numbers above the
    // marker. With a limit of 2 and invoices 5, 7 and 9, marker 4 gives 5 and 7, and marker 7 then
    // gives 9, so nothing is skipped.
    query.SetLong(":InvoiceID", nLastInvoice);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return;
    }
    while (rows->Next() == 0) {
        // The item is created inside the list and filled through the reference, which stays valid
        // because nothing else is added before the next round.
        TovInvoiceList& item = answer.emplace_back();
        FillInvoice(*rows, item);
        // Comes from the separate country query and not from head_inv, so FillInvoice does not set
        // it.
        CopyRecordText(item.m_szCountryName, sCountry);
    }
}

void ReadInvoiceLines(ApiItems<TovInvChargesList>& answer, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement query;
    query.m_sSQL = kInvoiceLinesSQL;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    // Null means the query failed. A table without lines gives a result set whose first Next is
    // not 0, hence an empty list and no error.
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return;
    }
    while (rows->Next() == 0) {
        TovInvChargesList& item = answer.emplace_back();
        // Repeats for each line of an invoice: three lines make three items with the same number.
        // The list is ordered by aid and not by invoice, so the receiver has to group by this
        // field.
        item.m_nInvoiceNum = sysdb::ColumnLong(*rows, 0);
        item.m_nServiceId = sysdb::ColumnLong(*rows, 1);
        item.m_nServiceType = sysdb::ColumnLong(*rows, 2);
        item.m_sServiceName = sysdb::ColumnText(*rows, 3);
        item.m_dQty = sysdb::ColumnDouble(*rows, 4);
        item.m_dPrice = sysdb::ColumnDouble(*rows, 5);
        item.m_dAmount = sysdb::ColumnDouble(*rows, 6);
    }
}

}  // namespace
}  // namespace billinginvoices

int BillingOnTovInvoice(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    // The request's header supplies the marker, so both messages must be of the expected type
    // before the page is read.
    auto* pAsked = MessageHeader<TovInvoiceReq>(pRequest);
    auto* pAnswer = MessageItems<TovInvoiceList>(pResponse);
    if (nOperation != billinginvoices::kReadOut || pAsked == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    billinginvoices::ReadInvoicePage(pAsked->m_nLastInvoiceNum, *pAnswer, pResponse->m_Error);
    // Tests the error and not the list, as the reader returns nothing. An empty list without an
    // error means that no invoice lies above the marker.
    if (pResponse->m_Error.m_nNumber != 0)
        pAnswer->clear();
    return 0;
}

int BillingOnTovInvCharges(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*,
                           Abstract_Api_Structure* pResponse, int nOperation)
{
    // Only the response is examined; the request carries nothing this operation uses.
    auto* pAnswer = MessageItems<TovInvChargesList>(pResponse);
    if (nOperation != billinginvoices::kReadOut || pAnswer == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    billinginvoices::ReadInvoiceLines(*pAnswer, pResponse->m_Error);
    if (pResponse->m_Error.m_nNumber != 0)
        pAnswer->clear();
    return 0;
}
