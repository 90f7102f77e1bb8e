// The operator's UserMsg request.
#include "qvsystem/operator/admin/operusermsg.h"

#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/records/usermessagerecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/qvsapiserver.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"

namespace operusermsg {

constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kList = 2;
constexpr int kClientsList = 3;
constexpr int kNotify = 4;

constexpr int kAuditMaintenanceMessage = 41;
constexpr int32_t kMessageIds = 16;
constexpr int32_t kNoticeType = 0;

const std::vector<std::string> kMessageColumns = {"message_id", "message_text", "expiry_date", "main_interval",
                                                  "message_type"};

void Add(const std::string& sUser, const UserMsgList& item, CApiError& error)
{
    const int32_t nId = GetQvDirector().getNextSysID(kMessageIds);
    if (nId <= 0) {
        operframe::SetKeyFailure(error, "QVERR_COULD_NOT_PROCESSREQ");
        return;
    }
    ApiPreparedStatement values;
    values.SetLong(":MessageID", nId);
    values.SetTime(":ToTime", static_cast<long>(item.m_nExpiryDate));
    values.SetLong(":Interval", item.m_nInterval);
    values.SetLong(":Type", item.m_nType);
    values.SetString(":Text", item.m_sText);
    g_sAuditManager.AuditedInsert(error, sUser, values, kAuditMaintenanceMessage,
                                  {{"message_id", ":MessageID"},
                                   {"expiry_date", ":ToTime"},
                                   {"main_interval", ":Interval"},
                                   {"message_type", ":Type"},
                                   {"message_text", ":Text"}},
                                  kMessageColumns);
}

void Delete(const std::string& sUser, const ApiItems<UserMsgList>& items, CApiError& error)
{
    for (const UserMsgList& item : items) {
        ApiPreparedStatement condition;
        condition.m_sSQL = "message_id = :ID";
        condition.SetLong(":ID", item.m_nMessageId);
        if (!g_sAuditManager.AuditedDelete(error, sUser, condition, kAuditMaintenanceMessage, kMessageColumns))
            return;
    }
}

void List(ApiItems<UserMsgList>& items, CApiError& error)
{
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT message_id, message_text, expiry_date, main_interval  from maintenance_message ";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return;
    }
    while (rows->Next() == 0) {
        UserMsgList item;
        item.m_nMessageId = sysdb::ColumnLong(*rows, 0);
        item.m_sText = sysdb::ColumnText(*rows, 1);
        item.m_nExpiryDate = sysdb::ColumnLong(*rows, 2);
        item.m_nInterval = static_cast<int32_t>(sysdb::ColumnLong(*rows, 3));
        item.m_nType = 0;
        items.push_back(item);
    }
}

} // namespace operusermsg

int OperOnUserMsg(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAsk = dynamic_cast<UserMsg_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<UserMsg_Response_Msg*>(pResponse);
    if (pAsk == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    CApiError& error = pAnswer->m_Error;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    switch (nOperation) {
    case operusermsg::kAdd:
        if (!pAsk->m_Items.empty())
            operusermsg::Add(sUser, pAsk->m_Items.front(), error);
        return 0;
    case operusermsg::kDelete:
        operusermsg::Delete(sUser, pAsk->m_Items, error);
        return 0;
    case operusermsg::kList:
        operusermsg::List(pAnswer->m_Items, error);
        return 0;
    case operusermsg::kClientsList:
        operframe::SetKeyFailure(error, "QVERR_OPERATOR_NOT_ALLOWED_OPERATION");
        return 0;
    case operusermsg::kNotify:
        // The notice goes to every connection of the listener: the item
        // names the message, not a connection.
        if (auto* pServer = dynamic_cast<CQvSApiServer*>(pListener)) {
            for (size_t i = 0; i < pAsk->m_Items.size(); ++i)
                pServer->Notify(operusermsg::kNoticeType, -1, pAsk->m_Header.m_sField1.c_str());
        }
        return 0;
    default:
        operframe::SetInvalidOperation(error);
        return 0;
    }
}
