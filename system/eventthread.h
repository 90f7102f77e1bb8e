// The event thread in its least form: monitor records of running
// activities are posted by activity id and delivered, on one thread of
// their own and in posting order, to the subscribers of that id; a record
// for an id that nobody subscribed to is dropped.  Start and Stop bracket
// each run of the server; Stop joins the thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ombrixapi/records/monitorrecords.h"

// One monitor record: a status line of an activity (its kind, 2 = final,
// and its text among the figures).
using SMonitorRecord = SysMonitorLogList;

class CEventThread {
public:
    // Called on the event thread for each record of a subscribed id.
    using Subscriber = std::function<void(int64_t nActivityId, const SMonitorRecord& record)>;

    CEventThread() = default;
    CEventThread(const CEventThread&) = delete;
    CEventThread& operator=(const CEventThread&) = delete;
    ~CEventThread();

    // Starts the thread unless it runs; false when no thread can be made.
    bool Start();
    // Ends the thread (pending records are dropped), joins it and forgets
    // the subscribers.  Not from a subscriber.
    void Stop();
    bool IsRunning();

    // Adds a subscriber for one activity; answers its handle (above 0), or
    // 0 while the thread does not run.
    int64_t AddSubscriber(int64_t nActivityId, Subscriber subscriber);
    void RemoveSubscriber(int64_t nHandle);
    // Queues the record; false (dropped) while the thread does not run.
    bool Post(int64_t nActivityId, const SMonitorRecord& record);

private:
    void Run();

    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::thread m_Thread;
    bool m_bRunning = false;
    bool m_bStop = false;
    std::deque<std::pair<int64_t, SMonitorRecord>> m_Queue;
    struct SSubscription {
        int64_t m_nActivityId = 0;
        Subscriber m_Subscriber;
    };
    std::map<int64_t, SSubscription> m_Subscribers;
    int64_t m_nNextHandle = 1;
};
