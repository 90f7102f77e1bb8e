#include "qvsystem/operator/renumbering/opergrpcustomer.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "group/groupshare.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/renumbering/ownertables.h"
#include "qvsystem/operator/renumbering/ownertree.h"
#include "util/configids.h"
#include "util/settings.h"

namespace grpcustomerrequest {
namespace {

constexpr int64_t kRenumberClearedFlags = 0x10 | 0x20;
// Tree-refresh kinds.
constexpr int32_t kRefreshCustomerAdded = 3;
constexpr int32_t kRefreshCustomerDeleted = 5;

// Whether the query finds a row; false with the database error.
bool Finds(ApiDatabase& database, ApiPreparedStatement& query, bool& bFound, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    bFound = rows->Next() == 0;
    return true;
}

// The database part of a renumbering, in one transaction: the new row, the
// references, the old row's delete and the history.  The statement's
// parameters are bound by the caller.
bool RenumberRows(ApiDatabase& database, ApiPreparedStatement& statement, const std::string& sUser,
                  CApiError& error)
{
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    if (!transaction.Begin(error))
        return false;
    statement.m_sSQL =
        "INSERT INTO customer(account_id, account_num, company_name, contact, rep_id, location_id, status, "
        "enc_cookie, status_date, email, billing_location_id, last_invoice, export_path, bill_scale1, bill_scale2, "
        "bill_expire, sla_scale, zek_scale_id, flag, customer_sid, ext_group_id) SELECT :AccID, :AccNum, "
        "company_name, contact, rep_id, location_id, status, enc_cookie, status_date, email, billing_location_id, "
        "last_invoice, export_path, bill_scale1, bill_scale2, bill_expire, sla_scale, zek_scale_id, :Flag, "
        "customer_sid, ext_group_id FROM customer WHERE account_num = :OldAccNum";
    if (!sysdb::Execute(database, statement, error))
        return false;
    for (const renumbering::OwnerReference& reference : renumbering::CustomerReferences()) {
        statement.m_sSQL = renumbering::CustomerRepointSQL(reference);
        if (!sysdb::Execute(database, statement, error))
            return false;
    }
    statement.m_sSQL = "account_num = :OldAccNum";
    if (!g_sAuditManager.AuditedDelete(error, sUser, statement, CAuditManager::kCustomer,
                                       {"account_num", "company_name"}, &database))
        return false;
    statement.SetLong(":Now", static_cast<int64_t>(std::time(nullptr)));
    const std::vector<std::string> historyKeys = {"old_account_num", "new_account_num", "old_acc_id", "new_acc_id"};
    if (!g_sAuditManager.AuditedInsert(error, sUser, statement, CAuditManager::kHistoryCustomerNum,
                                       {{"old_account_num", ":OldAccNum"},
                                        {"new_account_num", ":AccNum"},
                                        {"old_acc_id", ":OldAccID"},
                                        {"new_acc_id", ":AccID"},
                                        {"add_date", ":Now"}},
                                       historyKeys, &database))
        return false;
    statement.m_sSQL = "new_acc_id = :OldAccID";
    return g_sAuditManager.AuditedUpdate(error, sUser, statement, CAuditManager::kHistoryCustomerNum,
                                         {{"new_account_num", ":AccNum"}, {"new_acc_id", ":AccID"}}, historyKeys,
                                         &database) &&
           transaction.Commit(error);
}

void Renumber(GrpCustomerReq& header, const std::string& sUser, const std::string& sOrigin, CApiError& error)
{
    renumbering::FinishPendingMoves(sUser);
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    ApiDatabase& database = *pDatabase;
    const std::string sOld = header.m_sAccountNum;
    const std::string sNew = header.m_sNewAccountNum;
    if (sNew.empty() || sOld.empty()) {
        operframe::SetMissingParameter(error);
        return;
    }
    ApiPreparedStatement statement;
    statement.SetString(":AccNum", sNew);
    bool bFound = false;
    statement.m_sSQL = "SELECT account_id FROM customer WHERE account_num = :AccNum";
    if (!Finds(database, statement, bFound, error))
        return;
    if (!bFound) {
        statement.m_sSQL = "SELECT new_account_num FROM history_customer_num WHERE old_account_num = :AccNum";
        if (!Finds(database, statement, bFound, error))
            return;
    }
    if (bFound) {
        operframe::SetKeyFailure(error, "QVERR_ACC_NUM_ALREADY_EXISTS");
        return;
    }
    int64_t nOldId = 0;
    int64_t nFlag = 0;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT account_id, flag FROM customer WHERE account_num = :AccNum";
        query.SetString(":AccNum", sOld);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return;
        }
        if (rows->Next() != 0) {
            operframe::SetKeyFailure(error, "QVERR_FAILED_RETREIVE_ACCOUNT_INFO", sOld);
            return;
        }
        nOldId = sysdb::ColumnLong(*rows, 0);
        nFlag = sysdb::ColumnLong(*rows, 1);
    }
    header.m_nAccId = nOldId;
    CQvDirector& director = GetQvDirector();
    std::shared_ptr<CBackupSetLock> pLock;
    if (!director.LockBackupSet(nOldId, 0, 0, kLockModeReadWrite, renumbering::kRenumberLockKind, sUser, pLock,
                                error))
        return;
    const int64_t nNewId = director.getNextSysID(CQvDirector::kAccountIds);
    if (nNewId <= 0) {
        operframe::SetKeyFailure(error, "QVERR_ACCOUNT_ID_UNAVAILABLE");
        return;
    }
    statement.SetString(":OldAccNum", sOld);
    statement.SetLong(":OldAccID", nOldId);
    statement.SetLong(":AccID", nNewId);
    statement.SetLong(":Flag", nFlag & ~kRenumberClearedFlags);
    if (!RenumberRows(database, statement, sUser, error))
        return;
    // The history row now records the move: should it be cut short here, the
    // next start or request finishes it.
    CSimpleErrorHolder holder;
    renumbering::MoveOwnerTree(nOldId, 0, nNewId, 0, holder);
    renumbering::ReportMoveErrors(holder, sUser, sOrigin, error);
    director.ClearLinkCache(nOldId, 0, 0);
    director.InvalidateInternalCustomerList();
    director.ForceOperatorRefresh(kRefreshCustomerDeleted, static_cast<int32_t>(nOldId), 0, sOld.c_str(), nullptr);
    director.ForceOperatorRefresh(kRefreshCustomerAdded, static_cast<int32_t>(nNewId), 0, sNew.c_str(), nullptr);
}

}  // namespace
}  // namespace grpcustomerrequest

int OperOnGrpCustomer(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace grpcustomerrequest;
    auto& request = static_cast<GrpCustomer_Request_Msg&>(*pRequest);
    auto& response = static_cast<GrpCustomer_Response_Msg&>(*pResponse);
    CApiError& error = response.m_Error;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    switch (nOperation) {
    case 0:
        Renumber(request.m_Header, sUser, pDispatcher != nullptr ? pDispatcher->GetOriginText() : std::string(),
                 error);
        break;
    case 1:
        if (!Settings().GetBool(configid::kGroupReplication)) {
            operframe::SetKeyFailure(error, "RODOZIRIZ_DISABLED_FEATURE_ERR", "Share Customer");
            break;
        }
        ShareCustomer(request.m_Header.m_sAccountNum, error, sUser);
        break;
    case 2:
        UnshareCustomer(request.m_Header.m_sAccountNum, error, sUser);
        break;
    default:
        operframe::SetInvalidOperation(error);
        break;
    }
    return 0;
}
