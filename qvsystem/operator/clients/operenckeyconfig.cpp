// The operator's EncKeyConfig request.
#include "qvsystem/operator/clients/operenckeyconfig.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/enckeyconfigrecords.h"
#include "ombrixapi/operator/optimiseescrowimportmessages.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "util/configids.h"

namespace operenckeyconfig {

constexpr int kStoreSetting = 0;
constexpr int kKeyStatus = 1;
constexpr int kStoredKeys = 2;
constexpr int kAttributes = 3;
constexpr int kReadSetting = 4;

// The setting's bit that asks for every escrowed key to be removed.
constexpr int64_t kWipeKeysBit = 0x40;

// The event row of a read of escrowed keys: information, the category of
// the server's administration.
constexpr int kKeysReadEventType = 0;
constexpr int kKeysReadEventCategory = 8;

// Whether qv_config has the row of the setting; false with the database
// error.
bool HasSettingRow(ApiDatabase& database, bool& bHas, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT 1 FROM qv_config WHERE cfg_id = :CfgID";
    query.SetLong(":CfgID", configid::kKeyEscrowSettings);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    bHas = rows->Next() == 0;
    return true;
}

void StoreSetting(int64_t nValue, const std::string& sUser, CApiError& error)
{
    if (nValue == g_Configure.GetLong(configid::kKeyEscrowSettings))
        return;
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    ApiDatabase& database = *pDatabase;
    // The setting and the wipe it asks for stand or fall together.
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    bool bHasRow = false;
    if (!transaction.Begin(error) || !HasSettingRow(database, bHasRow, error))
        return;
    ApiPreparedStatement statement;
    statement.SetLong(":CfgID", configid::kKeyEscrowSettings);
    statement.SetString(":CfgValue", std::to_string(nValue));
    bool bStored = false;
    if (bHasRow) {
        statement.m_sSQL = "cfg_id = :CfgID";
        bStored = g_sAuditManager.AuditedUpdate(error, sUser, statement, CAuditManager::kQvConfig,
                                                {{"cfg_value", ":CfgValue"}}, {"cfg_id", "cfg_name", "cfg_value"},
                                                &database);
    } else {
        bStored = g_sAuditManager.AuditedInsert(error, sUser, statement, CAuditManager::kQvConfig,
                                                {{"cfg_id", ":CfgID"}, {"cfg_value", ":CfgValue"}},
                                                {"cfg_id", "cfg_name", "cfg_value"}, &database);
    }
    if (!bStored)
        return;
    if ((nValue & kWipeKeysBit) != 0) {
        ApiPreparedStatement wipe;
        wipe.m_sSQL = "DELETE FROM qvbox_enckey";
        if (!sysdb::Execute(database, wipe, error))
            return;
    }
    if (!transaction.Commit(error))
        return;
    GetQvDirector().reloadQvConfig(sUser, error);
}

// The client's escrow row as one item (with the keys when bKeys); no item
// when it escrowed nothing.  True when an item was added.
bool ReadEscrowRow(int64_t nBoxId, bool bKeys, ApiItems<EncKeyConfigList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = bKeys ? "SELECT recv_time, acc_enc_type, box_enc_type, acc_key, box_key FROM qvbox_enckey "
                           "WHERE box_id = :BoxID"
                         : "SELECT recv_time, acc_enc_type, box_enc_type FROM qvbox_enckey WHERE box_id = :BoxID";
    query.SetLong(":BoxID", nBoxId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows || rows->Next() != 0)
        return false;
    EncKeyConfigList& item = items.emplace_back();
    item.m_nBoxId = nBoxId;
    item.m_nReceivedTime = sysdb::ColumnLong(*rows, 0);
    item.m_nAccountKeyType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
    item.m_nBoxKeyType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
    if (bKeys) {
        item.m_sAccountKey = sysdb::ColumnText(*rows, 3);
        item.m_sBoxKey = sysdb::ColumnText(*rows, 4);
    }
    return true;
}

void ReadAttributes(int64_t nBoxId, ApiItems<EncKeyConfigList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT attr_id, attrvalue  FROM qvclientinfo  WHERE box_id = :box";
    query.SetLong(":box", nBoxId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return;
    EncKeyConfigList item;
    while (rows->Next() == 0) {
        const int64_t nValue = std::strtoll(sysdb::ColumnText(*rows, 1).c_str(), nullptr, 10);
        switch (sysdb::ColumnLong(*rows, 0)) {
        case 14: item.m_nAttribute14 = nValue; break;
        case 15: item.m_nAttribute15 = nValue; break;
        case 16: item.m_nAttribute16 = nValue; break;
        default: break;
        }
    }
    items.push_back(item);
}

}  // namespace operenckeyconfig

int OperOnEncKeyConfig(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    namespace ek = operenckeyconfig;
    CApiError& error = pResponse->m_Error;
    auto* pAsk = MessageHeader<EncKeyConfigReq>(pRequest);
    auto* pAnswer = MessageHeader<EncKeyConfigResp>(pResponse);
    auto* pItems = MessageItems<EncKeyConfigList>(pResponse);
    const bool bNeedsAsk = nOperation >= ek::kStoreSetting && nOperation <= ek::kAttributes;
    const bool bNeedsItems = nOperation >= ek::kKeyStatus && nOperation <= ek::kAttributes;
    if (nOperation < ek::kStoreSetting || nOperation > ek::kReadSetting || (bNeedsAsk && pAsk == nullptr) ||
        (bNeedsItems && pItems == nullptr) || (nOperation == ek::kReadSetting && pAnswer == nullptr)) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    switch (nOperation) {
    case ek::kStoreSetting:
        ek::StoreSetting(pAsk->m_nCfgValue, sUser, error);
        break;
    case ek::kKeyStatus:
        ek::ReadEscrowRow(pAsk->m_nBoxId, false, *pItems, error);
        break;
    case ek::kStoredKeys:
        if (ek::ReadEscrowRow(pAsk->m_nBoxId, true, *pItems, error)) {
            const CTranslatedLocalizedString text("QVERR_OPER_ESCROW_KEYS_READ", CFormattableData(sUser),
                                                  CFormattableData(pAsk->m_nBoxId));
            AddEventLog(ek::kKeysReadEventType, ek::kKeysReadEventCategory, text.m_nNumber, text.m_sText.c_str(),
                        sUser.c_str(), pAsk->m_nBoxId, "");
        }
        break;
    case ek::kAttributes:
        ek::ReadAttributes(pAsk->m_nBoxId, *pItems, error);
        break;
    default:
        pAnswer->m_nCfgValue = g_Configure.GetLong(configid::kKeyEscrowSettings);
        break;
    }
    return 0;
}
