// The size accounting store: the stored, protected and native size of every
// backup set and every client of the server.  Activities report changes
// (AddBackupSize and friends of the director); the store applies them in
// memory at once and writes them to qvset_size (one row per set) and
// qvbox_size (one row per client) in batches (UpdateBackupSize, the write
// pass).  One instance, a member of the local director, which forwards
// every size operation to it under the same name.
//
// A record's current size is its size as last written plus its pending
// change.  After a load and after every operation a client's current sizes
// equal the sums of its sets' current sizes.
//
// Loading: the first operation after construction, Shutdown or
// InvalidateInternalCustomerList reads the tables (Load).  While a load
// fails, operations work on the records in memory, and their size changes
// are kept aside as well; the next good load applies them on top of the
// rows it read, so that no change is lost to a database outage (they feed
// billing).  Changes that a failed write pass left pending when the store
// is unloaded are kept aside the same way.
//
// Library sizes (backupsizelib.cpp): a client's library size is the summed
// stored size of the distinct public files its sets use (lib_files); it is
// read from qvbox_size at load, recomputed for one client on request
// (UpdateBoxLibSize) and for all clients, with the public library total, at
// most once an hour on a thread of its own started by the load and the
// write pass.  Shutdown and the destructor wait for that thread.  The write
// pass keeps the maxima and time-weighted averages of qvbox_size
// (TimeWeightedAverage); the storage history (system/sizes/storagehistory.h)
// closes their monthly periods.
//
// Locks: m_Mutex (the store mutex) guards everything but the maximum stored
// size (an atomic) and the library-calculation state (m_LibMutex).  Under
// m_Mutex the store takes m_LibMutex, calls the director's services (the
// daily administration's rescan requests of sets, the healing queue, the
// event log) and uses the database; rescan requests of whole clients are
// made after it is released.  Nothing of the store is taken under them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class ApiDatabase;
class CApiError;

// The three sizes of a set or client, in bytes.
struct BackupSizeRecord {
    int64_t nStored = 0;
    int64_t nProtected = 0;
    int64_t nNative = 0;
};

// One backup set's sizes.
struct SetSizeRecord {
    static constexpr uint32_t kRowExists = 0x1;   // the row is in qvset_size
    static constexpr uint32_t kChanged = 0x2;     // changed since the last write
    static constexpr uint32_t kRemove = 0x4;      // the row goes at the next write

    uint32_t nFlags = 0;
    int64_t nStored = 0;       // as last written
    int64_t nProtected = 0;    // as last written
    int64_t nNative = 0;       // read at load, set by the native SetBackupSize; never written
    int64_t nPendingStored = 0;
    int64_t nPendingProtected = 0;

    int64_t CurrentStored() const { return nStored + nPendingStored; }
    int64_t CurrentProtected() const { return nProtected + nPendingProtected; }
};

// One client's totals over its sets.
struct ClientSizeRecord {
    static constexpr uint32_t kRowExists = 0x1;   // the row is in qvbox_size
    static constexpr uint32_t kChanged = 0x2;     // changed since the last write

    uint32_t nFlags = 0;
    int64_t nStored = 0;       // as last written
    int64_t nProtected = 0;    // as last written
    int64_t nNative = 0;       // the sum of its sets' native sizes
    int64_t nPendingStored = 0;
    int64_t nPendingProtected = 0;

    int64_t CurrentStored() const { return nStored + nPendingStored; }
    int64_t CurrentProtected() const { return nProtected + nPendingProtected; }
};

// The averaging rule of the client rows: the average over the period from
// nStart to nNow, given the previous average dAverage over nStart to
// nLastUpdate, the value dHeld held since nLastUpdate and the new value
// dNew.  Up to 300 seconds since the last update count as a straight line
// from the held to the new value; a longer gap holds the old value until
// 150 seconds before now.  A clock before the period start gives dNew, one
// at or before the last update (or a last update before the period) gives
// dAverage unchanged.
double TimeWeightedAverage(int64_t nStart, int64_t nLastUpdate, int64_t nNow, double dHeld, double dNew,
                           double dAverage);

class BackupSize {
public:
    static constexpr int64_t kInitialMaxStoredSize = int64_t{1} << 50;
    static constexpr int64_t kSmallestMaxStoredSize = int64_t{1} << 40;
    static constexpr int64_t kMaxProtectedSize = int64_t{1} << 52;
    // The daily administration's mode and flag of a size rescan.
    static constexpr int kRescanMode = 6;
    static constexpr int64_t kRescanFlag = 0x40000;

    BackupSize() = default;
    // Waits until no library calculation runs.
    ~BackupSize();
    BackupSize(const BackupSize&) = delete;
    BackupSize& operator=(const BackupSize&) = delete;

    // Size changes of one set (box_id, req_id >= 0; a negative change is
    // allowed within the limits): the set's and the client's pending
    // changes move by them (records made as needed).  Sizes outside the
    // limits change nothing and ask for a rescan of the set (logged when the
    // request is new).  pszFile and nLine name the reporter.
    void AddBackupSize(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected, const char* pszFile,
                       int nLine);
    void SubBackupSize(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected, const char* pszFile,
                       int nLine);
    // Sets one set's stored and protected size (no negatives), keeps its
    // client's totals the sums of its sets, then writes (UpdateBackupSize).
    void SetBackupSize(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected, const char* pszFile,
                       int nLine);
    // The native form: the set's native size (not checked, not written); the
    // client's native size becomes the sum of its sets' and is written with
    // the client's next row.
    void SetBackupSize(int64_t nBoxId, int64_t nReqId, int64_t nNative);
    // Zeroes every size of the client and marks its sets' rows for removal
    // (library size 0 too), then writes (UpdateBackupSize).
    void DelBackupSize(int64_t nBoxId);

    // The current stored sizes of all clients plus the public library total.
    int64_t GetStoredSize();
    // GetStoredSize with the summed protected and native sizes; returns the
    // stored one.
    int64_t GetSizeInfo(int64_t& nStored, int64_t& nProtected, int64_t& nNative);
    // A client's stored size (with its library size), protected and native
    // size; all 0 for a client without a record.
    void GetBoxSize(int64_t nBoxId, int64_t& nStored, int64_t& nProtected, int64_t& nNative);
    // One set's current stored, protected and native size; 0 without a record.
    int64_t GetSetQVSize(int64_t nBoxId, int64_t nReqId);
    int64_t GetSetProtSize(int64_t nBoxId, int64_t nReqId);
    int64_t GetSetNativeSize(int64_t nBoxId, int64_t nReqId);

    // The write pass: the changed set and client rows go to the tables and
    // their pending changes become "as last written".  Nothing at all on an
    // unloaded store.  True.
    bool UpdateBackupSize();
    // Recomputes one client's library size (its record is marked changed
    // when the size moved; the next write pass writes it).  False with the
    // database's error when the query failed.  Nothing is loaded or written.
    bool UpdateBoxLibSize(int64_t nBoxId, CApiError& error);
    // Returns once no full library calculation runs.
    void WaitForLibSizeCalculation();
    // A test's hook: called on the calculation's thread once its running
    // mark is set, before its first query (a gate holds it running).  Set
    // before the store is used; null for none.
    using LibCalculationHook = void (*)(void* pContext);
    void SetLibCalculationHook(LibCalculationHook pfnHook, void* pContext)
    {
        m_pfnLibHook = pfnHook;
        m_pLibHookContext = pContext;
    }
    // The stored-size limit of one set: the size given, at least 2^40
    // bytes (a smaller or negative size sets 2^40); a larger stored size is
    // refused ("QVERR_INVALID_BACKUP_SIZE").  No mutex, no load: readers see
    // the old or the new limit.
    void SetMaxStoredSize(int64_t nBytes);
    int64_t GetMaxStoredSize() const { return m_nMaxStoredSize.load(); }

    // The records a statement of the write pass carries at most (set rows,
    // client rows): kWriteBatchRows unless a test lowers it (at least 1).
    static constexpr size_t kWriteBatchRows = 1000;
    void SetWriteBatchRows(size_t nRows);

    // Forgets every client and set record (library sizes stay) and loads.
    void Initialize();
    // Writes (UpdateBackupSize), then unloads: the next operation reads the
    // tables again.  Shutdown also waits for a running library calculation.
    void Shutdown();
    void InvalidateInternalCustomerList();
    bool IsLoaded();

    // The clock of the client rows' update times (seconds since 1970; the
    // system clock unless a test sets one before the store is used).
    using Clock = int64_t (*)();
    void SetClock(Clock pfnNow) { m_pfnNow = pfnNow; }
    int64_t Now() const;

    // The size-cookie bookkeeping (sizecookie.h).  Whether the set has a
    // record not marked for removal; its current sizes into out when so.
    bool FindSet(int64_t nBoxId, int64_t nReqId, BackupSizeRecord& out);
    // Remembers the time and stored size of the cookie last issued for a set
    // that has a record; nothing for another set.
    void RecordCookie(int64_t nBoxId, int64_t nReqId, int64_t nTime, int64_t nStored);
    // That cookie's time and stored size (0 and 0 before any, or for a set
    // without a record).
    std::pair<int64_t, int64_t> GetCookie(int64_t nBoxId, int64_t nReqId);
    // The out-of-step mark of a set with a record whose size fell below its
    // cookie's: every later check of the set fails until a new cookie is
    // issued for it (RecordCookie clears the mark), since the client has
    // not seen the set's sizes since.  Nothing for a set without a record;
    // the mark goes with the set's record.
    void MarkOutOfStep(int64_t nBoxId, int64_t nReqId);
    bool IsOutOfStep(int64_t nBoxId, int64_t nReqId);

    // Validation: box_id and req_id >= 0, 0 <= stored <= the maximum stored
    // size, 0 <= protected <= the maximum protected size (with
    // bNegativesAllowed a negative size counts by its magnitude).  False with
    // "QVERR_INVALID_BACKUP_SIZE" and the checkpoint of pszFile and nLine in
    // error.
    bool CheckSizes(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected, const char* pszFile,
                    int nLine, CApiError& error, bool bNegativesAllowed) const;

private:
    using SetKey = std::pair<int64_t, int64_t>;   // box_id, req_id

    // A size change made while the store could not load, kept for the next
    // good load: deltas, or (bAbsolute) the sizes to set.
    struct CarriedChange {
        bool bAbsolute = false;
        int64_t nStored = 0;
        int64_t nProtected = 0;
    };

    // ---- under m_Mutex ----
    // Reads the tables unless loaded; whether the store is loaded after.
    bool Load();
    // The load's steps on the connection (backupsizeload.cpp).
    bool ReadSetRows(ApiDatabase& database, std::map<SetKey, SetSizeRecord>& sets);
    void FixSetSizes(ApiDatabase& database, std::map<SetKey, SetSizeRecord>& sets);
    bool ReadClientRows(ApiDatabase& database, const std::map<SetKey, SetSizeRecord>& sets,
                        std::map<int64_t, ClientSizeRecord>& clients, std::map<int64_t, int64_t>& libSizes,
                        std::vector<int64_t>& differing);
    void RewriteClientRows(ApiDatabase& database, const std::vector<int64_t>& differing);
    void ApplyRegistration(ApiDatabase& database, const std::set<int64_t>& registered);
    // Applies and forgets the changes kept while the store could not load.
    void ApplyCarriedChanges();
    // Keeps a change made while unloaded (CarriedChange).
    void CarryDelta(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected);
    void CarrySizes(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected);
    void CarryDeletion(int64_t nBoxId);
    // Unloads; the pending changes of records a write left behind are kept
    // for the next load.
    void Unload();

    // The records' changes (records made as needed).
    void ApplyDelta(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected);
    void ApplySizes(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected);
    void MarkClientDeleted(int64_t nBoxId);
    // The client's native size := the sum of its sets' native sizes.
    void SumNative(int64_t nBoxId);
    int64_t& LibSizeOf(int64_t nBoxId) { return m_LibSizes[nBoxId]; }

    // A record the write pass writes, and whether it was written.
    struct SetWrite {
        int64_t nBoxId;
        int64_t nReqId;
        SetSizeRecord* pRecord;
        bool bActive;
        bool bWritten = false;
    };
    struct ClientWrite {
        int64_t nBoxId;
        ClientSizeRecord* pRecord;
        bool bWritten = false;
    };
    // The write pass's row writers (backupsizewrite.cpp); true on success,
    // the record then folded.  A failure is logged; the record stays.
    bool WriteSetRow(ApiDatabase& database, int64_t nBoxId, int64_t nReqId, SetSizeRecord& record, bool bActive);
    bool WriteClientRow(ApiDatabase& database, int64_t nBoxId, ClientSizeRecord& record);
    // The same for a batch of records (the one-record forms are batches of
    // one): a statement per kind of write for the whole batch (the set
    // rows' changes, removals, rows written whole), so each record is
    // written or not with the others of its statement; the written ones are
    // folded.  The client rows of a batch are read and written in one
    // transaction: all of them or none.
    void WriteSetRows(ApiDatabase& database, std::vector<SetWrite>& batch);
    void WriteClientRows(ApiDatabase& database, std::vector<ClientWrite>& batch);
    // Their statements inside the open transaction; nothing is folded.
    bool WriteClientRowsLocked(ApiDatabase& database, std::vector<ClientWrite>& batch);
    // Starts the full library calculation when the last one began or ended
    // an hour ago or more (under m_Mutex; takes m_LibMutex).
    void StartLibSizeCalculation();
    // The full calculation (its thread): m_Mutex only while it applies
    // what it read, never with m_LibMutex.
    void DoCalculateLibSize();

    // ---- any lock ----
    // Asks the daily administration for a size rescan of the set (req 0: the
    // whole client); whether the request is new.  Logs error when it is new
    // and bLogWhenNew.
    static bool RequestRescan(int64_t nBoxId, int64_t nReqId, const CApiError& error, bool bLogWhenNew);
    // Writes the error to the event log (the director's services).
    static void LogError(const CApiError& error);
    // The size change after its check: false (and the rescan asked) when
    // invalid.
    bool CheckChange(int64_t nBoxId, int64_t nReqId, int64_t nStored, int64_t nProtected, const char* pszFile,
                     int nLine, bool bNegativesAllowed);

    Clock m_pfnNow = nullptr;
    LibCalculationHook m_pfnLibHook = nullptr;
    void* m_pLibHookContext = nullptr;
    std::mutex m_Mutex;   // the store mutex: the members below to m_PublicLibSize
    bool m_bLoaded = false;
    size_t m_nWriteBatchRows = kWriteBatchRows;
    std::atomic<int64_t> m_nMaxStoredSize{kInitialMaxStoredSize};
    std::map<int64_t, ClientSizeRecord> m_Clients;
    std::map<SetKey, SetSizeRecord> m_Sets;
    std::map<int64_t, int64_t> m_LibSizes;
    int64_t m_nPublicLibSize = 0;
    std::map<SetKey, CarriedChange> m_CarriedSets;
    std::set<int64_t> m_CarriedDeletions;
    std::map<SetKey, std::pair<int64_t, int64_t>> m_Cookies;   // time, stored size
    std::set<SetKey> m_OutOfStep;

    std::mutex m_LibMutex;   // the library-calculation state below
    std::condition_variable m_LibDone;
    int64_t m_nLastLibCalculation = 0;
    bool m_bLibRunning = false;
};
