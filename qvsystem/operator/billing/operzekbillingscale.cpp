// The archiving billing scales and their options (ZekBillingScale,
// ZekBillingOption).
#include "qvsystem/operator/billing/operzekbillingscale.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/archivingadminmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/billing/setupquery.h"
#include "qvsystem/operator/operframe.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operzekbillingscale {

// Audit table numbers.
constexpr int kAuditScale = 19;
constexpr int kAuditOption = 23;
// The director's sequence of archiving scale ids.
constexpr int32_t kScaleIds = 20;

// Adding and changing take their scales from the request's items, while deleting and listing take
// a scale name from the header. OperOnZekBillingScale checks the message parts accordingly.
constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kChange = 2;
constexpr int kList = 3;

// The option operations have codes of their own: 0 and 1 mean something else here than in the
// scale operations above.
constexpr int kReplaceOptions = 0;
constexpr int kListOptions = 1;

// The audited columns shared by the delete, update and insert of an option. The first two identify
// the option, the other three are its values.
const std::vector<std::string> kOptionEntries = {"zek_scale_id", "max_amount", "base_price", "extra_price",
                                                 "extra_price_unit"};

// Whether a scale other than nExceptId (0: any) has the name: into bTaken;
// false with the database error.
bool IsNameTaken(ApiDatabase& database, const std::string& sName, int64_t nExceptId, bool& bTaken, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT zek_scale_id FROM zek_billing_scale WHERE zek_scale_name = :Name";
    query.SetString(":Name", sName);
    // The exclusion lets a scale keep its own name when it is changed. Text and binding are added
    // together, so the statement has no :ID without a value.
    if (nExceptId != 0) {
        query.m_sSQL += " AND zek_scale_id != :ID";
        query.SetLong(":ID", nExceptId);
    }
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows)
        return false;
    // The first row decides, as it doesn't matter how many other scales bear the name. On a failed
    // query bTaken keeps the caller's value, so it may be read only after a return of true.
    bTaken = rows->Next() == 0;
    return true;
}

// Binds the values that adding and changing have in common. The placeholder names must match the
// column lists of both callers. The id is left to them, since the insert calls it :ScaleID and the
// update's condition :ID.
void BindScale(ApiPreparedStatement& statement, const ZekBillingScaleList& item)
{
    statement.SetString(":Name", item.m_sZekScaleName);
    statement.SetLong(":Type", item.m_nInvoiceMethod);
    statement.SetLong(":Method", item.m_nCalculateMethon);
}

// The caller must hold ScaleChangesMutex(), or another request could take the name between check
// and insert. The items are stored one by one: after a failure the earlier ones stay, and of two
// items with the same name the second is refused because it finds the first one's row.
void AddScales(ApiDatabase& database, const std::string& sUser, const ApiItems<ZekBillingScaleList>& wanted,
               CApiError& error)
{
    for (const ZekBillingScaleList& item : wanted) {
        bool bTaken = false;
        if (!IsNameTaken(database, item.m_sZekScaleName, 0, bTaken, error))
            return;
        if (bTaken) {
            operframe::SetKeyFailure(error, "QVERR_SCALE_WITH_SAME_NAME_EXISTS");
            return;
        }
        // The id is drawn only once the name is known to be free, so a refused item uses up none.
        // As ids of 0 or less are refused, 0 can stand for \"no scale\" elsewhere.
        const int32_t nScaleId = GetQvDirector().getNextSysID(kScaleIds);
        if (nScaleId <= 0) {
            operframe::SetKeyFailure(error, "QVERR_BILLING_SCALE_ID_UNAVAILABLE");
            return;
        }
        ApiPreparedStatement values;
        BindScale(values, item);
        values.SetLong(":ScaleID", nScaleId);
        if (!g_sAuditManager.AuditedInsert(error, sUser, values, kAuditScale,
                                           {{"zek_scale_id", ":ScaleID"},
                                            {"zek_scale_name", ":Name"},
                                            {"invoice_method", ":Type"},
                                            {"calculate_methon", ":Method"}},
                                           {"zek_scale_id", "zek_scale_name"}))
            return;
    }
}

// The scale is known by its name only, so one bound :Name serves all three steps: the search for
// boxes that use the scale, the delete of its options and the delete of the scale itself.
void DeleteScale(ApiDatabase& database, const std::string& sUser, const std::string& sName, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "SELECT box_id FROM qvbox b, zek_billing_scale s WHERE s.zek_scale_name = :Name AND "
                       "b.zek_scale_id = s.zek_scale_id";
    statement.SetString(":Name", sName);
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, statement, error);
    if (!rows)
        return;
    // A single box with this scale is enough to refuse the delete, and nothing has been changed by
    // then.
    if (rows->Next() == 0) {
        operframe::SetKeyFailure(error, "QVERR_CANNOT_DELETE_USED_BILL_SCALE_CLIENT");
        return;
    }
    // The result set is released before the statement it came from gets a new text and the
    // connection runs the next command.
    rows.reset();
    // The options go first, without audit rows; a failed delete of the scale
    // then leaves them deleted.
    statement.m_sSQL = "DELETE FROM zek_billing_option WHERE zek_scale_id = (SELECT zek_scale_id FROM "
                       "zek_billing_scale WHERE zek_scale_name = :Name)";
    // The subselect finds the scale id through the scale's row, so this must run while that row
    // still exists. A failure ends the delete here, so the scale isn't removed while its options
    // remain.
    if (!sysdb::Execute(database, statement, error))
        return;
    // For an audited delete the statement holds only the condition, not a whole SQL command; the
    // table follows from the audit table number.
    statement.m_sSQL = "zek_scale_name = :Name";
    g_sAuditManager.AuditedDelete(error, sUser, statement, kAuditScale, {"zek_scale_id", "zek_scale_name"});
}

// Changes the scales one by one under the caller's lock, each checked against the names left by
// the items before it. Scales 3 \"A\" and 4 \"B\" can't swap names in one request: the item (3,
// \"B\") meets scale 4 and ends the loop. Earlier items keep their changes.
void ChangeScales(ApiDatabase& database, const std::string& sUser, const ApiItems<ZekBillingScaleList>& wanted,
                  CApiError& error)
{
    for (const ZekBillingScaleList& item : wanted) {
        bool bTaken = false;
        // IsNameTaken reads 0 as \"exclude nothing\" and drops its id clause; passing -1 for an
        // item without id keeps the clause in the query.
        if (!IsNameTaken(database, item.m_sZekScaleName, item.m_nZekScaleId == 0 ? -1 : item.m_nZekScaleId, bTaken,
                         error))
            return;
        if (bTaken) {
            operframe::SetKeyFailure(error, "QVERR_SCALE_WITH_SAME_NAME_EXISTS");
            return;
        }
        ApiPreparedStatement condition;
        condition.m_sSQL = "zek_scale_id = :ID";
        condition.SetLong(":ID", item.m_nZekScaleId);
        // The condition's statement carries the new values too: :ID selects the row, and :Name,
        // :Type and :Method feed the column list of the update.
        BindScale(condition, item);
        if (!g_sAuditManager.AuditedUpdate(
                error, sUser, condition, kAuditScale,
                {{"zek_scale_name", ":Name"}, {"invoice_method", ":Type"}, {"calculate_methon", ":Method"}},
                {"zek_scale_id", "zek_scale_name", "invoice_method", "calculate_methon"}))
            return;
    }
}

void ListScales(ApiDatabase& database, const std::string& sName, ApiItems<ZekBillingScaleList>& items,
                CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT zek_scale_id, zek_scale_name, invoice_method, calculate_methon FROM zek_billing_scale";
    // An empty name lists every scale; otherwise the name must match as a whole, not as a pattern.
    if (!sName.empty()) {
        query.m_sSQL += " WHERE zek_scale_name = :Name";
        query.SetString(":Name", sName);
    }
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    // A failed query gives no result set, so the loop is skipped and the answer stays as it was,
    // with the error filled by the query.
    while (rows && rows->Next() == 0) {
        ZekBillingScaleList item;
        item.m_nZekScaleId = sysdb::ColumnLong(*rows, 0);
        item.m_sZekScaleName = sysdb::ColumnText(*rows, 1);
        item.m_nInvoiceMethod = sysdb::ColumnLong(*rows, 2);
        item.m_nCalculateMethon = static_cast<int32_t>(sysdb::ColumnLong(*rows, 3));
        items.push_back(item);
    }
}

// ---- options

// Whether an item's values differ from the stored option's (a NaN price
// always differs).
bool Differs(const ZekBillingOptionList& stored, const ZekBillingOptionList& item)
{
    // Prices are compared exactly, without a tolerance, so the smallest difference leads to an
    // update and its audit row. The maximum amount isn't compared because the caller pairs options
    // by it.
    return !(stored.m_dBasePrice == item.m_dBasePrice) || !(stored.m_dExtraPrice == item.m_dExtraPrice) ||
           stored.m_nExtraPriceUnit != item.m_nExtraPriceUnit;
}

// The scale id comes from the caller, who looked it up by name; the id inside the item is ignored,
// so a request can't reach the options of another scale through it.
void BindOption(ApiPreparedStatement& statement, int64_t nScaleId, const ZekBillingOptionList& item)
{
    statement.SetLong(":ID", nScaleId);
    statement.SetLong(":MaxAmount", item.m_nMaxAmount);
    statement.SetDouble(":Price", item.m_dBasePrice);
    statement.SetDouble(":Extra", item.m_dExtraPrice);
    statement.SetLong(":Unit", item.m_nExtraPriceUnit);
}

// Makes the options of scale nScaleId equal to the wanted ones: the
// removals, the changes, the additions, each pass ending at its first
// failure and the next one still run (the error of the last failure is
// answered; each audited change takes effect by itself).
void ReplaceOptions(ApiDatabase& database, const std::string& sUser, int64_t nScaleId,
                    const ApiItems<ZekBillingOptionList>& wanted, CApiError& error)
{
    // The stored options are read first, and a failure here ends the call before anything is
    // written. Example: stored amounts 100, 200 and 300, wanted 100 unchanged, 200 with a new
    // price and 400. Then 300 is removed, 200 is changed, 400 is added, and 100 causes no write.
    // An empty wanted list removes all options of the scale.
    ApiItems<ZekBillingOptionList> current;
    if (!ListZekBillingOptions(database, error, current, nScaleId))
        return;
    // A working copy of the wanted options: each one that finds its stored partner is taken out,
    // so what is left after the loop are the additions.
    std::vector<ZekBillingOptionList> remaining(wanted.begin(), wanted.end());
    std::vector<ZekBillingOptionList> removed;
    std::vector<ZekBillingOptionList> changed;
    for (const ZekBillingOptionList& stored : current) {
        auto match = remaining.begin();
        // The maximum amount is the key of an option within its scale. The search takes the first
        // wanted item with that amount; a second one with the same amount stays in the list and
        // goes to the additions.
        while (match != remaining.end() && match->m_nMaxAmount != stored.m_nMaxAmount)
            ++match;
        if (match == remaining.end()) {
            removed.push_back(stored);
            continue;
        }
        // The wanted option is kept, not the stored one, as the update writes its values. This
        // copy must be made before the erase below, which invalidates the iterator.
        if (Differs(stored, *match))
            changed.push_back(*match);
        remaining.erase(match);
    }
    for (const ZekBillingOptionList& option : removed) {
        ApiPreparedStatement condition;
        condition.m_sSQL = "zek_scale_id = :ID and max_amount=:MaxAmount";
        BindOption(condition, nScaleId, option);
        // This leaves only the removal pass; a return would also skip the changes and additions,
        // which are still tried after a failed removal.
        if (!g_sAuditManager.AuditedDelete(error, sUser, condition, kAuditOption, kOptionEntries))
            break;
    }
    for (const ZekBillingOptionList& option : changed) {
        ApiPreparedStatement condition;
        condition.m_sSQL = "zek_scale_id = :ID and max_amount=:MaxAmount";
        BindOption(condition, nScaleId, option);
        // The maximum amount is part of the condition and not of the written columns. Moving an
        // option from 200 to 250 is therefore never an update: 200 is removed and 250 is added
        // with the full set of values.
        if (!g_sAuditManager.AuditedUpdate(
                error, sUser, condition, kAuditOption,
                {{"base_price", ":Price"}, {"extra_price", ":Extra"}, {"extra_price_unit", ":Unit"}},
                kOptionEntries))
            break;
    }
    // The additions come last, when the rows that are no longer wanted have had their delete.
    for (const ZekBillingOptionList& option : remaining) {
        ApiPreparedStatement values;
        BindOption(values, nScaleId, option);
        if (!g_sAuditManager.AuditedInsert(error, sUser, values, kAuditOption,
                                           {{"zek_scale_id", ":ID"},
                                            {"max_amount", ":MaxAmount"},
                                            {"base_price", ":Price"},
                                            {"extra_price", ":Extra"},
                                            {"extra_price_unit", ":Unit"}},
                                           kOptionEntries))
            break;
    }
}

}  // namespace operzekbillingscale

// Serves both the list operation and ReplaceOptions, which compares the result with the wanted
// options. Rows are appended without clearing items, so ReplaceOptions passes an empty list. A
// scale without options gives true and adds nothing; false means that the query failed. The rows
// have no set order.
bool ListZekBillingOptions(ApiDatabase& database, CApiError& error, ApiItems<ZekBillingOptionList>& items,
                           int64_t nScaleId)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT zek_scale_id, max_amount, base_price, extra_price, extra_price_unit FROM "
                   "zek_billing_option WHERE zek_scale_id = :ID";
    query.SetLong(":ID", nScaleId);
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        ZekBillingOptionList item;
        item.m_nZekScaleId = sysdb::ColumnLong(*rows, 0);
        item.m_nMaxAmount = sysdb::ColumnLong(*rows, 1);
        item.m_dBasePrice = sysdb::ColumnDouble(*rows, 2);
        item.m_dExtraPrice = sysdb::ColumnDouble(*rows, 3);
        item.m_nExtraPriceUnit = sysdb::ColumnLong(*rows, 4);
        items.push_back(item);
    }
    return true;
}

int OperOnZekBillingScale(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation)
{
    namespace zek = operzekbillingscale;
    CApiError& error = pResponse->m_Error;
    if (nOperation != zek::kAdd && nOperation != zek::kDelete && nOperation != zek::kChange &&
        nOperation != zek::kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const ZekBillingScaleReq* pHeader = MessageHeader<ZekBillingScaleReq>(pRequest);
    const ApiItems<ZekBillingScaleList>* pWanted = MessageItems<ZekBillingScaleList>(pRequest);
    ApiItems<ZekBillingScaleList>* pItems = MessageItems<ZekBillingScaleList>(pResponse);
    // Deleting and listing read the name from the header, adding and changing read the items. Only
    // the part an operation uses is required, so its pointer isn't null in the switch below.
    const bool bNeedsHeader = nOperation == zek::kDelete || nOperation == zek::kList;
    if (pItems == nullptr || (bNeedsHeader && pHeader == nullptr) || (!bNeedsHeader && pWanted == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    // The lock object is created unlocked so that listing can go without it, while the changes
    // hold it until the function returns. It must be taken before the switch, because the helpers
    // check names and write without locking themselves.
    std::unique_lock<std::mutex> lock(billingsetup::ScaleChangesMutex(), std::defer_lock);
    if (nOperation != zek::kList)
        lock.lock();
    switch (nOperation) {
    case zek::kAdd:
        zek::AddScales(*pDatabase, sUser, *pWanted, error);
        break;
    case zek::kDelete:
        zek::DeleteScale(*pDatabase, sUser, pHeader->m_sZekScaleName, error);
        break;
    case zek::kChange:
        zek::ChangeScales(*pDatabase, sUser, *pWanted, error);
        break;
    default:
        zek::ListScales(*pDatabase, pHeader->m_sZekScaleName, *pItems, error);
        break;
    }
    return 0;
}

int OperOnZekBillingOption(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                           Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    namespace zek = operzekbillingscale;
    CApiError& error = pResponse->m_Error;
    if (nOperation != zek::kReplaceOptions && nOperation != zek::kListOptions) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const ZekBillingOptionReq* pHeader = MessageHeader<ZekBillingOptionReq>(pRequest);
    const ApiItems<ZekBillingOptionList>* pWanted = MessageItems<ZekBillingOptionList>(pRequest);
    ApiItems<ZekBillingOptionList>* pItems = MessageItems<ZekBillingOptionList>(pResponse);
    // Both operations find the scale by the header's name, so the header is always required; the
    // wanted items matter only when replacing.
    if (pItems == nullptr || pHeader == nullptr || (nOperation == zek::kReplaceOptions && pWanted == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    std::unique_lock<std::mutex> lock(billingsetup::ScaleChangesMutex(), std::defer_lock);
    // The lock is taken before the name is turned into an id. OperOnZekBillingScale changes scales
    // under the same mutex, so the scale can't be renamed or deleted by it before its options are
    // written.
    if (nOperation == zek::kReplaceOptions)
        lock.lock();
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT zek_scale_id FROM zek_billing_scale WHERE zek_scale_name = :Name";
    query.SetString(":Name", pHeader->m_sZekScaleName);
    int64_t nScaleId = 0;
    // Count is used here to read a single number from the first column, which in this query is the
    // scale's id and not a number of rows.
    if (!billingsetup::Count(*pDatabase, query, nScaleId, error))
        return 0;
    // Listing queries with the id as it was read. Replacing goes ahead only with an id above 0,
    // the range AddScales gives out, so no options are written under id 0.
    if (nOperation == zek::kListOptions)
        ListZekBillingOptions(*pDatabase, error, *pItems, nScaleId);
    else if (nScaleId > 0)
        zek::ReplaceOptions(*pDatabase, sUser, nScaleId, *pWanted, error);
    return 0;
}
