/*
 * Keeps the group's member table, this node's member id and the list's version in step. The
 * handler takes the group lock, then reads the own id and picks the new version, and passes both
 * to the chosen operation. A registration is first pushed to the other members and stored here
 * only when all of them accepted it; a removal or a direct replacement changes this node alone.
 * The changing operations all end in StoreAndConfigure, which commits the table with the
 * configuration and then refreshes what depends on them.
 */
#include "qvsystem/operator/group/opergroupregister.h"

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "group/groupconnection.h"
#include "group/grouplinkcalls.h"
#include "group/grouploginhandlers.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/grploginrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "util/configids.h"
#include "util/settings.h"

namespace opergroupregister {
namespace {

constexpr int32_t kKeyType = 0x301;
constexpr int64_t kGroupLockId = -5;
constexpr int32_t kGroupLockKind = 20;
constexpr int32_t kRegisterOperation = 0;
constexpr int32_t kLockOperation = 4;

using MemberList = std::vector<GrpRegisterList>;

// The time of a change, which is also the list's version (qv_config -20):
// now, and later than the version held, so that two changes within one
// second still give the members a newer list to take at their next link.
int64_t ChangeTime()
{
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    const int64_t nHeld = Settings().GetLong(configid::kServerGroupLoginId);
    // With 1000 held, a clock at 1005 gives 1005, while a clock at 1000, or one set back to 990,
    // gives 1001. The version therefore rises with each change.
    return nNow > nHeld ? nNow : nHeld + 1;
}

void SetWrongMemberId(CApiError& error, int64_t nOwn, int64_t nGiven)
{
    SetKeyError(error, kKeyType, "QVERR_WRONG_GROUP_ID", static_cast<int32_t>(nOwn), static_cast<int32_t>(nGiven));
}

// Gives one item per address, so a member with two addresses appears twice. Callers that count
// members must count distinct ids.
bool ReadMembers(ApiDatabase& database, MemberList& members, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT grp_id, ip_addr FROM qvsys_group ORDER BY grp_id, ip_addr";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (rows->Next() == 0) {
        GrpRegisterList item;
        item.m_nGrpID = sysdb::ColumnLong(*rows, 0);
        item.m_sIPAddr = sysdb::ColumnText(*rows, 1);
        members.push_back(std::move(item));
    }
    return true;
}

// The member table and the configuration changes in one transaction; the
// configuration is reloaded after the commit.
bool StoreAndConfigure(ApiDatabase& database, const MemberList& members, const std::map<int, int64_t>& changes,
                       const std::string& sUser, CApiError& error)
{
    {
        // Each early return leaves this block without a commit. The block also ends the
        // transaction object before the steps below, which need the stored values.
        CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
        if (!transaction.Begin(error) || !GrpReplaceMemberTable(members, sUser, error, &database))
            return false;
        for (const auto& [nCfgId, nValue] : changes)
            if (!GrpSetConfigValue(database, nCfgId, nValue, sUser, error))
                return false;
        if (!transaction.Commit(error))
            return false;
    }
    // Pooled links belong to the previous member list, so they are dropped before the new
    // configuration is loaded.
    GroupConnectionPool().Clear();
    GetQvDirector().reloadQvConfig(sUser, error);
    // The commit is already done here, so false can also mean that the values are stored and only
    // the reload reported an error.
    return error.m_nNumber == 0;
}

// A refusal in a member's answer: copied whole.
bool AnswerFailed(const CApiError& answer, CApiError& error)
{
    if (answer.m_nNumber == 0)
        return false;
    error = answer;
    return true;
}

// Operation 0 towards the other members: links, their locks, the list.
// The links close when this returns, which releases the members' locks.
bool PushToMembers(const std::map<int64_t, std::vector<std::string>>& others, const MemberList& members,
                   int64_t nChangeTime, CApiError& error)
{
    // The closer holds a reference to this map and is declared after it, so it is destroyed first
    // and still finds the links. It runs on every return, including those where only some of the
    // members were connected.
    std::map<int64_t, std::shared_ptr<Api_Manager>> links;
    struct CloseLinks {
        std::map<int64_t, std::shared_ptr<Api_Manager>>& links;
        ~CloseLinks()
        {
            for (auto& [nMember, pLink] : links)
                pLink->Close(false);
        }
    } closer{links};
    // Works in three passes: connect to all, lock all, then send to all. A member that cannot be
    // reached or locked thus stops the registration before any member has been sent the new list.
    for (const auto& [nMember, addresses] : others) {
        std::shared_ptr<Api_Manager> pLink;
        std::shared_ptr<GroupConnectionApiServerManager> pServerManager;
        GroupPeerVersion version{};
        if (!ConnectToGroupMember(addresses, pLink, pServerManager, version, error))
            return false;
        links[nMember] = std::move(pLink);
    }
    for (const auto& [nMember, pLink] : links) {
        GrpRegister_Request_Msg lock;
        lock.m_Header.m_nGrpID = 2;
        GrpRegister_Response_Msg answer;
        CallGroupMember(*pLink, &lock, &answer, kLockOperation);
        if (AnswerFailed(answer.m_Error, error))
            return false;
    }
    for (const auto& [nMember, pLink] : links) {
        GrpRegister_Request_Msg push;
        // The header names the receiving member, while the items are the whole list, this node's
        // own entries included. All members get the same version, which this node stores later.
        push.m_Header.m_nGrpID = nMember;
        push.m_Header.m_nGrpListVersion = nChangeTime;
        for (const GrpRegisterList& item : members)
            push.m_Items.push_back(item);
        GrpRegister_Response_Msg answer;
        CallGroupMember(*pLink, &push, &answer, kRegisterOperation);
        if (AnswerFailed(answer.m_Error, error))
            return false;
    }
    return true;
}

void Register(ApiDatabase& database, const GrpRegister_Request_Msg& request, int64_t nOwn, int64_t nChangeTime,
              const std::string& sUser, CApiError& error)
{
    if (!Settings().GetBool(configid::kGroupReplication)) {
        SetKeyError(error, kKeyType, "RODOZIRIZ_DISABLED_FEATURE_ERR", "Qv-System group");
        return;
    }
    const int64_t nSelf = request.m_Header.m_nGrpID;
    // An own id of 0 means that this node has no membership yet and takes the id from the request.
    // A node that is already member 3 refuses a request naming it 4.
    if (nOwn > 0 && nOwn != nSelf) {
        SetWrongMemberId(error, nOwn, nSelf);
        return;
    }
    const MemberList members(request.m_Items.begin(), request.m_Items.end());
    std::map<int64_t, std::vector<std::string>> others;
    // Groups the addresses by member, so that each one is connected once with all its addresses.
    // With own id 1, the items (1, a), (2, b), (2, c) give a single other member, 2, with b and c.
    for (const GrpRegisterList& item : members)
        if (item.m_nGrpID != nSelf)
            others[item.m_nGrpID].push_back(item.m_sIPAddr);
    if (others.empty()) {
        SetKeyError(error, kKeyType, "QVERR_GROUP_TOO_SMALL");
        return;
    }
    // The others come first: if one fails, this node's table, id and version stay as they were.
    if (!PushToMembers(others, members, nChangeTime, error))
        return;
    std::map<int, int64_t> changes{{configid::kServerGroupLoginId, nChangeTime}};
    // The member id is written only when this node takes it for the first time; otherwise just the
    // version changes.
    if (nOwn != nSelf)
        changes[configid::kReplicationServerId] = nSelf;
    StoreAndConfigure(database, members, changes, sUser, error);
}

// Works from the stored table, not from the request's items, and contacts no other member.
void RemoveMember(ApiDatabase& database, int64_t nMember, int64_t nOwn, int64_t nChangeTime,
                  const std::string& sUser, CApiError& error)
{
    MemberList current;
    if (!ReadMembers(database, current, error))
        return;
    MemberList kept;
    // Counts members and not rows. From (1, a), (1, b), (2, c), removing member 2 keeps two rows
    // but only one member.
    std::map<int64_t, bool> remaining;
    for (const GrpRegisterList& item : current)
        if (item.m_nGrpID != nMember) {
            kept.push_back(item);
            remaining[item.m_nGrpID] = true;
        }
    // A group needs at least two members. When this node leaves, or fewer than two would remain,
    // the table is emptied and both id and version return to 0, the state from which a later
    // registration can take any id.
    if (nMember == nOwn || remaining.size() < 2) {
        StoreAndConfigure(database, {}, {{configid::kReplicationServerId, 0}, {configid::kServerGroupLoginId, 0}},
                          sUser, error);
        return;
    }
    StoreAndConfigure(database, kept, {{configid::kServerGroupLoginId, nChangeTime}}, sUser, error);
}

}  // namespace
}  // namespace opergroupregister

int OperOnGrpRegister(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opergroupregister;
    auto& request = static_cast<GrpRegister_Request_Msg&>(*pRequest);
    auto& response = static_cast<GrpRegister_Response_Msg&>(*pResponse);
    CApiError& error = response.m_Error;
    if (nOperation < 0 || nOperation > 3) {
        SetKeyError(error, kKeyType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // The user name is read without a null check, so the caller must pass a dispatcher.
    const std::string sUser = pDispatcher->GetUserName();
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    std::shared_ptr<CBackupSetLock> pLock;
    // Taken before the own id and the version are read, and held by pLock until the handler
    // returns, so the whole change happens under it. The listing passes 1 where the changing
    // operations pass 2.
    if (!GetQvDirector().LockBackupSet(kGroupLockId, kGroupLockId, kGroupLockId, nOperation == 3 ? 1 : 2,
                                       kGroupLockKind, sUser, pLock, error, -1, false))
        return 0;
    const int64_t nOwn = Settings().GetLong(configid::kReplicationServerId);
    const int64_t nChangeTime = ChangeTime();
    switch (nOperation) {
    case 0:
        Register(*pDatabase, request, nOwn, nChangeTime, sUser, error);
        break;
    case 1:
        RemoveMember(*pDatabase, request.m_Header.m_nGrpID, nOwn, nChangeTime, sUser, error);
        break;
    case 2: {
        // Replaces the local table with the request's list without contacting the members, and
        // only when the request names this node's own id.
        if (request.m_Header.m_nGrpID != nOwn) {
            SetWrongMemberId(error, nOwn, request.m_Header.m_nGrpID);
            break;
        }
        const MemberList members(request.m_Items.begin(), request.m_Items.end());
        StoreAndConfigure(*pDatabase, members, {{configid::kServerGroupLoginId, nChangeTime}}, sUser, error);
        break;
    }
    // Only operation 3 gets here, because the range was checked at the top.
    default: {
        MemberList members;
        if (!ReadMembers(*pDatabase, members, error))
            break;
        for (GrpRegisterList& item : members)
            response.m_Items.push_back(std::move(item));
        // Tells the caller which of the listed members is this node; 0 when it belongs to no
        // group.
        response.m_Header.m_nGrpID = nOwn;
        break;
    }
    }
    return 0;
}
