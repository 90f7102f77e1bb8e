// CClusterManager::UpdateStorageLocationUsage: the extended file system's
// usage of each storage location back into storage_locations.
#include <vector>

#include "cluster/clustermanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

constexpr long kUsageDatabaseId = 0;

const char kUpdateUsageSQL[] =
    "UPDATE storage_locations SET used_size = :UsedSize, used_files = :UsedFiles, "
    "trash_size = :TrashSize, trash_files = :TrashFiles WHERE id = :ID";

bool FailUsage(CApiError& error, ApiDatabase* pDatabase)
{
    if (pDatabase == nullptr) {
        sysdb::SetLocalizedUnavailableError(error);
        return false;
    }
    sysdb::SetDatabaseError(error, *pDatabase);
    return false;
}

} // namespace

bool CClusterManager::UpdateStorageLocationUsage(CApiError& error)
{
    std::vector<extendfs::StorageLocationInfo> locations;
    g_sPathManager.GetExtendFS()->GetLocationList(locations);
    if (locations.empty())
        return true;

    DBManager::ProcessManagerUser manager;
    ApiDatabase* pDatabase = manager.Get() != nullptr ? manager.Get()->GetConnection(kUsageDatabaseId, false)
                                                      : nullptr;
    if (pDatabase == nullptr)
        return FailUsage(error, nullptr);
    bool bResult = true;
    for (const extendfs::StorageLocationInfo& location : locations) {
        ApiPreparedStatement update;
        update.m_sSQL = kUpdateUsageSQL;
        update.SetLong(":UsedSize", location.usedSize);
        update.SetLong(":UsedFiles", location.usedFiles);
        update.SetLong(":TrashSize", location.trashSize);
        update.SetLong(":TrashFiles", location.trashFiles);
        update.SetLong(":ID", location.id);
        // A failed row does not keep the others from being written.
        if (update.ExecuteSQL(pDatabase) != 0 && bResult)
            bResult = FailUsage(error, pDatabase);
    }
    return bResult;
}
