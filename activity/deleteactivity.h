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
//   items without both the application and the directory id:
//         "QVERR_DELETE_ITEMS_WITHOUT_DIR";
//   any other request asks for stored data to go (generations of a
//         directory, a whole directory, application or set): the removal
//         of stored data is not built yet, so such a request fails with
//         "QVERR_DELETE_NOT_AVAILABLE" and nothing is deleted.
// A failure is an error of the activity and the response's error.  While
// the connection is open each answer is followed by a status message
// posted to the client (DeleteRequest with operation 5: flags 0, or 0x40
// after a failure, the counts so far, the request's application and
// directory ids); 0x04 adds a forced progress message (flags 0, ids 0),
// 0x01 a final one (flags 1, or 0x41 after a failure).  Complete stores the
// client's event records and is answered; every DeleteRequest after it is
// dropped unanswered.
//
// The session ends when the connection ends or a stop is asked for; then
// the backup-set lock the starter handed over is let go, a stopped session
// closes its connection, requests still queued are dropped, and the end is
// reported.
//
// Threads and locks: HandleClientMessage runs on the connection's
// dispatching thread and never waits for a request's processing; Run on the
// activity's own thread.  m_RunMutex is held for all of Run (Interrupt
// waits on it); m_ItemMutex while one request is processed and while the
// queue is dropped; m_QueueMutex (a leaf) guards the queue and the held
// connection.  Order: m_RunMutex, m_ItemMutex, m_QueueMutex.  Nothing is
// sent under m_QueueMutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/deletearchive.h"
#include "extendfs/scanmode.h"
#include "system/clientactivity.h"

class Api_Manager;
class CFileStore;
class CSessionArchiver;
class CZekStub;
class IArchivingLink;
struct DeleteRequestReq;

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

    // sDescription: the set's name (the activity's description); sDeleteText:
    // the label an archiving job of the deletion records; nFlags: the
    // deletion flags of the start (kDeleteRetentionRun chooses the type);
    // pConnection: the client's connection (null: a session that answers
    // nothing and ends at once).  The owner is the caller's to set.
    CDeleteActivity(const std::string& sDescription, const std::string& sDeleteText, int64_t nClientId,
                    int64_t nSetId, int32_t nFlags, std::shared_ptr<Api_Manager> pConnection);
    // Drops what is still queued.
    ~CDeleteActivity() override;

    // The client's account (the stored paths of the set).  Before the start.
    void SetAccountId(int64_t nAccountId) { m_nAccountId = nAccountId; }
    // The backup-set lock taken for the session: held until Run ends (or,
    // when Run never runs, until the activity goes).  Before the start.
    void HoldLock(std::shared_ptr<void> pLock);
    // Who asked for the deletion, as a StartDelete_v2 names it (delete type
    // and user name; 0 and empty for the other starts).  Before the start.
    void SetRequester(int32_t nDeleteType, const std::string& sUserName)
    {
        m_nRequesterType = nDeleteType;
        m_sRequesterName = sUserName;
    }
    int32_t GetRequesterType() const { return m_nRequesterType; }
    const std::string& GetRequesterName() const { return m_sRequesterName; }

    // DeleteRequest of operation 5 and Complete (260): queued, 0x600 (the
    // activity answers and frees both); -1 for everything else and once the
    // session has let go of its connection.
    int HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                            int nOperation) override;
    // Wakes Run.
    void WakeIO() override;
    // Wakes Run; a stop after an unexpected exception (reason 8) closes the
    // connection and drops the queue.
    void OnStop() override;
    // The connection has ended: wakes Run, waits until it has returned and
    // drops the queue.  Never from Run's own thread.
    void Interrupt() override;
    // The session loop (see above).
    void Run() override;
    int64_t GetQueuedItemCount() override { return m_nQueuedCount.load(); }

    bool IsRetention() const;
    int32_t GetDeleteFlags() const { return m_nDeleteFlags; }
    int64_t GetClientId() const { return m_nClientId; }
    int64_t GetAccountId() const { return m_nAccountId; }
    const std::string& GetDeleteText() const { return m_sDeleteText; }
    // The display name of "DELETE" or "RETENTION".
    const std::string& GetActivityName() const { return m_sActivityName; }
    // True once Complete came, a stop was asked for or the connection is
    // gone: a deletion loop breaks off before its next item.
    bool IsStopping();

    // ---- archiving before deletion and archive-stub records
    // (deletearchive.cpp, deletearchive.h), on the session's thread
    // The link the session opens its archiving job through: the server's
    // (ZekArchivingLink(), which refuses every client while no archiver is
    // configured) unless replaced before the first archiving.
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
    void ProcessDeleteRequest(QueuedMessage& message);
    // Deletes what the request names; false with the error.
    bool ServeDeleteRequest(const DeleteRequestReq& header, size_t nItems, CApiError& error);
    // Posts a status message with the flags and the ids to the client.
    void PostStatus(const std::shared_ptr<Api_Manager>& pConnection, int32_t nFlags, int64_t nAppId,
                    int64_t nDirId);
    void DrainQueue();
    // The archiving job stopped with a reason above 0: the session stops
    // (reason 22).
    void OnArchiverStopped(int32_t nReason);
    // The holder of the archiving job, made on first use when bMake.
    std::shared_ptr<CSessionArchiver> Archiver(bool bMake);

    const std::string m_sDeleteText;
    const int64_t m_nClientId;
    const int32_t m_nDeleteFlags;
    int64_t m_nAccountId = 0;
    std::string m_sActivityName;
    std::shared_ptr<void> m_pLock;
    int32_t m_nRequesterType = 0;
    std::string m_sRequesterName;
    std::atomic<bool> m_bCompleteReceived{false};
    std::atomic<bool> m_bConnectionEnded{false};
    std::atomic<int64_t> m_nQueuedCount{0};
    // Counts of the session (the activity's thread only).
    int64_t m_nDeletedCount = 0;
    double m_dDeletedBytes = 0;
    int64_t m_nArchiveJobId = 0;
    int64_t m_tDeleteTime = 0;

    std::mutex m_RunMutex;
    std::mutex m_ItemMutex;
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
