// The printed invoices' data: ReportInvoice (244, version 31), one stored
// invoice's header and lines, an account invoice's consolidated client
// invoices, or the invoice numbers of a period; ReportBillingPlan (246,
// version 9), the invoices with lines of one local month whose billing plan
// lies in a range.  Read only, any operator; bodies of the operator frame
// (operframe.h): always 0, outcomes in the response's error.
//
// ReportInvoice first proves that nothing holds the pseudo backup set -4
// (the monthly invoicing's): it asks the director for that lock when the
// last successful one lies on another local day or 301 seconds or more in
// the past, and gives it up again before it returns; a refusal is the
// answer.  The last lock time is one process-wide atomic value.
#pragma once

#include <atomic>
#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;
class CApiError;
struct ReportInvoiceReq;
template <class R>
class ApiItems;
struct ReportInvoiceList;
class ApiDatabase;

// When the invoice report must ask for the lock again.  Any thread.
class CReportLockGate {
public:
    // Seconds after a lock within which (on the same local day) none is
    // asked for again.
    static constexpr int64_t kQuietSeconds = 300;

    // True when no lock succeeded yet, the last one lies on another local
    // calendar day than nNow, or more than kQuietSeconds before it.
    bool IsDue(int64_t nNow) const;
    // Records a successful lock at nNow.
    void Locked(int64_t nNow) { m_nLast.store(nNow); }
    // Forgets the last lock (tests).
    void Reset() { m_nLast.store(0); }

private:
    std::atomic<int64_t> m_nLast{0};
};

// The gate of ReportInvoice and the clock it reads (seconds since 1970);
// null restores the system clock.  Tests replace the clock in process.
CReportLockGate& ReportInvoiceLockGate();
void SetReportInvoiceClock(int64_t (*pClock)());

// Operation 0 only.  The selection by the request's fields (from date, to
// date, client number, first field):
//   from date set                     the period's invoice numbers
//   to date set                       the client's first invoice with lines
//                                     ending on the local day of the time
//   client given                      the k-th (k: the account field as a
//                                     number) of its invoices with lines
//                                     ending in the local month of the time
//   time set, no client               the account's (account field) first
//                                     account invoice ending in the local
//                                     month of the time, with its
//                                     consolidated client invoices
//   none                              the invoice whose number is the account
//                                     field: a client invoice with its lines,
//                                     an account invoice with its
//                                     consolidated client invoices
int OperOnReportInvoice(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);

// Operation 0 only.  The invoices with lines whose plan lies in [lowest,
// highest] and whose to_date lies in the local month of the request's time,
// ordered by customer company name and client number.
int OperOnReportBillingPlan(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                            Abstract_Api_Structure* pResponse, int nOperation);

// Appends the invoice's lines in the order of aid; a negative quantity is
// sent as 0 with the price's sign turned.  False with the database error.
bool ListInvoiceLines(ApiDatabase& database, int64_t nInvoice, ApiItems<ReportInvoiceList>& items, CApiError& error);

// Appends one item per line of each client invoice whose to_date lies in
// [from, to], of the client (when given) or else of the account (when
// given): the invoice number as decimal text.  False with the database
// error.
bool ListInvoiceNumbersOfPeriod(ApiDatabase& database, const ReportInvoiceReq& request,
                                ApiItems<ReportInvoiceList>& items, CApiError& error);
