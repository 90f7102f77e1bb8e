// CClusterManager::UpdateStorageLocationUsage: the extended file system's
// usage of each storage location back into storage_locations, and its
// changes into the hour's rows of storage_usage_history; on a leaf the
// changes to the director instead.
#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "cluster/usagesync.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "util/configids.h"
#include "util/datetime.h"
#include "util/settings.h"

namespace {

constexpr long kUsageDatabaseId = 0;

const char kUpdateUsageSQL[] =
    "UPDATE storage_locations SET used_size = :UsedSize, used_files = :UsedFiles, "
    "trash_size = :TrashSize, trash_files = :TrashFiles WHERE id = :ID";

// One row per location and hour: the changes are added to it, the totals
// replace its own.
const char kAddHistorySQL[] =
    "INSERT INTO storage_usage_history (id, time, online_size_add, online_size_del, online_size_total, "
    "online_file_add, online_file_del, online_file_total, trash_size_add, trash_size_del, trash_size_total, "
    "trash_file_add, trash_file_del, trash_file_total) VALUES (:ID, :Time, :SizeAdd, :SizeDel, :SizeTotal, "
    ":FileAdd, :FileDel, :FileTotal, :TrashSizeAdd, :TrashSizeDel, :TrashSizeTotal, :TrashFileAdd, "
    ":TrashFileDel, :TrashFileTotal) "
    "ON CONFLICT (id, time) DO UPDATE SET "
    "online_size_add = storage_usage_history.online_size_add + EXCLUDED.online_size_add, "
    "online_size_del = storage_usage_history.online_size_del + EXCLUDED.online_size_del, "
    "online_size_total = EXCLUDED.online_size_total, "
    "online_file_add = storage_usage_history.online_file_add + EXCLUDED.online_file_add, "
    "online_file_del = storage_usage_history.online_file_del + EXCLUDED.online_file_del, "
    "online_file_total = EXCLUDED.online_file_total, "
    "trash_size_add = storage_usage_history.trash_size_add + EXCLUDED.trash_size_add, "
    "trash_size_del = storage_usage_history.trash_size_del + EXCLUDED.trash_size_del, "
    "trash_size_total = EXCLUDED.trash_size_total, "
    "trash_file_add = storage_usage_history.trash_file_add + EXCLUDED.trash_file_add, "
    "trash_file_del = storage_usage_history.trash_file_del + EXCLUDED.trash_file_del, "
    "trash_file_total = EXCLUDED.trash_file_total";

bool FailUsage(CApiError& error, ApiDatabase* pDatabase)
{
    if (pDatabase == nullptr) {
        sysdb::SetLocalizedUnavailableError(error);
        return false;
    }
    sysdb::SetDatabaseError(error, *pDatabase);
    return false;
}

// Runs the statement; a failure becomes the result unless an earlier one
// already did.
void Run(ApiPreparedStatement& statement, ApiDatabase& database, bool& bResult, CApiError& error)
{
    if (statement.ExecuteSQL(&database) != 0 && bResult)
        bResult = FailUsage(error, &database);
}

void WriteTotals(ApiDatabase& database, const std::vector<extendfs::StorageLocationInfo>& vLocations,
                 bool& bResult, CApiError& error)
{
    for (const extendfs::StorageLocationInfo& location : vLocations) {
        ApiPreparedStatement update;
        update.m_sSQL = kUpdateUsageSQL;
        update.SetLong(":UsedSize", location.usedSize);
        update.SetLong(":UsedFiles", location.usedFiles);
        update.SetLong(":TrashSize", location.trashSize);
        update.SetLong(":TrashFiles", location.trashFiles);
        update.SetLong(":ID", location.id);
        Run(update, database, bResult, error);
    }
}

// Each location's changes into the row of the hour that ends at tSlot, with
// the totals written just before (0 for a location that was not there).
void WriteHistory(ApiDatabase& database, const std::vector<extendfs::StorageLocationInfo>& vLocations,
                  const std::vector<extendfs::LocationUsageDelta>& vDeltas, int64_t tSlot, bool& bResult,
                  CApiError& error)
{
    std::map<int64_t, const extendfs::StorageLocationInfo*> totals;
    for (const extendfs::StorageLocationInfo& location : vLocations)
        totals[location.id] = &location;
    const extendfs::StorageLocationInfo none;
    for (const extendfs::LocationUsageDelta& delta : vDeltas) {
        auto it = totals.find(delta.id);
        const extendfs::StorageLocationInfo& total = it != totals.end() ? *it->second : none;
        ApiPreparedStatement add;
        add.m_sSQL = kAddHistorySQL;
        add.SetLong(":ID", delta.id);
        add.SetLong(":Time", tSlot);
        add.SetDouble(":SizeAdd", static_cast<double>(delta.sizeAdded));
        add.SetDouble(":SizeDel", static_cast<double>(delta.sizeRemoved));
        add.SetDouble(":SizeTotal", static_cast<double>(total.usedSize));
        add.SetLong(":FileAdd", delta.filesAdded);
        add.SetLong(":FileDel", delta.filesRemoved);
        add.SetLong(":FileTotal", total.usedFiles);
        add.SetDouble(":TrashSizeAdd", static_cast<double>(delta.trashSizeAdded));
        add.SetDouble(":TrashSizeDel", static_cast<double>(delta.trashSizeRemoved));
        add.SetDouble(":TrashSizeTotal", static_cast<double>(total.trashSize));
        add.SetLong(":TrashFileAdd", delta.trashFilesAdded);
        add.SetLong(":TrashFileDel", delta.trashFilesRemoved);
        add.SetLong(":TrashFileTotal", total.trashFiles);
        Run(add, database, bResult, error);
    }
}

// The event log's source text of a leaf's failed sync.
const char kSyncFailureText[] = "flush storage status";

// A leaf's flush: its changes to the director, the director's used figures
// back, waiting at most the director call time or nLimitMs (0: no limit of
// its own).  A sync that failed after it left is logged and not given back
// (the director may have applied it); one that found no link keeps its
// changes for the next flush.
void SyncWithDirector(CClusterManager& cluster, int64_t nLimitMs)
{
    const long nSeconds =
        ConfigValueInRange(configid::kDirectorCallTimeout, Settings().GetLong(configid::kDirectorCallTimeout));
    int64_t nTimeoutMs = static_cast<int64_t>(nSeconds) * 1000;
    if (nLimitMs > 0 && nLimitMs < nTimeoutMs)
        nTimeoutMs = nLimitMs;
    CApiError error;
    if (SyncLocationUsage(*g_sPathManager.GetExtendFS(), cluster.GetDirectorConnection(), nTimeoutMs, error) ==
        UsageSyncOutcome::kFailed)
        LogApiError(error, "", 0, kSyncFailureText);
}

} // namespace

bool CClusterManager::UpdateStorageLocationUsage(CApiError& error)
{
    return UpdateStorageLocationUsage(error, time(nullptr));
}

bool CClusterManager::UpdateStorageLocationUsageWithin(CApiError& error, std::chrono::milliseconds wait)
{
    if (!IsJoining() && !IsServingNode()) {
        SyncWithDirector(*this, std::max<int64_t>(1, wait.count()));
        return true;
    }
    return UpdateStorageLocationUsage(error, time(nullptr));
}

bool CClusterManager::UpdateStorageLocationUsage(CApiError& error, time_t tNow)
{
    // A leaf's changes belong to the director, which alone writes them; a
    // node still joining has no director to send them to yet.
    if (IsJoining())
        return true;
    if (!IsServingNode()) {
        SyncWithDirector(*this, 0);
        return true;
    }
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    std::vector<extendfs::StorageLocationInfo> locations;
    pFS->GetLocationList(locations);
    if (locations.empty())
        return true;

    DBManager::ProcessManagerUser manager;
    ApiDatabase* pDatabase = manager.Get() != nullptr ? manager.Get()->GetConnection(kUsageDatabaseId, false)
                                                      : nullptr;
    if (pDatabase == nullptr)
        return FailUsage(error, nullptr);
    bool bResult = true;
    // A failed row does not keep the others from being written.
    WriteTotals(*pDatabase, locations, bResult, error);
    // Taken only once a connection is at hand; a failed history row loses
    // its changes, as a lost flush would.
    std::vector<extendfs::LocationUsageDelta> deltas;
    pFS->TakeUsageDeltas(deltas);
    WriteHistory(*pDatabase, locations, deltas, GetPeriodBoundary(PeriodUnitHour, false, tNow), bResult, error);
    return bResult;
}
