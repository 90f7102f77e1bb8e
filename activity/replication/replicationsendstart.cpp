// The start of a replication send: the checks, the state comparison with
// the partner and the receive session the partner opens for it.
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "activity/replication/replicationsendactivity.h"
#include "activity/replication/replicationsendsupport.h"
#include "api/apimanager.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "group/groupconnection.h"
#include "group/grouplinkcalls.h"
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
#include "system/chain/activitymanager.h"
#include "system/stores/clntdbbackuplist.h"
#include "util/configids.h"
#include "util/settings.h"

namespace replsend {

namespace {

ReplicationSendClock g_pfnClock = nullptr;

// The customer and client rows a send presents to the partner.
struct SendOwner {
    int64_t nAccountId = 0;
    std::string sAccountNum;
    int64_t nCustomerFlag = 0;
    char AccCookie[kGrpCookieSize] = {};
    std::string sBoxSnum;
    int64_t nBoxFlags = 0;
    char BoxCookie[kGrpCookieSize] = {};
};

void ReadCookieColumn(ApiResultSet& rows, int nColumn, char* pCookie)
{
    std::memset(pCookie, 0, kGrpCookieSize);
    if (!rows.isNULL(nColumn))
        rows.getBinary(nColumn, pCookie, kGrpCookieSize);
}

bool ReadOwner(int64_t nClientId, SendOwner& owner, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_num, c.flag, c.enc_cookie, b.qvbox_snum, b.flags, b.enc_cookie, c.account_id "
                   "FROM customer c, qvbox b WHERE c.account_num = b.account_num AND b.box_id = :BoxID";
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        SetKeyError(error, kKeyErrorType, "QVERR_FAILED_TO_GET_QVBOX_INFO", nClientId);
        return false;
    }
    owner.sAccountNum = sysdb::ColumnText(*rows, 0);
    owner.nCustomerFlag = sysdb::ColumnLong(*rows, 1);
    ReadCookieColumn(*rows, 2, owner.AccCookie);
    owner.sBoxSnum = sysdb::ColumnText(*rows, 3);
    owner.nBoxFlags = sysdb::ColumnLong(*rows, 4);
    ReadCookieColumn(*rows, 5, owner.BoxCookie);
    owner.nAccountId = sysdb::ColumnLong(*rows, 6);
    return true;
}

// The checks of the customer and the client: both shared, and the client
// belongs to the account named (a partner's request names both ids; the
// client's data must not go out under another customer's).
bool CheckOwner(int64_t nAccountId, int64_t nClientId, SendOwner& owner, CApiError& error)
{
    if (!ReadOwner(nClientId, owner, error))
        return false;
    if ((owner.nCustomerFlag & kGroupSharedFlag) == 0) {
        SetKeyError(error, kKeyErrorType, "QVERR_GROUP_ACCOUNT_NOT_SHARED", owner.sAccountNum.c_str());
        return false;
    }
    if ((owner.nBoxFlags & kGroupSharedFlag) == 0) {
        SetKeyError(error, kKeyErrorType, "QVERR_GROUP_CLIENT_NOT_SHARED", owner.sBoxSnum.c_str());
        return false;
    }
    if (owner.nAccountId != nAccountId) {
        SetKeyError(error, kKeyErrorType, "RODOZIRIZ_CONFIGURATION_ERR", "AccountID");
        return false;
    }
    return true;
}

// The local state of what is to be sent, read under the check lock.
bool ReadLocalState(int64_t nAccountId, int64_t nClientId, int64_t nSetId, const SendOwner& owner,
                    GrpBackupSetList& state, std::string& sName, CApiError& error)
{
    state.m_nReqId = nSetId;
    if (nSetId < 1) {
        CClntDBBackupList dumps;
        dumps.Load(nAccountId, nClientId);
        state.m_nSetTime = dumps.GetNewestBackupTime();
        state.m_nSetFlags = 0;
        sName = owner.sBoxSnum;
        return true;
    }
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, nAccountId, nClientId, nSetId);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    if (!desc.Load(sSetPath, error))
        return false;
    sName = desc.text1;
    state.m_nSetTime = desc.syncTime;
    state.m_nSetFlags = static_cast<int64_t>(desc.flags & 0xFF);
    if ((state.m_nSetFlags & kReplicationSetDeleted) != 0) {
        SetKeyError(error, kKeyErrorType, "QVERR_GROUP_BACKUP_SET_MARKED_FOR_DEL");
        extendfs::AddPathText(error, sSetPath.c_str());
        return false;
    }
    return true;
}

// The partner's answer for the set compared with the state here; 3 when it
// lists no such set.
int CompareWithPartner(Api_Manager& link, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                       const GrpBackupSetList& local, CApiError& error)
{
    GrpBackupSet_Request_Msg request;
    request.m_Header.m_nAccId = nAccountId;
    request.m_Header.m_nBoxId = nClientId;
    request.m_Header.m_nReqId = nSetId;
    GrpBackupSet_Response_Msg response;
    CallGroupMember(link, &request, &response, 0);
    if (response.m_Error.m_nNumber != 0) {
        error = response.m_Error;
        return -1;
    }
    // The dump entry carries its own number; a client-level send asks for it.
    const int64_t nWanted = nSetId < 1 ? kGrpDatabaseDumpsReqId : nSetId;
    for (const GrpBackupSetList& item : response.m_Items) {
        if (item.m_nReqId == nWanted)
            return DecideReplicationAction(local, item);
    }
    return 3;
}

}  // namespace

int64_t Now()
{
    return g_pfnClock != nullptr ? g_pfnClock() : static_cast<int64_t>(std::time(nullptr));
}

void SetClock(ReplicationSendClock pfnClock)
{
    g_pfnClock = pfnClock;
}

ReplicationRequest SendEntry(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nMemberId, int32_t nKind)
{
    ReplicationRequest entry;
    entry.nAccountId = nAccountId;
    entry.nBoxId = nClientId;
    entry.nSetId = nSetId;
    entry.nKind = nKind;
    entry.nMemberId = nMemberId;
    return entry;
}

void QueueAtBack(const ReplicationRequest& entry)
{
    GetQvDirector().ReplicationPutRequest(entry, false);
}

void QueueAtFront(const ReplicationRequest& entry)
{
    GetQvDirector().ReplicationPutRequest(entry, true);
}

std::string ActivityName(const char* pszKey)
{
    return g_ResourceReader.getActivityName(pszKey);
}

}  // namespace replsend

void SetReplicationSendClock(ReplicationSendClock pfnClock)
{
    replsend::SetClock(pfnClock);
}

bool StartReplicationSend(CActivityManager& manager, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                          int64_t nMemberId, CApiError& error, std::shared_ptr<ReplicationSendActivity>* pOut)
{
    if (nMemberId == Settings().GetLong(configid::kReplicationServerId)) {
        SetKeyError(error, replsend::kKeyErrorType, "QVERR_GROUP_REPLICATE_ON_SAME_ID");
        return false;
    }
    replsend::SendOwner owner;
    if (!replsend::CheckOwner(nAccountId, nClientId, owner, error))
        return false;
    const ReplicationRequest retry =
        replsend::SendEntry(nAccountId, nClientId, nSetId, nMemberId, ReplicationSendActivity::kQueueKindSend);

    GrpBackupSetList local;
    std::string sName;
    {
        std::shared_ptr<CBackupSetLock> pCheckLock;
        CApiError busy;
        const std::string sHolder = replsend::ActivityName(ReplicationSendActivity::kCheckKey);
        if (!GetQvDirector().LockBackupSet(nAccountId, nClientId, nSetId, kLockModeReadOnly,
                                           ReplicationSendActivity::kCheckLockKind, sHolder, pCheckLock, busy, -1)) {
            // Busy is not an error: the send comes back from the queue.
            replsend::QueueAtBack(retry);
            return true;
        }
        if (!replsend::ReadLocalState(nAccountId, nClientId, nSetId, owner, local, sName, error))
            return false;
    }  // the check lock goes before the partner is contacted

    std::shared_ptr<CGroupConnection> pConnection;
    if (!GroupConnectionPool().GetConnection(nMemberId, pConnection, error, false))
        return false;
    const std::shared_ptr<Api_Manager>& pLink = pConnection->Link();
    const int nState = replsend::CompareWithPartner(*pLink, nAccountId, nClientId, nSetId, local, error);
    if (nState < 0)
        return false;
    if (nState == 0)
        return true;
    if (nState != 3) {
        SetKeyError(error, replsend::kKeyErrorType, "QVERR_GROUP_REPLICATION_STATUS_MISMATCH", nState);
        return false;
    }

    GrpReplication_Request_Msg open;
    GrpReplicationReq& header = open.m_Header;
    header.m_nAccId = nAccountId;
    header.m_sAccountNum = owner.sAccountNum;
    std::memcpy(header.m_AccCookie, owner.AccCookie, kGrpCookieSize);
    header.m_nBoxId = nClientId;
    header.m_sBoxSnum = owner.sBoxSnum;
    std::memcpy(header.m_BoxCookie, owner.BoxCookie, kGrpCookieSize);
    header.m_nReqId = nSetId;
    header.m_sSetName = sName;
    GrpReplication_Response_Msg opened;
    CallGroupMemberAfterLock(*pLink, &open, &opened, kGrpReplicationReceive);
    if (opened.m_Error.m_nNumber != 0) {
        error = opened.m_Error;
        return false;
    }

    std::shared_ptr<CBackupSetLock> pLock;
    const std::string sHolder = replsend::ActivityName(ReplicationSendActivity::kActivityKey);
    if (!GetQvDirector().LockBackupSet(nAccountId, nClientId, nSetId, kLockModeReadOnly,
                                       ReplicationSendActivity::kSendLockKind, sHolder, pLock, error, -1)) {
        replsend::QueueAtBack(retry);
        return false;
    }
    auto pActivity = std::make_shared<ReplicationSendActivity>(nAccountId, nClientId, nSetId, nMemberId, sName,
                                                               pConnection, pLock);
    pActivity->SetOwner(nClientId, owner.sBoxSnum.c_str());
    if (!manager.StartActivity(pActivity, error)) {
        replsend::QueueAtBack(retry);
        return false;
    }
    GetQvDirector().SetActivityOwnership(pActivity->GetActivityId(), pLock);
    if (pOut != nullptr)
        *pOut = std::move(pActivity);
    return true;
}
