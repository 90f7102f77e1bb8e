// Critical status: the system's trouble mode.  An administrator names the
// errors that matter (the monitored events, table
// critical_status_monitored_event) and the activity types that must not run
// while the system is in trouble (table critical_status_admin_processes).
// Every event written to the event log is reported here; when at least the
// threshold (qv_config -24) of monitored errors fall within the window
// (qv_config -25, seconds), the system enters critical status: the listed
// activities are stopped, new ones of those types are refused, and the
// critical-status mail goes out.  It lasts until it is cleared
// (SetCritical(0)) or the watch (qv_config -26) is switched off.  In a
// cluster the director counts and decides for every node; a leaf node only
// passes its counts on.
//
// Loading: the settings, the monitored events and the listed types are read
// on the first operation that needs them (and again on Refresh).  A load
// never runs on the event writer's path: ReportError only counts against
// what is loaded, so the event of a failed load cannot start another load.
// A failed load is written to the event log once until a load succeeds; the
// previous lists stay and the next operation tries again.
//
// Locks, outermost first: the run lock (the thread's loop), the load lock
// (a whole load, with its database reads), the state lock, the event lock,
// the admin lock.  The state, event and admin locks are held only for
// short copies and counts, never across a database read, so the event
// writer never waits for a load.  No lock is held while activities are
// stopped, the mail is sent or a cluster event goes out; the one event
// logged under a lock is a failed load's (under the load lock).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "ombrixapi/records/criticalstatusrecords.h"
#include "platform/threadstart.h"

class CActivityManager;
class CApiError;

class CCriticalStatusManager {
public:
    // Stop reason of the activities critical status stops.
    static constexpr int kStopReasonCriticalStatus = 3;
    // Cluster events of the director: the status ("0" or "1") and the
    // settings changed (empty text).
    static constexpr int kClusterEventStatus = 17;
    static constexpr int kClusterEventRefresh = 18;

    CCriticalStatusManager();
    CCriticalStatusManager(const CCriticalStatusManager&) = delete;
    CCriticalStatusManager& operator=(const CCriticalStatusManager&) = delete;
    // Stops the thread when it runs.
    ~CCriticalStatusManager();

    // Starts the manager's thread (nothing when it runs): it loads when not
    // loaded, then checks once a second while the status is normal.
    void Start();
    // Asks the thread to leave its loop and waits until it has ended
    // (within about a second).  Not from the manager's own thread.
    void Stop();

    // One event written to the event log (the event writer's hook, on its
    // thread).  Nothing when the watch is off, the status is critical or
    // nothing is loaded yet (this never loads).  When a monitored event
    // has this number and this category, one occurrence is counted.
    void ReportError(int64_t nError, int nCategory);
    // Counts nCount monitored errors now: on a counting node into the
    // window's current second, on a leaf into the pending count that the
    // next check passes to the director.  Nothing when the watch is off or
    // the status is critical; loads when not loaded.  Also what the
    // director does with a leaf's pending count.
    void AddOccurrences(int64_t nCount);
    // Whether an activity of the type may start.  True when the watch is
    // off or the status is normal; otherwise (loading when not loaded)
    // false with "QVERR_FAILED_START_ACTIVITY_IN_CRITICAL_STATUS" (type
    // 0x301) for a listed type.
    bool CheckStart(int nActivityType, CApiError& error);
    // 1 in critical status, 0 normal (always 0 while the watch is off).
    // Loads when not loaded.
    int IsCritical();
    // Enters (1) or clears (0) critical status (loading when not loaded).
    // Clearing forgets the counted errors.  The director of a cluster then
    // broadcasts cluster event 17 with the status as text.  Entering on a
    // counting node stops every registered activity of a listed type, the
    // director's stand-ins for other nodes' activities included (error
    // "QVERR_STOP_ACTIVITY_IN_CRITICAL_STATUS", type 0x301, handed to an
    // activity that keeps errors; stop reason 3, no text) and then calls the
    // critical-status mail sender with the current time.  Any thread but
    // the event writer's.
    void SetCritical(int nStatus);
    // Reloads the settings and lists; the director of a cluster then
    // broadcasts cluster event 18 so every node reloads.  False when the
    // load failed.
    bool Refresh();
    // One check of the thread (also called by tests): nothing when the
    // watch is off or the status is critical; loads when not loaded.  A
    // counting node with new errors drops the window's seconds older than
    // the window (now - second > window) and enters critical status when
    // the rest sum to the threshold or more.  A leaf passes its pending
    // count to the director through the forwarder (kept when there is none
    // or it refuses).
    void Check();

    // ---- what the manager needs of upper layers; set at start-up, before
    // the thread starts (InstallServerHooks, qvsystem/app/serverhooks.h:
    // g_Application's activities and g_MaintenanceTasks' mail) ----
    // The current time in seconds since 1970 (default: the system clock).
    void SetClock(std::function<int64_t()> clock);
    // The registered activities that entering critical status stops (none
    // while unset).
    void SetActivityManager(CActivityManager* pActivities);
    // Sends the critical-status mail at the given time (nothing while unset).
    void SetCriticalMailSender(std::function<void(int64_t nNow)> sender);
    // Passes a leaf's pending count to the director; true when it was taken.
    // Without one (the default) the count goes to the director of the node
    // (GetQvDirector's AddMonitoredErrors; on a leaf taken only when the
    // remote director's exchange succeeded).
    void SetMonitoredErrorsForwarder(std::function<bool(int64_t nCount)> forwarder);

    // ---- what a load reads, given directly (tests); each leaves the
    // manager loaded ----
    // The watch on or off; off ends critical status.
    void SetEnabled(bool bEnabled);
    bool IsEnabled() const { return m_bEnabled.load(); }
    // The threshold and the window in seconds.
    void SetThreshold(int64_t nThreshold, int64_t nWindowSeconds);
    // The monitored events as pairs of error number and category.
    void SetCriticalErrors(const std::vector<std::pair<int64_t, int>>& errors);
    // The listed activity types.
    void SetAdminProcesses(const std::set<int>& types);

    // The monitored events as last loaded (copies).
    std::vector<CriticalStatusErrorsList> MonitoredEvents() const;
    bool IsLoaded() const { return m_bLoaded.load(); }

private:
    // Reads the settings and both tables (under the load lock); false when
    // a table cannot be read.
    bool Load();
    bool EnsureLoaded();
    // Counts without loading (the event writer's path).
    void CountOccurrences(int64_t nCount);
    void StopListedActivities();
    void Run();
    int64_t Now() const;
    static bool IsCountingNode();

    // The run lock: held by the thread for its whole loop; Stop waits on it.
    std::mutex m_RunLock;
    // Held for a whole load: the settings, the database's locks, the event
    // writer (a failed load) and the three locks below come under it.
    std::mutex m_LoadLock;
    // The switch, threshold, window and counts; the settings' lock and the
    // event lock may be taken under it.  Taken by the event writer's path
    // (ReportError, after the event lock is released), which never loads.
    mutable std::mutex m_StateLock;
    // The monitored events; the admin lock may be taken under it.
    mutable std::mutex m_EventLock;
    // The administration process types; a leaf.
    mutable std::mutex m_AdminLock;

    // The thread.
    CThreadGroup m_Thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    std::condition_variable m_StopWake;  // with m_StateLock

    // Status and settings: written under m_StateLock, read without it.
    std::atomic<int> m_nCritical{0};
    std::atomic<bool> m_bEnabled{true};
    std::atomic<bool> m_bLoaded{false};
    std::atomic<bool> m_bLoadFailureLogged{false};

    // Under m_StateLock.
    int64_t m_nThreshold = 100;
    int64_t m_nWindowSeconds = 60;
    std::map<int64_t, int64_t> m_ErrorWindow;  // second -> errors counted in it
    bool m_bNewErrors = false;
    int64_t m_nPending = 0;

    // Under m_EventLock.
    std::vector<CriticalStatusErrorsList> m_MonitoredEvents;
    std::set<int64_t> m_MonitoredNumbers;
    // Under m_AdminLock.
    std::set<int> m_AdminTypes;

    // Set before the thread starts; read without a lock.
    std::function<int64_t()> m_Clock;
    CActivityManager* m_pActivities = nullptr;
    std::function<void(int64_t)> m_MailSender;
    std::function<bool(int64_t)> m_Forwarder;
    // The default forwarder: the node's director.
    static bool ForwardToDirector(int64_t nCount);
};

// The process's critical-status manager.
extern CCriticalStatusManager g_CriticalStatusManager;

// Makes the event log pass every inserted event to
// g_CriticalStatusManager.ReportError (api/eventlog.h,
// SetEventInsertedHook), and the activity manager ask
// g_CriticalStatusManager.CheckStart before every start
// (system/chain/activitymanager.h, SetActivityStartCheck).  Called at start-up by
// every program that writes the event log.
void InstallCriticalStatusCheck();
