#include "group/groupclient2fa.h"

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "group/groupdbquery.h"
#include "group/grouplinkcalls.h"
#include "group/groupsharedclient.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/grpstatusrecords.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

using Client2FAItems = ApiItems<GrpClient2FAList>;

bool IsPlaceholder(const GrpClient2FAList& entry) { return entry.m_sUserName.empty() && entry.m_sEmailAddr.empty(); }

void ListTimes(ApiDatabase& database, Client2FAItems& answer, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT t.box_id, t.last_users_update   FROM clients_tools t, qvbox b WHERE t.box_id = b.box_id    "
                   "AND (b.flags & 32 )!=0 ";
    GroupQueryRows(database, query, error, [&](ApiResultSet& row) {
        GrpClient2FAList& entry = answer.emplace_back();
        entry.m_nBoxId = sysdb::ColumnLong(row, 0);
        entry.m_nLastUsersUpdate = sysdb::ColumnLong(row, 1);
    });
}

void ListUsers(ApiDatabase& database, const Client2FAItems& wanted, Client2FAItems& answer, CApiError& error)
{
    if (wanted.empty())
        return;
    Client2FATimes times;
    for (const GrpClient2FAList& entry : wanted)
        times[entry.m_nBoxId] = entry.m_nLastUsersUpdate;
    std::set<int64_t> pending;
    for (const auto& [nBoxId, nTime] : times)
        pending.insert(nBoxId);

    ApiPreparedStatement query;
    query.m_sSQL = "SELECT u.box_id, u.user_name, u.email_addr   FROM clients_users u, qvbox b WHERE u.box_id = "
                   "b.box_id    AND (b.flags & 32 )!=0 ";
    const bool bRead = GroupQueryRows(database, query, error, [&](ApiResultSet& row) {
        const int64_t nBoxId = sysdb::ColumnLong(row, 0);
        const auto time = times.find(nBoxId);
        if (time == times.end())
            return;
        GrpClient2FAList& entry = answer.emplace_back();
        entry.m_nBoxId = nBoxId;
        entry.m_nLastUsersUpdate = time->second;
        entry.m_sUserName = sysdb::ColumnText(row, 1);
        entry.m_sEmailAddr = sysdb::ColumnText(row, 2);
        pending.erase(nBoxId);
    });
    if (!bRead)
        return;
    for (const int64_t nBoxId : pending) {
        GrpClient2FAList& entry = answer.emplace_back();
        entry.m_nBoxId = nBoxId;
        entry.m_nLastUsersUpdate = times[nBoxId];
    }
}

// The users of one client as a replacement: its time (the first entry's)
// and its entries in list order.
struct Client2FAReplacement {
    int64_t nTime = 0;
    std::vector<const GrpClient2FAList*> entries;
};

bool ReadSharedClients(ApiDatabase& database, std::set<int64_t>& shared, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT box_id FROM qvbox WHERE (flags & 32) != 0";
    return GroupQueryRows(database, query, error,
                          [&](ApiResultSet& row) { shared.insert(sysdb::ColumnLong(row, 0)); });
}

bool ReplaceClientUsers(ApiDatabase& database, int64_t nBoxId, const Client2FAReplacement& users, CApiError& error)
{
    sysdb::CTransaction transaction(database);
    if (!transaction.Begin(error))
        return false;
    ApiPreparedStatement remove;
    remove.m_sSQL = "DELETE FROM clients_users WHERE box_id = :box_id";
    remove.SetLong(":box_id", nBoxId);
    if (!sysdb::Execute(database, remove, error))
        return false;
    for (const GrpClient2FAList* pEntry : users.entries) {
        if (IsPlaceholder(*pEntry))
            continue;
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO clients_users(box_id, user_name, email_addr) VALUES (:box_id, :user_name, "
                        ":email_addr)";
        insert.SetLong(":box_id", nBoxId);
        insert.SetString(":user_name", pEntry->m_sUserName);
        insert.SetString(":email_addr", pEntry->m_sEmailAddr);
        if (!sysdb::Execute(database, insert, error))
            return false;
    }
    // A client without a clients_tools row gets none: its time is then not
    // recorded and the next exchange sends it again.
    ApiPreparedStatement time;
    time.m_sSQL = "UPDATE clients_tools SET last_users_update = :last_users_update WHERE box_id = :box_id";
    time.SetLong(":last_users_update", users.nTime);
    time.SetLong(":box_id", nBoxId);
    if (!sysdb::Execute(database, time, error))
        return false;
    return transaction.Commit(error);
}

void ReplaceUsers(ApiDatabase& database, const Client2FAItems& entries, CApiError& error)
{
    if (entries.empty())
        return;
    std::map<int64_t, Client2FAReplacement> clients;
    for (const GrpClient2FAList& entry : entries) {
        auto [it, bFirst] = clients.try_emplace(entry.m_nBoxId);
        if (bFirst)
            it->second.nTime = entry.m_nLastUsersUpdate;
        it->second.entries.push_back(&entry);
    }
    std::set<int64_t> shared;
    if (!ReadSharedClients(database, shared, error))
        return;
    for (const auto& [nBoxId, users] : clients) {
        if (shared.count(nBoxId) != 0 && !ReplaceClientUsers(database, nBoxId, users, error))
            return;
    }
}

// The error of an answer in the event log; true when there was one.
bool Logged2FAError(const CApiError& error)
{
    if (error.m_nNumber == 0)
        return false;
    LogApiError(error, "", 0, "");
    return true;
}

}  // namespace

int GrpOnClient2FA(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAnswer = MessageItems<GrpClient2FAList>(pResponse);
    if (pAnswer == nullptr)
        return 0;
    CApiError& error = pResponse->m_Error;
    const auto* pEntries = MessageItems<GrpClient2FAList>(pRequest);
    const bool bReadsRequest = nOperation == kClient2FAReplace || nOperation == kClient2FAUsers;
    const bool bValid = bReadsRequest ? pEntries != nullptr : nOperation == kClient2FATimes;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = GroupHandlerConnection(bValid, user, error);
    if (pDatabase == nullptr)
        return 0;
    switch (nOperation) {
    case kClient2FATimes:
        ListTimes(*pDatabase, *pAnswer, error);
        break;
    case kClient2FAUsers:
        ListUsers(*pDatabase, *pEntries, *pAnswer, error);
        break;
    default:
        ReplaceUsers(*pDatabase, *pEntries, error);
        break;
    }
    // Operations 1 and 2 answer an error with an empty list.
    if (error.m_nNumber != 0)
        pAnswer->clear();
    return 0;
}

bool GetClient2FAUserTimes(const std::shared_ptr<Api_Manager>& pPeer, Client2FATimes& times)
{
    GrpClient2FA_Request_Msg request;
    GrpClient2FA_Response_Msg response;
    if (pPeer)
        CallGroupMember(*pPeer, &request, &response, kClient2FATimes);
    else
        GrpOnClient2FA(nullptr, nullptr, &request, &response, kClient2FATimes);
    if (Logged2FAError(response.m_Error))
        return false;
    for (const GrpClient2FAList& entry : response.m_Items)
        times[entry.m_nBoxId] = entry.m_nLastUsersUpdate;
    return true;
}

void CollectNewerClient2FABoxes(const Client2FATimes& first, const Client2FATimes& second,
                                ApiItems<GrpClient2FAList>& list)
{
    for (const auto& [nBoxId, nTime] : first) {
        const auto other = second.find(nBoxId);
        if (nTime <= (other != second.end() ? other->second : 0))
            continue;
        GrpClient2FAList& entry = list.emplace_back();
        entry.m_nBoxId = nBoxId;
        entry.m_nLastUsersUpdate = nTime;
    }
}

void SyncClient2FAUsers(std::shared_ptr<Api_Manager> pPeer)
{
    if (!pPeer)
        return;
    Client2FATimes local;
    Client2FATimes peer;
    if (!GetClient2FAUserTimes(nullptr, local) || !GetClient2FAUserTimes(pPeer, peer))
        return;

    // Newer here: our users replace the member's.
    GrpClient2FA_Request_Msg request;
    GrpClient2FA_Response_Msg ours;
    CollectNewerClient2FABoxes(local, peer, request.m_Items);
    GrpOnClient2FA(nullptr, nullptr, &request, &ours, kClient2FAUsers);
    if (Logged2FAError(ours.m_Error))
        return;
    request.m_Items = std::move(ours.m_Items);
    GrpClient2FA_Response_Msg replaced;
    CallGroupMember(*pPeer, &request, &replaced, kClient2FAReplace);
    if (Logged2FAError(replaced.m_Error))
        return;

    // Newer there: the member's users replace ours.
    request.m_Items.clear();
    CollectNewerClient2FABoxes(peer, local, request.m_Items);
    GrpClient2FA_Response_Msg theirs;
    CallGroupMember(*pPeer, &request, &theirs, kClient2FAUsers);
    if (Logged2FAError(theirs.m_Error))
        return;
    request.m_Items = std::move(theirs.m_Items);
    GrpClient2FA_Response_Msg applied;
    GrpOnClient2FA(nullptr, nullptr, &request, &applied, kClient2FAReplace);
    Logged2FAError(applied.m_Error);
}
