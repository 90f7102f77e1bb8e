/*
 * Works on one manager connection: it reads the local owner row, has CheckRequestedOwner compare
 * it with the request, and only then turns to the two cookies. Both cookie conflicts are settled
 * before the first UPDATE, so a refused request leaves both rows as they were. The owner is filled
 * last, so it holds nothing new after a false return.
 */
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

bool IsZeroCookie(const char* pCookie)
{
    return !HasGroupCookie(pCookie);
}


// Both values are bound by name, so the two names passed must be the ones written in pszSQL.
// pCookie must point to at least kGrpCookieSize bytes. The director's list is invalidated only
// once the row has really changed.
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
    GroupOwnerRow local;
    if (!ReadGroupOwnerRow(*pDatabase, request.m_nBoxId, local, error))
        return false;
    if (!CheckRequestedOwner(local.shared, request.m_sAccountNum, request.m_nAccId, request.m_sBoxSnum, error))
        return false;
    // Equal cookies leave the flag false, and that row is neither refused nor written. A zero
    // local cookie against a set one gives true and passes the checks below; a set local cookie
    // against a zero one is refused.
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
    // If the second update fails, a retry finds the account cookie already equal and goes straight
    // to the client's.
    if (bAdoptAccount &&
        !AdoptCookie(*pDatabase, "UPDATE customer SET enc_cookie = :AccCookie WHERE account_id = :AccID", ":AccID",
                     local.shared.nAccountId, ":AccCookie", request.m_AccCookie, error))
        return false;
    if (bAdoptClient &&
        !AdoptCookie(*pDatabase, "UPDATE qvbox SET enc_cookie = :BoxCookie WHERE box_id = :BoxID", ":BoxID",
                     request.m_nBoxId, ":BoxCookie", request.m_BoxCookie, error))
        return false;
    owner.sBoxSnum = local.shared.sBoxSnum;
    owner.nExtGroupId = local.nExtGroupId;
    return true;
}
