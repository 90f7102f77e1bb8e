/*
 * Answers how long the delta chains of a backup set may grow. The configured lengths and their
 * assignments to customers and clients are read from the database on first use and kept until
 * Invalidate; set types are looked up one by one and cached. The public queries take m_Mutex and
 * then call helpers that rely on it being held, so a helper must not lock it again.
 */
#include "system/deltachain/deltachainmanager.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/deltachainrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "util/configids.h"
#include "util/settings.h"

// Construction only fills the list of backup types, so this global needs no database at program
// start; the first query reads the settings.
CDeltaChainManager g_DeltaChainManager;

namespace {

// The backup types the operator's information lists (2, 8, 13, 14 and 19
// are not backup types of their own).
constexpr int64_t kListedBackupTypes[] = {0,  1,  3,  4,  5,  6,  7,  9,  10, 11, 12, 15, 16, 17,
                                          18, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Runs the query; null when it fails (or there is no connection).
std::unique_ptr<ApiResultSet> DeltaChainQuery(const char* pszSQL)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = pszSQL;
    CApiError error;
    return sysdb::Query(statement, error);
}

// The length of the configuration for the backup type, when both exist.
bool ConfiguredLength(const std::map<int64_t, std::map<int64_t, int64_t>>& lengths,
                      const std::map<int64_t, int64_t>& assigned, int64_t nOwnerId, int64_t nBackupType,
                      int64_t& nLength)
{
    // nLength is written only when the whole lookup succeeds. ChainLengthFor depends on this: a
    // failed lookup leaves the value of the previous level in place.
    const auto config = assigned.find(nOwnerId);
    if (config == assigned.end())
        return false;
    const auto types = lengths.find(config->second);
    if (types == lengths.end())
        return false;
    const auto entry = types->second.find(nBackupType);
    if (entry == types->second.end())
        return false;
    nLength = entry->second;
    return true;
}

} // namespace

CDeltaChainManager::CDeltaChainManager()
    : m_BackupTypes(std::begin(kListedBackupTypes), std::end(kListedBackupTypes))
{
}

void CDeltaChainManager::LoadSettings()
{
    if (m_bLoaded)
        return;
    // After a failed read the flag stays false, so the next query tries again. Until a read
    // succeeds, lengths come from the general setting alone.
    m_bLoaded = ReadSettings();
    if (!m_bLoaded) {
        // Nothing of a partial read counts: a customer's length must not
        // stand in for a client's that could not be read.
        m_Lengths.clear();
        m_CustomerConfig.clear();
        m_ClientConfig.clear();
    }
}

bool CDeltaChainManager::ReadSettings()
{
    m_Lengths.clear();
    m_CustomerConfig.clear();
    m_ClientConfig.clear();

    std::unique_ptr<ApiResultSet> rows(
        DeltaChainQuery("SELECT deltachain_cfg_id, backup_type, chain_length FROM deltachain_detail"));
    if (!rows)
        return false;
    while (rows->Next() == 0)
        m_Lengths[sysdb::ColumnLong(*rows, 0)][sysdb::ColumnLong(*rows, 1)] = sysdb::ColumnLong(*rows, 2);

    // Customers with a NULL or 0 configuration are left out, so a missing map entry means that no
    // configuration is assigned. The client query below follows the same rule.
    rows = DeltaChainQuery("SELECT account_id, deltachain_cfg_id FROM customer "
                           "WHERE COALESCE(deltachain_cfg_id, 0) > 0");
    if (!rows)
        return false;
    while (rows->Next() == 0)
        m_CustomerConfig[sysdb::ColumnLong(*rows, 0)] = sysdb::ColumnLong(*rows, 1);

    rows = DeltaChainQuery("SELECT box_id, deltachain_cfg_id FROM qvbox WHERE COALESCE(deltachain_cfg_id, 0) > 0");
    if (!rows)
        return false;
    while (rows->Next() == 0)
        m_ClientConfig[sysdb::ColumnLong(*rows, 0)] = sysdb::ColumnLong(*rows, 1);
    return true;
}

int64_t CDeltaChainManager::ChainLengthFor(int64_t nAccountId, int64_t nClientId,
                                                  int64_t nBackupType) const
{
    // Starts from the general setting and lets each more specific level overwrite it. Example: the
    // setting is 10, the customer's configuration has 20 for this type and the client's has no
    // entry for it; the result is 20.
    int64_t nLength = Settings().GetLong(configid::kDeltaChainLength);
    // The client's configuration wins over the customer's.
    ConfiguredLength(m_Lengths, m_CustomerConfig, nAccountId, nBackupType, nLength);
    ConfiguredLength(m_Lengths, m_ClientConfig, nClientId, nBackupType, nLength);
    // Only the final value is checked. A client length outside the range therefore gives the
    // fallback, not the customer's length.
    if (nLength < kMinChainLength || nLength > kMaxChainLength)
        return kFallbackChainLength;
    return nLength;
}

int64_t CDeltaChainManager::GetSetType(int64_t nAccountId, int64_t nClientId, int64_t nSetId)
{
    const auto key = std::make_tuple(nAccountId, nClientId, nSetId);
    const auto known = m_SetTypes.find(key);
    if (known != m_SetTypes.end())
        return known->second;
    // The type of the set's latest row, as the backup-set records answer it.
    ApiPreparedStatement statement;
    statement.m_sSQL = "SELECT set_type FROM backup_sets WHERE box_id = :Box AND req_id = :Req "
                       "ORDER BY lastbkup_time DESC NULLS LAST";
    statement.SetLong(":Box", nClientId);
    statement.SetLong(":Req", nSetId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, error);
    // A failed query and a set without rows both answer type 0. That answer isn't cached, so a set
    // whose first row appears later is found by the next call.
    if (!rows || rows->Next() != 0)
        return 0;
    const int64_t nType = sysdb::ColumnLong(*rows, 0);
    m_SetTypes[key] = nType;
    return nType;
}

int64_t CDeltaChainManager::GetChainLength(int64_t nAccountId, int64_t nClientId, int64_t nSetId)
{
    // Held across all three steps, since loading the settings, caching the set type and reading
    // the maps use shared members.
    std::lock_guard<std::mutex> lock(m_Mutex);
    LoadSettings();
    return ChainLengthFor(nAccountId, nClientId, GetSetType(nAccountId, nClientId, nSetId));
}

int64_t CDeltaChainManager::GetDeltaChainInterval(int64_t nAccountId, int64_t nClientId, int64_t nSetId)
{
    // Example: a chain length of 10 gives an interval of 21. No lock is taken here because
    // GetChainLength takes the non-recursive mutex itself.
    return GetChainLength(nAccountId, nClientId, nSetId) * 2 + 1;
}

void CDeltaChainManager::GetDeltaChainInfo(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                           std::vector<DeltaChainInfoList>& list)
{
    list.clear();
    std::lock_guard<std::mutex> lock(m_Mutex);
    LoadSettings();
    auto append = [&](int64_t nType) {
        DeltaChainInfoList info;
        info.m_lBackupType = nType;
        // Calls ChainLengthFor rather than GetChainLength, which would lock m_Mutex a second time
        // and deadlock.
        info.m_lChainLength = ChainLengthFor(nAccountId, nClientId, nType);
        list.push_back(info);
    };
    // A set id below 1 asks for the whole overview, one entry per listed type; a real set gives
    // exactly one entry, for its own type.
    if (nSetId < 1) {
        for (const int64_t nType : m_BackupTypes)
            append(nType);
    } else {
        append(GetSetType(nAccountId, nClientId, nSetId));
    }
}

void CDeltaChainManager::Invalidate()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Only the flag is dropped. The old maps stay until the next query, where ReadSettings clears
    // and refills them under the same mutex.
    m_bLoaded = false;
}
