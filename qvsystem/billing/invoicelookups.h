// The invoice engine's look-ups of stored invoices for the operator's
// invoice report: each finds one invoice (of a client, or of an account as a
// whole), finds the invoice before it, and fills the report's header with
// FillInvoiceReport; ListConsolidatedClientInvoices lists the client
// invoices an account invoice gathers.
//
// Invoices are head_inv rows; a client invoice names its client in
// b_qvbox_snum, an account invoice has it NULL or empty.  A client invoice
// counts for the look-ups by period, and as a previous invoice, only when it
// has lines in addch_inv.  Months and days are local time (util/datetime.h).
//
// Errors: a failed statement sets the error (type 0x304; the connection's
// number, -2 without one; its text) and the look-up answers false (the
// finders below -1); only the provider's country read is left out.  No state, no locks; any thread, on the caller's
// connection.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/apirecordlist.h"

class ApiDatabase;
class CApiError;
struct ReportInvoiceList;
struct ReportInvoiceResp;

namespace billing {

// Usage of an invoice: crt_online (bytes), crt_time (seconds), zek_size (MB).
struct InvoiceUsage {
    float fOnline = 0;
    float fTime = 0;
    double dArchived = 0;
};

// The usage of the invoice; left as it was when the invoice has no row.
// False only when the query failed (nothing reported).
bool ReadInvoiceUsage(ApiDatabase& database, int64_t nInvoice, InvoiceUsage& usage);

// The smallest matching invoice number whose to_date lies in [nStart, nEnd]:
// with an account number the account's account invoices, else the client's
// invoices with lines.  0 when none; -1 with the error when the query fails.
int64_t FindFirstInvoiceInPeriod(ApiDatabase& database, const std::string& sClient, const std::string& sAccount,
                                 int64_t nStart, int64_t nEnd, CApiError& error);

// The client's largest invoice number below nInvoice that has lines; 0 when
// none; -1 with the error on failure.
int64_t FindPreviousClientInvoice(ApiDatabase& database, const std::string& sClient, int64_t nInvoice,
                                  CApiError& error);

// The account's largest account-invoice number below nInvoice; 0 when none.
// False with the database error when the query fails.
bool FindPreviousAccountInvoice(ApiDatabase& database, const std::string& sAccount, int64_t nInvoice,
                                int64_t& nPrevious, CApiError& error);

// Fills the header from the invoice's head_inv row and the previous
// invoice's usage: online size and time in MB and minutes (single
// precision, truncated), the previous archive size; the archive invoice
// method -1 without an archive scale; empty scale names as the text of
// "QVERR_UNKNOWN_SCALE"; the provider's country name.  Without a row the
// invoice fields stay as they were.  False only when the invoice read fails.
bool FillInvoiceReport(ApiDatabase& database, int64_t nInvoice, ReportInvoiceResp& response, CApiError& error,
                       const InvoiceUsage& previous);

// The k-th (0: the first) of the client's invoices with lines whose to_date
// lies in the local month of nDate, in ascending number order; number 0
// (an empty header) when there are fewer.
bool LookUpClientInvoiceOfMonth(ApiDatabase& database, int64_t nDate, const std::string& sClient, int nIndex,
                                ReportInvoiceResp& response, CApiError& error);
// The client's first invoice with lines whose to_date lies in the local day
// of nDate.
bool LookUpClientInvoiceOfDay(ApiDatabase& database, int64_t nDate, const std::string& sClient,
                              ReportInvoiceResp& response, CApiError& error);
// The account's first account invoice whose to_date lies in the local
// month of nDate, with the account's account invoice before it (sClient is
// not used).
bool LookUpAccountInvoiceOfMonth(ApiDatabase& database, int64_t nDate, const std::string& sClient,
                                 const std::string& sAccount, ReportInvoiceResp& response, CApiError& error);
// The client invoice of that number, with the client's previous invoice.
bool LookUpClientInvoice(ApiDatabase& database, int64_t nInvoice, ReportInvoiceResp& response, CApiError& error);
// The account invoice of that number, with the account's previous one.
bool LookUpAccountInvoice(ApiDatabase& database, int64_t nInvoice, ReportInvoiceResp& response, CApiError& error);

// The invoice's client number (cut to 12 characters); sClient stays as it
// was when the invoice has no row or none.  False only when the query
// failed.
bool GetInvoiceClientNumber(ApiDatabase& database, int64_t nInvoice, std::string& sClient);

// Puts at the front of the list one item per client invoice with lines
// consolidated into the account invoice in its consolidation month
// (consolidation 1), in ascending client-number order: quantity, price and
// amount 0, the invoice number in decimal (first 8 digits) as the name.
bool ListConsolidatedClientInvoices(ApiDatabase& database, int64_t nInvoice, ApiItems<ReportInvoiceList>& items,
                                    CApiError& error);

}  // namespace billing
