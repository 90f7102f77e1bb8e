// The telemetry servers and the clients' keys for them.
#include "qvsystem/operator/monitoring/opertelemetry.h"

#include <ctime>
#include <memory>
#include <string>

#include "api/encryptedvalue.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/telemetrymessages.h"
#include "ombrixapi/records/secrettext.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

// A named namespace: the unity build joins this file with other bodies.
namespace opertelemetry {

constexpr int kDelete = 0;
constexpr int kSave = 1;
constexpr int kList = 2;

int64_t SystemNow()
{
    return static_cast<int64_t>(std::time(nullptr));
}

TelemetryClock g_pfnNow = &SystemNow;

// The first column of the first row as a number; 0 without a row.  False
// with the database error set.
bool FirstId(ApiDatabase& database, ApiPreparedStatement& query, int64_t& nId, CApiError& error)
{
    nId = 0;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() == 0)
        nId = sysdb::ColumnLong(*rows, 0);
    return true;
}

bool SaveServers(ApiDatabase& database, const ApiItems<TelemetryServerSettingsList>& items, CApiError& error)
{
    const int64_t tNow = g_pfnNow();
    for (const TelemetryServerSettingsList& item : items) {
        ApiPreparedStatement find;
        find.m_sSQL = "SELECT server_id FROM telemetry_server_settings WHERE noc_guid=:NocGuid";
        find.SetString(":NocGuid", item.m_sNocGuid);
        int64_t nServerId = 0;
        if (!FirstId(database, find, nServerId, error))
            return false;
        ApiPreparedStatement save;
        if (nServerId != 0) {
            save.m_sSQL = "UPDATE telemetry_server_settings SET   noc_guid=:NocGuid, server_addr=:ServerAddr, "
                          "last_connection=:LastConnection WHERE server_id=:ServerID";
            save.SetLong(":ServerID", nServerId);
        } else {
            save.m_sSQL = "INSERT INTO telemetry_server_settings (noc_guid, server_addr, last_connection) "
                          "VALUES(:NocGuid, :ServerAddr, :LastConnection)";
        }
        save.SetString(":NocGuid", item.m_sNocGuid);
        save.SetString(":ServerAddr", item.m_sServerAddr);
        save.SetLong(":LastConnection", tNow);
        if (!sysdb::Execute(database, save, error))
            return false;
    }
    ApiPreparedStatement expire;
    expire.m_sSQL = "DELETE FROM telemetry_server_settings WHERE last_connection < :LastConnection";
    expire.SetLong(":LastConnection", tNow - kTelemetryServerExpirySeconds);
    return sysdb::Execute(database, expire, error);
}

void ListServers(ApiDatabase& database, const TelemetryServerSettingsReq& filter,
                 ApiItems<TelemetryServerSettingsList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT server_id, noc_guid, server_addr FROM   telemetry_server_settings ";
    if (filter.m_lServerID >= 1) {
        query.m_sSQL += "WHERE  server_id = :ServerID";
        query.SetLong(":ServerID", filter.m_lServerID);
    } else if (!filter.m_sNocGuid.empty()) {
        query.m_sSQL += "WHERE  noc_guid = :NocGuid";
        query.SetString(":NocGuid", filter.m_sNocGuid);
    }
    query.m_sSQL += " ORDER BY server_id";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        TelemetryServerSettingsList& item = items.emplace_back();
        item.m_lServerID = sysdb::ColumnLong(*rows, 0);
        item.m_sNocGuid = sysdb::ColumnText(*rows, 1);
        item.m_sServerAddr = sysdb::ColumnText(*rows, 2);
    }
}

// The key_id of the identifier's server and the client number's client.
bool FindKey(ApiDatabase& database, const std::string& sNocGuid, const std::string& sBoxNumber, int64_t& nKeyId,
             CApiError& error)
{
    ApiPreparedStatement find;
    find.m_sSQL = "SELECT key_id FROM telemetry_keys k  JOIN telemetry_server_settings s ON k.server_id = s.server_id "
                  " JOIN qvbox b ON k.box_id = b.box_id WHERE s.noc_guid = :NocGuid AND b.qvbox_snum =:QvBoxNumber";
    find.SetString(":NocGuid", sNocGuid);
    find.SetString(":QvBoxNumber", sBoxNumber);
    return FirstId(database, find, nKeyId, error);
}

// The stored-secret form of a plain key into sStored.
bool StoredKey(const std::string& sPlain, std::string& sStored, CApiError& error)
{
    const CEncryptedValue coder(CEncryptedValue::TYPE_AES256);
    return coder.Encode(reinterpret_cast<const unsigned char*>(sPlain.data()), sPlain.size(), sStored, error);
}

bool SaveKey(ApiDatabase& database, const TelemetryKeysList& item, CApiError& error)
{
    const std::string sBoxNumber = RecordFieldText(item.m_szQvBoxNumber);
    int64_t nKeyId = 0;
    if (!FindKey(database, item.m_sNocGuid, sBoxNumber, nKeyId, error))
        return false;
    ApiPreparedStatement server;
    server.m_sSQL = "SELECT server_id FROM telemetry_server_settings WHERE noc_guid=:NocGuid";
    server.SetString(":NocGuid", item.m_sNocGuid);
    int64_t nServerId = 0;
    if (!FirstId(database, server, nServerId, error))
        return false;
    ApiPreparedStatement box;
    box.m_sSQL = "SELECT box_id FROM qvbox WHERE qvbox_snum =:QvBoxNumber";
    box.SetString(":QvBoxNumber", sBoxNumber);
    int64_t nBoxId = 0;
    if (!FirstId(database, box, nBoxId, error))
        return false;
    // An empty key text is "unchanged": operators' lists never show the
    // stored keys, so a console saves back what it listed.
    const bool bApiKey = !item.m_sApiKey.empty();
    const bool bPrivateKey = !item.m_sPrivateKey.empty();
    std::string sApiKey, sPrivateKey;
    if ((bApiKey && !StoredKey(item.m_sApiKey, sApiKey, error)) ||
        (bPrivateKey && !StoredKey(item.m_sPrivateKey, sPrivateKey, error)))
        return false;
    ApiPreparedStatement save;
    if (nKeyId != 0) {
        if (!bApiKey && !bPrivateKey)
            return true;
        save.m_sSQL = "UPDATE telemetry_keys SET ";
        save.m_sSQL += bApiKey ? "api_key=:ApiKey" : "";
        save.m_sSQL += bApiKey && bPrivateKey ? ", " : "";
        save.m_sSQL += bPrivateKey ? "private_key=:PrivateKey" : "";
        save.m_sSQL += " WHERE key_id=:KeyID";
        save.SetLong(":KeyID", nKeyId);
    } else {
        save.m_sSQL = "INSERT INTO telemetry_keys (server_id, box_id, api_key, private_key) "
                      "VALUES(:ServerID, :BoxID, :ApiKey, :PrivateKey)";
        save.SetLong(":ServerID", nServerId);
        save.SetLong(":BoxID", nBoxId);
    }
    if (bApiKey || nKeyId == 0)
        save.SetString(":ApiKey", sApiKey);
    if (bPrivateKey || nKeyId == 0)
        save.SetString(":PrivateKey", sPrivateKey);
    return sysdb::Execute(database, save, error);
}

void ListKeys(ApiDatabase& database, const TelemetryKeysReq& filter, ApiItems<TelemetryKeysList>& items,
              CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT noc_guid, qvbox_snum FROM telemetry_keys k JOIN telemetry_server_settings s "
                   "ON k.server_id = s.server_id  JOIN qvbox b ON k.box_id = b.box_id";
    if (!filter.m_sNocGuid.empty()) {
        query.m_sSQL += " WHERE  s.noc_guid = :NocGuid";
        query.SetString(":NocGuid", filter.m_sNocGuid);
    }
    if (!filter.m_sQvBoxNumber.empty()) {
        query.m_sSQL += filter.m_sNocGuid.empty() ? " WHERE b.qvbox_snum = :QvBoxNumber" : " AND b.qvbox_snum = :QvBoxNumber";
        query.SetString(":QvBoxNumber", filter.m_sQvBoxNumber);
    }
    query.m_sSQL += " ORDER BY k.key_id";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        TelemetryKeysList& item = items.emplace_back();
        item.m_sNocGuid = sysdb::ColumnText(*rows, 0);
        CopyRecordText(item.m_szQvBoxNumber, sysdb::ColumnText(*rows, 1));
    }
}

}  // namespace opertelemetry

void SetTelemetryClock(TelemetryClock pfnNow)
{
    opertelemetry::g_pfnNow = pfnNow != nullptr ? pfnNow : &opertelemetry::SystemNow;
}

int OperOnTelemetryServerSettings(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                                  Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                  int nOperation)
{
    using namespace opertelemetry;
    CApiError& error = pResponse->m_Error;
    if (nOperation < kDelete || nOperation > kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const TelemetryServerSettingsReq* pHeader = MessageHeader<TelemetryServerSettingsReq>(pRequest);
    const ApiItems<TelemetryServerSettingsList>* pWanted = MessageItems<TelemetryServerSettingsList>(pRequest);
    ApiItems<TelemetryServerSettingsList>* pItems = MessageItems<TelemetryServerSettingsList>(pResponse);
    if ((nOperation != kSave && pHeader == nullptr) || (nOperation == kSave && pWanted == nullptr) ||
        (nOperation == kList && pItems == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kDelete) {
        ApiPreparedStatement statement;
        statement.m_sSQL = "DELETE FROM telemetry_server_settings WHERE server_id=:ServerID";
        statement.SetLong(":ServerID", pHeader->m_lServerID);
        sysdb::Execute(*pDatabase, statement, error);
    } else if (nOperation == kSave) {
        SaveServers(*pDatabase, *pWanted, error);
    } else {
        ListServers(*pDatabase, *pHeader, *pItems, error);
    }
    return 0;
}

int OperOnTelemetryKeys(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                        Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opertelemetry;
    CApiError& error = pResponse->m_Error;
    if (nOperation < kDelete || nOperation > kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const TelemetryKeysReq* pHeader = MessageHeader<TelemetryKeysReq>(pRequest);
    const ApiItems<TelemetryKeysList>* pWanted = MessageItems<TelemetryKeysList>(pRequest);
    ApiItems<TelemetryKeysList>* pItems = MessageItems<TelemetryKeysList>(pResponse);
    if ((nOperation != kSave && pHeader == nullptr) || (nOperation == kSave && pWanted == nullptr) ||
        (nOperation == kList && pItems == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kDelete) {
        int64_t nKeyId = 0;
        if (!FindKey(*pDatabase, pHeader->m_sNocGuid, pHeader->m_sQvBoxNumber, nKeyId, error) || nKeyId == 0)
            return 0;
        ApiPreparedStatement statement;
        statement.m_sSQL = "DELETE FROM telemetry_keys WHERE key_id=:KeyID";
        statement.SetLong(":KeyID", nKeyId);
        sysdb::Execute(*pDatabase, statement, error);
    } else if (nOperation == kSave) {
        for (const TelemetryKeysList& item : *pWanted)
            if (!SaveKey(*pDatabase, item, error))
                break;
    } else {
        ListKeys(*pDatabase, *pHeader, *pItems, error);
    }
    return 0;
}
