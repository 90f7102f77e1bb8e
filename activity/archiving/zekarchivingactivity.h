// CZekArchivingActivity (type 135, "ZEKARCHIVING"): the activity that
// archives stored generations of one backup set to the archiving server,
// for a parent (a backup or deletion session archiving what it would
// delete, a backup client's archive request, an operator's selection or a
// stored archive request), and the factories that make one.
//
// The factories open the job on the archiving server over a pooled link
// (zekarchiverconnection.h): the job, the account, the client and the set
// selected, archiving started, with the job's request row and storage
// locker (PrepareJob).  Drivers then add archive items (AddArchiveItem,
// ArchiveFileAndWait, ArchiveDirectoryTree, ArchiveDirectories) and close
// the input (WaitForCompletion); the body (Run) locks the storage, takes
// the items as directory requests, sends the wanted files itself or
// through its file workers, and ends the job.
//
// Threads: drivers call the item functions, CheckIdle and
// WaitForCompletion on their own threads; Run is the activity's thread and
// starts the file workers (FileProcessingThread); the activity manager
// calls Stop and Interrupt.  Mutexes, outermost first: the run mutex (held
// by Run throughout; Interrupt and the destructor wait on it), then each of
// the following alone or in this order: the queue mutex (the item queue
// pointer; the queue's own lock beneath it), the status mutex (status word
// and its row update), the result mutex (completion bytes), the work
// queue's lock, m_Mutex (a leaf).  No lock is held while a request is on
// the wire.  The parent's callback is called on the activity's thread after
// its run, under no lock.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/archiving/archiveitemqueue.h"
#include "activity/archiving/zekfileprocessing.h"
#include "ombrixapi/apierror.h"
#include "platform/threadstart.h"
#include "system/chain/systemactivity.h"

class CActivityManager;
class CApiError;
class CArchiveItemQueue;
class CZekDirectoryAnnouncer;
namespace extendfs {
class CExtFSPath;
}
class CBackupSetLock;
class CBasicPathManager;
class CBSDirView;
class CDirDesc;
class CFileStore;
class FileStoreCache;
class CZekArchiverConnection;
class CZekRequestActivity;
class IAccessLocker;

// One stored file to archive: the generations of (application, directory,
// file) listed.  An operator's selection (QueueZekArchiveSelection) gives
// its selector as the file id: a file generation id, or
// kZekSelectDirectory / kZekSelectAsHeld for a directory.
struct ZekArchiveItem {
    int64_t nApplicationId = 0;
    int64_t nDirectoryId = 0;
    int64_t nFileId = 0;
    std::vector<int64_t> generations;
};

// One entry of an operator's archiving selection: a path in the set's
// browse view (backslash-separated, as CBSDirView::FindPath reads it) and
// what of it to archive.
constexpr int64_t kZekSelectDirectory = -2;   // the directory entry itself
constexpr int64_t kZekSelectAsHeld = -1;      // the entry as the view holds it
struct ZekArchiveSelection {
    std::string sPath;
    int64_t nSelector = kZekSelectAsHeld;   // or a file generation id
};

class CZekArchivingActivity : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 135;
    // Seconds without work after which CheckIdle ends the activity.
    static constexpr int kIdleSeconds = 300;
    // Told by the child, after its run, that it stopped and why (its stop
    // reason code, 0 for an end without a stop).
    using ParentCallback = std::function<void(CZekArchivingActivity& child, int32_t nReason)>;

    CZekArchivingActivity(int64_t nAccountId, int64_t nClientId, int64_t nSetId, const std::string& sLabel,
                          int64_t nOptions, const std::string& sOwnerName);
    // The job of a set for the archiving server: the owner is (client id,
    // the client's qvbox_snum); a client without a qvbox row
    // ("QVERR_FAILED_TO_GET_QVBOX_INFO" with the id, type 0x301) or a
    // database failure (type 0x304) is kept and added to the activity's
    // errors by Begin.  nArchiveId is the request row's key (0: none),
    // nZekArchiveId the archiving server's id of the archive (0: not known),
    // bSessionDriven a client session or migration export drives the job.
    // The description is the activity name of "ZEKARCHIVING"; the longest
    // delta chain is kDefaultMaxChainLength until the server tells its own.
    CZekArchivingActivity(int64_t nAccountId, int64_t nClientId, int64_t nSetId, const std::string& sLabel,
                          int64_t nArchiveId, int64_t nZekArchiveId,
                          std::shared_ptr<CZekArchiverConnection> pConnection, int64_t nOptions,
                          bool bSessionDriven);
    ~CZekArchivingActivity() override;

    // The base's Begin, then the errors kept since construction, in order.
    void Begin(int64_t nActivityId) override;

    static constexpr int64_t kDefaultMaxChainLength = 20;
    int64_t GetOptions() const { return m_nOptions; }
    int64_t GetZekArchiveId();
    int64_t GetMaxChainLength();
    bool IsSessionDriven() const { return m_bSessionDriven; }
    // The client-side request activity that feeds this job (kept weakly).
    void SetRequestActivity(const std::shared_ptr<CZekRequestActivity>& pRequest);
    std::shared_ptr<CZekRequestActivity> GetRequestActivity();
    // The request activity stops this job: marks it and stops with reason
    // kStopReasonClientUser.
    void StopFromRequest();
    bool IsStoppedByRequest();
    // A stop was asked for, or the connection to the archiving server is
    // gone (or was never there): the senders' stop test.
    bool IsProcessStopped();
    // The user the request row's audit names (the operator, or the owner
    // of the creating session); set before CreateRequestAndLocker.
    void SetRequestingUser(const std::string& sUser) { m_sUser = sUser; }

    // The body.  A registration (set 0) adds "QVERR_ZEK_REGISTRING_CLIENT_ONLY"
    // (0x101) and ends the job.  Otherwise: the set's id for the session row;
    // setting -10 file workers (0 when outside 0 to 10); stage 1 and the
    // locker's Lock while the stage is at most 2 (a failure is added and
    // nothing is archived); stage 3 (with option 0x4 the request activity's
    // client is told it may go on); each directory request of the item queue
    // processed until the input is closed and drained, a stop or a lost
    // link; the workers joined (a job that ran and lost its link is then
    // stopped with reason kStopReasonArchiveLink, as a transport error
    // stops it) and the job ended.  Then the ended flag, the
    // queue aborted and every waiter woken; with errors the warning
    // "RODOZIRIZ_ZEK_ARCHIVE_WITH_ERROR_INFO" {errors} {failed files}
    // (0x201).  Not stopped and without errors (or option 0x10 with at least
    // as many failed files as errors): CompleteRequest (row, lock and spool
    // file go); otherwise the row stays at stage 4 once archiving began,
    // else 2.  The end report and the completion code last; the parent's
    // callback after them.  Holds the run mutex throughout.
    void Run() override;
    // The base's Stop; then, unless the request activity itself stopped the
    // job, the request activity is told (OnConnectionLost with this activity
    // and the stop reason code).
    void Stop() override;
    // Aborts the item queue and the locker's wait, and wakes every waiter.
    void OnStop() override;
    // Returns once Run has ended (at once when it never started).
    void Interrupt() override;
    // The end of the session (after the body): the base's End, then the
    // ended flag, every waiter of the result, item queue and work queue
    // woken, and the request activity's client sent its Complete
    // (NotifyClientComplete; option 0x4 sent one already at stage 3).
    void End() override;
    // A transport error (category 3), or the archiving server's stop request
    // or end of the job ("ZEKERR_ACTIVITY_RECEIVED_STOP_REQUEST",
    // "QVERR_JOB_TERMINATED_ON_ZEK"), stops the activity with reason
    // kStopReasonArchiveLink.
    void OnError(int nKind, int64_t nNumber) override;
    // Warnings and errors also go to the request activity (its own errors
    // and its client's log); then the base's AddError.
    void AddError(const CApiError& error) override;

    // The parent to tell of the stop (replaces an earlier one); an empty
    // callback detaches the parent, which the parent does before it lets
    // go of the child.
    void AttachParent(ParentCallback parent);

    // ---- archive items ----

    // Queues the item (ArchiveItem of archiveitemqueue.h).  Waits while the
    // job has no item queue yet, unless it stopped or ended.  A job stopped,
    // ended or without its link: the set-up error when one was recorded,
    // else "QVERR_ARCHIVING_OF_FILE_FAILED" {directory id} {entry} (0x301);
    // otherwise the queue's refusal.  True when queued.
    bool AddArchiveItem(const ArchiveItem& item, CApiError& error);
    // Queues the item with a completion byte and waits until the body has
    // processed it: true when every meant generation was archived.  pStore
    // (may be null) is lent to the file-store cache for the item's
    // directory while the caller waits.  The wait ends early at a stop, the
    // job's end or a lost link; the byte is shared with the queued item, so
    // the body may still write it afterwards.  Failure, stop or cut-off:
    // "QVERR_ARCHIVING_OF_FILE_FAILED" {directory id} {entry} (0x301).
    // An entry without stored generations, or one whose stored file cannot
    // be read or sent, fails: a caller that deletes after archiving keeps
    // it.
    bool ArchiveFileAndWait(const std::shared_ptr<CFileStore>& pStore, ArchiveItem item, CApiError& error);
    // The session drivers' forms (sessionarchiver.h): the item's
    // application, directory, file and generations as an archive item.
    // AddItem queues it (the store is not kept); ArchiveFile waits as
    // ArchiveFileAndWait.
    bool AddItem(const std::shared_ptr<CFileStore>& pStore, const ZekArchiveItem& item, CApiError& error);
    bool ArchiveFile(const std::shared_ptr<CFileStore>& pStore, const ZekArchiveItem& item, CApiError& error);
    // Queues every directory of the subtree (the node's own first when it
    // has a directory id, then its children in order, depth first).  Nodes
    // deeper than kMostTreeDepth are not visited: "QVERR_CALLDEPTH_TOO_LARGE"
    // {depth} (0x301).  False at the first failure.
    static constexpr int kMostTreeDepth = 512;
    bool ArchiveDirectoryTree(const CBSDirView& node, CApiError& error, int nDepth);
    // Hands each entry of the selection, in its order, to the job: selector
    // kZekSelectDirectory the directory itself, kZekSelectAsHeld its
    // subtree, any other value that entry of the directory.  A path is
    // looked up by its first 2047 characters; one the view lacks is added
    // to the activity's errors ("RODOZIRIZ_DIR_NOT_FOUND_ERR" with the path)
    // and the next follows.  A failed hand-over ends it with false (the
    // input stays open); else WaitForCompletion's result.
    bool ArchiveDirectories(const CBSDirView& view, const std::vector<ZekArchiveSelection>& selection,
                            CApiError& error);
    // The job value of the archive request the activity works for (0 while
    // it has none).
    int64_t GetJobId();
    // Closes the input of a job that has had no file queued or in progress
    // (on a worker or the body itself) and no item for more than
    // kIdleSeconds ("QVERR_ARCHIVING_ACTIVITY_IDLE", 0x101, added), then
    // waits until Run has ended.  Otherwise nothing.
    void CheckIdle();
    // The clock CheckIdle reads (seconds since 1970); tests give their own.
    void SetIdleClock(std::function<time_t()> clock);
    // Closes the input: waits while the job has no item queue yet (unless it
    // stopped, ended or lost its link), marks the status word
    // (kStatusInputClosed), then the queue's FinishAdding (a second call:
    // "QVERR_ITEM_ADDING_ALREADY_FINISHED").  Returns at once; the job ends
    // once its queue is drained.  A registration (set 0) has nothing to
    // close: true.
    bool WaitForCompletion(CApiError& error);

    // ---- the body's parts (the body's thread, or a worker) ----

    // One directory request (ArchiveDirectoryRequest); a request with a
    // completion byte gets 2 when it succeeded, else 1, under the result
    // mutex, and every waiter is woken.
    bool ProcessDirectoryRequest(const DirectoryRequest& request);
    // Lists, announces, reads and scans the request's files (see
    // zekdirectoryrequests.h).  A wanted file is processed here when the job
    // has no workers or the request is waited for; otherwise it is queued
    // for the workers.  False with error when the listing or the
    // announcement fails, at a stop or lost link, or when a waited-for
    // request's file fails (also when one of its entries has nothing
    // stored or cannot be read).
    bool ArchiveDirectoryRequest(const DirectoryRequest& request, CApiError& error);
    // Hands a wanted file to the workers; the producer waits while more than
    // CZekFileWorkQueue::kMostQueued wait.
    void QueueFile(int64_t nDirectoryNumber, int64_t nDirectoryId, const ScannedFile& file,
                   const ZekGenerationTable& table);
    // A worker: takes queued files until a stop, a lost link, or the input
    // closed by Run with nothing queued.  Each file is processed with the
    // worker's own lookup record and its directory's cached file store.
    void FileProcessingThread();
    // Sends the chosen generations of one file (CZekFileProcessor); its
    // errors are the job's.  pPathCache: the calling thread's lookup record.
    bool ProcessFile(CFileStore* pStore, int64_t nDirectoryNumber, int64_t nDirectoryId, const ScannedFile& file,
                     ZekGenerationTable& table, extendfs::CExtFSPath* pPathCache);
    // The job's progress (sent, processed and failed files, per kind).
    const SZekProgress& GetProgress() const { return m_Progress; }
    // The worker count setting -10 gives: its value when in 0 to 10, else 0.
    static int WorkerCount(long nSetting);

    // The run has ended.
    bool IsFinished();
    // Its connection to the archiving server is up.
    bool IsArchiverConnected();
    // The archiving server has ended this job (its ZekJobTerminated came).
    bool IsJobEndedByArchiver();

    // The request row and status word (table archive_request).
    //
    // The status word: the stage in the low 16 bits (kStage*), flags from
    // bit 16 up (kStatusInputClosed).  Jobs without option
    // kOptionOwnRequest have no row (archive id 0) and a locker that locks
    // nothing.

    // Sets the stage (low 16 bits of nValue not 0: the flags stay) or the
    // flags (otherwise, bits 16 to 31 not 0: the stage stays), then writes
    // the word to the row.  Without a row nothing happens, not even to the
    // word.  A database failure is added to the activity (type 0x304).
    // Holds the status mutex across the row update.
    void UpdateStatus(int64_t nValue);
    // Makes the job's request and storage locker (GetLocker) for the
    // options word, replacing a locker made before:
    //  - without kOptionOwnRequest: no row, a CDummyLocker and an item
    //    queue in memory only; true;
    //  - with it: the set's persistent lock (type 7; the director's error,
    //    false), a new archive id (sequence 21), the audited insert of the
    //    row at stage 0 as the requesting user, the director's lock of the
    //    request (archiverequests.h), then the locker: a point-in-time
    //    copy when one can be made (the persistent lock is given back), else
    //    with option 0x4 a snapshot locker, else a persistent locker; the
    //    item queue of the archive id.  A failed insert or request lock
    //    gives the persistent lock back (and deletes the inserted row):
    //    false, no row and no lock left.
    // Replaces the item queue under the queue mutex and wakes its waiters.
    bool CreateRequestAndLocker(int64_t nOptions, CApiError& error);
    // Ends the request of a job that succeeded (or whose preparation is
    // undone): the locker's Unlock (its failure is added to the activity and
    // the row stays), the audited delete of the row as "system", then the
    // spool file (its failure goes to the event log); a job without a row
    // only unlocks.  Errors are added to the activity.
    void CompleteRequest();

    // ---- the job on the archiving server ----
    //
    // A cookie of the account or the client: 16 bytes, zeros when the row
    // holds none.  Cookies and keys stay in the activity's own buffers and
    // the requests; they reach no log line or error text.
    using Cookie = std::array<unsigned char, 16>;

    // Opens the job for a set (number other than 0) before the activity
    // runs:
    //  1. the locker made before goes; the file-store cache keeps at most
    //     setting 68 (default 2) stores;
    //  2. a stored request resumed (the activity was made for its row: the
    //     request's id is known, whether or not the archiving server had
    //     given its archive id before the request was cut): the director's lock of the request (archiverequests.h; its
    //     error, false), the request's locker (CreateLockerForArchiveRequest,
    //     a point-in-time copy tried first), its path manager, the file-store
    //     cache over it and the request's item queue opened again (its spool
    //     file read back);
    //     otherwise CreateRequestAndLocker with the options, its locker's
    //     path manager and the cache;
    //  3. OpenJob;
    //  4. the description (BuildDescription) when it is not empty.
    // False with the first failure; a failure of 2 (resumed) or 3 is kept as
    // the set-up error (GetSetupError).  What it made (row, locks, locker,
    // the archiving server's job) is left to the caller's clean-up:
    // CompleteRequest and EndJob.  The creator's thread, before Begin.
    bool PrepareJob(CApiError& error);
    // The exchanges that open the job, in this order: ZekJobInitialise (the
    // job id), ZekMaxChainLen (replacing the default chain length),
    // SelectAccount, SelectClient, ZekJobSelectBackupSet (the set number,
    // the set's type word, its description's third header value, without
    // bits 0xF000, and its name's three parts), ZekJobStartArchiving (the
    // archive to continue with option 0x8, else 0; the start flags; the
    // description's five trailer values and second and third texts; both
    // cookies; the label).  The set description ("_dirdesc" of the set's
    // folder) is read through the locker's path manager when the stage is
    // above 2, else through the live one.  A name that cannot be split:
    // "QVERR_FAILED_TO_PARSE_SET_NAME" {name} (0x301).  A new archive's id
    // is stored in the request row (zek_archive_id; a job without a row
    // writes nothing; a database failure, 0x304, fails).  The first failure
    // ends it with false and its error.
    bool OpenJob(CApiError& error);
    // The first four exchanges of OpenJob alone (job, chain length, account,
    // client): what a job of set number 0 does, which only registers the
    // client.
    bool OpenClientJob(Cookie& accountCookie, Cookie& clientCookie, CApiError& error);
    // ZekJobSelectAccount with the account's company_name, account_num and
    // enc_cookie (customer row of the account id); the cookie comes back in
    // cookie.  No row: "QVERR_FAILED_TO_GET_ACC_INFO" {account id} (0x301);
    // a database failure 0x304.
    bool SelectAccount(Cookie& cookie, CApiError& error);
    // ZekJobSelectClient with the client's qvbox_snum, type, country,
    // employees and industry (client information 14, 15 and 16 of its
    // latest report, as numbers from their leading digits, 0 without), its
    // description and enc_cookie (back in cookie).  With setting -21 bit
    // 0x4 the escrowed keys of qvbox_enckey go too, decoded from their
    // stored form (the connection refuses them on a plain link); otherwise
    // types 0 and empty keys.  No row: "QVERR_FAILED_TO_GET_QVBOX_INFO"
    // {client id} (0x301); a database or decoding failure fails.
    bool SelectClient(Cookie& cookie, CApiError& error);
    // "<account_num>\<qvbox_snum>\<set name>", with "\???" for a set name
    // that cannot be read.  Errors (no qvbox row:
    // "QVERR_FAILED_TO_GET_QVBOX_INFO", the database's, the description's)
    // are kept for Begin.
    std::string BuildDescription();
    // Ends the job on the archiving server (ZekJobControl) when one is open
    // and the link is up; a failure is added to the activity.  The job id is
    // 0 afterwards in every case.  Idempotent.
    void EndJob();
    // The error that stopped the preparation; false while there is none.
    bool GetSetupError(CApiError& error);
    // The set's name from its description (empty before OpenJob).
    std::string GetSetName();
    // Bit 0x2 of the first stored file's header flags (ReadSetHeaderFlag),
    // read by OpenJob.
    bool GetSetDataMarker();
    // The open file stores of the set (null before PrepareJob).
    std::shared_ptr<FileStoreCache> GetFileStoreCache();
    // The start flags of ZekJobStartArchiving for the options and the
    // session-driven flag: bit 0x1 from option 0x2, 0x2 when session
    // driven, options 0x20 and 0x40 as they are.
    static int64_t StartFlags(int64_t nOptions, bool bSessionDriven);
    // Replaces the status word (a stored request started again); no row
    // update.
    void SetLoadedStatus(int64_t nStatus);

    int64_t GetArchiveId();
    int64_t GetStatus();
    // The locker CreateRequestAndLocker made for the activity (null before).
    IAccessLocker* GetLocker();
    // The job's item queue (null before CreateRequestAndLocker).
    CArchiveItemQueue* GetItemQueue();

    static constexpr int64_t kStageNew = 0;
    static constexpr int64_t kStageLocking = 1;
    static constexpr int64_t kStageFailedBeforeArchiving = 2;
    static constexpr int64_t kStageArchiving = 3;
    static constexpr int64_t kStageFailedArchiving = 4;
    static constexpr int64_t kStatusInputClosed = 0x10000;
    // Option bits of the job (the caller's word; the activity never changes
    // it).
    static constexpr int64_t kOptionSnapshot = 0x4;
    static constexpr int64_t kOptionContinueArchive = 0x8;
    static constexpr int64_t kOptionLatestOnly = 0x10000;
    static constexpr int64_t kOptionOwnRequest = 0x20000;

private:
    // A leaf (see above).
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    ParentCallback m_Parent;
    std::shared_ptr<CZekArchiverConnection> m_pConnection;
    // The last item or finished file (guarded by m_Mutex), read by
    // CheckIdle with m_IdleClock.
    time_t m_tLastWork = 0;
    std::function<time_t()> m_IdleClock;
    int64_t m_nJobId = 0;
    bool m_bFinished = false;

    // Held by Run for its whole length.
    std::mutex m_RunMutex;
    // Set once the body is past its loop (or the session ended): no item
    // is taken any more.
    std::atomic<bool> m_bEnded{false};
    // Guards the completion bytes of waited-for items.
    std::mutex m_ResultMutex;
    std::condition_variable m_ResultChanged;
    // The files between the body and its workers; its lock is the work
    // mutex.
    CZekFileWorkQueue m_WorkQueue{[this] { return IsProcessStopped(); }};
    int m_nWorkers = 0;
    // What the file processing reads of the job; set by Run before the
    // workers start, read-only afterwards.
    SZekFileJob m_FileJob;
    SZekProgress m_Progress;
    std::unique_ptr<CZekDirectoryAnnouncer> m_pAnnouncer;
    // The lookup record of the body's own thread.
    std::unique_ptr<extendfs::CExtFSPath> m_pBodyPathCache;
    // The body's steps (zekarchivingrun.cpp).
    bool LockAndOpenSet();
    void DrainItems();
    // After each sent generation, at most once a second: the monitor record
    // (under the activity's status lock), status kind 5, and the request
    // activity's refresh unless the job archives the latest only.
    void RefreshProgress();
    // Keeps the time of the last work for CheckIdle.
    void TouchWork();
    // The item's ids in the file-failure error.
    static void SetFileFailed(CApiError& error, int64_t nDirectoryId, int64_t nEntry);

    const int64_t m_nOptions = 0;
    const bool m_bSessionDriven = false;
    int64_t m_nZekArchiveId = 0;
    int64_t m_nMaxChainLength = kDefaultMaxChainLength;
    // Errors raised before Begin (guarded by m_Mutex).
    std::vector<CApiError> m_PendingErrors;
    const int64_t m_nAccountId;
    const int64_t m_nClientId;
    const int64_t m_nSetId;
    const std::string m_sLabel;
    // The user of the row's audit: the operator or the creating session's
    // owner.
    std::string m_sUser;
    // Guarded by m_Mutex.
    std::weak_ptr<CZekRequestActivity> m_pRequestActivity;
    bool m_bStoppedByRequest = false;
    // The request row's key (0: no row); set once by CreateRequestAndLocker.
    int64_t m_nArchiveId = 0;
    // The director's lock of the request, held until the activity goes.
    std::shared_ptr<CBackupSetLock> m_pRequestLock;
    std::unique_ptr<IAccessLocker> m_pLocker;
    // Guards the status word and its row update; a leaf but for the
    // database.
    std::mutex m_StatusWordMutex;
    int64_t m_nStatus = 0;
    // Guard the item queue pointer; a leaf.
    std::mutex m_QueueMutex;
    std::condition_variable m_QueueChanged;
    std::unique_ptr<CArchiveItemQueue> m_pItemQueue;

    // The path manager the set is read through for the set-up: the
    // locker's once archiving started (stage above 2), else the live one.
    // Null with the locker's error.
    CBasicPathManager* SetupPathManager(CApiError& error);
    // Reads the set description through the path manager; false with the
    // error (the path added).
    bool ReadSetDescription(CBasicPathManager& pathManager, CDirDesc& desc, CApiError& error);
    // Sets the set-up error (guarded by m_Mutex).
    void RecordSetupError(const CApiError& error);
    bool m_bSetupFailed = false;
    CApiError m_SetupError;
    // Guarded by m_Mutex.
    std::string m_sSetName;
    bool m_bSetDataMarker = false;
    std::shared_ptr<FileStoreCache> m_pFileStoreCache;
};

// A request whose stage (status word's low 16 bits) is below archiving
// has not started.
bool IsRequestNotStarted(int64_t nStatus);

// Makes the archiving activity of a client's set (not started), with its
// job opened on the archiving server: sLabel and nOptions are the job's,
// sOwnerName the user its request row's audit names, nFlag not 0 a job a
// client session or the migration export drives.  Refusals, each null with
// error filled: the client's archiving tool (13) is off,
// "QVERR_CLN_ZEK_NOT_ALLOWED" (0x301); no pooled link
// (GetZekArchiverConnection's error); the job's opening fails (set number
// 0: OpenClientJob, which only registers the client; else PrepareJob).  A
// failed opening is undone before the refusal: CompleteRequest (row, lock)
// and EndJob (the archiving server's job).  Blocks while the link and the
// job are set up.
std::shared_ptr<CZekArchivingActivity> CreateZekArchivingActivity(int64_t nAccountId, int64_t nClientId,
                                                                  int64_t nSetId, const std::string& sLabel,
                                                                  int64_t nOptions, const std::string& sOwnerName,
                                                                  int nFlag, CApiError& error);

// Makes (does not start) the archiving activity that takes up a stored
// request again (archiverequests.h), with sLabel and the option bits of
// RestartedArchiveOptions(stored, nGivenOptions):
//  - the row: LoadArchiveRequest's errors;
//  - the client's archiving tool (13) must be on: "QVERR_CLN_ZEK_NOT_ALLOWED";
//  - the set's persistent lock of type 7 must be valid: the director's error;
//  - a pooled link: GetZekArchiverConnection's error;
//  - the activity, with the row's ids, status word and zek_archive_id, not
//    session driven, prepares its job (PrepareJob): a row with an archive
//    id of the archiving server resumes it, one without makes a new request.
// Null with the error filled on any refusal; the stored row stays as it is
// and an opened job on the archiving server is ended.
std::shared_ptr<CZekArchivingActivity> CreateZekArchivingActivityForRequest(int64_t nArchiveId,
                                                                            const std::string& sLabel,
                                                                            int64_t nGivenOptions, CApiError& error);

// Registers and starts a made archiving activity through the activity
// manager installed with SetZekArchivingManager; its thread runs Run.  A
// start that fails (no manager installed: "QVERR_ACTIVITY_THREAD_NOT_STARTED",
// 0x301; else the manager's refusal) undoes the prepared job
// (CompleteRequest, EndJob), so the caller takes its "cannot archive" road
// with nothing left behind.
bool StartZekArchivingActivity(const std::shared_ptr<CZekArchivingActivity>& pActivity, CApiError& error);
// The manager StartZekArchivingActivity starts activities with (the
// server's, installed at start; null: none).
void SetZekArchivingManager(CActivityManager* pManager);
CActivityManager* ZekArchivingManager();

// The activity's ArchiveDirectories: the operator request's road.
bool QueueZekArchiveSelection(CZekArchivingActivity& activity, const CBSDirView& view,
                              const std::vector<ZekArchiveSelection>& selection, CApiError& error);
