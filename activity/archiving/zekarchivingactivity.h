// CZekArchivingActivity (type 135, "ZEKARCHIVING"): the child activity that
// archives stored generations to the archiving server for a parent activity
// (a backup session archiving what it would delete under a delete lock),
// and the factory that makes one.
//
// The factories open the job on the archiving server over a pooled link
// (zekarchiverconnection.h): the job, the account, the client and the set
// selected, archiving started, with the job's request row and storage
// locker (PrepareJob).  The job's body (the directories and files sent) is
// still to come: a started job ends unrun, and an item handed in is refused
// with "QVERR_ZEK_LINK_NOT_AVAILABLE".
//
// Threads: the parent calls AddItem, ArchiveFile, CheckIdle and
// WaitForCompletion on its own thread; Run is the child's thread; the state
// queries any thread.  m_Mutex is a leaf; no lock of the activity is held
// while a request is on the wire.  The parent's callback is called on the
// child's thread after its run, under no lock of the child.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"
#include "system/chain/systemactivity.h"

class CApiError;
class CArchiveItemQueue;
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

    // The job's body is still to come: a registration (set 0) adds
    // "QVERR_ZEK_REGISTRING_CLIENT_ONLY" (0x101), any other job
    // "QVERR_ZEK_LINK_NOT_AVAILABLE" and writes stage 2 (4 once archiving
    // had started) to its row, which stays; then the archiving server's job
    // ends and the parent is told.
    void Run() override;
    void OnStop() override;

    // The parent to tell of the stop (replaces an earlier one); an empty
    // callback detaches the parent, which the parent does before it lets
    // go of the child.
    void AttachParent(ParentCallback parent);
    // Queues the item's generations for archiving from pStore (null: their
    // stored files).  Without an archiving link: false with the link's error.
    bool AddItem(const std::shared_ptr<CFileStore>& pStore, const ZekArchiveItem& item, CApiError& error);
    // Queues the item like AddItem and waits until its generations are
    // archived.  A failure gives "QVERR_ARCHIVING_OF_FILE_FAILED" (the
    // directory and file ids) with the cause's text behind it.
    bool ArchiveFile(const std::shared_ptr<CFileStore>& pStore, const ZekArchiveItem& item, CApiError& error);
    // The job value of the archive request the activity works for (0 while
    // it has none).
    int64_t GetJobId();
    // Asks for the activity's end once it has had no work for kIdleSeconds.
    void CheckIdle();
    // Waits until the queued items are archived; false with the first
    // failure.  Until the job's body exists: true for a registration (set
    // 0), else false with "QVERR_ZEK_LINK_NOT_AVAILABLE".
    bool WaitForCompletion(CApiError& error);

    // The run has ended.
    bool IsFinished();
    // Its connection to the archiving server is up.
    bool IsArchiverConnected();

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
    //  2. a stored request resumed (the archiving server's archive id is
    //     known): the director's lock of the request (archiverequests.h; its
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
    time_t m_tLastWork = 0;
    int64_t m_nJobId = 0;
    bool m_bFinished = false;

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
    std::mutex m_StatusMutex;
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

// Starts a made archiving activity for a client session.  The job's body
// (the directories and files it sends) is still to come: the activity is
// not started; the job CreateZekArchivingActivity prepared is undone
// (CompleteRequest, EndJob) and the start refused with
// "QVERR_CLN_ZEK_NOT_ALLOWED" (type word 0x301), so the session takes its
// "cannot archive" road with nothing left behind.
bool StartZekArchivingActivity(const std::shared_ptr<CZekArchivingActivity>& pActivity, CApiError& error);

// One entry of an operator's archiving selection: a path in the set's
// browse view (backslash-separated, as CBSDirView::FindPath reads it) and
// what of it to archive.
constexpr int64_t kZekSelectDirectory = -2;   // the directory entry itself
constexpr int64_t kZekSelectAsHeld = -1;      // the entry as the view holds it
struct ZekArchiveSelection {
    std::string sPath;
    int64_t nSelector = kZekSelectAsHeld;   // or a file generation id
};

// Hands each entry of the selection, in its order, to the activity
// (AddItem with the view node's application and directory ids and the
// selector as the file id), then waits as WaitForCompletion.  A path the
// view lacks is recorded on the activity ("RODOZIRIZ_DIR_NOT_FOUND_ERR"
// with the path) and the next entry follows.  False with the error when a
// hand-over fails (the entries after it are not handed over) or the wait
// gives the job's error.  The parent's thread; takes the activity's mutex
// only through its calls.
bool QueueZekArchiveSelection(CZekArchivingActivity& activity, const CBSDirView& view,
                              const std::vector<ZekArchiveSelection>& selection, CApiError& error);
