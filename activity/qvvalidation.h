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
// ValidateNamedGeneration and answered with one BackupFileW (480):
//   operation 2, passed: flag word bit 31, m_dField4 the stream size, one
//                list item holding the generation's encoded stored header;
//   operation 4, failed: flag word bit 31 or the error's type word,
//                m_sFileName the error text, m_dErrorNumber its number.
// Every report carries m_nFlags 1 for the request's first generation,
// m_nFlagWord bit 30 for its last, m_nField3 the generation, the file,
// directory and set ids (m_nFileId, m_nDirId, m_nAppId).  A failure is only
// reported: this session removes nothing.
//
// Complete is written to the client event log and answered; from then on
// no further file id is served.  At its end a session of a virtual-machine
// set (vuv/vuvdisks.h) starts the set's scheduled standby update.
//
// Threads: HandleClientMessage (the connection's dispatch thread) queues
// under m_QueueMutex; Run serves the queue on the activity's thread holding
// m_RunMutex throughout and m_ProcessMutex while it takes and serves one
// message.  Order: m_RunMutex -> m_ProcessMutex -> m_QueueMutex;
// m_Session's mutex is a leaf.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "activity/clientsessionhandles.h"
#include "activity/filekeyslots.h"
#include "activity/restoreactivity.h"
#include "system/clientactivity.h"

class Api_Manager;
class BackupFileW_Request_Msg;
class CBackupSetLock;
class CFileStore;
class CStoredFileValidator;
class IClientFileQueue;
class RestoreReqFiles_Request_Msg;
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

// What the check of one named generation came to.
struct ValidatedGenerationResult {
    bool bPassed = false;
    int64_t nStreamSize = 0;    // the header's stream size
    int64_t nStoredSize = 0;    // the stored file's size
    uint64_t nFlags = 0;        // the header's flags
    // A passed generation's stored header, encoded (CDataHeader::Encode,
    // its own version kept).
    unsigned char encodedHeader[512] = {};
    int32_t nHeaderLength = 0;
};

class CQvValidation : public CClientActivity {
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

    // Type 134, owner 100 with the client number, the description; the key
    // blocks are copied (and wiped when the activity goes).  pConnection is
    // the client's connection, pFileQueue its file queue; both kept until
    // the end of Run.
    CQvValidation(const ValidationSessionStart& start, std::shared_ptr<Api_Manager> pConnection,
                  std::shared_ptr<IClientFileQueue> pFileQueue);
    ~CQvValidation() override;

    // The backup-set lock the request handler took; let go at the end of Run.
    void HoldSetLock(std::shared_ptr<CBackupSetLock> pLock);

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

    // Checks one named generation (in the directory's file store when it
    // holds it, else its own stored file) with the session's keys.  True
    // when it passed; false with the error.  Reads only.
    bool ValidateNamedGeneration(CStoredFileValidator& validator, const StoredFileKey& key, CFileStore* pStore,
                                 ValidatedGenerationResult& result, CApiError& error);

    bool CompleteReceived() const { return m_bComplete.load(); }

private:
    bool ChannelUp();
    // Takes the next queued message into m_Current (m_ProcessMutex held);
    // false when the loop ends.
    bool TakeNextMessage(std::unique_lock<std::mutex>& queueLock);
    void ServeFileRequest(CStoredFileValidator& validator, const RestoreReqFiles_Request_Msg& request);
    void AnswerComplete();
    void ReportGeneration(BackupFileW_Request_Msg& message, const ValidatedGenerationResult& result,
                          const CApiError& error);
    // Records the error, shows it to the client and closes the connection.
    void EndWithError(const CApiError& error);

    ValidationSessionStart m_Start;
    SFileKeySlots m_Keys;

    CClientSessionHandles m_Session;   // leaf: the connection, its file queue, the set lock

    std::mutex m_RunMutex;
    std::mutex m_ProcessMutex;
    std::mutex m_QueueMutex;
    std::condition_variable m_Wake;
    std::deque<PendingClientMessage> m_Queue;
    PendingClientMessage m_Current;
    std::atomic<bool> m_bComplete{false};
    bool m_bKeysReady = false;     // PrepareKeys succeeded
    bool m_bKeysPrepared = false;  // PrepareKeys ran
};
