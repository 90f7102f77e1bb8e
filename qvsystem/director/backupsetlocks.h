// The director's backup-set locks and persistent locks.
//
// A backup-set lock names the account, client and backup set it covers (0 a
// wildcard at every level; negative ids are the system's own locks, which
// match only themselves or 0), how it reaches them (read only, read/write or
// a generic activity lock), the lock type that gives its priority and the
// activity that holds it.  A request that conflicts with a granted lock of a
// larger priority number displaces it: the holding activity is asked to stop
// and the requester waits until the old lock is gone.  A conflicting lock of
// an equal or smaller number, or one that still waits itself, refuses it.
//
// A persistent lock is a row of table persistent_locks that refuses every
// read/write backup-set lock it covers until it is removed; the table keeps
// a copy in memory, loaded on first use (see persistentlockstore.h for the
// rows and the load rules).
//
// Locks: m_Mutex guards both tables and the loaded flag.  Taken under it: the
// lock priorities' own lock (GetLockPriority), the recovery state's lock and
// the database's locks (persistent-lock rows are read and written under it).
// The holders of displaced locks are asked to stop with no lock held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"

class ILockPriorities;

// Access modes of a backup-set lock.
constexpr int32_t kLockModeReadOnly = 1;
constexpr int32_t kLockModeReadWrite = 2;
constexpr int32_t kLockModeGeneric = 3;

// Persistent lock types the loader keeps: a general lock, one that lasts
// while the set has a media-export request (cdrequests) and one that lasts
// while it has an archiving request (archive_request).
constexpr int32_t kPersistentLockGeneral = 1;
constexpr int32_t kPersistentLockMediaRequest = 2;
constexpr int32_t kPersistentLockArchiveRequest = 7;

// The ids a lock or a request names.
struct LockIds {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetId = 0;
};

// Whether two id triples overlap: accounts and clients each equal or one of
// them 0; sets equal or one of them 0, and not compared at all when the
// accounts differ (one of them then being 0).
bool LockIdsOverlap(const LockIds& first, const LockIds& second);

// One entry of the backup-set lock table.
struct BSLockEntry {
    LockIds ids;
    int32_t nMode = 0;
    bool bComplete = false;      // granted; false while it waits for displaced locks
    int64_t nUniqueID = 0;       // the grant's id (director sequence 100)
    int32_t nLockType = 0;
    int64_t nActivityId = -1;    // the holding activity; -1 until known
    std::string sName;           // the holder's activity name
};

// Whether the two locks conflict: they overlap and either mode is
// read/write, or both are generic activity locks.
bool LocksConflict(const BSLockEntry& request, const BSLockEntry& entry);

// The entry as error texts show it ("Lock:<name>,Account:..,nMode:..)").
std::string LockEntryText(const BSLockEntry& entry);

// One persistent lock in memory.
struct PersistentLockEntry {
    LockIds ids;
    int32_t nType = 0;     // persistent lock type
    int32_t nStatus = 0;   // 0 valid; any other value marked invalid by recovery work
    std::string sMessage;  // shown in refusals
};

// One line of the lock list the operators see.
struct LockListItem {
    int64_t nUniqueId = 0;   // 0 for a persistent lock
    LockIds ids;
    std::string sKind;
    std::string sDetail;
};

// The disaster-recovery state the locks respect.  The server attaches its
// recovery manager at start-up; without one no recovery is under way.
class ILockRecoveryState {
public:
    virtual ~ILockRecoveryState() = default;
    // Whether recovery requests are kept and respected now.
    virtual bool IsRecoveryEnabled() = 0;
    // The state of the set's recovery request; 0 for none (or done).
    virtual int32_t GetRecoveryState(int64_t nClientId, int64_t nSetId) = 0;
};

// The activities that hold locks.  The server attaches its activity manager
// at start-up; without one nothing is stopped.
class ILockHolderActivities {
public:
    virtual ~ILockHolderActivities() = default;
    // Asks the running activity with that id, unless it is already asked to
    // stop, to stop for a conflict with the requester (its name, or the
    // persistent lock's message, given), and with bRecordConflict records
    // the conflict among its errors (a backup-set lock's displacement does,
    // a persistent lock's does not).  No activity with that id: no effect.
    // Called with no lock of the director held.
    virtual void StopForConflict(int64_t nActivityId, const std::string& sRequesterName, bool bRecordConflict) = 0;
};

// Where the lock table reports the failures no caller is told of (a
// persistent-lock load that failed while a lock was removed, a status that
// was not stored), with the operation's name.  The server installs its
// event log at start-up (InstallServerHooks); null, the default, writes
// them to the system log.  Called with the table's mutex held: it must not
// call the director.
using LockFailureSink = void (*)(const CApiError& error, const char* pszOperation);
void SetLockFailureSink(LockFailureSink pfnSink);

// Reads and writes the rows of persistent_locks.
class IPersistentLockStore;

class CBackupSetLockTable : public std::enable_shared_from_this<CBackupSetLockTable> {
public:
    // The clock the waits for displaced locks are measured by, in seconds.
    using Clock = std::function<int64_t()>;

    // How long a request waits for the locks it displaces.
    static constexpr int64_t kReleaseWaitSeconds = 300;
    // How often a waiting request looks again without being woken.
    static constexpr std::chrono::milliseconds kDefaultRecheck{30000};

    CBackupSetLockTable();
    ~CBackupSetLockTable();
    CBackupSetLockTable(const CBackupSetLockTable&) = delete;
    CBackupSetLockTable& operator=(const CBackupSetLockTable&) = delete;

    // What the table asks; each may be null (defaults: priority 0 for every
    // lock, no recovery, nothing stopped, the persistent locks kept in
    // memory only).  Attached before the threads that use the table start
    // (InstallServerHooks: the lock-schedule cache, an adapter over
    // g_RecoveryManager, CLockHolderActivities over the program's activity
    // manager); the objects must outlive the table's use.
    void AttachPriorities(ILockPriorities* pPriorities) { m_pPriorities.store(pPriorities); }
    void AttachRecoveryState(ILockRecoveryState* pRecovery) { m_pRecovery.store(pRecovery); }
    void AttachHolderActivities(ILockHolderActivities* pHolders) { m_pHolders.store(pHolders); }
    void SetPersistentStore(std::shared_ptr<IPersistentLockStore> pStore);
    // Replaces the clock (empty: the system clock) and the interval between
    // the re-checks of a waiting request; for tests.
    void SetClock(Clock clock, std::chrono::milliseconds recheck);

    // Takes a backup-set lock (see CQvDirector::LockBackupSet); the
    // request's unique id comes from nextId once the read-only switch, the
    // recovery and the persistent locks let it through (a request refused
    // by them uses up no id), else the request's own is kept.  Without
    // bDisplace a conflicting lock the request would displace refuses it as
    // one of its own priority does (CQvDirector::LockBackupSetNow).  The
    // table must be owned by a shared_ptr.
    bool Lock(const BSLockEntry& request, bool bIgnoreRecovery, std::shared_ptr<class CBackupSetLock>& pLock,
              CApiError& error, bool bDisplace = true, const std::function<int64_t()>& nextId = {});
    // Removes the entry with that unique id and wakes the waiters; false
    // (nothing changed, nobody woken) when there is none.
    bool Unlock(int64_t nUniqueID);
    // Stores the activity id in the entry of that unique id.
    void SetActivityOwnership(int64_t nActivityId, int64_t nUniqueID);
    // The persistent locks, then the backup-set locks (see
    // CQvDirector::GetLockList); does not load the persistent locks.
    void GetLockList(std::vector<LockListItem>& out);
    // Empties the backup-set lock table (waiters are woken and find their
    // displaced locks gone) and makes the next use load the persistent
    // locks again.
    void Reset();
    // A copy of the backup-set lock table, in order of creation.
    std::vector<BSLockEntry> Entries();

    // Persistent locks (see CQvDirector).
    bool PersistentLock(const PersistentLockEntry& lock, int32_t nLockType, CApiError& error,
                        bool bRecoveryTolerant);
    bool TestPersistentLock(const PersistentLockEntry& lock, int32_t nLockType, CApiError& error,
                            bool bRecoveryTolerant);
    void PersistentUnlock(const LockIds& ids, int32_t nType);
    bool IsPersistentLockValid(const LockIds& ids, int32_t nType, CApiError& error);
    void SetPersistentLockStatus(const LockIds& ids, int32_t nStatus);
    // A copy of the persistent locks in memory.
    std::vector<PersistentLockEntry> PersistentEntries();

private:
    int64_t Now() const;
    int32_t Priority(int64_t nClientId, int32_t nLockType);
    bool RecoveryEnabled();
    // The recovery refusal of a request whose set is under recovery.
    static void SetRecoveryRefusal(CApiError& error);
    // Loads the persistent locks unless loaded; under m_Mutex.
    bool LoadPersistentLocks(CApiError& error);
    // The refusals of a persistent lock request (see CQvDirector), under
    // m_Mutex (the persistent locks loaded on the way): false with the
    // error; else true with the read/write locks it displaces (with
    // bDisplace; without it they refuse it too).
    bool CheckPersistentRequest(const PersistentLockEntry& request, int32_t nLockType, bool bRecoveryTolerant,
                                bool bDisplace, std::vector<int64_t>& displacedActivities,
                                std::vector<int64_t>& displacedIds, CApiError& error);
    // Steps 5 to 11 of a lock request, entered with m_Mutex held by lock
    // (released while displaced holders are stopped and waited for).
    bool ResolveLockRequest(const BSLockEntry& request, std::shared_ptr<CBackupSetLock>& pLock, CApiError& error,
                            std::unique_lock<std::mutex>& lock, bool bDisplace);
    // Waits until none of the ids is in the table, at most
    // kReleaseWaitSeconds by the clock; false with "QVERR_LOCK_TIMEOUT".
    bool WaitForLocksReleased(const std::vector<int64_t>& ids, CApiError& error);
    // Adds the text of every entry covering the request, last entry first,
    // while the error's text stays within its limit; under m_Mutex.
    void AppendLockTexts(const BSLockEntry& request, CApiError& error);
    void StopHolders(const std::vector<int64_t>& activityIds, const std::string& sRequesterName,
                     bool bRecordConflict);

    std::atomic<ILockPriorities*> m_pPriorities{nullptr};
    std::atomic<ILockRecoveryState*> m_pRecovery{nullptr};
    std::atomic<ILockHolderActivities*> m_pHolders{nullptr};

    std::mutex m_Mutex;   // everything below
    std::condition_variable m_Released;   // notified whenever an entry is removed
    std::vector<BSLockEntry> m_Entries;
    std::vector<PersistentLockEntry> m_Persistent;
    bool m_bPersistentLoaded = false;
    std::shared_ptr<IPersistentLockStore> m_pStore;
    Clock m_Clock;
    std::chrono::milliseconds m_Recheck = kDefaultRecheck;
};

// The handle of one granted backup-set lock, held by shared ownership: the
// lock lasts until the last owner lets go, which removes its entry from the
// table that granted it (as the director's UnlockBackupSet with the id
// does).  An entry removed before (UnlockBackupSet, a time-out, a reset) is
// not looked for again beyond its id, so a later grant is never touched.
// Who frees a lock that another node's director granted: the remote
// director, over the link the lock came by.
class IBackupSetLockIssuer {
public:
    virtual ~IBackupSetLockIssuer() = default;
    // The last holder of the grant let go.  Any thread.
    virtual void ReleaseLock(int64_t nLockId) = 0;
};

class CBackupSetLock {
public:
    CBackupSetLock(int64_t nLockId, std::string sName, std::shared_ptr<CBackupSetLockTable> pTable);
    // A grant of another node's director: releasing it asks the issuer.
    CBackupSetLock(int64_t nLockId, std::string sName, std::shared_ptr<IBackupSetLockIssuer> pIssuer);
    CBackupSetLock(const CBackupSetLock&) = delete;
    CBackupSetLock& operator=(const CBackupSetLock&) = delete;
    ~CBackupSetLock();

    // The unique id of this grant (1 or more).
    int64_t LockId() const { return m_nLockId; }
    // The holder's activity name the lock was requested with.
    const std::string& Name() const { return m_sName; }

private:
    const int64_t m_nLockId;
    const std::string m_sName;
    const std::shared_ptr<CBackupSetLockTable> m_pTable;
    const std::shared_ptr<IBackupSetLockIssuer> m_pIssuer;
};
