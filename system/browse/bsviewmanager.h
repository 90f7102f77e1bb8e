// The manager of the browse views (g_BackupSetViewManager), through which
// operators look into a backup set level by level (SetBrowse) and the
// archiving request resolves directory paths.
//
// A view is built on demand by a processing thread: callers ask for a set's
// view (RequestView queues one request per set) and either poll the request's
// state triple (state, progress, total; 100 = ready) or wait for it.  Built
// views live in a cache of five and in view files in the temporary directory,
// so an evicted view comes back by reading its file (state 3) instead of
// rescanning the store (states 1 counting, 2 building).
//
// Threads: at most four processing threads, started on demand by RequestView
// (a new one while none runs or requests wait untaken), each leaving at the
// stop flag or after the idle time without work (1200 seconds).  A cycle that
// fails, by a failed build or an exception, still removes its request, so
// the next RequestView queues a new one.
//
// Locks, all leaves but one nesting: the view-file map lock may be held
// around the cache's own lock (ReleaseView); the queue lock and the
// thread-count lock are never held together; no lock is held while a view is
// built, loaded or saved.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ombrixapi/apierror.h"
#include "system/browse/browsekey.h"
#include "system/browse/dirview.h"
#include "system/browse/viewcache.h"

class CBasicPathManager;
class SetBrowse_Response_Msg;

// One queued request.  The serving thread writes the triple without the
// queue lock; readers may see a value in passing.
struct CBSViewRequest {
    static constexpr int32_t kQueued = 0;
    static constexpr int32_t kCounting = 1;
    static constexpr int32_t kBuilding = 2;
    static constexpr int32_t kLoading = 3;
    static constexpr int32_t kTaken = 4;

    BackupSetKey key;
    std::atomic<int32_t> nState{kQueued};
    std::atomic<int64_t> nProgress{0};  // entries placed (building) or nodes read (loading)
    std::atomic<int64_t> nTotal{0};     // applications plus directories; 0 while loading
};

class CBSViewManager {
public:
    static constexpr int kCacheCapacity = 5;
    static constexpr int kMaxThreads = 4;
    static constexpr int kIdleSeconds = 1200;

    // Views of the storage of the path manager (null: the live storage's).
    explicit CBSViewManager(CBasicPathManager* pPathManager = nullptr, int nCacheCapacity = kCacheCapacity);
    // Stop, then every view file deleted.
    ~CBSViewManager();
    CBSViewManager(const CBSViewManager&) = delete;
    CBSViewManager& operator=(const CBSViewManager&) = delete;

    // At the start of a run.
    void ClearStop();
    // Sets the stop flag and wakes the waiting threads; does not wait.
    void SignalStop();
    // SignalStop, then waits until no processing thread runs and discards
    // the queued requests.  Cached views and view files stay.  Not from a
    // processing thread.
    void Stop();
    bool IsStopRequested() const { return m_bStop.load(); }

    // The set's request state (state sign-extended, progress, total), or, with
    // none queued, a new request (all three 0).  Starts a thread as needed.
    void RequestView(const BackupSetKey& key, int64_t& nState, int64_t& nProgress, int64_t& nTotal);
    // The set's view once it is ready, asking for it once per ask interval
    // (a second unless set); empty only when the manager is or becomes
    // stopped.
    BSDirViewPtr WaitForView(const BackupSetKey& key, int64_t& nBuildTime);
    // As WaitForView, but a build of the set that fails while it waits (a
    // set that cannot be read) ends the wait: empty with the build's error
    // (the error is untouched when the manager stops).  A failure recorded
    // before the call does not count.
    BSDirViewPtr WaitForViewOrFailure(const BackupSetKey& key, int64_t& nBuildTime, CApiError& error);
    // The cached view with its build time and the state (100, 0, 0) in the
    // response's header; without one an empty reference and the request's
    // state triple in the header.
    BSDirViewPtr GetViewOrStatus(const BackupSetKey& key, SetBrowse_Response_Msg& response, int64_t& nBuildTime);
    // SetBrowse, operation 1: the state, and with a ready view the level the
    // path names: for an empty path the root item and one item per
    // application, else one item per child of the node;
    // "RODOZIRIZ_DIR_NOT_FOUND_ERR" when no node has the path.
    void Browse(const BackupSetKey& key, const std::string& sPath, SetBrowse_Response_Msg& response);
    // SetBrowse, operation 0: drops the set's cached view and deletes its
    // view file.  A queued request of the set is not touched.
    void ReleaseView(const BackupSetKey& key);

    int GetRunningThreadCount();
    int GetPendingCount();

    // ---- for tests ----
    // Called by the serving thread after every step: an entry counted (1),
    // placed (2), a node read from a view file (3).  Set before any request.
    void SetStepHook(std::function<void(int)> hook) { m_StepHook = std::move(hook); }
    // The idle time after which a processing thread leaves.
    void SetIdleTime(std::chrono::milliseconds idle) { m_nIdleMs = idle.count(); }
    // The pause of WaitForView between two looks at the cache.
    void SetAskInterval(std::chrono::milliseconds interval) { m_nAskIntervalMs = static_cast<int>(interval.count()); }
    // The directory of the view files (empty: the server's temporary directory).
    void SetViewFileDirectory(std::string sDirectory) { m_sViewFileDirectory = std::move(sDirectory); }
    // The registered view file of the set; empty when none.
    std::string GetViewFilePath(const BackupSetKey& key);

private:
    void EnsureThread();
    void ViewProcessingThread();
    void Serve(CBSViewRequest& request);
    bool LoadViewFile(CBSViewRequest& request);
    void PublishView(const BackupSetKey& key, const BSDirViewPtr& view, int64_t nBuildTime);
    void SaveViewFile(const BackupSetKey& key, const CBSDirView& view, int64_t nBuildTime);
    void DeleteViewFiles();
    void RemoveRequest(const CBSViewRequest* pRequest);

    CBasicPathManager* m_pPathManager;
    std::map<BackupSetKey, std::string> m_ViewFiles;
    CViewCache m_Cache;
    // Guards m_ViewFiles; the cache's lock may be taken under it
    // (ReleaseView).  See "Locks" above for all three.
    std::mutex m_MapLock;
    // Guards the running count; a leaf, never held with m_QueueLock.
    std::mutex m_ThreadLock;
    std::condition_variable m_ThreadEnded;
    std::atomic<bool> m_bStop{false};
    int m_nRunning = 0;
    // Guards the queue, the pending count and the failures; a leaf.
    std::mutex m_QueueLock;
    std::condition_variable m_QueueSignal;
    std::list<std::unique_ptr<CBSViewRequest>> m_Queue;
    int m_nPending = 0;
    // The last failed build of each set (WaitForViewOrFailure), until the
    // next wait or a published view; under m_QueueLock.
    std::map<BackupSetKey, CApiError> m_Failures;

    std::function<void(int)> m_StepHook;
    std::atomic<int64_t> m_nIdleMs{int64_t{kIdleSeconds} * 1000};
    std::atomic<int> m_nAskIntervalMs{1000};
    std::string m_sViewFileDirectory;
};

// The process's browse-view manager.
extern CBSViewManager g_BackupSetViewManager;
