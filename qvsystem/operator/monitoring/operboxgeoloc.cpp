#include "qvsystem/operator/monitoring/operboxgeoloc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/records/boxcontrolrecords.h"
#include "qvsystem/operator/monitoring/nocrows.h"
#include "qvsystem/operator/operframe.h"

namespace operboxgeoloc {
namespace {

// Every item names a client or an account the centre watches.
bool AllWatched(ApiDatabase& database, int64_t nNocId, const BoxGeoLocInfo_Request_Msg& request, CApiError& error)
{
    if (request.m_Items.empty())
        return true;
    nocrows::CWatchedClients watched;
    if (!watched.Load(database, nNocId, error))
        return false;
    std::map<int64_t, int64_t> accounts;
    const bool bClients = std::any_of(request.m_Items.begin(), request.m_Items.end(),
                                      [](const BoxGeoLocInfoList& item) { return item.m_nClientID != 0; });
    if (bClients && !nocrows::LoadClientAccounts(database, accounts, error))
        return false;
    for (const BoxGeoLocInfoList& item : request.m_Items) {
        if (item.m_nClientID != 0) {
            const auto account = accounts.find(item.m_nClientID);
            if (!watched.WatchesClient(item.m_nClientID, account == accounts.end() ? 0 : account->second)) {
                nocrows::SetNotWatched(error, item.m_nClientID);
                return false;
            }
        } else if (item.m_nAccountID != 0 && !watched.WatchesAccount(item.m_nAccountID)) {
            nocrows::SetNotWatched(error, item.m_nAccountID);
            return false;
        }
    }
    return true;
}

void SetTracing(ApiDatabase& database, int64_t nNocId, const BoxGeoLocInfo_Request_Msg& request, CApiError& error)
{
    if (!AllWatched(database, nNocId, request, error))
        return;
    nocrows::RowMap accounts, clients;
    if (!nocrows::LoadNocIdMap(database, nNocId, "client_trace_config", "account_id, id", accounts, error) ||
        !nocrows::LoadNocIdMap(database, nNocId, "client_geo_location", "box_id, id", clients, error))
        return;
    for (const BoxGeoLocInfoList& item : request.m_Items) {
        ApiPreparedStatement statement;
        nocrows::RowMap& rows = item.m_nClientID != 0 ? clients : accounts;
        const int64_t nKey = item.m_nClientID != 0 ? item.m_nClientID : item.m_nAccountID;
        const auto found = rows.find(nKey);
        const bool bUpdate = found != rows.end() && found->second != 0;
        if (bUpdate) {
            const int64_t nRowId = std::llabs(found->second);
            statement.m_sSQL = item.m_nClientID != 0
                                   ? "UPDATE client_geo_location SET trace_device=:trace_device, "
                                     "geo_interval=:geo_interval  WHERE id=:id"
                                   : "UPDATE client_trace_config SET trace_device=:trace_device, "
                                     "geo_interval=:geo_interval  WHERE id = :id";
            statement.SetLong(":id", nRowId);
            found->second = -nRowId;
        } else if (item.m_nClientID != 0) {
            statement.m_sSQL = "INSERT INTO client_geo_location(noc_id,box_id,trace_device,geo_interval)  "
                               "VALUES(:noc_id,:box_id,:trace_device,:geo_interval)";
            statement.SetLong(":box_id", item.m_nClientID);
        } else if (item.m_nAccountID != 0) {
            statement.m_sSQL = "INSERT INTO client_trace_config(noc_id,account_id,trace_device,geo_interval)  "
                               "VALUES(:noc_id,:account_id,:trace_device,:geo_interval)";
            statement.SetLong(":account_id", item.m_nAccountID);
        } else {
            statement.m_sSQL = "INSERT INTO client_trace_config(noc_id,trace_device,geo_interval)  "
                               "VALUES(:noc_id,:trace_device,:geo_interval)";
        }
        statement.SetLong(":noc_id", nNocId);
        statement.SetLong(":trace_device", item.m_nTraceFlags);
        statement.SetLong(":geo_interval", item.m_nInterval);
        const bool bWritten = bUpdate ? sysdb::Execute(database, statement, error)
                                      : nocrows::InsertKeptRow(database, statement, rows, nKey, error);
        if (!bWritten)
            return;
    }
    if (nocrows::DeleteUnmarkedRows(database, "client_trace_config", "id", accounts, error))
        nocrows::DeleteUnmarkedRows(database, "client_geo_location", "id", clients, error);
}

void ListLocations(ApiDatabase& database, int64_t nNocId, const BoxGeoLocInfo_Request_Msg& request,
                   BoxGeoLocInfo_Response_Msg& response)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_id, b.box_id, l.geo_time, l.geo_type, l.geo_latitude,       l.geo_longitude, "
                   "l.geo_country, l.geo_region, l.geo_city,       l.geo_zipcode, l.geo_accuracy, "
                   "l.geo_computer_name, l.geo_ip_address,       l.status_date FROM  client_geo_location l, qvbox "
                   "b, customer c  WHERE l.status_date > :status_date  AND   l.box_id = b.box_id  AND   "
                   "b.account_num = c.account_num AND   noc_id = :noc_id";
    query.SetLong(":status_date", request.m_Header.m_nSince);
    query.SetLong(":noc_id", nNocId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(response.m_Error, database);
        return;
    }
    int64_t nLatest = 0;
    while (rows->Next() == 0) {
        BoxGeoLocInfoList item;
        item.m_nAccountID = sysdb::ColumnLong(*rows, 0);
        item.m_nClientID = sysdb::ColumnLong(*rows, 1);
        item.m_nLocationTime = sysdb::ColumnLong(*rows, 2);
        item.m_nLocationType = sysdb::ColumnLong(*rows, 3);
        item.m_dLatitude = sysdb::ColumnDouble(*rows, 4);
        item.m_dLongitude = sysdb::ColumnDouble(*rows, 5);
        const std::string sCountry = sysdb::ColumnText(*rows, 6);
        std::memcpy(item.m_szCountry, sCountry.data(), std::min(sCountry.size(), sizeof(item.m_szCountry) - 1));
        item.m_sRegion = sysdb::ColumnText(*rows, 7);
        item.m_sCity = sysdb::ColumnText(*rows, 8);
        item.m_sPostalCode = sysdb::ColumnText(*rows, 9);
        item.m_nAccuracy = sysdb::ColumnLong(*rows, 10);
        item.m_sComputerName = sysdb::ColumnText(*rows, 11);
        item.m_sIpAddress = sysdb::ColumnText(*rows, 12);
        item.m_nStatusDate = sysdb::ColumnLong(*rows, 13);
        nLatest = std::max(nLatest, item.m_nStatusDate);
        response.m_Items.push_back(std::move(item));
    }
    response.m_Header.m_nLatestStatusDate = nLatest;
}

void ClearTracing(ApiDatabase& database, int64_t nNocId, CApiError& error)
{
    ApiPreparedStatement remove;
    remove.m_sSQL = "DELETE FROM client_trace_config where noc_id=:noc_id";
    remove.SetLong(":noc_id", nNocId);
    if (!sysdb::Execute(database, remove, error))
        return;
    ApiPreparedStatement off;
    off.m_sSQL = "UPDATE client_geo_location   SET trace_device = 0 WHERE noc_id=:noc_id";
    off.SetLong(":noc_id", nNocId);
    sysdb::Execute(database, off, error);
}

}  // namespace
}  // namespace operboxgeoloc

int OperOnBoxGeoLocInfo(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operboxgeoloc;
    auto& request = static_cast<BoxGeoLocInfo_Request_Msg&>(*pRequest);
    auto& response = static_cast<BoxGeoLocInfo_Response_Msg&>(*pResponse);
    if (nOperation != kSetTracing && nOperation != kListLocations && nOperation != kClearTracing) {
        operframe::SetInvalidOperation(response.m_Error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(response.m_Error);
    if (pDatabase == nullptr)
        return 0;
    const int64_t nNocId = nocrows::GetNocIdByGuid(*pDatabase, request.m_Header.m_sCentreGuid, response.m_Error);
    if (nNocId < 1)
        return 0;
    if (nOperation == kSetTracing)
        operboxgeoloc::SetTracing(*pDatabase, nNocId, request, response.m_Error);
    else if (nOperation == kListLocations)
        operboxgeoloc::ListLocations(*pDatabase, nNocId, request, response);
    else
        operboxgeoloc::ClearTracing(*pDatabase, nNocId, response.m_Error);
    return 0;
}
