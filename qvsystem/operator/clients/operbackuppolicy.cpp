// The operator's BackupPolicy request.
#include "qvsystem/operator/clients/operbackuppolicy.h"

#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/schedulesetmessages.h"
#include "ombrixapi/records/backuppolicyrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"
#include "util/md5.h"
#include "util/textchunks.h"

namespace operbackuppolicy {

void BindPair(ApiPreparedStatement& statement, const BackupPolicyReq& header)
{
    statement.SetLong(":AccID", header.m_nAccountId);
    statement.SetLong(":BoxID", header.m_nBoxId);
}

void Read(ApiDatabase& database, const BackupPolicyReq& header, BackupPolicyResp& answer,
          ApiItems<BackupPolicyList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL =
        "SELECT flags, policy_text FROM client_backup_policy WHERE account_id = :AccID AND box_id = :BoxID";
    BindPair(query, header);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    answer.m_nFlags = 0;
    if (rows->Next() != 0)
        return;
    answer.m_nFlags = sysdb::ColumnLong(*rows, 0);
    for (std::string& sChunk : SplitTextAtCharacters(sysdb::ColumnText(*rows, 1), kBackupPolicyTextPiece))
        items.emplace_back().m_sPolicyText = std::move(sChunk);
}

void Store(ApiDatabase& database, const BackupPolicy_Request_Msg& request, CApiError& error)
{
    const BackupPolicyReq& header = request.m_Header;
    ApiPreparedStatement statement;
    statement.m_sSQL =
        "SELECT count(*) FROM client_backup_policy WHERE account_id = :AccID AND box_id = :BoxID";
    BindPair(statement, header);
    int64_t nCount = 0;
    {
        std::unique_ptr<ApiResultSet> rows(statement.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return;
        }
        if (rows->Next() == 0)
            nCount = sysdb::ColumnLong(*rows, 0);
    }
    statement.ClearParameters();
    BindPair(statement, header);
    if (header.m_nFlags == 0) {
        if (nCount < 1)
            return;
        statement.m_sSQL = "DELETE FROM client_backup_policy WHERE account_id = :AccID AND box_id = :BoxID";
        sysdb::Execute(database, statement, error);
        return;
    }
    std::string sText;
    for (const BackupPolicyList& item : request.m_Items)
        sText += item.m_sPolicyText;
    if (sText.empty()) {
        statement.SetNull(":Cookie");
    } else {
        Md5Context context;
        Md5ContextStart(context);
        Md5ContextAdd(context, sText.data(), static_cast<uint32_t>(sText.size()));
        unsigned char cookie[kBackupPolicyCookieSize] = {};
        Md5ContextFinish(cookie, context);
        statement.SetBinary(":Cookie", cookie, kBackupPolicyCookieSize);
    }
    statement.SetLong(":Flags", header.m_nFlags);
    statement.SetString(":Text", sText);
    statement.m_sSQL =
        nCount < 1 ? "INSERT INTO client_backup_policy (account_id, box_id, flags, cookie, policy_text) "
                     "VALUES (:AccID, :BoxID, :Flags, :Cookie, :Text)"
                   : "UPDATE client_backup_policy SET flags = :Flags, cookie = :Cookie, policy_text = :Text "
                     "WHERE account_id = :AccID AND box_id = :BoxID";
    sysdb::Execute(database, statement, error);
}

}  // namespace operbackuppolicy

int OperOnBackupPolicy(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                       Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const auto* pAsk = dynamic_cast<BackupPolicy_Request_Msg*>(pRequest);
    auto* pAnswer = MessageHeader<BackupPolicyResp>(pResponse);
    auto* pItems = MessageItems<BackupPolicyList>(pResponse);
    if ((nOperation != 0 && nOperation != 1) || pAsk == nullptr || pAnswer == nullptr || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == 0)
        operbackuppolicy::Store(*pDatabase, *pAsk, error);
    else
        operbackuppolicy::Read(*pDatabase, pAsk->m_Header, *pAnswer, *pItems, error);
    return 0;
}
