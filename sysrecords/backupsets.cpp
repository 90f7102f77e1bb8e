/*
 * Reads and maintains backup_sets rows through prepared statements on the system database. The
 * single-set lookups share QuerySet, which binds the box and request ids, and take a Next() result
 * of 0 as a row being present. Repair runs from storage to table: EnsureBackupSetRow finds a
 * stored description without an active row and loads it, and UpsertBackupSet turns it into column
 * values and picks an update or an insert by what FindSetId reports.
 */
#include "sysrecords/backupsets.h"

#include <memory>
#include <set>

#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

// One message key is used with two types: a warning where the row is about to be re-created, an
// error where the caller asked for an id that has no row.
constexpr int32_t kNotInDbWarningType = 0x201;
constexpr int32_t kNotInDbErrorType = 0x301;
constexpr int64_t kTypeBitsCleared = 0xF000;
constexpr int64_t kDeletedSetFlags = 256;

void SetNotInDb(CApiError& error, int32_t nType, int64_t nAccountId, int64_t nBoxId, int64_t nReqId)
{
    SetKeyError(error, nType, "QVERR_BACKUPSET_NOT_IN_DB", static_cast<int32_t>(nAccountId),
                static_cast<int32_t>(nBoxId), static_cast<int32_t>(nReqId));
}

// Runs a query of the set (":Box", ":Req") on the system database; null
// with the error of a missing connection or of the database.
std::unique_ptr<ApiResultSet> QuerySet(const char* pszSQL, int64_t nBoxId, int64_t nReqId, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = pszSQL;
    statement.SetLong(":Box", nBoxId);
    statement.SetLong(":Req", nReqId);
    return sysdb::Query(statement, error);
}

// The database's id of the request's set: bFound false when it has no row;
// false with the error when the query fails.
bool FindSetId(int64_t nBoxId, int64_t nReqId, bool& bFound, int64_t& nSetId, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows =
        QuerySet("SELECT set_id FROM backup_sets WHERE box_id = :Box AND req_id = :Req", nBoxId, nReqId, error);
    if (!rows)
        return false;
    // Next() gives 0 when it has moved to a row. The query has no ORDER BY, so if a set has
    // several rows, which one comes first is up to the database.
    bFound = rows->Next() == 0;
    nSetId = bFound ? sysdb::ColumnLong(*rows, 0) : 0;
    return true;
}

}  // namespace

BackupSetValues BackupSetValuesOf(const CDirDesc& desc)
{
    BackupSetValues values;
    values.sName = desc.text1;
    // Drops bits 12 to 15 and keeps the rest: 0x12005 becomes 0x10005.
    values.nType = desc.headerValue3 & ~kTypeBitsCleared;
    // The sums start from the struct's zeros. Sizes are added as doubles, which hold whole numbers
    // exactly up to 2^53.
    for (int i = 0; i < 4; ++i) {
        values.nFiles += desc.stats.counts[i];
        values.dProtSize += static_cast<double>(desc.stats.firstSizes[i]);
        values.dQvSize += static_cast<double>(desc.stats.secondSizes[i]);
    }
    return values;
}

// Matches by box and request id, so all rows of the set are marked, whereas UpsertBackupSet
// updates by set_id.
bool DeactivateBackupSet(int64_t nBoxId, int64_t nReqId, int64_t nDeleteTime, CApiError& error)
{
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (!pDatabase)
        return false;
    ApiPreparedStatement statement;
    statement.m_sSQL = "UPDATE backup_sets SET active = 0, delete_time = :DeleteTime WHERE box_id = :Box AND "
                       "req_id = :Req";
    statement.SetLong(":DeleteTime", nDeleteTime);
    statement.SetLong(":Box", nBoxId);
    statement.SetLong(":Req", nReqId);
    return sysdb::Execute(*pDatabase, statement, error);
}

bool UpsertBackupSet(int64_t nBoxId, int64_t nReqId, const CDirDesc& desc, CApiError& error)
{
    bool bExists = false;
    int64_t nSetId = 0;
    if (!FindSetId(nBoxId, nReqId, bExists, nSetId, error))
        return false;
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (!pDatabase)
        return false;

    const BackupSetValues values = BackupSetValuesOf(desc);
    ApiPreparedStatement statement;
    // An inactive row counts as existing too, since FindSetId does not filter on active. A deleted
    // set that comes back is therefore revived in place instead of getting a second row.
    if (bExists) {
        statement.m_sSQL = "UPDATE backup_sets SET set_name = :Name, active = 1, set_type = :Type, files = :Files, "
                           "prot_size = :ProtSize, qv_size = :QvSize WHERE set_id = :SetId";
        statement.SetLong(":SetId", nSetId);
    } else {
        statement.m_sSQL = "INSERT INTO backup_sets (box_id, req_id, set_name, active, set_type, files, prot_size, "
                           "qv_size) VALUES (:Box, :Req, :Name, 1, :Type, :Files, :ProtSize, :QvSize)";
        statement.SetLong(":Box", nBoxId);
        statement.SetLong(":Req", nReqId);
    }
    statement.SetString(":Name", values.sName);
    statement.SetLong(":Type", values.nType);
    statement.SetLong(":Files", values.nFiles);
    statement.SetDouble(":ProtSize", values.dProtSize);
    statement.SetDouble(":QvSize", values.dQvSize);
    return sysdb::Execute(*pDatabase, statement, error);
}

void EnsureBackupSetRow(int64_t nAccountId, int64_t nBoxId, int64_t nReqId, CApiErrorHolder& holder)
{
    std::string sFolder;
    g_sPathManager.GetSetPath(sFolder, nAccountId, nBoxId, nReqId);
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    if (!pFS->DirDescExists(sFolder))
        return;

    CApiError error;
    std::unique_ptr<ApiResultSet> rows = QuerySet(
        "SELECT set_id FROM backup_sets WHERE box_id = :Box AND req_id = :Req AND active = 1", nBoxId,
        nReqId, error);
    if (!rows) {
        holder.AddError(error);
        return;
    }
    const bool bActive = rows->Next() == 0;
    // The result set is released here, before the upsert runs further statements.
    rows.reset();
    if (bActive)
        return;

    // The warning goes out before the repair is tried, so it is recorded even when the load or the
    // upsert then fails.
    CApiError warning;
    SetNotInDb(warning, kNotInDbWarningType, nAccountId, nBoxId, nReqId);
    holder.AddError(warning);
    CDirDesc desc(pFS);
    // The short-circuit keeps a description that failed to load out of the table, and the holder
    // gets one error for whichever step failed.
    if (!desc.Load(sFolder, error) || !UpsertBackupSet(nBoxId, nReqId, desc, error))
        holder.AddError(error);
}

bool GetBackupSetId(int64_t nAccountId, int64_t nBoxId, int64_t nReqId, int64_t& nSetId, CApiError& error)
{
    bool bFound = false;
    // Held in a local so that nSetId changes only on success.
    int64_t nFound = 0;
    if (!FindSetId(nBoxId, nReqId, bFound, nFound, error))
        return false;
    if (!bFound) {
        SetNotInDb(error, kNotInDbErrorType, nAccountId, nBoxId, nReqId);
        return false;
    }
    nSetId = nFound;
    return true;
}

bool GetBackupSetNameAndType(int64_t /*nAccountId*/, int64_t nBoxId, int64_t nReqId, std::string& sName,
                             int64_t& nType)
{
    // This error ends with the call. A caller that must tell a failed query from a missing row can
    // use GetBackupSetId, which hands its error out.
    CApiError error;
    std::unique_ptr<ApiResultSet> rows =
        QuerySet("SELECT set_name, set_type FROM backup_sets WHERE box_id = :Box AND req_id = :Req "
                 "ORDER BY lastbkup_time DESC NULLS LAST",
                 nBoxId, nReqId, error);
    if (!rows || rows->Next() != 0)
        return false;
    sName = sysdb::ColumnText(*rows, 0);
    nType = sysdb::ColumnLong(*rows, 1);
    return true;
}

bool GetBackupSetType(int64_t nBoxId, int64_t nReqId, int64_t& nType)
{
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = QuerySet("SELECT set_type FROM backup_sets WHERE box_id = :Box AND "
                                                  "req_id = :Req ORDER BY lastbkup_time DESC NULLS LAST",
                                                  nBoxId, nReqId, error);
    if (!rows || rows->Next() != 0)
        return false;
    nType = sysdb::ColumnLong(*rows, 0);
    return true;
}

bool FillGroupBackupSetList(int64_t nBoxId, std::vector<GrpBackupSetList>& list, CApiError& error, int64_t nReqId)
{
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (!pDatabase)
        return false;
    ApiPreparedStatement statement;
    statement.m_sSQL = nReqId != 0
                           ? "SELECT req_id, set_name, set_type, COALESCE(delete_time, 0) FROM backup_sets "
                             "WHERE box_id = :Box AND req_id = :Req ORDER BY lastbkup_time DESC"
                           : "SELECT req_id, set_name, set_type, COALESCE(delete_time, 0) FROM backup_sets "
                             "WHERE box_id = :Box ORDER BY lastbkup_time DESC";
    statement.SetLong(":Box", nBoxId);
    // Bound only when the chosen SQL contains :Req.
    if (nReqId != 0)
        statement.SetLong(":Req", nReqId);
    std::unique_ptr<ApiResultSet> rows(statement.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    }
    // Seeding from the caller's list lets several calls, for example one per nReqId, build up one
    // list without repeats.
    std::set<int64_t> seen;
    for (const GrpBackupSetList& item : list)
        seen.insert(item.m_nReqId);
    while (rows->Next() == 0) {
        const int64_t nRowReqId = sysdb::ColumnLong(*rows, 0);
        // The req_id is recorded before the delete time is checked, so the first row decides for
        // the whole set: rows (7, delete time 0) and then (7, delete time 500) add nothing,
        // because the second is skipped as a repeat.
        if (!seen.insert(nRowReqId).second)
            continue;
        const int64_t nDeleteTime = sysdb::ColumnLong(*rows, 3);
        if (nDeleteTime <= 0)
            continue;
        GrpBackupSetList item;
        item.m_nReqId = nRowReqId;
        item.m_sSetName = sysdb::ColumnText(*rows, 1);
        item.m_nSetType = sysdb::ColumnLong(*rows, 2);
        item.m_nSetTime = nDeleteTime;
        item.m_nSetFlags = kDeletedSetFlags;
        list.push_back(std::move(item));
    }
    return true;
}
