// CBackupActivity (type 101, "BACKUP"): the backup session of one client's
// backup set, started by the client's StartBackup request and bound to the
// client's connection for its whole run.
//
// At construction it makes the set's caches (a FileStoreCache, a
// ZekStubCache and a DirEntryCache in read/write mode, each with the
// capacity of setting 68, or 69 for the set types 13, 14, 15 and 17, over
// the live storage, g_sPathManager), reads the director's delete lock of the
// client and tells the operators of a set without a qvset_size row.
//
// Requests of the connection (HandleClientMessage, the connection's
// processing threads): BackupFileW (480) operation 1 goes to the public
// library service at once; BackupFileW of any other operation, Complete
// (260), DeleteRequest (222) operations 0 to 3, ResumeAclBuffer (4088),
// ResumeFiles (4090) and GetFileSignature (4402) are queued and answered
// 0x600 (the session owns both messages); the body serves them one at a
// time in arrival order and sends each response.  Without a connection, or
// once the run has let go of it, nothing is taken (-1).
//
// Back-pressure: the 801st queued message sends the client FileQueue 0
// (pause), at most once every 120 seconds; the body sends FileQueue 1
// (resume) when it takes a message with 200 or fewer queued while paused,
// and every 120 seconds of idle waiting.  The activity is the connection's
// receive gate while it runs: the connection is not read while 2000 or more
// messages are queued.
//
// The incoming client data files of the session record their generations
// through IBackupSessionBookkeeping.
//
// Threads: HandleClientMessage and CanReceive run on the connection's
// threads, the body (Run) and every handler of a queued message on the
// session's thread, the bookkeeping on whatever thread closes a data file,
// OnStop and Interrupt on the stopping thread.
// Locks: m_runMutex (held by Run throughout) before m_itemMutex (one
// message being worked on) before m_queueMutex (the queue and the pause
// time; FileQueue is always sent with it released); m_ConnMutex (the
// connection pointer) and m_BookMutex (the counters and the changed
// directories) are leaves; the caches take their own mutexes (their order:
// system/stores/README.md), never under m_queueMutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "platform/waitsetting.h"
#include "qvdelta/backupsessionbookkeeping.h"
#include "system/sizes/backupsizecache.h"
#include "system/chain/clientactivity.h"
#include "system/stores/dirstore.h"

class Api_Manager;
class BackupFileW_Request_Msg;
class CBackupIDCacheDirEntry;
class CClientDataFile;
class CFileStore;
class CSessionArchiver;
class IArchivingJob;
class QvDataReaderRef;
namespace extendfs {
struct CDataHeader;
}
class CBackupSetLock;
class CDeltaChainChangeLog;
class DirEntryCache;
class FileStoreCache;
class ZekStubCache;

// The client a session works for: its customer, its client id (box_id) and
// its client number (the login name).
struct BackupSessionClient {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    std::string sClientNumber;
};

// What the start records of the session; copied from the request.
struct BackupSessionStart {
    std::string sSetName;
    std::string sArchiveLabel;   // label of the archiving job the session may open
    int64_t nSetNumber = 0;      // the client's number of the set (backup_sets.req_id)
    int64_t nSyncTime = 0;       // the synchronisation time this session records
    int32_t nSetType = 0;
    int64_t nStartFlags = 0;
    int64_t nDeleteType = 0;     // file_delete_logs.delete_type of the session's deletions
    std::string sUserName;       // file_delete_logs.user_name of the session's deletions
};

// What the delayed replication update of a backup set gets: the set and
// the kind of its update (0: changed data).  The thread that receives it
// owns it.
struct ReplicationSetUpdateParam {
    int32_t nAccountId = 0;
    int32_t nClientId = 0;
    int32_t nSetNumber = 0;
    int32_t nKind = 0;
};

// Thread body (backupsessionend.cpp): unless the application is stopping,
// waits g_ReplicationUpdateDelay, looking at the application's stop after
// every g_ReplicationUpdateStep, then queues the set's replication update
// with the director; dropped when the application stops meanwhile.  Frees
// pParam in every case.
void StartReplicationSetUpdateLater(ReplicationSetUpdateParam* pParam);
// The wait of StartReplicationSetUpdateLater (300 seconds) and its step (a
// second); tests shorten them.
extern CWaitSetting g_ReplicationUpdateDelay;
extern CWaitSetting g_ReplicationUpdateStep;
// The wait in whole seconds, and a wait of whole seconds.
int ReplicationUpdateDelaySeconds();
void SetReplicationUpdateDelaySeconds(int nSeconds);
// How many delayed updates are in their wait now; tests.
int ReplicationUpdatesWaiting();

class CBackupActivity : public CClientActivity, public IBackupSessionBookkeeping, public CDataConsumer {
public:
    static constexpr int kActivityType = 101;
    // The message the session takes and the operations it serves.
    static constexpr int kDeleteRequestId = 222;
    static constexpr int kResumeFilesId = 4090;
    static constexpr int kResumeAclBufferId = 4088;
    static constexpr int kGetFileSignatureId = 4402;
    static constexpr int kFirstUnservedDeleteOperation = 4;

    // ---- the session's queue, body and end (backupactivity.cpp,
    // backupsessionrun.cpp, backupsessionend.cpp)
    static constexpr int kBackupFileWId = 480;
    static constexpr int kCompleteId = 260;
    static constexpr int kPublicFileOperation = 1;
    // Queue lengths of the back-pressure: the pause is sent when a message
    // arrives with kPauseQueued or more queued, the resume when the body
    // takes one with kResumeQueued or fewer; the connection is not read
    // while kReceiveLimit or more are queued.
    static constexpr int64_t kPauseQueued = 800;
    static constexpr int64_t kResumeQueued = 200;
    static constexpr int64_t kReceiveLimit = 2000;
    // Seconds a pause lasts before another may be sent, and between two
    // resumes of an idle session; seconds of one wait of the body.
    static constexpr int kPauseSeconds = 120;
    static constexpr int kWaitSeconds = 5;
    // The stop reason of an activity that failed with an unexpected exception.
    static constexpr int kStopReasonFailed = 8;

    // Construction (see above): the caches, the delete lock, the size list
    // brought up to date and the set's size row looked for; nothing opened.
    CBackupActivity(const BackupSessionStart& start, const BackupSessionClient& client);
    // DrainQueue, the caches emptied, the size changes flushed.
    ~CBackupActivity() override;

    // The backup-set lock the start took; the session holds it until the
    // end of its run.
    void HoldSetLock(std::shared_ptr<CBackupSetLock> pLock);
    // The client's connection the session is bound to (the start handler
    // sets it before the run).  Until then, and once the run has let go of
    // it, the session takes no message.
    void SetConnection(std::shared_ptr<Api_Manager> pConnection);
    std::shared_ptr<Api_Manager> Connection();

    // ---- the connection (its processing threads)
    // -1 or 0x600 (see above).
    int HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                            int nOperation) override;
    // True while fewer than kReceiveLimit messages are queued (no lock: the
    // count is atomic; a few more may arrive between two looks).
    bool CanAcceptData() const { return m_nQueuedCount.load() < kReceiveLimit; }
    bool CanReceive() override { return CanAcceptData(); }
    int64_t GetQueuedItemCount() override { return m_nQueuedCount.load(); }
    // Wakes the body's wait.
    void WakeIO() override;
    // Stop reason kStopReasonFailed: the connection is closed after the
    // answers already queued, the queue drained and the data files freed;
    // then, always, the body woken.
    void OnStop() override;
    // Wakes the body, waits until Run has ended, then drains the queue.
    void Interrupt() override;
    // The client's session ended with or without marking the set's root
    // (flag 4 of its description, written at the end of the run).
    void OnSessionEnd(bool bMarkSetRoot) override;
    // Releases the message being worked on and every queued one without an
    // answer, counting the queue down.  Takes m_itemMutex.
    void DrainQueue();

    // ---- the body
    // The session (see above): its start (status line, the set's directory
    // store loaded, the set row, the delete-lock warning), the loop over
    // the queued messages while the connection is up and no stop is asked
    // for, and the end of the session (backupsessionend.cpp).
    void Run() override;
    // The base's connection_log row, then UpdateLastBackupInfo: the set row
    // shows the session running.  On the starting thread (Begin), so before
    // the client is answered the start and can report an outcome that this
    // write would overwrite.
    void OpenSessionLog() override;
    // The base's connection_log update, then UpdateLastBackupInfo.
    void CloseSessionLog() override;
    // The set's backup_sets row gets the outcome of this session (completion
    // code, start time, the server's and the client's session ids, stop code
    // and counts); nothing while the session knows no set row.  A failure is
    // not reported.
    void UpdateLastBackupInfo();

    // Test hook: called by the body with every message it takes, before the
    // message is worked on (m_itemMutex held, m_queueMutex not); empty by
    // default.  Set it before messages arrive.
    void SetItemHook(std::function<void(int nMessageId)> hook);
    // Test hook: the seconds of idle waiting between two resumes
    // (kPauseSeconds by default); seen at the next wait of the body.
    void SetIdleResumeSeconds(int nSeconds) { m_nIdleResumeSeconds.store(nSeconds); }
    // Test hook: the body's idle wait between two looks at the interval
    // (kWaitSeconds by default); seen at the body's next wait.
    void SetIdleWaitStep(std::chrono::milliseconds step) { m_nIdleWaitMs.store(step.count()); }

    // Serves one DeleteRequest (on the session's thread): the entry the
    // queue calls; HandleDeleteRequest on the run's directory store.  The
    // request's connection becomes the one the session's warnings go to.
    void OnDeleteRequest(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);

    // Serves one ResumeFiles request (on the session's thread), on the
    // resume_files rows of the session's account, client and set:
    // operation 0 deletes every row's temporary file (failures ignored;
    // a failed listing only skips them) and then the rows, a failed DELETE
    // giving the database's error; operation 1 remembers each row's
    // temporary name by file id (for OnResumeAclBuffer) and lists the rows
    // whose temporary file can be read and matches them: same backup time,
    // the current header version, the same IV, and at least qv_size bytes
    // in the file.  Other rows are left out without an error, so the client
    // sends those files anew.  Other operations: nothing.
    void OnResumeFiles(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
    // Serves one ResumeAclBuffer request: the ACL block of the temporary
    // file that the last listing named for the request's file id, in items
    // of at most kMaxFileBlock bytes, in order.  A file id no listing of
    // this session named: "QVERR_RESUME_FILE_NOEXIST"; an unreadable file:
    // its read error.
    void OnResumeAclBuffer(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse);

    // Serves one GetFileSignature request.  Operation 0: ReadFileSignature;
    // when it fails the response carries "QVERR_FAILED_READ_SIGNATURE" (the
    // cause went to the activity's errors).  Operation 1: the library file
    // of field 1 is marked invalid (status 0, pub_date now) when one of this
    // client's generations links to it (lib_files), and the activity records
    // "QVERR_INVALIDATED_INCONSISTENT_LIBRARY_FILE"; the response carries no
    // error.  Other operations: nothing.
    void OnGetFileSignature(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
    // The signature data of the generation the request names (ids below 1:
    // false at once): opened from the directory's file store or else at its
    // stored path; a link into a library is followed (ResolveLibraryLink),
    // field 4 the header's library id and field 3 that file's full_sig; the
    // file holding the data must be signed (flag 0x2000): field 2 its kind
    // (0 with flag 0x1000, else 2 with flag 0x1, else 1), field 5 its IV,
    // field 1 its last 16 bytes.  False when nothing opens, or with the
    // cause and the path added to the activity's errors.
    bool ReadFileSignature(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse);
    // Follows header's library link to the file holding the data: fills
    // fullSignature from public_files (zeroes without a row), then, while
    // the header has library bits, releases pReader and opens the library
    // file of the link's level (client 1, account 2, public 4) under sPath,
    // its header replacing header.  Each hop must climb
    // ("QVERR_RECURSIVE_LIB_LINK"); bits naming no single level give
    // "QVERR_CONFLICTING_LIBRARY_TYPES".  pReader: one reference the caller
    // holds, on the last file opened.
    bool ResolveLibraryLink(extendfs::CDataHeader& header, QvDataReaderRef*& pReader, char (&fullSignature)[16],
                            std::string& sPath, CApiError& error);

    // ---- progress (backupprogress.cpp), on the session's thread
    // Adds a stored file's figures to the session totals (files > 0 only):
    // by the header's kind bits and the request flags into the plain,
    // delta or library totals, and the new-file totals for flag 0x800000;
    // then, at most every 4 seconds unless bForce, publishes them: the
    // monitor record's figures, the differences to the installed library
    // queues' AddStatistics, and the status line
    // ("QVERR_FILES_RECEIVING_IN_PROGRESS" while writers are open).
    void ReportProgress(int64_t nFiles, int64_t nStoredBytes, int64_t nProtectedSize, uint32_t nKindBits,
                        uint32_t nRequestFlags, bool bForce);
    // Data bytes received from the client (the transmitted total).
    void AddTransmitted(int64_t nBytes);

    // Deletions of the session's client are locked (option bit 0x200, set
    // at the start of the run from the director's delete lock): an expiring
    // generation is archived before it is deleted.
    bool DeletionsLocked() const { return (m_nFlags.load() & kFlagDeletionsLocked) != 0; }
    static constexpr int64_t kFlagDeletionsLocked = 0x200;

    // ---- BackupFileW (480) on the session's thread (backupreceive.cpp)
    // What the directory requests of one run remember between requests.
    struct DirectoryRun {
        int64_t nLastDirectoryId = -1;
        int64_t nLastApplicationId = -1;
    };
    // Serves one queued BackupFileW (any operation but 1, which never
    // queues) by its operation: 0 file data; 2 the first part (exactly one
    // block, else "QVERR_MISSING_PARAMETER"; a whole plain file outside sets
    // of type 3 goes into the directory's file store, StoreSmallFile); 5 the
    // last part (the transmitted count must equal the bytes received, else
    // "RODOZIRIZ_FILE_SIZE_NOT_MATCH_ERR" and the file is given up); 4 the
    // file given up; 3 a directory entry.  Option bit 2 reopens the writer on
    // the kept partial file of an interrupted upload.  Ids below 1 are
    // "QVERR_INVALID_DIR_LOCATION" before any path is built.  True when its
    // response is to be sent: operations 4 and 5, unknown ones, and 2 with
    // the last-part bit; the errors of 0 and 3 reach the activity's errors
    // only.
    bool OnBackupFileW(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation,
                       DirectoryRun& dirs);
    // The writer receiving (file id, status word): the table's, else a free
    // one, else a new one; it stays in the table until recycled.
    CClientDataFile* GetDataFile(int64_t nFileId, int32_t nStatus);
    // Resets the writer and keeps it for reuse; the table's key goes.
    void RecycleDataFile(CClientDataFile* pFile, int64_t nFileId, int32_t nStatus);
    // Destroys every writer, in the table and free.
    void FreeDataFiles();
    // A whole small file into the directory's file store (one entry of at
    // most a store slot): false when the store cannot be had or refuses the
    // entry (the caller then stores it as a file of its own).  A replaced
    // generation above 0 is deleted afterwards (its error goes to the
    // activity's errors, the new entry stays); one that had no stored file is
    // marked deleted in the directory's archive stub.  nKindResult: 2 in; 1
    // when the replaced generation is gone.  pEntry: the directory's id-cache
    // entry (may be null).  pDirStore: may be null.
    bool StoreSmallFile(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration,
                        int64_t nReplacedGeneration, int& nKindResult, const unsigned char* pData, int32_t nLength,
                        const std::shared_ptr<CBackupIDCacheDirEntry>& pEntry, CDirStore* pDirStore);
    // The set's directory store: the run's, else one opened for reading and
    // writing on first use (kept until the run ends).
    CDirStore& DirStore();

    // ---- deleting stored generations (backupdeleterequest.cpp)
    // Deletes one stored generation of the set: nKindResult 2 when it has no
    // stored file (untouched), 0 when found and kept, 1 when deleted; the
    // freed amounts are zero or negative.  sDirectoryPath: the directory's
    // path for the file-delete log.  False with error filled when it stays.
    // An unreadable generation, and one that cannot be archived under a
    // delete lock with configuration value 11 off, stays with kind 0 and a
    // warning to the activity and the client (result true).  One that later
    // generations build on (kind bits 0xC000) stays while its chain cannot
    // be rebuilt ("QVERR_MASTER_RECONSTRUCT_FAILED"); such a generation leaves
    // through FollowDeltaLinkChain (qvdelta/cqvrecycle.h): recycled under its
    // negative number while a later generation builds on it, else deleted
    // after its dependant was rebuilt as a master.  A library-linked one
    // (0xE0000) has its link rows queued for the library worker; item option
    // bit 0 runs the recycle pass over the file (RecycleMasterFile).  The
    // file-delete log row carries the header's times and size and the stored
    // name with sDirectoryPath.
    bool DeleteGeneration(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration,
                          int64_t nOptions, int64_t& nFreedStored, int64_t& nFreedProtected, int& nKindResult,
                          CApiError& error, const std::string& sDirectoryPath);

    // ---- deleting and archiving generations (backupdeleterequest.cpp,
    // backuparchive.cpp), on the session's thread
    // Serves DeleteRequest operations 0 to 3 on the session's directory
    // store (pDirStore may be null: the directory path is then built from
    // the ids).  Operation 0: ArchiveBeforeDelete for every item, the last
    // failure's error into the response.  Operation 2: DeleteGeneration for
    // every item; deleted ones (kind 1) echoed and their freed amounts given
    // to m_sizeCache; a failure's error into the response (the last one
    // stays); items with no stored file (kind 2) are marked deleted in the
    // directory's archive stub.  Operations 1 and 3: nothing in a set of type
    // 3, else "QVERR_OPERATION_UNEXPECTED" ("Backup Delete Request").
    // True when the response is to be sent (always).
    bool HandleDeleteRequest(CDirStore* pDirStore, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                             int nOperation);
    // True at once while deletions are not locked; else ArchiveGeneration
    // on the directory's file store.  A failure is the result only with
    // configuration value 11 on; otherwise it becomes a warning reported to
    // the activity and the client, and the result is true.
    bool ArchiveBeforeDelete(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration,
                             CApiError& error);
    // Has the archiving activity archive the generation (pStore: the
    // directory's file store, may be null) and waits until it is archived;
    // false with the job's error when it is not.  No archiving activity:
    // "QVERR_ARCHIVING_OF_FILE_GEN_FAILED" with the directory, file and
    // generation ids.
    bool ArchiveGeneration(const std::shared_ptr<CFileStore>& pStore, int64_t nApplicationId, int64_t nDirectoryId,
                           int64_t nFileId, int64_t nGeneration, CApiError& error);
    // The session's archiving job (sessionarchiver.h): the current one while
    // it can work, else a new one opened (its failures go to the activity's
    // errors; null then).
    std::shared_ptr<IArchivingJob> GetArchivingActivity();
    // The holder of the session's archiving job (the constructor's).
    std::unique_ptr<CSessionArchiver> NewArchiver();
    // The archiving job stopped with a reason above 0 (the holder has let go
    // of it): the session records "QVERR_FAILED_TO_ADD_ARCH_ITEM"; with
    // configuration value 11 on the session stops (reason 22), else the
    // client is told.
    void OnChildStopped(int32_t nReason);
    // Run: after every 5 seconds of idle waiting.  Lets a working archiving
    // child check its idle time, and lets go of one that stopped, finished
    // or lost its archiver.
    void CheckArchiverIdle();
    // DrainQueue: waits for the archiving child to finish its items (a
    // failure goes to the activity's errors) and lets go of it.
    void WaitForArchiver();
    // Sets or clears kFlagDeletionsLocked (the start of the run sets it from
    // the director's delete lock of the client).  Any thread.
    void SetDeletionsLocked(bool bLocked)
    {
        if (bLocked)
            m_nFlags.fetch_or(kFlagDeletionsLocked);
        else
            m_nFlags.fetch_and(~kFlagDeletionsLocked);
    }

    // ---- IBackupSessionBookkeeping (any thread)
    // The directory's id-cache entry gets the pair; older generations of the
    // file stay stored (the client deletes them, DeleteRequest operation 2):
    // no size change, one item more, state 0.  A file or generation id the
    // entry cannot hold (below 1 or beyond 32 bits) is not cached.  False
    // with "QVERR_INVALID_ARG" for a directory the id cache cannot hold.
    bool RecordNewGeneration(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration,
                             const std::string& sDirectoryName, GenerationChange& change,
                             CApiError& error) override;
    // The generation a new one replaces goes (after the new one was
    // committed): DeleteGeneration; its kind result becomes change.nState, the
    // freed sizes (zero or negative) change.nSizeChange and
    // change.nProtectedChange, and a deleted pair leaves the directory's
    // id-cache entry.  False with the error when it stays stored.
    bool DropReplacedGeneration(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration,
                                GenerationChange& change, CApiError& error) override;
    // Remembers the directory (ChangedChains) and logs it in the set's
    // delta-chain change log (deltachain_change_log, once per directory).
    void LogDeltaChainChange(int64_t nApplicationId, int64_t nDirectoryId) override;
    void SetMasterRebuildNotice(int nValue) override;
    // 0: the session has no archiving job.
    int64_t ArchivePushTime() const override;

    // The directory's entry for this session's backup time: the cached one,
    // the id cache's record of this time, or one stamped with it that holds
    // what the directory holds now (DirectoryHoldings; then cached, and
    // written back at the end).  When what the directory holds cannot be
    // told, an entry that is never cached nor written: the record keeps its
    // own time, so its readers list the directory.  Never a new empty entry
    // over a record that holds pairs.  Null for ids the entry cannot hold.
    std::shared_ptr<CBackupIDCacheDirEntry> DirectoryEntry(int64_t nApplicationId, int64_t nDirectoryId);
    // A new entry, stamped with this session's backup time, of every
    // (file id, generation) the directory holds now: its generation files
    // and its file store's entries (ids of 1 to 2^31 - 1).  Empty for a
    // directory that is not there; null when a listing or the store could
    // not be read.
    std::shared_ptr<CBackupIDCacheDirEntry> DirectoryHoldings(int64_t nApplicationId, int64_t nDirectoryId);

    // ---- what the session recorded (any thread)
    const BackupSessionStart& StartValues() const { return m_Start; }
    const BackupSessionClient& Client() const { return m_Client; }
    int64_t DeletedBytes();
    int64_t DeletedItems();
    int MasterRebuildNotice();
    std::vector<std::pair<int64_t, int64_t>> ChangedChains();
    FileStoreCache& FileStores() { return *m_pFileStores; }
    ZekStubCache& Stubs() { return *m_pStubs; }
    DirEntryCache& DirEntries() { return *m_pDirEntries; }

private:
    // A message the session took: it owns both until they are answered or
    // freed.
    struct QueuedMessage {
        Abstract_Api_Structure* pRequest = nullptr;
        Abstract_Api_Structure* pResponse = nullptr;
        int nOperation = 0;
        // A BackupFileW that came after the client's Complete: dropped
        // without an answer.
        bool bAfterComplete = false;
    };

    // Appends the message (m_queueMutex) and sends the pause when due.
    void Enqueue(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
    // Posts FileQueue with the value on the connection (no answer awaited);
    // nothing when it is down.  Never under m_queueMutex.
    void SendFileQueue(int64_t nValue);
    // The start of the run (steps before the loop) and its loop.
    void StartRun();
    void ServeQueue();
    // Waits (m_queueMutex held through lock) while nothing is queued, no stop
    // is asked for and the connection is up; sends the idle resume.
    void WaitForWork(std::unique_lock<std::mutex>& lock);
    // Works on m_current by its code; true when its response is to be sent.
    bool WorkOnCurrent(DirectoryRun& dirs);
    // Frees m_current's messages (the response unless it went out).
    void ReleaseCurrent();

    // The answer batch (backupbatch.cpp).  An answer that tells the client a
    // file is stored goes out only once the file is on the disk: the small
    // files written to directory file stores since the last sync are forced
    // to the disk together, once per batch, and the answers held meanwhile
    // then go in their order.  A batch ends when the queue is empty, when it
    // holds kBatchAnswers answers or its first answer has waited kBatchWait
    // (a long file's data keeps the queue busy), before any request but
    // BackupFileW is served and before the session ends.  Session thread
    // only.
    static constexpr size_t kBatchAnswers = 256;
    static constexpr std::chrono::milliseconds kBatchWait{50};
    // True when the open batch is due to end (see above).
    bool BatchDue() const;
    // Sends m_current's answer, or holds it while a batch is open (or when
    // pStored, the store its file went to, opens one).
    void AnswerCurrent(const std::shared_ptr<CFileStore>& pStored);
    // Syncs the batch's stores and sends its answers.  The answers of files
    // in a store whose sync failed carry that failure instead (the client
    // sends them again).
    void EndBatch();
    struct HeldAnswer {
        std::shared_ptr<Api_Manager> pConnection;
        Abstract_Api_Structure* pResponse = nullptr;   // owned until sent
        int nOperation = 0;
        std::shared_ptr<CFileStore> pStore;   // where its file went (null: none)
    };
    std::vector<HeldAnswer> m_heldAnswers;
    std::chrono::steady_clock::time_point m_tFirstHeld;
    std::vector<std::shared_ptr<CFileStore>> m_unsyncedStores;
    // Set by StoreSmallFile for the request being served: the store its
    // file went to.
    std::shared_ptr<CFileStore> m_pStoredIn;
    // The end of the run, in order (backupsessionend.cpp): FileQueue 1; the
    // connection closed after its queued answers when stopped and the gate
    // removed; the set root's flag 4; the directory store rebuilt; the
    // caches emptied; the debug snapshot; a forced ReportProgress; the
    // writers freed; sizes flushed and quotas checked; the set lock and the
    // connection let go; SNMP trap and SLA event when there were errors
    // (else StartScheduledVUV for a standby set type); DrainQueue; the stop
    // report; the detached StartReplicationSetUpdateLater.
    void EndSession();
    void MarkSetRoot();
    bool ConnectionUp();
    // ResumeFiles operations 0 and 1 (backupresume.cpp).
    void DiscardResumeFiles(Abstract_Api_Structure* pResponse);
    void ListResumeFiles(Abstract_Api_Structure* pResponse);
    // GetFileSignature operation 1's update (backupsignature.cpp); a
    // failure goes to the activity's errors.
    void InvalidateOwnLibraryFile(int64_t nLibraryId);
    // The id cache and the file store key files and generations by ids of 1
    // to 2^31 - 1.
    static bool FitsIdCacheKey(int64_t nId);
    // BackupFileW by operation (backupreceive.cpp, backupreceivedir.cpp).
    void ReceiveData(BackupFileW_Request_Msg& request);
    void ReceiveFirstPart(BackupFileW_Request_Msg& request, Abstract_Api_Structure* pResponse);
    // Operation 3: makes the directory (once per run of requests for one
    // directory id), writes its description and its application's (the
    // name up to the first backslash) through DirStore() and stamps its
    // id-cache entry (DirectoryEntry).
    void ReceiveDirectory(BackupFileW_Request_Msg& request, Abstract_Api_Structure* pResponse, DirectoryRun& dirs);
    void ReceiveLastPart(BackupFileW_Request_Msg& request, Abstract_Api_Structure* pResponse);
    // Commits the writer's file (its last block written), counts it and
    // recycles the writer; the response gets the commit's error, and 0x8000
    // in its status word when the replaced generation went.
    void FinishFile(CClientDataFile* pFile, BackupFileW_Request_Msg& request, Abstract_Api_Structure* pResponse);
    // Opens the writer of the request's file; false with the writer's error
    // in error.
    bool OpenDataFile(CClientDataFile* pFile, const BackupFileW_Request_Msg& request, const std::string& sName,
                      CApiError& error);
    // The stored path of a file of the set (file id and generation 0: its
    // directory; directory id 0 as well: its application).
    std::string SetPath(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId = 0,
                        int64_t nGeneration = 0) const;

    // ---- deleting and archiving (backupdeleterequest.cpp, backuparchive.cpp)
    // Operation 2 of HandleDeleteRequest.
    void DeleteGenerations(CDirStore* pDirStore, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse);
    // Operation 0 of HandleDeleteRequest.
    void ArchiveGenerations(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse);
    // The path of the directory the delete log names for (application,
    // directory): the path of its description in the set's directory store
    // (CDirStore::AddEntry), else, without a store or for ids it cannot
    // hold, the directory's stored path.
    std::string DeleteLogDirectory(CDirStore* pDirStore, int64_t nApplicationId, int64_t nDirectoryId);
    // Marks (file, generation) pairs deleted in the directory's archive stub.
    void MarkStubDeleted(int64_t nApplicationId, int64_t nDirectoryId,
                         const std::vector<std::pair<int64_t, int64_t>>& generations, CApiError& error);
    // The error as a warning: the activity's errors and the client's log.
    void ReportWarning(CApiError& error);
    // A recycle pass deleted a generation it could not re-encode: the
    // session's result says so and the set's root is marked at its end.
    void NoteGenerationDropped();
    // The file-delete log row of a deleted generation; a failure goes to the
    // activity's errors.
    void LogDeletion(const std::string& sDirectoryPath, const std::string& sStoredName,
                     const extendfs::CDataHeader& header);

    // The connection the client's reports go to (that of the request served
    // last), or null.
    std::shared_ptr<Api_Manager> ReportConnection();

    // A leaf: the report connection; the session's thread and the archiving
    // job's callback take it.
    std::mutex m_ArchiverMutex;
    std::weak_ptr<Api_Manager> m_pReportConnection;
    // The archiving job (opened on first use, may stay empty).
    std::unique_ptr<CSessionArchiver> m_pArchiver;

    const BackupSessionStart m_Start;
    const BackupSessionClient m_Client;
    // The set's delta-chain change log, for the session's life.
    const std::shared_ptr<CDeltaChainChangeLog> m_pSetChanges;
    std::unique_ptr<FileStoreCache> m_pFileStores;
    std::unique_ptr<ZekStubCache> m_pStubs;
    std::unique_ptr<DirEntryCache> m_pDirEntries;
    std::shared_ptr<CBackupSetLock> m_pSetLock;   // the body's thread once it runs

    std::mutex m_ConnMutex;   // a leaf: the connection pointer
    std::shared_ptr<Api_Manager> m_pConnection;
    // Set while the session takes messages: from SetConnection until the
    // run lets go of the connection.
    std::atomic<bool> m_bHasSession{false};

    std::mutex m_runMutex;     // the run lock: held by Run throughout; Interrupt waits on it
    std::mutex m_itemMutex;    // one message being worked on; before m_queueMutex
    std::mutex m_queueMutex;   // the queue and m_tPauseUntil; a leaf (FileQueue is posted after it)
    std::condition_variable m_queueCondition;
    std::list<QueuedMessage> m_queue;
    std::atomic<int64_t> m_nQueuedCount{0};
    time_t m_tPauseUntil = 0;
    QueuedMessage m_current;   // under m_itemMutex
    std::atomic<bool> m_bCompleteReceived{false};
    std::atomic<bool> m_bMarkSetRoot{false};
    // A leaf: the test hook below (the body holds m_itemMutex while it waits
    // for work, so the hook cannot be guarded by it).
    std::mutex m_HookMutex;
    std::function<void(int)> m_ItemHook;   // under m_HookMutex
    std::atomic<int> m_nIdleResumeSeconds{kPauseSeconds};
    std::atomic<int64_t> m_nIdleWaitMs{kWaitSeconds * 1000};

    // The option bits of the start (and kFlagDeletionsLocked), and the
    // director's delete-lock kind of the client (0 none, 1 customer, 2 client).
    std::atomic<int64_t> m_nFlags{0};
    int64_t m_nDeleteLock = 0;

    // The set's size changes, reported to the director.
    CBackupSizeCache m_sizeCache;
    // The set's directory store while the run lasts (null before and after).
    std::unique_ptr<CDirStore> m_pDirStore;
    // The eleven report counters (plain, delta and library files, two
    // unused, plain, delta and library sizes, unused, stored bytes, unused)
    // and their values as last reported.
    int64_t m_Report[11] = {};
    int64_t m_Reported[11] = {};
    time_t m_tLastReport = 0;

    // Writers of the files being received, by (file id, status word), and
    // finished ones kept for reuse; only the session's thread touches them.
    std::map<std::pair<int64_t, int32_t>, std::unique_ptr<CClientDataFile>> m_dataFiles;
    std::vector<std::unique_ptr<CClientDataFile>> m_freeDataFiles;

    // Temporary names of the resume rows by file id, from the last listing;
    // only the session's thread touches it.
    std::map<int64_t, std::string> m_ResumeNames;

    std::mutex m_BookMutex;    // a leaf: the values below
    int m_nMasterRebuildNotice = 0;
    int64_t m_nDeletedBytes = 0;
    int64_t m_nDeletedItems = 0;
    std::set<std::pair<int64_t, int64_t>> m_ChangedChains;
};
