// The activity manager: every activity of this process (activity chain in
// genericactivity.h), and on the director of a cluster also the proxies of
// the other nodes' activities, in one registry.  It starts an activity (an
// id from the director's sequence 8, the session row, a thread of its own),
// runs the body, ends it, finds, lists, counts and stops activities, and
// waits for them at the end of a run.
//
// Threads: each body runs on a protected thread that the manager owns and
// joins (WaitForActivities, and the next start once the thread has ended),
// so no body outlives the manager.
//
// Locks: the registry mutex, then (only through GetActivityInfo,
// HasActivityForOwner and the counts) what an activity's GetActivityInfo,
// GetMatchKey and IsLocal take, which must not be the registry mutex.  The
// thread-list mutex is a leaf.  Director calls, Begin and End (database
// work), stops and thread starts run with neither held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "system/chain/activity.h"
#include "system/chain/genericactivity.h"

class CApiError;
class CThreadGroup;

// Asked by StartActivity, before anything else, with the activity's type:
// false refuses the start with the error filled.  The server installs the
// critical-status check at start-up (InstallCriticalStatusCheck,
// criticalstatus/criticalstatusmanager.h); null, the default, allows every
// start.  Called without the manager's locks.
using ActivityStartCheck = bool (*)(int nActivityType, CApiError& error);
void SetActivityStartCheck(ActivityStartCheck pfnCheck);

class CActivityManager {
public:
    CActivityManager();
    CActivityManager(const CActivityManager&) = delete;
    CActivityManager& operator=(const CActivityManager&) = delete;
    // Waits for the activities (WaitForActivities), then frees the registry.
    virtual ~CActivityManager();

    // Starts a constructed activity: the start check; refused after
    // StopAllActivities until Reset ("QVERR_ACTIVITIES_STOPPING"); an id
    // from the director's sequence 8 when nActivityId is below 1
    // ("QVERR_FAILED_CREATE_ACTIVITY_ID" when it gives none), else
    // nActivityId; on a leaf node the start notice to the director (its
    // error ends the start); RegisterActivity; then the body on a thread of
    // its own.  A thread that cannot be made ends the activity at once (end
    // notice, End, entry removed): false with
    // "QVERR_ACTIVITY_THREAD_NOT_STARTED".  Any refusal before
    // RegisterActivity leaves no session row.  The id is the activity's
    // GetActivityId afterwards.
    bool StartActivity(const std::shared_ptr<CGenericActivity>& pActivity, CApiError& error,
                       int64_t nActivityId = 0);
    // Refuses while the director's getSystemActivitiesState is false
    // ("QVERR_SYSTEM_ACT_DISABLED"), else Begin (on this thread) and the
    // entry; an activity registered after StopAllActivities is stopped at
    // once with that call's reason.  True when registered.
    bool RegisterActivity(const std::shared_ptr<CGenericActivity>& pActivity, int64_t nActivityId,
                          CApiError& error);
    // The body's thread: the body through the activity's run queue (a
    // standard exception is logged, written as an event_log row of type 2,
    // category 5 and stops the activity with reason 8), the end notice on a
    // leaf node, End, RemoveActivity.
    void Run(const std::shared_ptr<CGenericActivity>& pActivity);
    // Removes the entry of this very activity (else the first whose
    // activity reports the same id: the activities of one client session
    // share its id, and one that ends must not take its successor's entry
    // away) and wakes one waiter; for an archiving activity (135) of a
    // cluster node, the director's GetZekBandwidthPercentage.
    void RemoveActivity(const std::shared_ptr<CGenericActivity>& pActivity);

    std::shared_ptr<CGenericActivity> FindActivity(int64_t nActivityId);
    // Whether this very activity is registered: from its start until its
    // body has ended.  False for null.
    bool IsRegistered(const std::shared_ptr<CGenericActivity>& pActivity);
    // False when none is registered; filled under the registry mutex.
    bool GetActivityInfo(int64_t nActivityId, ActivityInfo& out);
    // Appends one record per registered activity, in registry order
    // (bLocalOnly: only those whose IsLocal is true); the records are filled
    // outside the registry mutex.
    void ListActivities(std::vector<ActivityInfo>& out, bool bLocalOnly = false);
    // The records of every registered activity, local and remote, for the
    // status view: ListActivities over the whole registry.
    void GetActivityInfoList(std::vector<ActivityInfo>& out) { ListActivities(out); }
    void ListActivitiesOfType(std::vector<ActivityInfo>& out, int nType);
    // Replaces out by the ids of that type (below 1: every id).
    void ListActivityIds(std::set<int64_t>& out, int nType);
    // Whether an activity of the owner has that match key (only -1 can).
    bool HasActivityForOwner(int64_t nOwnerId, int64_t nKey);
    // StopWithReason on every local activity, outside the registry mutex;
    // one already asked to stop is only woken again (Stop) and keeps its
    // reason; nothing waits.  Starts are refused (and those under way
    // stopped) until Reset.
    void StopAllActivities(int nCode, const char* pszText);
    int CountAllActivitiesOfType(int nType);
    int CountLocalActivities();
    int CountActivitiesOfType(int nType);
    // Drops every entry.
    void Clear();
    // Returns once the registry holds no local activity (remote proxies
    // are dropped, not waited for) and every body thread started so far has
    // been joined.  Not from a body.
    void WaitForActivities();
    // Starts are accepted again (a new run).
    void Reset();

protected:
    // Starts the body on a protected thread of the group; throws
    // std::system_error when no thread can be made.  Tests override it.
    virtual void StartBodyThread(CThreadGroup& group, std::function<void()> body);

private:
    struct SEntry {
        int64_t m_nId = 0;
        std::shared_ptr<CGenericActivity> m_pActivity;
    };
    struct SBodyThread;

    // Joins the threads whose body has ended (bAll: every thread).
    void JoinThreads(bool bAll);
    std::vector<SEntry> CopyEntries();

    // The registry and the stop state (see "Locks" above).  Taken under the
    // cluster's activity array and the AdminFile mutex.
    std::mutex m_Lock;
    std::condition_variable m_Removed;
    std::list<SEntry> m_Entries;
    bool m_bStopping = false;
    int m_nStopCode = 0;
    std::string m_sStopText;

    std::mutex m_ThreadLock;   // a leaf: the body threads
    std::list<std::shared_ptr<SBodyThread>> m_Threads;
};
