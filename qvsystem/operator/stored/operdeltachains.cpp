// The delta-chain configurations and the lengths in force (DeltaChainConfig,
// DeltaChainDetail, DeltaChainAccount, DeltaChainClient, DeltaChainInfo).
#include "qvsystem/operator/stored/operdeltachains.h"

#include <memory>
#include <string>
#include <vector>

#include "cluster/clusterbroadcast.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/deltachainconfigmessages.h"
#include "ombrixapi/operator/deltachaindetailmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/configsetting.h"
#include "qvsystem/operator/operframe.h"
#include "system/deltachain/deltachainmanager.h"
#include "util/configids.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operdeltachains {

constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kSetDefault = 3;
constexpr int kConfigList = 4;
constexpr int kDetailList = 3;
constexpr int kAssign = 0;
constexpr int kListWith = 1;
constexpr int kListWithout = 2;

const char kDefaultLengthName[] = "Delta chain length";

// The manager here forgets its tables; the other nodes of a cluster are
// told to do the same.
void Refresh(const std::string& sUser)
{
    g_DeltaChainManager.Invalidate();
    if (g_ClusterManager.GetClusterID() > 0)
        g_ClusterManager.BroadcastClusterEvent(clusterevent::kDeltaChainSettings, sUser);
}

// The first column of the first row of the query (0 without one); false
// with the database error.
bool Count(ApiDatabase& database, ApiPreparedStatement& query, int64_t& nCount, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    nCount = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    return true;
}

// ---- DeltaChainConfig ----

// False with the duplicate error when another configuration (any, for
// nId 0) has the name, or with the database error.
bool NameIsFree(ApiDatabase& database, int64_t nId, const std::string& sName, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = nId == 0 ? "SELECT COUNT(*) FROM deltachain_config WHERE cfg_name = :cfg_name"
                            : "SELECT COUNT(*) FROM deltachain_config WHERE cfg_name = :cfg_name AND "
                              "deltachain_cfg_id != :deltachain_cfg_id";
    query.SetString(":cfg_name", sName);
    if (nId != 0)
        query.SetLong(":deltachain_cfg_id", static_cast<long>(nId));
    int64_t nCount = 0;
    if (!Count(database, query, nCount, error))
        return false;
    if (nCount > 0) {
        operframe::SetKeyFailure(error, "QVERR_DELTA_CHAIN_CFG_DUPLICATE_NAME", sName);
        return false;
    }
    return true;
}

bool AddConfig(ApiDatabase& database, const DeltaChainConfigList& item, CApiError& error)
{
    if (!NameIsFree(database, 0, item.m_sCfgName, error))
        return false;
    const int32_t nId = GetQvDirector().getNextSysID(CQvDirector::kDeltaChainConfigIds);
    if (nId <= 0) {
        operframe::SetKeyFailure(error, "QVERR_DELTA_CHAIN_CFG_ID_UNAVAILABLE");
        return false;
    }
    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO deltachain_config (deltachain_cfg_id, cfg_name) VALUES (:deltachain_cfg_id, :cfg_name)";
    insert.SetLong(":deltachain_cfg_id", nId);
    insert.SetString(":cfg_name", item.m_sCfgName);
    return sysdb::Execute(database, insert, error);
}

// The references, the detail rows and the configuration in one transaction.
bool DeleteConfig(ApiDatabase& database, const DeltaChainConfigList& item, CApiError& error)
{
    static const char* const kStatements[] = {
        "UPDATE customer SET deltachain_cfg_id = NULL WHERE deltachain_cfg_id = :deltachain_cfg_id",
        "UPDATE qvbox SET deltachain_cfg_id = NULL WHERE deltachain_cfg_id = :deltachain_cfg_id",
        "DELETE FROM deltachain_detail WHERE deltachain_cfg_id = :deltachain_cfg_id",
        "DELETE FROM deltachain_config WHERE deltachain_cfg_id = :deltachain_cfg_id",
    };
    sysdb::CTransaction transaction(database);
    if (!transaction.Begin(error))
        return false;
    ApiPreparedStatement statement;
    statement.SetLong(":deltachain_cfg_id", static_cast<long>(item.m_lDeltaChainCfgID));
    for (const char* pszSQL : kStatements) {
        statement.m_sSQL = pszSQL;
        if (!sysdb::Execute(database, statement, error))
            return false;
    }
    return transaction.Commit(error);
}

bool RenameConfig(ApiDatabase& database, const DeltaChainConfigList& item, CApiError& error)
{
    if (!NameIsFree(database, item.m_lDeltaChainCfgID, item.m_sCfgName, error))
        return false;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE deltachain_config SET cfg_name = :cfg_name WHERE deltachain_cfg_id = :deltachain_cfg_id";
    update.SetString(":cfg_name", item.m_sCfgName);
    update.SetLong(":deltachain_cfg_id", static_cast<long>(item.m_lDeltaChainCfgID));
    return sysdb::Execute(database, update, error);
}

void SetDefaultLength(ApiDatabase& database, const std::string& sUser, int64_t nLength, CApiError& error)
{
    if (nLength == g_Configure.GetLong(configid::kDeltaChainLength))
        return;
    if (!operconfig::WriteSetting(database, sUser, configid::kDeltaChainLength, std::to_string(nLength), error,
                                  kDefaultLengthName))
        return;
    GetQvDirector().reloadQvConfig(sUser, error);
}

void ListConfigs(ApiDatabase& database, DeltaChainConfigResp& header, ApiItems<DeltaChainConfigList>& items,
                 CApiError& error)
{
    header.m_lCfgValue = g_Configure.GetLong(configid::kDeltaChainLength);
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT deltachain_cfg_id, cfg_name FROM deltachain_config ORDER BY cfg_name";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        DeltaChainConfigList item;
        item.m_lDeltaChainCfgID = sysdb::ColumnLong(*rows, 0);
        item.m_sCfgName = sysdb::ColumnText(*rows, 1);
        items.push_back(item);
    }
}

// ---- DeltaChainDetail ----

bool ChangeDetail(ApiDatabase& database, int nOperation, int64_t nConfigId, const DeltaChainDetailList& item,
                  CApiError& error)
{
    ApiPreparedStatement statement;
    if (nOperation == kAdd) {
        statement.m_sSQL = "INSERT INTO deltachain_detail (deltachain_cfg_id, backup_type, chain_length) VALUES "
                           "(:deltachain_cfg_id, :backup_type, :chain_length)";
        statement.SetLong(":deltachain_cfg_id", static_cast<long>(nConfigId));
        statement.SetLong(":backup_type", static_cast<long>(item.m_lBackupType));
        statement.SetLong(":chain_length", static_cast<long>(item.m_lChainLength));
    } else if (nOperation == kDelete) {
        statement.m_sSQL = "DELETE FROM deltachain_detail WHERE deltachain_detail_id = :deltachain_detail_id";
        statement.SetLong(":deltachain_detail_id", static_cast<long>(item.m_lDeltaChainDetailID));
    } else {
        statement.m_sSQL = "UPDATE deltachain_detail SET chain_length = :chain_length WHERE deltachain_detail_id = "
                           ":deltachain_detail_id";
        statement.SetLong(":chain_length", static_cast<long>(item.m_lChainLength));
        statement.SetLong(":deltachain_detail_id", static_cast<long>(item.m_lDeltaChainDetailID));
    }
    return sysdb::Execute(database, statement, error);
}

void ListDetails(ApiDatabase& database, int64_t nConfigId, ApiItems<DeltaChainDetailList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT deltachain_detail_id, backup_type, chain_length FROM deltachain_detail WHERE "
                   "deltachain_cfg_id = :deltachain_cfg_id";
    query.SetLong(":deltachain_cfg_id", static_cast<long>(nConfigId));
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        DeltaChainDetailList item;
        item.m_lDeltaChainDetailID = sysdb::ColumnLong(*rows, 0);
        item.m_lBackupType = sysdb::ColumnLong(*rows, 1);
        item.m_lChainLength = sysdb::ColumnLong(*rows, 2);
        items.push_back(item);
    }
}

// ---- DeltaChainAccount, DeltaChainClient ----

// Sets deltachain_cfg_id of each id's row (the statement binds :id).
template <class Item, class IdOf>
void Assign(ApiDatabase& database, const char* pszSQL, int64_t nConfigId, const ApiItems<Item>& items, IdOf idOf,
            CApiError& error)
{
    for (const Item& item : items) {
        ApiPreparedStatement update;
        update.m_sSQL = pszSQL;
        update.SetLong(":deltachain_cfg_id", static_cast<long>(nConfigId));
        update.SetLong(":id", static_cast<long>(idOf(item)));
        if (!sysdb::Execute(database, update, error))
            return;
    }
}

void ListAccounts(ApiDatabase& database, int nOperation, int64_t nConfigId, ApiItems<DeltaChainAccountList>& items,
                  CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = nOperation == kListWith
                       ? "SELECT account_id, account_num, company_name FROM customer WHERE "
                         "COALESCE(deltachain_cfg_id, 0) = :deltachain_cfg_id ORDER BY company_name"
                       : "SELECT account_id, account_num, company_name FROM customer WHERE "
                         "COALESCE(deltachain_cfg_id, 0) != :deltachain_cfg_id ORDER BY company_name";
    query.SetLong(":deltachain_cfg_id", static_cast<long>(nConfigId));
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        DeltaChainAccountList item;
        item.m_lAccountID = sysdb::ColumnLong(*rows, 0);
        item.m_sAccountNum = sysdb::ColumnText(*rows, 1);
        item.m_sCompanyName = sysdb::ColumnText(*rows, 2);
        items.push_back(item);
    }
}

void ListClients(ApiDatabase& database, int nOperation, int64_t nConfigId, ApiItems<DeltaChainClientList>& items,
                 CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = nOperation == kListWith
                       ? "SELECT c.account_id, c.account_num, c.company_name, b.box_id, b.qvbox_snum FROM customer "
                         "c, qvbox b WHERE c.account_num = b.account_num AND COALESCE(b.deltachain_cfg_id, 0) = "
                         ":deltachain_cfg_id ORDER BY c.company_name, b.qvbox_snum"
                       : "SELECT c.account_id, c.account_num, c.company_name, b.box_id, b.qvbox_snum FROM customer "
                         "c, qvbox b WHERE c.account_num = b.account_num AND COALESCE(b.deltachain_cfg_id, 0) != "
                         ":deltachain_cfg_id ORDER BY c.company_name, b.qvbox_snum";
    query.SetLong(":deltachain_cfg_id", static_cast<long>(nConfigId));
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        DeltaChainClientList item;
        item.m_lAccountID = sysdb::ColumnLong(*rows, 0);
        item.m_sAccountNum = sysdb::ColumnText(*rows, 1);
        item.m_sCompanyName = sysdb::ColumnText(*rows, 2);
        item.m_lBoxID = sysdb::ColumnLong(*rows, 3);
        item.m_sQvBoxNumber = sysdb::ColumnText(*rows, 4);
        items.push_back(item);
    }
}

// The operation's range and the parts it needs, then the connection; null
// (the error set) when the body ends here.
ApiDatabase* Begin(operframe::CBodyDatabase& body, int nOperation, int nLast, bool bPartsPresent, CApiError& error)
{
    if (nOperation < 0 || nOperation > nLast) {
        operframe::SetInvalidOperation(error);
        return nullptr;
    }
    if (!bPartsPresent) {
        operframe::SetMissingParameter(error);
        return nullptr;
    }
    return body.Get(error);
}

}  // namespace operdeltachains

int OperOnDeltaChainConfig(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operdeltachains;
    CApiError& error = pResponse->m_Error;
    const DeltaChainConfigReq* pHeader = MessageHeader<DeltaChainConfigReq>(pRequest);
    DeltaChainConfigResp* pAnswer = MessageHeader<DeltaChainConfigResp>(pResponse);
    ApiItems<DeltaChainConfigList>* pItems =
        MessageItems<DeltaChainConfigList>(nOperation == kConfigList ? pResponse : pRequest);
    const bool bParts = nOperation == kSetDefault    ? pHeader != nullptr
                        : nOperation == kConfigList ? pAnswer != nullptr && pItems != nullptr
                                                    : pItems != nullptr;
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = Begin(body, nOperation, kConfigList, bParts, error);
    if (pDatabase == nullptr)
        return 0;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    switch (nOperation) {
    case kSetDefault:
        SetDefaultLength(*pDatabase, sUser, pHeader->m_lCfgValue, error);
        return 0;
    case kConfigList:
        ListConfigs(*pDatabase, *pAnswer, *pItems, error);
        return 0;
    default:
        break;
    }
    for (const DeltaChainConfigList& item : *pItems) {
        const bool bDone = nOperation == kAdd      ? AddConfig(*pDatabase, item, error)
                           : nOperation == kDelete ? DeleteConfig(*pDatabase, item, error)
                                                   : RenameConfig(*pDatabase, item, error);
        if (!bDone)
            break;
    }
    if (nOperation == kDelete)
        Refresh(sUser);
    return 0;
}

int OperOnDeltaChainDetail(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operdeltachains;
    CApiError& error = pResponse->m_Error;
    const DeltaChainDetailReq* pHeader = MessageHeader<DeltaChainDetailReq>(pRequest);
    ApiItems<DeltaChainDetailList>* pItems =
        MessageItems<DeltaChainDetailList>(nOperation == kDetailList ? pResponse : pRequest);
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = Begin(body, nOperation, kDetailList, pHeader != nullptr && pItems != nullptr, error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kDetailList) {
        ListDetails(*pDatabase, pHeader->m_lDeltaChainCfgID, *pItems, error);
        return 0;
    }
    for (const DeltaChainDetailList& item : *pItems)
        if (!ChangeDetail(*pDatabase, nOperation, pHeader->m_lDeltaChainCfgID, item, error))
            break;
    Refresh(operframe::OperatorUser(pDispatcher));
    return 0;
}

namespace operdeltachains {

// The body both assignment requests share: list the accounts or clients
// with or without the chain setting (operations 0 to 2, by lister), or
// assign it to the request's items (update: the statement, :id each item's
// id as idOf gives it), then refresh the director's view.
template <class Request, class Item, class Lister, class IdOf>
int AssignmentBody(Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation, Lister list, const char* pszUpdate, IdOf idOf)
{
    CApiError& error = pResponse->m_Error;
    const Request* pHeader = MessageHeader<Request>(pRequest);
    ApiItems<Item>* pItems = MessageItems<Item>(nOperation == kAssign ? pRequest : pResponse);
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = Begin(body, nOperation, kListWithout, pHeader != nullptr && pItems != nullptr, error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation != kAssign) {
        list(*pDatabase, nOperation, pHeader->m_lDeltaChainCfgID, *pItems, error);
        return 0;
    }
    Assign(*pDatabase, pszUpdate, pHeader->m_lDeltaChainCfgID, *pItems, idOf, error);
    Refresh(operframe::OperatorUser(pDispatcher));
    return 0;
}

}  // namespace operdeltachains

int OperOnDeltaChainAccount(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                            Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operdeltachains;
    return AssignmentBody<DeltaChainAccountReq, DeltaChainAccountList>(
        pDispatcher, pRequest, pResponse, nOperation, &ListAccounts,
        "UPDATE customer SET deltachain_cfg_id = :deltachain_cfg_id WHERE account_id = :id",
        [](const DeltaChainAccountList& item) { return item.m_lAccountID; });
}

int OperOnDeltaChainClient(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operdeltachains;
    return AssignmentBody<DeltaChainClientReq, DeltaChainClientList>(
        pDispatcher, pRequest, pResponse, nOperation, &ListClients,
        "UPDATE qvbox SET deltachain_cfg_id = :deltachain_cfg_id WHERE box_id = :id",
        [](const DeltaChainClientList& item) { return item.m_lBoxID; });
}

int OperOnDeltaChainInfo(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                         Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation != 0) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const DeltaChainInfoReq* pHeader = MessageHeader<DeltaChainInfoReq>(pRequest);
    ApiItems<DeltaChainInfoList>* pItems = MessageItems<DeltaChainInfoList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    std::vector<DeltaChainInfoList> lengths;
    g_DeltaChainManager.GetDeltaChainInfo(pHeader->m_lAccountID, pHeader->m_lBoxID, pHeader->m_lReqID, lengths);
    pItems->clear();
    for (const DeltaChainInfoList& item : lengths)
        pItems->push_back(item);
    return 0;
}
