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

#include "system/chain/systemactivity.h"

class CApiError;
class CBSDirView;
class CFileStore;
class CZekArchiverConnection;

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
    ~CZekArchivingActivity() override;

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

private:
    // A leaf (see above).
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    ParentCallback m_Parent;
    std::shared_ptr<CZekArchiverConnection> m_pConnection;
    time_t m_tLastWork = 0;
    int64_t m_nJobId = 0;
    bool m_bFinished = false;
};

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
