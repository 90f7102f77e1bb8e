// The sales representatives (SalesRep).
#include "qvsystem/operator/billing/opersalesrep.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/records/salesrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/billing/opersalegroup.h"
#include "qvsystem/operator/billing/setupquery.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

// A named namespace: the unity build joins this file with other bodies.
namespace opersalesrep {

// These codes run without gaps from 0 to 4, and OperOnSalesRep relies on that: it checks only the
// two ends of the range and lets its default case serve both kList and kOne.
constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kRename = 2;
constexpr int kList = 3;
constexpr int kOne = 4;

constexpr int kSaleRepsTable = 2;
constexpr int32_t kRepIds = 6;

// The lock spans the name check and the insert. Without it two operators adding the same name at
// once could both pass the check and both insert.
void AddRep(ApiDatabase& database, const std::string& sUser, const SalesRepList& item, SalesRepResp& answer,
            CApiError& error)
{
    const std::lock_guard<std::mutex> lock(SaleChangesMutex());
    const std::string sName = RecordFieldText(item.m_szName);
    // Id 0 excludes nobody from the check, because a stored id is above 0, so one bearer of the
    // name in the group is enough to refuse the item.
    if (!CheckSalesRepName(database, item.m_nGroupId, 0, sName, error))
        return;
    // The sequence is asked after the name check, so a refused name uses up no id. An id of 0 or
    // less counts as a failure of the director.
    const int32_t nRepId = GetQvDirector().getNextSysID(kRepIds);
    if (nRepId <= 0) {
        operframe::SetKeyFailure(error, "QVERR_SALEGROUP_ID_UNAVAILABLE");
        return;
    }
    ApiPreparedStatement values;
    values.SetLong(":RepID", nRepId);
    values.SetLong(":GroupID", item.m_nGroupId);
    values.SetString(":Name", sName);
    values.SetLong(":SalesFlag", 0);
    // The placeholders in the column list must match the names bound above. The new id is answered
    // only when the insert succeeded; otherwise field 1 keeps its former value and the error tells
    // why.
    if (g_sAuditManager.AuditedInsert(
            error, sUser, values, kSaleRepsTable,
            {{"rep_id", ":RepID"}, {"group_id", ":GroupID"}, {"name", ":Name"}, {"sales_flag", ":SalesFlag"}},
            {"rep_id", "group_id", "name"}))
        answer.m_nField1 = nRepId;
}

// The use count and the delete run under one lock, so no other change made under this mutex falls
// between them.
void DeleteRep(ApiDatabase& database, const std::string& sUser, int64_t nRepId, CApiError& error)
{
    const std::lock_guard<std::mutex> lock(SaleChangesMutex());
    ApiPreparedStatement customers;
    customers.m_sSQL = "SELECT count(*) FROM customer WHERE rep_id = :RepID";
    customers.SetLong(":RepID", nRepId);
    int64_t nCount = 0;
    if (!billingsetup::Count(database, customers, nCount, error))
        return;
    // One customer is enough to refuse: a count of 1 ends here and only 0 goes on to the delete.
    if (nCount >= 1) {
        operframe::SetKeyFailure(error, "QVERR_SALES_REP_IN_USE");
        return;
    }
    ApiPreparedStatement condition;
    condition.m_sSQL = "rep_id = :ID";
    condition.SetLong(":ID", nRepId);
    g_sAuditManager.AuditedDelete(error, sUser, condition, kSaleRepsTable, {"rep_id", "group_id", "name"});
}

// Each item is checked against the names as the items before it left them, so two names can't be
// swapped in one request. With 7 \"A\" and 8 \"B\" in one group, the item (7, \"B\") meets
// representative 8 and the loop ends before (8, \"A\") is tried.
void RenameReps(ApiDatabase& database, const std::string& sUser, const ApiItems<SalesRepList>& items,
                CApiError& error)
{
    const std::lock_guard<std::mutex> lock(SaleChangesMutex());
    for (const SalesRepList& item : items) {
        const std::string sName = RecordFieldText(item.m_szName);
        // The item's own id is passed so that its own row doesn't count as a duplicate. The item's
        // group id serves only this check; the update writes nothing but the name.
        if (!CheckSalesRepName(database, item.m_nGroupId, item.m_nRepId, sName, error))
            return;
        ApiPreparedStatement condition;
        condition.m_sSQL = "rep_id = :ID";
        condition.SetLong(":ID", item.m_nRepId);
        condition.SetString(":Name", sName);
        if (!g_sAuditManager.AuditedUpdate(error, sUser, condition, kSaleRepsTable, {{"name", ":Name"}},
                                           {"rep_id", "group_id", "name"}))
            return;
    }
}

// One of three queries is chosen, and they share the order of their first four columns so that one
// loop can read them all. None has an ORDER BY, so the rows come in whatever order the database
// gives.
void ListReps(ApiDatabase& database, const SalesRepReq& header, bool bOne, ApiItems<SalesRepList>& items,
              CApiError& error)
{
    ApiPreparedStatement query;
    if (bOne) {
        query.m_sSQL = "SELECT name, rep_id, group_id, sales_flag FROM sale_reps WHERE rep_id = :ID";
        query.SetLong(":ID", header.m_nRepId);
    } else if (header.m_nGroupId != 0) {
        query.m_sSQL = "SELECT name, rep_id, s.group_id, sales_flag ,' ' FROM sale_reps s where group_id = :ID";
        query.SetLong(":ID", header.m_nGroupId);
    } else {
        // The inner join leaves out a representative whose group has no row, while the two queries
        // above would still find it.
        query.m_sSQL = "SELECT name, rep_id, s.group_id, sales_flag , company_name FROM sale_reps s, sale_groups g "
                       "WHERE s.group_id = g.group_id";
    }
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        SalesRepList item;
        CopyRecordText(item.m_szName, sysdb::ColumnText(*rows, 0));
        item.m_nRepId = sysdb::ColumnLong(*rows, 1);
        item.m_nGroupId = sysdb::ColumnLong(*rows, 2);
        item.m_nSalesFlag = static_cast<int32_t>(sysdb::ColumnLong(*rows, 3));
        // The query for a single representative selects columns 0 to 3 only, so column 4 may be
        // read just for the two list queries.
        if (!bOne)
            CopyRecordText(item.m_szGroupCompanyName, sysdb::ColumnText(*rows, 4));
        items.push_back(std::move(item));
    }
}

}  // namespace opersalesrep

bool CheckSalesRepName(ApiDatabase& database, int64_t nGroupId, int64_t nRepId, const std::string& sName,
                       CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT rep_id FROM sale_reps WHERE group_id = :GroupID AND name = :Name";
    query.SetLong(":GroupID", nGroupId);
    query.SetString(":Name", sName);
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows)
        return false;
    // The loop goes through all rows, since the representative's own row may come before
    // another's. For nRepId 7 the rows 7 and 9 fail at 9, while row 7 alone passes. The answer
    // holds only as long as the caller keeps SaleChangesMutex(), so it must be locked before the
    // call and until the write is done.
    while (rows->Next() == 0) {
        if (sysdb::ColumnLong(*rows, 0) != nRepId) {
            operframe::SetKeyFailure(error, "QVERR_DUPLICATE_SALESREP");
            return false;
        }
    }
    return true;
}

int OperOnSalesRep(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opersalesrep;
    CApiError& error = pResponse->m_Error;
    // The function returns 0 on every path; the caller learns of a failure from the response's
    // error alone.
    if (nOperation < kAdd || nOperation > kOne) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const SalesRepReq* pHeader = MessageHeader<SalesRepReq>(pRequest);
    const ApiItems<SalesRepList>* pWanted = MessageItems<SalesRepList>(pRequest);
    SalesRepResp* pAnswer = MessageHeader<SalesRepResp>(pResponse);
    ApiItems<SalesRepList>* pItems = MessageItems<SalesRepList>(pResponse);
    // All four message parts are required for every operation, even where one isn't read. The size
    // test for adding guarantees the element that front() takes below.
    if (pHeader == nullptr || pWanted == nullptr || pAnswer == nullptr || pItems == nullptr ||
        (nOperation == kAdd && pWanted->size() != 1)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    // The body object stays in scope to the end of the function because pDatabase was obtained
    // from it and is used by every case.
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    switch (nOperation) {
    case kAdd:
        AddRep(*pDatabase, sUser, pWanted->front(), *pAnswer, error);
        break;
    case kDelete:
        DeleteRep(*pDatabase, sUser, pHeader->m_nRepId, error);
        break;
    case kRename:
        RenameReps(*pDatabase, sUser, *pWanted, error);
        break;
    default:
        ListReps(*pDatabase, *pHeader, nOperation == kOne, *pItems, error);
        break;
    }
    return 0;
}
