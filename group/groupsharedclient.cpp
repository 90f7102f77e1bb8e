/*
 * Loads a client's row joined with its customer's and decides whether a peer's request may go on.
 * One path queries and checks in a single call, by account id and client id. The other reads the
 * fuller owner row on a connection the caller supplies, and the caller then passes its shared part
 * to a comparison that does no database work. Both paths stop at the first mismatch and put the
 * reason in the error.
 */
#include "group/groupsharedclient.h"

#include <memory>

#include "group/groupcookie.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"

namespace {
constexpr int32_t kSharedCheckKeyType = 0x301;
}

bool ReadGroupSharedClient(int64_t nBoxId, GroupSharedClient& out, CApiError& error)
{
    ApiPreparedStatement query;
    // The join is by account number, so a client whose customer row is missing gives no row and is
    // reported like an unknown client.
    query.m_sSQL = "SELECT c.account_id, c.account_num, c.flag, b.qvbox_snum, b.flags FROM customer c, qvbox b "
                   "WHERE c.account_num = b.account_num AND b.box_id = :BoxID";
    query.SetLong(":BoxID", nBoxId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        SetKeyError(error, kSharedCheckKeyType, "QVERR_FAILED_TO_GET_QVBOX_INFO", nBoxId);
        return false;
    }
    out.nAccountId = sysdb::ColumnLong(*rows, 0);
    out.sAccountNum = sysdb::ColumnText(*rows, 1);
    out.nCustomerFlag = sysdb::ColumnLong(*rows, 2);
    out.sBoxSnum = sysdb::ColumnText(*rows, 3);
    out.nBoxFlags = sysdb::ColumnLong(*rows, 4);
    return true;
}

bool CheckGroupSharedClient(int64_t nAccId, int64_t nBoxId, CApiError& error)
{
    GroupSharedClient client;
    return CheckGroupSharedClient(nAccId, nBoxId, client, error);
}

bool CheckGroupSharedClient(int64_t nAccId, int64_t nBoxId, GroupSharedClient& client, CApiError& error)
{
    if (!ReadGroupSharedClient(nBoxId, client, error))
        return false;
    // Ownership is tested before the shared bits: if client 7 belongs to account 3 and the request
    // names account 5, it is refused even when both rows are shared. The rows read stay in client
    // after a refusal.
    if (client.nAccountId != nAccId) {
        SetKeyError(error, kSharedCheckKeyType, "RODOZIRIZ_CONFIGURATION_ERR", "AccountID");
        return false;
    }
    if ((client.nCustomerFlag & kGroupSharedFlag) == 0) {
        SetKeyError(error, kSharedCheckKeyType, "QVERR_GROUP_ACCOUNT_NOT_SHARED", client.sAccountNum.c_str());
        return false;
    }
    if ((client.nBoxFlags & kGroupSharedFlag) == 0) {
        SetKeyError(error, kSharedCheckKeyType, "QVERR_GROUP_CLIENT_NOT_SHARED", client.sBoxSnum.c_str());
        return false;
    }
    return true;
}

bool CheckRequestedOwner(const GroupSharedClient& stored, const std::string& sAccountNum, int64_t nAccId,
                         const std::string& sBoxSnum, CApiError& error)
{
    // The comparison is exact, so a difference in case alone is refused. The error carries both
    // numbers, the requested one first, which shows how the two servers' records differ.
    if (stored.sAccountNum != sAccountNum) {
        SetKeyError(error, kSharedCheckKeyType, "RODOZIRIZ_CONFIGURATION_ERR", sAccountNum.c_str());
        error.AddErrorText(stored.sAccountNum.c_str());
        return false;
    }
    if (stored.nAccountId != nAccId) {
        SetKeyError(error, kSharedCheckKeyType, "RODOZIRIZ_CONFIGURATION_ERR", "AccountID");
        return false;
    }
    if ((stored.nCustomerFlag & kGroupSharedFlag) == 0) {
        SetKeyError(error, kSharedCheckKeyType, "QVERR_GROUP_ACCOUNT_NOT_SHARED", stored.sAccountNum.c_str());
        return false;
    }
    if (stored.sBoxSnum != sBoxSnum) {
        SetKeyError(error, kSharedCheckKeyType, "RODOZIRIZ_CONFIGURATION_ERR", sBoxSnum.c_str());
        error.AddErrorText(stored.sBoxSnum.c_str());
        return false;
    }
    if ((stored.nBoxFlags & kGroupSharedFlag) == 0) {
        SetKeyError(error, kSharedCheckKeyType, "QVERR_GROUP_CLIENT_NOT_SHARED", stored.sBoxSnum.c_str());
        return false;
    }
    return true;
}

bool ReadGroupOwnerRow(ApiDatabase& database, int64_t nBoxId, GroupOwnerRow& row, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_num, c.flag, c.enc_cookie, b.qvbox_snum, b.flags, b.enc_cookie, b.ext_group_id, "
                   "c.account_id FROM customer c, qvbox b WHERE c.account_num = b.account_num AND b.box_id = :BoxID";
    query.SetLong(":BoxID", nBoxId);
    // Runs on the caller's connection, so it sees changes made there that are not yet committed. A
    // null result carries no reason itself; the error has to be taken from this same database
    // object.
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() != 0) {
        SetKeyError(error, kSharedCheckKeyType, "QVERR_FAILED_TO_GET_QVBOX_INFO", nBoxId);
        return false;
    }
    row.shared.sAccountNum = sysdb::ColumnText(*rows, 0);
    row.shared.nCustomerFlag = sysdb::ColumnLong(*rows, 1);
    ReadGroupCookie(*rows, 2, row.accCookie);
    row.shared.sBoxSnum = sysdb::ColumnText(*rows, 3);
    row.shared.nBoxFlags = sysdb::ColumnLong(*rows, 4);
    ReadGroupCookie(*rows, 5, row.boxCookie);
    row.nExtGroupId = sysdb::ColumnLong(*rows, 6);
    // The account id is the last column, so it is read at index 7; the order here follows the
    // SELECT list, not the struct.
    row.shared.nAccountId = sysdb::ColumnLong(*rows, 7);
    return true;
}
