// The four money totals of a stored invoice (subtotal, the two taxes and the
// grand total on its head_inv row).
#pragma once

#include <cstdint>

class ApiDatabase;
class CApiError;

namespace billing {

// The taxes of a subtotal at a rate in percent: 0 when the exemption text is
// not empty (a blank counts), else (subtotal x 100, whole) x rate / 10000,
// rounded to cents half away from zero (19.99 at 13 gives 2.60).
double InvoiceTax(double dSubtotal, double dRatePercent, bool bExempt);

// Writes subtotal, tax1_amount, tax2_amount and grand_total of the invoice's
// head_inv row on the given connection (the caller's transaction).
// A client invoice (bConsolidated false) totals its addch_inv amounts and
// taxes them at the rates and exemptions stored on its header.  An account
// invoice (bConsolidated true) sums the four totals of the client invoices
// of its account stamped with its to_date (consolidation 1, a client number
// set); the taxes are not computed again.  True also when the invoice has
// no row (nothing changes); false with the database error (type 0x304) when
// a statement fails, in which case nothing was written.
bool WriteInvoiceTotals(ApiDatabase& database, int64_t nInvoice, bool bConsolidated, CApiError& error);

}  // namespace billing
