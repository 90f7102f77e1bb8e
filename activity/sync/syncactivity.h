// CSyncActivity (type 110, "SYNCHRONIZATION"): the synchronisation session
// of one client's backup set, made and started by the SyncDir handler
// (serv/clnt/syncdir.h) and bound to the client's connection.
//
// The client sends SyncDir requests (422, version 9) listing its directories
// of the set.  Each one naming the set starts a comparison pass of the
// stored tree against the list (synccompare.cpp): the server posts BackupDir
// requests (214, version 14) for the differences (kinds 0 to 4) and notes the
// directories whose files the client will need.  A request naming no set
// (set id below 1) ends the comparison: the stored versions of every noted
// directory go to the client as file records (synctransfer.cpp,
// activity/sync/syncfilerecord.h).  In listed-files mode (flag 0x200) the first
// request's items name single stored files, which are sent instead.
//
// Request flags (the first request's, bits as serv/clnt/syncdir.h leaves
// them): 0x8 no further requests and no file transfer; 0x200 listed files;
// 0x1000 listings go through the repairing iterator (set by the start
// when it rebuilt the set, and by a pass whose listing came back empty);
// 0x2000 signature mode: every directory signed, the set's stored size
// recounted and written to the director after each pass.
//
// Listings never delete (CBasicPathManager::NewListingIterator and
// CPathManager::NewRepairDirectoryIterator): stray names are reported.  Only a level that
// does not exist counts as empty; any other listing failure is reported and
// the pass removes nothing.  Empty directories found in a pass (and an empty
// set at the end of the run) are removed only when every listing of the pass
// succeeded and the probe of every storage location passed.  A version that
// cannot be sent because its library link cannot be followed or its mail
// information does not parse is reported and kept, its directory marked
// incomplete, and the set queued for healing.
//
// Threads and locks: the connection's threads call HandleClientMessage,
// GetQueuedItemCount, WakeIO, OnStop and Interrupt; the run thread runs Run.
// Order: m_RunMutex (held for all of Run), m_ProcessMutex (held while one
// queued message is taken and processed), m_QueueMutex (the queue and its
// condition).  m_StateMutex is a leaf guarding the held references.  Nothing
// is sent under m_QueueMutex or m_StateMutex.  OnStop never takes
// m_ProcessMutex: a stop with reason 8 empties the queue and leaves the
// current message and the pending list to the run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "system/chain/clientactivity.h"

class Api_Server_Manager;
class CApiError;
class CBackupIDCache;
class CDirDesc;
class CDirStore;
class CFileRecordSender;
class CFileStore;
class CZekStub;
class IClientFileQueue;
class QvDataReader;
class SyncDir_Request_Msg;
struct FullSyncInfoResp;
struct SyncDirList;

namespace extendfs {
struct CDataHeader;
class CIDIterator;
class CLinkTargetSet;
class CStorageLocation;
}  // namespace extendfs

class CSyncActivity : public CClientActivity {
public:
    static constexpr int kActivityType = 110;
    static constexpr int kSyncDirId = 422;
    static constexpr int kSyncDirVersion = 9;
    static constexpr int kCompleteId = 260;
    static constexpr int kCompleteVersion = 5;
    static constexpr int kBackupDirOperation = 1;
    static constexpr int kFullSyncInfoOperation = 0;
    static constexpr int kStopReasonFailed = 8;
    static constexpr int kStopReasonNoSetDescription = 3;
    // Written into the marker of every client item that matched.
    static constexpr int32_t kMatchedMarker = 0xBEEF;
    static constexpr int64_t kFlagNoFollowUp = 0x8;
    static constexpr int64_t kFlagListedFiles = 0x200;
    static constexpr int64_t kFlagLinkChecking = 0x1000;
    static constexpr int64_t kFlagSignatureMode = 0x2000;
    // The status word of a session in signature mode.
    static constexpr int kSignatureModeSubType = 22;
    // Descriptor flags.
    static constexpr uint64_t kDescChanged = 0x4;
    static constexpr uint64_t kDescFromClient1 = 0x10;
    static constexpr uint64_t kDescFromClient2 = 0x20;
    static constexpr uint64_t kDescPlaceholder = 0x80;
    // Result words of the senders of one version.
    static constexpr int kSendNotWritten = 1;
    static constexpr int kSendBrokenLink = 2;
    static constexpr int kSendBadMailInfo = 3;

    // pSession: the client's session (its dispatcher and file queue);
    // pRequest: the SyncDir request that starts the session, owned from now
    // on.  Owner and description are the caller's to set.
    // nSessionType: the activity kind the client's login announced (the
    // base's construction type).
    CSyncActivity(std::shared_ptr<Api_Server_Manager> pSession, std::unique_ptr<SyncDir_Request_Msg> pRequest,
                  int nSessionType = kActivityType);
    ~CSyncActivity() override;

    // The client's account and client ids (the session's login).  Before
    // the start.
    void SetClientIds(int64_t nAccountId, int64_t nClientId);

    // The backup-set lock the start handler took: held until Run ends (or,
    // when Run never runs, until the activity goes).  Before the start.
    void HoldSetLock(std::shared_ptr<void> pLock);

    void Run() override;
    int64_t GetQueuedItemCount() override;
    // Reason 8: the channel closed, the queue emptied, the pending list
    // given up; any other reason closes the channel only while the run
    // waits for the client's FullSyncInfo answer; always one waiter woken.
    void OnStop() override;
    void WakeIO() override;
    // The connection has ended: wakes Run and waits until it has returned.
    // Never from Run's own thread.
    void Interrupt() override;
    // SyncDir (version 9) queued (0) unless the flags carry 0x8; Complete
    // (version 5) logged (0); anything else -1.
    int HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                            int nOperation) override;

    // What the session holds (any thread): the request's set id and flags
    // (0 once it has let go), and whether it still holds the session, the
    // request and the lock.
    int64_t GetSetId();
    int64_t GetSetFlags();
    bool HoldsSession();
    bool HoldsRequest();
    bool HoldsSetLock();

    // The session's description: the set name, behind it the localised
    // name of the administration run for session types 105 and 103.
    static std::string Description(const std::string& sSetName, int nSessionType);

    // ---- the descriptor rules (syncdescriptor.cpp), pure
    // The default directory type of a set type (0 outside 1 to 36).
    static int64_t DefaultDirType(int64_t nSetType);
    // Whether the set type takes the directory type (low 8 bits of the set
    // type); a refusal sets "QVERR_WRONG_DIR_TYPE".
    static bool CheckDirType(int64_t nSetType, int64_t nDirType, CApiError& error);
    // The placeholder names: a directory under its parent's name, a
    // directory without one, a share.
    static std::string RecoveryDirName(const std::string& sParent, int64_t nDirectoryId);
    static std::string RecoveryDirNameInShare(int64_t nShareId, int64_t nDirectoryId);
    static std::string RecoveryShareName(int64_t nShareId);
    // Copies the client's answer into the descriptor.
    static void ApplyFullSyncInfo(CDirDesc& desc, const FullSyncInfoResp& answer);

    // The file record of a stored version from its open file, positioned
    // behind the header read into header (name, then extra data), with the
    // tail the directory type asks for (no restored content: the caller's).
    // 0, kSendNotWritten (error set) or kSendBadMailInfo.
    static int BuildFileRecord(QvDataReader& file, const extendfs::CDataHeader& header, int64_t nFileId,
                               int64_t nGeneration, int64_t nType, std::string& record, CApiError& error);

    struct PendingDirectory {
        int64_t nShareId = 0;
        int64_t nDirectoryId = 0;
        int64_t nType = 0;
    };

private:
    // ---- run (syncactivity.cpp)
    bool IsUp();
    std::shared_ptr<IClientFileQueue> FileQueue();
    // Before anything else: while the server is in recovery and the set's
    // request is not gone (syncrecoverywait.h), a pending request starts one
    // rescan (CQvRecovery) and a failed start is reported and puts the
    // request back; 30 wait steps between two questions.
    void WaitForRecovery();
    // The exchange loop, until the connection ends or a stop is requested
    // (the session's normal end: the client closes after its last list).
    // True when it was cut inside a comparison pass, before the pass's
    // unmatched directories could be sent.
    bool ProcessExchange();
    void RemoveEmptySet();
    void DropMessages();
    void ReleaseHeld();
    void Report(const CApiError& error);
    void ReportKey(int32_t nType, const char* pszKey, const std::string& sPath);
    void SetStatusKey(int nKind, const char* pszKey);

    // ---- listings (synccompare.cpp)
    // An iterator over the level the ids name, by the flags.  Null: the
    // level does not exist (bAbsent) or could not be listed (reported, the
    // pass marked failed).
    std::unique_ptr<extendfs::CIDIterator> ListLevel(bool bLinkChecking, bool& bAbsent, int64_t nShareId = 0,
                                                    int64_t nDirectoryId = 0);
    // The ids of the set's shares or of one share's directories.
    std::vector<int64_t> ListIds(int64_t nShareId, bool bStopOnEnd);
    std::vector<int64_t> CollectIds(int64_t nShareId, bool bLinkChecking, bool bStopOnEnd, bool& bListed);

    // ---- comparison (synccompare.cpp)
    // One pass: each share (BackupDir kind 4), its directories
    // (CompareDirectory), then the list's unmatched entries
    // (SendUnmatchedDirectories).  In signature mode the set's stored size is
    // recounted and written to the director, not after a failed listing.
    void CompareTree(SyncDir_Request_Msg& message);
    void CompareShare(int64_t nShareId, SyncDir_Request_Msg& message, const std::string& sShareName);
    // The directory against the list (binary search): kind 0 the client
    // lacks it (an empty one is noted for removal instead), 1 changed flag or
    // another signature, 2 another time; each announced directory is noted
    // as pending unless flag 0x8.
    void CompareDirectory(int64_t nShareId, int64_t nDirectoryId, SyncDir_Request_Msg& message,
                          const std::string& sShareName);
    bool IsDirectoryEmpty(int64_t nShareId, int64_t nDirectoryId, const CDirDesc& desc);
    // Kind 3: the list's entries no stored directory matched, with the set
    // description's time.
    void SendUnmatchedDirectories(SyncDir_Request_Msg& message);
    void SendBackupDir(int64_t nKind, int64_t nDirectoryId, int64_t nWord, const std::string& sName, int64_t nTime);
    void RemoveEmptyDirectories();
    bool ProbeLocations();
    // ---- signature (synccompare.cpp)
    void ComputeDirSignature(int64_t nShareId, int64_t nDirectoryId, unsigned char* pSignature, bool& bEmpty,
                             const CDirDesc& desc);
    // ---- descriptors (syncdescriptor.cpp)
    // From the directory store, else from the client (FullSyncInfo), else a
    // placeholder ("_RECOVER_..."), with the set type's default directory
    // type.
    void ResolveDirDesc(CDirDesc& desc, int64_t nShareId, int64_t nDirectoryId, const std::string* pParentName);

    // ---- transfer (synctransfer.cpp)
    // A pending directory's versions as file records: its generations, then
    // the file-store entries not sent yet, then the archive-stub records
    // (duplicate or zero-key stub records removed); the id cache's entry is
    // refreshed when the directory went whole.
    void SendDirectoryFiles(int64_t nShareId, int64_t nDirectoryId, int64_t nType, bool bLast);
    void SendListedFiles();
    struct VersionKey {
        int64_t nShareId = 0;
        int64_t nDirectoryId = 0;
        int64_t nFileId = 0;
        int64_t nGeneration = 0;
    };
    int SendStoredFile(const VersionKey& key, int64_t nType, CFileRecordSender& sender,
                       extendfs::CStorageLocation* pLocation);
    int SendFileStoreEntry(CFileStore& store, const VersionKey& key, int64_t nType, CFileRecordSender& sender,
                           CApiError& error);
    bool SendStubEntry(CZekStub& stub, int64_t nFileId, int64_t nGeneration, int64_t nType,
                       CFileRecordSender& sender, CApiError& error);
    int SendFileRecord(QvDataReader& file, const VersionKey& key, int64_t nType, CFileRecordSender& sender,
                       CApiError& error);
    std::string VersionPath(const VersionKey& key);
    // One file sent: its kind's totals (delta 0x4000, else library bits
    // 0xE0000, else regular; the header's stream size), the kind's session
    // amount and the monitor record's library-linked, regular and delta
    // figures.
    void CountSentFile(uint64_t nFileFlags, uint64_t nStreamSize);
    // A version kept in spite of its fault: reported, the set queued for
    // healing once.
    void KeepBrokenVersion(const std::string& sPath, const CApiError& error);

    // See "Threads and locks" above: m_RunMutex (all of Run), then
    // m_ProcessMutex (one queued message), then m_QueueMutex.
    std::mutex m_RunMutex;
    std::mutex m_ProcessMutex;
    std::mutex m_QueueMutex;
    std::condition_variable m_QueueCond;
    // A leaf: the held references; nothing is sent under it.
    std::mutex m_StateMutex;
    std::atomic<bool> m_bConnectionEnded{false};
    std::atomic<bool> m_bDropRequested{false};
    // The run waits for the client's answer to FullSyncInfo: any stop
    // closes the connection, which ends the wait.
    std::atomic<bool> m_bAwaitingClient{false};

    std::shared_ptr<Api_Server_Manager> m_pSession;
    std::shared_ptr<IClientFileQueue> m_pFileQueue;
    std::unique_ptr<SyncDir_Request_Msg> m_pRequest;   // the first request
    std::shared_ptr<void> m_pSetLock;
    std::shared_ptr<CGenericActivity> m_pRescan;       // the last rescan started
    std::string m_sSetName;
    std::string m_sActivityName;

    std::atomic<int64_t> m_nFlags{0};
    int64_t m_nRequestTime = 0;
    int64_t m_nAccountID = 0;
    int64_t m_nClientID = 0;
    int64_t m_nSetId = 0;
    int64_t m_nSetType = 0;
    uint64_t m_nRecountedSize = 0;

    std::deque<std::unique_ptr<SyncDir_Request_Msg>> m_Queue;  // m_QueueMutex
    std::unique_ptr<SyncDir_Request_Msg> m_pCurrent;           // run thread
    std::vector<PendingDirectory> m_Pending;                   // run thread

    // The pass's state: whether any listing failed, and the empty
    // directories found (removed at the end of a pass that listed all).
    bool m_bListingFailed = false;
    std::vector<std::pair<int64_t, int64_t>> m_EmptyDirectories;
    bool m_bHealingQueued = false;

    std::unique_ptr<extendfs::CLinkTargetSet> m_pTargets;
    std::shared_ptr<CDirStore> m_pDirStore;
    std::unique_ptr<CBackupIDCache> m_pIdCache;

    // The files and bytes sent are the base's session totals (files,
    // transmitted bytes), and each file's stream size goes to its kind's
    // amount there too (regular, library-linked, delta): the session row is
    // closed with them.  Here by kind, in the monitor record's order:
    // library-linked, regular, delta (the header's stream sizes; run
    // thread).
    enum { kSentLibrary = 0, kSentRegular = 1, kSentDelta = 2 };
    double m_dKindBytes[3] = {};
    int64_t m_nKindFiles[3] = {};
};
