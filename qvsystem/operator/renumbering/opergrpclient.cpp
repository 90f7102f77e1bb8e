#include "qvsystem/operator/renumbering/opergrpclient.h"

#include <cstdint>
#include <cstdio>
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
#include "qvsystem/director/clientcreation.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/renumbering/ownertables.h"
#include "qvsystem/operator/renumbering/ownertree.h"
#include "util/configids.h"
#include "util/settings.h"

namespace grpclientrequest {
namespace {

constexpr int64_t kRenumberClearedFlags = 0x10 | 0x20;
// Tree-refresh kinds.
constexpr int32_t kRefreshClientAdded = 6;
constexpr int32_t kRefreshClientDeleted = 8;

// The database part of a renumbering, in one transaction.  The statement's
// parameters are bound by the caller (:BoxNum the new number from here on).
bool RenumberRows(ApiDatabase& database, ApiPreparedStatement& statement, const std::string& sUser,
                  CApiError& error)
{
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    if (!transaction.Begin(error))
        return false;
    statement.m_sSQL =
        "INSERT INTO qvbox(box_id, qvbox_snum, account_num, status, status_date, type, connect_type, ip_phone, "
        "flags, service_start_date, service_end_date, contact, location_id, billing_location_id, billing_scale, "
        "billing_scale_due, second_billing_scale, enc_cookie, creation_date, last_invoice, consolidation, "
        "scan_flag, last_sysadm, backup_status, clear_date, credit_scale, zek_scale_id, new_system_ip, "
        "new_qvbox_snum, description, new_account_num, ext_group_id, activation_date) SELECT :BoxID, :BoxNum, "
        "account_num, status, status_date, type, connect_type, ip_phone, :Flag, service_start_date, "
        "service_end_date, contact, location_id, billing_location_id, billing_scale, billing_scale_due, "
        "second_billing_scale, enc_cookie, creation_date, last_invoice, consolidation, scan_flag, last_sysadm, "
        "backup_status, clear_date, credit_scale, zek_scale_id, new_system_ip, new_qvbox_snum, description, "
        "new_account_num, ext_group_id, activation_date FROM qvbox WHERE qvbox_snum = :OldBoxNum";
    if (!sysdb::Execute(database, statement, error))
        return false;
    for (const auto* pReferences : {&renumbering::ClientReferences(), &renumbering::ClientHistoryReferences()}) {
        for (const renumbering::OwnerReference& reference : *pReferences) {
            statement.m_sSQL = renumbering::ClientRepointSQL(reference);
            if (!sysdb::Execute(database, statement, error)) {
                if (reference.bMarked)
                    error.AddErrorText(reference.pszTable);
                return false;
            }
        }
    }
    statement.m_sSQL = "qvbox_snum = :OldBoxNum";
    if (!g_sAuditManager.AuditedDelete(error, sUser, statement, CAuditManager::kQvbox, {"account_num", "qvbox_snum"},
                                       &database))
        return false;
    statement.SetLong(":Now", static_cast<int64_t>(std::time(nullptr)));
    const std::vector<std::string> historyKeys = {"old_box_num", "new_box_num"};
    if (!g_sAuditManager.AuditedInsert(error, sUser, statement, CAuditManager::kHistoryBoxNum,
                                       {{"old_box_num", ":OldBoxNum"},
                                        {"old_box_id", ":OldBoxID"},
                                        {"new_box_num", ":BoxNum"},
                                        {"new_box_id", ":BoxID"},
                                        {"add_date", ":Now"}},
                                       historyKeys, &database))
        return false;
    statement.m_sSQL = "new_box_num = :OldBoxNum";
    return g_sAuditManager.AuditedUpdate(error, sUser, statement, CAuditManager::kHistoryBoxNum,
                                         {{"new_box_num", ":BoxNum"}, {"new_box_id", ":BoxID"}}, historyKeys,
                                         &database) &&
           transaction.Commit(error);
}

void Renumber(GrpClientReq& header, GrpClientResp& answer, const std::string& sUser, const std::string& sOrigin,
              CApiError& error)
{
    renumbering::FinishPendingMoves(sUser);
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    ApiDatabase& database = *pDatabase;
    const std::string sOld = header.m_sBoxSnum;
    ApiPreparedStatement statement;
    statement.SetString(":BoxNum", sOld);
    int64_t nAccountId = 0;
    int64_t nOldId = 0;
    int64_t nFlags = 0;
    {
        statement.m_sSQL = "SELECT c.account_id, b.box_id, b.flags FROM customer c, qvbox b "
                           "WHERE c.account_num = b.account_num AND qvbox_snum = :BoxNum";
        std::unique_ptr<ApiResultSet> rows(statement.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return;
        }
        if (rows->Next() != 0) {
            operframe::SetKeyFailure(error, "QVERR_FAILED_TO_GET_QVBOX_INFO", sOld);
            return;
        }
        nAccountId = sysdb::ColumnLong(*rows, 0);
        nOldId = sysdb::ColumnLong(*rows, 1);
        nFlags = sysdb::ColumnLong(*rows, 2);
    }
    header.m_nAccId = nAccountId;
    header.m_nBoxId = nOldId;
    CQvDirector& director = GetQvDirector();
    std::shared_ptr<CBackupSetLock> pLock;
    if (!director.LockBackupSet(nAccountId, nOldId, 0, kLockModeReadWrite, renumbering::kRenumberLockKind, sUser,
                                pLock, error))
        return;
    const int64_t nNewId = director.getNextSysID(CQvDirector::kBoxIds);
    std::string sNew;
    if (nNewId <= 0) {
        operframe::SetKeyFailure(error, "QVERR_MAXIMUM_QVCLIENT_ID_REACHED", std::to_string(nNewId),
                                 std::to_string(kLargestNumberedClientId));
        return;
    }
    if (!NewClientNumber(database, sNew, nNewId, error))
        return;
    statement.SetString(":BoxNum", sNew);
    statement.SetString(":OldBoxNum", sOld);
    statement.SetLong(":OldBoxID", nOldId);
    statement.SetLong(":BoxID", nNewId);
    statement.SetLong(":Flag", nFlags & ~kRenumberClearedFlags);
    if (!RenumberRows(database, statement, sUser, error))
        return;
    // The history row now records the move: should it be cut short here, the
    // next start or request finishes it.
    CSimpleErrorHolder holder;
    renumbering::MoveOwnerTree(nAccountId, nOldId, nAccountId, nNewId, holder);
    renumbering::ReportMoveErrors(holder, sUser, sOrigin, error);
    director.ClearLinkCache(nAccountId, nOldId, 0);
    director.InvalidateInternalCustomerList();
    director.ForceOperatorRefresh(kRefreshClientDeleted, static_cast<int32_t>(nAccountId),
                                  static_cast<int32_t>(nOldId), nullptr, sOld.c_str());
    director.ForceOperatorRefresh(kRefreshClientAdded, static_cast<int32_t>(nAccountId),
                                  static_cast<int32_t>(nNewId), nullptr, sNew.c_str());
    answer.m_nNewBoxId = nNewId;
    std::snprintf(answer.m_szNewBoxSnum, sizeof(answer.m_szNewBoxSnum), "%s", sNew.c_str());
}

}  // namespace
}  // namespace grpclientrequest

int OperOnGrpClient(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace grpclientrequest;
    auto& request = static_cast<GrpClient_Request_Msg&>(*pRequest);
    auto& response = static_cast<GrpClient_Response_Msg&>(*pResponse);
    CApiError& error = response.m_Error;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    switch (nOperation) {
    case 0:
        Renumber(request.m_Header, response.m_Header, sUser,
                 pDispatcher != nullptr ? pDispatcher->GetOriginText() : std::string(), error);
        break;
    case 1:
        if (!Settings().GetBool(configid::kGroupReplication)) {
            operframe::SetKeyFailure(error, "RODOZIRIZ_DISABLED_FEATURE_ERR", "Share Qv-Client");
            break;
        }
        ShareClient(request.m_Header.m_sBoxSnum, error, sUser);
        break;
    case 2:
        UnshareClient(request.m_Header.m_sBoxSnum, error, sUser);
        break;
    default:
        operframe::SetInvalidOperation(error);
        break;
    }
    return 0;
}
