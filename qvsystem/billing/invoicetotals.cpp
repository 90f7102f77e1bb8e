// The totals of an invoice: its lines and stored rates, or the sums of the
// client invoices that an account invoice gathers.
#include "qvsystem/billing/invoicetotals.h"

#include "qvsystem/billing/invoicegenerator.h"

#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/shared/textformat.h"

namespace billing {

namespace invoicetotals {

// Computes the four amounts of an invoice and stores them on its head_inv row. WriteInvoiceTotals
// fills a Totals through one of two readers, one that sums the invoice's own lines and taxes them,
// one that adds up totals already stored on client invoices, and then writes all four in one
// update. An account invoice therefore has to be totalled after its client invoices, and a client
// invoice after its last line.
struct Totals {
    double dSubtotal = 0;
    double dTax1 = 0;
    double dTax2 = 0;
    double dGrandTotal = 0;
};

// An invoice without lines sums to 0, and one without a header row is taxed at a rate of 0, so
// neither is an error; only a failed query is.
bool ReadClientTotals(ApiDatabase& database, int64_t nInvoice, Totals& totals, CApiError& error)
{
    ApiPreparedStatement lines;
    lines.m_sSQL = "SELECT COALESCE(sum(amount), 0) FROM addch_inv WHERE invoice_num = :Invoice";
    lines.SetLong(":Invoice", nInvoice);
    std::unique_ptr<ApiResultSet> sum(lines.ExecuteQuery(&database));
    if (!sum) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    double dSubtotal = sum->Next() == 0 ? sysdb::ColumnDouble(*sum, 0) : 0;

    ApiPreparedStatement rates;
    rates.m_sSQL = "SELECT bp_tax1, bl_tax1_exemp, bp_tax2, bl_tax2_exemp FROM head_inv WHERE invoice_num = :Invoice";
    rates.SetLong(":Invoice", nInvoice);
    std::unique_ptr<ApiResultSet> header(rates.ExecuteQuery(&database));
    if (!header) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    double dRate1 = 0, dRate2 = 0;
    std::string sExempt1, sExempt2;
    if (header->Next() == 0) {
        dRate1 = sysdb::ColumnDouble(*header, 0);
        sExempt1 = sysdb::ColumnText(*header, 1);
        dRate2 = sysdb::ColumnDouble(*header, 2);
        sExempt2 = sysdb::ColumnText(*header, 3);
    }
    // Rounded before the taxes are computed, so they follow from the subtotal that is stored and
    // not from hidden fractions: 10.004 is taxed as 10.00.
    dSubtotal = RoundToDecimals(2, dSubtotal);
    totals.dSubtotal = dSubtotal;
    totals.dTax1 = InvoiceTax(dSubtotal, dRate1, !sExempt1.empty());
    totals.dTax2 = InvoiceTax(dSubtotal, dRate2, !sExempt2.empty());
    // Adds the rounded parts, so the stored subtotal and taxes add up to the stored grand total;
    // the last rounding only removes binary residue.
    totals.dGrandTotal = RoundToDecimals(2, dSubtotal + totals.dTax1 + totals.dTax2);
    return true;
}

// Works in two steps: the account invoice's own row gives the account and the end date, and these
// select the client invoices to add.
bool ReadConsolidatedTotals(ApiDatabase& database, int64_t nInvoice, Totals& totals, CApiError& error)
{
    ApiPreparedStatement account;
    account.m_sSQL = "SELECT b_account_num, to_date FROM head_inv WHERE invoice_num = :Invoice";
    account.SetLong(":Invoice", nInvoice);
    std::unique_ptr<ApiResultSet> row(account.ExecuteQuery(&database));
    if (!row) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    std::string sAccount;
    int64_t nToDate = 0;
    if (row->Next() == 0) {
        sAccount = sysdb::ColumnText(*row, 0);
        nToDate = sysdb::ColumnLong(*row, 1);
    }

    ApiPreparedStatement sums;
    // The consolidation date must equal the account invoice's to_date exactly, so client invoices
    // have to be stamped and totalled before this runs. Rows without a client number are left out.
    sums.m_sSQL = "SELECT COALESCE(sum(subtotal), 0), COALESCE(sum(tax1_amount), 0), COALESCE(sum(tax2_amount), 0), "
                  "COALESCE(sum(grand_total), 0) FROM head_inv WHERE b_account_num = :Account "
                  "AND consolidation_date = :ToDate AND consolidation = 1 AND COALESCE(b_qvbox_snum, '') <> ''";
    sums.SetString(":Account", sAccount);
    sums.SetLong(":ToDate", nToDate);
    std::unique_ptr<ApiResultSet> sum(sums.ExecuteQuery(&database));
    if (!sum) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (sum->Next() == 0) {
        // Each column is summed by itself, the grand total included, and rounded to drop the
        // residue of adding doubles.
        totals.dSubtotal = RoundToDecimals(2, sysdb::ColumnDouble(*sum, 0));
        totals.dTax1 = RoundToDecimals(2, sysdb::ColumnDouble(*sum, 1));
        totals.dTax2 = RoundToDecimals(2, sysdb::ColumnDouble(*sum, 2));
        totals.dGrandTotal = RoundToDecimals(2, sysdb::ColumnDouble(*sum, 3));
    }
    return true;
}

}  // namespace invoicetotals

double InvoiceTax(double dSubtotal, double dRatePercent, bool bExempt)
{
    if (bExempt)
        return 0;
    // Rounding to whole cents first removes the binary error of the product. The divisor joins 100
    // for cents and 100 for percent: 50.00 at 5 is 5000 x 5 / 10000 = 2.50.
    return RoundToDecimals(2, RoundToDecimals(0, dSubtotal * 100) * dRatePercent / 10000);
}

bool WriteInvoiceTotals(ApiDatabase& database, int64_t nInvoice, bool bConsolidated, CApiError& error)
{
    invoicetotals::Totals totals;
    const bool bRead = bConsolidated ? invoicetotals::ReadConsolidatedTotals(database, nInvoice, totals, error)
                                     : invoicetotals::ReadClientTotals(database, nInvoice, totals, error);
    if (!bRead)
        return false;
    // One statement sets all four columns, so a failure can't leave a mix of old and new totals.
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE head_inv SET subtotal = :Subtotal, tax1_amount = :Tax1, tax2_amount = :Tax2, "
                    "grand_total = :GrandTotal WHERE invoice_num = :Invoice";
    update.SetDouble(":Subtotal", totals.dSubtotal);
    update.SetDouble(":Tax1", totals.dTax1);
    update.SetDouble(":Tax2", totals.dTax2);
    update.SetDouble(":GrandTotal", totals.dGrandTotal);
    update.SetLong(":Invoice", nInvoice);
    return sysdb::Execute(database, update, error);
}

// Uses the generator's own connection, so lines already written in its open transaction are
// counted.
bool CInvoiceGenerator::CalculateInvoiceTotals(int64_t nInvoice, bool bConsolidated, CApiError& error)
{
    return WriteInvoiceTotals(m_Database, nInvoice, bConsolidated, error);
}

}  // namespace billing
