// Runtime upgrade step 8: the storage retirement's work list from one row
// per location to one row per piece.
#include <memory>
#include <vector>

#include "activity/maintenance/retirestoragescan.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/retirestoragetable.h"
#include "qvsystem/upgrade/runtimeupgrade.h"
#include "qvsystem/upgrade/upgradedb.h"

namespace {

const char kRetireSchema[] = "Runtime DB upgrade 8 to 9 (1)";
const char kRetireRead[] = "Runtime DB upgrade 8 to 9 (2)";
const char kRetireInsert[] = "Runtime DB upgrade 8 to 9 (3)";

// The location's key gives way to the pieces' (the same index as a new
// installation's); both statements do nothing on a table that has them.
const char* const kRetireSchemaStatements[] = {
    "ALTER TABLE retire_storage DROP CONSTRAINT IF EXISTS retire_storage_pkey",
    "CREATE UNIQUE INDEX IF NOT EXISTS retire_storage_piece ON retire_storage (loc_id, acc_id, box_id, req_id)",
};

bool FailRetireStep(CApiError& error, const char* pszStep)
{
    upgradedb::LogError(error, pszStep);
    return false;
}

bool ChangeRetireSchema(ApiDatabase& database)
{
    CApiError error;
    upgradedb::CTransaction transaction(database);
    if (!transaction.Begin(error))
        return FailRetireStep(error, kRetireSchema);
    for (const char* pszSQL : kRetireSchemaStatements) {
        if (database.ExecuteSQL(pszSQL, 0) != 0) {
            upgradedb::SetDatabaseError(error, database);
            transaction.Rollback();
            return FailRetireStep(error, kRetireSchema);
        }
    }
    if (!transaction.Commit(error))
        return FailRetireStep(error, kRetireSchema);
    return true;
}

bool ReadRetiredLocations(ApiDatabase& database, std::vector<int64_t>& locations)
{
    std::unique_ptr<ApiResultSet> rows(
        database.ExecuteQuery("SELECT DISTINCT loc_id FROM retire_storage ORDER BY loc_id"));
    if (!rows) {
        CApiError error;
        upgradedb::SetDatabaseError(error, database);
        return FailRetireStep(error, kRetireRead);
    }
    while (rows->Next() == 0) {
        long nLocation = 0;
        rows->getLong(0, nLocation);
        locations.push_back(nLocation);
    }
    return true;
}

bool InsertLocationPieces(ApiDatabase& database, const std::vector<RetireStorageRequest>& pieces)
{
    CApiError error;
    upgradedb::CTransaction transaction(database);
    if (!transaction.Begin(error))
        return FailRetireStep(error, kRetireInsert);
    if (!InsertRetireStoragePieces(database, pieces, error)) {
        transaction.Rollback();
        return FailRetireStep(error, kRetireInsert);
    }
    if (!transaction.Commit(error))
        return FailRetireStep(error, kRetireInsert);
    return true;
}

} // namespace

bool UpgradeRetireStoragePieces()
{
    CApiError error;
    ApiDatabase* pDatabase = upgradedb::Connection(error);
    if (pDatabase == nullptr)
        return FailRetireStep(error, kRetireSchema);
    std::vector<int64_t> locations;
    if (!ChangeRetireSchema(*pDatabase) || !ReadRetiredLocations(*pDatabase, locations))
        return false;
    extendfs::CExtendFSManager* pStorage = g_sPathManager.GetExtendFS();
    bool bScanned = false;
    for (const int64_t nLocation : locations) {
        // The scan logs what it meets, so it runs outside the transaction.
        std::vector<RetireStorageRequest> pieces;
        ScanRetiredLocation(*pStorage, nLocation, pieces);
        bScanned = true;
        if (!InsertLocationPieces(*pDatabase, pieces))
            return false;
    }
    // The scans moved folders: every node's link cache starts again.
    if (bScanned)
        GetQvDirector().InvalidateExtRootCache(0, 0, 0);
    return true;
}
