#include "serv/clnt/devicerequests.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "api/encryptedvalue.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/boxcontrolrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "serv/clnt/clientsession.h"

namespace {

constexpr int32_t kDeviceRefusal = 0x301;
constexpr int kGeoOpReport = 0;
constexpr int kGeoOpSetting = 4;
constexpr int kOrderOpReport = 0;
constexpr int kOrderOpFetch = 3;
constexpr int32_t kRefreshClient = 7;

std::atomic<ClientAuditedUpdateFn> g_pfnClientAuditedUpdate{nullptr};

void RefuseDeviceOperation(CApiError& error)
{
    SetKeyError(error, kDeviceRefusal, "QVERR_INVALID_OPERATION");
}

bool RunDeviceStatement(ApiPreparedStatement& statement, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    return pDatabase != nullptr && sysdb::Execute(*pDatabase, statement, error);
}

// Replaces both values from the first row of the query, when it has one.
bool ReadTraceRow(ApiPreparedStatement& query, DeviceTraceSetting& setting, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        setting.nFlags = sysdb::ColumnLong(*rows, 0);
        setting.nInterval = sysdb::ColumnLong(*rows, 1);
    }
    return true;
}

bool LoadNocIds(std::vector<int64_t>& ids, CApiError& error)
{
    ids.clear();
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT DISTINCT noc_id FROM monitoring_settings ORDER BY noc_id";
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0)
        ids.push_back(sysdb::ColumnLong(*rows, 0));
    return true;
}

void BindLocation(ApiPreparedStatement& statement, const BoxGeoLocInfoList& item)
{
    statement.SetLong(":GeoTime", item.m_nLocationTime);
    statement.SetLong(":GeoType", item.m_nLocationType);
    statement.SetDouble(":Latitude", item.m_dLatitude);
    statement.SetDouble(":Longitude", item.m_dLongitude);
    statement.SetString(":Country", std::string(item.m_szCountry, strnlen(item.m_szCountry, sizeof(item.m_szCountry))));
    statement.SetString(":Region", item.m_sRegion);
    statement.SetString(":City", item.m_sCity);
    statement.SetString(":Zip", item.m_sPostalCode);
    statement.SetLong(":Accuracy", item.m_nAccuracy);
    statement.SetString(":Computer", item.m_sComputerName);
    statement.SetString(":Address", item.m_sIpAddress);
    statement.SetLong(":Now", static_cast<int64_t>(time(nullptr)));
}

void StoreLocations(const ClientSessionIds& ids, const BoxGeoLocInfoList& item, CApiError& error)
{
    std::vector<int64_t> centres;
    if (!LoadNocIds(centres, error))
        return;
    for (const int64_t nNocId : centres) {
        DeviceTraceSetting setting;
        CApiError settingError;
        if (!GetTraceConfig(nNocId, ids.nAccountId, ids.nClientId, setting, settingError)) {
            error = settingError;
            continue;
        }
        if ((setting.nFlags & 1) == 0)
            continue;
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT id FROM client_geo_location WHERE box_id = :BoxID AND noc_id = :NocID";
        query.SetLong(":BoxID", ids.nClientId);
        query.SetLong(":NocID", nNocId);
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows)
            return;
        const int64_t nRow = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
        rows.reset();
        ApiPreparedStatement statement;
        if (nRow == 0) {
            statement.m_sSQL =
                "INSERT INTO client_geo_location (noc_id, box_id, trace_device, geo_interval, geo_time, geo_type, "
                "geo_latitude, geo_longitude, geo_country, geo_region, geo_city, geo_zipcode, geo_accuracy, "
                "geo_computer_name, geo_ip_address, status_date) VALUES (:NocID, :BoxID, :Trace, :Interval, "
                ":GeoTime, :GeoType, :Latitude, :Longitude, :Country, :Region, :City, :Zip, :Accuracy, :Computer, "
                ":Address, :Now)";
            statement.SetLong(":NocID", nNocId);
            statement.SetLong(":BoxID", ids.nClientId);
            statement.SetLong(":Trace", setting.nFlags & 2);
            statement.SetLong(":Interval", setting.nInterval);
        } else {
            statement.m_sSQL =
                "UPDATE client_geo_location SET geo_time = :GeoTime, geo_type = :GeoType, geo_latitude = :Latitude, "
                "geo_longitude = :Longitude, geo_country = :Country, geo_region = :Region, geo_city = :City, "
                "geo_zipcode = :Zip, geo_accuracy = :Accuracy, geo_computer_name = :Computer, "
                "geo_ip_address = :Address, status_date = :Now WHERE id = :RowID";
            statement.SetLong(":RowID", nRow);
        }
        BindLocation(statement, item);
        if (!RunDeviceStatement(statement, error))
            return;
    }
}

void AnswerTraceSetting(const ClientSessionIds& ids, ApiItems<BoxGeoLocInfoList>& items, CApiError& error)
{
    std::vector<int64_t> centres;
    if (!LoadNocIds(centres, error))
        return;
    int64_t nFlags = 0;
    int64_t nInterval = 0;
    bool bAnyCentre = false;
    for (const int64_t nNocId : centres) {
        DeviceTraceSetting setting;
        if (!GetTraceConfig(nNocId, ids.nAccountId, ids.nClientId, setting, error))
            break;
        nFlags |= setting.nFlags;
        // The smallest interval of all centres, a 0 included.
        if (!bAnyCentre || setting.nInterval < nInterval)
            nInterval = setting.nInterval;
        bAnyCentre = true;
    }
    BoxGeoLocInfoList& item = items.emplace_back();
    item.m_nTraceFlags = nFlags;
    item.m_nInterval = nInterval == 0 ? 30 : nInterval;
}

void FetchWipeOrder(int64_t nClientId, ApiItems<BoxRemoteWipeList>& items, CApiError& error)
{
    BoxRemoteWipeList order;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT remote_wipe, req_time, command, req_id, path, status, user_name, password, user_from, "
                   "errors, wipe_end_time FROM client_remote_wipe WHERE box_id = :BoxID";
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (rows) {
        std::string sStored;
        while (rows->Next() == 0) {
            const int64_t nWipe = sysdb::ColumnLong(*rows, 0);
            order.m_nRequestTime = sysdb::ColumnLong(*rows, 1);
            const int64_t nCommand = sysdb::ColumnLong(*rows, 2);
            order.m_nRequestId = sysdb::ColumnLong(*rows, 3);
            order.m_sPath = sysdb::ColumnText(*rows, 4);
            order.m_nStatus = sysdb::ColumnLong(*rows, 5);
            order.m_sUserName = sysdb::ColumnText(*rows, 6);
            sStored = sysdb::ColumnText(*rows, 7);
            order.m_sRequestedFrom = sysdb::ColumnText(*rows, 8);
            order.m_nErrors = sysdb::ColumnLong(*rows, 9);
            order.m_nWipeEndTime = sysdb::ColumnLong(*rows, 10);
            if ((nWipe & 1) != 0) {
                order.m_nWipeFlags |= nWipe;
                order.m_nCommand |= nCommand;
            }
        }
        if (!PlainStoredSecret(sStored, order.m_sPassword, error))
            order.m_sPassword.clear();
    }
    // Exactly one item, all zero without an order.
    items.push_back(order);
}

void StoreWipeReport(IClientSession& session, const BoxRemoteWipeList& report, CApiError& error)
{
    const ClientSessionIds ids = session.SessionIds();
    if (report.m_nStatus == kWipeStatusDone) {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT status, command FROM client_remote_wipe WHERE box_id = :BoxID";
        query.SetLong(":BoxID", ids.nClientId);
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows)
            return;
        bool bSuspend = false;
        if (rows->Next() == 0)
            bSuspend = sysdb::ColumnLong(*rows, 0) != kWipeStatusDone &&
                       (sysdb::ColumnLong(*rows, 1) & kWipeCommandSuspend) != 0;
        rows.reset();
        if (bSuspend) {
            const ClientAuditedUpdateFn pfnUpdate = ClientAuditedUpdate();
            if (pfnUpdate == nullptr) {
                SetKeyError(error, kDeviceRefusal, "QVERR_AUDIT_INVALID_REQUEST", static_cast<int64_t>(kAuditTableQvbox));
                return;
            }
            ApiPreparedStatement condition;
            condition.m_sSQL = "box_id = :box_id";
            condition.SetLong(":box_id", ids.nClientId);
            condition.SetLong(":Status", 2);
            condition.SetLong(":tnow", static_cast<int64_t>(time(nullptr)));
            if (!pfnUpdate(error, "remote-wipe", condition, kAuditTableQvbox,
                           {{"status", ":Status"}, {"status_date", ":tnow"}}))
                return;
            GetQvDirector().InvalidateInternalCustomerList();
            GetQvDirector().ForceOperatorRefresh(kRefreshClient, static_cast<int32_t>(ids.nAccountId),
                                                 static_cast<int32_t>(ids.nClientId), nullptr, nullptr);
        }
    }
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE client_remote_wipe SET status = :Status, status_date = :Now, errors = :Errors, "
                    "wipe_end_time = :EndTime WHERE box_id = :BoxID";
    update.SetLong(":Status", report.m_nStatus);
    update.SetLong(":Now", static_cast<int64_t>(time(nullptr)));
    update.SetLong(":Errors", report.m_nErrors);
    update.SetLong(":EndTime", report.m_nWipeEndTime);
    update.SetLong(":BoxID", ids.nClientId);
    RunDeviceStatement(update, error);
}

void FetchLockOrder(int64_t nClientId, ApiItems<BoxDeviceLockList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT lock_device, lock_password, status, status_date FROM client_lock_config "
                   "WHERE box_id = :BoxID";
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        const int64_t nLock = sysdb::ColumnLong(*rows, 0);
        if (nLock == 0)
            continue;
        BoxDeviceLockList order;
        order.m_nLockDevice = static_cast<int32_t>(nLock);
        order.m_nStatus = sysdb::ColumnLong(*rows, 2);
        order.m_nStatusDate = sysdb::ColumnLong(*rows, 3);
        if (PlainStoredSecret(sysdb::ColumnText(*rows, 1), order.m_sLockPassword, error))
            items.push_back(order);
        return;
    }
}

}  // namespace

void SetClientAuditedUpdate(ClientAuditedUpdateFn pfnUpdate)
{
    g_pfnClientAuditedUpdate.store(pfnUpdate);
}

ClientAuditedUpdateFn ClientAuditedUpdate()
{
    return g_pfnClientAuditedUpdate.load();
}

bool PlainStoredSecret(const std::string& sStored, std::string& sPlain, CApiError& error)
{
    sPlain.clear();
    const bool bAes256 = sStored.rfind("aes-256-cbc$", 0) == 0;
    const bool bAes128 = sStored.rfind("aes-128-cbc$", 0) == 0;
    if (!bAes256 && !bAes128) {
        sPlain = sStored;
        return true;
    }
    CEncryptedValue value(bAes256 ? CEncryptedValue::TYPE_AES256 : CEncryptedValue::TYPE_AES128);
    return value.SetValue(sStored.c_str(), true, error) && value.GetPlainValue(sPlain, false, error);
}

bool GetTraceConfig(int64_t nNocId, int64_t nAccountId, int64_t nClientId, DeviceTraceSetting& setting,
                            CApiError& error)
{
    setting = DeviceTraceSetting();
    ApiPreparedStatement own;
    own.m_sSQL = "SELECT trace_device, geo_interval FROM client_geo_location WHERE box_id = :BoxID AND noc_id = :NocID";
    own.SetLong(":BoxID", nClientId);
    own.SetLong(":NocID", nNocId);
    if (!ReadTraceRow(own, setting, error))
        return false;
    if ((setting.nFlags & 2) != 0) {
        ApiPreparedStatement account;
        account.m_sSQL = "SELECT trace_device, geo_interval FROM client_trace_config "
                         "WHERE account_id = :AccountID AND noc_id = :NocID";
        account.SetLong(":AccountID", nAccountId);
        account.SetLong(":NocID", nNocId);
        if (!ReadTraceRow(account, setting, error))
            return false;
    }
    if ((setting.nFlags & 2) != 0) {
        ApiPreparedStatement centre;
        centre.m_sSQL = "SELECT trace_device, geo_interval FROM client_trace_config "
                        "WHERE account_id IS NULL AND noc_id = :NocID";
        centre.SetLong(":NocID", nNocId);
        if (!ReadTraceRow(centre, setting, error))
            return false;
    }
    return true;
}

int SysOnBoxGeoLocInfo(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (pSession == nullptr || (nOperation != kGeoOpReport && nOperation != kGeoOpSetting)) {
        RefuseDeviceOperation(error);
        return 0;
    }
    const ClientSessionIds ids = pSession->SessionIds();
    if (nOperation == kGeoOpReport) {
        const auto* pItems = MessageItems<BoxGeoLocInfoList>(pRequest);
        if (pItems != nullptr && pItems->size() > 0)
            StoreLocations(ids, pItems->front(), error);
        return 0;
    }
    auto* pItems = MessageItems<BoxGeoLocInfoList>(pResponse);
    if (pItems == nullptr) {
        RefuseDeviceOperation(error);
        return 0;
    }
    AnswerTraceSetting(ids, *pItems, error);
    return 0;
}

int SysOnBoxRemoteWipe(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (pSession == nullptr || (nOperation != kOrderOpReport && nOperation != kOrderOpFetch)) {
        RefuseDeviceOperation(error);
        return 0;
    }
    if (nOperation == kOrderOpFetch) {
        auto* pItems = MessageItems<BoxRemoteWipeList>(pResponse);
        if (pItems != nullptr)
            FetchWipeOrder(pSession->SessionIds().nClientId, *pItems, error);
        return 0;
    }
    const auto* pItems = MessageItems<BoxRemoteWipeList>(pRequest);
    if (pItems != nullptr && pItems->size() > 0)
        StoreWipeReport(*pSession, pItems->front(), error);
    return 0;
}

int SysOnBoxDeviceLock(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (pSession == nullptr || (nOperation != kOrderOpReport && nOperation != kOrderOpFetch)) {
        RefuseDeviceOperation(error);
        return 0;
    }
    const int64_t nClientId = pSession->SessionIds().nClientId;
    if (nOperation == kOrderOpFetch) {
        auto* pItems = MessageItems<BoxDeviceLockList>(pResponse);
        if (pItems != nullptr)
            FetchLockOrder(nClientId, *pItems, error);
        return 0;
    }
    const auto* pItems = MessageItems<BoxDeviceLockList>(pRequest);
    if (pItems == nullptr || pItems->size() == 0)
        return 0;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE client_lock_config SET status = :Status, status_date = :Now WHERE box_id = :BoxID";
    update.SetLong(":Status", pItems->front().m_nStatus);
    update.SetLong(":Now", static_cast<int64_t>(time(nullptr)));
    update.SetLong(":BoxID", nClientId);
    RunDeviceStatement(update, error);
    return 0;
}
