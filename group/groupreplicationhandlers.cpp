#include "group/groupreplicationhandlers.h"

#include <map>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "extendfs/pathmanager.h"
#include "group/groupmessages.h"
#include "group/groupreplicationstart.h"
#include "group/groupsession.h"
#include "group/groupsetrecords.h"
#include "group/groupsharedclient.h"
#include "group/setnativesizes.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "ombrixapi/records/grpsizeldaprecords.h"
#include "ombrixapi/records/grpstatusrecords.h"
#include "ombrixapi/records/grpwireids.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "sysrecords/backupsets.h"
#include "system/stores/clntdbbackuplist.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kReplHandlerKeyType = 0x301;
constexpr int32_t kListLockMode = 1;
constexpr int32_t kListLockKind = 19;

// The comparison of GrpReplicationStatus: the status and the time value the
// answer carries.
void CompareSet(int64_t nAskedTime, int64_t nAskedFlags, const GroupSetDescription& local, int64_t& nStatus,
                int64_t& nTime)
{
    nTime = nAskedTime;
    if ((nAskedFlags & kReplicationSetUnread) != 0 || (local.nFlags & kReplicationSetUnread) != 0)
        nStatus = 4;
    else if (nAskedTime == local.nTime && (nAskedFlags & kReplicationSetIncomplete) != 0)
        nStatus = 2;
    else if (nAskedTime == local.nTime && (local.nFlags & kReplicationSetIncomplete) != 0)
        nStatus = 3;
    else if (nAskedTime == local.nTime)
        nStatus = 1;
    else if (nAskedTime > local.nTime)
        nStatus = 3;
    else {
        nStatus = 2;
        nTime = local.nTime;
    }
}

// Whether the entry names a client shared under its account: else it is
// answered as a set not held here.
bool EntryIsShared(const GrpReplicationStatusList& item)
{
    CApiError ignored;
    return item.m_nReqId >= 1 && CheckGrpOwnerIds(item.m_nAccountID, item.m_nBoxId, ignored) &&
           CheckGroupSharedClient(item.m_nAccountID, item.m_nBoxId, ignored);
}

}  // namespace

int GrpOnBackupSet(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int)
{
    const GrpBackupSetReq& request = static_cast<GrpBackupSet_Request_Msg&>(*pRequest).m_Header;
    auto& response = static_cast<GrpBackupSet_Response_Msg&>(*pResponse);
    CApiError& error = response.m_Error;
    if (!CheckGrpOwnerIds(request.m_nAccId, request.m_nBoxId, error) ||
        !CheckGroupSharedClient(request.m_nAccId, request.m_nBoxId, error))
        return 0;
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, request.m_nAccId, request.m_nBoxId, request.m_nReqId);
    std::shared_ptr<CBackupSetLock> pLock;
    const std::string sOwner = pDispatcher != nullptr ? pDispatcher->GetUserName() : std::string();
    if (!GetQvDirector().LockBackupSet(request.m_nAccId, request.m_nBoxId, request.m_nReqId, kListLockMode,
                                       kListLockKind, sOwner, pLock, error)) {
        error.AddErrorText(sSetPath.c_str());
        return 0;
    }
    std::vector<GrpBackupSetList> items;
    if (request.m_nReqId < 1) {
        CClntDBBackupList dumps;
        dumps.Load(request.m_nAccId, request.m_nBoxId);
        if (dumps.GetNewestBackupTime() > 0) {
            GrpBackupSetList item;
            item.m_nReqId = kGrpDatabaseDumpsReqId;
            item.m_nSetTime = dumps.GetNewestBackupTime();
            items.push_back(item);
        }
        if (request.m_nReqId == 0)
            ListGroupStoredSets(request.m_nAccId, request.m_nBoxId, items);
    } else {
        const GroupSetDescription desc = ReadGroupSetDescription(request.m_nAccId, request.m_nBoxId, request.m_nReqId);
        if (desc.bExists)
            items.push_back(GroupSetItem(request.m_nReqId, desc));
    }
    // Deleted sets known only to the database; a set id below 1 names none.
    if (request.m_nReqId >= 0) {
        CApiError dropped;
        FillGroupBackupSetList(request.m_nBoxId, items, dropped, request.m_nReqId);
    }
    for (const GrpBackupSetList& item : items)
        response.m_Items.push_back(item);
    return 0;
}

int GrpOnReplication(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    const GrpReplicationReq& request = static_cast<GrpReplication_Request_Msg&>(*pRequest).m_Header;
    CApiError& error = pResponse->m_Error;
    if (!Settings().GetBool(configid::kGroupReplication)) {
        SetKeyError(error, kReplHandlerKeyType, "RODOZIRIZ_DISABLED_FEATURE_ERR", "Replication");
        return 0;
    }
    IGroupReplicationStarter* pStarter = GroupReplicationStarter();
    if ((nOperation != kGrpReplicationReceive && nOperation != kGrpReplicationDelete &&
         nOperation != kGrpReplicationSendBack && nOperation != kGrpReplicationHealing) ||
        pStarter == nullptr)
        return GrpOnSessionMessage(nullptr, pDispatcher, pRequest, pResponse, nOperation);
    if (nOperation == kGrpReplicationHealing) {
        // The healing send checks the owner's rows itself, in its own order.
        if (!CheckGrpOwnerIds(request.m_nAccId, request.m_nBoxId, error))
            return 0;
        std::shared_ptr<Api_Server_Manager> pConnection;
        if (pDispatcher != nullptr)
            pConnection = pDispatcher->GetSelf().lock();
        pStarter->StartHealingSend(request, pConnection, error);
        return 0;
    }
    if (!CheckGrpOwnerIds(request.m_nAccId, request.m_nBoxId, error) ||
        !CheckGroupSharedClient(request.m_nAccId, request.m_nBoxId, error))
        return 0;
    if (nOperation == kGrpReplicationDelete) {
        pStarter->StartDelete(request.m_nAccId, request.m_nBoxId, request.m_nReqId, error);
        return 0;
    }
    if (nOperation == kGrpReplicationSendBack) {
        // The set goes to the member that logged in on this connection.
        IGroupSession* pSession = GroupSessionOf(pDispatcher);
        const int64_t nPeer = pSession != nullptr ? pSession->PeerMemberId() : 0;
        if (nPeer == 0) {
            SetKeyError(error, kReplHandlerKeyType, "QVERR_INVALID_OPERATION");
            return 0;
        }
        pStarter->StartSend(request.m_nAccId, request.m_nBoxId, request.m_nReqId, nPeer, error);
        return 0;
    }
    std::shared_ptr<Api_Server_Manager> pConnection;
    if (pDispatcher != nullptr)
        pConnection = pDispatcher->GetSelf().lock();
    pStarter->StartReceive(request, pConnection, error);
    return 0;
}

int GrpOnReplicationStatus(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int)
{
    const auto& request = static_cast<GrpReplicationStatus_Request_Msg&>(*pRequest);
    auto& response = static_cast<GrpReplicationStatus_Response_Msg&>(*pResponse);
    for (const GrpReplicationStatusList& item : request.m_Items) {
        GroupSetDescription local;
        if (EntryIsShared(item))
            local = ReadGroupSetDescription(item.m_nAccountID, item.m_nBoxId, item.m_nReqId);
        GrpReplicationStatusList answer = item;
        CompareSet(item.m_nSetTime, item.m_nStatus, local, answer.m_nStatus, answer.m_nSetTime);
        response.m_Items.push_back(answer);
    }
    return 0;
}

int GrpOnSetNativeSize(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int)
{
    const auto& request = static_cast<GrpSetNativeSize_Request_Msg&>(*pRequest);
    auto& response = static_cast<GrpSetNativeSize_Response_Msg&>(*pResponse);
    CApiError& error = response.m_Error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    // Only the rows of clients shared under the account the item names are
    // read or changed for a peer; any other item is passed over as a set
    // not held here.
    std::map<std::pair<int64_t, int64_t>, bool> shared;
    for (const GrpSetNativeSizeList& item : request.m_Items) {
        const auto owner = std::make_pair(item.m_nAccountID, item.m_nBoxId);
        auto known = shared.find(owner);
        if (known == shared.end()) {
            CApiError ignored;
            const bool bShared = CheckGrpOwnerIds(item.m_nAccountID, item.m_nBoxId, ignored) &&
                                 CheckGroupSharedClient(item.m_nAccountID, item.m_nBoxId, ignored);
            known = shared.emplace(owner, bShared).first;
        }
        if (!known->second)
            continue;
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT native_upd_time, native_size, deleted_size, max_generations,        min_generations, "
                       "curr_generations FROM   qvset_size WHERE  box_id = :BoxID AND    req_id = :ReqID ";
        query.SetLong(":BoxID", item.m_nBoxId);
        query.SetLong(":ReqID", item.m_nReqId);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            return 0;
        }
        if (rows->Next() != 0)
            continue;
        GrpSetNativeSizeList stored = item;
        stored.m_nNativeUpdTime = sysdb::ColumnLong(*rows, 0);
        rows->getDouble(1, stored.m_dNativeSize);
        rows->getDouble(2, stored.m_dDeletedSize);
        stored.m_nMaxGenerations = sysdb::ColumnLong(*rows, 3);
        stored.m_nMinGenerations = sysdb::ColumnLong(*rows, 4);
        stored.m_nCurrGenerations = sysdb::ColumnLong(*rows, 5);
        rows.reset();
        if (stored.m_nNativeUpdTime != 0 && stored.m_nNativeUpdTime >= item.m_nNativeUpdTime) {
            response.m_Items.push_back(stored);
            continue;
        }
        if (!WriteSetNativeSize(*pDatabase, item, error))
            return 0;
    }
    return 0;
}
