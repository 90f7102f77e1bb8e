// The root cache: the link cache's entries in the table extfs_root_cache of
// the system database.
#include <memory>
#include <string>

#include "api/eventlog.h"
#include "extendfs/linkcache.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"

namespace extendfs {

namespace {

// The type word of the warning about a root that moved.
constexpr int32_t kModifiedLinkType = 0x201;

const char kSelectSQL[] =
    "SELECT loc_id FROM extfs_root_cache WHERE acc_id = :AccID AND box_id = :BoxID AND req_id = :ReqID";
const char kInsertSQL[] =
    "INSERT INTO extfs_root_cache (acc_id, box_id, req_id, loc_id) VALUES (:AccID, :BoxID, :ReqID, :LocID)";
const char kUpdateSQL[] =
    "UPDATE extfs_root_cache SET loc_id = :LocID WHERE acc_id = :AccID AND box_id = :BoxID AND req_id = :ReqID";

void BindKey(ApiPreparedStatement& statement, const LinkCacheEntry& entry)
{
    statement.SetLong(":AccID", entry.nAccount);
    statement.SetLong(":BoxID", entry.nClient);
    statement.SetLong(":ReqID", entry.nSet);
}

void LogDatabaseFailure(ApiDatabase& database)
{
    CApiError error;
    sysdb::SetDatabaseError(error, database);
    LogApiError(error, "", 0, "extfs_root_cache");
}

// Whether the entry's key has a row, and its location (0 without one);
// false when the look-up failed.
bool StoredLocation(ApiDatabase& database, const LinkCacheEntry& entry, bool& bRow, int64_t& nStored)
{
    ApiPreparedStatement select;
    select.m_sSQL = kSelectSQL;
    BindKey(select, entry);
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
    if (!rows)
        return false;
    bRow = rows->Next() == 0;
    nStored = bRow ? sysdb::ColumnLong(*rows, 0) : 0;
    return true;
}

void WriteEntry(ApiDatabase& database, const LinkCacheEntry& entry)
{
    bool bRow = false;
    int64_t nStored = 0;
    if (!StoredLocation(database, entry, bRow, nStored)) {
        LogDatabaseFailure(database);
        return;
    }
    if (nStored == entry.nLocationId)
        return;
    ApiPreparedStatement write;
    if (!bRow) {
        write.m_sSQL = kInsertSQL;
    } else if (nStored == 0) {
        // A row without a location is one that was never known: filled in
        // without a warning (an insert would collide with it).
        write.m_sSQL = kUpdateSQL;
    } else {
        CApiError warning;
        SetKeyError(warning, kModifiedLinkType, "QVERR_DETECT_MODIFIED_EXTLINK", nStored, entry.nLocationId,
                    entry.nAccount, entry.nClient, entry.nSet);
        LogApiError(warning, "", 0, "");
        write.m_sSQL = kUpdateSQL;
    }
    BindKey(write, entry);
    write.SetLong(":LocID", entry.nLocationId);
    if (write.ExecuteSQL(&database) != 0)
        LogDatabaseFailure(database);
}

}  // namespace

void WriteRootCache(const std::vector<LinkCacheEntry>& entries)
{
    if (entries.empty())
        return;
    DBManager::ProcessManagerUser user;
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        LogApiError(error, "", static_cast<int64_t>(entries.size()), "extfs_root_cache");
        return;
    }
    for (const LinkCacheEntry& entry : entries)
        WriteEntry(*pDatabase, entry);
}

bool DeleteRootCacheRows(int64_t nAccount, int64_t nClient, int64_t nSet)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "DELETE FROM extfs_root_cache";
    if (nAccount > 0) {
        statement.m_sSQL += " WHERE acc_id = :AccID";
        statement.SetLong(":AccID", nAccount);
        if (nClient > 0) {
            statement.m_sSQL += " AND box_id = :BoxID";
            statement.SetLong(":BoxID", nClient);
            if (nSet > 0) {
                statement.m_sSQL += " AND req_id = :ReqID";
                statement.SetLong(":ReqID", nSet);
            }
        }
    }
    DBManager::ProcessManagerUser user;
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    return pDatabase != nullptr && statement.ExecuteSQL(pDatabase) == 0;
}

}  // namespace extendfs
