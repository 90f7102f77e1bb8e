// The start of a client's next invoice period, the size an invoice bills,
// and the rebuild of a stored client invoice under its number and period.
#include <algorithm>
#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/billing/invoiceerrors.h"
#include "qvsystem/billing/invoicegenerator.h"
#include "qvsystem/billing/invoiceassembly.h"
#include "system/sizes/storagehistory.h"
#include "util/datetime.h"

namespace billing {

namespace invoicerecreate {

// The size column of a storage-history recording and the same figure among
// the client's current sizes (qvbox_size), by the scale's two codes.
struct SizeColumns {
    // Both pointers refer to string literals, so the struct can be copied and nobody has to free
    // the texts.
    const char* pszHistory;
    const char* pszCurrent;
};

// Any nCalcMethod other than 1 (average) or 2 (maximum) falls through to the plain size. The two
// names of a pair must mean the same figure, because GetBillableStorageSize swaps one for the
// other when no recording exists.
SizeColumns BillableColumns(int nMethod, int nCalcMethod)
{
    const bool bProtected = nMethod == kInvoiceMethodProtected || nMethod == kInvoiceMethodFlat;
    if (nCalcMethod == 1)
        return bProtected ? SizeColumns{"protected_size_avg", "prot_avg"} : SizeColumns{"stored_size_avg", "qv_avg"};
    if (nCalcMethod == 2)
        return bProtected ? SizeColumns{"protected_size_max", "prot_max"} : SizeColumns{"stored_size_max", "qv_max"};
    // The current table has no single stored figure, so the plain stored size is an expression
    // that adds two columns. The names are pasted into the SELECT list, where an expression works
    // as well as a column.
    return bProtected ? SizeColumns{"protected_size", "prot_size"}
                      : SizeColumns{"stored_size", "qv_size + lib_size"};
}

// The first column of the first row as a double; bFound false without a
// row; false when the query failed.
bool QueryDouble(ApiDatabase& database, ApiPreparedStatement& query, double& dValue, bool& bFound)
{
    // The outputs are reset first, so a failed query and a missing row both leave 0. Only bFound
    // tells a recorded size of 0 from no recording.
    dValue = 0;
    bFound = false;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        return false;
    // Next answers 0 when it has reached a row, here and in the other reads of these files.
    if (rows->Next() == 0) {
        bFound = true;
        dValue = sysdb::ColumnDouble(*rows, 0);
    }
    return true;
}

}  // namespace invoicerecreate

using namespace invoicerecreate;

// The next period starts one second after the last one ended, moved to the start of its day: an
// invoice ending 31 January 23:59:59 gives 1 February 00:00:00. If that end lies before nEarliest,
// nEarliest is used instead.
bool CInvoiceGenerator::GetNextInvoiceFromDate(const std::string& sClient, int64_t nEarliest, int64_t& nStart,
                                               CApiError& error)
{
    const int64_t nLast = GetLastInvoiceNumber(sClient);
    if (nLast >= 1) {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT to_date FROM head_inv WHERE invoice_num = :Invoice AND b_qvbox_snum = :Client";
        query.SetLong(":Invoice", nLast);
        query.SetString(":Client", sClient);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&m_Database));
        if (!rows) {
            sysdb::SetDatabaseError(error, m_Database);
            return false;
        }
        // Without a matching row nStart keeps the caller's value, which is still moved to the
        // day's start below. The caller must therefore set it beforehand.
        if (rows->Next() == 0)
            nStart = std::max(sysdb::ColumnLong(*rows, 0) + 1, nEarliest);
    } else {
        const int64_t nFirst = GetFirstInvoiceStart(sClient, error);
        if (nFirst <= 0)
            return false;
        nStart = nFirst + 1;
    }
    nStart = GetPeriodBoundary(PeriodUnitDay, true, nStart);
    return true;
}

// A final invoice is billed at the end of the day of tNow, any other at the end of the month its
// period ends in: a period ending 10 March gives the end of 31 March. Recording, reading and the
// invoice body all use this function, so they look for the same record_time.
int64_t CInvoiceGenerator::BilledSizeRecordTime(int64_t nPeriodEnd, bool bFinal, int64_t tNow)
{
    return bFinal ? GetPeriodBoundary(PeriodUnitDay, false, tNow) : GetPeriodBoundary(PeriodUnitMonth, false, nPeriodEnd);
}

void CInvoiceGenerator::RecordBilledStorage(int64_t nBoxId, int64_t nPeriodEnd, bool bFinal)
{
    const int64_t tNow = Now();
    const int64_t tRecord = BilledSizeRecordTime(nPeriodEnd, bFinal, tNow);
    // A time still to come cannot be recorded yet. This usually covers final invoices, whose
    // record time is the end of today.
    if (nBoxId <= 0 || tRecord > tNow)
        return;
    ApiPreparedStatement history;
    history.m_sSQL = "SELECT 1 FROM storage_history WHERE box_id = :BoxID AND record_time = :RecordTime";
    history.SetLong(":BoxID", nBoxId);
    history.SetLong(":RecordTime", tRecord);
    double dFound = 0;
    bool bFound = false;
    // An existing recording is kept as it is, and a failed check also ends here without an error,
    // since the method has no way to report one.
    if (!QueryDouble(m_Database, history, dFound, bFound) || bFound)
        return;
    // On a pooled connection of its own choosing: the generator's
    // connection is free now, so one connection in all is enough.
    RecordStorageHistory(tRecord, nBoxId);
}

// The size comes from the recording at the billed time, or from the current sizes when that time
// is still ahead. For a period ending 10 March, a run on 12 March without a recording bills the
// current size; a run in April reads the recording of 31 March.
void CInvoiceGenerator::GetBillableStorageSize(int64_t nBoxId, int64_t nPeriodEnd, int nMethod, int nCalcMethod,
                                               bool bFinal, double& dSize)
{
    dSize = 0;
    const int64_t tNow = Now();
    const int64_t tRecord = BilledSizeRecordTime(nPeriodEnd, bFinal, tNow);
    const SizeColumns columns = BillableColumns(nMethod, nCalcMethod);
    ApiPreparedStatement history;
    history.m_sSQL = std::string("SELECT ") + columns.pszHistory +
                     " FROM storage_history WHERE box_id = :BoxID AND record_time = :RecordTime";
    history.SetLong(":BoxID", nBoxId);
    history.SetLong(":RecordTime", tRecord);
    bool bFound = false;
    // A failed query, or a past time without a recording, leaves dSize at 0. Current sizes are not
    // used for a past month, as they may differ from what was stored then.
    if (!QueryDouble(m_Database, history, dSize, bFound) || bFound || tRecord <= tNow)
        return;
    // No recording is made for a time to come: the client's sizes of now
    // are billed as they are.
    ApiPreparedStatement current;
    current.m_sSQL = std::string("SELECT ") + columns.pszCurrent + " FROM qvbox_size WHERE box_id = :BoxID";
    current.SetLong(":BoxID", nBoxId);
    QueryDouble(m_Database, current, dSize, bFound);
}

// The stored period and final flag are read first, then the checks run, and only then is the old
// invoice deleted and built again under the same number. From Begin on, every early return leaves
// before Commit.
bool CInvoiceGenerator::RecreateClientInvoice(const std::string& sClient, int64_t nInvoice, CApiError& error)
{
    int64_t nBoxId = 0;
    {
        ApiPreparedStatement client;
        client.m_sSQL = "SELECT box_id FROM qvbox WHERE qvbox_snum = :Client";
        client.SetString(":Client", sClient);
        std::unique_ptr<ApiResultSet> rows(client.ExecuteQuery(&m_Database));
        if (!rows) {
            sysdb::SetDatabaseError(error, m_Database);
            return false;
        }
        if (rows->Next() != 0) {
            SetInvoiceKeyError(error, "RODOZIRIZ_NO_CLIENT", sClient);
            return false;
        }
        nBoxId = sysdb::ColumnLong(*rows, 0);
    }

    // Without a head_inv row these stay 0. Nothing is recorded then, and the price check below
    // refuses the rebuild, because any positive first price date is greater than an nTo of 0.
    int64_t nFrom = 0, nTo = 0;
    bool bFinal = false;
    {
        ApiPreparedStatement invoice;
        invoice.m_sSQL = "SELECT from_date, to_date, is_final FROM head_inv WHERE invoice_num = :Invoice";
        invoice.SetLong(":Invoice", nInvoice);
        std::unique_ptr<ApiResultSet> rows(invoice.ExecuteQuery(&m_Database));
        if (!rows) {
            sysdb::SetDatabaseError(error, m_Database);
            return false;
        }
        if (rows->Next() == 0) {
            nFrom = sysdb::ColumnLong(*rows, 0);
            nTo = sysdb::ColumnLong(*rows, 1);
            bFinal = sysdb::ColumnLong(*rows, 2) != 0;
        }
    }

    // The month's recording is made before the transaction, while the
    // generator's connection is free (see RecordBilledStorage).
    if (nTo > 0)
        RecordBilledStorage(nBoxId, nTo, bFinal);

    sysdb::CTransaction transaction(m_Database);
    if (!transaction.Begin(error))
        return false;
    CHeldInvoiceEvents events(*this);

    const int nScale = GetClientBillingScale(sClient);
    int nCalcMethod = 0;
    const int nMethod = GetInvoiceMethod(nScale, nCalcMethod, error);
    if (nMethod < 0 || nMethod > 2) {
        // The general error is set only when GetInvoiceMethod left none, so a more exact one is
        // not overwritten.
        if (error.m_nNumber == 0)
            SetInvoiceKeyError(error, "UNKNOWN_ERROR_NO_ERROR", "GetInvoiceMethod");
        return false;
    }

    {
        ApiPreparedStatement prices;
        // The aggregate returns a row even for a scale without prices, and COALESCE turns its NULL
        // into 0.
        prices.m_sSQL = "SELECT COALESCE(min(from_date), 0) FROM billing_options WHERE scale_id = :Scale";
        prices.SetLong(":Scale", nScale);
        std::unique_ptr<ApiResultSet> rows(prices.ExecuteQuery(&m_Database));
        if (!rows) {
            sysdb::SetDatabaseError(error, m_Database);
            return false;
        }
        const int64_t nFirstPrice = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
        // The scale must have a price by the end of the period: first prices from 1 March refuse a
        // period ending 28 February.
        if (nFirstPrice == 0 || nFirstPrice > nTo) {
            SetInvoiceKeyError(error, "RODOZIRIZ_BILLING_SCALE_TOO_LATE");
            return false;
        }
    }

    double dSize = 0;
    GetBillableStorageSize(nBoxId, nTo, nMethod, nCalcMethod, bFinal, dSize);
    const int64_t tRecord = BilledSizeRecordTime(nTo, bFinal, Now());

    // The old rows must go before the header is created, because the new header takes the same
    // number. nFrom, nTo and bFinal were read earlier for this reason.
    if (!DeleteInvoice(nInvoice)) {
        sysdb::SetDatabaseError(error, m_Database);
        return false;
    }
    if (!CreateInvoiceHeader(sClient, nFrom, nTo, nScale, nInvoice, dSize, error))
        return false;
    // The fields are filled by position, so this list must follow the order in which InvoiceBody
    // declares them.
    const InvoiceBody body{sClient, nBoxId, nFrom, nTo, nInvoice, nMethod, dSize, tRecord, bFinal, true};
    if (!AddInvoiceBody(*this, body, error))
        return false;

    {
        // GetEndOfMonth changes its argument in place, hence the copy of nTo. A period ending 15
        // March is stamped with the end of 31 March, but only on a consolidated invoice whose date
        // is NULL or 0; a date already set stays.
        int64_t tMonthEnd = nTo;
        GetEndOfMonth(tMonthEnd);
        ApiPreparedStatement stamp;
        stamp.m_sSQL = "UPDATE head_inv SET consolidation_date = :Stamp WHERE invoice_num = :Invoice "
                       "AND consolidation = 1 AND COALESCE(consolidation_date, 0) = 0";
        stamp.SetLong(":Stamp", tMonthEnd);
        stamp.SetLong(":Invoice", nInvoice);
        if (!sysdb::Execute(m_Database, stamp, error))
            return false;
    }
    if (!transaction.Commit(error))
        return false;
    // The held events are written only after the commit, so a rebuild that stops earlier does not
    // reach this call.
    events.Write();
    return true;
}

}  // namespace billing
