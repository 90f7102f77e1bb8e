// The director: the one place that coordinates backup-set locks, id sequences
// and the server-wide flags, and that tells the connected operators to
// refresh their views.  GetQvDirector() is the director callers use; on a
// stand-alone server (and on the director node) that is the local director,
// CLocalQvDirector, which keeps everything in this process.
//
// The director sits low in the layers (beside the database interface) so
// that every subsystem can call it.  What it needs of the program above it
// comes through the storage-locked probe (SetStorageLockedProbe) and the
// attached operator listener (IOperatorRefreshTarget).
//
// Locks: CLocalQvDirector::m_Lock is a leaf (nothing else is taken while it
// is held; the operator listener and the storage-locked probe are called
// with no lock of the director held).  CLocalQvDirector::m_SequenceLock is
// held while the sequence store reads or writes (then the database
// connection's own locks are taken under it); nothing of the director is
// taken under it.  The lock table's mutex (backupsetlocks.h) comes before the
// lock priorities' own lock (ILockPriorities), the recovery state's and the
// database's locks; no other lock of the director is taken under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"
#include "qvsystem/director/backupsetlocks.h"

// Whether an administrator has locked the storage.  The program installs
// its storage lock's flag once at start-up, before any thread asks the
// director (InstallServerHooks); null, the default, reads as not locked.
// The probe must return promptly and must not call the director.
using StorageLockedProbe = bool (*)();
void SetStorageLockedProbe(StorageLockedProbe pfnProbe);

// Where the director's refresh notices go: the node's operator listener.
class IOperatorRefreshTarget {
public:
    virtual ~IOperatorRefreshTarget() = default;
    // Posts one tree-refresh notice to every connected operator console and
    // returns without awaiting answers; texts may be null (sent empty).
    // Called with no lock of the director held, on any thread.
    virtual void SendTreeRefresh(int32_t nKind, int32_t nFirstNumber, int32_t nSecondNumber,
                                 const char* pszFirstText, const char* pszSecondText) = 0;
};

// Where the local director keeps the id sequences that outlive the process
// (kinds 1 to 4, CQvDirector::IsStoredSequence).  Called under the
// director's sequence lock, one call at a time.
class ISysIdStore {
public:
    virtual ~ISysIdStore() = default;
    // Reads the stored value of every stored kind into values (a stored
    // value below 0 reads as 0; with no stored row nothing is added).  False
    // when the values cannot be read; values is then unchanged.
    virtual bool Load(std::map<int32_t, int64_t>& values) = 0;
    // Stores the value of one stored kind; false when it was not written.
    virtual bool Save(int32_t nKind, int64_t nValue) = 0;
};

// What the director decides conflicting lock requests by: the priority of a
// lock type for a client at this moment, from the operators' weekly lock
// schedules.  The server attaches its lock-schedule cache at start-up
// (InstallServerHooks, CLocalQvDirector::AttachLockPriorities).
class ILockPriorities {
public:
    virtual ~ILockPriorities() = default;
    // The priority of the lock type for the client now; never fails (the
    // built-in default of the type when nothing else is known).  May read
    // the database; takes no lock of the director.
    virtual int32_t GetLockPriority(int64_t nClientId, int32_t nLockType) = 0;
    // Forgets what was read, so that the next GetLockPriority reads the
    // schedules again.
    virtual void Invalidate() = 0;
};

class CQvDirector {
public:
    // Id sequences (getNextSysID and friends).
    static constexpr int32_t kAccountIds = 1;
    static constexpr int32_t kBoxIds = 2;
    static constexpr int32_t kPublicFileIds = 3;
    static constexpr int32_t kLocationIds = 4;
    static constexpr int32_t kActivityIds = 8;   // activities, client and group connections
    static constexpr int32_t kLockIds = 100;     // grants of backup-set locks

    // Whether the sequence of this kind outlives the process (account, box,
    // public-file and location ids); the others live in memory only.
    static constexpr bool IsStoredSequence(int32_t nKind)
    {
        return nKind >= kAccountIds && nKind <= kLocationIds;
    }

    // Director status words.
    static constexpr int32_t kStatusReady = 0;
    static constexpr int32_t kStatusShutDown = 3;

    virtual ~CQvDirector() = default;

    // Backup-set locks and persistent locks (backupsetlocks.h).
    //
    // Takes a backup-set lock over the ids (0 a wildcard, negative ids the
    // system's own) with the mode (kLockModeReadOnly, kLockModeReadWrite,
    // kLockModeGeneric) and lock type, for the activity of that name (its id
    // when it exists, else -1; SetActivityOwnership names it later).  True:
    // granted, pLock set; its entry lasts until the last owner of pLock lets
    // go or UnlockBackupSet.  Refusals (false, pLock null unless the wait
    // timed out, the table unchanged):
    //   "QVERR_QVSYS_READ_ONLY"  read/write on a read-only server (first);
    //   "RODOZIRIZ_BSET_NOT_SYNC_ERR"  the set is under recovery (not with
    //       bIgnoreRecovery);
    //   "ACCESS_DENIED_LOCKED_ERR" + its message  a persistent lock covers a
    //       read/write request (not with bIgnoreRecovery and account 0);
    //   "QVERR_INVALID_BSLOCK_REQUEST"  ids and lock type all 0;
    //   "RODOZIRIZ_ACCESS_REVOKED_ERR" + holder + the covering locks  a
    //       conflicting lock of an equal or smaller priority number;
    //   "QVERR_CANNOT_RESOLVE_LOCK" + holder + locks  a conflicting lock that
    //       waits itself;
    //   "QVERR_LOCK_TIMEOUT" + locks  displaced holders (conflicting locks of
    //       a larger priority number, whose activities are asked to stop)
    //       did not let go within 300 seconds.
    // Blocks while displaced holders end.
    virtual bool LockBackupSet(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode,
                               int32_t nLockType, const std::string& sActivityName,
                               std::shared_ptr<CBackupSetLock>& pLock, CApiError& error,
                               int64_t nActivityId = -1, bool bIgnoreRecovery = false) = 0;
    // Removes the lock with that unique id and wakes the waiting requests;
    // an id that is not held changes nothing.
    virtual void UnlockBackupSet(int64_t nLockId) = 0;
    // Records the activity that holds the lock; null or unknown: nothing.
    virtual void SetActivityOwnership(int64_t nActivityId, const std::shared_ptr<CBackupSetLock>& pLock) = 0;
    // Adds a persistent lock of that type over the ids, refusing read/write
    // backup-set locks it covers until PersistentUnlock.  Conflicting
    // read/write locks of a larger priority number (of nLockType) are
    // displaced as LockBackupSet does; false with "ACCESS_DENIED_LOCKED_ERR"
    // for one of an equal or smaller number or for a persistent lock of the
    // same ids and type, "RODOZIRIZ_BSET_NOT_SYNC_ERR" for a set under
    // recovery (state 5 accepted with bRecoveryTolerant), the database error
    // when it cannot be stored, "QVERR_LOCK_TIMEOUT" (lock removed again).
    virtual bool PersistentLock(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nPersistentType,
                                int32_t nLockType, const std::string& sMessage, CApiError& error,
                                bool bRecoveryTolerant) = 0;
    // Removes the persistent lock of exactly these ids and type.
    virtual void PersistentUnlock(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nPersistentType) = 0;
    // True unless the persistent lock of exactly these ids and type is
    // marked invalid ("QVERR_INVALID_PERSISTENT_LOCK") or the locks cannot
    // be read (their error); always true while no recovery is under way.
    virtual bool IsPersistentLockValid(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                       int32_t nPersistentType, CApiError& error) = 0;
    // Sets the status of the persistent locks the ids select (account 0:
    // all; client 0: the account's; set 0: the client's); nothing while no
    // recovery is under way.
    virtual void setPersistentLockStatus(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                         int32_t nStatus) = 0;
    // Appends the persistent locks, then the backup-set locks, for display.
    virtual void GetLockList(std::vector<LockListItem>& out) = 0;
    // Whether system activities may run (true until switched off).
    virtual bool getSystemActivitiesEnabled() = 0;
    virtual void setSystemActivitiesEnabled(bool bEnabled) = 0;
    // Whether activities of any type may start (true until switched off);
    // the activity manager refuses every start while it is false.  A
    // different flag from getSystemActivitiesEnabled.
    virtual bool getSystemActivitiesState() = 0;
    virtual void setSystemActivitiesState(bool bEnabled) = 0;
    // Recomputes this node's share of the archiving bandwidth from the
    // archiving activities of the cluster; nothing outside a cluster, which
    // is every node until the cluster join exists.
    virtual void GetZekBandwidthPercentage() = 0;
    // The storage-locked flag.
    virtual bool isStorageLocked() = 0;
    // Tells every connected operator console to refresh its view (texts may
    // be null); nothing happens without an operator listener.
    virtual void ForceOperatorRefresh(int32_t nKind, int32_t nFirstNumber, int32_t nSecondNumber,
                                      const char* pszFirstText, const char* pszSecondText) = 0;
    // Start-up and end of the director's state: Initialize sets the status
    // to ready and invalidates the lock priorities, Shutdown sets
    // kStatusShutDown; both empty the backup-set lock table and make the
    // next lock call load the persistent locks again.  With a sequence store, Initialize makes the next
    // sequence call read the stored values again and Shutdown writes every
    // stored sequence back first.
    virtual bool Initialize() = 0;
    virtual void Shutdown() = 0;
    virtual int32_t getDirectorStatus() = 0;
    // Status := kStatusReady.
    virtual void ResetDirectorStatus() = 0;
    // The next value of the sequence: incremented, restarting at 1 after
    // 2147483647.  A sequence never set starts at 1.  For a stored kind
    // (IsStoredSequence) with a sequence store, the first call after
    // Initialize reads the stored values (a stored value above the one in
    // memory wins, a lower one never lowers it), and the new value is
    // written to the store before it is returned.
    virtual int32_t getNextSysID(int32_t nKind) = 0;
    // The current value (0 for a sequence never used); reads the store as
    // getNextSysID does.
    virtual int32_t getSysID(int32_t nKind) = 0;
    // Makes nValue the current value unconditionally (the next id is
    // nValue + 1); reads the store first and writes the value to it as
    // getNextSysID does.
    virtual void setSysID(int32_t nKind, int32_t nValue) = 0;
    // Records the storage's largest stored size, in bytes.
    virtual void setMaxStoredSize(int64_t nBytes) = 0;
    virtual int64_t getMaxStoredSize() = 0;
    // Stores the external addresses of the node (the text as the
    // configuration's external address holds it, possibly a
    // comma-separated list), replacing what that node stored before.
    virtual void getExternalIpAddrs(const std::string& sAddresses, int64_t nNodeId) = 0;
    // Drops the director's cache of customers and the lock priorities, so
    // the next look-up of either reads the database.
    virtual void InvalidateInternalCustomerList() = 0;
    // Reloads the director's list of backup-set sizes.
    virtual void UpdateBackupSize() = 0;
};

class CLocalQvDirector : public CQvDirector {
public:
    CLocalQvDirector();

    bool LockBackupSet(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode, int32_t nLockType,
                       const std::string& sActivityName, std::shared_ptr<CBackupSetLock>& pLock, CApiError& error,
                       int64_t nActivityId = -1, bool bIgnoreRecovery = false) override;
    void UnlockBackupSet(int64_t nLockId) override;
    void SetActivityOwnership(int64_t nActivityId, const std::shared_ptr<CBackupSetLock>& pLock) override;
    bool PersistentLock(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nPersistentType,
                        int32_t nLockType, const std::string& sMessage, CApiError& error,
                        bool bRecoveryTolerant) override;
    void PersistentUnlock(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nPersistentType) override;
    bool IsPersistentLockValid(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nPersistentType,
                               CApiError& error) override;
    void setPersistentLockStatus(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nStatus) override;
    void GetLockList(std::vector<LockListItem>& out) override;
    // The lock table (recovery state, holder activities, persistent-lock
    // store and clock are attached there; see backupsetlocks.h).
    CBackupSetLockTable& LockTable() { return *m_pLocks; }
    bool getSystemActivitiesEnabled() override;
    void setSystemActivitiesEnabled(bool bEnabled) override;
    bool getSystemActivitiesState() override;
    void setSystemActivitiesState(bool bEnabled) override;
    // Counted only (ZekBandwidthRecomputations): no node is in a cluster yet.
    void GetZekBandwidthPercentage() override;
    int64_t ZekBandwidthRecomputations();
    // The installed storage-locked probe (false without one): on this node
    // the director's and the storage's lock are one.
    bool isStorageLocked() override;
    // SendTreeRefresh of the attached operator listener.
    void ForceOperatorRefresh(int32_t nKind, int32_t nFirstNumber, int32_t nSecondNumber,
                              const char* pszFirstText, const char* pszSecondText) override;
    bool Initialize() override;
    void Shutdown() override;
    int32_t getDirectorStatus() override;
    void ResetDirectorStatus() override;
    int32_t getNextSysID(int32_t nKind) override;
    int32_t getSysID(int32_t nKind) override;
    void setSysID(int32_t nKind, int32_t nValue) override;
    void setMaxStoredSize(int64_t nBytes) override;
    int64_t getMaxStoredSize() override;
    void getExternalIpAddrs(const std::string& sAddresses, int64_t nNodeId) override;
    // This director keeps no customer cache and no backup-set size list
    // yet: both calls are counted (the counts below); the first also
    // invalidates the attached lock priorities.
    void InvalidateInternalCustomerList() override;
    void UpdateBackupSize() override;
    int64_t CustomerListInvalidations();
    int64_t BackupSizeUpdates();
    // The external addresses stored by getExternalIpAddrs, by node id.
    std::map<int64_t, std::string> GetExternalAddresses();

    // The node's operator listener, which receives the tree-refresh
    // notices: attached by the thread that runs it once it exists, detached
    // (only if it is still the attached one) before that thread lets go of
    // it.  The director keeps a reference while a notice is being sent.
    void AttachOperatorListener(std::shared_ptr<IOperatorRefreshTarget> pListener);
    void DetachOperatorListener(const IOperatorRefreshTarget* pListener);
    // Whether an operator listener is attached now.
    bool HasOperatorListener();

    // Attaches the lock priorities the director asks and invalidates (null:
    // none, the default).  Attached once at start-up, before the threads
    // that use the director start; the object must outlive every later call
    // of the director.
    void AttachLockPriorities(ILockPriorities* pPriorities);   // also the lock table's
    ILockPriorities* GetLockPriorities() const { return m_pLockPriorities.load(); }

    // Installs the store of the stored sequences (null: every sequence in
    // memory only, the default); the next sequence call reads it.  A store
    // that fails to read or write leaves the values in memory as they are
    // (a failed read is not retried before the next Initialize).
    void SetSequenceStore(std::shared_ptr<ISysIdStore> pStore);

private:
    // Invalidate of the attached lock priorities, if any.
    void InvalidateLockPriorities();

    const std::shared_ptr<CBackupSetLockTable> m_pLocks;
    std::atomic<ILockPriorities*> m_pLockPriorities{nullptr};

    // Reads the store once after Initialize or SetSequenceStore; under
    // m_SequenceLock.
    void LoadStoredSequences();
    // Writes a stored kind's value; under m_SequenceLock.
    void SaveStoredSequence(int32_t nKind, int32_t nValue);

    std::mutex m_SequenceLock;   // the three members below
    std::map<int32_t, int32_t> m_Sequences;
    std::shared_ptr<ISysIdStore> m_pSequenceStore;
    bool m_bSequencesLoaded = false;

    std::mutex m_Lock;   // everything below
    std::shared_ptr<IOperatorRefreshTarget> m_pOperatorListener;
    bool m_bSystemActivitiesEnabled = true;
    bool m_bSystemActivitiesState = true;
    int64_t m_nZekBandwidthRecomputations = 0;
    int32_t m_nStatus = kStatusReady;
    int64_t m_nMaxStoredSize = 0;
    int64_t m_nCustomerListInvalidations = 0;
    int64_t m_nBackupSizeUpdates = 0;
    std::map<int64_t, std::string> m_ExternalAddresses;
};

// The process's local director.
extern CLocalQvDirector g_LocalQvDirector;

// The director this node uses: the local director.
CQvDirector& GetQvDirector();
