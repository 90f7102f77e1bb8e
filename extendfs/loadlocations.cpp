// The manager's storage locations and fill levels from the system database:
// the start-up fill and the merging reload share the reading of the rows.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "util/saturate.h"

namespace extendfs {

namespace {

constexpr long kSystemDatabaseId = 0;

const char kSelectLocationsSQL[] =
    "SELECT id, path, total_size - guard_size, used_size, max_files, used_files, "
    "COALESCE(trash_size, 0), COALESCE(trash_files, 0), COALESCE(ext_group_id, 0) "
    "FROM storage_locations ORDER BY ID ASC";
const char kSelectLevelsSQL[] = "SELECT levellim FROM storage_levels ORDER BY levellim ASC";

// One storage_locations row as the query reads it.
struct LocationRow {
    int64_t id = 0;
    std::string path;
    int64_t capacity = 0;
    int64_t usedSize = 0;
    int64_t maxFiles = 0;
    int64_t usedFiles = 0;
    int64_t trashSize = 0;
    int64_t trashFiles = 0;
    int64_t extGroupId = 0;

    bool IsDeleted() const { return extGroupId == CStorageLocation::kDeletedGroup; }
    CStorageLocation* Build() const
    {
        return new CStorageLocation(id, path, maxFiles, capacity, usedFiles, usedSize, trashFiles, trashSize,
                                    extGroupId);
    }
};

// What the two queries yielded.
struct LoadedTables {
    std::vector<LocationRow> rows;
    std::vector<float> levels;
    bool bLevelsRead = false;
};

bool FailLoad(CApiError& error, const std::string& sCause)
{
    SetExtError(error, "QVERR_FAILED_EXTFS_INIT");
    error.AddErrorText(sCause.c_str());
    return false;
}

bool FailQuery(CApiError& error, ApiDatabase& database)
{
    const char* pszText = database.GetErrorString();
    return FailLoad(error, pszText != nullptr && *pszText != '\0' ? pszText : "database error");
}

int64_t IntegerColumn(ApiResultSet& rows, int nColumn)
{
    long nValue = 0;
    if (!rows.isNULL(nColumn))
        rows.getLong(nColumn, nValue);
    return nValue;
}

// A column read as a double and truncated toward zero; values beyond the
// 64-bit range are held at its ends.
int64_t TruncatedColumn(ApiResultSet& rows, int nColumn)
{
    double dValue = 0;
    if (rows.isNULL(nColumn) || rows.getDouble(nColumn, dValue) != 0)
        return 0;
    return SaturatingInt64(dValue);
}

bool ReadLocationRows(ApiDatabase& database, std::vector<LocationRow>& vRows, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(database.ExecuteQuery(kSelectLocationsSQL));
    if (!rows)
        return FailQuery(error, database);
    while (rows->Next() == 0) {
        LocationRow row;
        row.id = IntegerColumn(*rows, 0);
        rows->getString(1, row.path);
        row.capacity = TruncatedColumn(*rows, 2);
        row.usedSize = TruncatedColumn(*rows, 3);
        row.maxFiles = TruncatedColumn(*rows, 4);
        row.usedFiles = TruncatedColumn(*rows, 5);
        row.trashSize = TruncatedColumn(*rows, 6);
        row.trashFiles = TruncatedColumn(*rows, 7);
        row.extGroupId = IntegerColumn(*rows, 8);
        vRows.push_back(std::move(row));
    }
    return true;
}

bool ReadLevels(ApiDatabase& database, std::vector<float>& vLevels, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(database.ExecuteQuery(kSelectLevelsSQL));
    if (!rows)
        return FailQuery(error, database);
    while (rows->Next() == 0) {
        float fLevel = 0;
        rows->getFloat(0, fLevel);
        vLevels.push_back(fLevel);
    }
    return true;
}

// Runs both queries on one pooled connection.  False when the location
// query fails (or there is no connection); a failed level query leaves
// bLevelsRead false and its error in levelError.
bool ReadTables(LoadedTables& tables, CApiError& error, CApiError& levelError)
{
    DBManager::ProcessManagerUser manager;
    ApiDatabase* pDatabase =
        manager.Get() != nullptr ? manager.Get()->GetConnection(kSystemDatabaseId, false) : nullptr;
    if (pDatabase == nullptr)
        return FailLoad(error, "no system database");
    if (!ReadLocationRows(*pDatabase, tables.rows, error))
        return false;
    tables.bLevelsRead = ReadLevels(*pDatabase, tables.levels, levelError);
    return true;
}

}  // namespace

bool CExtendFSManager::FillStorageLocations(CApiError& error)
{
    std::lock_guard<std::mutex> reload(m_reloadMutex);
    return FillLocked(error);
}

bool CExtendFSManager::LoadStorageLocations(CApiError& error)
{
    std::lock_guard<std::mutex> reload(m_reloadMutex);
    return MergeLocked(error);
}

bool CExtendFSManager::LoadOrFillStorageLocations(CApiError& error)
{
    std::lock_guard<std::mutex> reload(m_reloadMutex);
    LocationMap map;
    GetLocationMap(map);
    // Once filled, the set is only merged into: files opened on it stay valid.
    return map.empty() ? FillLocked(error) : MergeLocked(error);
}

bool CExtendFSManager::FillLocked(CApiError& error)
{
    LoadedTables tables;
    CApiError levelError;
    if (!ReadTables(tables, error, levelError))
        return false;
    if (!tables.bLevelsRead) {
        error = levelError;
        return false;
    }
    std::vector<std::unique_ptr<CStorageLocation>> built;
    for (const LocationRow& row : tables.rows)
        if (!row.IsDeleted())
            built.emplace_back(row.Build());
    if (built.empty())
        return FailLoad(error, "no storage location");

    CStorageLocation* pDefault = built.front().release();
    std::vector<CStorageLocation*> vOthers;
    for (size_t i = 1; i < built.size(); ++i)
        vOthers.push_back(built[i].release());
    ReplaceLocked(pDefault, vOthers, 2);
    SetFillLevels(tables.levels);
    return true;
}

bool CExtendFSManager::MergeLocked(CApiError& error)
{
    LoadedTables tables;
    CApiError levelError;
    if (!ReadTables(tables, error, levelError))
        return false;
    // Taken under the reload mutex: nothing deletes these records until the
    // merge is done, and nobody else appends to the set meanwhile.
    LocationMap map;
    GetLocationMap(map);

    for (const LocationRow& row : tables.rows) {
        auto it = map.find(row.id);
        if (it != map.end()) {
            // Only the limits and the group come from the table: the totals
            // in memory are newer than the row, and the flush writes them.
            CStorageLocation& location = *it->second;
            if (location.GetMaxFiles() != row.maxFiles)
                location.SetMaxFiles(row.maxFiles);
            if (location.GetCapacity() != row.capacity)
                location.SetCapacity(row.capacity);
            if (location.GetExtGroupId() != row.extGroupId)
                location.SetExtGroupId(row.extGroupId);
        } else if (!row.IsDeleted()) {
            AddLocation(row.Build());
        }
    }

    if (!tables.bLevelsRead) {
        error = levelError;
        return false;
    }
    SetFillLevels(tables.levels);
    return true;
}

}  // namespace extendfs
