// The upload of a backup client's own local database ("CLNT_DB_BACKUP"):
// after its AdminFile request the client sends each dump file of its
// database as BackupFileW requests (480, version 4) on the same connection,
// and this activity stores every file beside the client's set folders as
// "<source name>_<header time>" (the writer's client-root form, file id -2),
// keeps per source name the dumps of the newest N calendar days (qv_config
// kClientDbCopyDays) and has the director replicate the client's database
// (set -2) afterwards.
//
// The AdminFile handler makes it under the client's database lock (set -2)
// and binds it to the connection; from then on the connection offers it
// every request first:
//   Complete (260, version 5): the client's result code (the upload's
//       result; without a Complete it comes from the upload's errors) and
//       event rows (LogClientEvent), answered by the transport at once;
//   BackupFileW (480, version 4): queued, 0x600 (the activity answers and
//       frees both messages, in arrival order, on its own thread);
//   anything else: not taken (-1).
// Operations of a queued BackupFileW (the writer is the one of the request's
// status word, made on first use):
//   2  first part: exactly one block ("QVERR_MISSING_LIST_BUFFER" with the
//      count otherwise), beginning with the stored-file header and the source
//      name; the file is opened and the block written; with bit 31 of the
//      request flags it is also the last part and the file is closed.
//      Answered only with bit 31 or on an error.
//   0  further data: written; never answered.
//   5  last part: the blocks written (an empty list ends the file with an
//      empty last block), then the bytes the client says it sent (field 12)
//      are compared with the bytes received: a difference abandons the file
//      ("RODOZIRIZ_FILE_SIZE_NOT_MATCH_ERR" with both counts); otherwise the
//      file is closed.  Answered.
//   4  the file is abandoned.  Answered.
//   others: "QVERR_INVALID_OPERATION".  Answered.
// A file is opened durable (CClientDataFile::kOpenDurable): its answer says
// stored only once the file and its directory are on disk.  The client's
// folder is made with the first file.
// A source name that is not one path component (a "/", "." or "..")
// writes nothing: the writer refuses it and the file's answer carries the
// refusal.
//
// The run ends when the connection is gone, a stop is asked for, or the
// connection's end interrupts it with nothing queued.  A stopped run closes
// the connection once its queued answers have left and prunes nothing; any
// other end prunes.  The lock is let
// go when the run ends.
//
// Flow control: while the run is active the activity is the connection's
// receive gate: nothing more is read while kReceiveLimit requests wait.
//
// Threads and locks: HandleClientMessage and CanReceive run on the
// connection's threads and never wait for a request's processing; Run on
// the activity's thread, which alone touches the writers and the counters.
// m_RunMutex is held for all of Run (Interrupt waits on it), m_ItemMutex
// while one request is processed, m_QueueMutex (a leaf) guards the queue
// and the interrupt flag.  Order: m_RunMutex, m_ItemMutex, m_QueueMutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "api/apimanager.h"
#include "system/chain/clientactivity.h"

class Abstract_Api_Structure;
class CBackupSetLock;
class CClientDataFile;

// Who the upload belongs to, as the session's login recorded it.
struct ClntDBBackupOwner {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int32_t nClientKind = 0;  // the kind the client declared: the activity's type
    std::string sLoginName;   // the client number
};

class CClntDBBackupActivity : public CClientActivity, public CDataConsumer {
public:
    // The backup-set number of a client's own database.
    static constexpr int64_t kClientDatabaseSet = -2;
    // Requests queued at which the connection is no longer read.
    static constexpr int64_t kReceiveLimit = 128;
    // The file id that makes the writer store beside the client's sets.
    static constexpr int64_t kClientRootFileId = -2;

    // sName: the activity's display name (its description).  pConnection:
    // the client's connection (null: nothing is answered and the run ends
    // at once).  pLock: the client's database lock, held until Run ends.
    CClntDBBackupActivity(const std::string& sName, const ClntDBBackupOwner& owner,
                          std::shared_ptr<Api_Manager> pConnection, std::shared_ptr<CBackupSetLock> pLock);
    ~CClntDBBackupActivity() override;

    int HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                            int nOperation) override;
    // Fewer than kReceiveLimit requests queued.  Any thread.
    bool CanAcceptData() const { return m_nQueuedCount.load() < kReceiveLimit; }
    bool CanReceive() override { return CanAcceptData(); }
    int64_t GetQueuedItemCount() override { return m_nQueuedCount.load(); }
    // Wakes Run.
    void WakeIO() override;
    void OnStop() override;
    // The connection has ended: closes it, ends Run, waits until it has
    // returned and drops the queue.  Never from Run's own thread.
    void Interrupt() override;
    void Run() override;

    // The counters of the run (the activity's thread; read by tests after
    // the run).
    int64_t FilesStored() const { return m_nFilesStored.load(); }
    int64_t BytesStored() const { return m_nBytesStored.load(); }
    int64_t BytesTransferred() const { return m_nBytesTransferred.load(); }
    // Whether the end of the run pruned the client's dumps.
    bool Pruned() const { return m_bPruned.load(); }

private:
    struct QueuedMessage {
        std::unique_ptr<Abstract_Api_Structure> pRequest;
        std::unique_ptr<Abstract_Api_Structure> pResponse;
        int nOperation = 0;
    };

    std::shared_ptr<Api_Manager> OpenConnection();
    // Waits for the next request; false when the run ends.
    bool TakeNext(QueuedMessage& out);
    // Serves one BackupFileW; true when it is to be answered.
    bool ServeFile(QueuedMessage& message);
    bool FirstPart(QueuedMessage& message, CClientDataFile& writer);
    void LastPart(QueuedMessage& message, CClientDataFile& writer);
    void FinishFile(QueuedMessage& message, CClientDataFile& writer);
    CClientDataFile& Writer(int64_t nStatusWord);
    void CopyCountersToMonitor();
    void DrainQueue();
    void DropWriters();

    const ClntDBBackupOwner m_Owner;
    const std::string m_sActivityName;
    std::shared_ptr<CBackupSetLock> m_pLock;
    int64_t m_nStorageGroup = 0;
    bool m_bClientFolderMade = false;   // the activity's thread

    std::atomic<int64_t> m_nFilesStored{0};
    std::atomic<int64_t> m_nBytesStored{0};
    std::atomic<int64_t> m_nBytesTransferred{0};
    std::atomic<int64_t> m_nQueuedCount{0};
    std::atomic<bool> m_bPruned{false};

    // See "Threads and locks" above: m_RunMutex (all of Run; Interrupt
    // waits on it), then m_ItemMutex (one request), then m_QueueMutex (a leaf).
    std::mutex m_RunMutex;
    std::mutex m_ItemMutex;
    std::mutex m_QueueMutex;
    std::condition_variable m_QueueChanged;
    std::deque<QueuedMessage> m_Queue;           // under m_QueueMutex
    bool m_bInterrupted = false;                 // under m_QueueMutex
    std::shared_ptr<Api_Manager> m_pConnection;  // under m_QueueMutex
    QueuedMessage m_Current;                     // under m_ItemMutex
    std::map<int64_t, std::unique_ptr<CClientDataFile>> m_Writers;  // under m_ItemMutex
};
