// CQvValidation (type 134, "VALIDATION"): a backup client has named
// generations of its set checked with its own keys and gets each result.
// The RestoreRequest handler starts it for restore kind 1 and binds it to the
// client's connection; the client then names the generations of one
// directory per RestoreReqFiles (114) and ends with Complete (260).
//
// Keys (validationkeys.h): the request's account and private key blocks are
// deciphered under the installation's key-block transport key and checked
// against the stored key cookies before anything is read.  Without the
// transport key, with a used block whose length byte is outside 1 to 112,
// or with a key that does not match its cookie, the handler refuses the
// RestoreRequest with the error (PrepareKeys before the start); a session
// started without that check does it first in Run and on a failure reports
// the error to the client (ErrorReport), records it and closes the
// connection.  Either way no generation is read.
//
// Each named generation (file ids ascending, a file's generations
// ascending, a generation named twice validated twice) is checked by
// ValidateFile (storedvalidation.h for the check itself) and answered with
// BackupFileW (480):
//   operation 0, progress: at most once a second during a long file,
//                m_dField11 the bytes decoded since the previous report;
//   operation 2, passed: flag word bit 31, m_dField4 the stream size, one
//                list item holding the generation's own stored header,
//                encoded;
//   operation 4, failed: the error's type word in the flag word,
//                m_sFileName the error text with the stored path,
//                m_dErrorNumber its number.
// Every report carries m_nFlags 1 for the request's first generation,
// m_nFlagWord bit 30 for its last, m_nField3 the generation, the file,
// directory and set ids (m_nFileId, m_nDirId, m_nAppId).  The reports leave
// in their order, up to kReportBatch of them in one write (the session's
// CFileRequestBatch): a report waits at most kReportHold behind the next
// generations' checks, a progress report goes out at once with those before
// it, and every report of a request is out before the next message is taken.
//
// A failure proven to be damage of the stored data (IsProvenValidationDamage:
// a wrong signature, padding, frame, compressed stream, block checksum,
// header or library level) removes the generation: the file-store entry,
// the delta-chain generation with its recycled neighbours (its dependent
// rebuilt first, DeleteChainedGeneration) or the stored file; a library link
// also invalidates its library entry and has its link rows dropped.  Its
// pair leaves the set's id cache, the director's sizes go down by exactly
// the stored bytes removed and its stream size, and its directory and the
// set are marked damaged (description flags 0x1 and 0x4) before any of it
// goes.  Every other
// failure (a read, seek or open that failed or came short, memory, a stop,
// a missing account key or LZO plug-in) removes nothing; the set is then
// queued for healing (once a session; not for a generation stored without
// a signature, which is only a warning).  With the set's replication partners
// linked, every failed generation is asked of them; one they deliver is
// recorded as recovered, put back into the id cache and validated once
// more without asking again: only that second check is reported.
//
// Complete is written to the client event log and answered; from then on
// no further file id is served.  At its end a session of a virtual-machine
// set (vuv/vuvdisks.h) starts the set's scheduled standby update.
//
// Threads: HandleClientMessage (the connection's dispatch thread) queues
// under m_QueueMutex; Run serves the queue on the activity's thread holding
// m_RunMutex throughout and m_ProcessMutex while it takes and serves one
// message.  Order: m_RunMutex -> m_ProcessMutex -> m_QueueMutex;
// m_Session's mutex, m_IdCacheMutex and m_CountsMutex are leaves (under
// m_IdCacheMutex the id cache's own lock).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "activity/common/clientsessionhandles.h"
#include "activity/common/filekindcounts.h"
#include "activity/common/filekeyslots.h"
#include "activity/restore/restoreactivity.h"
#include "group/groupfilechecker.h"
#include "system/chain/clientactivity.h"
#include "system/chain/filerequestbatch.h"

class Api_Manager;
class BackupFileW_Request_Msg;
class CApiError;
class CBackupIDCache;
class CBackupSetLock;
class CDirStore;
class CFileStore;
class CStoredFileValidator;
class FileStoreCache;
class IClientFileQueue;
class RestoreReqFiles_Request_Msg;
struct SValidatedGeneration;
struct StoredFileKey;

// The construction arguments of a validation session (from the
// RestoreRequest and the client's login).
struct ValidationSessionStart {
    std::string sDescription;
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetId = 0;              // the set's request id (the number the client knows)
    int32_t nAccountKeyType = 0;     // the request's account-key type: 1 to 8, else none
    char accountKeyBlock[128] = {};  // the request's enciphered key blocks
    char privateKeyBlock[128] = {};
    std::string sClientNumber;       // the owner name
};

// The session's counts of validated generations by kind (a library link,
// else a delta-chain file, else a regular file) and their bytes.
// The session's counts of checked files (filekindcounts.h).
using ValidationCounts = FileKindCounts;

class CQvValidation : public CClientActivity, public IGroupCheckerOwner, private IGroupCheckerHost {
public:
    static constexpr int kActivityType = 134;
    static constexpr int kRestoreReqFilesId = 114;
    static constexpr int kCompleteId = 260;
    static constexpr int kStopReasonFailed = 8;
    static constexpr int kOperationProgress = 0;
    static constexpr int kOperationPassed = 2;
    static constexpr int kOperationFailed = 4;
    static constexpr uint32_t kFlagPassed = 0x80000000u;
    static constexpr uint32_t kFlagLastOfRequest = 0x40000000u;
    // Directory description flags of a damaged directory or set.
    static constexpr uint64_t kDamagedFlags = 0x5;
    // Reports held for one write, and how long the first of them may wait.
    static constexpr size_t kReportBatch = 16;
    static constexpr std::chrono::milliseconds kReportHold{50};

    // Type 134, owner 100 with the client number, the description; the key
    // blocks are copied (and wiped when the activity goes).  pConnection is
    // the client's connection, pFileQueue its file queue; both kept until
    // the end of Run.
    CQvValidation(const ValidationSessionStart& start, std::shared_ptr<Api_Manager> pConnection,
                  std::shared_ptr<IClientFileQueue> pFileQueue);
    ~CQvValidation() override;

    // The backup-set lock the request handler took; let go at the end of Run.
    void HoldSetLock(std::shared_ptr<CBackupSetLock> pLock);
    // Replaces the link to the set's replication partners (default: the
    // server's CGroupFileChecker).  Before the start.
    void SetGroupFileChecker(std::unique_ptr<IGroupFileChecker> pChecker);
    // IGroupCheckerOwner: the partner's messages on the checker's link.
    IGroupFileChecker* GroupFileChecker() override { return m_pChecker.get(); }

    void Run() override;
    int64_t GetQueuedItemCount() override;
    // Stop reason 8: the connection closed and the queue emptied; always
    // one waiter woken.
    void OnStop() override;
    // Wakes the run loop, then waits until Run has ended.
    void Interrupt() override;
    void WakeIO() override;
    // RestoreReqFiles and Complete are queued (0x600); any other -1.
    int HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                            int nOperation) override;

    // Deciphers the key blocks into the session's key slots and proves them
    // against the stored cookies (validationkeys.h); the blocks are wiped
    // either way.  The request handler calls it before the start, so that
    // the client's RestoreRequest is refused with the reason; Run calls it
    // when nobody did.
    bool PrepareKeys(CApiError& error);

    // Deletes the message being served and every queued one.
    void DropQueuedMessages();

    // Validates one generation (in the directory's file store when it holds
    // it, else its own stored file) and reports it, or hands its failure to
    // HandleFileFailure.  bRecovered: a partner delivered the failed
    // generation (nothing reported yet).  A passed delta-chain generation
    // is appended to records.  Without partner recovery (the second check
    // of a delivered generation) a pass adds its sizes to the set's.
    void ValidateFile(CStoredFileValidator& validator, const StoredFileKey& key, bool bFirst, bool bLast,
                      CFileStore* pStore, bool bPartnerRecovery, bool& bRecovered, GroupDeltaRecords& records);
    // A passed generation: counted by kind (first-read flags and sizes),
    // published, reported with operation 2 and its encoded own header.
    void CountValidatedFile(BackupFileW_Request_Msg& message, const SValidatedGeneration& firstRead);
    // A failed generation, as the class comment says.  An error without a
    // number is neither reported nor counted.
    void HandleFileFailure(CFileStore* pStore, BackupFileW_Request_Msg& message, const StoredFileKey& key,
                           CApiError& error, bool bInStore, const std::string& sPath,
                           const SValidatedGeneration& firstRead, bool bPartnerRecovery, bool& bRecovered,
                           GroupDeltaRecords& records);
    // Removes (bRemove) or adds the generation's pair in its directory's
    // entry of the set's id cache; a directory description that cannot be
    // read is recorded, the cache's own failures are not.
    void UpdateIdCacheForGen(const StoredFileKey& key, bool bRemove);
    // The set's id cache and directory store, made and loaded on first use
    // and kept until the end of Run.
    CBackupIDCache* GetBackupSetCache();
    CDirStore* GetDirStore();

    ValidationCounts GetCounts();
    // Generations found damaged in the whole session (after Run).
    int64_t DamagedTotal() const { return m_nDamagedTotal; }
    bool CompleteReceived() const { return m_bComplete.load(); }

private:
    bool ChannelUp();
    // Takes the next queued message into m_Current (m_ProcessMutex held);
    // false when the loop ends.
    bool TakeNextMessage(std::unique_lock<std::mutex>& queueLock);
    void ServeFileRequest(CStoredFileValidator& validator, const RestoreReqFiles_Request_Msg& request);
    void AnswerComplete();
    // Adds the report to m_Reports; out of ServeFileRequest's loop, and for
    // a progress report, it is posted at once with those held before it.
    void PostReport(const BackupFileW_Request_Msg& message, int nOperation);
    void FlushReports();
    // A progress report of the generation being validated (operation 0).
    void ReportProgress(CStoredFileValidator& validator, const std::string& sText);
    // Before the first removal of a request its directory is marked damaged,
    // before the first of the session the set (each once, a failure
    // recorded): a session killed after a removal has left its marks.
    void MarkDamageOf(const StoredFileKey& key);
    bool MarkDirectoryDamaged(int64_t nApplicationId, int64_t nDirectoryId, CApiError& error);
    void MarkSetDamaged();
    void QueueSetForHealing();
    void PublishCounts();

    // IGroupCheckerHost: what the server's checker reads of this session.
    int64_t CheckerActivityId() override { return GetActivityId(); }
    bool CheckerStopRequested() override { return IsStopRequested(); }
    int64_t CheckerErrorCount() override { return GetErrorCount(); }
    void CheckerAddError(const CApiError& error) override { AddError(error); }
    FileStoreCache* CheckerFileStores() override { return m_pStores.get(); }
    // Records the error, shows it to the client and closes the connection.
    void EndWithError(const CApiError& error);

    ValidationSessionStart m_Start;
    SFileKeySlots m_Keys;

    CClientSessionHandles m_Session;   // leaf: the connection, its file queue, the set lock

    // See "Threads" above: m_RunMutex (all of Run), then m_ProcessMutex
    // (one message taken and served), then m_QueueMutex (the queue; a leaf).
    std::mutex m_RunMutex;
    std::mutex m_ProcessMutex;
    std::mutex m_QueueMutex;
    std::condition_variable m_Wake;
    std::deque<PendingClientMessage> m_Queue;
    PendingClientMessage m_Current;
    std::atomic<bool> m_bComplete{false};
    bool m_bKeysReady = false;     // PrepareKeys succeeded
    bool m_bKeysPrepared = false;  // PrepareKeys ran

    // The activity's thread only, from here on (the checker's host calls
    // read m_pStores, which stays the same while Run runs).
    std::unique_ptr<IGroupFileChecker> m_pChecker;
    std::unique_ptr<FileStoreCache> m_pStores;
    std::unique_ptr<CDirStore> m_pDirStore;
    // The id cache's own lock comes under it.
    std::mutex m_IdCacheMutex;
    std::unique_ptr<CBackupIDCache> m_pIdCache;
    BackupFileW_Request_Msg* m_pReporting = nullptr;   // the generation being validated
    CFileRequestBatch m_Reports{kReportBatch, kReportHold};
    bool m_bHoldReports = false;   // while ServeFileRequest's loop runs
    int64_t m_nDamagedCount = 0;   // in the request being served
    int64_t m_nDamagedTotal = 0;
    std::pair<int64_t, int64_t> m_MarkedDirectory{-1, -1};   // in the request being served
    bool m_bSetMarked = false;
    bool m_bHealingQueued = false;

    // A leaf: the counts.
    std::mutex m_CountsMutex;
    ValidationCounts m_Counts;
};
