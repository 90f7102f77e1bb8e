// The healing send ("REPLIC_SEND_HEAL", type 162): a member whose copy of a
// shared client's set is damaged asks this server, over a group connection
// it opened, for good copies of the set's files (GrpReplication 3).  The
// activity is bound to that connection and serves it until the healer ends
// (GrpComplete), the link drops or the activity is stopped.
//
// On the connection's processing thread (HandleClientMessage):
//   GrpCheckFile   the file (application, directory, file, generation) is
//                  queued; answered at once with both fields 0;
//   GrpComplete    ends the session; the answer carries the error count;
//                  files still queued are not sent;
//   FileQueue      holds (0) or lets go (non-zero) the chunks; no answer;
//   anything else, and everything once stopped or disconnected: -1 (the
//   dispatcher answers, "QVERR_INVALID_OPERATION" for the data messages).
//
// On the activity thread (Run), one file at a time, oldest request first:
// the file is opened on the live storage (its path, else its directory's
// file store) and checked as the self-healing checks a stored generation
// (getFileInfo, activity/healing/healingread.h: its header, name and, in
// delta-chain form, its delta header; corrections noted on the activity);
// then, with the values the check read, through the shared file senders
// (group/replicsendhelper.h) and the activity's one healing send cache:
//   a library link                     SendLibraryFile;
//   a stored delta whose base the      SendStoredFile with that base;
//   healer holds (CheckFileAtPeer)
//   neither delta nor master           SendStoredFile;
//   any other delta or master          SendRebuiltDelta, with a base the
//                                      healer names (GrpHealingFileCheck)
//                                      only for a file above 10 MiB.
// A file that is not sent (ids that name no stored generation: a hidden
// one or a time-push entry; not found, failing the check, failed) gets one abort
// chunk with its four ids, so the healer stops waiting for it.
//
// With qv_config 79 the transfers read inside a storage snapshot and the
// set lock is let go as soon as the snapshot is held; the first open and
// check of each file stay on the live storage.
//
// Threads and locks: m_RunMutex is held by Run throughout (Interrupt waits
// on it); m_QueueMutex guards the request queue and the complete flag;
// m_SessionMutex (a leaf) the connection reference; m_CounterMutex the
// sent counters, then the status mutex (the monitor line).  The send
// cache's state mutex is its own leaf.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "group/replicsendhelper.h"
#include "system/chain/clientactivity.h"

class Abstract_Api_Structure;
class Api_Manager;
class Api_Server_Manager;
class CActivityManager;
class CApiError;
class CBackupSetLock;
class CBasicPathManager;
class CDirStore;
class CFileSendCacheHealing;
class CFileStore;
class CSnapshotManager;
class FileStoreCache;
struct GrpReplicationReq;

// One file the healer asked for.
struct HealingFileRequest {
    int64_t nAppId = 0;
    int64_t nDirId = 0;
    int64_t nFileId = 0;
    int64_t nGenId = 0;
};

class ReplicSendToHealingActivity : public CClientActivity, public CReplicSendHelper {
public:
    static constexpr int kActivityType = 162;
    static constexpr const char* kActivityKey = "REPLIC_SEND_HEAL";
    // The director's lock of the set while the healing send reads it.
    static constexpr int32_t kLockMode = 1;
    static constexpr int32_t kLockKind = 32;

    // sDescription: the set's text (the activity's description);
    // pSession: the healer's connection; pLock: the set's lock, held until
    // the snapshot is taken or Run ends.
    ReplicSendToHealingActivity(int64_t nAccountId, int64_t nClientId, int64_t nSetId, const std::string& sDescription,
                                std::shared_ptr<Api_Server_Manager> pSession, std::shared_ptr<CBackupSetLock> pLock);
    ~ReplicSendToHealingActivity() override;

    void Run() override;
    // Sets the complete flag, lets a held chunk go and wakes the loop.
    void OnStop() override;
    // Wakes the loop (the connection has ended).
    void WakeIO() override;
    // Returns once Run is not inside its body.
    void Interrupt() override;
    int HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                            int nOperation) override;
    int64_t GetQueuedItemCount() override;

    // What the file senders ask of the activity.
    bool IsSendStopped() override { return IsStopRequested(); }
    bool IsPartnerConnected() override;
    std::shared_ptr<Api_Manager> GetPartnerManager() override;
    void ReportSendError(CApiError& error) override;
    // One file sent: counted by kind (0xE0000 library, else 0x4000 delta,
    // else regular) with its bytes, for the monitor line.
    void AddSentFile(int32_t nFlags, int64_t nSize, int64_t nBytesSent) override;

    // Files sent whole, and the bytes of their streams.  Any thread.
    int64_t FilesSent();
    int64_t BytesSent();
    // Whether the set lock is still held (it goes when the snapshot is
    // taken, at the latest when Run ends).  Any thread.
    bool HoldsSetLock();
    // The path manager the transfers read through (the snapshot's while one
    // is held).  Activity thread.
    CBasicPathManager& PathManager();

private:
    // Sends the file at the head of the queue (none: nothing).
    void SendNextFile();
    bool SendOneFile(const HealingFileRequest& file, unsigned char* pBuffer, CApiError& error);
    // The newest older generation the healer holds that this server holds
    // in delta-chain form with the same backup time (GrpHealingFileCheck);
    // false when none.
    bool AskHealerForBase(const HealingFileRequest& file, int64_t nBackupTime, const unsigned char* pIv,
                          int64_t& nBase, int64_t& nBaseTime);
    void PostAbort(const HealingFileRequest& file);
    bool LoopShouldEnd();
    void ReportException(const char* pszWhat);
    std::string SetPath(int64_t nAppId = 0, int64_t nDirId = 0, int64_t nFileId = 0, int64_t nGenId = 0) const;

    const int64_t m_nAccountID;
    const int64_t m_nClientID;
    const int64_t m_nSetId;

    std::mutex m_RunMutex;

    std::mutex m_SessionMutex;
    std::shared_ptr<Api_Server_Manager> m_pSession;  // empty once Run has ended
    std::shared_ptr<CBackupSetLock> m_pSetLock;      // under m_SessionMutex

    std::mutex m_QueueMutex;
    std::condition_variable m_QueueReady;
    std::deque<HealingFileRequest> m_Requests;
    bool m_bComplete = false;

    bool m_bWindows = true;
    std::unique_ptr<FileStoreCache> m_pFileStores;
    std::unique_ptr<CDirStore> m_pDirStore;
    std::shared_ptr<CSnapshotManager> m_pSnapshot;
    std::unique_ptr<CFileSendCacheHealing> m_pSendCache;

    std::mutex m_CounterMutex;
    int64_t m_nFilesSent = 0;
    int64_t m_nBytesSent = 0;
    int64_t m_nKindFiles[3] = {};
    double m_dKindSize[3] = {};
};

// GrpReplication 3: checks the request against the client's rows (the
// client's row; the account number, then the account id of the row; the
// customer's shared bit; the serial number; the client's shared bit; both
// cookies, compared in constant time and never adopted), locks the set
// (mode 1, kind 32), requires the connection up
// ("QVERR_N1_CONNECTION_NOT_VALID") and the set's description readable,
// starts the activity in the manager, gives it the lock and binds it to
// the connection.  False with the refusal; nothing stays behind.
bool StartReplicSendToHealing(CActivityManager& activities, const GrpReplicationReq& request,
                              const std::shared_ptr<Api_Server_Manager>& pSession, CApiError& error,
                              std::shared_ptr<ReplicSendToHealingActivity>* ppStarted = nullptr);
