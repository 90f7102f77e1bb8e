// The operator's DeleteLock request.
#include "qvsystem/operator/clients/operdeletelock.h"

#include <ctime>
#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/lockschedulemessages.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"

namespace operdeletelock {

constexpr int kSetState = 0;
constexpr int kListHistory = 1;

constexpr int32_t kRefreshCustomerLock = 1;
constexpr int32_t kRefreshClientLock = 2;

// The first column of the query's first row as a number; false with the
// database error, or with bFound false when there is no row.
bool FindId(ApiDatabase& database, ApiPreparedStatement& query, int64_t& nId, bool& bFound, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    bFound = rows->Next() == 0;
    if (bFound)
        nId = sysdb::ColumnLong(*rows, 0);
    return true;
}

void SetLockState(const DeleteLockReq& ask, const std::string& sUser, CApiError& error)
{
    if (ask.state != 0 && ask.state != 1) {
        operframe::SetKeyFailure(error, "QVERR_INVALID_STATUS_CODE", ask.state);
        return;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    ApiDatabase& database = *pDatabase;

    int64_t nAccountId = 0;
    bool bFound = false;
    ApiPreparedStatement account;
    account.m_sSQL = "SELECT account_id FROM customer WHERE account_num = :num";
    account.SetString(":num", ask.account_num);
    if (!FindId(database, account, nAccountId, bFound, error))
        return;
    if (!bFound) {
        operframe::SetKeyFailure(error, "QVERR_FAILED_TO_GET_ACC_INFO", ask.account_num);
        return;
    }
    int64_t nBoxId = 0;
    if (!ask.qvbox_snum.empty()) {
        // Only a client of that customer: a lock must not land on another
        // customer's client under this customer's account.
        ApiPreparedStatement client;
        client.m_sSQL = "SELECT box_id FROM qvbox WHERE qvbox_snum = :num AND account_num = :acc";
        client.SetString(":num", ask.qvbox_snum);
        client.SetString(":acc", ask.account_num);
        if (!FindId(database, client, nBoxId, bFound, error))
            return;
        if (!bFound) {
            operframe::SetKeyFailure(error, "QVERR_FAILED_TO_GET_QVBOX_INFO", ask.qvbox_snum);
            return;
        }
    }

    // The history moves and the new row stand or fall together.
    sysdb::CTransaction transaction(database);
    if (!transaction.Begin(error))
        return;
    for (const auto& move : {std::pair<int, int>{0, 2}, std::pair<int, int>{1, 3}}) {
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE delete_lock SET state=:s_to WHERE state=:s_from  AND account_id = :accid ";
        if (nBoxId > 0)
            update.m_sSQL += " AND box_id = :boxid";
        update.SetLong(":s_to", move.second);
        update.SetLong(":s_from", move.first);
        update.SetLong(":accid", nAccountId);
        if (nBoxId > 0)
            update.SetLong(":boxid", nBoxId);
        if (!sysdb::Execute(database, update, error))
            return;
    }
    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO delete_lock(account_id, box_id, opertime, userid, description, state)  "
                    "VALUES(:acc, :box, :tnow, :usr, :desc, :state)";
    insert.SetLong(":acc", nAccountId);
    if (nBoxId > 0)
        insert.SetLong(":box", nBoxId);
    else
        insert.SetNull(":box");
    insert.SetLong(":tnow", static_cast<int64_t>(std::time(nullptr)));
    insert.SetString(":usr", sUser);
    insert.SetString(":desc", ask.description);
    insert.SetLong(":state", ask.state);
    if (!sysdb::Execute(database, insert, error) || !transaction.Commit(error))
        return;

    if (nBoxId > 0)
        GetQvDirector().ForceOperatorRefresh(kRefreshClientLock, static_cast<int32_t>(nAccountId),
                                             static_cast<int32_t>(nBoxId), ask.account_num.c_str(),
                                             ask.qvbox_snum.c_str());
    else
        GetQvDirector().ForceOperatorRefresh(kRefreshCustomerLock, static_cast<int32_t>(nAccountId), 0,
                                             ask.account_num.c_str(), nullptr);
}

void ListHistory(const DeleteLockReq& ask, ApiItems<DeleteLockList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_num, COALESCE(b.qvbox_snum, ''),  l.opertime, l.userid, l.description, l.state  "
                   "FROM customer c, delete_lock l LEFT JOIN qvbox b ON l.box_id = b.box_id  "
                   "WHERE c.account_id = l.account_id";
    if (!ask.account_num.empty()) {
        query.m_sSQL += " AND c.account_num = :accnum";
        query.SetString(":accnum", ask.account_num);
    }
    if (!ask.qvbox_snum.empty()) {
        query.m_sSQL += " AND l.box_id IS NOT NULL AND b.qvbox_snum = :boxnum";
        query.SetString(":boxnum", ask.qvbox_snum);
    }
    if (ask.state >= 0) {
        query.m_sSQL += " AND l.state = :state";
        query.SetLong(":state", ask.state);
    }
    if (ask.opertime_from > 0) {
        query.m_sSQL += " AND l.opertime >= :from";
        query.SetLong(":from", ask.opertime_from);
    }
    if (ask.opertime_to > 0) {
        query.m_sSQL += " AND l.opertime <= :to";
        query.SetLong(":to", ask.opertime_to);
    }
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        DeleteLockList& item = items.emplace_back();
        item.account_num = sysdb::ColumnText(*rows, 0);
        item.qvbox_snum = sysdb::ColumnText(*rows, 1);
        item.opertime = sysdb::ColumnLong(*rows, 2);
        item.userid = sysdb::ColumnText(*rows, 3);
        item.description = sysdb::ColumnText(*rows, 4);
        item.state = sysdb::ColumnLong(*rows, 5);
    }
}

}  // namespace operdeletelock

int OperOnDeleteLock(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    auto* pAsk = MessageHeader<DeleteLockReq>(pRequest);
    auto* pItems = MessageItems<DeleteLockList>(pResponse);
    if (pAsk == nullptr || (nOperation != operdeletelock::kSetState && nOperation != operdeletelock::kListHistory) ||
        (nOperation == operdeletelock::kListHistory && pItems == nullptr)) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    if (nOperation == operdeletelock::kSetState)
        operdeletelock::SetLockState(*pAsk, operframe::OperatorUser(pDispatcher), error);
    else
        operdeletelock::ListHistory(*pAsk, *pItems, error);
    return 0;
}
