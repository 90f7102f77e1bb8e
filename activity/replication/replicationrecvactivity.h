// ReplicationRecvActivity (type 148, "REPLICATION_RECV"): the receiving side
// of one backup set's replication, bound to the group connection on which
// the sending member asked for it (GrpReplication 0).  The connection's
// data messages come to HandleClientMessage first; it queues them and
// returns 0x600 (the activity answers later and owns both messages):
//
//   GrpCheckDir, GrpCheckLib, GrpResumeList, GrpResumeInfo  the check item,
//       worked by any worker, answered in completion order;
//   GrpFileData, GrpCheckFile  the item of their (app, dir, file): one
//       worker at a time per file, so a file's blocks are written in order
//       while different files go in parallel;
//   GrpComplete  the session's end.
//
// Anything else, and everything once the session has ended or the
// activity is stopped, is declined (-1) and answered by the dispatcher.
//
// The root's GrpCheckDir makes the set's backup_sets row this activity's
// set (SetBackupSet: what its status rows are written under) and puts the
// set on the healing queue.  A committed file of kinds 3 and 4 goes to the
// library worker's received files, of kinds 6 to 9 to its candidates; one of
// kinds 2, 5, 8 and 9 takes the delta step (replicationrecvdeltalink.h).
//
// A set id of 0 or below receives the client's database dumps instead
// (GrpCheckDir by dump name and backup times, GrpFileData blocks keyed by
// the dump number, GrpComplete answered while the session goes on until a
// stop or the link's end; then the dumps are pruned to the newest days).
//
// Run: the set's folder is made, N workers (qv_config 61, at least 1) and
// the activity thread work the items until GrpComplete (then the ready
// list drains) or a stop or a lost link; the GrpComplete answer carries the
// error count (plus 1 when stopped).  A clean end (not stopped, no error on
// either side) clears the set's receiving bit 0x40 and purges the set's
// resume rows; otherwise both stay so that the next session resumes.  The
// lock handle and the connection are let go at the end of Run (a stopped
// session closes the connection once its queued answers have left); files
// still open keep their partial data for a resume when more than 10 MiB
// came.
//
// Flow control: FileQueue 0 is sent at 2000 pending items, FileQueue 1 at
// 500, each at most once per 120 s (AdjustPending); CanAcceptData is false
// from 2500.  The activity is its connection's receive gate while Run lasts
// (removed when the session is let go, and at the latest when Run ends):
// from 2500 pending items the transport reads no further message of the
// connection, and the item that brings the count below it again wakes the
// connection's manager thread.
//
// Deletions of what the sender no longer lists go through the deleter
// (DeleteReplicatedEntry unless a test installed another).
//
// Lock order: an item's mutex, then nothing; the ready-list mutex, then an
// item's (GetDataFileItem); the counters mutex, then the status mutex (the
// monitor line); the directory-map mutex, then the entry cache's; the
// pending mutex is released before a FileQueue is sent.
// Every wait is bounded by 120 s and woken by a stop (OnStop, WakeIO).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "api/apimanager.h"
#include "platform/threadstart.h"
#include "system/sizes/backupsizecache.h"
#include "system/chain/clientactivity.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class CActivityManager;
class CApiError;
class CBackupIDCacheDirEntry;
class CDeltaChainChangeLog;
class CDirStore;
class DirEntryCache;
class FileStoreCache;
class IGroupSession;
class ReplicationRecvActivity;
struct GrpReplicationReq;

// One queued message of an item: the request, its prepared response (may be
// null) and the request's operation word; the item owns both.
struct ReplicationRecvEntry {
    std::unique_ptr<Abstract_Api_Structure> pRequest;
    std::unique_ptr<Abstract_Api_Structure> pResponse;
    int nOperation = 0;
};

// What the sender no longer lists: an application (dir, file and
// generation 0) or directory (file and generation 0) of the set, or one
// generation (file id -1: the time-push file).
struct ReplicationRecvDeletion {
    int64_t nAppId = 0;
    int64_t nDirId = 0;
    int64_t nFileId = 0;
    int64_t nGenId = 0;
};
// Deletes it from the activity's set, reporting to the activity (AddError)
// and checking its delete lock (DeleteLockValue); called on the workers,
// several at once.  The default is DeleteReplicatedEntry (the replicated
// deletion of replicadeletion.h); tests may install another, and nullptr
// puts the default back.
using ReplicationRecvDeleter = void (*)(ReplicationRecvActivity& activity, const ReplicationRecvDeletion& entry);
void SetReplicationRecvDeleter(ReplicationRecvDeleter pfnDeleter);
void DeleteReplicatedEntry(ReplicationRecvActivity& activity, const ReplicationRecvDeletion& entry);

// A work item of the ready list.
class ReplicationRecvRequest {
public:
    virtual ~ReplicationRecvRequest() = default;
    // Works off what the item holds (a data-file item all its entries, the
    // check item one).
    virtual void Process(ReplicationRecvActivity& activity) = 0;
};

class ReplicationRecvActivity : public CClientActivity, public CDataConsumer {
public:
    static constexpr int kActivityType = 148;
    static constexpr int64_t kPauseAt = 2000;
    static constexpr int64_t kResumeAt = 500;
    static constexpr int64_t kStopReadingAt = 2500;
    static constexpr time_t kFlowRepeatSeconds = 120;

    ReplicationRecvActivity(int64_t nAccId, int64_t nBoxId, int64_t nReqId, const std::string& sDescription,
                            std::shared_ptr<Api_Server_Manager> pSession, int64_t nExtGroupId);
    ~ReplicationRecvActivity() override;

    void Run() override;
    int64_t GetQueuedItemCount() override;
    void OnStop() override;
    void WakeIO() override;
    // Returns once Run has ended.
    void Interrupt() override;
    int HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                            int nOperation) override;
    // False from kStopReadingAt pending items.
    bool CanAcceptData();
    bool CanReceive() override { return CanAcceptData(); }

    // Flow control: +1 an item taken, -1 one done, 0 a worker's wait ran out.
    // Going up from kPauseAt or more (or waiting above it) sends FileQueue
    // 0, going down from kResumeAt or less (or waiting below it) FileQueue
    // 1, each at most once per kFlowRepeatSeconds; each re-arms the other.
    void AdjustPending(int nDelta);
    // The clock of that guard (the system's by default).  Before Run.
    void SetFlowClock(std::function<time_t()> clock) { m_FlowClock = std::move(clock); }
    // Sends the prepared response on the connection (nothing once the
    // session has ended); takes it.
    void SendResponse(std::unique_ptr<Abstract_Api_Structure> pResponse, int nOperation);
    // A file received: counts it by kind (flags 0xe0000 library, else
    // 0x4000 delta, else regular) for the monitor line (counters mutex, then
    // the status mutex) and adds its stored and protected bytes to the
    // set's CBackupSizeCache (reported to the director at most once a
    // second; at once with bFlush, which the library entries of kind 3 use,
    // and at the end of the session).
    void AddFileReceived(uint64_t nFlags, int64_t nProtected, int64_t nStored, bool bFlush = false);
    // The set's delta-chain change log while a set session runs (else
    // empty); made before the workers start, dropped after they ended.
    std::shared_ptr<CDeltaChainChangeLog> ChainLog() const { return m_pChainLog; }
    // Hands a deletion to the installed deleter.
    void QueueDeletion(const ReplicationRecvDeletion& entry);
    // A deletion found by a directory check: one generation (file id above
    // 0) is queued on its file's item as GrpCheckFile operation 0, so that
    // it runs in order with a transfer of the same file; anything else goes
    // to QueueDeletion.
    void QueueFileCheck(const ReplicationRecvDeletion& entry);

    // The set's directory file stores (a set session only, else null): the
    // whole small files of kind 0 go there.  Capacity: the workers plus
    // setting 68; opened read-write, so that the directory check lists
    // their entries as held and the deleter finds them.  Cleared at the
    // session's end.
    FileStoreCache* FileStores() const { return m_pFileStores.get(); }
    // The set's directory store (descriptions read and saved through it) and
    // the cache of its directories' entries over the set's id cache, while a
    // set session runs (else null).  The entries are written back when the
    // workers have ended, and the id cache is declared sound at a clean end.
    CDirStore* DirStore() const { return m_pDirStore.get(); }
    DirEntryCache* DirEntries() const { return m_pDirEntries.get(); }
    // A directory checked in this session: its key (the description's time)
    // is remembered and its entry cached; the entry to work on is returned
    // (the cached one when the directory was cached already).
    std::shared_ptr<CBackupIDCacheDirEntry> RegisterDirectory(int64_t nAppId, int64_t nDirId, int64_t nKey,
                                                              const std::shared_ptr<CBackupIDCacheDirEntry>& pEntry);
    // A generation (a, b) stored into or deleted from a directory checked in
    // this session: its entry follows; nothing for other directories.
    void AddDirEntry(int64_t nAppId, int64_t nDirId, int64_t a, int64_t b);
    void RemoveDirEntry(int64_t nAppId, int64_t nDirId, int64_t a, int64_t b);

    int64_t AccountId() const { return m_nAccId; }
    int64_t ClientId() const { return m_nBoxId; }
    int64_t SetId() const { return m_nReqId; }
    int64_t ExtGroupId() const { return m_nExtGroupId; }
    // 0 none, 1 the account, 2 the client (the director's CheckDeleteLock
    // at construction): non-zero refuses deletions.
    int32_t DeleteLockValue() const { return m_nDeleteLock; }
    int64_t FilesReceived();
    // The data-file items held: those of files in work and the idle ones
    // kept for reuse.
    size_t DataFileItemsHeld();
    bool IsConnected();

private:
    // AddDirEntry (bAdd) and RemoveDirEntry.
    void ChangeDirEntry(int64_t nAppId, int64_t nDirId, int64_t a, int64_t b, bool bAdd);
    class CDataFileItem;
    class ReplicationRecvCheck;
    using FileKey = std::tuple<int64_t, int64_t, int64_t>;

    void ScheduleWorkItem(ReplicationRecvRequest* pItem);
    // The item of the file, under the ready-list mutex (held by the caller):
    // idle items leave the map for the pool first; a new file takes a pooled
    // item, or a new one.
    CDataFileItem* GetDataFileItem(int64_t nAppId, int64_t nDirId, int64_t nFileId);
    // A question of the sender (GrpCheckDir, GrpCheckLib, GrpResumeList,
    // GrpResumeInfo) queued on the check item, which is scheduled once per
    // message; a file's message (GrpFileData, GrpCheckFile) queued on its
    // data-file item, scheduled unless it already is.  Both own the
    // messages from here on and return 0x600.
    int QueueToCheck(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
    int QueueToDataFile(int64_t nAppId, int64_t nDirId, int64_t nFileId, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
    void FileRecvThread();
    void ReceiveSet();
    // The session of a set id below 1: the client's database dumps, on the
    // activity thread alone (replicationrecvdumps.cpp).
    void ReceiveClientDatabases();
    // The end of the sender's data: the transport no longer asks this
    // activity before reading, and the sender is told it may send again.
    // Both sessions call it once their intake loop has ended.
    void EndIntake();
    void ReleaseSession(bool bCloseChannel);
    void FinishSet(std::unique_ptr<ReplicationRecvEntry> pComplete);
    void SendFileQueue(int64_t nValue);
    std::shared_ptr<Api_Manager> Connection();

    std::atomic<bool> m_bLinkLost{false};  // WakeIO: the connection has ended
    const int64_t m_nAccId;
    const int64_t m_nBoxId;
    const int64_t m_nReqId;
    const int64_t m_nExtGroupId;
    int32_t m_nDeleteLock = 0;

    // The run lock: held by Run throughout; Interrupt waits on it.
    std::mutex m_RunMutex;
    // A leaf: the session reference (FileQueue is sent on a copy).
    std::mutex m_SessionMutex;
    std::shared_ptr<Api_Server_Manager> m_pSession;  // empty once the session has ended

    std::mutex m_ReadyMutex;  // ready list, data-file map and pool, complete entry
    std::condition_variable m_Wake;
    std::deque<ReplicationRecvRequest*> m_Ready;
    std::map<FileKey, std::unique_ptr<CDataFileItem>> m_DataFiles;
    std::deque<std::unique_ptr<CDataFileItem>> m_FilePool;  // idle items kept for reuse
    std::unique_ptr<ReplicationRecvCheck> m_pCheck;
    std::unique_ptr<ReplicationRecvEntry> m_pComplete;  // the GrpComplete taken
    std::deque<std::unique_ptr<ReplicationRecvEntry>> m_Messages;  // a dump session's queue
    bool m_bComplete = false;

    // The pending count and the flow times; released before a FileQueue is
    // sent.
    std::mutex m_PendingMutex;
    int64_t m_nPending = 0;
    time_t m_nNextPause = 0;
    time_t m_nNextResume = 0;
    std::function<time_t()> m_FlowClock;

    // The counters; the status mutex may be taken under it (the monitor line).
    std::mutex m_CountersMutex;
    int64_t m_nFilesReceived = 0;
    int64_t m_nStoredBytes = 0;
    CBackupSizeCache m_Sizes;  // the set's size changes, for the director
    // Received files and their protected bytes by kind (the monitor line's).
    enum FileKind { kRegular, kDelta, kLibrary, kFileKinds };
    int64_t m_nKindFiles[kFileKinds] = {};
    int64_t m_nKindProtected[kFileKinds] = {};

    std::shared_ptr<CDeltaChainChangeLog> m_pChainLog;
    std::unique_ptr<FileStoreCache> m_pFileStores;
    std::unique_ptr<CDirStore> m_pDirStore;
    std::unique_ptr<DirEntryCache> m_pDirEntries;
    std::mutex m_DirMapMutex;  // then the entry cache's mutex
    std::map<std::pair<int64_t, int64_t>, int64_t> m_DirKeys;  // the directories checked, by key

    CThreadGroup m_Workers;
};

// The start of a receive session for GrpReplication 0 (set ids of 0 and
// below the dump session): AdmitReplicationRecv,
// the set lock (mode 2, kind 22), the connection still up
// ("QVERR_N1_CONNECTION_NOT_VALID"), the activity started in the manager,
// its ownership of the lock, the binding to the connection, which also
// keeps the lock handle while the session lasts.  False with the refusal;
// nothing but an adopted cookie stays behind.
bool StartReplicationRecv(CActivityManager& activities, const GrpReplicationReq& request,
                          const std::shared_ptr<Api_Server_Manager>& pSession, CApiError& error,
                          std::shared_ptr<ReplicationRecvActivity>* ppStarted = nullptr);
