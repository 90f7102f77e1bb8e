// The base of the server's application object: it owns the activities of
// the process (the activity manager) and the event thread that delivers
// the status lines of running activities to the operators watching them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "ombrixapi/records/monitorrecords.h"
#include "system/chain/activitymanager.h"
#include "system/chain/eventthread.h"
#include "system/chain/monitorlog.h"

class Api_Manager;
class CApiError;

class CApiApplication : public IMonitorLogTarget {
public:
    // Value of the second field of a status line queued to the event thread.
    static constexpr int32_t kQueuedMonitorMarker = 100;

    // tEventPassInterval: time between two passes of the event thread
    // (tests choose a long one and run the passes themselves).  The
    // activities publish their status lines here while it lives
    // (monitorlog.h).
    explicit CApiApplication(std::chrono::milliseconds tEventPassInterval = CEventThread::kPassInterval);
    CApiApplication(const CApiApplication&) = delete;
    CApiApplication& operator=(const CApiApplication&) = delete;
    // Stops the event thread, then stops and waits for the activities.
    virtual ~CApiApplication();

    // The start-up before the first run; nothing here: true.
    virtual bool Initialize(CApiError& error);

    // Starts the event thread unless it runs (at the start of each service
    // cycle); false when no thread can be made.
    bool StartEventThread();
    // Stops it and drops its subscriptions (at the end of each service
    // cycle).
    void StopEventThread();

    // Subscribes an operator to the status lines of one activity.  False
    // (the subscription dropped) when the event thread does not run, when
    // no activity of that id is registered, or when its stop has been asked
    // for; otherwise the subscription is added and the activity publishes
    // its kept status texts again, so the operator's first answer holds
    // them.
    bool AddMonitor(std::unique_ptr<MonitorSubscription> pSubscription);
    // Removes the first subscription of that connection to that activity;
    // false when the event thread does not run or none matched.
    bool RemoveMonitor(const std::shared_ptr<Api_Manager>& pConnection, int64_t nActivityId);
    // Publishes one status line of an activity (the program's application
    // sends it to the director instead on a leaf node): while the event thread
    // runs, a copy with its second field set to kQueuedMonitorMarker is
    // queued for that activity (dropped when nobody watches it).  True.
    // Any thread.
    bool AddMonitorLog(int64_t nActivityId, const SysMonitorLogList& line) override;

    CActivityManager& Activities() { return m_Activities; }
    CEventThread& EventThread() { return m_EventThread; }

protected:
    CEventThread m_EventThread;
    CActivityManager m_Activities;
};
