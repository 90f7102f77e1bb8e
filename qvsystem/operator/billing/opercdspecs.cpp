// The removable media types and their service items (CdSpecs).
#include "qvsystem/operator/billing/opercdspecs.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/billingtablemessages.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/billing/operchargeitems.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"
#include "util/datetime.h"

// A named namespace: the unity build joins this file with other bodies.
namespace opercdspecs {

// The codes are contiguous, because OperOnCdSpecs accepts everything from kAdd to kList; after its
// change branch, whatever is not kDelete is treated as a list.
constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kUpdate = 2;
constexpr int kList = 3;
// Numbers of the audit table list.
constexpr int kChargeItemsTable = 4;
constexpr int kCdSpecsTable = 24;

// The audit columns of both the add and the update. Unlike kValuePairs they include media, so the
// audit manager is told of the key as well.
const std::vector<std::string> kAllColumns = {"media",    "type",      "capacity",  "guardsize", "fixedoh",
                                              "filefixedoh", "filevaroh", "blocksize", "unitprice", "fixedprice"};

// The values of an item as the parameters of the add and the update.
void BindItem(ApiPreparedStatement& statement, const CdSpecsList& item)
{
    // This parameter has two uses: the add stores it as the new row's media, while the update only
    // compares with it in its condition.
    statement.SetString(":cdmedia", RecordFieldText(item.m_szMedia));
    statement.SetLong(":type", item.m_nType);
    statement.SetDouble(":cdcapacity", item.m_dCapacity);
    statement.SetLong(":guardsize", item.m_nGuardSize);
    statement.SetLong(":cdfixedoh", item.m_nFixedOverhead);
    statement.SetLong(":filefixedoh", item.m_nFileFixedOverhead);
    statement.SetLong(":filevaroh", item.m_nFileVarOverhead);
    statement.SetLong(":blocksize", item.m_nBlockSize);
    statement.SetDouble(":unitprice", item.m_dUnitPrice);
    statement.SetDouble(":fixedprice", item.m_dFixedPrice);
}

// The columns an update may assign. The media name is left out because it is the key that finds
// the row; ChangeItems puts it in front for an add. Each parameter name must match one bound in
// BindItem.
const std::vector<std::pair<std::string, std::string>> kValuePairs = {
    {"type", ":type"},           {"capacity", ":cdcapacity"},   {"guardsize", ":guardsize"},
    {"fixedoh", ":cdfixedoh"},   {"filefixedoh", ":filefixedoh"}, {"filevaroh", ":filevaroh"},
    {"blocksize", ":blocksize"}, {"unitprice", ":unitprice"},   {"fixedprice", ":fixedprice"}};

// Handles each item completely, its cdspecs row and then its service prices, before the next.
// Nothing is undone on failure: if the second of three items fails at its prices, its cdspecs row
// is already written and the third is never reached.
void ChangeItems(int nOperation, const std::string& sUser, const ApiItems<CdSpecsList>& items, CApiError& error)
{
    for (const CdSpecsList& item : items) {
        ApiPreparedStatement statement;
        BindItem(statement, item);
        bool bDone = false;
        if (nOperation == kAdd) {
            // The key plus the nine shared pairs give the ten columns of a new row.
            std::vector<std::pair<std::string, std::string>> pairs = {{"media", ":cdmedia"}};
            pairs.insert(pairs.end(), kValuePairs.begin(), kValuePairs.end());
            bDone = g_sAuditManager.AuditedInsert(error, sUser, statement, kCdSpecsTable, pairs, kAllColumns);
        } else {
            statement.m_sSQL = "media = :cdmedia";
            bDone = g_sAuditManager.AuditedUpdate(error, sUser, statement, kCdSpecsTable, kValuePairs, kAllColumns);
        }
        if (!bDone)
            return;
        // This call returns nothing, so its failure shows only in the error number tested next. It
        // takes the mutex and gets its own database, so neither may be held here for it.
        SetMediaServicePrices(item.m_nType, sUser, error, item.m_dUnitPrice, item.m_dFixedPrice);
        if (error.m_nNumber != 0)
            return;
    }
}

// Looks for a request naming the media first and deletes only when there is none. Either failure
// returns before the delete is built.
void DeleteMedia(ApiDatabase& database, const std::string& sUser, const std::string& sMedia, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT id FROM cdrequests WHERE media = :Media";
    query.SetString(":Media", sMedia);
    {
        // The inner block ends the result set's life before the delete starts.
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return;
        }
        // One row is enough to refuse, so the remaining requests are not read.
        if (rows->Next() == 0) {
            operframe::SetKeyFailure(error, "QVERR_MEDIA_IN_USE", sMedia);
            return;
        }
    }
    ApiPreparedStatement condition;
    condition.m_sSQL = "media = :Media";
    condition.SetString(":Media", sMedia);
    g_sAuditManager.AuditedDelete(error, sUser, condition, kCdSpecsTable, {"media", "type"});
}

// Appends one item per row. The select list and the indexes below must stay in step, from media at
// 0 to fixedprice at 9.
void ListMedia(ApiDatabase& database, const std::string& sMedia, ApiItems<CdSpecsList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "select media, type, capacity, guardsize, fixedoh, filefixedoh, filevaroh, blocksize, unitprice, "
                   "fixedprice from cdspecs";
    // An empty name adds no condition and binds no parameter, which turns the same query into the
    // full list.
    if (!sMedia.empty()) {
        query.m_sSQL += " where media = :cdmedia";
        query.SetString(":cdmedia", sMedia);
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        CdSpecsList item;
        CopyRecordText(item.m_szMedia, sysdb::ColumnText(*rows, 0));
        item.m_nType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
        item.m_dCapacity = sysdb::ColumnDouble(*rows, 2);
        item.m_nGuardSize = sysdb::ColumnLong(*rows, 3);
        item.m_nFixedOverhead = sysdb::ColumnLong(*rows, 4);
        item.m_nFileFixedOverhead = sysdb::ColumnLong(*rows, 5);
        item.m_nFileVarOverhead = sysdb::ColumnLong(*rows, 6);
        item.m_nBlockSize = sysdb::ColumnLong(*rows, 7);
        item.m_dUnitPrice = sysdb::ColumnDouble(*rows, 8);
        item.m_dFixedPrice = sysdb::ColumnDouble(*rows, 9);
        items.push_back(std::move(item));
    }
}

// One service item: its rows of today get the price, or a row of today is
// added.  False with the error when the write fails.
bool SetServicePrice(ApiDatabase& database, const std::string& sUser, int64_t nItem, double dPrice, int64_t tStart,
                     int64_t tEnd, CApiError& error)
{
    // Answering true lets the caller carry on. A media type of 7, for example, gives 0 for both
    // items, so neither of them reaches a query.
    if (nItem == 0)
        return true;  // a media type without service items
    int64_t nToday = 0;
    {
        ApiPreparedStatement count;
        // The range includes its start and excludes its end: a row dated today's midnight counts,
        // one dated the next midnight does not.
        count.m_sSQL = "select count(*) from charge_items where (item_num = :ServiceItem) and ( effective_date >= "
                       ":StartDate) and (effective_date < :EndDate1)";
        count.SetLong(":ServiceItem", nItem);
        count.SetTime(":StartDate", static_cast<long>(tStart));
        count.SetTime(":EndDate1", static_cast<long>(tEnd));
        std::unique_ptr<ApiResultSet> rows(count.ExecuteQuery(&database));
        if (!rows)
            return true;
        if (rows->Next() != 0) {
            // The failure goes into a local error for the log, so the caller's error stays
            // untouched and the fixed-price item still gets its turn.
            CApiError missing;
            operframe::SetKeyFailure(missing, "QVERR_FAILED_GET_CHARGE_COUNT", nItem);
            LogApiError(missing, "", 0, "");
            return true;
        }
        nToday = sysdb::ColumnLong(*rows, 0);
    }
    // Repeats the range of the count, so exactly the kind of row counted is changed; if today has
    // two rows for the item, both get the price.
    if (nToday > 0) {
        ApiPreparedStatement condition;
        condition.m_sSQL = "(item_num = :ServiceItem) AND ( effective_date >= :StartDate)  AND ( effective_date < "
                           ":EndDate1)";
        condition.SetLong(":ServiceItem", nItem);
        condition.SetTime(":StartDate", static_cast<long>(tStart));
        condition.SetTime(":EndDate1", static_cast<long>(tEnd));
        // Not part of the condition text; it feeds the price assignment in the same statement.
        condition.SetDouble(":ServicePrice", dPrice);
        return g_sAuditManager.AuditedUpdate(error, sUser, condition, kChargeItemsTable,
                                             {{"price", ":ServicePrice"}},
                                             {"id", "item_num", "item_name", "price", "effective_date"});
    }
    // Declared outside the block so that the copied columns outlive the result set they are read
    // from.
    ApiPreparedStatement values;
    {
        ApiPreparedStatement oldest;
        // Sorted by id and read once, so the row with the lowest id is the template. Without such
        // a row there is no name or unit to copy, and the item is skipped without an error.
        oldest.m_sSQL = "SELECT item_num, item_name, charge_type,  charge_unit, c_u, price_type  FROM charge_items "
                        "WHERE item_num = :ServiceItem ORDER BY id";
        oldest.SetLong(":ServiceItem", nItem);
        std::unique_ptr<ApiResultSet> rows(oldest.ExecuteQuery(&database));
        if (!rows || rows->Next() != 0)
            return true;
        values.SetLong(":num", sysdb::ColumnLong(*rows, 0));
        values.SetString(":name", sysdb::ColumnText(*rows, 1));
        values.SetLong(":ctype", sysdb::ColumnLong(*rows, 2));
        values.SetString(":unit", sysdb::ColumnText(*rows, 3));
        values.SetString(":cu", sysdb::ColumnText(*rows, 4));
        values.SetLong(":ptype", sysdb::ColumnLong(*rows, 5));
    }
    values.SetDouble(":price", dPrice);
    // Dating the row at the start of the day puts it inside the counted range. A second price
    // change on the same day therefore finds this row and updates it instead of adding another.
    values.SetTime(":date", static_cast<long>(tStart));
    return g_sAuditManager.AuditedInsert(error, sUser, values, kChargeItemsTable,
                                         {{"item_num", ":num"},
                                          {"item_name", ":name"},
                                          {"charge_type", ":ctype"},
                                          {"charge_unit", ":unit"},
                                          {"c_u", ":cu"},
                                          {"price_type", ":ptype"},
                                          {"price", ":price"},
                                          {"effective_date", ":date"}},
                                         {"id", "item_num", "item_name", "price", "price_type", "effective_date"});
}

} // namespace opercdspecs

void SetMediaServicePrices(int nMediaType, const std::string& sUser, CApiError& error, double dUnitPrice,
                           double dFixedPrice)
{
    // Type 2 gives items 22 and 26. Any type outside 0 to 3 gives 0 for both, which
    // SetServicePrice passes over.
    const bool bKnown = nMediaType >= 0 && nMediaType <= 3;
    const int64_t nUnitItem = bKnown ? 20 + nMediaType : 0;
    const int64_t nFixedItem = bKnown ? 24 + nMediaType : 0;
    // Read once, so both boundaries belong to the same day even if midnight passes between the two
    // calls.
    const int64_t tNow = GetCurrentTimeNormalized();
    const int64_t tStart = GetPeriodBoundary(PeriodUnitDay, true, tNow);
    // The added second turns the last second of the day into an exclusive end. For a 24-hour day
    // starting at 864000 the boundary is 950399 and tEnd is 950400.
    const int64_t tEnd = GetPeriodBoundary(PeriodUnitDay, false, tNow) + 1;
    // Held across the count and the write of both items. Otherwise two callers could each count no
    // row for today and each insert one.
    std::lock_guard<std::mutex> hold(g_muxChargeItUpd);
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    // False comes only from a failed write, and then the fixed price is not tried. An item that
    // was merely skipped answers true, so the second call still runs.
    if (opercdspecs::SetServicePrice(*pDatabase, sUser, nUnitItem, dUnitPrice, tStart, tEnd, error))
        opercdspecs::SetServicePrice(*pDatabase, sUser, nFixedItem, dFixedPrice, tStart, tEnd, error);
}

// Validates the code and the messages, then splits: changes go to ChangeItems, while delete and
// list share the database obtained here.
int OperOnCdSpecs(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opercdspecs;
    CApiError& error = pResponse->m_Error;
    if (nOperation < kAdd || nOperation > kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const CdSpecsReq* pHeader = MessageHeader<CdSpecsReq>(pRequest);
    const ApiItems<CdSpecsList>* pWanted = MessageItems<CdSpecsList>(pRequest);
    ApiItems<CdSpecsList>* pAnswer = MessageItems<CdSpecsList>(pResponse);
    const bool bChange = nOperation == kAdd || nOperation == kUpdate;
    // The response's items are required for every operation, though only the list fills them.
    // Beyond that, add and update need the request's items, and delete and list need its header.
    if (pAnswer == nullptr || (bChange ? pWanted == nullptr : pHeader == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    // Returns before a database is requested here, since the change path gets its own for the
    // service prices.
    if (bChange) {
        ChangeItems(nOperation, sUser, *pWanted, error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kDelete)
        DeleteMedia(*pDatabase, sUser, RecordFieldText(pHeader->m_szMedia), error);
    else
        ListMedia(*pDatabase, RecordFieldText(pHeader->m_szMedia), *pAnswer, error);
    return 0;
}
