// CRestoreActivity (type 102, "RESTORE"): the restore session of one
// client's backup set, started by the client's RestoreRequest and bound to
// the client's connection for its whole run.
//
// Three kinds of thread work in it:
//   - the run thread (Run, restoreactivity.cpp) prepares the session (the
//     set row, a storage snapshot when setting 79 asks for one), starts the
//     others, runs one worker itself, joins them and ends the session (the
//     restore_log row, the session log);
//   - one producer (ProcessPendingItems, restorerequests.cpp) turns the
//     client's RestoreReqFiles / RestoreReqFLR requests, in arrival order,
//     into RestoreItems on the bounded restore queue, resumed files first;
//   - 1 to 17 workers (RestoreFile, restoreworker.cpp) take the items,
//     rebuild each stored generation with a restorer and stream it to the
//     client in BackupFileW messages of at most 32800 bytes;
//   - one poster per worker (RunPoster) posts the worker's messages from
//     its bounded read-ahead queue, in the order the worker rebuilt them,
//     while the worker rebuilds the next ones.
//
// Requests of the connection (HandleClientMessage, the connection's
// processing threads): RestoreReqFiles (114), RestoreReqFLR (5460) and
// Complete (260, which also sets the complete flag) are queued and answered
// 0x600 (the session owns the message and its response);
// RestoreResumeFiles (5702) swaps its list into the session's resume list
// (0: answered at once); any other message -1.  Without a connection,
// nothing is taken (-1).
//
// Locks: m_RunMutex (held by Run throughout) is taken first.  The waits
// read the connection's state (m_Session's mutex) under their own mutex, and
// TakeRestoreItem counts the taken item's directory under m_QueueMutex:
//   m_PendingMutex -> m_Session;  m_QueueMutex -> m_Session, m_CountersMutex.
// m_Session, m_CountersMutex, m_TotalsMutex and each worker's read-ahead
// mutex are leaves; nothing is sent and no other lock is taken under any
// of them.  The resume list is touched by
// HandleClientMessage and the producer only under m_PendingMutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/common/clientsessionhandles.h"
#include "platform/waitsetting.h"
#include "ombrixapi/records/restorerecords.h"
#include "system/chain/clientactivity.h"

class Abstract_Api_Structure;
class Api_Manager;
class BackupFileW_Request_Msg;
class CApiError;
class CBackupSetLock;
class CBasicPathManager;
class CFileStore;
class CPathManager;
class CRestorerFactory;
class CSnapshotManager;
class IClientFileQueue;

// One client message the session took, with its response; both owned by
// the session until they are answered or deleted.
struct PendingClientMessage {
    Abstract_Api_Structure* pRequest = nullptr;
    Abstract_Api_Structure* pResponse = nullptr;
    int32_t nOperation = 0;
};

// One file to restore (restore queue entry).
struct RestoreItem {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetId = 0;
    int64_t nApplicationId = 0;
    int64_t nDirectoryId = 0;
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
    bool bFirst = false;            // the first item queued for its request message
    bool bLast = false;             // queued for the last record of its request's list
    int64_t nIncrementalLength = 0; // RestoreReqFiles: the record's; RestoreReqFLR: 0
    int64_t nRestorerParameter = 0; // RestoreReqFiles: the record's; RestoreReqFLR: -1
    int64_t nBlockStart = -1;       // RestoreReqFLR: the record's, truncated; else -1
    int64_t nBlockCount = 0;        // RestoreReqFLR: the record's, truncated; else 0
    int64_t nResumeBlocks = 0;      // leading blocks the client already holds
    std::shared_ptr<CFileStore> pFileStore;   // the directory's opened file store, or null
};

// The construction arguments of a session (from the RestoreRequest and the
// client's login).
struct RestoreSessionStart {
    uint32_t nRequestFlags = 0;     // bit 0x1000: restorer output type 3
    std::string sDescription;
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetId = 0;
    int64_t nThreadCount = 1;       // workers in all; clamped to 1..17
    int64_t nReason = 0;            // restore_log.reason
    std::string sClientNumber;      // the owner name
};

class CRestoreActivity : public CClientActivity {
public:
    static constexpr int kActivityType = 102;
    static constexpr int kRestoreReqFilesId = 114;
    static constexpr int kRestoreReqFLRId = 5460;
    static constexpr int kCompleteId = 260;
    static constexpr int kRestoreResumeFilesId = 5702;
    static constexpr int kBackupFileWId = 480;
    static constexpr int kStopReasonFailed = 8;
    static constexpr uint32_t kFlagOutputType3 = 0x1000;
    static constexpr int kMaxExtraWorkers = 16;
    // The restore queue's bounds: the producer waits while it holds more
    // than kQueueLimit - 1 items or kRunLimit or more directory runs.
    static constexpr size_t kQueueLimit = 1024;
    static constexpr int64_t kRunLimit = 16;
    // How often the producer and the workers waiting on the restore queue
    // look again at what nobody signals (a stop, Complete, the channel):
    // 1 s; a test shortens it (tests/common/shortwaits.h).
    static inline CWaitSetting s_QueueRecheck{std::chrono::seconds(1)};
    // Payload of one BackupFileW block.
    static constexpr int kBlockBytes = 32800;
    static constexpr int kBufferBytes = 33792;
    // Seconds of one wait of the pending queue (the producer).
    static constexpr int kPendingWaitSeconds = 120;

    // Type 102, owner 100 with the client number, description, counters 0,
    // extra workers = thread count - 1 clamped to 0..16.  pConnection is
    // the client's connection, pFileQueue its file queue (the connection's
    // session); both kept until the end of Run.
    CRestoreActivity(const RestoreSessionStart& start, std::shared_ptr<Api_Manager> pConnection,
                     std::shared_ptr<IClientFileQueue> pFileQueue);
    // DropPendingMessages, WriteRestoreLog, a held snapshot given back.
    ~CRestoreActivity() override;

    // The backup-set lock the request handler took; held until Run lets go
    // of it (at once when a snapshot is held, else at its end).
    void HoldSetLock(std::shared_ptr<CBackupSetLock> pLock);

    // ---- framework (restoreactivity.cpp)
    void Run() override;
    int64_t GetQueuedItemCount() override;
    // Stop reason 8: the connection closed after the answers already queued
    // and the pending messages dropped; always one pending waiter woken.
    void OnStop() override;
    // Wakes one pending waiter, then waits until Run has ended.
    void Interrupt() override;
    // Wakes every pending waiter.
    void WakeIO() override;
    // -1, 0 or 0x600 (see above).
    int HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                            int nOperation) override;

    // Deletes every pending message and response (m_PendingMutex).
    void DropPendingMessages();
    // The producer's next message: false on a stop or a closed channel
    // (waits in steps of kPendingWaitSeconds).
    bool PopPendingMessage(PendingClientMessage& out);
    // One restore_log row when bytes were restored (then the total is 0).
    void WriteRestoreLog();

    // ---- the producer and the restore queue (restorerequests.cpp)
    void ProcessPendingItems();
    // Appends, waiting while the queue is full; nothing on a stop, Complete
    // or a closed channel.
    void QueueRestoreItem(const RestoreItem& item);
    // The front item for a worker; false when the worker should end.
    bool TakeRestoreItem(RestoreItem& out);
    // Index of the first resume entry matching the file and generation (and
    // the block start when it is 0 or more), or -1.  m_PendingMutex held.
    int64_t FindResumeEntry(int64_t nFileId, int64_t nGeneration, double dBlockStart);
    // One file request (either kind) read into one form (restorerequests.cpp).
    struct FileRequest;

    // ---- the workers and the BackupFileW stream (restoreworker.cpp)
    // One worker: takes items until TakeRestoreItem says end; each generation
    // is opened from the directory's file store, else its stored file, and
    // rebuilt with a restorer of the worker's own factory, into the
    // worker's read-ahead, which its poster thread (started and joined
    // here) sends from.  A failed file is one error report and the worker
    // goes on.  Returns once everything it rebuilt is posted or dropped.
    void RestoreFile();
    // Holds one worker's reusable state (restoreworker.cpp).
    struct RestoreWorkerContext;
    // One worker's read-ahead: the messages its files were rebuilt into,
    // waiting for the worker's poster thread (restoreworker.cpp).
    struct ReadAheadQueue;
    // A worker's read-ahead holds at most this many bytes of blocks (about
    // a hundred blocks) before the worker waits for its poster.
    static constexpr size_t kReadAheadBytes = size_t{4} << 20;
    void RestoreOneFile(RestoreWorkerContext& context, CBasicPathManager& pathManager,
                        BackupFileW_Request_Msg& message, const RestoreItem& item);
    // Posts a copy of the message with the operation.  With several workers
    // the first message of a request's last file waits (1-second steps, a
    // stop asked with m_CountersMutex released) until the other taken files
    // of its directory have posted their first message; the last file takes
    // its own count off before it waits, so the last files of two requests
    // never wait for each other.  False when the connection is down.
    bool SendToClient(BackupFileW_Request_Msg& message, int nOperation);
    // The channel is down, a stop is asked for or Complete arrived.
    bool ShouldStopSending();
    // A file counts once its last block was posted (a block range adds its
    // bytes only): by kind (delta 0x4000, else library 0xE0000, else
    // regular) under m_TotalsMutex, then into the monitor record under the
    // status mutex (never both held).  A file cut short by a stop, Complete
    // or a closed connection is not counted.
    // Both also raise the session totals the session log is closed with
    // (under m_TotalsMutex; read once every thread of the run has ended): a
    // file adds to files, its bytes to the transmitted bytes and its size to
    // its kind's amount (regular, delta, library); a block range adds its
    // bytes to the transmitted bytes only.
    void CountRestoredFile(double dBytes, int64_t nFlags, int64_t nFileSize);
    void AddRestoredBytes(double dBytes);
    // Sends the error to the client (operation 4) and logs it.
    void ReportFileError(RestoreWorkerContext& context, BackupFileW_Request_Msg& message, const CApiError& error);
    // What the poster does once a message is posted: nothing, count the
    // file (CountRestoredFile) or add a block range's bytes.
    struct PostedCount {
        enum { kNone, kFile, kBytes } eKind = kNone;
        double dBytes = 0;
        int64_t nFlags = 0;
        int64_t nFileSize = 0;
    };
    // Hands a copy of the message to the worker's poster, which posts it
    // (SendToClient) in the order handed over; waits while the read-ahead
    // is full.  With several workers the worker's message loses its start
    // flag, as SendToClient takes it off a posted one.
    void PostFromWorker(RestoreWorkerContext& context, BackupFileW_Request_Msg& message, int nOperation,
                        const PostedCount& count);
    // The same without a count.
    void PostFromWorker(RestoreWorkerContext& context, BackupFileW_Request_Msg& message, int nOperation)
    {
        PostFromWorker(context, message, nOperation, PostedCount());
    }
    // The poster of one worker: posts what the worker hands over until the
    // worker is done; after a stop, Complete or a closed connection the rest
    // is dropped (the files are cut short, not counted).  What it throws
    // fails the session (FailOnException) and the rest is dropped.
    void RunPoster(ReadAheadQueue& queue);

    // ---- what tests and the run read
    int64_t ExtraWorkerCount() const { return m_nExtraWorkers; }
    uint32_t RequestFlags() const { return m_Start.nRequestFlags; }
    bool CompleteReceived() const { return m_bComplete.load(); }
    bool ProducerFinished() const { return m_bProducerFinished.load(); }
    int64_t GetBackupSetType() const { return m_nBackupSetType; }
    // Items on the restore queue now (m_QueueMutex).
    size_t RestoreQueueSize();
    // The resume list (a copy, under m_PendingMutex).
    std::vector<RestoreResumeFilesList> ResumeList();
    // Restored totals (m_TotalsMutex).
    double RestoredBytes();
    int64_t RestoredFiles();
    // The path manager stored files are opened through: the snapshot's
    // while one is held, else g_sPathManager.
    CBasicPathManager& ActivePathManager();
    // The connection is up.
    bool ChannelUp();

private:
    // Logs the exception, makes it an error (-1, its text, 0x305) and stops
    // the session with reason 8.
    void FailOnException(const std::exception& e, const char* pszFile, int nLine);
    // The session total of a kind's amount (m_TotalsMutex held).
    double& SessionKindSize(int nKind);
    // Setting 79: a snapshot, or the warning and the live storage.
    void TakeSnapshot(const std::string& sSetPath, const std::string& sActivityName);
    // RestoreFile with FailOnException for what it throws.
    void RunWorker();
    // Serves one pending message and frees it (the producer): a file
    // request is queued (QueueFileRequest); a RestoreReqFLR of the count
    // operation only counts its files; Complete is logged (LogClientEvent)
    // and answered.
    void ServePendingMessage(PendingClientMessage& current);
    // Status texts, the directory's file store (one that does not open is
    // logged and the files fall back to their stored paths), pass one (the
    // records a resume entry matches; each entry used once and removed) and
    // pass two (the others in list order); first and last flags by the
    // records handed over.
    void QueueFileRequest(const FileRequest& request);
    // No stop, no Complete and the channel up.
    bool KeepQueueing();
    // Wakes one (or every) waiter of the pending queue and the queue's
    // waiters, each mutex taken and let go first.
    void WakePending(bool bAll);

    const RestoreSessionStart m_Start;
    const int64_t m_nExtraWorkers;

    // The run lock: held by Run throughout and taken first (see "Locks").
    std::mutex m_RunMutex;

    CClientSessionHandles m_Session;   // the connection, its file queue, the set lock

    std::atomic<bool> m_bComplete{false};
    std::atomic<bool> m_bProducerFinished{false};

    // Restored totals: bytes, files and the three kinds (delta, library,
    // regular), under m_TotalsMutex; mirrored into the monitor record.
    std::mutex m_TotalsMutex;
    double m_dRestoredBytes = 0;
    int64_t m_nRestoredFiles = 0;
    double m_dKindBytes[3] = {0, 0, 0};
    int64_t m_nKindFiles[3] = {0, 0, 0};

    std::shared_ptr<CSnapshotManager> m_pSnapshot;
    int64_t m_nBackupSetType = 0;

    std::mutex m_PendingMutex;   // the pending queue and the resume list
    std::condition_variable m_PendingCond;
    std::deque<PendingClientMessage> m_Pending;
    std::vector<RestoreResumeFilesList> m_ResumeList;

    std::mutex m_QueueMutex;   // the restore queue and its run count
    std::condition_variable m_QueueCond;
    std::deque<RestoreItem> m_Queue;
    int64_t m_nRunCount = 0;

    std::mutex m_CountersMutex;   // directory send counters
    std::condition_variable m_CountersCond;
    std::map<int64_t, int64_t> m_DirSendCounters;
};
