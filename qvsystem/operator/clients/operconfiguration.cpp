// The tool-settings requests (Configuration, Configuration_v2,
// Configuration_v3).
#include "qvsystem/operator/clients/operconfiguration.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "cluster/clustermanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/clients/quotatools.h"
#include "qvsystem/operator/configsetting.h"
#include "qvsystem/operator/operframe.h"
#include "util/configids.h"
#include "util/globallocks.h"

namespace {

using quotatools::kBytesPerGB;
using quotatools::kToolsSize;

// The three messages: the first has no VM-replication quotas, the later two
// also the server flag 0x80.
enum class Family { kFirst, kSecond, kThird };

bool HasReplicationQuotas(Family family)
{
    return family != Family::kFirst;
}

constexpr int kChangeClient = 0;
constexpr int kChangeSettings = 2;
constexpr int kReadClient = 3;
constexpr int kReadSettings = 5;
constexpr int kReadAllClients = 6;
constexpr int kReadServer = 7;
constexpr int kNothing = 8;

// Server flags of operation 7.
constexpr int64_t kAlwaysFlags = 0x01 | 0x04 | 0x10;
constexpr int64_t kClusteredFlag = 0x02;
constexpr int64_t kGroupReplicationFlag = 0x08;
constexpr int64_t kPerItemGroupsFlag = 0x80;

// The set flag of vuv_vbs that counts as a remote standby VM in use.
constexpr int64_t kStandbyConfigured = 2;

// One item of any of the three messages, in their common terms.
struct ToolSettings {
    int64_t nBoxId = 0;
    int64_t nStamp = 0;
    char tools[kToolsSize] = {};
    int64_t nLocalType = 0;
    double dCapacity = 0;          // GB
    int64_t nAdminLimit = 0;       // setting -12
    int64_t nDeferralMinutes = 0;  // setting -13
    int64_t nLocalCount = 0;
    int64_t nRemoteCount = 0;
    double dNativeQuota = 0;       // GB on the wire
    int64_t nCountQuota = 0;
};

template <class List>
void CopyTools(char (&to)[kToolsSize], const List& item)
{
    std::copy(std::begin(item.m_Tools), std::end(item.m_Tools), to);
}

ToolSettings FromItem(const ConfigurationList& item)
{
    ToolSettings s;
    s.nBoxId = item.m_nBoxId;
    s.nStamp = item.m_nCheckValue;
    CopyTools(s.tools, item);
    s.nLocalType = item.m_nLocalType;
    s.dCapacity = item.m_dLocalCapacity;
    s.nAdminLimit = item.m_nField6;
    s.nDeferralMinutes = item.m_nField7;
    s.nLocalCount = item.m_nLocalStandbyCount;
    s.nRemoteCount = item.m_nRemoteStandbyCount;
    return s;
}

template <class List>
ToolSettings FromLaterItem(const List& item)
{
    ToolSettings s;
    s.nBoxId = item.m_nBoxId;
    s.nStamp = item.m_nToolsStamp;
    CopyTools(s.tools, item);
    s.nLocalType = item.m_nLocalType;
    s.dCapacity = item.m_dLocalCapacity;
    s.nAdminLimit = item.m_nAdminLimit;
    s.nDeferralMinutes = item.m_nDeferralMinutes;
    s.nLocalCount = item.m_nLocalStandbyCount;
    s.nRemoteCount = item.m_nRemoteStandbyCount;
    s.dNativeQuota = item.m_dReplicationNativeQuota;
    s.nCountQuota = item.m_nReplicationCountQuota;
    return s;
}
ToolSettings FromItem(const Configuration_v2List& item)
{
    return FromLaterItem(item);
}
ToolSettings FromItem(const Configuration_v3List& item)
{
    return FromLaterItem(item);
}

void ToItem(const ToolSettings& s, ConfigurationList& item)
{
    item.m_nBoxId = s.nBoxId;
    item.m_nCheckValue = static_cast<int32_t>(static_cast<uint32_t>(s.nStamp));
    std::copy(std::begin(s.tools), std::end(s.tools), item.m_Tools);
    item.m_nLocalType = s.nLocalType;
    item.m_dLocalCapacity = s.dCapacity;
    item.m_nField6 = s.nAdminLimit;
    item.m_nField7 = s.nDeferralMinutes;
    item.m_nLocalStandbyCount = s.nLocalCount;
    item.m_nRemoteStandbyCount = s.nRemoteCount;
}

template <class List>
void ToLaterItem(const ToolSettings& s, List& item)
{
    item.m_nBoxId = s.nBoxId;
    item.m_nToolsStamp = static_cast<int32_t>(static_cast<uint32_t>(s.nStamp));
    std::copy(std::begin(s.tools), std::end(s.tools), item.m_Tools);
    item.m_nLocalType = s.nLocalType;
    item.m_dLocalCapacity = s.dCapacity;
    item.m_nAdminLimit = s.nAdminLimit;
    item.m_nDeferralMinutes = s.nDeferralMinutes;
    item.m_nLocalStandbyCount = s.nLocalCount;
    item.m_nRemoteStandbyCount = s.nRemoteCount;
    item.m_dReplicationNativeQuota = s.dNativeQuota;
    item.m_nReplicationCountQuota = s.nCountQuota;
}
void ToItem(const ToolSettings& s, Configuration_v2List& item)
{
    ToLaterItem(s, item);
}
void ToItem(const ToolSettings& s, Configuration_v3List& item)
{
    ToLaterItem(s, item);
}

// ---- the statements

const char kCurrentFirstSQL[] =
    "SELECT COALESCE(t.local_type, 1), COALESCE(t.local_capacity, 0), (CASE :Type  WHEN 1 THEN s.local_stored_size  "
    "WHEN 2 THEN s.local_native_size  ELSE s.local_prot_size  END) as local_used,  vuv_local_cnt, vuv_remote_cnt, "
    "used_vuv_local_cnt  FROM clients_tools t, qvbox_size s  WHERE t.box_id = s.box_id AND t.box_id = :BoxID";
const char kCurrentLaterSQL[] =
    "SELECT COALESCE(t.local_type, 1), COALESCE(t.local_capacity, 0), (CASE :Type  WHEN 1 THEN s.local_stored_size  "
    "WHEN 2 THEN s.local_native_size  ELSE s.local_prot_size  END) as local_used,  vuv_local_cnt, vuv_remote_cnt, "
    "used_vuv_local_cnt,  COALESCE(t.vm_rep_native_quota, 0), COALESCE(t.vm_rep_count_quota, 0)  FROM "
    "clients_tools t, qvbox_size s  WHERE t.box_id = s.box_id AND t.box_id = :BoxID";
const char kRemoteInUseSQL[] =
    "SELECT COUNT(*) FROM backup_sets b, vuv_vbs v WHERE b.box_id = :BoxID AND v.set_id = b.set_id "
    "AND (v.flags & :Configured) <> 0";
const char kAddRowSQL[] =
    "INSERT INTO clients_tools (box_id, local_type) SELECT :BoxID, 1 "
    "WHERE NOT EXISTS (SELECT 1 FROM clients_tools WHERE box_id = :BoxID)";
const char kReadFirstSQL[] =
    "SELECT tools, COALESCE(local_type, 1), COALESCE(local_capacity, 0), COALESCE(vuv_local_cnt,0), "
    "COALESCE(vuv_remote_cnt,0) FROM clients_tools WHERE box_id = :BoxID";
const char kReadLaterSQL[] =
    "SELECT tools, COALESCE(local_type, 1), COALESCE(local_capacity, 0), COALESCE(vuv_local_cnt,0), "
    "COALESCE(vuv_remote_cnt,0), COALESCE(vm_rep_native_quota, 0), COALESCE(vm_rep_count_quota, 0) FROM "
    "clients_tools WHERE box_id = :BoxID";
const char kReadAllFirstSQL[] =
    "SELECT box_id, tools, COALESCE(local_type, 1), COALESCE(local_capacity, 0), COALESCE(vuv_local_cnt,0), "
    "COALESCE(vuv_remote_cnt,0) FROM clients_tools";
const char kReadAllLaterSQL[] =
    "SELECT box_id, tools, COALESCE(local_type, 1), COALESCE(local_capacity, 0), COALESCE(vuv_local_cnt,0), "
    "COALESCE(vuv_remote_cnt,0), COALESCE(vm_rep_native_quota, 0), COALESCE(vm_rep_count_quota, 0) FROM "
    "clients_tools";

// The low 32 bits of the clock, the stamp of a value the server makes.
int64_t NowStamp()
{
    return static_cast<int64_t>(static_cast<uint32_t>(static_cast<uint64_t>(time(nullptr))));
}

// ---- operation 0

// The client's quotas as stored, with what is in use.
struct CurrentQuotas {
    bool bFound = false;
    int64_t nLocalType = 0;
    double dCapacity = 0;
    double dUsedGB = 0;
    int64_t nLocalCount = 0;
    int64_t nRemoteCount = 0;
    int64_t nLocalInUse = 0;
    double dNativeQuota = 0;  // bytes
    int64_t nCountQuota = 0;
};

bool ReadCurrent(ApiDatabase& database, Family family, int64_t nBoxId, int64_t nNewType, CurrentQuotas& current,
                 CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = HasReplicationQuotas(family) ? kCurrentLaterSQL : kCurrentFirstSQL;
    query.SetLong(":Type", nNewType);
    query.SetLong(":BoxID", nBoxId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() != 0)
        return true;
    current.bFound = true;
    current.nLocalType = sysdb::ColumnLong(*rows, 0);
    current.dCapacity = sysdb::ColumnDouble(*rows, 1);
    current.dUsedGB = sysdb::ColumnDouble(*rows, 2) / kBytesPerGB;
    current.nLocalCount = sysdb::ColumnLong(*rows, 3);
    current.nRemoteCount = sysdb::ColumnLong(*rows, 4);
    current.nLocalInUse = sysdb::ColumnLong(*rows, 5);
    if (HasReplicationQuotas(family)) {
        current.dNativeQuota = sysdb::ColumnDouble(*rows, 6);
        current.nCountQuota = sysdb::ColumnLong(*rows, 7);
    }
    return true;
}

bool QuotasUnchanged(Family family, const ToolSettings& wanted, const CurrentQuotas& current)
{
    const bool bCommon = wanted.dCapacity == current.dCapacity && wanted.nLocalType == current.nLocalType &&
                         wanted.nLocalCount == current.nLocalCount && wanted.nRemoteCount == current.nRemoteCount;
    if (!HasReplicationQuotas(family))
        return bCommon;
    return bCommon && wanted.dNativeQuota == current.dNativeQuota && wanted.nCountQuota == current.nCountQuota;
}

bool CountRemoteInUse(ApiDatabase& database, int64_t nBoxId, int64_t& nInUse, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kRemoteInUseSQL;
    query.SetLong(":BoxID", nBoxId);
    query.SetLong(":Configured", kStandbyConfigured);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    nInUse = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    return true;
}

// Refuses a quota lowered below both its current value and its use.
bool DecreasesAllowed(ApiDatabase& database, int64_t nBoxId, const ToolSettings& wanted,
                      const CurrentQuotas& current, CApiError& error)
{
    const double dCapacityFloor = std::min(current.dCapacity, std::ceil(current.dUsedGB));
    if (wanted.dCapacity < current.dCapacity && wanted.dCapacity < dCapacityFloor) {
        operframe::SetKeyFailure(error, "QVERR_LOCAL_ONLY_QUOTA_TOO_SMALL", dCapacityFloor);
        return false;
    }
    const int64_t nLocalFloor = std::min(current.nLocalCount, current.nLocalInUse);
    if (wanted.nLocalCount < current.nLocalCount && wanted.nLocalCount < nLocalFloor) {
        operframe::SetKeyFailure(error, "QVERR_VUV_LOCAL_QUOTA_TOO_SMALL", nLocalFloor);
        return false;
    }
    if (wanted.nRemoteCount < current.nRemoteCount) {
        int64_t nInUse = 0;
        if (!CountRemoteInUse(database, nBoxId, nInUse, error))
            return false;
        const int64_t nRemoteFloor = std::min(current.nRemoteCount, nInUse);
        if (wanted.nRemoteCount < nRemoteFloor) {
            operframe::SetKeyFailure(error, "QVERR_VUV_REMOTE_QUOTA_TOO_SMALL", nRemoteFloor);
            return false;
        }
    }
    return true;
}

bool WriteQuotas(Family family, const std::string& sUser, int64_t nBoxId, const ToolSettings& wanted,
                 CApiError& error)
{
    ApiPreparedStatement condition;
    condition.m_sSQL = "box_id = :BoxID";
    condition.SetLong(":BoxID", nBoxId);
    condition.SetLong(":LocalType", wanted.nLocalType);
    condition.SetDouble(":LocalCapacity", wanted.dCapacity);
    condition.SetLong(":VUVLocalCount", wanted.nLocalCount);
    condition.SetLong(":VUVRemoteCount", wanted.nRemoteCount);
    std::vector<std::pair<std::string, std::string>> pairs = {{"local_type", ":LocalType"},
                                                              {"local_capacity", ":LocalCapacity"},
                                                              {"vuv_local_cnt", ":VUVLocalCount"},
                                                              {"vuv_remote_cnt", ":VUVRemoteCount"}};
    std::vector<std::string> entries = {"box_id", "local_type", "local_capacity", "vuv_local_cnt", "vuv_remote_cnt"};
    if (HasReplicationQuotas(family)) {
        condition.SetDouble(":vm_rep_native_quota", wanted.dNativeQuota);
        condition.SetLong(":vm_rep_count_quota", wanted.nCountQuota);
        pairs.emplace_back("vm_rep_native_quota", ":vm_rep_native_quota");
        pairs.emplace_back("vm_rep_count_quota", ":vm_rep_count_quota");
        entries.emplace_back("vm_rep_native_quota");
        entries.emplace_back("vm_rep_count_quota");
    }
    return g_sAuditManager.AuditedUpdate(error, sUser, condition, CAuditManager::kClientsTools, pairs, entries);
}

void ChangeClient(ApiDatabase& database, Family family, const std::string& sUser, int64_t nBoxId,
                  ToolSettings wanted, CApiError& error)
{
    if (HasReplicationQuotas(family))
        wanted.dNativeQuota *= kBytesPerGB;
    // A stale or forged value is refused before anything is written.
    if (!quotatools::StampMatches(wanted.tools, wanted.nStamp)) {
        operframe::SetKeyFailure(error, "QVERR_INVALID_TOOLS_VALUE");
        return;
    }
    {
        // Read, check and write as one step against other changes.
        std::lock_guard<std::mutex> lock(g_SystemLocks.m_ToolSettingsLock);
        CurrentQuotas current;
        if (!ReadCurrent(database, family, nBoxId, wanted.nLocalType, current, error))
            return;
        const bool bUnchanged = QuotasUnchanged(family, wanted, current);
        if (!bUnchanged && !DecreasesAllowed(database, nBoxId, wanted, current, error))
            return;
        // A client without its row would take neither quotas nor tools.
        if (!current.bFound) {
            ApiPreparedStatement add;
            add.m_sSQL = kAddRowSQL;
            add.SetLong(":BoxID", nBoxId);
            if (!sysdb::Execute(database, add, error))
                return;
        }
        if (!bUnchanged && !WriteQuotas(family, sUser, nBoxId, wanted, error))
            return;
    }
    quotatools::PlainTools plain = quotatools::Unscramble(wanted.tools);
    plain.nMask = DeriveQuotaToolBits(plain.nMask, wanted.nLocalCount, wanted.nRemoteCount, wanted.dCapacity);
    char tools[kToolsSize];
    quotatools::Scramble(plain, tools);
    g_sAuditManager.UpdateClientTools(error, sUser, static_cast<unsigned long>(nBoxId), tools);
}

// ---- operation 2

void ChangeSettings(ApiDatabase& database, const std::string& sUser, const ToolSettings& wanted, CApiError& error)
{
    const std::pair<int, int64_t> settings[] = {{configid::kDbBackupPostponeMinutes, wanted.nDeferralMinutes},
                                                {configid::kDbBackupAdminLimit, wanted.nAdminLimit}};
    for (const auto& [nId, nValue] : settings) {
        if (g_Configure.GetLong(nId) == nValue)
            continue;
        if (!operconfig::WriteSetting(database, sUser, nId, std::to_string(nValue), error))
            return;
    }
    GetQvDirector().reloadQvConfig(sUser, error);
}

// ---- the reads

// One row of clients_tools as an item: its tools carry their quota bits and
// the current time as stamp.
ToolSettings RowItem(ApiResultSet& rows, int nFirst, Family family, int64_t nBoxId, int64_t nStamp)
{
    ToolSettings s;
    s.nBoxId = nBoxId;
    rows.getBinary(nFirst, s.tools, kToolsSize);
    s.nLocalType = sysdb::ColumnLong(rows, nFirst + 1);
    s.dCapacity = sysdb::ColumnDouble(rows, nFirst + 2);
    s.nLocalCount = sysdb::ColumnLong(rows, nFirst + 3);
    s.nRemoteCount = sysdb::ColumnLong(rows, nFirst + 4);
    if (HasReplicationQuotas(family)) {
        s.dNativeQuota = sysdb::ColumnDouble(rows, nFirst + 5) / kBytesPerGB;
        s.nCountQuota = sysdb::ColumnLong(rows, nFirst + 6);
    }
    quotatools::PlainTools plain = quotatools::Unscramble(s.tools);
    plain.nMask = DeriveQuotaToolBits(plain.nMask, s.nLocalCount, s.nRemoteCount, s.dCapacity);
    plain.nStamp = static_cast<uint16_t>(nStamp & 0xFFFF);
    quotatools::Scramble(plain, s.tools);
    s.nStamp = nStamp;
    return s;
}

template <class List>
void ReadClient(ApiDatabase& database, Family family, int64_t nBoxId, ApiItems<List>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = HasReplicationQuotas(family) ? kReadLaterSQL : kReadFirstSQL;
    query.SetLong(":BoxID", nBoxId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    ToolSettings s;
    if (rows->Next() == 0) {
        s = RowItem(*rows, 0, family, nBoxId, NowStamp());
    } else {
        rows.reset();
        // Against a change or another read making the row at the same time
        // (the table has no key that would refuse a second row).
        std::lock_guard<std::mutex> lock(g_SystemLocks.m_ToolSettingsLock);
        ApiPreparedStatement insert;
        insert.m_sSQL = kAddRowSQL;
        insert.SetLong(":BoxID", nBoxId);
        if (!sysdb::Execute(database, insert, error))
            return;
        s.nBoxId = nBoxId;
        s.nLocalType = 1;
    }
    ToItem(s, items.emplace_back());
}

template <class List>
void ReadAllClients(ApiDatabase& database, Family family, ApiItems<List>& items, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(
        database.ExecuteQuery(HasReplicationQuotas(family) ? kReadAllLaterSQL : kReadAllFirstSQL));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    const int64_t nStamp = NowStamp();
    while (rows->Next() == 0)
        ToItem(RowItem(*rows, 1, family, sysdb::ColumnLong(*rows, 0), nStamp), items.emplace_back());
}

ToolSettings ServerItem(Family family)
{
    ToolSettings s;
    s.nBoxId = kAlwaysFlags;
    if (g_ClusterManager.IsClustered())
        s.nBoxId |= kClusteredFlag;
    if (g_Configure.GetLong(configid::kGroupReplication) != 0)
        s.nBoxId |= kGroupReplicationFlag;
    if (HasReplicationQuotas(family) && g_Configure.GetTriState(configid::kStorageGroupsMode) == 2)
        s.nBoxId |= kPerItemGroupsFlag;
    quotatools::PlainTools plain;
    plain.nMask = UINT32_MAX;
    plain.nStamp = static_cast<uint16_t>(NowStamp() & 0xFFFF);
    s.nStamp = plain.nStamp;
    quotatools::Scramble(plain, s.tools);
    return s;
}

template <class Header, class List>
int RunToolSettings(Family family, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const Header* pHeader = MessageHeader<Header>(pRequest);
    ApiItems<List>* pRequestItems = MessageItems<List>(pRequest);
    ApiItems<List>* pItems = MessageItems<List>(pResponse);
    if (pHeader == nullptr || pRequestItems == nullptr || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    switch (nOperation) {
    case kChangeClient:
        if (pRequestItems->size() != 1) {
            operframe::SetMissingParameter(error);
            return 0;
        }
        break;
    case kChangeSettings:
        if (pRequestItems->empty()) {
            operframe::SetMissingParameter(error);
            return 0;
        }
        break;
    case kReadClient:
    case kReadAllClients:
        break;
    case kReadSettings: {
        ToolSettings s;
        s.nAdminLimit = g_Configure.GetLong(configid::kDbBackupAdminLimit);
        s.nDeferralMinutes = g_Configure.GetLong(configid::kDbBackupPostponeMinutes);
        ToItem(s, pItems->emplace_back());
        return 0;
    }
    case kReadServer:
        ToItem(ServerItem(family), pItems->emplace_back());
        return 0;
    case kNothing:
        return 0;
    default:
        operframe::SetInvalidOperation(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    switch (nOperation) {
    case kChangeClient:
        ChangeClient(*pDatabase, family, sUser, pHeader->m_nBoxId, FromItem(pRequestItems->front()), error);
        break;
    case kChangeSettings:
        ChangeSettings(*pDatabase, sUser, FromItem(pRequestItems->front()), error);
        break;
    case kReadClient:
        ReadClient(*pDatabase, family, pHeader->m_nBoxId, *pItems, error);
        break;
    default:
        ReadAllClients(*pDatabase, family, *pItems, error);
        break;
    }
    return 0;
}

}  // namespace

int OperOnConfiguration(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    return RunToolSettings<ConfigurationReq, ConfigurationList>(Family::kFirst, pDispatcher, pRequest, pResponse,
                                                                nOperation);
}

int OperOnConfiguration_v2(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation)
{
    return RunToolSettings<Configuration_v2Req, Configuration_v2List>(Family::kSecond, pDispatcher, pRequest,
                                                                      pResponse, nOperation);
}

int OperOnConfiguration_v3(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation)
{
    return RunToolSettings<Configuration_v3Req, Configuration_v3List>(Family::kThird, pDispatcher, pRequest,
                                                                      pResponse, nOperation);
}
