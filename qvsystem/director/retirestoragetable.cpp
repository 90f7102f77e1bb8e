// The director's work list of storage retirement.
#include "qvsystem/director/retirestoragetable.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/directorservices.h"

namespace {

// One statement for many rows: the ids travel as four lists of decimal
// numbers, which the database takes apart side by side.
const char kInsertPieces[] =
    "INSERT INTO retire_storage (loc_id, acc_id, box_id, req_id) "
    "SELECT * FROM unnest(string_to_array(:LocIDs, ',')::bigint[], string_to_array(:AccIDs, ',')::bigint[], "
    "string_to_array(:BoxIDs, ',')::bigint[], string_to_array(:ReqIDs, ',')::bigint[]) "
    "ON CONFLICT DO NOTHING";
// No WHERE and no ORDER BY: a load reads every row, and the order in which pieces are handed out
// comes from the map, not from the query.
const char kSelectPieces[] = "SELECT loc_id, acc_id, box_id, req_id FROM retire_storage";
const char kDeleteLocation[] = "DELETE FROM retire_storage WHERE loc_id = :LocID";
const char kDeletePiece[] =
    "DELETE FROM retire_storage WHERE loc_id = :LocID AND acc_id = :AccID AND box_id = :BoxID AND req_id = :ReqID";

// Does nothing when no director services are installed, so a failure then goes unreported. Callers
// call it with m_Mutex released.
void ReportRetireError(const CApiError& error, const char* pszOperation)
{
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->ReportError(error, pszOperation);
}

// For a single statement on the connection sysdb supplies. False covers both no connection and a
// failed statement, with the details in error.
bool ExecuteRetireStatement(ApiPreparedStatement& statement, CApiError& error)
{
    ApiDatabase* pDatabase = sysdb::Connection(error);
    return pDatabase != nullptr && sysdb::Execute(*pDatabase, statement, error);
}

// Builds a list without leading or trailing comma: 7 and then 12 give "7,12". An empty string is
// taken to mean that no id has been added yet.
void AppendId(std::string& sList, int64_t nId)
{
    if (!sList.empty())
        sList.push_back(',');
    sList += std::to_string(nId);
}

// Every piece in one transaction.
bool InsertPieces(const std::vector<RetireStorageRequest>& pieces, CApiError& error)
{
    // The transaction and all the insert statements have to use this one connection, which is why
    // InsertRetireStoragePieces is given the database instead of fetching its own.
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (pDatabase == nullptr)
        return false;
    sysdb::CTransaction transaction(*pDatabase);
    // The && chain stops at the first failure, so Commit is reached only when every batch went in,
    // and error holds what the failing step reported.
    return transaction.Begin(error) && InsertRetireStoragePieces(*pDatabase, pieces, error) &&
           transaction.Commit(error);
}

} // namespace

bool InsertRetireStoragePieces(ApiDatabase& database, const std::vector<RetireStorageRequest>& pieces,
                               CApiError& error)
{
    // Works in batches of kRowsPerInsert: 12000 pieces make three statements, for indexes 0 to
    // 4999, 5000 to 9999 and 10000 to 11999. No pieces means no statement and true.
    for (size_t nFirst = 0; nFirst < pieces.size(); nFirst += CRetireStorageTable::kRowsPerInsert) {
        std::string sLoc, sAcc, sBox, sReq;
        const size_t nEnd = std::min(pieces.size(), nFirst + CRetireStorageTable::kRowsPerInsert);
        for (size_t n = nFirst; n < nEnd; ++n) {
            // Each piece adds exactly one id to each of the four lists. The database pairs them by
            // position, so an id left out of one list would shift every later row of the batch.
            AppendId(sLoc, pieces[n].nLocationId);
            AppendId(sAcc, pieces[n].nAccountId);
            AppendId(sBox, pieces[n].nBoxId);
            AppendId(sReq, pieces[n].nSetId);
        }
        ApiPreparedStatement insert;
        insert.m_sSQL = kInsertPieces;
        insert.SetString(":LocIDs", sLoc);
        insert.SetString(":AccIDs", sAcc);
        insert.SetString(":BoxIDs", sBox);
        insert.SetString(":ReqIDs", sReq);
        if (!sysdb::Execute(database, insert, error))
            return false;
    }
    return true;
}

CRetireStorageTable::CRetireStorageTable(std::function<int64_t()> clock) : m_Clock(std::move(clock)) {}

int64_t CRetireStorageTable::Now() const
{
    return m_Clock ? m_Clock() : static_cast<int64_t>(std::time(nullptr));
}

// Builds the new map beside the old one and swaps it in at the end, because the old entries are
// looked up while the rows are read. An entry whose row is gone is dropped simply by not being
// copied.
bool CRetireStorageTable::EnsureLoaded(CApiError& error)
{
    if (m_bLoaded && !m_bStale.load())
        return true;
    // Cleared before the read: an Invalidate while it runs asks for another.
    const bool bStale = m_bStale.exchange(false);
    ApiPreparedStatement query;
    query.m_sSQL = kSelectPieces;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows) {
        // Puts back the request taken by the exchange above, since this read did not fulfil it.
        // The old map is left in place, so a later successful read can still carry over its
        // attempt times and progress.
        if (bStale)
            m_bStale = true;
        m_bLoaded = false;
        return false;
    }
    RetireStorageMap read;
    while (rows->Next() == 0) {
        RetireStorageRequest piece;
        piece.nLocationId = sysdb::ColumnLong(*rows, 0);
        piece.nAccountId = sysdb::ColumnLong(*rows, 1);
        piece.nBoxId = sysdb::ColumnLong(*rows, 2);
        piece.nSetId = sysdb::ColumnLong(*rows, 3);
        const auto kept = m_Map.find(piece);
        // A row without an entry in memory gets a default entry; one with an entry keeps even its
        // in-progress mark, so a reload does not release a piece that is being moved.
        read[piece] = kept != m_Map.end() ? kept->second : RetireStorageEntry();
    }
    m_Map = std::move(read);
    m_bLoaded = true;
    return true;
}

void CRetireStorageTable::Add(const std::vector<RetireStorageRequest>& pieces)
{
    if (pieces.empty())
        return;
    CApiError error;
    bool bStored = false;
    {
        // The lock spans the insert and the map change, so no load by Next or List can fall
        // between the two. The map need not have been loaded: a later load finds these entries and
        // keeps them for the rows it reads.
        std::lock_guard<std::mutex> guard(m_Mutex);
        bStored = InsertPieces(pieces, error);
        for (const RetireStorageRequest& piece : pieces)
            m_Map[piece] = RetireStorageEntry();
    }
    if (!bStored)
        ReportRetireError(error, "RetireStorageAdd");
}

void CRetireStorageTable::Cancel(int64_t nLocationId)
{
    ApiPreparedStatement remove;
    remove.m_sSQL = kDeleteLocation;
    remove.SetLong(":LocID", nLocationId);
    CApiError error;
    if (!ExecuteRetireStatement(remove, error))
        ReportRetireError(error, "RetireStorageCancel");
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Entries in progress go as well. A later Status or Progress for such a piece finds no entry
    // and leaves the map alone.
    for (auto it = m_Map.begin(); it != m_Map.end();)
        it = it->first.nLocationId == nLocationId ? m_Map.erase(it) : std::next(it);
}

bool CRetireStorageTable::Next(RetireStorageRequest& out)
{
    out = RetireStorageRequest();
    // The comparison below is strict: with the clock at 1000 the limit is 940, so a piece last
    // tried at 939 is eligible and one tried at 940 still waits.
    const int64_t tLimit = Now() - kRetryAfterSeconds;
    CApiError error;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (EnsureLoaded(error)) {
            RetireStorageMap::iterator chosen = m_Map.end();
            for (auto it = m_Map.begin(); it != m_Map.end(); ++it) {
                const int64_t tAttempt = it->second.tAttempt;
                // The first test passes over pieces in progress, which relies on kInProgress being
                // negative. Without it they would look like the oldest attempts and be handed out
                // a second time.
                if (tAttempt < 0 || tAttempt >= tLimit)
                    continue;
                // Key order decides last: a later key must be strictly better.
                if (chosen == m_Map.end() || it->first.Rank() > chosen->first.Rank() ||
                    (it->first.Rank() == chosen->first.Rank() && tAttempt < chosen->second.tAttempt))
                    chosen = it;
            }
            if (chosen == m_Map.end())
                return false;
            out = chosen->first;
            // Marked under the same lock as the search, so two concurrent callers cannot get the
            // same piece. Only the time changes: the counters of an earlier attempt stay until
            // Progress overwrites them.
            chosen->second.tAttempt = RetireStorageEntry::kInProgress;
            return true;
        }
    }
    // Reached only when the load failed; having nothing eligible returns earlier without a report.
    // The guard's scope has ended, so the report runs without m_Mutex.
    ReportRetireError(error, "RetireStorageNext");
    return false;
}

void CRetireStorageTable::Status(const RetireStorageRequest& piece, bool bDone)
{
    // Only a finished piece touches the table. Attempt times live in memory alone, so a failed
    // attempt changes no row. If the delete fails, the entry is still erased, and the row left
    // behind returns with a default entry at the next load.
    if (bDone) {
        ApiPreparedStatement remove;
        remove.m_sSQL = kDeletePiece;
        remove.SetLong(":LocID", piece.nLocationId);
        remove.SetLong(":AccID", piece.nAccountId);
        remove.SetLong(":BoxID", piece.nBoxId);
        remove.SetLong(":ReqID", piece.nSetId);
        CApiError error;
        if (!ExecuteRetireStatement(remove, error))
            ReportRetireError(error, "RetireStorageStatus");
    }
    const int64_t tNow = Now();
    std::lock_guard<std::mutex> guard(m_Mutex);
    const auto it = m_Map.find(piece);
    // The piece may have been cancelled while it was being moved. Adding an entry here would bring
    // it back into the work list.
    if (it == m_Map.end())
        return;
    if (bDone)
        m_Map.erase(it);
    else
        it->second.tAttempt = tNow;
}

void CRetireStorageTable::Progress(const RetireStorageRequest& piece, int64_t nFolders, int64_t nBytes)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const auto it = m_Map.find(piece);
    if (it == m_Map.end())
        return;
    // The values replace the earlier ones and are not added to them, so the caller passes running
    // totals, not increments.
    it->second.nFolders = nFolders;
    it->second.nBytes = nBytes;
}

void CRetireStorageTable::Invalidate()
{
    m_bStale = true;
}

void CRetireStorageTable::List(RetireStorageMap& out)
{
    out.clear();
    CApiError error;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (EnsureLoaded(error)) {
            // The caller gets its own copy, made under the lock, and can walk it while other
            // threads change the work list.
            out = m_Map;
            return;
        }
    }
    ReportRetireError(error, "RetireStorageList");
}
