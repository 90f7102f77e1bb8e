#include "group/groupldapsettings.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "group/groupdbquery.h"
#include "group/groupsharedclient.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/grpsizeldaprecords.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

constexpr int64_t kServerEntry = 0;
constexpr int64_t kCustomerEntry = 1;
constexpr int64_t kClientEntry = 2;
// flag bit of ldap_qvsys: the server is created and updated by the group.
constexpr int64_t kLdapServerShared = 2;

using LdapSettingItems = ApiItems<GrpLdapSettingsList>;

bool IsLdapShared(int64_t nFlags) { return (nFlags & kGroupSharedFlag) != 0; }

// ---- collect ----

bool CollectClients(ApiDatabase& database, LdapSettingItems& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_num, a.box_id, a.domain, a.username, a.flag, a.last_update, c.flag, b.flags  "
                   "FROM   ldap_qvbox a, qvbox b , customer c  WHERE  a.box_id = b.box_id  AND    c.account_num = "
                   "b.account_num ";
    return GroupQueryRows(database, query, error, [&](ApiResultSet& row) {
        if (!IsLdapShared(sysdb::ColumnLong(row, 6)) || !IsLdapShared(sysdb::ColumnLong(row, 7)))
            return;
        GrpLdapSettingsList& entry = items.emplace_back();
        entry.m_nEntryType = kClientEntry;
        entry.m_sAccountNum = sysdb::ColumnText(row, 0);
        entry.m_nBoxId = sysdb::ColumnLong(row, 1);
        entry.m_sDomain = sysdb::ColumnText(row, 2);
        entry.m_sUserName = sysdb::ColumnText(row, 3);
        entry.m_nFlag = sysdb::ColumnLong(row, 4);
        entry.m_nLastUpdate = sysdb::ColumnLong(row, 5);
    });
}

bool CollectCustomers(ApiDatabase& database, LdapSettingItems& items, std::set<int64_t>& usedServers, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT  a.ldap_id, c.account_num, a.domain, a.flag, a.last_update, c.flag  FROM ldap_customer a, "
                   "customer c   WHERE a.account_id = c.account_id ";
    return GroupQueryRows(database, query, error, [&](ApiResultSet& row) {
        if (!IsLdapShared(sysdb::ColumnLong(row, 5)))
            return;
        GrpLdapSettingsList& entry = items.emplace_back();
        entry.m_nEntryType = kCustomerEntry;
        entry.m_nLdapId = sysdb::ColumnLong(row, 0);
        entry.m_sAccountNum = sysdb::ColumnText(row, 1);
        entry.m_sDomain = sysdb::ColumnText(row, 2);
        entry.m_nFlag = sysdb::ColumnLong(row, 3);
        entry.m_nLastUpdate = sysdb::ColumnLong(row, 4);
        usedServers.insert(entry.m_nLdapId);
    });
}

bool CollectServers(ApiDatabase& database, const std::set<int64_t>& usedServers, LdapSettingItems& items,
                    CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT  ldap_id, ldap_guid, address, description, domain, username, password, flag, last_update  "
                   "FROM   ldap_qvsys";
    return GroupQueryRows(database, query, error, [&](ApiResultSet& row) {
        const int64_t nLdapId = sysdb::ColumnLong(row, 0);
        if (usedServers.count(nLdapId) == 0)
            return;
        GrpLdapSettingsList& entry = items.emplace_back();
        entry.m_nEntryType = kServerEntry;
        entry.m_nLdapId = nLdapId;
        entry.m_sLdapGuid = sysdb::ColumnText(row, 1);
        entry.m_sAddress = sysdb::ColumnText(row, 2);
        entry.m_sDescription = sysdb::ColumnText(row, 3);
        entry.m_sDomain = sysdb::ColumnText(row, 4);
        entry.m_sUserName = sysdb::ColumnText(row, 5);
        // The stored form, as it is.
        row.getString(6, entry.m_sPassword);
        entry.m_nFlag = sysdb::ColumnLong(row, 7);
        entry.m_nLastUpdate = sysdb::ColumnLong(row, 8);
    });
}

void CollectLdapSettings(ApiDatabase& database, LdapSettingItems& items, CApiError& error)
{
    std::set<int64_t> usedServers;
    if (CollectClients(database, items, error) && CollectCustomers(database, items, usedServers, error))
        CollectServers(database, usedServers, items, error);
}

// ---- apply ----

struct LocalServer {
    int64_t nLdapId = 0;
    int64_t nFlag = 0;
    int64_t nLastUpdate = 0;
};

// The local id of the row just inserted for the guid.
bool NewServerId(ApiDatabase& database, const std::string& sGuid, std::optional<int64_t>& nLdapId, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT ldap_id FROM ldap_qvsys WHERE ldap_guid = :Guid";
    query.SetString(":Guid", sGuid);
    std::unique_ptr<ApiResultSet> rows = GroupQuery(database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0)
        nLdapId = sysdb::ColumnLong(*rows, 0);
    return true;
}

void BindServerValues(ApiPreparedStatement& statement, const GrpLdapSettingsList& entry)
{
    statement.SetString(":Address", entry.m_sAddress);
    statement.SetString(":Description", entry.m_sDescription);
    statement.SetString(":Domain", entry.m_sDomain);
    statement.SetString(":Username", entry.m_sUserName);
    statement.SetString(":Password", entry.m_sPassword);
    statement.SetLong(":Flag", entry.m_nFlag);
    statement.SetLong(":LastUpdate", entry.m_nLastUpdate);
}

// Phase 1: the servers; fills the id map (sender's ldap_id -> local).
bool ApplyServers(ApiDatabase& database, const LdapSettingItems& items, std::map<int64_t, int64_t>& idMap,
                  CApiError& error)
{
    std::map<std::string, LocalServer> servers;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT  ldap_id, ldap_guid, flag, last_update  FROM   ldap_qvsys";
        const bool bRead = GroupQueryRows(database, query, error, [&](ApiResultSet& row) {
            servers.emplace(sysdb::ColumnText(row, 1),
                            LocalServer{sysdb::ColumnLong(row, 0), sysdb::ColumnLong(row, 2),
                                        sysdb::ColumnLong(row, 3)});
        });
        if (!bRead)
            return false;
    }
    for (const GrpLdapSettingsList& entry : items) {
        if (entry.m_nEntryType != kServerEntry)
            continue;
        auto known = servers.find(entry.m_sLdapGuid);
        const bool bNewer = known != servers.end() && entry.m_nLastUpdate > known->second.nLastUpdate;
        if ((entry.m_nFlag & kLdapServerShared) == 0) {
            if (!bNewer || (known->second.nFlag & kLdapServerShared) == 0)
                continue;
            ApiPreparedStatement update;
            update.m_sSQL = "UPDATE ldap_qvsys    SET flag=:Flag   WHERE ldap_id=:LdapID";
            update.SetLong(":Flag", known->second.nFlag & ~kLdapServerShared);
            update.SetLong(":LdapID", known->second.nLdapId);
            if (!sysdb::Execute(database, update, error))
                return false;
            known->second.nFlag &= ~kLdapServerShared;
            continue;
        }
        if (known == servers.end()) {
            ApiPreparedStatement insert;
            insert.m_sSQL = "INSERT INTO ldap_qvsys (address, description, domain, username, password, flag, "
                            "last_update, ldap_guid)  VALUES (:Address, :Description, :Domain, :Username, :Password, "
                            ":Flag, :LastUpdate, :Guid)";
            BindServerValues(insert, entry);
            insert.SetString(":Guid", entry.m_sLdapGuid);
            if (!sysdb::Execute(database, insert, error))
                return false;
            std::optional<int64_t> nLocalId;
            if (!NewServerId(database, entry.m_sLdapGuid, nLocalId, error))
                return false;
            if (!nLocalId)
                continue;
            // A second entry of the same server in this list finds this row
            // rather than making another.
            servers.emplace(entry.m_sLdapGuid, LocalServer{*nLocalId, entry.m_nFlag, entry.m_nLastUpdate});
            idMap[entry.m_nLdapId] = *nLocalId;
            continue;
        }
        if (bNewer) {
            ApiPreparedStatement update;
            update.m_sSQL = "UPDATE ldap_qvsys    SET address=:Address, description=:Description,        "
                            "domain=:Domain, username=:Username, password=:Password,       flag=:Flag, last_update "
                            "= :LastUpdate   WHERE ldap_id=:LdapID";
            BindServerValues(update, entry);
            update.SetLong(":LdapID", known->second.nLdapId);
            if (!sysdb::Execute(database, update, error))
                return false;
            known->second.nFlag = entry.m_nFlag;
            known->second.nLastUpdate = entry.m_nLastUpdate;
        }
        idMap[entry.m_nLdapId] = known->second.nLdapId;
    }
    return true;
}

// The setting row of a customer or client shared here: whether there is
// one and its time.
struct LocalSetting {
    bool bHasSetting = false;
    int64_t nLastUpdate = 0;
};

// The setting of a row whose nTimeColumn is the setting's time, NULL
// without a setting row.
LocalSetting ReadLocalSetting(ApiResultSet& row, int nTimeColumn)
{
    return LocalSetting{!row.isNULL(nTimeColumn), sysdb::ColumnLong(row, nTimeColumn)};
}

// The setting's statement with the entry's domain, flag and time bound,
// run; the local setting then has the entry's time.
bool WriteSetting(ApiDatabase& database, ApiPreparedStatement& statement, const GrpLdapSettingsList& entry,
                  LocalSetting& local, CApiError& error)
{
    statement.SetString(":Domain", entry.m_sDomain);
    statement.SetLong(":Flag", entry.m_nFlag);
    statement.SetLong(":LastUpdate", entry.m_nLastUpdate);
    if (!sysdb::Execute(database, statement, error))
        return false;
    local.bHasSetting = true;
    local.nLastUpdate = entry.m_nLastUpdate;
    return true;
}

struct LocalCustomer {
    int64_t nAccountId = 0;
    LocalSetting setting;  // of ldap_customer
};

// Phase 2: the settings of customers shared here.
bool ApplyCustomers(ApiDatabase& database, const LdapSettingItems& items, const std::map<int64_t, int64_t>& idMap,
                    CApiError& error)
{
    std::map<std::string, LocalCustomer> customers;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT c.account_num, c.account_id, d.last_update, c.flag  FROM  customer c LEFT JOIN "
                       "ldap_customer d ON c.account_id = d.account_id ";
        const bool bRead = GroupQueryRows(database, query, error, [&](ApiResultSet& row) {
            if (IsLdapShared(sysdb::ColumnLong(row, 3)))
                customers.emplace(sysdb::ColumnText(row, 0),
                                  LocalCustomer{sysdb::ColumnLong(row, 1), ReadLocalSetting(row, 2)});
        });
        if (!bRead)
            return false;
    }
    for (const GrpLdapSettingsList& entry : items) {
        if (entry.m_nEntryType != kCustomerEntry)
            continue;
        auto local = customers.find(entry.m_sAccountNum);
        if (local == customers.end() || local->second.setting.nLastUpdate >= entry.m_nLastUpdate)
            continue;
        const auto mapped = idMap.find(entry.m_nLdapId);
        ApiPreparedStatement statement;
        if (!local->second.setting.bHasSetting) {
            statement.m_sSQL = "INSERT INTO ldap_customer (account_id, ldap_id, domain, flag, last_update)    VALUES "
                               "(:AccountID, :LdapID, :Domain, :Flag, :LastUpdate)";
            if (mapped != idMap.end())
                statement.SetLong(":LdapID", mapped->second);
            else
                statement.SetNull(":LdapID");
        } else if (mapped != idMap.end()) {
            statement.m_sSQL = "UPDATE ldap_customer    SET domain=:Domain, ldap_id=:LdapID,       flag=:Flag, "
                               "last_update = :LastUpdate   WHERE account_id=:AccountID";
            statement.SetLong(":LdapID", mapped->second);
        } else {
            statement.m_sSQL = "UPDATE ldap_customer    SET domain=:Domain, flag=:Flag, last_update = :LastUpdate   "
                               "WHERE account_id=:AccountID";
        }
        statement.SetLong(":AccountID", local->second.nAccountId);
        if (!WriteSetting(database, statement, entry, local->second.setting, error))
            return false;
    }
    return true;
}

struct LocalClient {
    std::string sAccountNum;
    LocalSetting setting;  // of ldap_qvbox
};

// Phase 3: the settings of clients shared here under the entry's account.
bool ApplyClients(ApiDatabase& database, const LdapSettingItems& items, CApiError& error)
{
    std::map<int64_t, LocalClient> clients;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT b.box_id, b.account_num, b.flags, d.last_update  FROM   qvbox b LEFT JOIN ldap_qvbox d "
                       "ON b.box_id = d.box_id ";
        const bool bRead = GroupQueryRows(database, query, error, [&](ApiResultSet& row) {
            if (IsLdapShared(sysdb::ColumnLong(row, 2)))
                clients.emplace(sysdb::ColumnLong(row, 0),
                                LocalClient{sysdb::ColumnText(row, 1), ReadLocalSetting(row, 3)});
        });
        if (!bRead)
            return false;
    }
    for (const GrpLdapSettingsList& entry : items) {
        if (entry.m_nEntryType != kClientEntry)
            continue;
        auto local = clients.find(entry.m_nBoxId);
        if (local == clients.end() || local->second.sAccountNum != entry.m_sAccountNum)
            continue;
        ApiPreparedStatement statement;
        if (!local->second.setting.bHasSetting) {
            statement.m_sSQL = "INSERT INTO ldap_qvbox (box_id, domain, username, flag, last_update)  "
                               "VALUES(:BoxID, :Domain, :UserName, :Flag, :LastUpdate ) ";
        } else if (local->second.setting.nLastUpdate >= entry.m_nLastUpdate) {
            continue;
        } else {
            statement.m_sSQL = "UPDATE ldap_qvbox   SET  domain=:Domain, username=:UserName, flag=:Flag, last_update "
                               "= :LastUpdate WHERE  box_id=:BoxID ";
        }
        statement.SetLong(":BoxID", entry.m_nBoxId);
        statement.SetString(":UserName", entry.m_sUserName);
        if (!WriteSetting(database, statement, entry, local->second.setting, error))
            return false;
    }
    return true;
}

bool ApplyLdapSettings(ApiDatabase& database, const LdapSettingItems& items, CApiError& error)
{
    std::map<int64_t, int64_t> idMap;
    return ApplyServers(database, items, idMap, error) && ApplyCustomers(database, items, idMap, error) &&
           ApplyClients(database, items, error);
}

}  // namespace

int GrpOnLdapSettings(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pItems = MessageItems<GrpLdapSettingsList>(pResponse);
    if (pItems == nullptr)
        return 0;
    CApiError& error = pResponse->m_Error;
    auto* pRequestHeader = MessageHeader<GrpLdapSettingsReq>(pRequest);
    auto* pRequestItems = MessageItems<GrpLdapSettingsList>(pRequest);
    const bool bApply = nOperation == kLdapSettingsApply && pRequestHeader != nullptr && pRequestItems != nullptr;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = GroupHandlerConnection(bApply || nOperation == kLdapSettingsCollect, user, error);
    if (pDatabase == nullptr)
        return 0;
    if (bApply) {
        if (!ApplyLdapSettings(*pDatabase, *pRequestItems, error) || pRequestHeader->m_nSendBack != 1)
            return 0;
        pRequestItems->clear();
        pItems->clear();
    }
    CollectLdapSettings(*pDatabase, *pItems, error);
    return 0;
}
