// The root cache: the link cache's entries in the table extfs_root_cache of
// the system database.
//
// A flush writes its entries in batches, each in one transaction: one
// look-up of the batch's keys, one update of the rows that name another
// location, one bulk insert (COPY on PostgreSQL) of the keys without a row,
// then the commit.  A kill leaves every batch whole or absent, and the next
// flush finds what an earlier one stored.  A batch that fails is rolled back
// and written again entry by entry, each entry committed alone, so that one
// refused entry is logged on its own and does not take the others with it.
#include <algorithm>
#include <map>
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

// One entry at a time (a batch that failed).
const char kSelectSQL[] =
    "SELECT loc_id FROM extfs_root_cache WHERE acc_id = :AccID AND box_id = :BoxID AND req_id = :ReqID";
const char kInsertSQL[] =
    "INSERT INTO extfs_root_cache (acc_id, box_id, req_id, loc_id) VALUES (:AccID, :BoxID, :ReqID, :LocID)";
const char kUpdateSQL[] =
    "UPDATE extfs_root_cache SET loc_id = :LocID WHERE acc_id = :AccID AND box_id = :BoxID AND req_id = :ReqID";

// A batch's look-up: first the rows between its smallest and its largest
// key, read in key order up to kRangeRowsPerEntry rows per entry (new keys
// usually follow the stored ones, so the range is short or empty); when the
// range holds more, each key is probed on its own, the keys travelling as
// lists of numbers that the database takes apart side by side.
constexpr size_t kRangeRowsPerEntry = 4;
const char kSelectRangeSQL[] =
    "SELECT acc_id, box_id, req_id, loc_id FROM extfs_root_cache "
    "WHERE (acc_id, box_id, req_id) >= (:FirstAcc, :FirstBox, :FirstReq) "
    "AND (acc_id, box_id, req_id) <= (:LastAcc, :LastBox, :LastReq) ORDER BY acc_id, box_id, req_id";
const char kSelectKeysSQL[] =
    "SELECT k.acc_id, k.box_id, k.req_id, s.loc_id "
    "FROM unnest(CAST(:AccIDs AS bigint[]), CAST(:BoxIDs AS bigint[]), CAST(:ReqIDs AS bigint[])) "
    "AS k(acc_id, box_id, req_id) CROSS JOIN LATERAL (SELECT r.loc_id FROM extfs_root_cache r "
    "WHERE r.acc_id = k.acc_id AND r.box_id = k.box_id AND r.req_id = k.req_id LIMIT 1) s";
const char kUpdateBatchSQL[] =
    "UPDATE extfs_root_cache r SET loc_id = k.loc_id "
    "FROM unnest(CAST(:AccIDs AS bigint[]), CAST(:BoxIDs AS bigint[]), CAST(:ReqIDs AS bigint[]), "
    "CAST(:LocIDs AS bigint[])) AS k(acc_id, box_id, req_id, loc_id) "
    "WHERE r.acc_id = k.acc_id AND r.box_id = k.box_id AND r.req_id = k.req_id";
const char kTable[] = "extfs_root_cache";
const char kColumns[] = "acc_id, box_id, req_id, loc_id";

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

// The warning about a root the table placed elsewhere.
void LogMovedRoot(const LinkCacheEntry& entry, int64_t nStored)
{
    CApiError warning;
    SetKeyError(warning, kModifiedLinkType, "QVERR_DETECT_MODIFIED_EXTLINK", nStored, entry.nLocationId,
                entry.nAccount, entry.nClient, entry.nSet);
    LogApiError(warning, "", 0, "");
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

// One entry, committed alone: a failed statement is logged.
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
        LogMovedRoot(entry, nStored);
        write.m_sSQL = kUpdateSQL;
    }
    BindKey(write, entry);
    write.SetLong(":LocID", entry.nLocationId);
    if (write.ExecuteSQL(&database) != 0)
        LogDatabaseFailure(database);
}

// What a batch's look-up found.
struct SBatchPlan {
    std::vector<LinkCacheEntry> inserts;   // keys without a row
    std::vector<LinkCacheEntry> updates;   // rows of another location (0 included)
    // Rows that named another location than 0, with that location: warned
    // about once the batch is stored.
    std::vector<std::pair<LinkCacheEntry, int64_t>> moved;
};

// "{1,2,3}": one field of every entry as an array literal.
std::string IdArray(const std::vector<LinkCacheEntry>& entries, int64_t LinkCacheEntry::*field)
{
    std::string sOut = "{";
    for (const LinkCacheEntry& entry : entries) {
        if (sOut.size() > 1)
            sOut += ',';
        sOut += std::to_string(entry.*field);
    }
    return sOut + "}";
}

void BindKeyArrays(ApiPreparedStatement& statement, const std::vector<LinkCacheEntry>& entries)
{
    statement.SetString(":AccIDs", IdArray(entries, &LinkCacheEntry::nAccount));
    statement.SetString(":BoxIDs", IdArray(entries, &LinkCacheEntry::nClient));
    statement.SetString(":ReqIDs", IdArray(entries, &LinkCacheEntry::nSet));
}

// The rows of the query's result (acc_id, box_id, req_id, loc_id) into
// stored; false when it failed.
bool ReadRows(ApiDatabase& database, ApiPreparedStatement& select, std::map<LinkCacheKey, int64_t>& stored)
{
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        stored[LinkCacheKey{sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1), sysdb::ColumnLong(*rows, 2)}] =
            sysdb::ColumnLong(*rows, 3);
    }
    return true;
}

// The stored rows of the batch's keys (others may come along); false when
// a look-up failed.
bool StoredRows(ApiDatabase& database, const std::vector<LinkCacheEntry>& batch,
                std::map<LinkCacheKey, int64_t>& stored)
{
    const auto [first, last] = std::minmax_element(batch.begin(), batch.end(), [](const auto& a, const auto& b) {
        return LinkCacheKey{a.nAccount, a.nClient, a.nSet} < LinkCacheKey{b.nAccount, b.nClient, b.nSet};
    });
    const size_t nLimit = batch.size() * kRangeRowsPerEntry;
    ApiPreparedStatement range;
    range.m_sSQL = kSelectRangeSQL;
    database.ConstructLimitStatement(range.m_sSQL, static_cast<unsigned>(nLimit));
    range.SetLong(":FirstAcc", first->nAccount);
    range.SetLong(":FirstBox", first->nClient);
    range.SetLong(":FirstReq", first->nSet);
    range.SetLong(":LastAcc", last->nAccount);
    range.SetLong(":LastBox", last->nClient);
    range.SetLong(":LastReq", last->nSet);
    if (!ReadRows(database, range, stored))
        return false;
    if (stored.size() < nLimit)
        return true;
    stored.clear();
    ApiPreparedStatement keys;
    keys.m_sSQL = kSelectKeysSQL;
    BindKeyArrays(keys, batch);
    return ReadRows(database, keys, stored);
}

// The batch sorted by its stored rows into inserts, updates and warnings;
// false when the look-up failed.
bool PlanBatch(ApiDatabase& database, const std::vector<LinkCacheEntry>& batch, SBatchPlan& plan)
{
    std::map<LinkCacheKey, int64_t> stored;
    if (!StoredRows(database, batch, stored))
        return false;
    for (const LinkCacheEntry& entry : batch) {
        const auto it = stored.find(LinkCacheKey{entry.nAccount, entry.nClient, entry.nSet});
        if (it == stored.end()) {
            plan.inserts.push_back(entry);
        } else if (it->second != entry.nLocationId) {
            plan.updates.push_back(entry);
            if (it->second != 0)
                plan.moved.emplace_back(entry, it->second);
        }
    }
    return true;
}

bool UpdateRows(ApiDatabase& database, const std::vector<LinkCacheEntry>& updates)
{
    ApiPreparedStatement update;
    update.m_sSQL = kUpdateBatchSQL;
    BindKeyArrays(update, updates);
    update.SetString(":LocIDs", IdArray(updates, &LinkCacheEntry::nLocationId));
    return update.ExecuteSQL(&database) == 0;
}

// Through the driver's bulk insert; false when a row or the end failed.
bool InsertRows(ApiDatabase& database, const std::vector<LinkCacheEntry>& inserts)
{
    if (database.StartBulkInsert(kTable, kColumns) != 0)
        return false;
    const char cSeparator = database.GetBulkSeparator();
    bool bSent = true;
    std::string sRow;
    for (const LinkCacheEntry& entry : inserts) {
        sRow = std::to_string(entry.nAccount);
        sRow += cSeparator;
        sRow += std::to_string(entry.nClient);
        sRow += cSeparator;
        sRow += std::to_string(entry.nSet);
        sRow += cSeparator;
        sRow += std::to_string(entry.nLocationId);
        if (database.BulkInsert(sRow.c_str()) != 0) {
            bSent = false;
            break;
        }
    }
    // Ended in any case: the end releases the connection.
    return database.EndBulkInsert() == 0 && bSent;
}

// The batch in one transaction; false, rolled back, when a statement
// failed.  The warnings of moved roots go to the event log once the batch
// is committed.
bool WriteBatch(ApiDatabase& database, const std::vector<LinkCacheEntry>& batch)
{
    SBatchPlan plan;
    {
        CApiError error;
        sysdb::CTransaction transaction(database);
        if (!transaction.Begin(error) || !PlanBatch(database, batch, plan) ||
            (!plan.updates.empty() && !UpdateRows(database, plan.updates)) ||
            (!plan.inserts.empty() && !InsertRows(database, plan.inserts)) || !transaction.Commit(error))
            return false;
    }
    for (const auto& [entry, nStored] : plan.moved)
        LogMovedRoot(entry, nStored);
    return true;
}

}  // namespace

void WriteRootCache(const std::vector<LinkCacheEntry>& entries, size_t nBatchEntries)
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
    const size_t nStep = std::max<size_t>(nBatchEntries, 1);
    std::vector<LinkCacheEntry> batch;
    for (size_t nFirst = 0; nFirst < entries.size(); nFirst += nStep) {
        const auto first = entries.begin() + static_cast<std::ptrdiff_t>(nFirst);
        batch.assign(first, first + static_cast<std::ptrdiff_t>(std::min(nStep, entries.size() - nFirst)));
        if (WriteBatch(*pDatabase, batch))
            continue;
        for (const LinkCacheEntry& entry : batch)
            WriteEntry(*pDatabase, entry);
    }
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
