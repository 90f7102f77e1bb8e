// The deletion session of one backup client on one of its backup sets
// ("DELETE", type 104), or its retention run ("RETENTION", type 140, when
// the deletion flags carry kDeleteRetentionRun).  The start handler of the
// client protocol makes it, binds it to the client's connection and starts
// it; from then on the connection offers it every request first.  It takes
// the client's DeleteRequest messages of operation 5 and the Complete
// message, queues them and answers them from its own thread, in arrival
// order; everything else goes on to the dispatcher.
//
// A DeleteRequest is answered by its request flags (tested in this order):
//   0x08  stop the session (reason 7); nothing is deleted; success;
//   0x80  nothing is deleted; success;
//   no items and neither 0x02 nor 0x10: nothing is deleted; success;
//   no items, a directory id above 0: the directory (DeleteDir; an
//         application id below 1 is "QVERR_INVALID_DIR_LOCATION");
//   no items, no directory, an application id above 0: the application
//         (DeleteApplication);
//   no items, neither id above 0: the whole set (DeleteBackupSet);
//   items with both ids not 0: the generations the items name in that
//         directory (ProcessDeleteRequest; a negative id is
//         "QVERR_INVALID_DIR_LOCATION");
//   other items: "QVERR_DELETE_ITEMS_WITHOUT_DIR".
// Ids are checked before any stored path is built from them.  A failure is
// an error of the activity and the response's error.  The response carries
// the generations deleted so far and the archiving job; while the
// connection is open each answer is followed by a status message posted to
// the client (DeleteRequest with operation 5: flags 0, or 0x40 after a
// failure, the counts and bytes so far, the request's application and
// directory ids); 0x04 adds a forced progress message (flags 0, ids 0),
// 0x01 a final one (flags 1, or 0x41 after a failure).  Complete stores the
// client's event records and its result code (the session's result; a
// session never completed takes it from its errors and warnings) and is
// answered; from its arrival on a deletion in
// progress stops at its next item and every later DeleteRequest is dropped
// unanswered.
//
// Counters (deleted generations and their data bytes by kind, stored bytes
// freed) and the file-delete log rows follow the generations really
// deleted or hidden: a generation that stays stored is neither counted nor
// logged.
//
// The session ends when the connection ends or a stop is asked for; then
// the set's directory store is compacted, the size changes are flushed, a
// set whose stored folder is gone (absent on storage that answers the mount
// probe) is deactivated (backup_sets.active 0, delete_time of the last
// request) and handed to replication with 1 (else 0), the backup-set lock
// is let go, a stopped session closes its connection once the answers
// queued have left, requests still queued are dropped, and the end is
// reported.
//
// Threads and locks: HandleClientMessage runs on the connection's
// dispatching thread and never waits for a request's processing; Run on the
// activity's own thread, which alone touches the counters, the stores and
// the caches.  m_RunMutex is held for all of Run (Interrupt waits on it);
// m_ItemMutex while one request is processed and while the queue is
// dropped; m_QueueMutex (a leaf) guards the queue and the held connection.
// Order: m_RunMutex, m_ItemMutex, m_QueueMutex.  Nothing is sent under
// m_QueueMutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/deletion/deletearchive.h"
#include "activity/deletion/deletelogbatch.h"
#include "activity/deletion/storedgeneration.h"
#include "extendfs/dataheader.h"
#include "extendfs/scanmode.h"
#include "system/sizes/backupsizecache.h"
#include "system/chain/clientactivity.h"

class Api_Manager;
class CBackupIDCache;
class CBackupIDCacheDirEntry;
class CDirStore;
class CFileStore;
class CSessionArchiver;
class CZekStub;
class IArchivingLink;
struct DeleteRequestReq;
struct DeleteRequestList;

namespace deletion {

// Marks of a generation record.
constexpr uint8_t kMarkVisited = 1;
constexpr uint8_t kMarkDelete = deletearchive::kMarkDelete;
constexpr uint8_t kMarkArchive = deletearchive::kMarkArchive;
constexpr uint8_t kMarkStubRecord = deletearchive::kMarkStub;

// Kind bits of a stored generation's flags word.
constexpr uint64_t kChainBits = 0xC000;
constexpr uint64_t kDeltaBit = 0x4000;
constexpr uint64_t kMasterBit = 0x8000;
constexpr uint64_t kLibraryBits = 0xE0000;

// One stored generation of a file being deleted from, as its headers give it.
struct DeleteGenerationInfo {
    int64_t generation = 0;      // negative: hidden (kept for later generations)
    int64_t backupTime = 0;
    uint64_t flags = 0;
    int64_t nextLink = 0;        // chain generation: the one depending on it
    int64_t prevLink = 0;        // chain generation: the one it depends on
    uint8_t marks = 0;
    int64_t dataSize = 0;        // the file size of the header
    int64_t storedSize = 0;      // the stored file's size
    std::string name;
    bool inFileStore = false;
    // The data header as read (its times and sizes go into the log row).
    extendfs::CDataHeader header;
    // Its row in the session's log batch (CDeleteLogBatch), if it has one.
    size_t logEntry = kNoLogEntry;
    static constexpr size_t kNoLogEntry = static_cast<size_t>(-1);

    bool IsChain() const { return (flags & kChainBits) != 0; }
    bool IsLibrary() const { return !IsChain() && (flags & kLibraryBits) != 0; }
};

using GenerationMap = std::map<int64_t, DeleteGenerationInfo>;
using Chain = std::vector<DeleteGenerationInfo*>;

// The delta chains of one file's records, in the order they are worked on.
// Links are checked first, in generation order: a next link that names a
// missing record, or a record whose previous link is not this one, becomes
// 0; a previous link that names a missing record becomes 0, and when the
// named record's next link is not this one it is set to this one.  Then the
// records are taken by backup time (ties by generation): each one not yet
// taken and without a previous link starts a chain followed by the records
// its next links name; the records left form chains of one each, in
// generation order.  A link to a generation g that is missing while -g is
// present is taken as -g (a hide cut short); pRepaired receives each such
// (record, link was next) so that the caller can rewrite it.  Marks the
// records visited.
std::vector<Chain> BuildChains(GenerationMap& records,
                               std::vector<std::pair<DeleteGenerationInfo*, bool>>* pRepaired = nullptr);

}  // namespace deletion

class CDeleteActivity : public CClientActivity {
public:
    static constexpr int kDeleteType = 104;
    static constexpr int kRetentionType = 140;
    // Request flags of a client's DeleteRequest (operation 5).
    static constexpr int32_t kFlagFinalStatus = 0x01;
    static constexpr int32_t kFlagDeleteTree = 0x02;
    static constexpr int32_t kFlagForceProgress = 0x04;
    static constexpr int32_t kFlagStopSession = 0x08;
    static constexpr int32_t kFlagDeleteTreeToo = 0x10;
    static constexpr int32_t kFlagFailed = 0x40;
    static constexpr int32_t kFlagNothing = 0x80;
    // The operation of the DeleteRequest messages the session exchanges.
    static constexpr int32_t kSessionOperation = 5;
    // Deletion flags: archive every generation before it goes; the
    // retention run.
    static constexpr int32_t kDeleteFlagArchive = deletearchive::kSessionArchiveFirst;
    static constexpr int32_t kDeleteFlagRetention = 0x800;
    // The item flags of a DeleteRequestList item: deletearchive.h.
    // Flag of a directory description: its deletion did not complete.
    static constexpr uint64_t kDescIncomplete = 0x04;

    // The points of the work a test (or a fault drill) may look at: the
    // hook is called before each with the file and generation (0 where none
    // applies); false makes that step fail as the storage would.
    enum class Step {
        kListEntry,     // an entry a directory, application or set listing yields
        kHideMove,      // the move of generation g to -g
        kHideRelink,    // the rewrite of a neighbour's link to -g
        kRebuild,       // the rebuild of a kept generation on its new base
        kRemove,        // the removal of one stored generation
        kMountProbe,    // the mount probe before a folder counts as gone
        kRemoveTree,    // the removal of a deleted directory's, application's or set's folder
    };
    using StepHook = std::function<bool(Step step, int64_t nFileId, int64_t nGeneration)>;

    // sDescription: the set's name (the activity's description); sDeleteText:
    // the label an archiving job of the deletion records; nFlags: the
    // deletion flags of the start (kDeleteRetentionRun chooses the type);
    // pConnection: the client's connection (null: a session that answers
    // nothing and ends at once).  The owner is the caller's to set.
    CDeleteActivity(const std::string& sDescription, const std::string& sDeleteText, int64_t nClientId,
                    int64_t nSetId, int32_t nFlags, std::shared_ptr<Api_Manager> pConnection);
    // Drops what is still queued; flushes the size changes.
    ~CDeleteActivity() override;

    // The client's account (the stored paths of the set).  Before the start.
    void SetAccountId(int64_t nAccountId) { m_nAccountID = nAccountId; }
    // delete_type and user_name of the session's file-delete log rows: who
    // asked for the deletion, as a StartDelete_v2 names it (0 and empty for
    // the other starts).  Before the start.
    void SetDeleteLogValues(int32_t nDeleteType, const std::string& sUserName);
    int32_t GetDeleteLogType() const { return m_LogContext.nDeleteType; }
    const std::string& GetDeleteLogUserName() const { return m_LogContext.sUserName; }
    // The backup-set lock taken for the session: held until Run ends (or,
    // when Run never runs, until the activity goes).  Before the start.
    void HoldLock(std::shared_ptr<void> pLock);
    // See Step.  Before the start.
    void SetStepHook(StepHook hook) { m_StepHook = std::move(hook); }
    // The most file-delete log rows written in one statement (at least 1;
    // deletion::kDeleteLogBatchRows unless set).  Before the start.
    void SetLogBatchRows(size_t nRows) { m_nLogBatchRows = nRows > 0 ? nRows : 1; }

    // DeleteRequest of operation 5 and Complete (260): queued, 0x600 (the
    // activity answers and frees both); -1 for everything else and once the
    // session has let go of its connection.
    int HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                            int nOperation) override;
    // Wakes Run.
    void WakeIO() override;
    // Wakes Run; a stop after an unexpected exception (reason 8) closes the
    // connection after the answers queued and drops the queue.
    void OnStop() override;
    // The connection has ended: wakes Run, waits until it has returned and
    // drops the queue.  Never from Run's own thread.
    void Interrupt() override;
    // The session loop and its end (see above).
    void Run() override;
    int64_t GetQueuedItemCount() override { return m_nQueuedCount.load(); }

    bool IsRetention() const;
    int32_t GetDeleteFlags() const { return m_nDeleteFlags.load(); }
    int64_t GetClientId() const { return m_nClientID; }
    int64_t GetAccountId() const { return m_nAccountID; }
    const std::string& GetDeleteText() const { return m_sDeleteText; }
    // The display name of "DELETE" or "RETENTION".
    const std::string& GetActivityName() const { return m_sActivityName; }
    // True once Complete came, a stop was asked for or the connection is
    // gone: a deletion loop breaks off before its next item.
    bool IsStopping();

    // ---- archiving before deletion and archive-stub records
    // (deletearchive.cpp, deletearchive.h), on the session's thread
    // The link the session opens its archiving job through: the server's
    // (ZekArchivingLink(), which refuses a client without the archiving
    // tool or a server without an archiving server) unless replaced before
    // the first archiving.
    void SetArchivingLink(std::shared_ptr<IArchivingLink> pLink);
    // Hands the generations of one file, in the order given, to the
    // session's archiving job and waits until they are archived (pStore: the
    // directory's file store, may be null).  The job is opened on first use
    // (label m_sDeleteText, option deletearchive::ArchiveOptions, the owner's
    // client number) and kept for the session; its job value becomes the
    // archive job id of the answers.  No generations: true once a job is
    // held.  False with the error of the link ("QVERR_CLN_ZEK_NOT_ALLOWED"
    // without an archiver) or of the job.
    bool ArchiveGenerations(const std::shared_ptr<CFileStore>& pStore, int64_t nApplicationId, int64_t nDirectoryId,
                            int64_t nFileId, const std::vector<int64_t>& generations, CApiError& error);
    // Adds to stub (open for update) the record of each generation, in the
    // order given, read from its stored file (archivestub.h; nItemType: the
    // directory's item type) with the archive job id and the deletion time;
    // a record of the same generation is replaced.  A stop first
    // ("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP"), an unreadable generation
    // or a failed write end the call with false, the path added; records
    // already added stay.
    bool AddStubRecords(CZekStub& stub, CFileStore* pStore, int64_t nApplicationId, int64_t nDirectoryId,
                        int64_t nFileId, const std::vector<int64_t>& generations, int nItemType, CApiError& error,
                        const extendfs::ScanModeInfo& scanMode);
    // One file of a deletion: ArchiveGenerations of plan.archive, then
    // AddStubRecords of plan.stub (into pStub; none with stub records to
    // write: "QVERR_FILE_ALREADY_CLOSED"), and only when both succeeded
    // deleteFile.  The first failure is the result; nothing of the file is
    // deleted after a failed archiving or stub record.
    bool ArchiveThenDelete(const std::shared_ptr<CFileStore>& pStore, CZekStub* pStub, int64_t nApplicationId,
                           int64_t nDirectoryId, int64_t nFileId, const deletearchive::FilePlan& plan,
                           int nItemType, const extendfs::ScanModeInfo& scanMode,
                           const std::function<bool(CApiError& error)>& deleteFile, CApiError& error);
    int64_t GetArchiveJobId() const { return m_nArchiveJobId; }
    // Lets go of the archiving job once it has archived what it was given
    // (false with its failure); bInterrupt also ends its run.  No job: true.
    // Any thread.
    bool WaitForArchiver(CApiError& error, bool bInterrupt);

    // The session's counters (the activity's thread; read by tests after
    // the run).
    struct Counters {
        int64_t m_nFilesDeleted = 0, m_nBytesDeleted = 0;               // regular and master generations
        int64_t m_nDeltasDeleted = 0, m_nDeltaBytesDeleted = 0;         // generations with the 0x4000 bit
        int64_t m_nLibraryDeleted = 0, m_nLibraryBytesDeleted = 0;      // library-linked generations
        int64_t m_nStoredBytesFreed = 0;
        int64_t Count() const { return m_nFilesDeleted + m_nDeltasDeleted + m_nLibraryDeleted; }
        int64_t Bytes() const { return m_nBytesDeleted + m_nDeltaBytesDeleted + m_nLibraryBytesDeleted; }
    };
    Counters GetCounters();
    // How many DeleteRequest messages the session has served (answered or,
    // with the connection gone, finished); any thread.
    int64_t GetServedCount() const { return m_nServed.load(); }
    // Whether the run found the set's folder gone and deactivated the set.
    bool SetWasRemoved() const { return m_bSetRemoved.load(); }

private:
    struct QueuedMessage {
        std::unique_ptr<Abstract_Api_Structure> pRequest;
        std::unique_ptr<Abstract_Api_Structure> pResponse;
        int nOperation = 0;
    };

    // The connection while the session holds it and it is open; else null.
    std::shared_ptr<Api_Manager> OpenConnection();
    // Waits for the next queued message; false when the session ends.
    bool TakeNext(QueuedMessage& out);
    // Steps of Run before its loop and after it.
    void StartSession();
    void EndSession();
    void ServeRequest(QueuedMessage& message);
    // Deletes what the request names; false with the error.
    bool ServeDeleteRequest(const DeleteRequestReq& header, const std::vector<DeleteRequestList>& items,
                            CApiError& error);
    // Posts a status message with the flags and the ids to the client.
    void PostStatus(const std::shared_ptr<Api_Manager>& pConnection, int32_t nFlags, int64_t nAppId,
                    int64_t nDirId);
    // Copies the counters into the monitor figures and, at most once a
    // second unless forced, publishes them and posts a progress message.
    void ReportProgress(bool bForce);
    void CopyCountersToMonitor();
    void DrainQueue();
    // The archiving job stopped with a reason above 0: the session stops
    // (reason 22).
    void OnArchiverStopped(int32_t nReason);
    // The holder of the archiving job, made on first use when bMake.
    std::shared_ptr<CSessionArchiver> Archiver(bool bMake);
    // The removal of a set found empty at the end of the session.
    void RemoveEmptiedSet();
    // Whether the stored folder is gone: absent (or empty) on storage whose
    // locations all answer the mount probe.  A folder that cannot be
    // listed for another reason, or a failed probe, is not gone (the cause
    // goes to error).
    bool FolderIsGone(const std::string& sPath, bool bEmptyCounts, CApiError& error);
    // The mount probe of every storage location (the step hook first).
    bool ProbeMounts(CApiError& error);
    bool StepAllowed(Step step, int64_t nFileId = 0, int64_t nGeneration = 0);

    // ---- selected generations (deletegenerations.cpp)
    // The named generations of each file: its chains built
    // (deletion::BuildChains), each marked generation archived first when
    // asked (ArchiveThenDelete), then hidden as -g for a kept dependant or
    // its kept dependants rebuilt (CDeltaChainOptimizer), then removed.
    bool ProcessDeleteRequest(int64_t nAppId, int64_t nDirId, const std::vector<DeleteRequestList>& items,
                              CApiError& error);
    bool DeleteGenerations(CFileStore* pStore, CBackupIDCacheDirEntry& entry, int64_t nAppId, int64_t nDirId,
                           int64_t nFileId, std::vector<deletion::Chain>& chains, const std::string& sDirName,
                           bool bVirtualMachineSet, CApiError& error);
    // Moves the record's generation g to -g and points its neighbours (the
    // links the chain builder checked) at -g; a failed rewrite puts it all
    // back.  False with the error when g stays as it was.
    bool HideGeneration(int64_t nAppId, int64_t nDirId, int64_t nFileId, const deletion::DeleteGenerationInfo& record,
                        CApiError& error);
    // A link to g that a hide cut short is rewritten to -g.
    void RepairLink(int64_t nAppId, int64_t nDirId, int64_t nFileId, const deletion::DeleteGenerationInfo& record,
                    bool bNextLink, const deletion::GenerationMap& records);
    void DeleteVuvDiskRecords(int64_t nFileId, int64_t nGeneration);
    // A marked generation went (deleted or hidden): counters, log row (its
    // entry of m_pLogBatch stays, or without one a row of its own) and the
    // library worker's tasks.
    void CountDeleted(const deletion::DeleteGenerationInfo& record, int64_t nAppId, int64_t nDirId, int64_t nFileId,
                      const std::string& sDirName, bool bVirtualMachineSet);
    void LogDeleted(const deletion::DeleteGenerationInfo& record, const std::string& sDirName);

    // ---- directories, applications and the set (deletetree.cpp)
    // Bottom-up; a folder goes only when everything below it went and was
    // logged, otherwise its description (and the set root) gets flag 4.
    bool DeleteDir(int64_t nAppId, int64_t nDirId, CApiError& error);
    bool DeleteApplication(int64_t nAppId, CApiError& error);
    bool DeleteBackupSet(CApiError& error);
    // Flag 4 on the set root's description.
    void MarkSetIncomplete();

    std::string StoredPath(int64_t nAppId, int64_t nDirId = 0, int64_t nFileId = 0, int64_t nGeneration = 0) const;

    const std::string m_sDeleteText;
    const int64_t m_nClientID;
    std::atomic<int32_t> m_nDeleteFlags;
    int64_t m_nAccountID = 0;
    std::string m_sActivityName;
    std::shared_ptr<void> m_pLock;
    std::atomic<bool> m_bCompleteReceived{false};
    std::atomic<bool> m_bConnectionEnded{false};
    std::atomic<int64_t> m_nQueuedCount{0};
    std::atomic<bool> m_bSetRemoved{false};
    std::atomic<int64_t> m_nServed{0};
    StepHook m_StepHook;

    // The activity's thread only (GetCounters copies under m_CounterMutex).
    std::mutex m_CounterMutex;   // a leaf
    Counters m_Counters;
    int64_t m_nArchiveJobId = 0;
    int64_t m_tDeleteTime = 0;
    time_t m_tLastReport = 0;
    int64_t m_nSetType = 0;
    int32_t m_nDeleteLock = 0;
    FileDeleteLogContext m_LogContext;
    size_t m_nLogBatchRows = deletion::kDeleteLogBatchRows;
    // The log batch of the files being deleted, and the pending log rows
    // earlier sessions left in the set (the activity's thread).
    deletion::CDeleteLogBatch* m_pLogBatch = nullptr;
    deletion::CPendingDeleteRows m_PendingRows;
    // Log rows written since the last answer without waiting for the disk.
    bool m_bLogWritten = false;
    CBackupSizeCache m_sizeCache;
    std::unique_ptr<CDirStore> m_pDirStore;
    std::unique_ptr<CBackupIDCache> m_pIdCache;

    // The run lock: held by Run throughout; Interrupt waits on it.
    std::mutex m_RunMutex;
    // Held while one request is processed and while the queue is dropped;
    // under m_RunMutex, before m_QueueMutex.
    std::mutex m_ItemMutex;
    // A leaf: nothing is sent under it.
    std::mutex m_QueueMutex;
    std::condition_variable m_QueueChanged;
    std::deque<QueuedMessage> m_Queue;           // under m_QueueMutex
    std::shared_ptr<Api_Manager> m_pConnection;  // under m_QueueMutex; dropped when Run ends
    QueuedMessage m_Current;                     // under m_ItemMutex
    // A leaf: the link and the holder of the archiving job.
    std::mutex m_ArchiverMutex;
    std::shared_ptr<IArchivingLink> m_pArchivingLink;
    std::shared_ptr<CSessionArchiver> m_pArchiver;
};
