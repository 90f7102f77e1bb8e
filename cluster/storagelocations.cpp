// CClusterManager::LoadStorageLocations: the system database's storage
// locations and fill levels into the live storage's extended file system.
#include <memory>
#include <string>
#include <vector>

#include "cluster/clustermanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr long kSystemDatabaseId = 0;
constexpr int32_t kExtFSInitErrorType = 0x301;

const char kSelectLocationsSQL[] =
    "SELECT id, path, total_size - guard_size, used_size, max_files, used_files, "
    "COALESCE(trash_size, 0), COALESCE(trash_files, 0), COALESCE(ext_group_id, 0) "
    "FROM storage_locations WHERE COALESCE(ext_group_id, 0) != -2 ORDER BY ID ASC";
const char kSelectLevelsSQL[] = "SELECT levellim FROM storage_levels ORDER BY levellim ASC";

bool FailExtFSInit(CApiError& error, const std::string& sCause)
{
    SetKeyError(error, kExtFSInitErrorType, "QVERR_FAILED_EXTFS_INIT");
    error.AddErrorText(sCause.c_str());
    return false;
}

std::string DatabaseCause(ApiDatabase& database)
{
    const char* pszText = database.GetErrorString();
    return pszText != nullptr && *pszText != '\0' ? pszText : "database error";
}

long LongColumn(ApiResultSet& rows, int nColumn)
{
    long nValue = 0;
    rows.getLong(nColumn, nValue);
    return nValue;
}

} // namespace

bool CClusterManager::LoadStorageLocations(CApiError& error)
{
    DBManager::ProcessManagerUser manager;
    ApiDatabase* pDatabase = manager.Get() != nullptr ? manager.Get()->GetConnection(kSystemDatabaseId, false)
                                                      : nullptr;
    if (pDatabase == nullptr)
        return FailExtFSInit(error, "no system database");

    std::vector<std::unique_ptr<extendfs::CStorageLocation>> locations;
    {
        std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery(kSelectLocationsSQL));
        if (!rows)
            return FailExtFSInit(error, DatabaseCause(*pDatabase));
        while (rows->Next() == 0) {
            std::string sPath;
            rows->getString(1, sPath);
            // Columns: id, path, capacity, used size, max files, used files,
            // trash size, trash files, extension group.
            locations.push_back(std::make_unique<extendfs::CStorageLocation>(
                LongColumn(*rows, 0), sPath, LongColumn(*rows, 4), LongColumn(*rows, 2),
                LongColumn(*rows, 5), LongColumn(*rows, 3), LongColumn(*rows, 7), LongColumn(*rows, 6),
                LongColumn(*rows, 8)));
        }
    }
    if (locations.empty())
        return FailExtFSInit(error, "no storage location");

    std::vector<float> levels;
    {
        std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery(kSelectLevelsSQL));
        if (!rows)
            return FailExtFSInit(error, DatabaseCause(*pDatabase));
        while (rows->Next() == 0) {
            float fLevel = 0;
            rows->getFloat(0, fLevel);
            levels.push_back(fLevel);
        }
    }

    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    extendfs::CStorageLocation* pDefault = locations.front().release();
    std::vector<extendfs::CStorageLocation*> others;
    for (size_t i = 1; i < locations.size(); ++i)
        others.push_back(locations[i].release());
    pFS->SetStorageLocations(pDefault, others);
    pFS->SetFillLevels(levels);
    return true;
}
