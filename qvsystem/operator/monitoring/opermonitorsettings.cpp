// A monitoring centre's settings with its watched clients, and the clients'
// hardware cookies.
#include "qvsystem/operator/monitoring/opermonitorsettings.h"

#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/clientmonitorcookiemessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/monitoring/nocrows.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

// A named namespace: the unity build joins this file with other bodies.
namespace opermonitorsettings {

constexpr int kDelete = 0;
constexpr int kSave = 1;
constexpr int kRead = 2;
constexpr int kListIds = 3;

// From the look-up of a new centre to its insert.
std::mutex g_muxNewCentre;

// (account id, client id) -> the stored switch.
using ClientRows = std::map<std::pair<int64_t, int64_t>, int32_t>;

bool Failed(const CApiError& error)
{
    return error.m_nNumber != 0 || error.m_nType != 0;
}

// The centre the save is meant for: by identifier, else the first by
// address; 0 for a new one.
bool FindCentre(ApiDatabase& database, const ClientMonitorSettingsReq& header, int64_t& nNocId, CApiError& error)
{
    nNocId = nocrows::GetNocIdByGuid(database, header.noc_guid, error);
    if (Failed(error))
        return false;
    if (nNocId != 0)
        return true;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT noc_id FROM monitoring_settings WHERE noc_addr = :NocAddr ORDER BY noc_id";
    query.SetString(":NocAddr", header.noc_addr);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() == 0)
        nNocId = sysdb::ColumnLong(*rows, 0);
    return true;
}

void BindSettings(ApiPreparedStatement& statement, const ClientMonitorSettingsReq& header)
{
    statement.SetString(":NocAddr", header.noc_addr);
    statement.SetString(":NocGuid", header.noc_guid);
    statement.SetLong(":NocSysID", header.noc_sys_id);
    statement.SetString(":NocSysName", RecordFieldText(header.noc_sys_name));
    statement.SetLong(":Freq", header.connect_freq);
    statement.SetLong(":RetryNr", header.retry_times);
    statement.SetLong(":Interval", header.retry_interval);
    statement.SetLong(":CurTime", static_cast<int64_t>(std::time(nullptr)));
}

// The settings row updated or added; nNocId the centre's id.
bool SaveSettings(ApiDatabase& database, const ClientMonitorSettingsReq& header, int64_t& nNocId, CApiError& error)
{
    std::lock_guard<std::mutex> lock(g_muxNewCentre);
    if (!FindCentre(database, header, nNocId, error))
        return false;
    ApiPreparedStatement save;
    if (nNocId != 0) {
        save.m_sSQL = "UPDATE monitoring_settings SET noc_addr=:NocAddr, noc_guid=:NocGuid, noc_sys_id=:NocSysID, "
                      "noc_sys_name=:NocSysName, connect_freq=:Freq, retry_times=:RetryNr, "
                      "retry_interval=:Interval, last_sync=:CurTime WHERE noc_id=:NocID";
        save.SetLong(":NocID", nNocId);
        BindSettings(save, header);
        return sysdb::Execute(database, save, error);
    }
    ApiPreparedStatement next;
    next.m_sSQL = "SELECT COALESCE(MAX(noc_id), 0) + 1 FROM monitoring_settings";
    std::unique_ptr<ApiResultSet> rows(next.ExecuteQuery(&database));
    if (!rows || rows->Next() != 0) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    const int64_t nNewId = sysdb::ColumnLong(*rows, 0);
    save.m_sSQL = "INSERT INTO monitoring_settings (noc_id, noc_addr, noc_guid, noc_sys_id, noc_sys_name, "
                  "connect_freq, retry_times, retry_interval, last_sync) VALUES(:NocID, :NocAddr, :NocGuid, "
                  ":NocSysID, :NocSysName, :Freq, :RetryNr, :Interval, :CurTime)";
    save.SetLong(":NocID", nNewId);
    BindSettings(save, header);
    if (!sysdb::Execute(database, save, error))
        return false;
    nNocId = nNewId;
    return true;
}

bool LoadClientRows(ApiDatabase& database, int64_t nNocId, ClientRows& stored, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT COALESCE(acc_id, 0), COALESCE(box_id, 0), monitored FROM monitoring_clients "
                   "WHERE noc_id = :NocID";
    query.SetLong(":NocID", nNocId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (rows->Next() == 0)
        stored[{sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1)}] =
            static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
    return true;
}

// One statement on one client row; pszSQL binds :AccountID, :BoxID,
// :NocID and, when bSwitch, :Monitored.  A stored NULL matches 0.
bool ClientRowStatement(ApiDatabase& database, const char* pszSQL, int64_t nNocId, int64_t nAccountId,
                        int64_t nBoxId, bool bSwitch, int32_t nMonitored, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = pszSQL;
    statement.SetLong(":NocID", nNocId);
    statement.SetLong(":AccountID", nAccountId);
    statement.SetLong(":BoxID", nBoxId);
    if (bSwitch)
        statement.SetLong(":Monitored", nMonitored);
    return sysdb::Execute(database, statement, error);
}

// The centre's client rows made the items: inserts, then updates, then
// deletes.
bool SaveClientRows(ApiDatabase& database, int64_t nNocId, const ApiItems<ClientMonitorSettingsList>& items,
                    CApiError& error)
{
    ClientRows stored;
    if (!LoadClientRows(database, nNocId, stored, error))
        return false;
    ClientRows unmatched = stored;
    std::vector<const ClientMonitorSettingsList*> inserts, updates;
    for (const ClientMonitorSettingsList& item : items) {
        const std::pair<int64_t, int64_t> key{item.acc_id, item.box_id};
        const auto found = stored.find(key);
        if (found == stored.end()) {
            inserts.push_back(&item);
            stored[key] = item.monitored;  // a repeated item inserts once
        } else if (found->second != item.monitored) {
            updates.push_back(&item);
            found->second = item.monitored;
        }
        unmatched.erase(key);
    }
    for (const ClientMonitorSettingsList* pItem : inserts)
        if (!ClientRowStatement(database,
                                "INSERT into monitoring_clients(acc_id, noc_id, box_id, monitored) VALUES "
                                "(:AccountID, :NocID, :BoxID, :Monitored)",
                                nNocId, pItem->acc_id, pItem->box_id, true, pItem->monitored, error))
            return false;
    for (const ClientMonitorSettingsList* pItem : updates)
        if (!ClientRowStatement(database,
                                "UPDATE monitoring_clients SET monitored=:Monitored WHERE "
                                "COALESCE(acc_id, 0)=:AccountID AND COALESCE(box_id, 0)=:BoxID AND noc_id=:NocID",
                                nNocId, pItem->acc_id, pItem->box_id, true, pItem->monitored, error))
            return false;
    for (const auto& [key, nMonitored] : unmatched)
        if (!ClientRowStatement(database,
                                "DELETE FROM monitoring_clients WHERE COALESCE(acc_id, 0)=:AccountID AND "
                                "COALESCE(box_id, 0)=:BoxID AND noc_id=:NocID",
                                nNocId, key.first, key.second, false, 0, error))
            return false;
    return true;
}

void ReadCentre(ApiDatabase& database, const ClientMonitorSettingsReq& header, ClientMonitorSettingsResp& answer,
                ApiItems<ClientMonitorSettingsList>& items, CApiError& error)
{
    int64_t nNocId = header.noc_id;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT noc_id, noc_addr, noc_guid, noc_sys_id, noc_sys_name, connect_freq, retry_times, "
                   "retry_interval, last_sync FROM monitoring_settings ";
    if (nNocId < 1 && !header.noc_guid.empty()) {
        nNocId = nocrows::GetNocIdByGuid(database, header.noc_guid, error);
        if (Failed(error) || nNocId == 0)
            return;
    }
    if (nNocId >= 1) {
        query.m_sSQL += "WHERE noc_id = :NocID";
        query.SetLong(":NocID", nNocId);
    } else {
        query.m_sSQL += "ORDER BY noc_id";
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    if (rows->Next() != 0)
        return;
    answer.noc_id = sysdb::ColumnLong(*rows, 0);
    answer.noc_addr = sysdb::ColumnText(*rows, 1);
    answer.noc_guid = sysdb::ColumnText(*rows, 2);
    answer.noc_sys_id = sysdb::ColumnLong(*rows, 3);
    answer.noc_sys_name = sysdb::ColumnText(*rows, 4);
    answer.connect_freq = sysdb::ColumnLong(*rows, 5);
    answer.retry_times = static_cast<int32_t>(sysdb::ColumnLong(*rows, 6));
    answer.retry_interval = static_cast<int32_t>(sysdb::ColumnLong(*rows, 7));
    answer.last_sync = sysdb::ColumnLong(*rows, 8);
    ApiPreparedStatement clients;
    clients.m_sSQL = "SELECT COALESCE(acc_id, 0), COALESCE(box_id, 0), monitored FROM monitoring_clients "
                     "WHERE noc_id = :NocID";
    clients.SetLong(":NocID", answer.noc_id);
    std::unique_ptr<ApiResultSet> clientRows(clients.ExecuteQuery(&database));
    if (!clientRows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (clientRows->Next() == 0) {
        ClientMonitorSettingsList& item = items.emplace_back();
        item.noc_id = answer.noc_id;
        item.acc_id = sysdb::ColumnLong(*clientRows, 0);
        item.box_id = sysdb::ColumnLong(*clientRows, 1);
        item.monitored = static_cast<int32_t>(sysdb::ColumnLong(*clientRows, 2));
    }
}

void ListIds(ApiDatabase& database, ApiItems<ClientMonitorSettingsList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT noc_id FROM monitoring_settings ORDER BY noc_id";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0)
        items.emplace_back().noc_id = sysdb::ColumnLong(*rows, 0);
}

}  // namespace opermonitorsettings

int OperOnClientMonitorSettings(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                                Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                int nOperation)
{
    using namespace opermonitorsettings;
    CApiError& error = pResponse->m_Error;
    if (nOperation < kDelete || nOperation > kListIds) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const ClientMonitorSettingsReq* pHeader = MessageHeader<ClientMonitorSettingsReq>(pRequest);
    const ApiItems<ClientMonitorSettingsList>* pWanted = MessageItems<ClientMonitorSettingsList>(pRequest);
    ClientMonitorSettingsResp* pAnswer = MessageHeader<ClientMonitorSettingsResp>(pResponse);
    ApiItems<ClientMonitorSettingsList>* pItems = MessageItems<ClientMonitorSettingsList>(pResponse);
    const bool bMissing = (nOperation != kListIds && pHeader == nullptr) ||
                          (nOperation == kSave && (pWanted == nullptr || pAnswer == nullptr)) ||
                          (nOperation == kRead && (pAnswer == nullptr || pItems == nullptr)) ||
                          (nOperation == kListIds && pItems == nullptr);
    if (bMissing) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    switch (nOperation) {
    case kDelete: {
        ApiPreparedStatement statement;
        statement.m_sSQL = "DELETE FROM monitoring_settings WHERE noc_id=:NocID";
        statement.SetLong(":NocID", pHeader->noc_id);
        sysdb::Execute(*pDatabase, statement, error);
        break;
    }
    case kSave: {
        int64_t nNocId = 0;
        if (SaveSettings(*pDatabase, *pHeader, nNocId, error) && SaveClientRows(*pDatabase, nNocId, *pWanted, error))
            pAnswer->noc_id = nNocId;
        break;
    }
    case kRead:
        ReadCentre(*pDatabase, *pHeader, *pAnswer, *pItems, error);
        break;
    default:
        ListIds(*pDatabase, *pItems, error);
        break;
    }
    return 0;
}

int OperOnClientHwCookie(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                         Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation != 0) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const ClientHwCookieReq* pHeader = MessageHeader<ClientHwCookieReq>(pRequest);
    ApiItems<ClientHwCookieList>* pItems = MessageItems<ClientHwCookieList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT box_id, box_cluster_id, reg_no FROM qvbox_cluster";
    if (pHeader->box_id > 0) {
        query.m_sSQL += " WHERE box_id = :BoxID";
        query.SetLong(":BoxID", pHeader->box_id);
    }
    query.m_sSQL += " ORDER BY box_id, box_cluster_id";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return 0;
    }
    while (rows->Next() == 0) {
        ClientHwCookieList& item = pItems->emplace_back();
        item.box_id = sysdb::ColumnLong(*rows, 0);
        item.box_cluster_id = sysdb::ColumnLong(*rows, 1);
        rows->getBinary(2, item.reg_no, sizeof item.reg_no);
    }
    return 0;
}
