// The director: the one place that coordinates backup-set locks, id sequences,
// the server-wide flags, the size store and the system-wide queues, and that
// tells the connected operators to refresh their views.  GetQvDirector() is
// the director callers use; on a stand-alone server (and on the director
// node) that is the local director, CLocalQvDirector, which keeps
// everything in this process; on a leaf node the remote director
// (remotedirector.h).
//
// The director sits low in the layers (beside the database interface) so
// that every subsystem can call it.  What it needs of the program above it
// comes through the storage-locked probe (SetStorageLockedProbe), the
// attached operator listener (IOperatorRefreshTarget), the lock priorities
// (ILockPriorities) and the installed services (directorservices.h).
//
// Locks: CLocalQvDirector::m_Lock is a leaf (nothing else is taken while it
// is held; the operator listener, the storage-locked probe and the lock
// priorities are called with no lock of the director held).  The id
// sequences' mutex (CSysIDAllocator), the storage-group cache's and the
// upgrade manager's mutexes are held while they read or write the database
// (then the database connection's own locks are taken under them); nothing
// of the director is taken under them.  The lock table's mutex
// (backupsetlocks.h) comes before the lock priorities' own lock
// (ILockPriorities), the recovery state's and the database's locks; no
// other lock of the director is taken under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/backupsize.h"
#include "qvsystem/director/clientadmission.h"
#include "qvsystem/director/clientupgrade.h"
#include "qvsystem/director/directorrecords.h"
#include "qvsystem/director/passcodestore.h"
#include "qvsystem/director/replicationqueue.h"
#include "qvsystem/director/retirestoragetable.h"
#include "qvsystem/director/sysidallocator.h"

// Whether an administrator has locked the storage.  The program installs
// its storage lock's flag once at start-up, before any thread asks the
// director (InstallServerHooks); null, the default, reads as not locked.
// The probe must return promptly and must not call the director.
using StorageLockedProbe = bool (*)();
void SetStorageLockedProbe(StorageLockedProbe pfnProbe);

// The set checks of group replication (group/groupsetcheck.h), which the
// local director's ReplicationCheckClient and ReplicationCheckBackupset
// run.  The program installs them once at start-up (InstallServerHooks);
// while a function is null the director reports the client or set in order
// (true) and queues nothing.
struct ReplicationSetChecks {
    bool (*pfnCheckClient)(const std::string& sBoxNumber, CApiError& error, bool bUrgent) = nullptr;
    bool (*pfnCheckBackupset)(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, CApiError& error,
                              bool bUrgent) = nullptr;
};
void SetReplicationSetChecks(const ReplicationSetChecks& checks);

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
    static constexpr int32_t kLockScheduleIds = 23;      // lock_schedule.lock_sched_id
    static constexpr int32_t kLockWindowIds = 24;        // lock_sched_const.lock_sched_const_id
    static constexpr int32_t kDeltaChainConfigIds = 25;  // deltachain_config.deltachain_cfg_id
    static constexpr int32_t kLockIds = 100;     // grants of backup-set locks

    // Whether the sequence of this kind is written to the store at each
    // change (account, box, public-file and location ids); the other stored
    // kinds are written back by Shutdown.
    static constexpr bool IsStoredSequence(int32_t nKind)
    {
        return CSysIDAllocator::IsWrittenThrough(nKind);
    }

    // Director status words: constructed, Initialize done, Shutdown done;
    // ResetDirectorStatus sets kStatusReady.
    static constexpr int32_t kStatusReady = 0;
    static constexpr int32_t kStatusConstructed = 1;
    static constexpr int32_t kStatusInitialized = 2;
    static constexpr int32_t kStatusShutDown = 3;

    // Cluster events the director broadcasts to the other nodes of a
    // cluster (nothing is broadcast on a server outside one).
    static constexpr int32_t kEventConfigReloaded = 6;
    static constexpr int32_t kEventLinkCacheDropped = 9;
    static constexpr int32_t kEventLinkCacheOn = 11;
    static constexpr int32_t kEventLinkCacheOff = 12;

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
    // As LockBackupSet, for a question that must be answered at once: it
    // displaces nobody and waits for nobody, so a conflicting lock of any
    // priority refuses it ("RODOZIRIZ_ACCESS_REVOKED_ERR" + holder + the
    // covering locks).  The remote director's calls cannot carry the
    // difference: there (the default) an ordinary lock is asked for.
    virtual bool LockBackupSetNow(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode,
                                  int32_t nLockType, const std::string& sActivityName,
                                  std::shared_ptr<CBackupSetLock>& pLock, CApiError& error)
    {
        return LockBackupSet(nAccountId, nClientId, nSetId, nMode, nLockType, sActivityName, pLock, error);
    }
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
    // Whether PersistentLock with these arguments would be granted now
    // without displacing anyone: nothing is added, stored or stopped.  Its
    // refusals, except that a covering read/write lock of any priority
    // refuses ("ACCESS_DENIED_LOCKED_ERR" + the holder's name), as one it
    // would displace.  The remote director's calls cannot carry the
    // question: there (the default) the lock is taken and removed at once.
    virtual bool TestPersistentLock(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nPersistentType,
                                    int32_t nLockType, const std::string& sMessage, CApiError& error,
                                    bool bRecoveryTolerant)
    {
        if (!PersistentLock(nAccountId, nClientId, nSetId, nPersistentType, nLockType, sMessage, error,
                            bRecoveryTolerant))
            return false;
        PersistentUnlock(nAccountId, nClientId, nSetId, nPersistentType);
        return true;
    }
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
    // archiving activities of the cluster; nothing outside a cluster.
    virtual void GetZekBandwidthPercentage() = 0;
    // Divides a replication group's bandwidth limit among the cluster's
    // nodes by their replication sends to it; nothing off a cluster (and on
    // a director that cannot do it).
    virtual void CalculateQvSysGroupBandwidth(int32_t /*nGroupId*/) {}
    // The storage-locked flag.
    virtual bool isStorageLocked() = 0;
    // Tells every connected operator console to refresh its view (texts may
    // be null); nothing happens without an operator listener.
    virtual void ForceOperatorRefresh(int32_t nKind, int32_t nFirstNumber, int32_t nSecondNumber,
                                      const char* pszFirstText, const char* pszSecondText) = 0;
    // Start-up and end of the director's state: Initialize sets the status
    // to Initialized and invalidates the lock priorities, the storage-group
    // cache and the upgrade settings; Shutdown sets kStatusShutDown; both
    // empty the backup-set lock table and make the next lock call load the
    // persistent locks again.  With a sequence store, Initialize makes the
    // next sequence call read the stored values again and Shutdown writes
    // every stored sequence back first.
    virtual bool Initialize() = 0;
    virtual void Shutdown() = 0;
    virtual int32_t getDirectorStatus() = 0;
    // Status := kStatusReady.
    virtual void ResetDirectorStatus() = 0;
    // The next value of the sequence, 1 to 2147483647; a sequence never set
    // starts at 1.  A sequence at 2147483647 answers 0 (written to the
    // system log) and stays there.  With a sequence store, the first call
    // after Initialize reads the stored values and the tables' largest keys
    // (a value above the one in memory wins, a lower one never lowers it),
    // and a kind of IsStoredSequence is written to the store before it is
    // returned.  Distinct ids under any number of threads.
    virtual int32_t getNextSysID(int32_t nKind) = 0;
    // The current value (0 for a sequence never used); reads the store as
    // getNextSysID does.
    virtual int32_t getSysID(int32_t nKind) = 0;
    // Makes nValue the current value unconditionally (the next id is
    // nValue + 1); reads the store first and writes the value to it as
    // getNextSysID does.
    virtual void setSysID(int32_t nKind, int32_t nValue) = 0;
    // Raises the sequence to nAtLeast when it stands lower, in one step
    // (concurrent raises never lower it), and answers the value after it;
    // for code that inserts rows with ids it did not draw.  Reads and
    // writes the store as setSysID does.
    virtual int64_t RaiseSysID(int32_t nKind, int64_t nAtLeast) = 0;
    // Whether the tool bit (0 to 31) is set in the client's scrambled tools
    // bytes (clients_tools.tools); false for a bit above 31 (the database
    // not asked), a client without a row and a failed query.
    virtual bool IsClientToolEnabled(int64_t nClientId, int32_t nToolBit) = 0;
    // Whether a client of that upgrade priority may upgrade its software
    // now (ClientUpgradeManager::IsUpgradeAllowed).
    virtual bool IsUpgradeAllowed(int32_t nPriority) = 0;
    // Records the storage's largest stored size, in bytes (getMaxStoredSize
    // answers it); the size store takes it as its limit of a valid stored
    // size, never below 2^40 bytes.
    virtual void setMaxStoredSize(int64_t nBytes) = 0;
    virtual int64_t getMaxStoredSize() = 0;
    // Stores the external addresses of the node (the text as the
    // configuration's external address holds it, possibly a
    // comma-separated list), replacing what that node stored before.
    virtual void getExternalIpAddrs(const std::string& sAddresses, int64_t nNodeId) = 0;
    // Drops the director's cache of customers, the lock priorities, the
    // storage-group cache and the upgrade settings, so the next look-up of
    // each reads the database, and has the storage-retirement work list
    // read again: called after a commit that adds, removes or renumbers an
    // owner, on any node (a leaf forwards it to the director).
    virtual void InvalidateInternalCustomerList() = 0;
    // The size store's write pass (BackupSize::UpdateBackupSize): the
    // changed set and client sizes go to qvset_size and qvbox_size; true.
    virtual bool UpdateBackupSize() = 0;


    // Client admission and login (CClientAdmission, clientadmission.h).
    virtual bool canConnect(const std::string& sClientNumber, const std::string& sAccountNumber,
                            uint32_t nAddress, CApiError& error) = 0;
    virtual bool tryLogin(const SClientLogin& login, SClientLoginResult& result, CApiError& error) = 0;
    virtual bool GetClientBandwidth(const std::string& sClientNumber, const std::string& sAccountNumber,
                          int64_t& nBandwidthLimit, CApiError& error, int32_t& nMultiple) = 0;
    virtual void BoxRegistration(const std::string& sAccountNumber, const std::string& sClientNumber, bool bOpen,
                                 int32_t nOptions, int32_t nMinutes) = 0;

    // ---- sizes, queues and switches, each forwarded to its owner ----
    // The size store (BackupSize, backupsize.h), each operation under its
    // name there.  Size changes of one backup set (client id, set id); the
    // file and line name the reporter.  SetBackupSize and DelBackupSize
    // then write (UpdateBackupSize).
    virtual void AddBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected,
                               const char* pszFile, int nLine) = 0;
    virtual void SubBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected,
                               const char* pszFile, int nLine) = 0;
    virtual void SetBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected,
                               const char* pszFile, int nLine) = 0;
    // The native form: the set's native size.
    virtual void SetBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nNative) = 0;
    // Zeroes the client's sizes and removes its sets' rows.
    virtual void DelBackupSize(int64_t nBoxId) = 0;
    // The stored size of every client plus the public library.
    virtual int64_t GetStoredSize() = 0;
    // GetStoredSize with the summed protected and native sizes; returns the
    // stored one.
    virtual int64_t GetSizeInfo(int64_t& nStored, int64_t& nProtected, int64_t& nNative) = 0;
    // A client's stored (with its library), protected and native size.
    virtual void GetBoxSize(int64_t nBoxId, int64_t& nStored, int64_t& nProtected, int64_t& nNative) = 0;
    // One set's stored, protected and native size (0 for an unknown set);
    // GetSetNativeSize is the native form of GetSetProtSize.  The size store
    // spells the first one GetSetQVSize.
    virtual int64_t GetSetQvSize(int64_t nBoxId, int64_t nSetId) = 0;
    virtual int64_t GetSetProtSize(int64_t nBoxId, int64_t nSetId) = 0;
    virtual int64_t GetSetNativeSize(int64_t nBoxId, int64_t nSetId) = 0;
    // Recomputes a client's library size; false with the error (logged).
    virtual bool UpdateBoxLibSize(int64_t nBoxId, CApiError& error) = 0;
    // True when the version text ("a.b.c.d") differs from this program's
    // own; a text that does not parse counts as different (and is logged).
    // The remote director compares with the director node's version, or
    // with this node's own when bCompareHere is set (a call that does not
    // reach the director answers false, no mismatch); the local director
    // always compares here.
    virtual bool CheckVersion(const std::string& sVersion, bool bCompareHere = false) = 0;
    // The recovery requests (the recovery manager's).
    virtual void setRecoveryStatus(int64_t nBoxId, int64_t nSetId, int32_t nState, bool bCounted) = 0;
    virtual int32_t getRecoveryStatus(int64_t nBoxId, int64_t nSetId) = 0;
    virtual bool NextRecovery(int64_t& nAccountId, int64_t& nBoxId, int64_t& nSetId, std::string& sSetName,
                              int32_t nKind) = 0;
    virtual bool isRecovery() = 0;
    // The daily administration (the administration manager's
    // SelectNextClient, UpdateClientAdminState and AddActivityId on the
    // director's node): the next client or set due into the outputs
    // (unchanged when false; sText the client number; nKind 1 asks within
    // the limit of running administrations), an administration's event,
    // and the id of an activity a leaf started for the director's run.
    virtual bool NextSysAdm(int64_t& nAccountId, int64_t& nBoxId, int64_t& nSetId, int64_t& nOptions,
                            std::string& sText, int32_t nKind) = 0;
    virtual bool updateSysAdmin(int32_t nMode, int64_t nOptions, int64_t nBoxId, int64_t nSetId, bool bCounted) = 0;
    virtual void registerSysAdmin(int64_t nActivityId) = 0;
    // The healing queue: the healing manager's NextHealing, UpdateHealing
    // (events 1 to 5) and NeedHealing with their arguments and results; the
    // local director runs them on this node's manager, false without it.
    virtual bool NextHealing(HealingEntry& entry, uint64_t nFlags, int64_t nActivityId) = 0;
    virtual bool UpdateHealing(HealingEntry& entry, int32_t nEvent, int64_t nActivityId) = 0;
    virtual bool NeedHealing(uint64_t nFlags) = 0;
    // The director's clock: seconds since 1970.
    virtual int64_t getCurrentTime() = 0;
    // The replication queue (replicationqueue.h).  With replication off
    // (configuration id 55) ReplicationNextRequest finds nothing and
    // ReplicationAddBackupset queues nothing.  ReplicationNextRequest
    // (bFlag: restricted to the housekeeping types) takes the next request
    // due on the director's clock.  ReplicationPutRequest queues one
    // request, at the front when urgent.  ReplicationAddBackupset queues,
    // for a shared client, one request per other member of the group:
    // kind 0 (after a backup) a push, 1 (after a deletion) an urgent
    // deletion at the member, 2 (new native sizes) a native-size exchange;
    // other kinds nothing.  ReplicationGetRequests copies the queue, front
    // first (the director only).  ReplicationCheckClient and
    // ReplicationCheckBackupset run the installed set checks
    // (SetReplicationSetChecks; without them: true).
    virtual bool ReplicationCheckClient(const std::string& sBoxNumber, CApiError& error, bool bFlag) = 0;
    virtual bool ReplicationCheckBackupset(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, CApiError& error,
                                           bool bFlag) = 0;
    virtual bool ReplicationNextRequest(ReplicationRequest& out, bool bFlag) = 0;
    virtual void ReplicationPutRequest(const ReplicationRequest& request, bool bUrgent) = 0;
    virtual void ReplicationAddBackupset(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int32_t nKind) = 0;
    virtual void ReplicationGetRequests(std::vector<ReplicationRequest>& out) = 0;
    // The group-replication work list for display: out is replaced by a
    // copy of the replication queue, front first (ReplicationGetRequests;
    // empty on a leaf).
    void GetGroupReplicationList(std::vector<ReplicationRequest>& out)
    {
        out.clear();
        ReplicationGetRequests(out);
    }
    // Reloads the configuration, then tells the other nodes of a cluster
    // (event kEventConfigReloaded with the text).
    virtual void reloadQvConfig(const std::string& sText, CApiError& error) = 0;
    // The extended file system's link cache, here and on every node of a
    // cluster: dropped for a set, switched on, switched off.
    virtual void InvalidateExtRootCache(int64_t nAccountId, int64_t nBoxId, int64_t nSetId) = 0;
    // The same drop under the name the stored-data moves use: after a tree
    // of the ids moved, no node resolves its paths through an old link.
    void ClearLinkCache(int64_t nAccountId, int64_t nBoxId, int64_t nSetId)
    {
        InvalidateExtRootCache(nAccountId, nBoxId, nSetId);
    }
    virtual void EnableExtLinkCache() = 0;
    virtual void DisableExtLinkCache() = 0;
    // The work list of storage retirement (CRetireStorageTable on the
    // director; RetireStorageList there only).  RetireStorageAdd scans the
    // location (IDirectorServices::ScanRetiredLocation, before any lock),
    // clears the link cache on all nodes and adds the pieces found;
    // RetireStorageCancel drops every piece of the location; Next, Status
    // (bOk: the piece moved completely), Progress and List are the table's.
    virtual void RetireStorageAdd(int64_t nLocationId) = 0;
    virtual void RetireStorageCancel(int64_t nLocationId) = 0;
    virtual bool RetireStorageNext(RetireStorageRequest& out) = 0;
    virtual void RetireStorageStatus(const RetireStorageRequest& request, bool bOk) = 0;
    virtual void RetireStorageProgress(const RetireStorageRequest& request, int64_t nDoneCount,
                                       int64_t nDoneBytes) = 0;
    virtual void RetireStorageList(RetireStorageMap& out) = 0;
    // Counts monitored errors into the critical-status watch of the
    // director's node.
    virtual void AddMonitoredErrors(int64_t nCount) = 0;

    // ---- storage quotas and size cookies, checked before a backup starts ----
    // The quota checks (CQuotaChecker, quotacheck.h) over this director's
    // sizes: false at the stop level ("RODOZIRIZ_CUSTOMER_STORAGE_QUOTA_ERR",
    // "RODOZIRIZ_QVCLIENT_STORAGE_QUOTA_ERR") or with the database's error;
    // a notice is sent when due.
    virtual bool CheckCustomerQuota(int64_t nAccountId, CApiError& error) = 0;
    virtual bool CheckClientQuota(int64_t nAccountId, int64_t nClientId, CApiError& error) = 0;
    // The delete lock in force for the client (deletelock.cpp): from the
    // account's delete_lock rows of state 1 (a row without a client counts
    // as client 0): kDeleteLockAccount when one covers the whole account,
    // else kDeleteLockClient when one names the client, else 0.  Fails
    // closed: when the table cannot be read the answer is
    // kDeleteLockAccount (deletions wait) and the failure is logged.  The
    // same on every node: it reads the system database.
    static constexpr int32_t kDeleteLockAccount = 1;
    static constexpr int32_t kDeleteLockClient = 2;
    virtual int32_t CheckDeleteLock(int64_t nAccountId, int64_t nClientId);
    // Stores a leaf's status words with that node's link on the director
    // (IDirectorServices::UpdateLeafStatus); a node without a link: nothing.
    virtual void updateLeafStatus(int64_t nNodeId, const LeafStatusReport& report);
    // The set's size cookie against the size store (CheckBackupSizeCookie,
    // sizecookie.h): false with "RODOZIRIZ_BSET_NOT_SYNC_ERR" and
    // "SYNC Size" when the client's view of the set's size is stale.
    virtual bool CheckSizeCookie(int64_t nClientId, int64_t nSetId, const std::string& sCookie,
                                 CApiError& error) = 0;
    // The set's current size cookie (IssueBackupSizeCookie): empty for a set
    // the size store does not know.
    virtual bool GetSizeCookie(int64_t nClientId, int64_t nSetId, std::string& sCookie, CApiError& error) = 0;

    // ---- two-factor passcodes (passcodestore.h, twofactor.cpp) ----
    // Checks a passcode typed back on the client against the client's list
    // of the administrator's (bAdministrator) or the users' passcodes; with
    // bCheckOnly it marks the passcode instead of consuming a use.  False
    // (error type 0x301) with "QVERR_2FA_NO_PASSCODE_FOR_CLIENT" ({0} the
    // client's number) when that list never held a passcode,
    // "QVERR_2FA_NO_PASSCODE_FOR_CLIENT_USER" ({0} client, {1} user name)
    // when no passcode of the list has this user name and text (the
    // CPasscodeStore::kFailedChecksLimit-th such check in a row drops the
    // list's passcodes), "QVERR_2FA_PASSCODE_EXPIRED" (the passcode is
    // removed) or "QVERR_2FA_PASSCODE_ALREADY_CHECKED".  The passcode goes
    // into no error text and no log.
    virtual bool Validate2FAPasscode(int64_t nClientId, const std::string& sUserName, const std::string& sPasscode,
                                     CApiError& error, bool bAdministrator, bool bCheckOnly) = 0;
    // Mails a new passcode (twofactorservices.h) to the client's
    // administrator (the e-mail address of the client's location) or to the
    // named user of the client (clients_users, stored-secret form) and
    // records it, with max(nUses, 1) uses, in that list once the mail was
    // accepted; sAddress gets the address.  False with
    // "QVERR_ADMIN_EMAIL_ADDR_NOT_FOUND" / "QVERR_USER_EMAIL_ADDR_NOT_FOUND"
    // (0x301) when there is no address, the database's or the coder's
    // error, "QVERR_2FA_MAIL_UNAVAILABLE" without the services, or the mail
    // client's error; then nothing is recorded.  The passcode goes into
    // the mail only.
    virtual bool Request2FAPasscode(int64_t nClientId, const std::string& sUserName, std::string& sAddress,
                                    CApiError& error, bool bAdministrator, int32_t nUses) = 0;
};

class CLocalQvDirector : public CQvDirector {
public:
    CLocalQvDirector();

    bool LockBackupSet(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode, int32_t nLockType,
                       const std::string& sActivityName, std::shared_ptr<CBackupSetLock>& pLock, CApiError& error,
                       int64_t nActivityId = -1, bool bIgnoreRecovery = false) override;
    bool LockBackupSetNow(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode, int32_t nLockType,
                          const std::string& sActivityName, std::shared_ptr<CBackupSetLock>& pLock,
                          CApiError& error) override;
    void UnlockBackupSet(int64_t nLockId) override;
    void SetActivityOwnership(int64_t nActivityId, const std::shared_ptr<CBackupSetLock>& pLock) override;
    bool PersistentLock(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nPersistentType,
                        int32_t nLockType, const std::string& sMessage, CApiError& error,
                        bool bRecoveryTolerant) override;
    bool TestPersistentLock(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nPersistentType,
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
    // On a cluster node, this node's share of the archiving limit from the
    // cluster's archiving activities, and event 14 to the other nodes
    // (bandwidthshares.h); every call is counted (ZekBandwidthRecomputations).
    void GetZekBandwidthPercentage() override;
    // The same for a replication group's limit and its replication sends,
    // with event 15.
    void CalculateQvSysGroupBandwidth(int32_t nGroupId) override;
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
    int64_t RaiseSysID(int32_t nKind, int64_t nAtLeast) override;
    bool IsClientToolEnabled(int64_t nClientId, int32_t nToolBit) override;
    bool IsUpgradeAllowed(int32_t nPriority) override;
    void setMaxStoredSize(int64_t nBytes) override;
    int64_t getMaxStoredSize() override;
    void getExternalIpAddrs(const std::string& sAddresses, int64_t nNodeId) override;
    // Drops the customer cache of the client admission, makes the
    // administration manager, the size store (after its write pass) and the
    // storage-retirement work list read again (the work list keeps the
    // state of the pieces whose rows are still there, so a renumbered or
    // deleted owner's pieces follow its rows), and invalidates the attached
    // lock priorities, the storage-group cache and the upgrade settings;
    // takes no mutex of the director.  Counted (CustomerListInvalidations).
    void InvalidateInternalCustomerList() override;
    bool UpdateBackupSize() override;
    int64_t CustomerListInvalidations();
    // Whether the admission's customer cache is loaded: by the first
    // admission call after InvalidateInternalCustomerList, Initialize or
    // Shutdown, which drop it.
    bool IsCustomerCacheLoaded() { return m_Admission.IsLoaded(); }

    // Sizes, queues and switches (directorforwarding.cpp).
    void AddBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected, const char* pszFile,
                       int nLine) override;
    void SubBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected, const char* pszFile,
                       int nLine) override;
    void SetBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected, const char* pszFile,
                       int nLine) override;
    void SetBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nNative) override;
    void DelBackupSize(int64_t nBoxId) override;
    int64_t GetStoredSize() override;
    int64_t GetSizeInfo(int64_t& nStored, int64_t& nProtected, int64_t& nNative) override;
    void GetBoxSize(int64_t nBoxId, int64_t& nStored, int64_t& nProtected, int64_t& nNative) override;
    int64_t GetSetQvSize(int64_t nBoxId, int64_t nSetId) override;
    int64_t GetSetProtSize(int64_t nBoxId, int64_t nSetId) override;
    int64_t GetSetNativeSize(int64_t nBoxId, int64_t nSetId) override;
    bool UpdateBoxLibSize(int64_t nBoxId, CApiError& error) override;
    // The size store.
    BackupSize& Sizes() { return m_BackupSize; }
    bool CheckVersion(const std::string& sVersion, bool bCompareHere = false) override;
    void setRecoveryStatus(int64_t nBoxId, int64_t nSetId, int32_t nState, bool bCounted) override;
    int32_t getRecoveryStatus(int64_t nBoxId, int64_t nSetId) override;
    bool NextRecovery(int64_t& nAccountId, int64_t& nBoxId, int64_t& nSetId, std::string& sSetName,
                      int32_t nKind) override;
    bool isRecovery() override;
    bool NextSysAdm(int64_t& nAccountId, int64_t& nBoxId, int64_t& nSetId, int64_t& nOptions, std::string& sText,
                    int32_t nKind) override;
    bool updateSysAdmin(int32_t nMode, int64_t nOptions, int64_t nBoxId, int64_t nSetId, bool bCounted) override;
    void registerSysAdmin(int64_t nActivityId) override;
    bool NextHealing(HealingEntry& entry, uint64_t nFlags, int64_t nActivityId) override;
    bool UpdateHealing(HealingEntry& entry, int32_t nEvent, int64_t nActivityId) override;
    bool NeedHealing(uint64_t nFlags) override;
    // The director's clock (seconds since 1970): the system's, or the one
    // SetClock gave (null: the system's again); the quota notices and the
    // size cookies take their times from it.
    int64_t getCurrentTime() override;
    void SetClock(std::function<int64_t()> clock);
    bool ReplicationCheckClient(const std::string& sBoxNumber, CApiError& error, bool bFlag) override;
    bool ReplicationCheckBackupset(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, CApiError& error,
                                   bool bFlag) override;
    bool ReplicationNextRequest(ReplicationRequest& out, bool bFlag) override;
    void ReplicationPutRequest(const ReplicationRequest& request, bool bUrgent) override;
    void ReplicationAddBackupset(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int32_t nKind) override;
    void ReplicationGetRequests(std::vector<ReplicationRequest>& out) override;
    void reloadQvConfig(const std::string& sText, CApiError& error) override;
    void InvalidateExtRootCache(int64_t nAccountId, int64_t nBoxId, int64_t nSetId) override;
    void EnableExtLinkCache() override;
    void DisableExtLinkCache() override;
    void RetireStorageAdd(int64_t nLocationId) override;
    void RetireStorageCancel(int64_t nLocationId) override;
    bool RetireStorageNext(RetireStorageRequest& out) override;
    void RetireStorageStatus(const RetireStorageRequest& request, bool bOk) override;
    void RetireStorageProgress(const RetireStorageRequest& request, int64_t nDoneCount, int64_t nDoneBytes) override;
    void RetireStorageList(RetireStorageMap& out) override;
    void AddMonitoredErrors(int64_t nCount) override;
    bool CheckCustomerQuota(int64_t nAccountId, CApiError& error) override;
    bool CheckClientQuota(int64_t nAccountId, int64_t nClientId, CApiError& error) override;
    bool CheckSizeCookie(int64_t nClientId, int64_t nSetId, const std::string& sCookie, CApiError& error) override;
    bool GetSizeCookie(int64_t nClientId, int64_t nSetId, std::string& sCookie, CApiError& error) override;
    // Over the passcode store below; the client's number for the error
    // texts is read after the store's mutex is released.
    bool Validate2FAPasscode(int64_t nClientId, const std::string& sUserName, const std::string& sPasscode,
                             CApiError& error, bool bAdministrator, bool bCheckOnly) override;
    // Over the passcode store; the address is read and the mail sent with
    // no lock of the director held.
    bool Request2FAPasscode(int64_t nClientId, const std::string& sUserName, std::string& sAddress,
                            CApiError& error, bool bAdministrator, int32_t nUses) override;
    // The two-factor passcodes of this director; emptied by Initialize and
    // Shutdown.
    CPasscodeStore& Passcodes() { return m_Passcodes; }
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
    // none, the default: nothing is invalidated).  Attached once at start-up
    // (InstallServerHooks: g_LockScheduleCache), before the threads that use
    // the director start; the object must outlive every later call of the
    // director.
    void AttachLockPriorities(ILockPriorities* pPriorities);   // also the lock table's
    ILockPriorities* GetLockPriorities() const { return m_pLockPriorities.load(); }

    // Installs the store of the stored sequences (null: every sequence in
    // memory only, the default); the next sequence call reads it.  A store
    // that fails to read or write leaves the values in memory as they are
    // (a failed read is not retried before the next Initialize).
    void SetSequenceStore(std::shared_ptr<ISysIdStore> pStore);
    // The id sequences and the upgrade rollout this director owns.
    CSysIDAllocator& SysIds() { return m_SysIds; }
    ClientUpgradeManager& UpgradeManager() { return m_UpgradeManager; }

    // Client admission and login: forwarded to m_Admission, whose customer
    // cache InvalidateInternalCustomerList, Initialize and Shutdown drop.
    bool canConnect(const std::string& sClientNumber, const std::string& sAccountNumber, uint32_t nAddress,
                    CApiError& error) override;
    bool tryLogin(const SClientLogin& login, SClientLoginResult& result, CApiError& error) override;
    bool GetClientBandwidth(const std::string& sClientNumber, const std::string& sAccountNumber, int64_t& nBandwidthLimit,
                  CApiError& error, int32_t& nMultiple) override;
    void BoxRegistration(const std::string& sAccountNumber, const std::string& sClientNumber, bool bOpen,
                         int32_t nOptions, int32_t nMinutes) override;
    // What the admission needs of the program (null: none, the default);
    // attached once at start-up (InstallServerHooks), before clients
    // connect; the object must outlive every later call of the director.
    void AttachAdmissionServices(IClientAdmissionServices* pServices) { m_Admission.AttachServices(pServices); }

private:
    // Client admission and login; its mutex comes before the id sequences'.
    CClientAdmission m_Admission{*this};

    // Invalidate of the attached lock priorities, if any.
    void InvalidateLockPriorities();

    const std::shared_ptr<CBackupSetLockTable> m_pLocks;
    std::atomic<ILockPriorities*> m_pLockPriorities{nullptr};

    // Id sequences, client tools and upgrades (sysidallocator.h,
    // clienttools.cpp, clientupgrade.h): each guards itself.
    CSysIDAllocator m_SysIds;
    ClientUpgradeManager m_UpgradeManager;
    // The caches that Initialize and InvalidateInternalCustomerList drop
    // besides the lock priorities.
    void InvalidateClientCaches();

    std::mutex m_Lock;   // everything below
    std::shared_ptr<IOperatorRefreshTarget> m_pOperatorListener;
    bool m_bSystemActivitiesEnabled = true;
    bool m_bSystemActivitiesState = true;
    int64_t m_nZekBandwidthRecomputations = 0;
    int32_t m_nStatus = kStatusConstructed;
    int64_t m_nMaxStoredSize = 0;
    int64_t m_nCustomerListInvalidations = 0;
    std::map<int64_t, std::string> m_ExternalAddresses;
    std::function<int64_t()> m_Clock;

    // What the forwarding operations own; each guards itself.
    BackupSize m_BackupSize;
    ReplicationRequestQueue m_ReplicationQueue;
    // Its times from getCurrentTime (SetClock's clock).
    CRetireStorageTable m_RetireStorageTable{[this] { return getCurrentTime(); }};
    CPasscodeStore m_Passcodes;
};

// The process's local director.
extern CLocalQvDirector g_LocalQvDirector;

// The director this node uses, chosen afresh on every call from the cluster
// flags (g_DirectorSelection): the local director on a server outside a
// cluster and on a node that is joining or is the director, the remote one
// on a leaf.  Takes no lock.
CQvDirector& GetQvDirector();
