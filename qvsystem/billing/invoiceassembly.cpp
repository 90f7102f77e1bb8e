// The making of one client invoice from end to end, in one transaction.
#include "qvsystem/billing/invoiceassembly.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/billing/invoiceerrors.h"
#include "qvsystem/billing/invoicegenerator.h"
#include "qvsystem/database/slahistory.h"
#include "qvsystem/director/director.h"
#include "util/datetime.h"

namespace billing {

// Makes one client's invoice. AddInvoice brings the SLA history up to date, reads the client, has
// the billed storage recorded, and then in one transaction settles scale, method and period,
// creates the header and calls AddInvoiceBody for the lines and totals. AddInvoiceBody starts with
// the period's factor and percent text, which the charge steps after it use, and ends with the
// totals, once all lines are in. A failing step returns false at once, so Commit is not reached,
// and the held events are written only after a successful Commit.
bool AddInvoiceBody(CInvoiceGenerator& generator, const InvoiceBody& body, CApiError& error)
{
    if (body.nMethod != kInvoiceMethodFlat && body.dBilledSize == 0) {
        const int nCharges = generator.CountPeriodCharges(body.sClient, body.nFrom, body.nTo, error);
        if (nCharges < 0)
            return false;
        const int nAddons = generator.CountPeriodAddons(body.sClient, body.nFrom, body.nTo, error);
        if (nAddons < 0)
            return false;
        if (nCharges == 0 && nAddons == 0 &&
            !generator.AddInvoiceLine(body.nInvoice, kServiceNoCharges, kServiceTypeCharge,
                                      CTranslatedLocalizedString("QVERR_NO_CHARGES").m_sText, std::string(), 0, 0,
                                      error))
            return false;
    }
    double dFactor = 1.0;
    std::string sPercent;
    if (!generator.PrepareInvoicePeriod(body.nInvoice, body.nFrom, body.nTo, body.bFinal, dFactor, sPercent, error))
        return false;
    double dStorageAmount = 0;
    if (!generator.AddStorageCharges(body.sClient, body.nTo, body.nInvoice, body.nMethod, sPercent, body.dBilledSize,
                                     dFactor, dStorageAmount, error) ||
        !generator.AddSLACredit(body.sClient, body.nBoxId, body.nFrom, body.nTo, body.nInvoice, dFactor,
                                dStorageAmount, error) ||
        !generator.AddZekStorageCharges(body.sClient, body.tZekRecord, body.nInvoice, sPercent, error, dFactor))
        return false;
    double dCharges = 0;
    if (!generator.AddChargeItems(body.sClient, body.nFrom, body.nTo, body.nInvoice, body.bFinal, dFactor, sPercent,
                                  dCharges, body.bNoCarryOver, error) ||
        !generator.AddAddonCharges(body.sClient, body.nFrom, body.nTo, body.nInvoice, dCharges, error))
        return false;
    if (dCharges < 0 &&
        !generator.AddInvoiceLine(body.nInvoice, kServiceNoCharges, kServiceTypeCharge,
                                  CTranslatedLocalizedString("QVERR_ADJUSTMENT_CHARGES").m_sText, std::string(), 1,
                                  -dCharges, error))
        return false;
    return generator.CalculateInvoiceTotals(body.nInvoice, false, error);
}

bool CInvoiceGenerator::AddInvoice(const std::string& sClient, int64_t nBillDate, int& nCreated, bool bFinal,
                                   CApiError& error)
{
    // Stays 0 until the commit at the end, so a true result with 0 tells the caller that no
    // invoice was due.
    nCreated = 0;
    // Only a final invoice may come without a bill date.
    if (nBillDate <= 0 && !bFinal) {
        SetInvoiceKeyError(error, "RODOZIRIZ_BEFORE_LAST_INVOICE_ERR", "AddInvoice");
        return false;
    }
    // Taken once, so the SLA history and the record time chosen further down rest on the same
    // moment.
    const int64_t tNow = Now();
    if (!UpdateSLAHistoryAt(sClient, tNow, error)) {
        error.AddErrorText("SLABuildHistory");
        return false;
    }
    // Moved to the end of the day, so the whole billing day falls inside the period.
    int64_t nTo = nBillDate;
    GetEndOfDay(nTo);

    // A client number without a row leaves these at 0 and is not treated as an error here.
    int64_t nBoxId = 0, nStatus = 0, nActivation = 0;
    {
        // The block ends the statement and its rows before the recording and the transaction that
        // follow.
        ApiPreparedStatement client;
        client.m_sSQL = "SELECT box_id, status, activation_date FROM qvbox WHERE qvbox_snum = :Client";
        client.SetString(":Client", sClient);
        std::unique_ptr<ApiResultSet> rows(client.ExecuteQuery(&m_Database));
        if (!rows) {
            sysdb::SetDatabaseError(error, m_Database);
            return false;
        }
        if (rows->Next() == 0) {
            nBoxId = sysdb::ColumnLong(*rows, 0);
            nStatus = sysdb::ColumnLong(*rows, 1);
            nActivation = sysdb::ColumnLong(*rows, 2);
        }
    }
    // The recording the invoice bills is made while the generator's
    // connection is free: inside the transaction the recorder would wait
    // for a second connection.  Only for an invoice that looks due.
    {
        // A trial run with an error object of its own: a failure here merely skips the recording
        // and does not reach the caller. The same question is asked again inside the transaction,
        // and that answer counts.
        CApiError notYet;
        int64_t nStart = 0;
        if (GetNextInvoiceFromDate(sClient, nActivation, nStart, notYet) && nStart <= nTo && !IsSameDay(nStart, nTo))
            RecordBilledStorage(nBoxId, nTo, bFinal);
    }

    sysdb::CTransaction transaction(m_Database);
    if (!transaction.Begin(error))
        return false;
    // Holds back the events of the steps below, so an invoice that is not committed leaves none
    // behind.
    CHeldInvoiceEvents events(*this);

    // Rotation comes before the scale is read, so that the invoice uses the scale valid after it.
    RotateBillingScale(sClient, nTo);
    const int nScale = GetClientBillingScale(sClient);
    int nCalcMethod = 0;
    const int nMethod = GetInvoiceMethod(nScale, nCalcMethod, error);
    // Methods 0 to 2 are accepted. The general error is set only if GetInvoiceMethod gave none, so
    // a more exact one is kept.
    if (nMethod < 0 || nMethod > 2) {
        if (error.m_nNumber == 0)
            SetInvoiceKeyError(error, "UNKNOWN_ERROR_NO_ERROR", "GetInvoiceMethod");
        return false;
    }
    int64_t nFrom = 0;
    // If the last invoice reached to or beyond nTo, or the period would start and end on the same
    // day, there is nothing to bill.
    if (!GetNextInvoiceFromDate(sClient, nActivation, nFrom, error))
        return false;
    // Nothing is due: the scale's rotation stands.
    if (nTo < nFrom || IsSameDay(nFrom, nTo))
        return transaction.Commit(error);

    double dSize = 0;
    GetBillableStorageSize(nBoxId, nTo, nMethod, nCalcMethod, bFinal, dSize);
    const int64_t nInvoice = GetQvDirector().getNextSysID(kSequenceInvoice);
    // A sequence number of 0 or less means none could be drawn; the header and all lines need it
    // as their key.
    if (nInvoice <= 0) {
        SetInvoiceKeyError(error, "UNKNOWN_ERROR_NO_ERROR", "getNextSysID");
        return false;
    }
    if (!CreateInvoiceHeader(sClient, nFrom, nTo, nScale, nInvoice, dSize, error))
        return false;
    // The record time comes from the same bill date, final flag and moment as the rest of the
    // invoice, and selects the record that AddZekStorageCharges bills.
    const int64_t tZekRecord = BilledSizeRecordTime(nTo, bFinal, tNow);
    const InvoiceBody body{sClient, nBoxId, nFrom, nTo, nInvoice, nMethod, dSize, tZekRecord, bFinal, false};
    if (!AddInvoiceBody(*this, body, error))
        return false;
    // A final invoice leaves the client's last invoice date as it is.
    if (!bFinal && !UpdateLastInvoiceDate(sClient, error))
        return false;
    if (!transaction.Commit(error))
        return false;
    // Must stay behind Commit, as must nCreated.
    events.Write();
    nCreated = 1;
    // Logged directly, since the held events have already been written.
    if (bFinal && nStatus == 3) {
        CTranslatedLocalizedString text("QVERR_CREATED_LAST_INVOICE", CFormattableData(sClient));
        LogInvoiceEvent(static_cast<int32_t>(text.m_nNumber), text.m_sText);
    }
    return true;
}

}  // namespace billing
