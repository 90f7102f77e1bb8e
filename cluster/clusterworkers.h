// The cluster request workers: the requests that the node links admit are
// not served on the transport's threads but queued here, one queue per
// node, and run by a pool of worker threads (CClusterThread,
// cluster/clusterthread.h).
//
// Queue: a SpecialKeepAlive (4236) goes to the head, every other request to
// the tail.  A worker takes the head; a request's handler (looked up by
// message id in a CClusterRequestHandlers table) fills the response, which
// the worker sends on the request's connection unless the handler's result
// has 0x200, and frees request and response unless it has 0x400.  A
// ClusterBroadCast (4172) is never answered; a message id without a handler
// is answered "QVERR_UNKNOWN_OPERATION" (id, version).
//
// Workers: none at start.  Queueing a request starts one only while at most
// one worker is idle, and only while fewer than 4 x node count workers
// exist; a repeated keep-alive probe (its probe number above 0: the peer
// had to ask again) may go up to 4 x node count + 4, so that a node whose
// workers are all busy still answers its probes, without probes piling up
// workers without end.  A worker ends when the stop flag is set, when it
// finds more than 2 x node count workers idle, or when an exception
// escapes a request (logged; later requests start new workers).  The node
// count is the cluster's (1 when not clustered).  Every worker is joined:
// an ended worker by the next start of a worker or by StopWorkers.
//
// Bound per link: a link that has kDefaultLinkQueueBound (or the settings'
// bound) requests waiting in the queue is not read (CClusterLinkGate, the
// link's receive gate) until a worker has taken one of them; the responses
// to its own requests are still read.  Frames already read when the gate
// closes are still queued, so the count can pass the bound by the
// transport's own receive limit.
//
// Locks: the queue lock guards queue, its length, the idle count and the
// gates' counts; the worker-list lock guards the worker lists.  Order: queue
// lock before worker-list lock; the join lock (held while ended workers are
// joined) before the worker-list lock.  No handler runs, and no response is sent,
// under either; a link's gate is told to reopen after the queue lock is
// released.  The number of workers is an atomic beside the list, counted
// when a start is decided (so a burst of requests cannot pass the limit
// before the new threads run); the stop flag is atomic.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "api/apimanager.h"
#include "process/apiservermanager.h"

class Abstract_Api_Structure;
class CApiServer;
class CClusterThread;

// Message ids that a node link hands to the workers (every other request,
// but KeepAlive and MessageStatus, which the transport's rows answer at
// once, is refused by the link's dispatch).
constexpr int kClusterKeepAliveProbeId = 4236;   // SpecialKeepAlive: head of the queue
constexpr int kClusterBroadcastId = 4172;        // ClusterBroadCast: never answered
bool IsQueuedClusterRequest(int nMessageId);

// The workers' handlers by message id.  A handler has the message tables'
// signature: (the listener that accepted the link, or null; the link's
// dispatcher; request; response; operation) -> result bits (0x200 no reply,
// 0x400 the handler keeps both messages; -1 counts as 0).  The dispatcher is
// the object that admitted the request (a CNodeDispatcher today).
class CClusterRequestHandlers {
public:
    // Empty: every id is unknown but SpecialKeepAlive's, which is answered
    // without a handler too (AnswerSpecialKeepAlive, cluster/nodestatus.h).
    CClusterRequestHandlers() = default;
    CClusterRequestHandlers(const CClusterRequestHandlers&) = delete;
    CClusterRequestHandlers& operator=(const CClusterRequestHandlers&) = delete;

    // In place of the id's handler; null removes it.  Any thread.
    void Set(int nMessageId, ApiHandlerFunc pfnHandler);
    ApiHandlerFunc Find(int nMessageId) const;

private:
    mutable std::mutex m_Lock;   // a leaf
    std::map<int, ApiHandlerFunc> m_Handlers;
};

// The process's table: the cluster's own handlers, those of the rows of
// NodeMessages() that the workers run (ClusterBroadCast 4172:
// cluster/clusterbroadcast.h; ActivityManagement 608, SysMonitorLog
// 4640, ExtFSLink 4326: cluster/nodedispatcher.h; SpecialKeepAlive 4236 and
// ClusterNodeStatus 4464: the answers of cluster/nodestatus.h), and those
// the program registers for the requests whose handlers sit above the
// cluster (RegisterClusterRequestHandler).
CClusterRequestHandlers& ClusterRequestHandlers();
// Registers the handler of a message id in the process's table: the program
// does so at start-up (InstallServerHooks) for the operator requests that
// the director forwards to a node (16, 270, 336, 610, 4384, 4398, 4880,
// 4984, 5170, 5234) and the director request (606) as they are built; an id
// without one is answered "QVERR_UNKNOWN_OPERATION".
void RegisterClusterRequestHandler(int nMessageId, ApiHandlerFunc pfnHandler);

// The receive gate of one link: counts the link's requests that wait in
// the queue and refuses reading while they are at the bound.  Whoever
// serves the link holds it for as long as the link's manager lives (the
// manager keeps a plain pointer to it).
class CClusterLinkGate : public CDataConsumer {
public:
    explicit CClusterLinkGate(size_t nBound) : m_nBound(nBound) {}
    // Makes this the connection's receive gate.
    void Attach(Api_Manager& connection) { connection.SetReceiveGate(this); }

    bool CanReceive() override { return m_nQueued.load() < m_nBound; }
    size_t Queued() const { return m_nQueued.load(); }
    size_t Bound() const { return m_nBound; }

private:
    friend class CClusterWorkerPool;
    const size_t m_nBound;
    std::atomic<size_t> m_nQueued{0};   // written under the pool's queue lock
};

// One admitted request: what the transport handed to the dispatch.  Owns
// both messages until a worker has finished with them; the dispatcher and
// the gate are kept alive with it.
struct PendingRequest {
    PendingRequest() = default;
    PendingRequest(PendingRequest&& other) noexcept;
    PendingRequest& operator=(PendingRequest&& other) noexcept;
    ~PendingRequest();

    CApiServer* pContext = nullptr;
    std::shared_ptr<Api_Server_Manager> pDispatcher;
    std::shared_ptr<CClusterLinkGate> pGate;
    Abstract_Api_Structure* pRequest = nullptr;
    Abstract_Api_Structure* pResponse = nullptr;
    int nOperation = 0;
};

class CClusterWorkerPool {
public:
    static constexpr size_t kDefaultLinkQueueBound = 32;

    struct SSettings {
        // The number of nodes of the cluster; 0 counts as 1.  Asked with no
        // lock of the pool held.
        std::function<size_t()> nodeCount;
        // The handlers; null: the process's table.  Must outlive the pool.
        const CClusterRequestHandlers* pHandlers = nullptr;
    };

    explicit CClusterWorkerPool(SSettings settings);
    // RequestStop, then StopWorkers.
    ~CClusterWorkerPool();
    CClusterWorkerPool(const CClusterWorkerPool&) = delete;
    CClusterWorkerPool& operator=(const CClusterWorkerPool&) = delete;

    // Queues a request that the dispatcher admitted (the queue owns both
    // messages from here on; counted on the gate when there is one) and
    // starts a worker when the rule above asks for one.  Returns 0x600.
    // The transport's threads.
    int Enqueue(CApiServer* pContext, std::shared_ptr<Api_Server_Manager> pDispatcher,
                std::shared_ptr<CClusterLinkGate> pGate, Abstract_Api_Structure* pRequest,
                Abstract_Api_Structure* pResponse, int nOperation);

    // The worker side (CClusterThread).  GetNextRequest waits for the next
    // request; false tells the worker to end (stop flag set, or more than
    // 2 x node count workers idle).  ProcessRequest runs one request and
    // sends its reply (always true).  RemoveWorker is the worker's last
    // call: it is joined later.
    bool GetNextRequest(PendingRequest& request);
    bool ProcessRequest(PendingRequest& request);
    void RemoveWorker(CClusterThread* pWorker);

    // Sets the stop flag and wakes every idle worker: they end, busy workers
    // end after their request.  Requests still queue, but start no worker.
    void RequestStop();
    // Re-arms the pool for the next join.
    void ClearStop();
    bool IsStopRequested() const { return m_bStop.load(); }
    // Wakes every idle worker (the cluster listener's end).
    void WakeIdleWorkers();
    // Waits until no worker is left and every ended one is joined, then
    // frees the requests still queued, unanswered.  Set the stop flag first
    // (else it waits for workers that have no reason to end).  Not from a
    // worker.
    void StopWorkers();

    // Figures (each a snapshot).
    size_t Workers() const { return m_nWorkers.load(); }
    size_t IdleWorkers() const;
    size_t QueueLength() const;
    // Workers ever started (tests).
    size_t WorkersStarted() const { return m_nStarted.load(); }

private:
    size_t NodeCount() const;
    void StartWorker();
    // Joins and frees the ended workers (no lock of the pool held).
    void JoinEndedWorkers();
    // Takes the head of the queue under the queue lock; the gate to tell
    // when the link may be read again.
    void TakeHeadLocked(PendingRequest& request, std::shared_ptr<CClusterLinkGate>& pReopen,
                        std::shared_ptr<Api_Manager>& pReopenLink);
    static void Reopen(const std::shared_ptr<Api_Manager>& pLink);

    const SSettings m_Settings;
    const CClusterRequestHandlers& m_Handlers;

    // See "Locks" above: the queue lock and the join lock each come before
    // the worker-list lock, which is held across a worker's start (the new
    // thread takes only the queue lock).  No handler runs, no answer is sent
    // and no gate is reopened under any of the three.
    mutable std::mutex m_QueueLock;
    std::condition_variable m_QueueCondition;
    std::deque<PendingRequest> m_Queue;
    size_t m_nIdle = 0;

    std::mutex m_JoinLock;   // before the worker-list lock
    mutable std::mutex m_WorkerListLock;
    std::condition_variable m_WorkerListCondition;
    std::list<std::unique_ptr<CClusterThread>> m_Running;
    std::list<std::unique_ptr<CClusterThread>> m_Ended;

    std::atomic<size_t> m_nWorkers{0};
    std::atomic<size_t> m_nStarted{0};
    std::atomic<bool> m_bStop{false};
};
