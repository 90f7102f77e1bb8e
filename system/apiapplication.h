// The base of the server's application object: it owns the activities of
// the process (the activity manager) and the event thread that delivers
// the status lines of running activities to the operators watching them.
#pragma once

#include <cstdint>

#include "ombrixapi/records/monitorrecords.h"
#include "system/activitymanager.h"
#include "system/eventthread.h"
#include "system/monitorlog.h"

class CApiError;

class CApiApplication : public IMonitorLogTarget {
public:
    // Value of the second field of a status line queued to the event thread.
    static constexpr int32_t kQueuedMonitorMarker = 100;

    // The activities publish their status lines here while it lives
    // (monitorlog.h).
    CApiApplication();
    CApiApplication(const CApiApplication&) = delete;
    CApiApplication& operator=(const CApiApplication&) = delete;
    // Stops the event thread, then stops and waits for the activities.
    virtual ~CApiApplication();

    // The start-up before the first run; nothing here: true.
    virtual bool Initialize(CApiError& error);

    // Starts the event thread unless it runs (at the start of each service
    // cycle); false when no thread can be made.
    bool StartEventThread();
    // Stops it and forgets its watchers (at the end of each service cycle).
    void StopEventThread();

    // Lets a watcher receive the status lines of one activity, on the event
    // thread.  False when the event thread does not run, when no activity
    // of that id is registered, or when its stop has been asked for;
    // otherwise the watcher is added (nHandle names it for RemoveMonitor)
    // and the activity publishes its kept status texts again, so the
    // watcher starts with them.
    bool AddMonitor(CEventThread::Subscriber watcher, int64_t nActivityId, int64_t& nHandle);
    // Removes a watcher that AddMonitor added; true.
    bool RemoveMonitor(int64_t nHandle);
    // Publishes one status line of an activity.  On a cluster node that is
    // neither the director nor still joining, the line goes into the leaf
    // batch (g_ActivityEvent) and a released batch is sent to the director
    // as one SysMonitorLog request (4640, operation 2; dropped without a
    // director link).  Elsewhere, while the event thread runs, a copy with
    // its second field set to kQueuedMonitorMarker is queued for that
    // activity (the event thread drops it when nobody watches).  True.  Any
    // thread.
    bool AddMonitorLog(int64_t nActivityId, const SysMonitorLogList& line) override;

    CActivityManager& Activities() { return m_Activities; }
    CEventThread& EventThread() { return m_EventThread; }

protected:
    CEventThread m_EventThread;
    CActivityManager m_Activities;
};
