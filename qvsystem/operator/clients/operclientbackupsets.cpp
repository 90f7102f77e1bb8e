#include "qvsystem/operator/clients/operclientbackupsets.h"

#include <cstdint>
#include <memory>
#include <mutex>

#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/salesstatisticsmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/adminfile.h"
#include "serv/clnt/backupsetsync.h"
#include "serv/clnt/recordtext.h"

bool RefreshClientBackupSets(const std::string& sClientNumber, CApiError& error)
{
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT c.account_id, b.box_id FROM customer c, qvbox b WHERE c.account_num = b.account_num "
                       "AND b.qvbox_snum = :Num";
        query.SetString(":Num", sClientNumber);
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows)
            return false;
        if (rows->Next() != 0) {
            operframe::SetKeyFailure(error, "QVERR_FAILED_TO_GET_QVBOX_INFO", sClientNumber);
            return false;
        }
        nAccountId = sysdb::ColumnLong(*rows, 0);
        nClientId = sysdb::ColumnLong(*rows, 1);
    }
    // One reconciliation of a client's rows at a time, the client's own
    // AdminFile included.
    std::lock_guard<std::mutex> serialised(g_muxAdminFileUpd);
    const SStoredBackupSets stored = WalkStoredBackupSets(nAccountId, nClientId);
    int64_t nActive = 0;
    {
        ApiPreparedStatement count;
        count.m_sSQL = "SELECT count(*) FROM   backup_sets WHERE  box_id = :BoxID AND    active = 1 ";
        count.SetLong(":BoxID", nClientId);
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(count, error);
        if (!rows)
            return false;
        if (rows->Next() == 0)
            nActive = sysdb::ColumnLong(*rows, 0);
    }
    // A walk that could not list the folder whole proves nothing gone.
    if (stored.bWalkFailed) {
        for (const CApiError& event : stored.events)
            LogApiError(event, "", 0, "");
        return true;
    }
    if (static_cast<int64_t>(stored.present.size()) < nActive) {
        CApiError syncError;
        if (!SyncBackupSetsWithStorage(nClientId, stored.present, syncError))
            LogApiError(syncError, "", 0, "");
    }
    return true;
}

int OperOnClientBackupSets(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                           Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    const ClientBackupSetsReq* pHeader = MessageHeader<ClientBackupSetsReq>(pRequest);
    auto* pItems = MessageItems<ClientBackupSetsList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr || nOperation != 0) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(pResponse->m_Error);
    if (pDatabase == nullptr)
        return 0;
    GetQvDirector().UpdateBackupSize();

    const std::string sClientNumber = RecordFieldText(pHeader->m_szBoxSnum);
    const std::string sAccountNumber = RecordFieldText(pHeader->m_szAccountNum);
    // A whole client's listing first reconciles its rows with its storage;
    // one by customer, or of every client, reads the rows as they are.
    if (pHeader->m_nReqId == 0 && !sClientNumber.empty() &&
        !RefreshClientBackupSets(sClientNumber, pResponse->m_Error))
        return 0;

    ApiPreparedStatement query;
    query.m_sSQL = "SELECT sets.set_id, box.qvbox_snum, sets.req_id, set_name, sz.qv_size + sz.lib_size, "
                   "sz.prot_size, box.box_id, sets.set_type, sz.native_size, sz.zek_prot_size, sz.zek_qv_size, "
                   "vbs.flags FROM backup_sets sets JOIN qvbox box on sets.box_id = box.box_id LEFT JOIN qvset_size "
                   "sz on sets.box_id = sz.box_id and sets.req_id = sz.req_id LEFT JOIN vuv_vbs vbs on sets.box_id "
                   "= vbs.box_id and sets.req_id = vbs.req_id WHERE sets.active = 1 ";
    if (!sClientNumber.empty()) {
        query.m_sSQL += "AND box.qvbox_snum=:QvBoxNumber ";
        query.SetString(":QvBoxNumber", sClientNumber);
    } else if (!sAccountNumber.empty()) {
        query.m_sSQL += "AND box.account_num=:AccountNum ";
        query.SetString(":AccountNum", sAccountNumber);
    }
    if (pHeader->m_nReqId > 0) {
        query.m_sSQL += "AND sets.req_id = :ReqID ";
        query.SetLong(":ReqID", pHeader->m_nReqId);
    }
    query.m_sSQL += "ORDER BY box.qvbox_snum, set_name ";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(pResponse->m_Error, *pDatabase);
        return 0;
    }
    while (rows->Next() == 0) {
        ClientBackupSetsList& item = pItems->emplace_back();
        item.m_nSetId = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(item.m_szBoxSnum, sysdb::ColumnText(*rows, 1));
        item.m_nReqId = sysdb::ColumnLong(*rows, 2);
        item.m_sSetName = sysdb::ColumnText(*rows, 3);
        item.m_dStoredSize = sysdb::ColumnDouble(*rows, 4);
        item.m_dProtSize = sysdb::ColumnDouble(*rows, 5);
        item.m_nSetType = static_cast<int64_t>(static_cast<uint16_t>(sysdb::ColumnLong(*rows, 7) & 0xFFFF));
        item.m_dNativeSize = sysdb::ColumnDouble(*rows, 8);
        item.m_dZekProtSize = sysdb::ColumnDouble(*rows, 9);
        item.m_dZekQvSize = sysdb::ColumnDouble(*rows, 10);
    }
    return 0;
}
