// The event thread: on the node that serves operators (a server outside a
// cluster, or the director) it keeps the operators' pending SysMonitorLog
// requests (subscriptions), queues the status lines of the watched
// activities and, once per pass (every five seconds), answers each
// subscription with the newest lines of its activity.  Lines of activities
// nobody watches are dropped at once.  Start and Stop bracket each run of
// the server; Stop waits for the thread.
//
// Choice of one pass, per subscription, over the lines queued for its
// activity since the last pass, from the newest back: a final line (kind 2)
// is the whole answer; otherwise (not for final-only subscriptions) the
// newest line of each kind, at most kMaxLinesPerAnswer, sent oldest first.
// An ordinary subscription stays until it is removed or its connection
// goes; a final-only one answers once, with the final line, and goes.
//
// Locks: the start mutex serialises Start and Stop and is taken before the
// data mutex, which guards the subscriptions, the queue, the watched ids and
// the two flags.  The answers are queued on their connections after the data mutex is
// released, so no transport lock is ever taken under it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "ombrixapi/records/monitorrecords.h"
#include "platform/threadstart.h"

class Api_Manager;
class Api_Server_Manager;

// One operator's pending SysMonitorLog request: what is needed to answer
// it later on its connection, and the lines chosen by the last pass.
struct MonitorSubscription {
    // The request's sequence number, the send flags that the connection's
    // operation manager gives the response, and the operation the response
    // is queued with (0).
    uint64_t m_nSequence = 0;
    int32_t m_nSendFlags = 0;
    int32_t m_nOperation = 0;
    // The operator's connection; a subscription without one, or whose
    // connection is down, is dropped by the next pass.
    std::shared_ptr<Api_Manager> m_pConnection;
    // The request's header (the activity id and the final-only flag) and
    // the lines the last pass chose, oldest first.
    SysMonitorLogReq m_Request;
    std::vector<SysMonitorLogList> m_Chosen;

    int64_t ActivityId() const { return m_Request.m_nActivityId; }
    bool IsFinalOnly() const { return m_Request.m_nFinalOnly != 0; }
};

// The subscription of a SysMonitorLog request that pDispatcher is
// dispatching: its connection is the request's (m_pManager), its sequence
// number nSequence (the response's), its send flags those that the
// connection's operation manager gives the message for nOperation (0
// without one, or when it refuses), its header the request's with the
// activity id replaced by nActivityId.
std::unique_ptr<MonitorSubscription> MakeMonitorSubscription(Api_Server_Manager* pDispatcher,
                                                             const SysMonitorLog_Request_Msg& request,
                                                             uint64_t nSequence, int nOperation,
                                                             int64_t nActivityId);

class CEventThread {
public:
    // Time between two passes on a running thread.
    static constexpr std::chrono::milliseconds kPassInterval{5000};
    // Most lines in one answer.
    static constexpr size_t kMaxLinesPerAnswer = 9;

    // tPassInterval: tests choose a long one and call DeliverPass.
    explicit CEventThread(std::chrono::milliseconds tPassInterval = kPassInterval);
    CEventThread(const CEventThread&) = delete;
    CEventThread& operator=(const CEventThread&) = delete;
    // Stop.
    ~CEventThread();

    // Starts the thread unless it runs; false when no thread can be made.
    bool Start();
    // Ends the thread and waits for it; the subscriptions (their requests
    // stay unanswered), the queue and the watched ids are dropped.  Not from
    // the thread itself.
    void Stop();
    // True from Start to Stop: lines and subscriptions are taken only then.
    bool IsRunning() const;

    // Queues a line of the activity when the activity is watched and the
    // thread runs; otherwise drops it.  Any thread.
    void QueueMonitorLog(int64_t nActivityId, const SysMonitorLogList& line);
    // Appends the subscription; its activity is watched from now on.  False
    // (the subscription dropped) while the thread does not run or for null.
    bool AddSubscription(std::unique_ptr<MonitorSubscription> pSubscription);
    // Removes the first subscription on that connection for that activity;
    // the id stays watched while another subscription has it.  False when
    // none matched.
    bool RemoveSubscription(const std::shared_ptr<Api_Manager>& pConnection, int64_t nActivityId);
    size_t CountSubscriptions() const;

    // One pass: chooses the answer of every subscription from the queued
    // lines, empties the queue, then queues the answers on their
    // connections and drops the subscriptions that are done.  The thread
    // runs it every pass interval; tests call it directly.
    void DeliverPass();

private:
    struct SAnswer {
        std::shared_ptr<Api_Manager> m_pConnection;
        std::unique_ptr<SysMonitorLog_Response_Msg> m_pResponse;
        uint64_t m_nSequence = 0;
        int32_t m_nOperation = 0;
        int32_t m_nSendFlags = 0;
    };

    void Run();
    // Chooses the lines of one subscription (under the data mutex).
    void Choose(MonitorSubscription& subscription) const;
    // Builds the answers and drops finished subscriptions (under the data
    // mutex).
    void CollectAnswers(std::vector<SAnswer>& answers);
    void ForgetIdIfUnwatched(int64_t nActivityId);

    const std::chrono::milliseconds m_tPassInterval;
    std::mutex m_StartLock;  // serialises Start and Stop
    mutable std::mutex m_Lock;  // the data mutex
    std::condition_variable m_Wake;
    CThreadGroup m_Thread;
    bool m_bRunning = false;
    bool m_bStop = false;
    std::vector<std::unique_ptr<MonitorSubscription>> m_Subscriptions;
    std::vector<std::pair<int64_t, SysMonitorLogList>> m_Queue;
    std::set<int64_t> m_Watched;
};
