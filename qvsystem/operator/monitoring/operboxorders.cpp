#include "qvsystem/operator/monitoring/operboxorders.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/records/boxcontrolrecords.h"
#include "qvsystem/operator/monitoring/nocrows.h"
#include "qvsystem/operator/operframe.h"

namespace operboxorders {
namespace {

// The clients of a request's orders are all watched by the centre.
bool AllWatched(ApiDatabase& database, int64_t nNocId, const std::vector<int64_t>& clients, CApiError& error)
{
    if (clients.empty())
        return true;
    nocrows::CWatchedClients watched;
    std::map<int64_t, int64_t> accounts;
    if (!watched.Load(database, nNocId, error) || !nocrows::LoadClientAccounts(database, accounts, error))
        return false;
    for (const int64_t nClient : clients) {
        const auto account = accounts.find(nClient);
        if (!watched.WatchesClient(nClient, account == accounts.end() ? 0 : account->second)) {
            nocrows::SetNotWatched(error, nClient);
            return false;
        }
    }
    return true;
}

void StoreWipes(ApiDatabase& database, int64_t nNocId, const BoxRemoteWipe_Request_Msg& request, CApiError& error)
{
    std::vector<const BoxRemoteWipeList*> orders;
    std::vector<int64_t> clients;
    for (const BoxRemoteWipeList& item : request.m_Items)
        if (item.m_nCommand != 0) {
            orders.push_back(&item);
            clients.push_back(item.m_nClientID);
        }
    if (!AllWatched(database, nNocId, clients, error))
        return;
    nocrows::RowMap rows;
    if (!nocrows::LoadNocIdMap(database, nNocId, "client_remote_wipe", "box_id, id", rows, error))
        return;
    for (const BoxRemoteWipeList* pItem : orders) {
        std::string sPassword;
        if (!nocrows::StoredPassword(pItem->m_sPassword, sPassword, error))
            return;
        ApiPreparedStatement statement;
        const auto found = rows.find(pItem->m_nClientID);
        const bool bUpdate = found != rows.end() && std::llabs(found->second) > 0;
        if (bUpdate) {
            const int64_t nRowId = std::llabs(found->second);
            statement.m_sSQL = std::string("UPDATE client_remote_wipe SET remote_wipe=:remote_wipe, req_time=:req_time,"
                                           "        command=:command,req_id=:req_id,path=:path,       status=(case "
                                           "when (:status_date>status_date) then :status else status end),       "
                                           "status_date=(case when (:status_date>status_date) then :status_date "
                                           "else status_date end),       user_name=:user_name, ") +
                               (sPassword.empty() ? "" : "password=:password, ") + "user_from=:user_from WHERE id=:id";
            statement.SetLong(":id", nRowId);
            found->second = -nRowId;
        } else {
            statement.m_sSQL = "INSERT INTO client_remote_wipe(noc_id,box_id,remote_wipe,req_time,command,req_id,path,"
                               "status,status_date,user_name,password,user_from)  VALUES(:noc_id, :box_id,:remote_wipe,"
                               ":req_time,:command,:req_id,:path,:status,:status_date,:user_name,:password,:user_from)";
            statement.SetLong(":noc_id", nNocId);
            statement.SetLong(":box_id", pItem->m_nClientID);
        }
        statement.SetLong(":remote_wipe", pItem->m_nWipeFlags);
        statement.SetLong(":req_time", pItem->m_nRequestTime);
        statement.SetLong(":command", pItem->m_nCommand);
        statement.SetLong(":req_id", pItem->m_nRequestId);
        statement.SetText(":path", pItem->m_sPath);
        statement.SetLong(":status", pItem->m_nStatus);
        statement.SetLong(":status_date", pItem->m_nStatusDate);
        statement.SetText(":user_name", pItem->m_sUserName);
        statement.SetText(":password", sPassword);
        statement.SetText(":user_from", pItem->m_sRequestedFrom);
        const bool bWritten = bUpdate ? sysdb::Execute(database, statement, error)
                                      : nocrows::InsertKeptRow(database, statement, rows, pItem->m_nClientID, error);
        if (!bWritten)
            return;
    }
    nocrows::DeleteUnmarkedRows(database, "client_remote_wipe", "id", rows, error);
}

void ListWipes(ApiDatabase& database, int64_t nNocId, const BoxRemoteWipe_Request_Msg& request,
               BoxRemoteWipe_Response_Msg& response)
{
    // The password column is not read: orders go back to the centre
    // without it.
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_id, b.box_id, w.remote_wipe,w.req_time,w.command,w.req_id,w.path,        "
                   "w.status, w.status_date, w.user_name, w.user_from, w.errors, w.wipe_end_time  FROM  "
                   "client_remote_wipe w, qvbox b, customer c  WHERE w.status_date > :status_date  AND   w.box_id = "
                   "b.box_id  AND   b.account_num = c.account_num AND   noc_id = :noc_id";
    query.SetLong(":status_date", request.m_Header.m_nSince);
    query.SetLong(":noc_id", nNocId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(response.m_Error, database);
        return;
    }
    int64_t nLatest = 0;
    while (rows->Next() == 0) {
        BoxRemoteWipeList item;
        item.m_nAccountID = sysdb::ColumnLong(*rows, 0);
        item.m_nClientID = sysdb::ColumnLong(*rows, 1);
        item.m_nWipeFlags = sysdb::ColumnLong(*rows, 2);
        item.m_nRequestTime = sysdb::ColumnLong(*rows, 3);
        item.m_nCommand = sysdb::ColumnLong(*rows, 4);
        item.m_nRequestId = sysdb::ColumnLong(*rows, 5);
        item.m_sPath = sysdb::ColumnText(*rows, 6);
        item.m_nStatus = sysdb::ColumnLong(*rows, 7);
        item.m_nStatusDate = sysdb::ColumnLong(*rows, 8);
        item.m_sUserName = sysdb::ColumnText(*rows, 9);
        item.m_sRequestedFrom = sysdb::ColumnText(*rows, 10);
        item.m_nErrors = sysdb::ColumnLong(*rows, 11);
        item.m_nWipeEndTime = sysdb::ColumnLong(*rows, 12);
        nLatest = std::max(nLatest, item.m_nStatusDate);
        response.m_Items.push_back(std::move(item));
    }
    response.m_Header.m_nLatestStatusDate = nLatest;
}

void StoreLocks(ApiDatabase& database, int64_t nNocId, const BoxDeviceLock_Request_Msg& request, CApiError& error)
{
    std::vector<int64_t> clients;
    for (const BoxDeviceLockList& item : request.m_Items)
        clients.push_back(item.m_nBoxId);
    if (!AllWatched(database, nNocId, clients, error))
        return;
    nocrows::RowMap rows;
    if (!nocrows::LoadNocIdMap(database, nNocId, "client_lock_config", "box_id, id", rows, error))
        return;
    for (const BoxDeviceLockList& item : request.m_Items) {
        std::string sPassword;
        if (!nocrows::StoredPassword(item.m_sLockPassword, sPassword, error))
            return;
        ApiPreparedStatement statement;
        const auto found = rows.find(item.m_nBoxId);
        const bool bUpdate = found != rows.end() && std::llabs(found->second) > 0;
        if (bUpdate) {
            const int64_t nRowId = std::llabs(found->second);
            statement.m_sSQL = sPassword.empty()
                                   ? "UPDATE client_lock_config SET lock_device=:lock_device WHERE id=:id"
                                   : "UPDATE client_lock_config SET lock_device=:lock_device, "
                                     "lock_password=:lock_password WHERE id=:id";
            statement.SetLong(":id", nRowId);
            found->second = -nRowId;
        } else {
            statement.m_sSQL = "INSERT INTO client_lock_config(noc_id,box_id,lock_device,lock_password,status)  "
                               "VALUES(:noc_id,:box_id,:lock_device,:lock_password,:status)";
            statement.SetLong(":noc_id", nNocId);
            statement.SetLong(":box_id", item.m_nBoxId);
            statement.SetLong(":status", item.m_nStatus);
        }
        statement.SetLong(":lock_device", item.m_nLockDevice);
        statement.SetText(":lock_password", sPassword);
        const bool bWritten = bUpdate ? sysdb::Execute(database, statement, error)
                                      : nocrows::InsertKeptRow(database, statement, rows, item.m_nBoxId, error);
        if (!bWritten)
            return;
    }
    nocrows::DeleteUnmarkedRows(database, "client_lock_config", "id", rows, error);
}

void ListLocks(ApiDatabase& database, int64_t nNocId, const BoxDeviceLock_Request_Msg& request,
               BoxDeviceLock_Response_Msg& response)
{
    // The lock password is not read: rows go back to the centre without it.
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_id, b.box_id, l.lock_device, l.status, l.status_date FROM  client_lock_config "
                   "l, qvbox b, customer c  WHERE l.status_date > :status_date  AND   l.box_id = b.box_id  AND   "
                   "b.account_num = c.account_num AND   noc_id=:noc_id";
    query.SetLong(":status_date", request.m_Header.m_nSince);
    query.SetLong(":noc_id", nNocId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(response.m_Error, database);
        return;
    }
    int64_t nLatest = 0;
    while (rows->Next() == 0) {
        BoxDeviceLockList item;
        item.m_nAccountID = sysdb::ColumnLong(*rows, 0);
        item.m_nBoxId = sysdb::ColumnLong(*rows, 1);
        item.m_nLockDevice = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
        item.m_nStatus = sysdb::ColumnLong(*rows, 3);
        item.m_nStatusDate = sysdb::ColumnLong(*rows, 4);
        nLatest = std::max(nLatest, item.m_nStatusDate);
        response.m_Items.push_back(std::move(item));
    }
    response.m_Header.m_nLatestStatusDate = nLatest;
}

// The frame of both bodies: the operation checked, the connection and the
// centre found, then the body's store or list.
template <class Request, class Response, class Store, class List>
int RunOrders(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation, Store store,
              List list)
{
    auto& request = static_cast<Request&>(*pRequest);
    auto& response = static_cast<Response&>(*pResponse);
    if (nOperation != kStoreOrders && nOperation != kListChanges) {
        operframe::SetInvalidOperation(response.m_Error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(response.m_Error);
    if (pDatabase == nullptr)
        return 0;
    const int64_t nNocId = nocrows::GetNocIdByGuid(*pDatabase, request.m_Header.m_sCentreGuid, response.m_Error);
    if (nNocId < 1)
        return 0;
    if (nOperation == kStoreOrders)
        store(*pDatabase, nNocId, request, response.m_Error);
    else
        list(*pDatabase, nNocId, request, response);
    return 0;
}

}  // namespace
}  // namespace operboxorders

int OperOnBoxRemoteWipe(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operboxorders;
    return RunOrders<BoxRemoteWipe_Request_Msg, BoxRemoteWipe_Response_Msg>(pRequest, pResponse, nOperation,
                                                                            operboxorders::StoreWipes, operboxorders::ListWipes);
}

int OperOnBoxDeviceLock(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operboxorders;
    return RunOrders<BoxDeviceLock_Request_Msg, BoxDeviceLock_Response_Msg>(pRequest, pResponse, nOperation,
                                                                            operboxorders::StoreLocks, operboxorders::ListLocks);
}
