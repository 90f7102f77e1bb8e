// The size accounting store's load: the rows of qvset_size and qvbox_size
// and the registered clients of qvbox become the records, with the fix-ups
// of sizes out of range and of client rows that disagree with their sets;
// then the changes kept while the store could not load are applied.
#include <cmath>
#include <cstdint>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/backupsize.h"
#include "qvsystem/director/backupsizerows.h"
#include "util/saturate.h"

namespace backupsizerows {

// A value getDouble cannot deliver counts as 0, and SaturatingInt64 keeps a double beyond the
// int64_t range from being cast directly. The sizes are bound as doubles when written, so they are
// read back as doubles too.
int64_t ColumnSize(ApiResultSet& rows, int nColumn)
{
    double dValue = 0;
    if (rows.getDouble(nColumn, dValue) != 0)
        return 0;
    return SaturatingInt64(dValue);
}

} // namespace backupsizerows

using backupsizerows::ColumnSize;

// Every read goes into locals first. Any failed query returns before a member is touched, so the
// records in memory and the carried changes stay as they were and the next operation can try
// again. The caller holds m_Mutex.
bool BackupSize::Load()
{
    if (m_bLoaded)
        return true;
    // Held until Load returns, so the database manager is entered with m_Mutex already taken. Code
    // that holds the manager must therefore not wait for m_Mutex.
    DBManager::ProcessManagerUser user;
    CApiError error;
    // No connection at all means a program without a database manager
    // (the server's manager waits for its database): nothing to log.
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiDatabase& database = *pDatabase;
    std::map<SetKey, SetSizeRecord> sets;
    if (!ReadSetRows(database, sets))
        return false;
    // Must precede ReadClientRows, which sums these sets: a size mended later would still be in
    // its client's total.
    FixSetSizes(database, sets);
    std::map<int64_t, ClientSizeRecord> clients;
    std::map<int64_t, int64_t> libSizes;
    std::vector<int64_t> differing;
    if (!ReadClientRows(database, sets, clients, libSizes, differing))
        return false;
    std::set<int64_t> registered;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT box_id FROM qvbox";
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            LogError(error);
            return false;
        }
        while (rows->Next() == 0)
            registered.insert(sysdb::ColumnLong(*rows, 0));
    }
    // Every table was read: the records are the rows now.
    m_Sets = std::move(sets);
    // The replaced records may hold pending changes made while unloaded. Those were carried as
    // well, so ApplyCarriedChanges brings them back on top of the rows.
    m_Clients = std::move(clients);
    // Merged, not replaced: a client without a row in qvbox_size keeps the library size already
    // known for it.
    for (const auto& [nBoxId, nLibSize] : libSizes)
        m_LibSizes[nBoxId] = nLibSize;
    // The order matters. The rewrite stores the plain sums of the rows, so it comes before carried
    // changes are applied; registration comes last, so that it also cancels carried changes of
    // clients no longer in qvbox.
    RewriteClientRows(database, differing);
    ApplyCarriedChanges();
    ApplyRegistration(database, registered);
    StartLibSizeCalculation();
    m_bLoaded = true;
    return true;
}

bool BackupSize::ReadSetRows(ApiDatabase& database, std::map<SetKey, SetSizeRecord>& sets)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT box_id, req_id, qv_size, prot_size, native_size FROM qvset_size";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        CApiError error;
        sysdb::SetDatabaseError(error, database);
        LogError(error);
        return false;
    }
    while (rows->Next() == 0) {
        SetSizeRecord& set = sets[SetKey(sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1))];
        set.nFlags = SetSizeRecord::kRowExists;
        set.nStored = ColumnSize(*rows, 2);
        set.nProtected = ColumnSize(*rows, 3);
        set.nNative = ColumnSize(*rows, 4);
    }
    return true;
}

void BackupSize::FixSetSizes(ApiDatabase& database, std::map<SetKey, SetSizeRecord>& sets)
{
    const int64_t nMaxStored = m_nMaxStoredSize.load();
    for (auto& [key, set] : sets) {
        // With the default maximum of 2^50, a stored size of exactly 2^50 passes and 2^50 + 1 does
        // not. Negative sizes are refused here, unlike in the check of a delta.
        CApiError invalid;
        if (CheckSizes(key.first, key.second, set.nStored, set.nProtected, __FILE__, __LINE__, invalid, false))
            continue;
        RequestRescan(key.first, key.second, invalid, true);
        // Only a stored size out of range is mended (with the protected
        // one); a record whose stored size is in range keeps both.
        if (set.nStored >= 0 && set.nStored <= nMaxStored)
            continue;
        // Example: stored -5 with protected 300 becomes 0 and 300; stored -5 with protected -7
        // becomes 0 and 0. The rescan requested above is what finds the real sizes.
        set.nStored = 0;
        if (set.nProtected < 0 || set.nProtected > kMaxProtectedSize)
            set.nProtected = 0;
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE qvset_size SET prot_size = :ProtSize, qv_size = :QVSize "
                        "WHERE box_id = :BoxID AND req_id = :ReqID";
        update.SetDouble(":ProtSize", static_cast<double>(set.nProtected));
        update.SetDouble(":QVSize", static_cast<double>(set.nStored));
        update.SetLong(":BoxID", key.first);
        update.SetLong(":ReqID", key.second);
        CApiError error;
        // A failure leaves the mended sizes in memory and the old ones in the row, which the next
        // load then mends again.
        if (!sysdb::Execute(database, update, error))
            LogError(error);
    }
}

bool BackupSize::ReadClientRows(ApiDatabase& database, const std::map<SetKey, SetSizeRecord>& sets,
                                std::map<int64_t, ClientSizeRecord>& clients, std::map<int64_t, int64_t>& libSizes,
                                std::vector<int64_t>& differing)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT box_id, qv_size, prot_size, lib_size, native_size FROM qvbox_size";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        CApiError error;
        sysdb::SetDatabaseError(error, database);
        LogError(error);
        return false;
    }
    // A client's totals come from its sets alone; its own row supplies only the library size and
    // the comparison below. Sets of 100 and 50 give 150 even if the row says 170, and the client
    // is then listed as differing.
    for (const auto& [key, set] : sets) {
        ClientSizeRecord& client = clients[key.first];
        client.nStored += set.nStored;
        client.nProtected += set.nProtected;
        client.nNative += set.nNative;
    }
    while (rows->Next() == 0) {
        const int64_t nBoxId = sysdb::ColumnLong(*rows, 0);
        libSizes[nBoxId] = ColumnSize(*rows, 3);
        // A row of a client without sets makes a record of zeros, so any size other than 0 in that
        // row counts as differing.
        ClientSizeRecord& client = clients[nBoxId];
        client.nFlags |= ClientSizeRecord::kRowExists;
        if (ColumnSize(*rows, 1) != client.nStored || ColumnSize(*rows, 2) != client.nProtected ||
            ColumnSize(*rows, 4) != client.nNative)
            differing.push_back(nBoxId);
    }
    return true;
}

void BackupSize::RewriteClientRows(ApiDatabase& database, const std::vector<int64_t>& differing)
{
    for (const int64_t nBoxId : differing) {
        const ClientSizeRecord& client = m_Clients[nBoxId];
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE qvbox_size SET qv_size = :QVSize, native_size=:NatvSize, prot_size = :ProtSize "
                        "WHERE box_id = :BoxID";
        update.SetDouble(":QVSize", static_cast<double>(client.nStored));
        update.SetDouble(":NatvSize", static_cast<double>(client.nNative));
        update.SetDouble(":ProtSize", static_cast<double>(client.nProtected));
        update.SetLong(":BoxID", nBoxId);
        CApiError error;
        // A failure needs no retry here: the record already holds the right sums, and the next
        // load finds the row differing again.
        if (!sysdb::Execute(database, update, error))
            LogError(error);
    }
}

void BackupSize::ApplyRegistration(ApiDatabase& database, const std::set<int64_t>& registered)
{
    for (auto& [key, set] : m_Sets) {
        if (registered.count(key.first) != 0)
            continue;
        // Assigned, not added, so that the current size is exactly 0 whatever was pending: stored
        // 500 with 200 carried gets -500, and 500 - 500 = 0.
        set.nPendingStored = -set.nStored;
        set.nPendingProtected = -set.nProtected;
        // Without a row there is nothing in the table to bring down to 0, so the record is not
        // marked.
        if ((set.nFlags & SetSizeRecord::kRowExists) != 0)
            set.nFlags |= SetSizeRecord::kChanged;
    }
    for (auto& [nBoxId, client] : m_Clients) {
        if (registered.count(nBoxId) != 0)
            continue;
        client.nPendingStored = -client.nStored;
        client.nPendingProtected = -client.nProtected;
        if ((client.nFlags & ClientSizeRecord::kRowExists) != 0)
            client.nFlags |= ClientSizeRecord::kChanged;
    }
    for (const int64_t nBoxId : registered) {
        if (m_Clients.count(nBoxId) != 0)
            continue;
        ClientSizeRecord& client = m_Clients[nBoxId];
        // Marked before the write, so that a row that could not be written now is still due at the
        // next write pass.
        client.nFlags = ClientSizeRecord::kChanged;
        LibSizeOf(nBoxId) = 0;
        WriteClientRow(database, nBoxId, client);
    }
}

void BackupSize::CarryDelta(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected)
{
    // A new entry starts as a delta of 0. On an entry left by CarrySizes the delta adds to the
    // absolute sizes: 1000 set, then 50 added, is carried as an absolute 1050.
    CarriedChange& change = m_CarriedSets[SetKey(nBoxId, nReqId)];
    change.nStored += nStored;
    change.nProtected += nProtected;
}

void BackupSize::CarrySizes(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected)
{
    // Replaces whatever was carried for the set, since earlier deltas no longer matter once its
    // sizes are set.
    m_CarriedSets[SetKey(nBoxId, nReqId)] = CarriedChange{true, nStored, nProtected};
}

void BackupSize::CarryDeletion(int64_t nBoxId)
{
    // The deletion comes first at the next load; what was kept of the
    // client's sets before it is void.
    m_CarriedSets.erase(m_CarriedSets.lower_bound(SetKey(nBoxId, INT64_MIN)),
                        m_CarriedSets.lower_bound(SetKey(nBoxId + 1, INT64_MIN)));
    m_CarriedDeletions.insert(nBoxId);
}

void BackupSize::ApplyCarriedChanges()
{
    // Deletions go first because CarryDeletion dropped the older changes, so those left are newer.
    // Adding 10, deleting the client and adding 5 ends at 5.
    for (const int64_t nBoxId : m_CarriedDeletions)
        MarkClientDeleted(nBoxId);
    for (const auto& [key, change] : m_CarriedSets) {
        // A change made after the client's deletion keeps its set.
        m_Sets[key].nFlags &= ~SetSizeRecord::kRemove;
        if (change.bAbsolute)
            ApplySizes(key.first, key.second, change.nStored, change.nProtected);
        else
            ApplyDelta(key.first, key.second, change.nStored, change.nProtected);
    }
    // Forgotten once applied; from here they are pending changes of the records, and a second
    // application would count them twice.
    m_CarriedDeletions.clear();
    m_CarriedSets.clear();
}

void BackupSize::Unload()
{
    // Only for a loaded store: changes made while unloaded are already carried, and carrying their
    // pending amounts again would turn 20 into 40. Client changes are not carried, as ApplyDelta
    // moves the client along with its set.
    if (m_bLoaded) {
        // What a failed write left pending is not in the tables: the next
        // load applies it again.
        for (const auto& [key, set] : m_Sets)
            if ((set.nFlags & SetSizeRecord::kChanged) != 0 && (set.nPendingStored != 0 || set.nPendingProtected != 0))
                CarryDelta(key.first, key.second, set.nPendingStored, set.nPendingProtected);
    }
    // The records stay in memory, so operations still have something to work on if the next load
    // fails.
    m_bLoaded = false;
}
