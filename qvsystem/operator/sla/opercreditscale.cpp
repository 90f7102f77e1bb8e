// The operators' SLA credit scales.
#include "qvsystem/operator/sla/opercreditscale.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/slarecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/billing/setupquery.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

// A named namespace: the unity build joins this file with other bodies.
namespace opercreditscale {

constexpr int kAuditCreditScale = 17;
// The director's sequence of SLA credit scale ids.
constexpr int32_t kCreditScaleIds = 14;

// OperOnSLACreditScale checks the operation as a range from kAdd to kList, so these codes must
// stay contiguous with kAdd lowest and kList highest.
constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kChange = 2;
constexpr int kList = 3;
// The scale id a listing may not ask for (a client's own scales).
constexpr int64_t kRefusedScaleId = -1;

// Serialises the changes of scales: a name check and the write after it.
// Taken before the audit manager's mutex; not recursive.
std::mutex g_CreditScaleChanges;

// The columns a scale's write sets, with the parameters Bind gives them.
const std::vector<std::pair<std::string, std::string>>& ScaleColumns()
{
    // Every parameter named here must be bound in Bind. The id column is left out because a change
    // must not set it; AddScale appends it for the insert.
    static const std::vector<std::pair<std::string, std::string>> columns = {
        {"scale_name", ":Name"},      {"unavailable_time", ":Utime"}, {"unavailable_price", ":Uprice"},
        {"portable_time", ":Ptime"},  {"portable_price", ":Pprice"},  {"portable_time2", ":P2time"},
        {"portable_price2", ":P2price"}, {"disctape_time", ":Dtime"},  {"disctape_price", ":Dprice"}};
    return columns;
}

// The columns an add's or an update's audit remark shows.
const std::vector<std::string>& RemarkColumns()
{
    static const std::vector<std::string> columns = {
        "slascale_id",    "scale_name",     "unavailable_time", "unavailable_price", "portable_time",
        "portable_price", "portable_time2", "portable_price2",  "disctape_time",     "disctape_price"};
    return columns;
}

// The item's values as the parameters of ScaleColumns, and its id as :ID.
void Bind(ApiPreparedStatement& statement, const SLACreditScaleList& item)
{
    // Fills the values for ScaleColumns and the id in one go, so the same call serves an insert
    // and an update with its condition. The item's id must be final before the call, which is why
    // AddScale assigns it first.
    statement.SetString(":Name", RecordFieldText(item.m_szScaleName));
    statement.SetLong(":Utime", item.m_nUnavailableTime);
    statement.SetDouble(":Uprice", item.m_dUnavailablePrice);
    statement.SetLong(":Ptime", item.m_nPortableTime);
    statement.SetDouble(":Pprice", item.m_dPortablePrice);
    statement.SetLong(":P2time", item.m_nPortableTime2);
    statement.SetDouble(":P2price", item.m_dPortablePrice2);
    statement.SetLong(":Dtime", item.m_nDiscTapeTime);
    statement.SetDouble(":Dprice", item.m_dDiscTapePrice);
    statement.SetLong(":ID", item.m_nScaleId);
}

// The first column of a count query's one row.  False with the error: the
// database's, or pszNoRowKey (with sArgument) when there is no row.
bool CountOf(ApiDatabase& database, ApiPreparedStatement& query, const char* pszNoRowKey,
             const std::string& sArgument, int64_t& nCount, CApiError& error)
{
    // A count without GROUP BY yields one row even when nothing matches. No row therefore means
    // that the check itself failed, and it is reported as an error instead of being read as 0.
    // nCount is set only on success.
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        operframe::SetKeyFailure(error, pszNoRowKey, sArgument);
        return false;
    }
    nCount = sysdb::ColumnLong(*rows, 0);
    return true;
}

// Whether no other scale than nScaleId (0: none) holds the item's name;
// false with the error set otherwise.
bool NameIsFree(ApiDatabase& database, const SLACreditScaleList& item, bool bOthersOnly, CApiError& error)
{
    // The caller holds g_CreditScaleChanges, otherwise another change could take the name between
    // this check and the write. With bOthersOnly the item's own row is not counted: saving scale 5
    // again as "Gold" finds 0 others and passes, while adding a second "Gold" counts 1 and is
    // refused.
    const std::string sName = RecordFieldText(item.m_szScaleName);
    ApiPreparedStatement query;
    query.m_sSQL = bOthersOnly
                       ? "SELECT count(*) FROM sla_credit_scale  WHERE scale_name = :Name AND slascale_id != :ID "
                       : "SELECT count(*) FROM sla_credit_scale WHERE scale_name=:Name";
    query.SetString(":Name", sName);
    query.SetLong(":ID", item.m_nScaleId);
    int64_t nCount = 0;
    if (!CountOf(database, query, "QVERR_FAIL_VALIDATE_SLA_CREDIT_SCALE", sName, nCount, error))
        return false;
    if (nCount > 0) {
        operframe::SetKeyFailure(error, "QVERR_SLA_CREDIT_SCALE_WITH_SAME_NAME_EXISTS");
        return false;
    }
    return true;
}

// Fields 11 and 12 of every answered item from the first var_data row;
// without a row they stay empty.
void AddCurrency(ApiDatabase& database, ApiItems<SLACreditScaleList>& items, CApiError& error)
{
    // Runs after the items are in the answer. A failed query sets the error but does not remove
    // them, and a var_data table without rows is no error.
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT currency, currency_pos FROM var_data";
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows || rows->Next() != 0)
        return;
    const std::string sCurrency = sysdb::ColumnText(*rows, 0);
    const int64_t nPosition = sysdb::ColumnLong(*rows, 1);
    for (SLACreditScaleList& item : items) {
        CopyRecordText(item.m_szCurrency, sCurrency);
        item.m_nCurrencyPos = nPosition;
    }
}

void AddScale(ApiDatabase& database, const std::string& sUser, const ApiItems<SLACreditScaleList>* pWanted,
              ApiItems<SLACreditScaleList>& items, CApiError& error)
{
    // The list must hold exactly one item. This is tested before the lock is taken, so a malformed
    // request does not wait for other changes.
    if (pWanted == nullptr || pWanted->size() != 1) {
        operframe::SetMissingParameter(error);
        return;
    }
    // A copy, because the request is read-only here and the item is given its new id before it is
    // stored and answered.
    SLACreditScaleList item = (*pWanted)[0];
    // Held until the function returns, so the name check, the new id and the insert belong
    // together.
    std::lock_guard<std::mutex> serial(g_CreditScaleChanges);
    if (!NameIsFree(database, item, false, error))
        return;
    // Asked for after the name check, so a refused name uses up no id of the sequence. A result of
    // 0 or below means that no id could be had.
    const int32_t nId = GetQvDirector().getNextSysID(kCreditScaleIds);
    if (nId <= 0) {
        operframe::SetKeyFailure(error, "QVERR_SLA_CREDIT_SCALE_ID_UNAVAILABLE");
        return;
    }
    item.m_nScaleId = nId;
    // auto makes a copy of the list. Appending to the shared static list instead would add the id
    // column again with each add and put it into later updates as well.
    auto columns = ScaleColumns();
    columns.emplace_back("slascale_id", ":ID");
    ApiPreparedStatement values;
    Bind(values, item);
    if (!g_sAuditManager.AuditedInsert(error, sUser, values, kAuditCreditScale, columns, RemarkColumns()))
        return;
    // Added to the answer once the insert has succeeded, so a refused or failed add answers no
    // item.
    items.push_back(item);
    AddCurrency(database, items, error);
}

void DeleteScale(ApiDatabase& database, const std::string& sUser, int64_t nScaleId, CApiError& error)
{
    // Pairs a count query with the error for a scale found in use. The array order decides which
    // error wins: a scale named by both a client and a customer is reported as used by a client.
    struct UseCheck {
        const char* pszSQL;
        const char* pszInUseKey;
    };
    // The clients first, then the customers.
    static const UseCheck kChecks[] = {
        {"SELECT count(*) from qvbox WHERE credit_scale = :ID", "QVERR_CANNOT_DELETE_USED_SCALE_CLIENT"},
        {"SELECT count(*) from customer WHERE sla_scale = :ID", "QVERR_CANNOT_DELETE_USED_SCALE_CUSTOMER"},
    };
    std::lock_guard<std::mutex> serial(g_CreditScaleChanges);
    for (const UseCheck& check : kChecks) {
        ApiPreparedStatement query;
        query.m_sSQL = check.pszSQL;
        query.SetLong(":ID", nScaleId);
        int64_t nCount = 0;
        // The id goes along as text, as the argument of the message for a count that returned no
        // row.
        if (!CountOf(database, query, "QVERR_FAIL_VALIDATE_SLA_SCALE", std::to_string(nScaleId), nCount, error))
            return;
        if (nCount > 0) {
            operframe::SetKeyFailure(error, check.pszInUseKey);
            return;
        }
    }
    ApiPreparedStatement condition;
    condition.m_sSQL = "slascale_id = :ID";
    condition.SetLong(":ID", nScaleId);
    // Reached when both counts were 0. The lock taken above is still held, so no other change of
    // scales comes between the checks and the delete.
    g_sAuditManager.AuditedDelete(error, sUser, condition, kAuditCreditScale, {"slascale_id", "scale_name"});
}

void ChangeScales(ApiDatabase& database, const std::string& sUser, const ApiItems<SLACreditScaleList>* pWanted,
                  CApiError& error)
{
    // A missing list changes nothing and is no error, unlike in AddScale.
    if (pWanted == nullptr)
        return;
    std::lock_guard<std::mutex> serial(g_CreditScaleChanges);
    // Each name is checked right before its own update, so it is compared with what earlier items
    // have already written. If scale 1 goes from "A" to "C" and scale 2 then from "B" to "A", both
    // pass; in the reverse order the first item is refused, because "A" is still taken. The lock
    // covers the whole list.
    for (const SLACreditScaleList& item : *pWanted) {
        if (!NameIsFree(database, item, true, error))
            return;
        ApiPreparedStatement condition;
        condition.m_sSQL = "slascale_id = :ID";
        // Binds the new values along with the :ID of the condition; the audited update takes both
        // from this one statement.
        Bind(condition, item);
        if (!g_sAuditManager.AuditedUpdate(error, sUser, condition, kAuditCreditScale, ScaleColumns(),
                                           RemarkColumns()))
            return;
    }
}

double ColumnDouble(ApiResultSet& rows, int nColumn)
{
    // Starts at 0 so that the result is defined even if getDouble stores nothing.
    double d = 0;
    rows.getDouble(nColumn, d);
    return d;
}

void ListScales(ApiDatabase& database, const SLACreditScaleReq& ask, ApiItems<SLACreditScaleList>& items,
                CApiError& error)
{
    // The text ends after the FROM clause on purpose: the branches below append a second table or
    // a WHERE to it, and the ORDER BY follows last.
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT s.slascale_id, s.scale_name, s.unavailable_time, s.unavailable_price, s.portable_time, "
                   "s.portable_price, s.portable_time2, s.portable_price2, s.disctape_time, s.disctape_price "
                   "FROM sla_credit_scale s";
    // The client id has precedence, so scale id -1 is refused only without one: client 7 with
    // scale id -1 lists the scale of client 7. With no client id, scale id 0 or anything below -1
    // adds no filter and lists every scale.
    if (ask.m_nBoxId >= 1) {
        query.m_sSQL += ", qvbox b WHERE b.box_id = :ClnID AND s.slascale_id = b.credit_scale";
        query.SetLong(":ClnID", ask.m_nBoxId);
    } else if (ask.m_nScaleId > 0) {
        query.m_sSQL += " WHERE s.slascale_id = :ID";
        query.SetLong(":ID", ask.m_nScaleId);
    } else if (ask.m_nScaleId == kRefusedScaleId) {
        operframe::SetInvalidOperation(error);
        return;
    }
    query.m_sSQL += " ORDER BY s.slascale_id";
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        // The reference is valid until the next emplace_back, so the item is filled completely
        // within this pass. The column indexes follow the select list above.
        SLACreditScaleList& item = items.emplace_back();
        item.m_nScaleId = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(item.m_szScaleName, sysdb::ColumnText(*rows, 1));
        item.m_nUnavailableTime = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
        item.m_dUnavailablePrice = ColumnDouble(*rows, 3);
        item.m_nPortableTime = static_cast<int32_t>(sysdb::ColumnLong(*rows, 4));
        item.m_dPortablePrice = ColumnDouble(*rows, 5);
        item.m_nPortableTime2 = static_cast<int32_t>(sysdb::ColumnLong(*rows, 6));
        item.m_dPortablePrice2 = ColumnDouble(*rows, 7);
        item.m_nDiscTapeTime = static_cast<int32_t>(sysdb::ColumnLong(*rows, 8));
        item.m_dDiscTapePrice = ColumnDouble(*rows, 9);
    }
    // Closes the scales' result set before AddCurrency runs its own query on the same connection.
    rows.reset();
    AddCurrency(database, items, error);
}

}  // namespace opercreditscale

int OperOnSLACreditScale(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opercreditscale;
    CApiError& error = pResponse->m_Error;
    const auto* pAsk = MessageHeader<SLACreditScaleReq>(pRequest);
    const auto* pWanted = MessageItems<SLACreditScaleList>(pRequest);
    auto* pItems = MessageItems<SLACreditScaleList>(pResponse);
    // pWanted is not tested here, since deleting and listing do not use it; AddScale and
    // ChangeScales deal with a null list themselves.
    if (nOperation < kAdd || nOperation > kList || pAsk == nullptr || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    // Supplies the connection and so has to outlive the switch below, where pDatabase is used.
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    switch (nOperation) {
    case kAdd:
        AddScale(*pDatabase, sUser, pWanted, *pItems, error);
        break;
    case kDelete:
        DeleteScale(*pDatabase, sUser, pAsk->m_nScaleId, error);
        break;
    case kChange:
        ChangeScales(*pDatabase, sUser, pWanted, error);
        break;
    // The range check above leaves kList as the one operation that can arrive here.
    default:
        ListScales(*pDatabase, *pAsk, *pItems, error);
        break;
    }
    return 0;
}
