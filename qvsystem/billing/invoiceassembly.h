// The steps that fill a client invoice once its header is written, shared by
// the making of a new invoice (CInvoiceGenerator::AddInvoice) and the
// rebuild of a stored one (RecreateClientInvoice).
#pragma once

#include <cstdint>
#include <string>

class CApiError;

namespace billing {

class CInvoiceGenerator;

// What the steps need to know of the invoice.
struct InvoiceBody {
    std::string sClient;
    int64_t nBoxId = 0;
    int64_t nFrom = 0;
    int64_t nTo = 0;
    int64_t nInvoice = 0;
    int nMethod = 0;           // the scale's invoice method (0-2)
    double dBilledSize = 0;    // bytes
    int64_t tZekRecord = 0;    // the storage-history recording the archive lines bill
    bool bFinal = false;
    bool bNoCarryOver = false; // no recurring charge is carried to the next period
};

// On the generator's connection (inside the caller's transaction): the "no
// charges" line of a tiered invoice without size, charges or add-ons; the
// period factor; the storage, SLA credit, archive storage, charge and add-on
// lines; the adjustment that lifts negative charges to zero; the totals.
// False with the error of the first step that fails (a failed count of
// charges or add-ons included); the caller rolls back.
bool AddInvoiceBody(CInvoiceGenerator& generator, const InvoiceBody& body, CApiError& error);

}  // namespace billing
