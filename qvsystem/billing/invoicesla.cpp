// The SLA credit of a client invoice: the hours of unavailability beyond the
// client's credit scale's threshold, priced per hour and capped at the
// storage the invoice charges, written as a credit line with an event.
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/billing/invoicedb.h"
#include "qvsystem/billing/invoicegenerator.h"

namespace billing {

namespace sladetail {

// Turns a client's recorded minutes of unavailability into at most one credit line on an invoice.
// AddSLACredit drives the work: it reads the client's scale number, then that scale's threshold
// and hourly price, then the minutes of the period, and hands the result to AddSLACreditLine,
// which chooses between the full and the capped amount, writes the line and logs the event. The
// integer lookups report a failed query as -1 and the others as false, and either one ends the
// credit with false.
constexpr const char* kCreditText = "* SLA Credit - unavailability";
// The price unit that marks a capped credit line.
constexpr const char* kCappedUnit = "-2";

std::string FormatSLAText(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
// Formats printf style into a fixed buffer; vsnprintf cuts the result at 1023 characters instead
// of overrunning it. The attribute on the declaration above lets the compiler check the arguments
// against the format.
std::string FormatSLAText(const char* pszFormat, ...)
{
    char text[1024];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(text, sizeof text, pszFormat, args);
    va_end(args);
    return text;
}

}  // namespace sladetail

using namespace sladetail;

// COALESCE turns a null scale into 0, which the caller takes as "no scale". Since -1 means that
// the query failed, scale numbers must not be negative.
int CInvoiceGenerator::GetClientCreditScale(const std::string& sClient, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT COALESCE(credit_scale, 0) FROM qvbox WHERE qvbox_snum = :Client";
    query.SetString(":Client", sClient);
    int64_t nScale = 0;
    bool bFound = false;
    if (!invoicedb::SelectLong(m_Database, query, nScale, bFound, error))
        return -1;
    return static_cast<int>(nScale);
}

// Without a row for the scale both outputs keep the caller's values and the result is still true.
// AddSLACredit starts them at 0, so an unknown scale gives no credit.
bool CInvoiceGenerator::GetSLACreditScale(int nScaleId, int64_t& nThreshold, double& dPrice, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT unavailable_time, unavailable_price FROM sla_credit_scale WHERE slascale_id = :Scale";
    query.SetLong(":Scale", nScaleId);
    std::unique_ptr<ApiResultSet> rows = invoicedb::Select(m_Database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        nThreshold = sysdb::ColumnLong(*rows, 0);
        dPrice = sysdb::ColumnDouble(*rows, 1);
    }
    return true;
}

// A history record counts with its whole minutes when its from_date lies in the period, both ends
// included. No records give 0, a failed query -1.
int CInvoiceGenerator::GetSLAHistoryMinutes(const std::string& sClient, int64_t nFrom, int64_t nTo, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT COALESCE(sum(minutes), 0) FROM slahistory WHERE client = :Client "
                   "AND from_date BETWEEN :From AND :To";
    query.SetString(":Client", sClient);
    query.SetLong(":From", nFrom);
    query.SetLong(":To", nTo);
    int64_t nMinutes = 0;
    bool bFound = false;
    if (!invoicedb::SelectLong(m_Database, query, nMinutes, bFound, error))
        return -1;
    return static_cast<int>(nMinutes);
}

bool CInvoiceGenerator::AddSLACredit(const std::string& sClient, int64_t /*nBoxId*/, int64_t nFrom, int64_t nTo,
                                     int64_t nInvoice, double dFactor, double dStorageAmount, CApiError& error)
{
    int64_t nThreshold = 0;
    double dPricePerHour = 0;
    int nHoursBeyond = 0;
    int nMinutes = 0;
    double dCredit = 0;
    // Must come first: the scale number decides whether a threshold is looked up, and the
    // threshold whether the history is read at all.
    const int nScale = GetClientCreditScale(sClient, error);
    if (nScale < 0)
        return false;
    if (nScale >= 1 && !GetSLACreditScale(nScale, nThreshold, dPricePerHour, error))
        return false;
    if (nThreshold > 0) {
        const int nTotal = GetSLAHistoryMinutes(sClient, nFrom, nTo, error);
        if (nTotal < 0)
            return false;
        // Only whole hours beyond the threshold earn credit: with a threshold of 4, 605 minutes
        // are 10 hours and 5 minutes, so 6 hours are priced, and the 5 minutes only reach the
        // event text. Below the threshold the value is zero or negative and the credit stays 0.
        nHoursBeyond = static_cast<int>(nTotal / 60 - nThreshold);
        nMinutes = nTotal % 60;
        if (nHoursBeyond >= 1)
            dCredit = nHoursBeyond * dPricePerHour;
    }
    if (dStorageAmount <= 0)
        return true;
    // Equals the storage amount times the factor, the part left after the period adjustment: 100
    // at a factor of 0.5 is capped at 50.
    const double dCap = dStorageAmount - (1 - dFactor) * dStorageAmount;
    return AddSLACreditLine(sClient, nInvoice, nThreshold, nHoursBeyond, nMinutes, dCredit, dCap, dPricePerHour,
                            error);
}

bool CInvoiceGenerator::AddSLACreditLine(const std::string& sClient, int64_t nInvoice, int64_t nThreshold,
                                         int nHoursBeyond, int nMinutes, double dCredit, double dCap,
                                         double dPricePerHour, CApiError& error)
{
    // A credit equal to the cap is written as an ordinary line; only a larger one is cut.
    const bool bCapped = dCredit > dCap;
    if (!bCapped && dCredit <= 0)
        return true;
    double dAmount = dCredit;
    if (bCapped) {
        dAmount = dCap;
        // The text keeps the uncapped credit while the line's price is the cap: a credit of 80
        // under a cap of 50 shows 80 in the text and is priced at 50.
        const std::string sText = FormatSLAText("%s [max: $%f]", kCreditText, dCredit);
        if (!AddInvoiceLine(nInvoice, kServiceSLACredit, kServiceTypeAdjustment, sText, kCappedUnit, -1, dCap,
                            error))
            return false;
    } else {
        if (!AddInvoiceLine(nInvoice, kServiceSLACredit, kServiceTypeAdjustment, kCreditText, "", -1, dCredit,
                            error))
            return false;
    }
    // Logged only once the line has been written, with the amount really credited. The cast to
    // long matches %ld where int64_t is another type.
    LogInvoiceEvent(kSLACreditEvent,
                    FormatSLAText("%s has received $ %f [Max] as SLA Credit for Un-availability of Qv-System more than "
                                  "%ld  hour(s) ($%f/h). The un-availability time was %d hour(s) and %d minute(s).",
                                  sClient.c_str(), dAmount, static_cast<long>(nThreshold), dPricePerHour,
                                  nHoursBeyond, nMinutes));
    return true;
}

}  // namespace billing
