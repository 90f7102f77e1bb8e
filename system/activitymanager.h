// The activity framework in its least form: every running activity of the
// server (a long task with an id and a type) is registered with the
// activity manager, runs on a thread of its own, can be listed, is asked to
// stop with a reason, and is waited for.  The manager owns the threads: an
// activity's thread is joined by WaitAllEnded (or by the next start, once it
// has ended), so no activity outlives the run that stops it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Stop reasons (IActivity::StopWithReason).
enum : int {
    kStopReasonServerStop = 5,
    kStopReasonStorageFull = 19,
    kStopReasonMountFailure = 20,
};

class IActivity {
public:
    virtual ~IActivity() = default;
    // The activity's work, on its own thread; returns when done or stopped.
    virtual void Run() = 0;
    // Asks Run to end soon; any thread, any number of times.
    virtual void StopWithReason(int nReason, const std::string& sText) = 0;
    virtual int GetActivityType() const = 0;
    // Whether a stop has been asked for (StopWithReason has run).  An
    // activity that cannot be stopped before it ends keeps this answer.
    virtual bool IsStopRequested() const { return false; }
    // Publishes the kept status texts (status, title, detail) again, so a
    // new watcher gets them; nothing for an activity that keeps none.
    virtual void RefreshStatusTexts() {}
};

class CApiError;

// Asked by StartActivity, before it registers an activity, with the
// activity's type: false refuses the start with the error filled.  The
// server installs the critical-status check at start-up
// (InstallCriticalStatusCheck, criticalstatus/criticalstatusmanager.h);
// null, the default, allows every start.  Called without the manager's
// lock.
using ActivityStartCheck = bool (*)(int nActivityType, CApiError& error);
void SetActivityStartCheck(ActivityStartCheck pfnCheck);

// One registered activity as ListActivities reports it.
struct SActivityInfo {
    int64_t m_nActivityId = 0;
    int m_nActivityType = 0;
};

class CActivityManager {
public:
    CActivityManager() = default;
    CActivityManager(const CActivityManager&) = delete;
    CActivityManager& operator=(const CActivityManager&) = delete;
    // Stops every activity and waits for it.
    ~CActivityManager();

    // Registers the activity under a new id (from 1, ascending) and runs it
    // on a thread of its own; it is unregistered when Run returns.  False
    // (nothing started) when the installed start check refuses it, after
    // StopAll until Reset, or when no thread can be made.
    bool StartActivity(const std::shared_ptr<IActivity>& pActivity, int64_t& nActivityId);
    // The same with the start check's error when it refuses the start.
    bool StartActivity(const std::shared_ptr<IActivity>& pActivity, int64_t& nActivityId, CApiError& error);
    // Appends the registered activities in start order.
    void ListActivities(std::vector<SActivityInfo>& out);
    // Appends the registered activities of that type (101: backup) in start
    // order.
    void ListActivitiesOfType(std::vector<SActivityInfo>& out, int nActivityType);
    // The registered activity, or null.
    std::shared_ptr<IActivity> FindActivity(int64_t nActivityId);
    size_t CountActivities();
    // Asks every registered activity to stop and refuses new starts.
    void StopAll(int nReason, const std::string& sText);
    // Blocks until no activity is registered and every thread is joined.
    void WaitAllEnded();
    // Starts are accepted again (a new run).
    void Reset();

private:
    struct SEntry {
        int64_t m_nId = 0;
        std::shared_ptr<IActivity> m_pActivity;
        bool m_bEnded = false;
        std::thread m_Thread;
    };
    void JoinEnded(std::unique_lock<std::mutex>& lock);

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::list<SEntry> m_Entries;
    int64_t m_nNextId = 1;
    bool m_bStopping = false;
};
