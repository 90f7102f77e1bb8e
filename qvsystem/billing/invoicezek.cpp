// The archive storage lines of a client invoice.
#include "qvsystem/billing/invoicezek.h"

#include "qvsystem/billing/invoicegenerator.h"

#include <cmath>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"

namespace billing {

namespace invoicezek {

// Amounts at or below this do not count as a charge.
constexpr double kThreshold = 0.1;
// Service codes of the lines that ZekStorageLines builds: the tier or flat charge, the extra
// storage and the period adjustment, in the order they are added. AddZekStorageCharges passes them
// on to AddInvoiceLine unchanged.
constexpr int kTierService = 4;
constexpr int kExtraService = 5;
constexpr int kAdjustService = 6;

// The bound is in MB. Zero must be caught first because it also divides by 1024 without remainder;
// 3072 is shown as 3 GB and 1500 stays in MB.
std::string TierLabel(const std::string& sScale, int64_t nBound)
{
    if (nBound <= 0)
        return CTranslatedLocalizedString("QVMSG_ZEK_BILL_FLAT", CFormattableData(sScale)).m_sText;
    if (nBound % 1024 == 0)
        return CTranslatedLocalizedString("QVMSG_ZEK_BILL_UP_TO_GB", CFormattableData(sScale),
                                          CFormattableData(nBound / 1024))
            .m_sText;
    return CTranslatedLocalizedString("QVMSG_ZEK_BILL_UP_TO_MB", CFormattableData(sScale), CFormattableData(nBound))
        .m_sText;
}

// The size column of the recording chosen by the scale's two codes.
const char* SizeColumn(int64_t nInvoiceMethod, int64_t nCalculateMethod)
{
    // Invoice method 0 selects the zek_prot columns, any other the zek_qv ones. Calculation codes
    // other than 1 and 2 fall through to the plain size.
    const bool bProtected = nInvoiceMethod == 0;
    if (nCalculateMethod == 1)
        return bProtected ? "zek_prot_size_avg" : "zek_qv_size_avg";
    if (nCalculateMethod == 2)
        return bProtected ? "zek_prot_size_max" : "zek_qv_size_max";
    return bProtected ? "zek_prot_size" : "zek_qv_size";
}

// The archived bytes of the client's recording at tRecord; 0 without one
// or when the read fails.  A time to come has no recording yet: the
// client's sizes of now (qvbox_size, the same column names) are billed.
double RecordedSize(ApiDatabase& database, int64_t nBoxId, int64_t tRecord, int64_t tNow, const char* pszColumn)
{
    ApiPreparedStatement query;
    // A column name can't be a bound parameter, so it is joined into the statement. Pass only the
    // fixed names that SizeColumn returns, never text from elsewhere.
    query.m_sSQL = std::string("SELECT ") + pszColumn +
                   " FROM storage_history WHERE box_id = :BoxID AND record_time = :RecordTime";
    query.SetLong(":BoxID", nBoxId);
    query.SetLong(":RecordTime", tRecord);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        return 0;
    // The record time must match exactly. A recording that exists is used even when its time lies
    // ahead of tNow.
    if (rows->Next() == 0)
        return sysdb::ColumnDouble(*rows, 0);
    if (tRecord <= tNow)
        return 0;
    ApiPreparedStatement current;
    current.m_sSQL = std::string("SELECT ") + pszColumn + " FROM qvbox_size WHERE box_id = :BoxID";
    current.SetLong(":BoxID", nBoxId);
    rows.reset(current.ExecuteQuery(&database));
    if (!rows || rows->Next() != 0)
        return 0;
    return sysdb::ColumnDouble(*rows, 0);
}

// The ascending order is a precondition of ZekStorageLines, which stops at the first tier above
// the size. A failed read gives an empty list, like a scale without options, and an empty list
// yields no lines.
std::vector<ZekTier> ReadTiers(ApiDatabase& database, int64_t nScale)
{
    std::vector<ZekTier> tiers;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT max_amount, base_price, extra_price, extra_price_unit FROM zek_billing_option "
                   "WHERE zek_scale_id = :Scale ORDER BY max_amount";
    query.SetLong(":Scale", nScale);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        return tiers;
    while (rows->Next() == 0)
        tiers.push_back({sysdb::ColumnLong(*rows, 0), sysdb::ColumnDouble(*rows, 1), sysdb::ColumnDouble(*rows, 2),
                         sysdb::ColumnLong(*rows, 3)});
    return tiers;
}

}  // namespace invoicezek

using namespace invoicezek;

// Works on its arguments without touching the database and returns the lines to write. With tiers
// of 1024 MB at 10 (extra 2 per GB) and 5120 MB at 20, a size of 3000 costs 10 + 1 x 2 = 12, which
// beats 20: a tier line and an extra line result. Were the upper tier 11, it alone would be
// billed.
std::vector<ZekLine> ZekStorageLines(const std::string& sScale, int64_t nSizeMb, const std::vector<ZekTier>& tiers,
                                     double dRatio, const std::string& sAdjust)
{
    int64_t nLower = 0, nNextMax = 0, nExtraUnit = 0;
    double dBase = 0, dExtra = 0, dNextBase = 0;
    for (const ZekTier& tier : tiers) {
        // Each tier that fits replaces the one before, so the loop ends with the largest tier not
        // above the size and, if there is one, the next tier above it.
        if (tier.nMaxAmount <= nSizeMb) {
            dBase = tier.dBase;
            dExtra = tier.dExtra;
            nExtraUnit = tier.nExtraUnit;
            nLower = tier.nMaxAmount;
            // A size right on a bound makes this tier both the lower and the upper choice: no
            // excess remains, both prices are equal, and the next tier is not considered.
            if (tier.nMaxAmount == nSizeMb) {
                dNextBase = tier.dBase;
                nNextMax = tier.nMaxAmount;
                break;
            }
        } else {
            nNextMax = tier.nMaxAmount;
            dNextBase = tier.dBase;
            break;
        }
    }
    const int64_t nExcess = nSizeMb - nLower;
    // Integer division bills only full GB: an excess of 1976 MB counts as 1 GB, and one below 1024
    // MB costs nothing.
    const int64_t nExtraQuantity = nExtraUnit != 0 ? nExcess / 1024 : nExcess;
    const double dCharge = static_cast<double>(nExtraQuantity) * dExtra;
    const double dTotal = dBase + dCharge;

    std::vector<ZekLine> lines;
    double dBilled = dTotal;
    // The lower tier with its extra storage wins when it costs something and the upper tier is
    // absent, practically free or no cheaper.
    if (dTotal > kThreshold && (dNextBase < kThreshold || dNextBase >= dTotal)) {
        lines.push_back({kTierService, 0, TierLabel(sScale, nLower), -1, -dBase});
        if (dCharge > 0)
            lines.push_back({kExtraService, 0,
                             CTranslatedLocalizedString(nExtraUnit != 0 ? "QVMSG_ZEK_BILL_EXTRA_GB"
                                                                        : "QVMSG_ZEK_BILL_EXTRA_MB")
                                 .m_sText,
                             static_cast<double>(nExtraQuantity), dExtra});
    } else if (dNextBase > kThreshold) {
        // Also reached when the size lies below the smallest tier: the lower total is then 0, and
        // 500 MB are billed at the full price of the 1024 MB tier.
        lines.push_back({kTierService, 0, TierLabel(sScale, nNextMax), -1, -dNextBase});
        dBilled = dNextBase;
    }
    // Based on the amount of whichever branch was billed. A ratio of 0.25 on 12 gives a price of 9
    // at quantity -1, which leaves 3.
    if (dRatio != 1.0 && dBilled > kThreshold)
        lines.push_back({kAdjustService, 1,
                         CTranslatedLocalizedString("QVMSG_ZEK_BILL_ADJUST", CFormattableData(sAdjust)).m_sText, -1,
                         (1 - dRatio) * dBilled});
    return lines;
}

// Reads the client, its scale and the size, stamps these on the invoice header and then passes
// each line to writeLine. Having nothing to bill is a success, so true doesn't mean that lines
// were written.
bool AddZekStorageLines(ApiDatabase& database, const std::string& sClient, int64_t tRecord, int64_t tNow,
                        int64_t nInvoice, const std::string& sAdjust, double dRatio, const ZekLineWriter& writeLine,
                        CApiError& error)
{
    ApiPreparedStatement client;
    client.m_sSQL = "SELECT box_id, COALESCE(zek_scale_id, 0), COALESCE(type, 0) FROM qvbox WHERE qvbox_snum = :Client";
    client.SetString(":Client", sClient);
    std::unique_ptr<ApiResultSet> clientRow(client.ExecuteQuery(&database));
    if (!clientRow) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    int64_t nBoxId = 0, nScale = 0, nType = 0;
    if (clientRow->Next() == 0) {
        nBoxId = sysdb::ColumnLong(*clientRow, 0);
        nScale = sysdb::ColumnLong(*clientRow, 1);
        nType = sysdb::ColumnLong(*clientRow, 2);
    }
    // An unknown client keeps the scale 0 set above and ends here too. The header stays untouched
    // in these cases.
    if (nScale <= 0 || nType == 1)
        return true;

    ApiPreparedStatement scale;
    scale.m_sSQL = "SELECT zek_scale_name, invoice_method, calculate_methon FROM zek_billing_scale "
                   "WHERE zek_scale_id = :Scale";
    scale.SetLong(":Scale", nScale);
    std::unique_ptr<ApiResultSet> scaleRow(scale.ExecuteQuery(&database));
    if (!scaleRow || scaleRow->Next() != 0)
        return true;
    const std::string sName = sysdb::ColumnText(*scaleRow, 0);
    const int64_t nInvoiceMethod = sysdb::ColumnLong(*scaleRow, 1);
    const int64_t nCalculateMethod = sysdb::ColumnLong(*scaleRow, 2);

    // Invoice method 2 ignores the recorded size. The fixed 1 MB gets past the minimum size test
    // below and selects a tier whose bound is 0 or 1, if the scale has one.
    int64_t nSizeMb = 1;
    if (nInvoiceMethod != 2)
        nSizeMb = static_cast<int64_t>(
            std::floor(RecordedSize(database, nBoxId, tRecord, tNow, SizeColumn(nInvoiceMethod, nCalculateMethod)) /
                       1048576.0));

    ApiPreparedStatement header;
    header.m_sSQL = "UPDATE head_inv SET zek_scale_id = :Scale, zek_size = :Size, zek_sc_name = :Name, "
                    "zek_sc_inv_method = :InvoiceMethod, zek_sc_cal_method = :CalculateMethod "
                    "WHERE invoice_num = :Invoice";
    header.SetLong(":Scale", nScale);
    header.SetDouble(":Size", static_cast<double>(nSizeMb));
    header.SetString(":Name", sName);
    header.SetLong(":InvoiceMethod", nInvoiceMethod);
    header.SetLong(":CalculateMethod", nCalculateMethod);
    header.SetLong(":Invoice", nInvoice);
    // Inside the invoice's transaction a refused update spoils every later
    // statement, so it fails the invoice rather than pass unnoticed.
    if (!sysdb::Execute(database, header, error))
        return false;
    // Tested after the header update on purpose of order: an invoice with no billable archive
    // still records its scale and a size of 0.
    if (nSizeMb < 1)
        return true;

    // Stops at the first line that fails. Lines already written are not undone here; that is left
    // to the caller's transaction.
    for (const ZekLine& line : ZekStorageLines(sName, nSizeMb, ReadTiers(database, nScale), dRatio, sAdjust)) {
        if (!writeLine(line, error))
            return false;
    }
    return true;
}

bool CInvoiceGenerator::AddZekStorageCharges(const std::string& sClient, int64_t nRecordTime, int64_t nInvoice,
                                             const std::string& sPercent, CApiError& error, double dRatio)
{
    // Binds the generic routine to this generator: its connection, its clock and AddInvoiceLine as
    // the writer. The lambda captures by reference, which holds because it is called only while
    // AddZekStorageLines runs.
    return AddZekStorageLines(
        m_Database, sClient, nRecordTime, Now(), nInvoice, sPercent, dRatio,
        [&](const ZekLine& line, CApiError& lineError) {
            return AddInvoiceLine(nInvoice, line.nService, line.nType, line.sName, std::string(), line.dQuantity,
                                  line.dPrice, lineError);
        },
        error);
}

}  // namespace billing
