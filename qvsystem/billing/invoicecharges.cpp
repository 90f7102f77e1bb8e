// The charge and add-on lines of a client invoice: one line per charge and
// add-on of the period, the period adjustment of recurring charges and
// their carry-over into the next period.
#include <memory>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/billing/invoicedb.h"
#include "qvsystem/billing/invoicegenerator.h"
#include "qvsystem/director/director.h"
#include "util/datetime.h"

namespace billing {

namespace chargesdetail {

// Text lengths of the charge and add-on values the lines show.
constexpr size_t kTextLength = 49;
constexpr size_t kUnitLength = 29;

// Both ends belong to the period, as BETWEEN includes them: a row dated exactly nFrom or nTo is
// found.
void BindPeriod(ApiPreparedStatement& statement, const std::string& sClient, int64_t nFrom, int64_t nTo)
{
    statement.SetString(":Client", sClient);
    statement.SetLong(":From", nFrom);
    statement.SetLong(":To", nTo);
}

// A count of the period's rows; -1 with the error when it fails.
int CountRows(ApiDatabase& database, const char* pszSQL, const std::string& sClient, int64_t nFrom, int64_t nTo,
              CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = pszSQL;
    BindPeriod(query, sClient, nFrom, nTo);
    int64_t nCount = 0;
    bool bFound = false;
    if (!invoicedb::SelectLong(database, query, nCount, bFound, error))
        return -1;
    return static_cast<int>(nCount);
}

// The smallest id above nLast among the period's rows; 0 without one, -1
// with the error when the query fails.
int64_t NextId(ApiDatabase& database, const char* pszSQL, const std::string& sClient, int64_t nFrom, int64_t nTo,
               int64_t nLast, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = pszSQL;
    BindPeriod(query, sClient, nFrom, nTo);
    query.SetLong(":Last", nLast);
    // The query's COALESCE turns a missing minimum into 0. Callers start with nLast at 0 and ask
    // for ids above it, so 0 cannot be mistaken for a charge or add-on.
    int64_t nId = 0;
    bool bFound = false;
    if (!invoicedb::SelectLong(database, query, nId, bFound, error))
        return -1;
    return nId;
}

// The counting and the next-id queries must filter by the same client and dates: the loops below
// take their number of rounds from the first and their rows from the second, so a narrower count
// would leave rows unbilled.
constexpr const char* kCountChargesSQL =
    "SELECT count(*) FROM charges WHERE qvbox_snum = :Client AND effective_date BETWEEN :From AND :To";
constexpr const char* kCountAddonsSQL =
    "SELECT count(*) FROM addons WHERE qvbox_snum = :Client AND effective_date BETWEEN :From AND :To";
constexpr const char* kNextChargeSQL =
    "SELECT COALESCE(min(charge_id), 0) FROM charges WHERE qvbox_snum = :Client "
    "AND effective_date BETWEEN :From AND :To AND charge_id > :Last";
constexpr const char* kNextAddonSQL =
    "SELECT COALESCE(min(addon_id), 0) FROM addons WHERE qvbox_snum = :Client "
    "AND effective_date BETWEEN :From AND :To AND addon_id > :Last";

bool IsCreditItem(int nItemNum) { return nItemNum >= kChargeItemCreditFirst && nItemNum <= kChargeItemCreditLast; }

}  // namespace chargesdetail

using namespace chargesdetail;

int CInvoiceGenerator::CountPeriodCharges(const std::string& sClient, int64_t nFrom, int64_t nTo, CApiError& error)
{
    return CountRows(m_Database, kCountChargesSQL, sClient, nFrom, nTo, error);
}

int CInvoiceGenerator::CountPeriodAddons(const std::string& sClient, int64_t nFrom, int64_t nTo, CApiError& error)
{
    return CountRows(m_Database, kCountAddonsSQL, sClient, nFrom, nTo, error);
}

// A failed count is -1 and so reads as no charges; a caller that must tell a failure from an empty
// period has to look at the error or use CountPeriodCharges.
bool CInvoiceGenerator::HasPeriodCharges(const std::string& sClient, int64_t nFrom, int64_t nTo, CApiError& error)
{
    return CountPeriodCharges(sClient, nFrom, nTo, error) > 0;
}

bool CInvoiceGenerator::HasPeriodAddons(const std::string& sClient, int64_t nFrom, int64_t nTo, CApiError& error)
{
    return CountPeriodAddons(sClient, nFrom, nTo, error) > 0;
}

// Steps through the period's charges in rising id order: pass 0 first, then the id last returned.
// Each step is a query of its own, so no result set stays open while AddChargeItems writes lines
// and new charges on the same connection.
int64_t CInvoiceGenerator::GetNextPeriodChargeId(const std::string& sClient, int64_t nFrom, int64_t nTo,
                                                 int64_t nLast, CApiError& error)
{
    return NextId(m_Database, kNextChargeSQL, sClient, nFrom, nTo, nLast, error);
}

int64_t CInvoiceGenerator::GetNextPeriodAddonId(const std::string& sClient, int64_t nFrom, int64_t nTo,
                                                int64_t nLast, CApiError& error)
{
    return NextId(m_Database, kNextAddonSQL, sClient, nFrom, nTo, nLast, error);
}

// nItemId comes from the column id, which names the charge_items row and not the charge itself
// (that is charge_id). A NULL remark comes back as an asterisk, so a credit named Refund gets the
// line text "Refund (* )".
bool CInvoiceGenerator::GetCharge(int64_t nCharge, int64_t& nItemId, double& dAmount, double& dQuantity,
                                  std::string& sRemark, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT id, amount, quantity, COALESCE(remark, '*') FROM charges WHERE charge_id = :Charge";
    query.SetLong(":Charge", nCharge);
    std::unique_ptr<ApiResultSet> rows = invoicedb::Select(m_Database, query, error);
    if (!rows)
        return false;
    // Without a row the outputs keep what the caller put in and the result is still true; false is
    // kept for a query that failed. The item and add-on look-ups below work the same way, so
    // callers set starting values first.
    if (rows->Next() == 0) {
        nItemId = sysdb::ColumnLong(*rows, 0);
        dAmount = sysdb::ColumnDouble(*rows, 1);
        dQuantity = sysdb::ColumnDouble(*rows, 2);
        sRemark = invoicedb::CutText(sysdb::ColumnText(*rows, 3), kTextLength);
    }
    return true;
}

bool CInvoiceGenerator::GetChargeItem(int64_t nItemId, int& nItemNum, std::string& sName, std::string& sUnit,
                                      int& nChargeType, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT item_num, COALESCE(item_name, '*'), c_u, charge_type FROM charge_items WHERE id = :Item";
    query.SetLong(":Item", nItemId);
    std::unique_ptr<ApiResultSet> rows = invoicedb::Select(m_Database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        nItemNum = static_cast<int>(sysdb::ColumnLong(*rows, 0));
        sName = invoicedb::CutText(sysdb::ColumnText(*rows, 1), kTextLength);
        sUnit = invoicedb::CutText(sysdb::ColumnText(*rows, 2), kUnitLength);
        nChargeType = static_cast<int>(sysdb::ColumnLong(*rows, 3));
    }
    return true;
}

// Picks the version of the item in force on nDay: the latest effective date not after it, and the
// highest id when two share that date. With versions from day 100 and day 200, day 150 gives the
// first and day 200 the second.
bool CInvoiceGenerator::GetChargeItemPriceID(int nItemNum, int64_t nDay, double& dPrice, int64_t& nItemId,
                                             CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT price, id FROM charge_items WHERE item_num = :ItemNum AND effective_date <= :Day "
                   "ORDER BY effective_date DESC, id DESC LIMIT 1";
    query.SetLong(":ItemNum", nItemNum);
    query.SetLong(":Day", nDay);
    std::unique_ptr<ApiResultSet> rows = invoicedb::Select(m_Database, query, error);
    if (!rows)
        return false;
    // No version in force leaves dPrice alone. AddChargeItems passes in -1 and takes a value still
    // below zero as the sign that there is nothing to carry the charge to.
    if (rows->Next() == 0) {
        dPrice = sysdb::ColumnDouble(*rows, 0);
        nItemId = sysdb::ColumnLong(*rows, 1);
    }
    return true;
}

// Returns 0 for a failed query as well as for a client without billing terms, so only the error
// tells the two apart.
int CInvoiceGenerator::GetClientBillOnDay(const std::string& sClient, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT lb.bill_on FROM qvbox q JOIN location l ON l.id = q.billing_location_id "
                   "JOIN location_billing lb ON lb.id = l.location_billing_id WHERE q.qvbox_snum = :Client LIMIT 1";
    query.SetString(":Client", sClient);
    int64_t nDay = 0;
    bool bFound = false;
    invoicedb::SelectLong(m_Database, query, nDay, bFound, error);
    return static_cast<int>(nDay);
}

// As with charges, id names the item row. The serial number belongs to the single add-on, while
// price, number and product name come from addon_items.
bool CInvoiceGenerator::GetAddon(int64_t nAddon, int64_t& nItemId, std::string& sSerial, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT id, serial_num FROM addons WHERE addon_id = :Addon";
    query.SetLong(":Addon", nAddon);
    std::unique_ptr<ApiResultSet> rows = invoicedb::Select(m_Database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        nItemId = sysdb::ColumnLong(*rows, 0);
        sSerial = invoicedb::CutText(sysdb::ColumnText(*rows, 1), kTextLength);
    }
    return true;
}

bool CInvoiceGenerator::GetAddonItem(int64_t nItemId, double& dPrice, int& nAddonNum, std::string& sProduct,
                                     CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT price, addon_num, product_name FROM addon_items WHERE id = :Item";
    query.SetLong(":Item", nItemId);
    std::unique_ptr<ApiResultSet> rows = invoicedb::Select(m_Database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        dPrice = sysdb::ColumnDouble(*rows, 0);
        nAddonNum = static_cast<int>(sysdb::ColumnLong(*rows, 1));
        sProduct = invoicedb::CutText(sysdb::ColumnText(*rows, 2), kTextLength);
    }
    return true;
}

// Goes through the period's charges by rising id. Each gives one line, a second one when a
// recurring charge meets a period factor other than 1, and, where carrying applies, a copy dated
// into the next period. dTotal is added to, not reset. On false, lines and copies of earlier
// charges may already exist, so the caller has to roll back.
bool CInvoiceGenerator::AddChargeItems(const std::string& sClient, int64_t nFrom, int64_t nTo, int64_t nInvoice,
                                       bool bFinal, double dFactor, const std::string& sPercent, double& dTotal,
                                       bool bNoCarryOver, CApiError& error)
{
    // A separate error, since the test below goes by its number and the caller's error might
    // already hold an earlier one.
    CApiError lookup;
    const int nBillOn = GetClientBillOnDay(sClient, lookup);
    if (lookup.m_nNumber != 0) {
        error = lookup;
        return false;
    }
    const int64_t nNextDay = SetDayOfMonth(AddMonths(nTo, 1), nBillOn);
    // Counted before any copy is written. The copies are dated after nTo, so neither this count
    // nor the walk by id picks them up.
    const int nCount = CountPeriodCharges(sClient, nFrom, nTo, error);
    if (nCount < 0)
        return false;
    int64_t nLast = 0;
    for (int n = 0; n < nCount; ++n) {
        const int64_t nCharge = GetNextPeriodChargeId(sClient, nFrom, nTo, nLast, error);
        if (nCharge < 0)
            return false;
        if (nCharge == 0)
            break;  // fewer rows than counted: none is billed twice
        nLast = nCharge;
        int64_t nItemId = 0;
        double dAmount = 0;
        double dStoredQuantity = 0;
        std::string sRemark;
        int nItemNum = 0;
        std::string sName;
        std::string sUnit;
        int nChargeType = 0;
        if (!GetCharge(nCharge, nItemId, dAmount, dStoredQuantity, sRemark, error) ||
            !GetChargeItem(nItemId, nItemNum, sName, sUnit, nChargeType, error))
            return false;
        // The copy for the next period needs the amount with its stored sign. Were the negated
        // amount of a credit copied, the next invoice would turn it back into a charge.
        const double dStoredAmount = dAmount;
        std::string sText = sName;
        const bool bCredit = IsCreditItem(nItemNum);
        if (bCredit)
            dAmount = -dAmount;
        if ((bCredit || nItemNum == kChargeItemWithRemark) && !sRemark.empty())
            sText = sName + " (" + sRemark + " )";
        // The stored amount covers the whole quantity, so the line needs a unit price: 30 for 3
        // pieces becomes 3 at 10. A quantity of 0 marks a plain amount: 20 becomes quantity -1 at
        // price -20, whose product is 20 again, and AddInvoiceLine answers a negative quantity by
        // storing -price as the amount.
        double dQuantity = dStoredQuantity;
        double dPrice = dAmount;
        if (dStoredQuantity > 1) {
            dPrice = dAmount / dStoredQuantity;
        } else if (dStoredQuantity == 0) {
            dQuantity = -1;
            dPrice = -dAmount;
        }
        if (!AddInvoiceLine(nInvoice, nItemNum, kServiceTypeCharge, sText, sUnit, dQuantity, dPrice, error))
            return false;
        dTotal += dQuantity * dPrice;
        const bool bRecurring = nChargeType == kChargeTypeRecurring;
        if (dFactor != 1.0 && bRecurring) {
            // Takes back the part of the charge the period does not cover. At factor 0.5 a charge
            // of 100 gets an adjustment of -50; at 1.2 dAdjust is -20, so the line and the total
            // go up by 20.
            const double dAdjust = dQuantity * dPrice * (1 - dFactor);
            const std::string sAdjustText = CTranslatedLocalizedString("QVERR_ADJUSTMENT_FOR",
                                                                       CFormattableData(sPercent),
                                                                       CFormattableData(sText))
                                                .m_sText;
            if (!AddInvoiceLine(nInvoice, nItemNum, kServiceTypeAdjustment, sAdjustText, "", -1, dAdjust, error))
                return false;
            dTotal -= dAdjust;
        }
        if (bFinal || !bRecurring)
            continue;
        double dNextPrice = -1;
        int64_t nNextItemId = 0;
        if (!GetChargeItemPriceID(nItemNum, nNextDay, dNextPrice, nNextItemId, error)) {
            // A recurring charge that cannot be carried would be lost: the
            // invoice fails (and the failure is in the event log).
            LogApiError(error, sClient.c_str(), 0, "GetChargeItemPriceID");
            return false;
        }
        // The look-up comes before this test, so its failure stops the invoice even when nothing
        // would be carried. A price of 0 still counts as a price and the charge goes on.
        if (dNextPrice < 0 || bNoCarryOver)
            continue;
        const int32_t nNewCharge = GetQvDirector().getNextSysID(kSequenceCharge);
        if (nNewCharge <= 0) {
            error.SetError(-2, "GetNextSysID", static_cast<short>(sysdb::kDatabaseErrorType));
            return false;
        }
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO charges (charge_id, id, qvbox_snum, effective_date, item_num, quantity, amount, "
                        "remark) VALUES (:Charge, :Item, :Client, :Date, :ItemNum, CAST(:Qty AS double precision), "
                        "CAST(:Amount AS double precision), :Remark)";
        insert.SetLong(":Charge", nNewCharge);
        // The copy points to the item version found for the next period but keeps the stored
        // amount; dNextPrice only shows that there is such a version.
        insert.SetLong(":Item", nNextItemId);
        insert.SetString(":Client", sClient);
        // One second after the period, so the copy is outside BETWEEN for this invoice and open to
        // the next.
        insert.SetLong(":Date", nTo + 1);
        insert.SetLong(":ItemNum", nItemNum);
        invoicedb::SetExactDouble(insert, ":Qty", dStoredQuantity);
        invoicedb::SetExactDouble(insert, ":Amount", dStoredAmount);
        insert.SetString(":Remark", sRemark);
        if (!invoicedb::Execute(m_Database, insert, error))
            return false;
    }
    return true;
}

// Bills each add-on once at its item's price. No period factor is passed in, so add-ons are
// charged in full however short or long the period is, and nothing is copied forward. dTotal is
// added to.
bool CInvoiceGenerator::AddAddonCharges(const std::string& sClient, int64_t nFrom, int64_t nTo, int64_t nInvoice,
                                        double& dTotal, CApiError& error)
{
    const int nCount = CountPeriodAddons(sClient, nFrom, nTo, error);
    if (nCount < 0)
        return false;
    int64_t nLast = 0;
    for (int n = 0; n < nCount; ++n) {
        const int64_t nAddon = GetNextPeriodAddonId(sClient, nFrom, nTo, nLast, error);
        if (nAddon < 0)
            return false;
        if (nAddon == 0)
            break;
        nLast = nAddon;
        int64_t nItemId = 0;
        std::string sSerial;
        double dPrice = 0;
        int nAddonNum = 0;
        std::string sProduct;
        if (!GetAddon(nAddon, nItemId, sSerial, error) || !GetAddonItem(nItemId, dPrice, nAddonNum, sProduct, error))
            return false;
        if (!AddInvoiceLine(nInvoice, nAddonNum, kServiceTypeAddon, sProduct + " (" + sSerial + ")", "", 1, dPrice,
                            error))
            return false;
        dTotal += dPrice;
    }
    return true;
}

}  // namespace billing
