// The director's work list of storage retirement: the pieces of retired
// storage locations still to be moved (RetireStorageRequest, one folder
// each), the time of each piece's last attempt and its activity's progress.
// It outlives the process in table retire_storage, one row per piece
// (unique on the four ids), read on the first Next or List and then kept in
// step by every change.  Other writers of the table (renumbering an owner
// re-points its rows, deleting one clears them) call Invalidate after their
// commit: the next Next or List reads the table again, and a piece whose
// row is still there keeps its entry (attempt time, progress), so a piece
// being moved is not handed out twice; the entries of rows gone are dropped.
//
// A piece's entry: added (time 0) -> in progress (kInProgress, by Next) ->
// removed (Status done) or waiting (time = now, Status not done) ->
// eligible again kRetryAfterSeconds later.  An entry left in progress by a
// stopped server is read back with time 0, eligible at once.
//
// Database failures: an insert or delete that fails is logged (the
// director services' ReportError with the operation's name) and the map is
// changed all the same, so map and table can differ until the next load; a
// load that fails is logged and leaves the table unloaded: Next answers
// false, List an empty map, and the next call reads again.
//
// Locks: m_Mutex guards the map and the loaded flag; the statements of Add
// run under it, those of Cancel and Status before it is taken.  It is taken
// before the database's locks only; failures are logged after it is left.
// Invalidate takes no lock (an atomic flag), so any caller may.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "qvsystem/director/directorrecords.h"

class ApiDatabase;
class CApiError;

// Inserts the pieces as rows of retire_storage on the connection, up to
// CRetireStorageTable::kRowsPerInsert rows a statement; a row already there
// stays as it is.  The caller holds the transaction.  False with the
// database's error at the first statement that fails.
bool InsertRetireStoragePieces(ApiDatabase& database, const std::vector<RetireStorageRequest>& pieces,
                               CApiError& error);

class CRetireStorageTable {
public:
    // A piece that failed waits this long before it is handed out again.
    static constexpr int64_t kRetryAfterSeconds = 60;
    // Rows per insert statement of Add (all of them in one transaction).
    static constexpr size_t kRowsPerInsert = 5000;

    // clock: seconds since 1970 (null: the system's).
    explicit CRetireStorageTable(std::function<int64_t()> clock = nullptr);

    // Puts the pieces into the table (rows already there stay as they are)
    // and into the map with time 0 and no progress (an existing entry is
    // reset).  The rows go in one transaction; when it fails nothing of it
    // is kept in the table (logged), the map takes the pieces regardless.
    void Add(const std::vector<RetireStorageRequest>& pieces);
    // Deletes every row and entry of the location.
    void Cancel(int64_t nLocationId);
    // The next piece to move, marked in progress: of the entries whose
    // attempt time is 0 or above and more than kRetryAfterSeconds ago, the
    // highest rank (RetireStorageRequest::Rank), then the oldest attempt,
    // then the first in key order.  False (out all zeros) when none is
    // eligible or the table cannot be read.
    bool Next(RetireStorageRequest& out);
    // The end of an attempt: done deletes the row and the entry; not done
    // sets the attempt time to now.  A piece without an entry changes
    // nothing in the map.
    void Status(const RetireStorageRequest& piece, bool bDone);
    // The running activity's counters (folders processed, bytes moved).
    void Progress(const RetireStorageRequest& piece, int64_t nFolders, int64_t nBytes);
    // A copy of the map (read first when needed; empty when it cannot be).
    void List(RetireStorageMap& out);
    // The table changed beneath the map: the next Next or List reads it
    // again, keeping the entries of the rows still there.
    void Invalidate();

private:
    int64_t Now() const;
    // Reads the table unless read already and not invalidated since; an
    // entry whose row is read back is kept as it stands.  Under m_Mutex; a
    // failure goes into error (false) and leaves the read still to do.
    bool EnsureLoaded(CApiError& error);

    const std::function<int64_t()> m_Clock;
    std::mutex m_Mutex;   // the members below
    RetireStorageMap m_Map;
    bool m_bLoaded = false;
    std::atomic<bool> m_bStale{false};   // Invalidate since the last read
};
