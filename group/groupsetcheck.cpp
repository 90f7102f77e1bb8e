#include "group/groupsetcheck.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedabsence.h"
#include "group/groupconnection.h"
#include "group/grouplinkcalls.h"
#include "group/groupsetrecords.h"
#include "group/groupsharedclient.h"
#include "group/replicationdecision.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorrecords.h"
#include "sysrecords/backupsets.h"
#include "system/stores/clntdbbackuplist.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kSetCheckKeyType = 0x301;
constexpr int32_t kSetCheckLockMode = 1;
constexpr int32_t kSetCheckLockKind = 19;

ReplicationRequest Request(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int nType, int64_t nMemberId)
{
    ReplicationRequest request;
    request.nAccountId = nAccountId;
    request.nBoxId = nBoxId;
    request.nSetId = nSetId;
    request.nKind = nType;
    request.nMemberId = nMemberId;
    return request;
}

bool Before(const ReplicationRequest& a, const ReplicationRequest& b)
{
    return std::tie(a.nAccountId, a.nBoxId, a.nSetId, a.nKind, a.nMemberId) <
           std::tie(b.nAccountId, b.nBoxId, b.nSetId, b.nKind, b.nMemberId);
}

// Sorted onto the queue: urgent ones end at its front in their own order.
void Queue(std::vector<ReplicationRequest> requests, bool bUrgent)
{
    std::sort(requests.begin(), requests.end(), Before);
    CQvDirector& director = GetQvDirector();
    if (bUrgent) {
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            director.ReplicationPutRequest(*it, true);
    } else {
        for (const ReplicationRequest& request : requests)
            director.ReplicationPutRequest(request, false);
    }
}

bool LockForReading(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, std::shared_ptr<CBackupSetLock>& pLock,
                    CApiError& error)
{
    return GetQvDirector().LockBackupSet(nAccountId, nBoxId, nSetId, kSetCheckLockMode, kSetCheckLockKind,
                                         g_ResourceReader.getActivityName("REPLICATION_CHECK"), pLock, error);
}

// The record of one set as the member describes its own: unreadable (0x200)
// unless the description loads.
GrpBackupSetList LocalRecord(int64_t nAccountId, int64_t nBoxId, int64_t nSetId)
{
    const GroupSetDescription desc = ReadGroupSetDescription(nAccountId, nBoxId, nSetId);
    if (!desc.bExists) {
        GrpBackupSetList record;
        record.m_nReqId = nSetId;
        record.m_nSetFlags = kReplicationSetUnread;
        return record;
    }
    return GroupSetItem(nSetId, desc);
}

// The member's records for the set (0: the whole client); false with the
// error (the path added) when it cannot be asked or answers one.
bool AskMember(int64_t nMember, int64_t nAccountId, int64_t nBoxId, int64_t nSetId, const std::string& sPath,
               std::vector<GrpBackupSetList>& items, std::vector<CApiError>& errors)
{
    std::shared_ptr<CGroupConnection> pConnection;
    CApiError error;
    if (!GroupConnectionPool().GetConnection(nMember, pConnection, error, true) || !pConnection->Link()) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kSetCheckKeyType, "QVERR_N1_CONNECTION_NOT_VALID");
        error.AddErrorText(sPath.c_str());
        errors.push_back(error);
        return false;
    }
    GrpBackupSet_Request_Msg request;
    request.m_Header.m_nAccId = nAccountId;
    request.m_Header.m_nBoxId = nBoxId;
    request.m_Header.m_nReqId = nSetId;
    GrpBackupSet_Response_Msg response;
    CallGroupMember(*pConnection->Link(), &request, &response, 0);
    if (response.m_Error.m_nNumber != 0) {
        CApiError answered = response.m_Error;
        answered.AddErrorText(sPath.c_str());
        errors.push_back(answered);
        return false;
    }
    items.assign(response.m_Items.begin(), response.m_Items.end());
    return true;
}

// What the member's remaining records ask for: its deleted copies go, its
// sets unknown here come here, unless bPull is false (this server's stored
// sets could not be looked at: they may be here, unseen).
void AddRemaining(int64_t nAccountId, int64_t nBoxId, int64_t nMember, const std::vector<GrpBackupSetList>& items,
                  std::vector<ReplicationRequest>& requests, bool bPull = true)
{
    for (const GrpBackupSetList& item : items) {
        if ((item.m_nSetFlags & kReplicationSetDeleted) != 0)
            requests.push_back(Request(nAccountId, nBoxId, item.m_nReqId, replicationtype::kDelete, nMember));
        else if (bPull && (item.m_nSetFlags & kReplicationSetDeletedRow) == 0)
            requests.push_back(Request(nAccountId, nBoxId, item.m_nReqId, replicationtype::kPull, nMember));
    }
}

// The member's record for the set, taken out of the list; false when none.
bool TakeItem(std::vector<GrpBackupSetList>& items, int64_t nSetId, GrpBackupSetList& out)
{
    auto it = std::find_if(items.begin(), items.end(),
                           [nSetId](const GrpBackupSetList& item) { return item.m_nReqId == nSetId; });
    if (it == items.end())
        return false;
    out = *it;
    items.erase(it);
    return true;
}

void LogErrors(const std::vector<CApiError>& errors, const char* pszWhere)
{
    for (const CApiError& error : errors)
        LogApiError(error, "", 0, pszWhere);
}

bool LoadMembers(std::vector<int64_t>& members, CApiError& error)
{
    return GroupConnectionPool().LoadGroups(members, error);
}

}  // namespace

bool checkBackupSet(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, CApiError& error, bool bUrgent)
{
    std::vector<int64_t> members;
    if (!LoadMembers(members, error))
        return false;
    GrpBackupSetList local;
    {
        std::shared_ptr<CBackupSetLock> pLock;
        if (!LockForReading(nAccountId, nBoxId, nSetId, pLock, error))
            return false;
        local = LocalRecord(nAccountId, nBoxId, nSetId);
    }
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, nAccountId, nBoxId, nSetId);
    const int64_t nOwnId = Settings().GetLong(configid::kReplicationServerId);
    const bool bDeletedHere = (local.m_nSetFlags & kReplicationSetDeleted) != 0;
    // Nothing to send of a set that is not here or whose description does
    // not load (its send would be refused at every pass).
    const bool bSendable = (local.m_nSetFlags & (kReplicationSetDeleted | kReplicationSetUnread)) == 0;
    std::vector<ReplicationRequest> requests;
    if (bDeletedHere)
        requests.push_back(Request(nAccountId, nBoxId, nSetId, replicationtype::kDelete, nOwnId));
    std::vector<CApiError> errors;
    for (int64_t nMember : members) {
        if (nMember == nOwnId)
            continue;
        std::vector<GrpBackupSetList> items;
        if (!AskMember(nMember, nAccountId, nBoxId, nSetId, sPath, items, errors))
            continue;
        GrpBackupSetList peer;
        if (TakeItem(items, nSetId, peer)) {
            const int nAction = DecideReplicationAction(local, peer);
            if (nAction != replicationtype::kNothing)
                requests.push_back(Request(nAccountId, nBoxId, nSetId, nAction, nMember));
        } else if (bSendable) {
            requests.push_back(Request(nAccountId, nBoxId, nSetId, replicationtype::kPush, nMember));
        }
        AddRemaining(nAccountId, nBoxId, nMember, items, requests);
    }
    Queue(std::move(requests), bUrgent);
    LogErrors(errors, "checkBackupSet");
    return true;
}

void CheckDBBackupSetActive(int64_t nBoxId, const std::vector<GrpBackupSetList>& local, bool bFolderKnown)
{
    if (!bFolderKnown)
        return;
    std::set<int64_t> present;
    for (const GrpBackupSetList& record : local)
        if (record.m_nReqId > 0)
            present.insert(record.m_nReqId);
    CApiError error;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT req_id FROM backup_sets WHERE box_id = :BoxID AND active = 1 ORDER BY req_id";
    query.SetLong(":BoxID", nBoxId);
    std::vector<int64_t> gone;
    {
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows) {
            LogApiError(error, "", 0, "CheckDBBackupSetActive");
            return;
        }
        while (rows->Next() == 0) {
            const int64_t nSetId = sysdb::ColumnLong(*rows, 0);
            if (present.count(nSetId) == 0)
                gone.push_back(nSetId);
        }
    }
    if (gone.empty())
        return;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDb = sysdb::Connection(user.Get(), error);
    if (pDb == nullptr) {
        LogApiError(error, "", 0, "CheckDBBackupSetActive");
        return;
    }
    for (int64_t nSetId : gone) {
        for (const char* pszSQL : {"UPDATE backup_sets SET active = 0 WHERE box_id = :BoxID AND req_id = :ReqID",
                                   "DELETE FROM qvset_size WHERE box_id = :BoxID AND req_id = :ReqID"}) {
            ApiPreparedStatement statement;
            statement.m_sSQL = pszSQL;
            statement.SetLong(":BoxID", nBoxId);
            statement.SetLong(":ReqID", nSetId);
            if (!sysdb::Execute(*pDb, statement, error)) {
                LogApiError(error, "", 0, "CheckDBBackupSetActive");
                return;
            }
        }
    }
}

bool checkQvClient(int64_t nAccountId, int64_t nBoxId, CApiError& error, bool bUrgent)
{
    std::vector<int64_t> members;
    if (!LoadMembers(members, error))
        return false;
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, nAccountId, nBoxId);
    std::vector<GrpBackupSetList> local;
    int64_t nNewestDump = 0;
    bool bFolderKnown = true;
    {
        std::shared_ptr<CBackupSetLock> pLock;
        if (!LockForReading(nAccountId, nBoxId, 0, pLock, error))
            return false;
        CClntDBBackupList dumps;
        dumps.Load(nAccountId, nBoxId);
        nNewestDump = dumps.GetNewestBackupTime();
        extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
        CApiError lookUp;
        if (pFS != nullptr && pFS->CheckExists(sPath.c_str(), lookUp)) {
            ListGroupStoredSets(nAccountId, nBoxId, local);
        } else if (pFS == nullptr || !IsStoredAbsence(lookUp) || !ProbeStorageLocations(*pFS, nullptr)) {
            // An unmounted location looks like a missing folder: nothing is
            // deactivated on that ground.
            bFolderKnown = false;
            if (lookUp.m_nNumber != 0) {
                lookUp.AddErrorText(sPath.c_str());
                LogApiError(lookUp, "", 0, "checkQvClient");
            }
        }
    }
    CheckDBBackupSetActive(nBoxId, local, bFolderKnown);
    if (nNewestDump > 0) {
        GrpBackupSetList dumps;
        dumps.m_nReqId = kGrpDatabaseDumpsReqId;
        dumps.m_nSetTime = nNewestDump;
        local.push_back(dumps);
    }
    std::vector<CApiError> errors;
    CApiError fillError;
    if (!FillGroupBackupSetList(nBoxId, local, fillError, 0)) {
        fillError.AddErrorText(sPath.c_str());
        errors.push_back(fillError);
    }

    const int64_t nOwnId = Settings().GetLong(configid::kReplicationServerId);
    std::vector<ReplicationRequest> requests;
    for (const GrpBackupSetList& record : local)
        if ((record.m_nSetFlags & kReplicationSetDeleted) != 0)
            requests.push_back(Request(nAccountId, nBoxId, record.m_nReqId, replicationtype::kDelete, nOwnId));
    for (int64_t nMember : members) {
        if (nMember == nOwnId)
            continue;
        std::vector<GrpBackupSetList> items;
        if (!AskMember(nMember, nAccountId, nBoxId, 0, sPath, items, errors))
            continue;
        for (const GrpBackupSetList& record : local) {
            GrpBackupSetList peer;
            if (TakeItem(items, record.m_nReqId, peer)) {
                const int nAction = DecideReplicationAction(record, peer);
                if (nAction != replicationtype::kNothing)
                    requests.push_back(Request(nAccountId, nBoxId, record.m_nReqId, nAction, nMember));
            } else if ((record.m_nSetFlags &
                        (kReplicationSetDeleted | kReplicationSetDeletedRow | kReplicationSetUnread)) == 0) {
                requests.push_back(Request(nAccountId, nBoxId, record.m_nReqId, replicationtype::kPush, nMember));
            }
        }
        AddRemaining(nAccountId, nBoxId, nMember, items, requests, bFolderKnown);
        requests.push_back(Request(nAccountId, nBoxId, 0, replicationtype::kNativeSizes, nMember));
    }
    Queue(std::move(requests), bUrgent);
    LogErrors(errors, "checkQvClient");
    return true;
}

bool ReplicationCheckClientBySerial(const std::string& sBoxSnum, CApiError& error, bool bUrgent)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_id, b.box_id, b.flags FROM customer c, qvbox b "
                   "WHERE c.account_num = b.account_num AND b.qvbox_snum = :BoxNum";
    query.SetString(":BoxNum", sBoxSnum);
    int64_t nAccountId = 0;
    int64_t nBoxId = 0;
    int64_t nFlags = 0;
    {
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows)
            return false;
        if (rows->Next() != 0) {
            SetKeyError(error, kSetCheckKeyType, "QVERR_FAILED_TO_GET_QVBOX_INFO", sBoxSnum.c_str());
            return false;
        }
        nAccountId = sysdb::ColumnLong(*rows, 0);
        nBoxId = sysdb::ColumnLong(*rows, 1);
        nFlags = sysdb::ColumnLong(*rows, 2);
    }
    if ((nFlags & kGroupSharedFlag) == 0) {
        SetKeyError(error, kSetCheckKeyType, "QVERR_GROUP_CLIENT_NOT_SHARED", sBoxSnum.c_str());
        return false;
    }
    return checkQvClient(nAccountId, nBoxId, error, bUrgent);
}
