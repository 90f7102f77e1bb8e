// The charge catalogue and the charges (ChargeItem, ChargeDetails).
#include "qvsystem/operator/billing/operchargeitems.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/billingtablemessages.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"
#include "util/datetime.h"

// Serves two operator messages that add, delete, update or list rows of charge_items and charges.
// Both entry functions go through RunOperation, which checks the request, gets the connection and
// hands the items to a small function that picks the change, or the header to the list function.
// Lists and checks read through RunQuery on that connection, while changes go to g_sAuditManager,
// which is not given the connection. Charge changes must first pass CheckAgainstLastInvoice;
// catalogue requests run one at a time under this mutex, because a new item number is read first
// and inserted later.
std::mutex g_muxChargeItUpd;

// A named namespace: the unity build joins this file with other bodies.
namespace operchargeitems {

// The codes arrive as nOperation and must stay one unbroken range: RunOperation accepts them by
// the two ends, kAdd and kList, and the change functions treat whatever is neither kAdd nor
// kDelete as an update.
constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kUpdate = 2;
constexpr int kList = 3;
// Numbers of the audit table list.
constexpr int kChargeItemsTable = 4;
constexpr int kChargesTable = 5;
// The director's sequence of charge ids.
constexpr int32_t kChargeIdSequence = 12;
// Charge-type filters of the list.
constexpr int32_t kAnyChargeType = -1;
// Travels in the same header field as a real charge type but selects by item number, so ListItems
// has to test it before it compares the charge_type column.
constexpr int32_t kMediaServiceItems = -999;

// The returned pointer owns the result set. Null means the query failed and error is already
// filled, so callers simply return; a query without rows is a separate case, which they find with
// Next().
std::unique_ptr<ApiResultSet> RunQuery(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// ---- ChargeItem

// The next free item number: one above the highest, at least 171.
bool NextFreeItemNumber(ApiDatabase& database, int64_t& nNext, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = " select max ( item_num ) from charge_items ";
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return false;
    // Next() returns 0 when it has moved to a row, here and in the other loops. Without a row the
    // highest number counts as 0.
    const int64_t nHighest = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    // A highest number of 40 gives 41, which is below 171, so the result is 171; a highest number
    // of 205 gives 206. New numbers therefore never fall into the system range.
    nNext = nHighest + 1 < kFirstCustomChargeItem ? kFirstCustomChargeItem : nHighest + 1;
    return true;
}

// Needs g_muxChargeItUpd held by the caller: the free number is read once, before the loop, and
// counted up in memory, so a second addition running in between could pick the same numbers.
void AddItems(ApiDatabase& database, const std::string& sUser, const ApiItems<ChargeItemList>& items,
              CApiError& error)
{
    if (items.empty())
        return;
    int64_t nNext = 0;
    if (!NextFreeItemNumber(database, nNext, error))
        return;
    for (const ChargeItemList& item : items) {
        // Only items without a number use up the counter. With nNext at 206, items numbered 0, 180
        // and 0 are stored as 206, 180 and 207. A number the item brings is stored as it is, which
        // lets a new dated row be added to an existing item.
        const int64_t nItem = item.m_nItemNum != 0 ? item.m_nItemNum : nNext++;
        ApiPreparedStatement values;
        values.SetString(":chargeName", RecordFieldText(item.m_szItemName));
        values.SetLong(":ItemNum", nItem);
        values.SetLong(":ChargeType", item.m_nChargeType);
        values.SetLong(":PriceType", item.m_nPriceType);
        values.SetDouble(":PriceVal", item.m_dPrice);
        values.SetString(":ChargeUnitVal", RecordFieldText(item.m_szChargeUnit));
        // A date of 1000 is stored as 999. ListItems takes rows dated at or before its reference
        // time, so the row is already in force at 999 and certainly at 1000. UpdateItems subtracts
        // the same second; the two must stay alike.
        values.SetTime(":Date", static_cast<long>(item.m_nEffectiveDate - 1));
        values.SetString(":Short", RecordFieldText(item.m_szUnitShort));
        // The pairs join a column to the name of a bound value, so each name here has to match one
        // set above. The last list holds column names only and goes to the audit manager.
        if (!g_sAuditManager.AuditedInsert(error, sUser, values, kChargeItemsTable,
                                           {{"item_name", ":chargeName"},
                                            {"item_num", ":ItemNum"},
                                            {"charge_type", ":ChargeType"},
                                            {"price_type", ":PriceType"},
                                            {"price", ":PriceVal"},
                                            {"charge_unit", ":ChargeUnitVal"},
                                            {"effective_date", ":Date"},
                                            {"c_u", ":Short"}},
                                           {"item_num", "effective_date", "item_name", "price"}))
            return;
    }
}

// Whether any of the rows is a system item, by the stored item numbers.
bool AnySystemItem(ApiDatabase& database, const ApiItems<ChargeItemList>& items, bool& bSystem, CApiError& error)
{
    // The answer is in bSystem, while the return value only says whether the queries ran. A caller
    // must test the return value first, since bSystem is still false when a query fails.
    bSystem = false;
    for (const ChargeItemList& item : items) {
        ApiPreparedStatement query;
        // The number comes from the table and not from the request, so a client that sends a wrong
        // m_nItemNum with the id of a system row cannot get past the check. An id without a row
        // adds nothing to the answer.
        query.m_sSQL = "SELECT item_num FROM charge_items WHERE id = :ID";
        query.SetLong(":ID", item.m_nId);
        std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
        if (!rows)
            return false;
        while (rows->Next() == 0)
            if (sysdb::ColumnLong(*rows, 0) < kFirstCustomChargeItem)
                bSystem = true;
        // One system item is enough to refuse the request, so the remaining rows need no query.
        if (bSystem)
            return true;
    }
    return true;
}

// Works in two passes over the items: the whole list is checked before the first delete. Checking
// inside the delete loop would leave the earlier rows deleted when a later one turns out to be a
// system item.
void DeleteItems(ApiDatabase& database, const std::string& sUser, const ApiItems<ChargeItemList>& items,
                 CApiError& error)
{
    bool bSystem = false;
    if (!AnySystemItem(database, items, bSystem, error))
        return;
    if (bSystem) {
        operframe::SetKeyFailure(error, "RODOZIRIZ_DELETE_SYSTEM_CHARGE_ERR");
        return;
    }
    for (const ChargeItemList& item : items) {
        ApiPreparedStatement condition;
        condition.m_sSQL = "id = :ID";
        condition.SetLong(":ID", item.m_nId);
        if (!g_sAuditManager.AuditedDelete(error, sUser, condition, kChargeItemsTable,
                                           {"item_num", "effective_date", "item_name", "price"}))
            return;
    }
}

// Changes price, units and date of the row with the given id. Name, item number, charge type and
// price type are not written, so differing values for them in the request have no effect.
void UpdateItems(const std::string& sUser, const ApiItems<ChargeItemList>& items, CApiError& error)
{
    for (const ChargeItemList& item : items) {
        ApiPreparedStatement condition;
        // The text is only the condition that finds the row, but the same object also carries the
        // new values, which the column pairs below refer to by name.
        condition.m_sSQL = "id = :ID";
        condition.SetLong(":ID", item.m_nId);
        condition.SetDouble(":price", item.m_dPrice);
        condition.SetString(":cunit", RecordFieldText(item.m_szChargeUnit));
        condition.SetString(":cshort", RecordFieldText(item.m_szUnitShort));
        condition.SetTime(":dateValue", static_cast<long>(item.m_nEffectiveDate - 1));
        if (!g_sAuditManager.AuditedUpdate(
                error, sUser, condition, kChargeItemsTable,
                {{"price", ":price"}, {"charge_unit", ":cunit"}, {"c_u", ":cshort"}, {"effective_date", ":dateValue"}},
                {"item_name", "effective_date", "price", "charge_unit", "c_u"}))
            return;
    }
}

// Builds the statement piece by piece, and binds a value only in the branch that adds its
// placeholder. The text and the bound values must be changed together.
void ListItems(ApiDatabase& database, const ChargeItemReq& header, ApiItems<ChargeItemList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "select item_name , item_num , charge_type , price_type, price , charge_unit , effective_date, id , "
                   "c_u  from charge_items c where item_num>0 ";
    if (header.m_nAllVersions == 0) {
        // Picks the newest row of each item that is not later than the reference time. With rows
        // dated 100, 200 and 300 and a reference time of 250, the row of 200 is listed. An item
        // whose rows are all later has no maximum and drops out. The unqualified effective_date
        // inside the subquery belongs to i, not to c.
        query.m_sSQL += " and effective_date = (select MAX(effective_date) from charge_items i where i.item_num = "
                        "c.item_num and effective_date <= :DateValue ) ";
        query.SetTime(":DateValue", static_cast<long>(header.m_nDate != 0 ? header.m_nDate : GetCurrentTimeNormalized()));
    }
    if (header.m_nChargeType == kMediaServiceItems) {
        // The bounds are exclusive, which gives items 20 to 29. The stored charge type plays no
        // part in this case.
        query.m_sSQL += "and item_num > 19 and item_num < 30 ";
    } else if (header.m_nChargeType != kAnyChargeType) {
        query.m_sSQL += "and Charge_type = :d2 ";
        query.SetLong(":d2", header.m_nChargeType);
    }
    // When all versions are listed, the rows of one item stand together, oldest first.
    query.m_sSQL += "order by item_num, effective_date ";
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        // The columns are read by position, so the order in the select text and the indexes below
        // have to change together; c_u is last, at 8.
        ChargeItemList item;
        CopyRecordText(item.m_szItemName, sysdb::ColumnText(*rows, 0));
        item.m_nItemNum = sysdb::ColumnLong(*rows, 1);
        item.m_nChargeType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
        item.m_nPriceType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 3));
        item.m_dPrice = sysdb::ColumnDouble(*rows, 4);
        CopyRecordText(item.m_szChargeUnit, sysdb::ColumnText(*rows, 5));
        item.m_nEffectiveDate = sysdb::ColumnLong(*rows, 6);
        item.m_nId = sysdb::ColumnLong(*rows, 7);
        CopyRecordText(item.m_szUnitShort, sysdb::ColumnText(*rows, 8));
        items.push_back(std::move(item));
    }
}

// ---- ChargeDetails

// The client and date a charge change is checked with: the new one, and for
// a stored charge also the stored one.
struct InvoiceCheck {
    std::string sSerial;
    int64_t nDate;
};

// The stored client and date of the charge; false without such a charge.
bool StoredCharge(ApiDatabase& database, int64_t nChargeId, InvoiceCheck& stored, bool& bFound, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT qvbox_snum, effective_date FROM charges WHERE charge_id = :ChargeId";
    query.SetLong(":ChargeId", nChargeId);
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return false;
    // A missing charge is not a failure: the return value is false only when the query fails, and
    // bFound tells whether the charge exists. The stored pair is left untouched without a row.
    bFound = rows->Next() == 0;
    if (bFound)
        stored = {sysdb::ColumnText(*rows, 0), sysdb::ColumnLong(*rows, 1)};
    return true;
}

// The checks of the items of an operation: false with the error filled when
// one of them lies before its client's last invoice or names no client.
bool CheckAgainstLastInvoice(ApiDatabase& database, int nOperation, const ApiItems<ChargeDetailsList>& items,
                             CApiError& error)
{
    // Client and date pairs are collected for the whole request first and compared afterwards, so
    // every item has passed before the caller writes anything.
    std::vector<InvoiceCheck> checks;
    for (const ChargeDetailsList& item : items) {
        if (nOperation != kAdd) {
            InvoiceCheck stored;
            bool bFound = false;
            if (!StoredCharge(database, item.m_nChargeId, stored, bFound, error))
                return false;
            // The serial comes from the stored charge, not from the request, since UpdateCharges
            // never moves a charge to another client.
            if (bFound) {
                checks.push_back(stored);
                // An update needs both dates checked. With a last invoice at 1000, moving a charge
                // from 900 to 1200 fails on the stored date, and moving one from 1200 to 900 fails
                // on the new one.
                if (nOperation == kUpdate)
                    checks.push_back({stored.sSerial, item.m_nEffectiveDate});
            } else if (nOperation == kUpdate) {
                // Without a stored charge, an update is still checked with the serial and date of
                // the request. A delete of an unknown charge id adds no check and goes on to the
                // delete.
                checks.push_back({RecordFieldText(item.m_szBoxSerial), item.m_nEffectiveDate});
            }
            // Must agree with DeleteCharge, which takes the front item alone. Checking the others
            // could refuse a request because of charges it would not touch.
            if (nOperation == kDelete)
                break;  // only the first item's charge is deleted
        } else {
            checks.push_back({RecordFieldText(item.m_szBoxSerial), item.m_nEffectiveDate});
        }
    }
    for (const InvoiceCheck& check : checks) {
        int64_t nLastInvoice = 0;
        if (!ReadClientLastInvoice(database, check.sSerial, nLastInvoice, error))
            return false;
        // A date equal to the last invoice time passes; only an earlier one is refused.
        if (check.nDate < nLastInvoice) {
            operframe::SetKeyFailure(error, "RODOZIRIZ_BEFORE_LAST_INVOICE_ERR");
            return false;
        }
    }
    return true;
}

// Column names handed to the audit manager for inserts and deletes of charges. UpdateCharges
// passes its own list, which has effective_date in place of id.
const std::vector<std::string> kChargeEntries = {"charge_id", "id", "item_num", "qvbox_snum", "amount", "quantity"};

void AddCharges(const std::string& sUser, const ApiItems<ChargeDetailsList>& items, CApiError& error)
{
    for (const ChargeDetailsList& item : items) {
        // Drawn inside the loop, so each charge gets its own id; the m_nChargeId of the request is
        // not used here. A result of 0 or less counts as failure and ends the operation, while
        // charges inserted earlier in the loop stay.
        const int32_t nChargeId = GetQvDirector().getNextSysID(kChargeIdSequence);
        if (nChargeId <= 0) {
            operframe::SetKeyFailure(error, "QVERR_NO_CHARGE_ID");
            return;
        }
        ApiPreparedStatement values;
        values.SetLong(":ChargeID", nChargeId);
        values.SetDouble(":Amount", item.m_dAmount);
        // Stored unchanged, without the second that the catalogue dates lose, so it is the same
        // value CheckAgainstLastInvoice compared.
        values.SetTime(":Date", static_cast<long>(item.m_nEffectiveDate));
        values.SetString(":remark", RecordFieldText(item.m_szRemark));
        values.SetString(":QVBoxNumber", RecordFieldText(item.m_szBoxSerial));
        values.SetLong(":itemNum", item.m_nItemNum);
        values.SetLong(":Quantity", item.m_nQuantity);
        values.SetLong(":ID", item.m_nId);
        if (!g_sAuditManager.AuditedInsert(error, sUser, values, kChargesTable,
                                           {{"charge_id", ":ChargeID"},
                                            {"amount", ":Amount"},
                                            {"effective_date", ":Date"},
                                            {"remark", ":remark"},
                                            {"qvbox_snum", ":QVBoxNumber"},
                                            {"item_num", ":itemNum"},
                                            {"quantity", ":Quantity"},
                                            {"id", ":ID"}},
                                           kChargeEntries))
            return;
    }
}

// The empty test protects front(), which is undefined on an empty list. RunOperation already
// returns for an empty list, but this function does not depend on it.
void DeleteCharge(const std::string& sUser, const ApiItems<ChargeDetailsList>& items, CApiError& error)
{
    if (items.empty())
        return;
    ApiPreparedStatement condition;
    condition.m_sSQL = "charge_id = :ChargeId ";
    condition.SetLong(":ChargeId", items.front().m_nChargeId);
    g_sAuditManager.AuditedDelete(error, sUser, condition, kChargesTable, kChargeEntries);
}

// Finds each charge by its charge id and leaves qvbox_snum as stored. An audited update that fails
// ends the loop, and the items after it are not tried.
void UpdateCharges(const std::string& sUser, const ApiItems<ChargeDetailsList>& items, CApiError& error)
{
    for (const ChargeDetailsList& item : items) {
        ApiPreparedStatement condition;
        condition.m_sSQL = "charge_id = :Charge_Id";
        condition.SetLong(":Charge_Id", item.m_nChargeId);
        condition.SetTime(":Date", static_cast<long>(item.m_nEffectiveDate));
        condition.SetLong(":itemNum", item.m_nItemNum);
        condition.SetLong(":Quantity", item.m_nQuantity);
        condition.SetDouble(":Amount", item.m_dAmount);
        condition.SetString(":Remark", RecordFieldText(item.m_szRemark));
        if (!g_sAuditManager.AuditedUpdate(error, sUser, condition, kChargesTable,
                                           {{"effective_date", ":Date"},
                                            {"item_num", ":itemNum"},
                                            {"quantity", ":Quantity"},
                                            {"amount", ":Amount"},
                                            {"remark", ":Remark"}},
                                           {"charge_id", "item_num", "qvbox_snum", "effective_date", "quantity",
                                            "amount"}))
            return;
    }
}

void ListCharges(ApiDatabase& database, const ChargeDetailsReq& header, ApiItems<ChargeDetailsList>& items,
                 CApiError& error)
{
    ApiPreparedStatement query;
    // The join with qvbox supplies last_invoice for the flag in the last column: with a last
    // invoice at 1000, a charge of 1001 gives 0 and one of 1000 gives 1. A serial missing from
    // qvbox gives an empty list, not an error.
    query.m_sSQL = "select amount, effective_date, remark, item_num, quantity, charge_id, id, c.qvbox_snum, case when "
                   "effective_date > last_invoice then 0 else 1 end from charges c , qvbox d where c.qvbox_snum = "
                   "d.qvbox_snum  and c.qvbox_snum =:qvboxNumber";
    query.SetString(":qvboxNumber", RecordFieldText(header.m_szBoxSerial));
    if (header.m_nItemNum != 0) {
        query.m_sSQL += " and item_num = :ItemNum";
        query.SetLong(":ItemNum", header.m_nItemNum);
    }
    if (header.m_nFromDate > 0) {
        query.m_sSQL += " and effective_date >=:fromDate ";
        // Both limits are widened to the edge of their day, so the same moment sent as from and to
        // date covers that whole day.
        query.SetTime(":fromDate", static_cast<long>(GetPeriodBoundary(PeriodUnitDay, true, header.m_nFromDate)));
    }
    if (header.m_nToDate > 0) {
        query.m_sSQL += " and effective_date <= :toDate ";
        query.SetTime(":toDate", static_cast<long>(GetPeriodBoundary(PeriodUnitDay, false, header.m_nToDate)));
    }
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        ChargeDetailsList item;
        item.m_dAmount = sysdb::ColumnDouble(*rows, 0);
        item.m_nEffectiveDate = sysdb::ColumnLong(*rows, 1);
        CopyRecordText(item.m_szRemark, sysdb::ColumnText(*rows, 2));
        item.m_nItemNum = sysdb::ColumnLong(*rows, 3);
        // Read as a double and rounded to the nearest whole number, halves away from zero: 2.9999
        // becomes 3, where a plain cast would give 2.
        item.m_nQuantity = static_cast<int32_t>(std::llround(sysdb::ColumnDouble(*rows, 4)));
        item.m_nChargeId = sysdb::ColumnLong(*rows, 5);
        item.m_nId = sysdb::ColumnLong(*rows, 6);
        CopyRecordText(item.m_szBoxSerial, sysdb::ColumnText(*rows, 7));
        item.m_nInvoiced = static_cast<int32_t>(sysdb::ColumnLong(*rows, 8));
        items.push_back(std::move(item));
    }
}

// Runs one operation of either message: the changes with the request's
// items (missing: "QVERR_MISSING_PARAMETER"), the list with its header.
template <class Header, class List, class ChangeFn, class ListFn>
void RunOperation(Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                  int nOperation, ChangeFn change, ListFn list)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation < kAdd || nOperation > kList) {
        operframe::SetInvalidOperation(error);
        return;
    }
    const Header* pHeader = MessageHeader<Header>(pRequest);
    const ApiItems<List>* pWanted = MessageItems<List>(pRequest);
    ApiItems<List>* pAnswer = MessageItems<List>(pResponse);
    // What must be present depends on the operation: a list needs the header, a change needs the
    // item list. The response needs its item list in both cases, although only a list fills it.
    if (pAnswer == nullptr || (nOperation == kList ? pHeader == nullptr : pWanted == nullptr)) {
        operframe::SetMissingParameter(error);
        return;
    }
    // Returns with no error and before a connection is asked for. A list operation goes on,
    // because it does not read the request's items.
    if (nOperation != kList && pWanted->empty())
        return;
    // Lives until the function ends, so the connection it gave stays available through the whole
    // call of list or change.
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    if (nOperation == kList)
        list(*pDatabase, *pHeader, *pAnswer, error);
    else
        change(*pDatabase, operframe::OperatorUser(pDispatcher), nOperation, *pWanted, error);
}

} // namespace operchargeitems

// Stands outside the namespace because the header declares it for other callers too. Inside,
// CheckAgainstLastInvoice calls it for each client and date pair. The unknown serial goes into the
// error along with the key.
bool ReadClientLastInvoice(ApiDatabase& database, const std::string& sSerial, int64_t& nLastInvoice, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "select last_invoice from qvbox where  qvbox_snum = :Qvbox_snum ";
    query.SetString(":Qvbox_snum", sSerial);
    std::unique_ptr<ApiResultSet> rows = operchargeitems::RunQuery(database, query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        operframe::SetKeyFailure(error, "QVERR_FAILED_TO_GET_QVBOX_INFO", sSerial);
        return false;
    }
    nLastInvoice = sysdb::ColumnLong(*rows, 0);
    return true;
}

int OperOnChargeItem(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operchargeitems;
    // Taken before the operation is even looked at, so lists wait for changes as well. It is not
    // recursive: nothing called from here may lock it again.
    std::lock_guard<std::mutex> hold(g_muxChargeItUpd);
    RunOperation<ChargeItemReq, ChargeItemList>(
        pDispatcher, pRequest, pResponse, nOperation,
        [](ApiDatabase& database, const std::string& sUser, int nChange, const ApiItems<ChargeItemList>& items,
           CApiError& error) {
            if (nChange == kAdd)
                AddItems(database, sUser, items, error);
            else if (nChange == kDelete)
                DeleteItems(database, sUser, items, error);
            else
                UpdateItems(sUser, items, error);
        },
        ListItems);
    // The result is 0 whatever happened; callers learn of a failure from m_Error in the response.
    return 0;
}

int OperOnChargeDetails(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operchargeitems;
    RunOperation<ChargeDetailsReq, ChargeDetailsList>(
        pDispatcher, pRequest, pResponse, nOperation,
        [](ApiDatabase& database, const std::string& sUser, int nChange, const ApiItems<ChargeDetailsList>& items,
           CApiError& error) {
            // Has to run before the branches below, since none of the three change functions looks
            // at the last invoice itself.
            if (!CheckAgainstLastInvoice(database, nChange, items, error))
                return;
            if (nChange == kAdd)
                AddCharges(sUser, items, error);
            else if (nChange == kDelete)
                DeleteCharge(sUser, items, error);
            else
                UpdateCharges(sUser, items, error);
        },
        ListCharges);
    return 0;
}
