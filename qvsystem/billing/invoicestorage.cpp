// The storage lines of a client invoice: the billing scale's price for the
// billed size (flat rate or tiers with extra storage), the adjustment for a
// period that is not a month, and the invoice's extra-price unit.
#include <cmath>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/billing/invoicedb.h"
#include "qvsystem/billing/invoicegenerator.h"

namespace billing {

namespace storagedetail {

// Prices a client's billed size and writes the resulting lines to the invoice. AddStorageCharges
// finds the client's scale and the date of the option set in force, then either takes the scale's
// base price (flat method) or compares the nearest tier above the size with the nearest one below
// plus extra storage, and bills the cheaper. The small lookups each run one query on
// billing_options, and a tier is identified by its max_amount in MB. Adjustment and price unit
// come last because they depend on the branch taken.
constexpr double kBytesPerMB = 1048576.0;
// From this billed size on a flat-rate invoice counts extra storage in GB.
constexpr double kFlatGBThreshold = 10737418240.0;

// The option set of a scale: the statement's scale and date parameters.
void BindOptionSet(ApiPreparedStatement& statement, int nScaleId, int64_t nOptionsDate)
{
    statement.SetLong(":Scale", nScaleId);
    statement.SetLong(":Date", nOptionsDate);
}

// The first column of the first row as a whole number, 0 without one.
bool SelectTier(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error, int& nTier)
{
    int64_t nValue = 0;
    bool bFound = false;
    if (!invoicedb::SelectLong(database, query, nValue, bFound, error))
        return false;
    // Tier 0 stands for "no tier", so the price lookups that follow normally match no row and
    // leave their defaults.
    nTier = bFound ? static_cast<int>(nValue) : 0;
    return true;
}

// The price of a flat line that bills the amount (no negative zero).
double FlatPrice(double dAmount) { return dAmount == 0 ? 0.0 : -dAmount; }

}  // namespace storagedetail

using namespace storagedetail;

// A missing scale leaves the name empty and still succeeds; only a failed query returns false.
bool CInvoiceGenerator::GetBillingScaleName(int nScaleId, std::string& sName, CApiError& error)
{
    sName.clear();
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT name FROM billing_scale WHERE scale_id = :Scale";
    query.SetLong(":Scale", nScaleId);
    std::unique_ptr<ApiResultSet> rows = invoicedb::Select(m_Database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0)
        sName = invoicedb::CutText(sysdb::ColumnText(*rows, 0), 29);
    return true;
}

// Finds the newest option set that starts no later than the period's end, so prices that start
// afterwards don't touch this invoice: with sets from 100 and 200 and an end of 150, the result is
// 100.
int64_t CInvoiceGenerator::GetScaleOptionsDate(int nScaleId, int64_t nTo, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT COALESCE(max(from_date), 0) FROM billing_options WHERE scale_id = :Scale "
                   "AND from_date <= :To";
    query.SetLong(":Scale", nScaleId);
    query.SetLong(":To", nTo);
    int64_t nDate = 0;
    bool bFound = false;
    // A failure returns 0 just like a scale without options, so the caller must look at the error
    // to tell them apart.
    if (!invoicedb::SelectLong(m_Database, query, nDate, bFound, error))
        return 0;
    return nDate;
}

// Picks the smallest tier that holds the whole size. With tiers of 1024 and 5120 MB, a size of
// 2048.5 gives 5120 here and 1024 from GetBestUnderTier; a size of exactly 1024 gives 1024 from
// both, as both comparisons include equality.
int CInvoiceGenerator::GetBestOverTier(int nScaleId, int64_t nOptionsDate, double dSizeMB, CApiError& error)
{
    ApiPreparedStatement query;
    // An aggregate without matching rows would still return one row holding null; the HAVING
    // clause drops it, so "no tier" arrives as "no row".
    query.m_sSQL = "SELECT min(max_amount) FROM billing_options WHERE scale_id = :Scale AND from_date = :Date "
                   "AND max_amount >= CAST(:Size AS double precision) HAVING min(max_amount) IS NOT NULL";
    BindOptionSet(query, nScaleId, nOptionsDate);
    invoicedb::SetExactDouble(query, ":Size", dSizeMB);
    int nTier = 0;
    // The result isn't tested here: a failure leaves the tier at 0 and shows only in the error,
    // which AddStorageCharges checks after both tier lookups.
    SelectTier(m_Database, query, error, nTier);
    return nTier;
}

// The counterpart of GetBestOverTier: the largest tier that the size fills completely, or 0 when
// the size is below the smallest tier or the query fails.
int CInvoiceGenerator::GetBestUnderTier(int nScaleId, int64_t nOptionsDate, double dSizeMB, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT max(max_amount) FROM billing_options WHERE scale_id = :Scale AND from_date = :Date "
                   "AND max_amount <= CAST(:Size AS double precision) HAVING max(max_amount) IS NOT NULL";
    BindOptionSet(query, nScaleId, nOptionsDate);
    invoicedb::SetExactDouble(query, ":Size", dSizeMB);
    int nTier = 0;
    SelectTier(m_Database, query, error, nTier);
    return nTier;
}

// A flat invoice has no size to match, so the row with the smallest max_amount supplies the price;
// without options it is 0.
bool CInvoiceGenerator::GetScaleBasePrice(int nScaleId, int64_t nOptionsDate, double& dPrice, CApiError& error)
{
    dPrice = 0;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT base_price FROM billing_options WHERE scale_id = :Scale AND from_date = :Date "
                   "ORDER BY max_amount LIMIT 1";
    BindOptionSet(query, nScaleId, nOptionsDate);
    std::unique_ptr<ApiResultSet> rows = invoicedb::Select(m_Database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0)
        dPrice = sysdb::ColumnDouble(*rows, 0);
    return true;
}

// Without a row the price is 0, which AddStorageCharges reads as "no upper tier to compare with",
// and the unit keeps the caller's value.
bool CInvoiceGenerator::GetOverTierPrice(int& nUnit, int nScaleId, int64_t nOptionsDate, int nTier, double& dPrice,
                                         CApiError& error)
{
    dPrice = 0;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT base_price, extra_price_unit FROM billing_options WHERE scale_id = :Scale "
                   "AND from_date = :Date AND max_amount = :Tier LIMIT 1";
    BindOptionSet(query, nScaleId, nOptionsDate);
    query.SetLong(":Tier", nTier);
    std::unique_ptr<ApiResultSet> rows = invoicedb::Select(m_Database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        dPrice = sysdb::ColumnDouble(*rows, 0);
        nUnit = static_cast<int>(sysdb::ColumnLong(*rows, 1));
    }
    return true;
}

// Leaves all outputs untouched without a row. The caller relies on this: it presets the prices to
// -1, so a missing tier differs from one that costs 0.
bool CInvoiceGenerator::GetUnderTierPrices(double& dBase, double& dExtra, int& nUnit, int nScaleId,
                                           int64_t nOptionsDate, int nTier, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT base_price, extra_price, extra_price_unit FROM billing_options WHERE scale_id = :Scale "
                   "AND from_date = :Date AND max_amount = :Tier LIMIT 1";
    BindOptionSet(query, nScaleId, nOptionsDate);
    query.SetLong(":Tier", nTier);
    std::unique_ptr<ApiResultSet> rows = invoicedb::Select(m_Database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        dBase = sysdb::ColumnDouble(*rows, 0);
        dExtra = sysdb::ColumnDouble(*rows, 1);
        nUnit = static_cast<int>(sysdb::ColumnLong(*rows, 2));
    }
    return true;
}

std::string CInvoiceGenerator::FormatTierOptionText(const std::string& sScaleName, int nTier)
{
    // The first test is needed because 0 % 1024 is 0 as well. A tier of 2048 reads as 2 GB, one of
    // 1536 stays in MB.
    if (nTier > 0 && nTier % 1024 == 0)
        return CTranslatedLocalizedString("QVERR_BILLING_OPTION_UP_TO_GB", CFormattableData(sScaleName),
                                          CFormattableData(static_cast<int32_t>(nTier / 1024)))
            .m_sText;
    return CTranslatedLocalizedString("QVERR_BILLING_OPTION_UP_TO", CFormattableData(sScaleName),
                                      CFormattableData(static_cast<int32_t>(nTier)))
        .m_sText;
}

std::string CInvoiceGenerator::FormatScaleOptionText(const std::string& sScaleName)
{
    return CTranslatedLocalizedString("QVERR_BILLING_OPTION", CFormattableData(sScaleName)).m_sText;
}

// On success dStorageAmount holds the charge before the period adjustment. It isn't set when the
// function leaves early for a size of 0, so the caller must initialise it.
bool CInvoiceGenerator::AddStorageCharges(const std::string& sClient, int64_t nTo, int64_t nInvoice, int nMethod,
                                          const std::string& sPercent, double dBilledSize, double dFactor,
                                          double& dStorageAmount, CApiError& error)
{
    // A tiered invoice without storage gets no line and no unit; a flat one is charged whatever
    // the size.
    if (dBilledSize == 0 && nMethod != kInvoiceMethodFlat)
        return true;
    const int nScale = GetClientBillingScale(sClient);
    std::string sScaleName;
    if (!GetBillingScaleName(nScale, sScaleName, error))
        return false;
    // A separate error object that starts clear: the lookups that use it return plain numbers, so
    // a number set in it is the only sign of failure.
    CApiError lookup;
    const int64_t nOptionsDate = GetScaleOptionsDate(nScale, nTo, lookup);
    if (lookup.m_nNumber != 0) {
        error = lookup;
        return false;
    }
    // Clients of type 1 still get their storage lines, but at a price of 0.
    const bool bFree = GetClientType(sClient) == 1;
    int nUnit = 0;
    if (nMethod == kInvoiceMethodFlat) {
        nUnit = dBilledSize >= kFlatGBThreshold ? 1 : 0;
        double dAmount = 0;
        if (!GetScaleBasePrice(nScale, nOptionsDate, dAmount, error))
            return false;
        if (bFree)
            dAmount = 0;
        if (!AddInvoiceLine(nInvoice, kServiceStorage, kServiceTypeCharge, FormatScaleOptionText(sScaleName), "",
                            -1, FlatPrice(dAmount), error))
            return false;
        dStorageAmount = dAmount;
    } else {
        const double dSizeMB = dBilledSize / kBytesPerMB;
        const int nOver = GetBestOverTier(nScale, nOptionsDate, dSizeMB, lookup);
        const int nUnder = GetBestUnderTier(nScale, nOptionsDate, dSizeMB, lookup);
        if (lookup.m_nNumber != 0) {
            error = lookup;
            return false;
        }
        double dOverPrice = 0;
        int nOverUnit = 0;
        double dUnderBase = -1;
        double dUnderExtra = -1;
        int nUnderUnit = 0;
        if (!GetOverTierPrice(nOverUnit, nScale, nOptionsDate, nOver, dOverPrice, error) ||
            !GetUnderTierPrices(dUnderBase, dUnderExtra, nUnderUnit, nScale, nOptionsDate, nUnder, error))
            return false;
        // This also overwrites the -1 presets, so the test below always takes the lower tier for
        // such a client.
        if (bFree)
            dOverPrice = dUnderBase = dUnderExtra = 0;
        // The comparison uses the exact size, fractions included. A unit other than 0 means the
        // extra price is per GB, hence the division.
        double dExtraCost = (dSizeMB - nUnder) * dUnderExtra;
        if (nUnderUnit != 0)
            dExtraCost /= 1024;
        // The lower tier needs a row with usable prices and wins ties. Take 2048 MB, a 1024 MB
        // tier at 10 with extra storage at 2 per GB: that costs 10 + 2 = 12, so an upper tier at
        // 20 loses and one at 11 wins. An upper price of 0 doesn't count as an offer.
        const bool bUnder =
            dUnderBase >= 0 && dUnderExtra >= 0 && (dOverPrice == 0 || dOverPrice >= dUnderBase + dExtraCost);
        if (!bUnder) {
            nUnit = nOverUnit;
            if (!AddInvoiceLine(nInvoice, kServiceStorage, kServiceTypeCharge,
                                FormatTierOptionText(sScaleName, nOver), "", -1, FlatPrice(dOverPrice), error))
                return false;
            dStorageAmount = dOverPrice;
        } else {
            nUnit = nUnderUnit;
            if (!AddInvoiceLine(nInvoice, kServiceStorage, kServiceTypeCharge,
                                FormatTierOptionText(sScaleName, nUnder), "", -1, FlatPrice(dUnderBase), error))
                return false;
            dStorageAmount = dUnderBase;
            // Only whole MB are billed as extra: 1024.7 MB over a tier of 1024 leaves 0 and adds
            // no line.
            const double dExtraMB = std::floor(dSizeMB) - nUnder;
            if (dExtraMB > 0) {
                double dQuantity = dExtraMB;
                const char* pszKey = "QVERR_BILLING_EXTRA_MB";
                // For a unit of 1 the quantity is cut, not rounded: 1500 extra MB become 1.46 GB.
                if (nUnderUnit == 1) {
                    // Extra GB cut to two decimals (the division by 1024 is exact).
                    dQuantity = std::floor(dExtraMB * 100 / 1024) / 100;
                    pszKey = "QVERR_BILLING_EXTRA_GB";
                }
                if (!AddInvoiceLine(nInvoice, kServiceExtraStorage, kServiceTypeCharge,
                                    CTranslatedLocalizedString(pszKey).m_sText, "", dQuantity, dUnderExtra, error))
                    return false;
                // Adds the billed quantity times its price rather than dExtraCost, so the amount
                // agrees with the lines written.
                dStorageAmount += dQuantity * dUnderExtra;
            }
        }
    }
    // The quantity of -1 turns a positive price into a deduction: a factor of 0.5 on 20 gives a
    // price of 10 and takes 10 off. A factor above 1 makes the price negative, and the line adds
    // to the invoice.
    if (dFactor != 1.0) {
        const std::string sText =
            CTranslatedLocalizedString("QVERR_ADJUSTMENT_FOR_STORAGE", CFormattableData(sPercent)).m_sText;
        if (!AddInvoiceLine(nInvoice, kServiceStorage, kServiceTypeAdjustment, sText, "", -1,
                            (1 - dFactor) * dStorageAmount, error))
            return false;
    }
    // The member is set even for unit 0, so no unit from an earlier invoice lingers; the header
    // row is updated only for other units.
    m_nAmountUnit = nUnit;
    if (nUnit != 0) {
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE head_inv SET amount_unit = :Unit WHERE invoice_num = :Invoice";
        update.SetLong(":Unit", nUnit);
        update.SetLong(":Invoice", nInvoice);
        if (!invoicedb::Execute(m_Database, update, error))
            return false;
    }
    return true;
}

}  // namespace billing
