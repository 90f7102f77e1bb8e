// The remote standby-VM servers (VUVServer).
#include "qvsystem/operator/vuvregistry/opervuvserver.h"

#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/vuvservermessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "program/qvversion.h"
#include "qvsystem/app/serverversion.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/vuvregistry/registrydelete.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvupgrade.h"

// A named namespace: the unity build joins this file with other bodies.
namespace opervuvserver {

constexpr int kAuditVuvServers = 54;

constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kUpdate = 2;
constexpr int kList = 3;
constexpr int kTest = 4;

constexpr int64_t kStatusReached = 1;

const std::vector<std::string> kServerColumns = {"name", "description", "addr", "port", "vuv_type"};

void BindServer(ApiPreparedStatement& statement, const VUVServerList& item)
{
    statement.SetString(":name", item.m_sName);
    statement.SetString(":desc", item.m_sDescription);
    statement.SetString(":addr", item.m_sAddr);
    statement.SetLong(":port", item.m_lPort);
    statement.SetLong(":type", item.m_lVuvType);
}

bool AddVUVServer(const std::string& sUser, const VUVServerList& item, CApiError& error)
{
    ApiPreparedStatement values;
    BindServer(values, item);
    return g_sAuditManager.AuditedInsert(
        error, sUser, values, kAuditVuvServers,
        {{"name", ":name"}, {"description", ":desc"}, {"addr", ":addr"}, {"port", ":port"}, {"vuv_type", ":type"}},
        kServerColumns);
}

bool UpdateServer(const std::string& sUser, const VUVServerList& item, CApiError& error)
{
    ApiPreparedStatement condition;
    condition.m_sSQL = "server_id = :id";
    condition.SetLong(":id", item.m_lServerID);
    BindServer(condition, item);
    return g_sAuditManager.AuditedUpdate(
        error, sUser, condition, kAuditVuvServers,
        {{"description", ":desc"}, {"addr", ":addr"}, {"port", ":port"}, {"vuv_type", ":type"}, {"name", ":name"}},
        kServerColumns);
}

bool DeleteServer(const std::string& sUser, const VUVServerList& item, CApiError& error)
{
    static const vuvregistry::RegistryTable kServers = {
        kAuditVuvServers, "vuv_id", {"server_id", "name", "description", "addr", "port", "vuv_type"}};
    // The server row goes by its name, also when the item has no id.
    ApiPreparedStatement byName;
    byName.m_sSQL = "name = :name";
    byName.SetString(":name", item.m_sName);
    return vuvregistry::DeleteRegisteredRows(sUser, kServers, item.m_lServerID, byName, error);
}

// Each item in order; a failed one leaves its error and the next follows.
void AddVUVServers(const std::string& sUser, const ApiItems<VUVServerList>& items, CApiError& error)
{
    for (const VUVServerList& item : items) {
        CApiError itemError;
        if (!AddVUVServer(sUser, item, itemError))
            error = itemError;
    }
}

// Each item in order up to the first failure.
void DeleteVUVServers(const std::string& sUser, const ApiItems<VUVServerList>& items, CApiError& error)
{
    for (const VUVServerList& item : items) {
        if (!DeleteServer(sUser, item, error))
            return;
    }
}

void UpdateVUVServers(const std::string& sUser, const ApiItems<VUVServerList>& items, CApiError& error)
{
    for (const VUVServerList& item : items) {
        if (!UpdateServer(sUser, item, error))
            return;
    }
}

void ListVUVServers(ApiDatabase& database, ApiItems<VUVServerList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT server_id,name,description,port,addr,vuv_type FROM vuv_servers ORDER BY name";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        VUVServerList& item = items.emplace_back();
        item.m_lServerID = sysdb::ColumnLong(*rows, 0);
        item.m_sName = sysdb::ColumnText(*rows, 1);
        item.m_sDescription = sysdb::ColumnText(*rows, 2);
        item.m_lPort = sysdb::ColumnLong(*rows, 3);
        item.m_sAddr = sysdb::ColumnText(*rows, 4);
        item.m_lVuvType = sysdb::ColumnLong(*rows, 5);
        item.m_lStatus = 0;
    }
}

// The item as the test answers it: reached (status bit 0, no description)
// or the link's error text.  The link is opened for the test alone.
VUVServerList TestVUVServer(const VUVServerList& item)
{
    VUVServerList answer = item;
    answer.m_lStatus = 0;
    VUVConnection link;
    CApiError error;
    if (link.Connect(item.m_sAddr, static_cast<int32_t>(item.m_lPort), error)) {
        answer.m_sDescription.clear();
        answer.m_lStatus |= kStatusReached;
        link.Close();
    } else {
        answer.m_sDescription = error.m_sText;
        CApiError startError;
        StartVUVAutoUpgradeAfterConnect(link, error, startError);
    }
    return answer;
}

}  // namespace opervuvserver

int OperOnVUVServer(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opervuvserver;
    CApiError& error = pResponse->m_Error;
    if (nOperation < kAdd || nOperation > kTest) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    if (nOperation == kList) {
        VUVServerResp* pHeader = MessageHeader<VUVServerResp>(pResponse);
        ApiItems<VUVServerList>* pItems = MessageItems<VUVServerList>(pResponse);
        if (pHeader == nullptr || pItems == nullptr) {
            operframe::SetMissingParameter(error);
            return 0;
        }
        pHeader->m_sMinVersion = g_Version.GetMinVersion(qvproduct::kStandbyServer);
        operframe::CBodyDatabase body;
        if (ApiDatabase* pDatabase = body.Get(error))
            ListVUVServers(*pDatabase, *pItems, error);
        return 0;
    }
    ApiItems<VUVServerList>* pItems = MessageItems<VUVServerList>(pRequest);
    if (pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    if (nOperation == kTest) {
        ApiItems<VUVServerList>* pAnswers = MessageItems<VUVServerList>(pResponse);
        if (pAnswers == nullptr) {
            operframe::SetMissingParameter(error);
            return 0;
        }
        for (const VUVServerList& item : *pItems)
            pAnswers->push_back(TestVUVServer(item));
        return 0;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    if (nOperation == kAdd)
        AddVUVServers(sUser, *pItems, error);
    else if (nOperation == kDelete)
        DeleteVUVServers(sUser, *pItems, error);
    else if (nOperation == kUpdate)
        UpdateVUVServers(sUser, *pItems, error);
    return 0;
}
