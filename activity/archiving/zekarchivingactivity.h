// CZekArchivingActivity (type 135, "ZEKARCHIVING"): the child activity that
// archives stored generations to the archiving server for a parent activity
// (a backup session archiving what it would delete under a delete lock),
// and the factory that makes one.
//
// The link to the archiving server exists (zekarchiverconnection.h), the
// job's exchanges over it do not yet: the factory refuses every client with "QVERR_CLN_ZEK_NOT_ALLOWED", so no
// archiving activity is made and every caller takes its "cannot archive"
// road.  The class keeps the operations a parent relies on; the archiving
// subsystem replaces the bodies and keeps these declarations.
//
// Threads: the parent calls AddItem, ArchiveFile, CheckIdle and
// WaitForCompletion on its own thread; Run is the child's thread; the state
// queries any thread.  m_Mutex is a leaf.  The parent's callback is called on the child's thread
// after its run, under no lock of the child.
#pragma once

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
class CBSDirView;
class CFileStore;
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

    // Waits until a stop is asked for; then tells the parent.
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
    // failure.  Nothing queued: true at once.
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
};

// A request whose stage (status word's low 16 bits) is below archiving
// has not started.
bool IsRequestNotStarted(int64_t nStatus);

// Makes the archiving activity of a client's set (not started): sLabel and
// nOptions go to its archive request, sOwnerName is its owner's client
// number, bFlag marks a child of a client session.  Null with error filled
// when the client may not archive; here always null with
// "QVERR_CLN_ZEK_NOT_ALLOWED" (type word 0x301): there is no archiving link.
std::shared_ptr<CZekArchivingActivity> CreateZekArchivingActivity(int64_t nAccountId, int64_t nClientId,
                                                                  int64_t nSetId, const std::string& sLabel,
                                                                  int64_t nOptions, const std::string& sOwnerName,
                                                                  int nFlag, CApiError& error);

// Starts a made archiving activity through the server's activity manager
// (its run on a thread of its own).  The archiving subsystem brings the
// start with the link; here no activity is made, and one handed in is
// refused with "QVERR_CLN_ZEK_NOT_ALLOWED" (type word 0x301).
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
