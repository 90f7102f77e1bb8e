// The library clean-up activity ("CLEANLIB", type 119), which the
// clean-library manager starts once per schedule run with the library lock
// it took from the director (ids -1, -1, -2, read/write, lock type 26).
//
// Run, holding the lock until it ends:
// - marks public_files entries that no lib_files row links to as orphaned
//   (status 2, pub_date now) and orphaned ones that are linked again as
//   active (status 1), in id ranges of at most 10001 ids;
// - deletes the entries orphaned longer than 30 days, at most 10000 chosen
//   at a time in id order: a row goes only while it is still orphaned,
//   expired and unlinked (a link that came after the marking keeps it), and
//   the library file goes only with its row; an entry whose row stays is
//   not chosen again in this run;
// - when qv_config 32 is on, walks every account library and every client
//   library and deletes library entries that link to an entry that is gone
//   (missing while every storage location passes the mount probe); links of
//   kinds that must not occur are reported and kept.
// - when qv_config 32 is on, first checks every lib_files row against its
//   stored file (its directory's file store, else the plain stored file):
//   a row whose file is gone or is no library link is handed to the
//   library worker for removal; a file that cannot be opened or read for
//   another reason is reported and its row kept.  The rows are read in
//   batches whose files several threads open and read at once; each
//   batch's findings are then reported and handed over in row order, so a
//   run hands over exactly what a row-by-row check would, and changes
//   nothing itself (a killed check leaves nothing half done).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "system/chain/systemactivity.h"

class ApiDatabase;
class CApiError;
class CBackupSetLock;

class CCleanLibrary : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 119;
    // The library lock's ids and lock type.
    static constexpr int64_t kLockAccountId = -1;
    static constexpr int64_t kLockClientId = -1;
    static constexpr int64_t kLockSetId = -2;
    static constexpr int32_t kLockType = 26;
    // Seconds an entry stays orphaned before it is deleted (30 days).
    static constexpr int64_t kOrphanExpirySeconds = 2592000;
    // lib_files rows the check reads and checks at a time.
    static constexpr size_t kLibFilesBatchRows = 4096;
    // Threads, the activity's own among them, that read a batch's files.
    static constexpr int kLibFilesReaders = 4;

    // pLock: the library lock, held until Run ends (or, when Run never
    // runs, until the activity goes).
    explicit CCleanLibrary(std::shared_ptr<CBackupSetLock> pLock);

    // Whether the activity still holds its lock.  Any thread.
    bool HoldsLock() const;

    void Run() override;

    // The steps of Run, each on a connection of its own; public for the
    // tests.  tNow: the time the marking stamps and the expiry counts from;
    // nBatchRows: rows checked at a time (at least 1).
    void CheckLibFilesRows(size_t nBatchRows = kLibFilesBatchRows);
    void CleanOrphanedEntries(time_t tNow);
    void CheckLibraryLinks(int64_t nAccountId, int64_t nClientId);

private:
    // Marks one id range; false (the error recorded) when an update failed.
    bool MarkRange(ApiDatabase& database, int64_t nFirst, int64_t nLast, time_t tNow);
    // Deletes one expired entry's row and then its file.
    void DeleteOrphanedEntry(ApiDatabase& database, int64_t nAccountId, int64_t nClientId, int64_t nPubId,
                             double dSize, time_t tExpired);
    // Deletes a library link whose target is gone.
    void DeleteOrphanedLink(const std::string& sPath);
    // Whether the library entry is gone: missing while every location
    // passes the mount probe.  Other failures (recorded) are not "gone".
    bool IsEntryGone(const std::string& sPath);
    // The mount probe, asked once per run; false (recorded) when a
    // location fails it.
    bool LocationsMounted();
    void AddKeyError(int32_t nType, const char* pszKey, const std::string& sPath);

    mutable std::mutex m_Lock; // a leaf: m_pLibraryLock
    std::shared_ptr<CBackupSetLock> m_pLibraryLock;
    std::mutex m_RunMutex;     // Run's body
    int m_nProbe = 0;          // Run's thread: 0 not asked, 1 passed, -1 failed
};

// Takes the library lock through the director (GetQvDirector): account -1,
// client -1, set -2, read/write, lock type 26, the display name of
// "CLEANLIB", activity id -1, no recovery exemption.  False with the
// director's refusal (for example "QVERR_QVSYS_READ_ONLY").
bool LockLibraryForCleaning(std::shared_ptr<CBackupSetLock>& pLock, CApiError& error);
