#include "activity/replication/replicationrecvadmit.h"

#include <cstring>
#include <memory>

#include "group/groupcookie.h"
#include "group/groupsharedclient.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"

namespace {

constexpr int32_t kAdmitKeyType = 0x301;

struct LocalOwner {
    int64_t nAccountId = 0;
    std::string sAccountNum;
    int64_t nCustomerFlag = 0;
    char accCookie[kGrpCookieSize] = {};
    std::string sBoxSnum;
    int64_t nBoxFlags = 0;
    char boxCookie[kGrpCookieSize] = {};
    int64_t nExtGroupId = 0;
};

bool IsZeroCookie(const char* pCookie)
{
    return !HasGroupCookie(pCookie);
}

bool ReadLocalOwner(ApiDatabase& database, int64_t nBoxId, LocalOwner& owner, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_num, c.flag, c.enc_cookie, b.qvbox_snum, b.flags, b.enc_cookie, b.ext_group_id, "
                   "c.account_id FROM customer c, qvbox b WHERE c.account_num = b.account_num AND b.box_id = :BoxID";
    query.SetLong(":BoxID", nBoxId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() != 0) {
        SetKeyError(error, kAdmitKeyType, "QVERR_FAILED_TO_GET_QVBOX_INFO", nBoxId);
        return false;
    }
    owner.sAccountNum = sysdb::ColumnText(*rows, 0);
    owner.nCustomerFlag = sysdb::ColumnLong(*rows, 1);
    ReadGroupCookie(*rows, 2, owner.accCookie);
    owner.sBoxSnum = sysdb::ColumnText(*rows, 3);
    owner.nBoxFlags = sysdb::ColumnLong(*rows, 4);
    ReadGroupCookie(*rows, 5, owner.boxCookie);
    owner.nExtGroupId = sysdb::ColumnLong(*rows, 6);
    owner.nAccountId = sysdb::ColumnLong(*rows, 7);
    return true;
}

bool AdoptCookie(ApiDatabase& database, const char* pszSQL, const char* pszIdName, int64_t nId,
                 const char* pszCookieName, const char* pCookie, CApiError& error)
{
    ApiPreparedStatement update;
    update.m_sSQL = pszSQL;
    update.SetBinary(pszCookieName, pCookie, kGrpCookieSize);
    update.SetLong(pszIdName, nId);
    if (!sysdb::Execute(database, update, error))
        return false;
    GetQvDirector().InvalidateInternalCustomerList();
    return true;
}

}  // namespace

bool AdmitReplicationRecv(const GrpReplicationReq& request, ReplicationRecvOwner& owner, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    LocalOwner local;
    if (!ReadLocalOwner(*pDatabase, request.m_nBoxId, local, error))
        return false;
    GroupSharedClient stored;
    stored.nAccountId = local.nAccountId;
    stored.sAccountNum = local.sAccountNum;
    stored.nCustomerFlag = local.nCustomerFlag;
    stored.sBoxSnum = local.sBoxSnum;
    stored.nBoxFlags = local.nBoxFlags;
    if (!CheckRequestedOwner(stored, request.m_sAccountNum, request.m_nAccId, request.m_sBoxSnum, error))
        return false;
    const bool bAdoptAccount = !SameGroupCookie(local.accCookie, request.m_AccCookie);
    const bool bAdoptClient = !SameGroupCookie(local.boxCookie, request.m_BoxCookie);
    if (bAdoptAccount && !IsZeroCookie(local.accCookie)) {
        SetKeyError(error, kAdmitKeyType, "QVERR_HANDSHAKE_ACC_ENC");
        return false;
    }
    if (bAdoptClient && !IsZeroCookie(local.boxCookie)) {
        SetKeyError(error, kAdmitKeyType, "QVERR_HANDSHAKE_PRIV_ENC");
        return false;
    }
    if (bAdoptAccount &&
        !AdoptCookie(*pDatabase, "UPDATE customer SET enc_cookie = :AccCookie WHERE account_id = :AccID", ":AccID",
                     local.nAccountId, ":AccCookie", request.m_AccCookie, error))
        return false;
    if (bAdoptClient &&
        !AdoptCookie(*pDatabase, "UPDATE qvbox SET enc_cookie = :BoxCookie WHERE box_id = :BoxID", ":BoxID",
                     request.m_nBoxId, ":BoxCookie", request.m_BoxCookie, error))
        return false;
    owner.sBoxSnum = local.sBoxSnum;
    owner.nExtGroupId = local.nExtGroupId;
    return true;
}
