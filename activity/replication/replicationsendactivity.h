// The replication send ("REPLICATION_SEND", type 147): copies the stored
// data of one backup set of one client to one member of the replication
// group over one dedicated group link.  A set number below 1 selects the
// client level: the client's database dumps are sent instead of a set.
//
// StartReplicationSend checks and prepares a send: the member is not this
// server, the customer and the client are shared, the set is not being
// deleted, and the partner's state of the set (GrpBackupSet) says it lacks
// something; then GrpReplication opens the partner's receive session and
// the activity starts under the set's send lock (kind 21).
//
// Run walks the set: the root and application directories are checked with
// the partner here, every directory the partner asks about is queued for
// the workers, which check it, and send the generations the partner lacks
// through the shared file senders (group/).  GrpComplete ends the run.
// A level whose listing missed part of it, or whose file store is damaged,
// is not offered ("QVERR_REPLICATION_LEVEL_SKIPPED"): a short list would
// make the partner delete what it did not see.
// A run that ends stopped or disconnected is queued again on the director's
// replication queue with a not-before time (kRetryDelaySeconds later); a
// complete run of a set queues the set's native sizes at the front.
//
// Threads and locks: m_RunMutex is held by Run throughout (Interrupt waits
// on it); m_QueueMutex guards both work lists, their counts and the done
// flag (m_QueueReady is waited on with it); m_CounterMutex guards the sent
// counters and the monitor record.  Order: m_RunMutex, then m_QueueMutex or
// m_CounterMutex, never both.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "group/replicsendhelper.h"
#include "system/chain/systemactivity.h"

class Api_Manager;
class CActivityManager;
class CApiError;
class CBackupSetLock;
class CBasicPathManager;
class CDirDesc;
class CDirStore;
class CFileSendCache;
class CFileStore;
class CGroupConnection;
class CSnapshotManager;
class DirEntryCache;
class FileStoreCache;
struct ReplicationRequest;

// One entry of the work queue: a directory to check with the partner
// (kDirectory), or the generations of one file the partner lacks (kFiles;
// file id -1: the directory's time-push file, its values the push times).
struct ReplicationWorkItem {
    static constexpr int32_t kDirectory = 1;
    static constexpr int32_t kFiles = 2;
    int32_t nKind = kDirectory;
    int64_t nAppId = 0;
    int64_t nDirId = 0;
    int64_t nFileId = 0;
    std::vector<int64_t> generations;
    ReplicPrivateFileMap privateFiles;
};

// One generation of a file item as its stored header gives it.
struct FileSendRecord {
    int64_t nBackupTime = 0;
    int64_t nGenId = 0;
    int64_t nFlags = 0;
    int64_t nBaseRef = 0;   // a 0x4000 delta's base generation; a library link's library id
    int64_t nBaseTime = 0;  // a 0x4000 delta's base backup time
    bool bSent = false;
    int64_t nHeaderSize = 0;    // the header's stream size
    int64_t nFileSize = 0;      // the header's file size (private_files.file_size)
    int64_t nStoredLength = 0;  // the stored file's length
    unsigned char Iv[16] = {};
};

// Where a file the partner holds in part goes on (GrpResumeInfo); all zero:
// from its start.
struct ReplicationResumePoint {
    int32_t nFileType = 0;
    int64_t nSeqId = 0;
    unsigned char Signature[16] = {};
    std::vector<unsigned char> extra;  // the block-0 prefix, at most kExtraMax bytes
    static constexpr size_t kExtraMax = 1024;
};

class ReplicationSendActivity : public CGenericSystemActivity, public CReplicSendHelper {
public:
    static constexpr int kActivityType = 147;
    static constexpr const char* kActivityKey = "REPLICATION_SEND";
    static constexpr const char* kCheckKey = "REPLICATION_CHECK";
    static constexpr const char* kRecvKey = "REPLICATION_RECV";
    // Director lock kinds: checking the set, sending it.
    static constexpr int32_t kCheckLockKind = 19;
    static constexpr int32_t kSendLockKind = 21;
    // Replication queue kinds: send the set, send its native sizes.
    static constexpr int32_t kQueueKindSend = 3;
    static constexpr int32_t kQueueKindNativeSizes = 4;
    // How long an interrupted send waits before it is tried again.
    static constexpr int64_t kRetryDelaySeconds = 600;
    // A worker's wait for work is bounded by this.
    static constexpr int kQueueWaitSeconds = 120;

    // sDescription: the set's name (the client's serial number for the
    // client level); pConnection: the dedicated link to nMemberId; pLock:
    // the set's send lock, held until the end of Run (or the snapshot).
    ReplicationSendActivity(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nMemberId,
                            const std::string& sDescription, std::shared_ptr<CGroupConnection> pConnection,
                            std::shared_ptr<CBackupSetLock> pLock);
    ~ReplicationSendActivity() override;

    void Run() override;
    // Work items queued and not yet taken by a worker.
    int64_t GetQueuedItemCount() override;
    // Wakes every waiting worker.
    void OnStop() override;
    // Returns once Run has ended.
    void Interrupt() override;

    // What the file senders ask of the activity.
    bool IsSendStopped() override { return CGenericSystemActivity::IsStopRequested(); }
    bool IsPartnerConnected() override;
    std::shared_ptr<Api_Manager> GetPartnerManager() override;
    void ReportSendError(CApiError& error) override;
    void AddSentFile(int32_t nFlags, int64_t nSize, int64_t nBytesSent) override;

    // The worker loop: takes file items before directory items until a stop,
    // a lost link, or both lists empty (bMainThread) or empty and done.
    void ProcessWorkQueue(bool bMainThread);
    // The body of each worker thread.
    void FileSendThread() { ProcessWorkQueue(false); }
    // The set's directories with rows in private_files (emptied first; a
    // failed query leaves it empty).
    void LoadPrivateDirectories();

    int64_t AccountId() const { return m_nAccountID; }
    int64_t ClientId() const { return m_nClientID; }
    int64_t SetNumber() const { return m_nSetId; }
    int64_t MemberId() const { return m_nMemberId; }

    // Sent so far: files and header sizes by kind, and the bytes of the
    // streams.  Any thread.
    struct SentCounters {
        int64_t nRegularFiles = 0, nDeltaFiles = 0, nLibraryFiles = 0;
        int64_t nRegularSize = 0, nDeltaSize = 0, nLibrarySize = 0;
        int64_t nBytes = 0;
    };
    SentCounters Counters();
    // The queue entry that sends the set again (kind 3) or its native sizes
    // (kind 4).
    ReplicationRequest QueueEntry(int32_t nKind) const;

private:
    void ReplicateBackupSet();
    // The client level (replicationsenddumps.cpp).
    void ReplicateClientDatabases();
    bool SendClientDatabaseFile(unsigned char* pBuffer, const std::string& sFileName, int64_t nDump,
                                int64_t nBackupTime, CFileSendCache& cache, CApiError& error);
    void WalkApplications(const std::vector<std::pair<int64_t, int64_t>>& applications);
    void Requeue();
    bool Interrupted();
    bool NextItem(ReplicationWorkItem& item, bool bMainThread);
    void QueueDirectory(int64_t nAppId, int64_t nDirId);
    // Directory items (replicationsendqueue.cpp).
    void CheckDirectory(const ReplicationWorkItem& item);
    bool ListDirectory(int64_t nAppId, int64_t nDirId, const CDirDesc& desc,
                       std::vector<std::pair<int64_t, int64_t>>& entries);
    void LoadPrivateFiles(int64_t nDirId, std::map<std::pair<int64_t, int64_t>, ReplicPrivateFileInfo>& out);
    // File items (replicationsendqueue.cpp).
    void SendFiles(const ReplicationWorkItem& item, unsigned char* pBuffer, CFileSendCache& cache);
    bool ReadRecord(const ReplicationWorkItem& item, CFileStore* pStore, int64_t nGenId, FileSendRecord& record);
    void ResumePointOf(const ReplicationWorkItem& item, int64_t nGenId, ReplicationResumePoint& point);
    bool FindDeltaBase(int64_t nAppId, int64_t nDirId, int64_t nFileId, int64_t nBackupTime,
                       const unsigned char* pIv, int64_t& nGenId, int64_t& nBaseTime);
    std::string SetPath(int64_t nAppId = 0, int64_t nDirId = 0, int64_t nFileId = 0, int64_t nGenId = 0) const;
    CBasicPathManager& PathManager();
    void ReportException(const char* pszWhat);
    // A buffer of kReplicSendBufferSize for a sending thread; null, with the
    // error added, when there is no memory for it.
    std::unique_ptr<unsigned char[]> NewSendBuffer();

    const int64_t m_nAccountID;
    const int64_t m_nClientID;
    const int64_t m_nSetId;
    const int64_t m_nMemberId;

    // The run lock: held by Run throughout; Interrupt waits on it.
    std::mutex m_RunMutex;
    std::shared_ptr<CGroupConnection> m_pConnection;
    std::shared_ptr<CBackupSetLock> m_pSetLock;
    std::shared_ptr<CSnapshotManager> m_pSnapshot;

    // The work lists, their counts and the done flag; never held with
    // m_CounterMutex.
    std::mutex m_QueueMutex;
    std::condition_variable m_QueueReady;
    std::deque<ReplicationWorkItem> m_Directories;
    std::deque<ReplicationWorkItem> m_Files;
    int64_t m_nQueued = 0;
    bool m_bDone = false;

    // (application, directory, file, generation) the partner holds in part;
    // written before the first item is queued, only read afterwards.
    std::set<std::tuple<int64_t, int64_t, int64_t, int64_t>> m_Resume;
    std::set<int64_t> m_PrivateDirectories;

    // The sent counters and the monitor record; never held with m_QueueMutex.
    std::mutex m_CounterMutex;
    SentCounters m_Sent;

    std::shared_ptr<FileStoreCache> m_pFileStores;
    std::shared_ptr<CDirStore> m_pDirStore;
    std::shared_ptr<DirEntryCache> m_pDirEntries;
};

// Starts the send of set nSetId (below 1: the client level) of client
// nClientId of account nAccountId to group member nMemberId.  False with
// the error set when the send is refused or cannot start; true when it
// runs, when the partner already holds the set's state, or when the set is
// busy and the send was queued again (*pOut, when given, receives a started
// activity).
bool StartReplicationSend(CActivityManager& manager, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                          int64_t nMemberId, CApiError& error,
                          std::shared_ptr<ReplicationSendActivity>* pOut = nullptr);

// The clock the not-before time of a re-queued send is taken from (seconds
// since the epoch; null: the system's).  Tests install their own.
using ReplicationSendClock = int64_t (*)();
void SetReplicationSendClock(ReplicationSendClock pfnClock);
