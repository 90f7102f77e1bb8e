/*
 * Queues the requests that node links admit and runs them on a pool of threads that grows with
 * demand. Enqueue files a request, counts it on its link's gate and may start a worker; that
 * worker alternates GetNextRequest and ProcessRequest, which finds the handler and sends or frees
 * the response, and finishes in RemoveWorker. A thread cannot join itself, so an ended worker is
 * parked on a second list until a later start or StopWorkers joins it. To shut down, RequestStop
 * comes before StopWorkers; ClearStop lets workers start again.
 */
#include "cluster/clusterworkers.h"

#include <exception>
#include <string>
#include <utility>

#include "api/apimessagebase.h"
#include "cluster/clusterthread.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "cluster/nodestatus.h"
#include "platform/qvdebug.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kWorkerErrorType = 0x301;

// The requests of the other nodes that the workers run.
constexpr int kQueuedIds[] = {16,   270,  336,  606,  608,  610,  626,  kClusterBroadcastId, 4326, 4384,
                              4398, 4464, 4640, 4880, 4984, 5170, 5234, kClusterKeepAliveProbeId};

} // namespace

bool IsQueuedClusterRequest(int nMessageId)
{
    for (int nId : kQueuedIds)
        if (nId == nMessageId)
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// handlers

void CClusterRequestHandlers::Set(int nMessageId, ApiHandlerFunc pfnHandler)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A null handler is erased and not stored, so a null from Find means that the id has no entry.
    if (pfnHandler)
        m_Handlers[nMessageId] = pfnHandler;
    else
        m_Handlers.erase(nMessageId);
}

// Returns a copy of the pointer, so the lock is free again while the handler runs and a handler
// may itself call Set.
ApiHandlerFunc CClusterRequestHandlers::Find(int nMessageId) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Handlers.find(nMessageId);
    return it == m_Handlers.end() ? nullptr : it->second;
}

CClusterRequestHandlers& ClusterRequestHandlers()
{
    // Built once, by the first caller, and not deleted, so that a thread still running while
    // static objects are destroyed finds it intact.
    static CClusterRequestHandlers* s_pTable = [] {
        auto* pTable = new CClusterRequestHandlers();
        for (const ApiMessageEntry& row : NodeMessageRows())
            if (row.pfnHandler != nullptr && IsQueuedClusterRequest(row.nMessageId))
                pTable->Set(row.nMessageId, row.pfnHandler);
        return pTable;
    }();
    return *s_pTable;
}

void RegisterClusterRequestHandler(int nMessageId, ApiHandlerFunc pfnHandler)
{
    ClusterRequestHandlers().Set(nMessageId, pfnHandler);
}

// ---------------------------------------------------------------------------
// pending requests

PendingRequest::PendingRequest(PendingRequest&& other) noexcept
    : pContext(other.pContext),
      pDispatcher(std::move(other.pDispatcher)),
      pGate(std::move(other.pGate)),
      pRequest(std::exchange(other.pRequest, nullptr)),
      pResponse(std::exchange(other.pResponse, nullptr)),
      nOperation(other.nOperation)
{
}

// Frees the messages held so far before taking over the other's. Assigning an empty PendingRequest
// is how the workers release a finished request, together with its dispatcher and gate references.
PendingRequest& PendingRequest::operator=(PendingRequest&& other) noexcept
{
    if (this != &other) {
        // The inner exchange empties the source, the outer one stores its pointer here and yields
        // the old message for deletion, so no message has two owners at any step.
        delete std::exchange(pRequest, std::exchange(other.pRequest, nullptr));
        delete std::exchange(pResponse, std::exchange(other.pResponse, nullptr));
        pContext = other.pContext;
        pDispatcher = std::move(other.pDispatcher);
        pGate = std::move(other.pGate);
        nOperation = other.nOperation;
    }
    return *this;
}

PendingRequest::~PendingRequest()
{
    delete pRequest;
    delete pResponse;
}

// ---------------------------------------------------------------------------
// the pool

CClusterWorkerPool::CClusterWorkerPool(SSettings settings)
    : m_Settings(std::move(settings)),
      m_Handlers(m_Settings.pHandlers ? *m_Settings.pHandlers : ClusterRequestHandlers())
{
}

CClusterWorkerPool::~CClusterWorkerPool()
{
    RequestStop();
    StopWorkers();
}

size_t CClusterWorkerPool::NodeCount() const
{
    const size_t nCount = m_Settings.nodeCount ? m_Settings.nodeCount() : 1;
    // With 0 nodes the limit of 4 x nodes would be 0 and no ordinary request could start a worker.
    return nCount == 0 ? 1 : nCount;
}

int CClusterWorkerPool::Enqueue(CApiServer* pContext, std::shared_ptr<Api_Server_Manager> pDispatcher,
                                std::shared_ptr<CClusterLinkGate> pGate, Abstract_Api_Structure* pRequest,
                                Abstract_Api_Structure* pResponse, int nOperation)
{
    const size_t nNodes = NodeCount();
    const bool bProbe = pRequest->m_nMessageId == kClusterKeepAliveProbeId;
    // The probe number is read while the request still belongs to this call; once it is queued, a
    // worker may take and free it.
    const int32_t nProbe = bProbe ? SpecialKeepAliveProbe(pRequest) : 0;
    bool bStart = false;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        PendingRequest pending;
        pending.pContext = pContext;
        pending.pDispatcher = std::move(pDispatcher);
        pending.pGate = std::move(pGate);
        pending.pRequest = pRequest;
        pending.pResponse = pResponse;
        pending.nOperation = nOperation;
        // Counted under the same lock that makes the request visible, so the subtraction in
        // TakeHeadLocked cannot come first and wrap the unsigned count.
        if (pending.pGate)
            pending.pGate->m_nQueued.fetch_add(1);
        if (bProbe)
            m_Queue.push_front(std::move(pending));
        else
            m_Queue.push_back(std::move(pending));
        m_QueueCondition.notify_one();

        // One idle worker is not enough to skip the start: the worker just notified stays in
        // m_nIdle until it has the lock again, so the single idle one may already be spoken for.
        if (m_nIdle <= 1 && !m_bStop.load()) {
            const bool bRepeatedProbe = nProbe > 0;
            // With 3 nodes an ordinary request or a first probe starts a worker while fewer than
            // 12 exist, a repeated probe while fewer than 16 exist.
            const size_t nLimit = bRepeatedProbe ? 4 * nNodes + 4 : 4 * nNodes;
            const size_t nWorkers = m_nWorkers.load();
            if (bRepeatedProbe && g_Debug.IsEnabled()) {
                const std::string sLine = "Not first Special KeepAlive, will add a new Cluster thread " +
                                          std::to_string(nProbe) + " " + std::to_string(nWorkers) + " " +
                                          std::to_string(m_nIdle);
                g_Debug.WriteLine(sLine.c_str());
            }
            if (nWorkers < nLimit) {
                m_nWorkers.fetch_add(1);
                bStart = true;
            }
        }
    }
    if (bStart)
        StartWorker();
    return Api_Server_Manager::kResultQueued;
}

void CClusterWorkerPool::StartWorker()
{
    // Must come before the list lock is taken: the joining takes that lock itself, and a
    // std::mutex cannot be locked twice by one thread.
    JoinEndedWorkers();
    CClusterThread* pWorker = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_WorkerListLock);
        // A stop that waits for the list, or has passed it, counts on no
        // new worker: the request stays queued for the next one or the
        // clean-up.
        if (m_bStop.load()) {
            m_nWorkers.fetch_sub(1);
            return;
        }
        // Listed before it starts, with the lock held throughout: a thread that ends at once waits
        // in RemoveWorker for the lock and then finds its entry.
        m_Running.push_back(std::make_unique<CClusterThread>(*this));
        pWorker = m_Running.back().get();
        try {
            pWorker->Start();
            m_nStarted.fetch_add(1);
            return;
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
        // Still the entry added above, as the lock was not released. Its thread did not start, so
        // there is nothing to join.
        m_Running.pop_back();
        m_nWorkers.fetch_sub(1);
    }
    m_WorkerListCondition.notify_all();
}

void CClusterWorkerPool::RemoveWorker(CClusterThread* pWorker)
{
    {
        std::lock_guard<std::mutex> lock(m_WorkerListLock);
        for (auto it = m_Running.begin(); it != m_Running.end(); ++it)
            if (it->get() == pWorker) {
                // Splicing moves the list node and leaves the object alone; erasing it here would
                // destroy the worker while its own thread is still inside Run.
                m_Ended.splice(m_Ended.end(), m_Running, it);
                break;
            }
        m_nWorkers.fetch_sub(1);
        // Notified under the lock: the waiter may free the pool as soon as
        // it has the lock again.
        m_WorkerListCondition.notify_all();
    }
}

void CClusterWorkerPool::JoinEndedWorkers()
{
    // Held for the joins too: StopWorkers returns only once a join that a
    // start runs at the same time has ended.
    std::lock_guard<std::mutex> joining(m_JoinLock);
    std::list<std::unique_ptr<CClusterThread>> ended;
    {
        std::lock_guard<std::mutex> lock(m_WorkerListLock);
        // Emptied under the list lock but joined outside it, so that other workers can pass
        // through RemoveWorker meanwhile.
        ended.swap(m_Ended);
    }
    // Their Run has returned from RemoveWorker: each join is short.
    for (std::unique_ptr<CClusterThread>& pWorker : ended)
        pWorker->Join();
}

void CClusterWorkerPool::TakeHeadLocked(PendingRequest& request, std::shared_ptr<CClusterLinkGate>& pReopen,
                                        std::shared_ptr<Api_Manager>& pReopenLink)
{
    request = std::move(m_Queue.front());
    m_Queue.pop_front();
    if (request.pGate) {
        // The link is read again once it falls below its bound.
        if (request.pGate->m_nQueued.fetch_sub(1) == request.pGate->m_nBound && request.pRequest) {
            pReopen = request.pGate;
            pReopenLink = request.pRequest->m_pManager;
        }
    }
}

void CClusterWorkerPool::Reopen(const std::shared_ptr<Api_Manager>& pLink)
{
    if (pLink)
        pLink->ReceiveGateOpened();
}

bool CClusterWorkerPool::GetNextRequest(PendingRequest& request)
{
    if (m_bStop.load())
        return false;
    const size_t nNodes = NodeCount();
    std::shared_ptr<CClusterLinkGate> pReopen;
    std::shared_ptr<Api_Manager> pReopenLink;
    {
        std::unique_lock<std::mutex> lock(m_QueueLock);
        // The caller is not yet counted. With 2 nodes it stays when 4 others are idle, making 5,
        // and ends when it finds 5.
        if (m_nIdle > 2 * nNodes)
            return false;
        ++m_nIdle;
        // The queue and the flag are checked again after each wake, because a wait can end without
        // cause or another worker may have taken the request.
        for (;;) {
            if (!m_Queue.empty()) {
                --m_nIdle;
                // The stop wins over a waiting request, which stays queued for StopWorkers to free
                // or for workers started after ClearStop.
                if (m_bStop.load())
                    return false;
                TakeHeadLocked(request, pReopen, pReopenLink);
                break;
            }
            if (m_bStop.load()) {
                --m_nIdle;
                return false;
            }
            m_QueueCondition.wait(lock);
        }
    }
    Reopen(pReopenLink);
    return true;
}

bool CClusterWorkerPool::ProcessRequest(PendingRequest& request)
{
    Abstract_Api_Structure* pRequest = request.pRequest;
    Abstract_Api_Structure* pResponse = request.pResponse;
    if (pRequest == nullptr || pResponse == nullptr)
        return true;
    // Copied early, like the link below, because it is needed after the handler.
    const int nId = pRequest->m_nMessageId;
    // Taken before the handler, which may keep (and later free) the request.
    const std::shared_ptr<Api_Manager> pLink = pRequest->m_pManager;
    int nResult = 0;
    if (ApiHandlerFunc pfnHandler = m_Handlers.Find(nId)) {
        nResult = pfnHandler(request.pContext, request.pDispatcher.get(), pRequest, pResponse, request.nOperation);
        // -1 has all bits set and would otherwise read as both "no reply" and "keep".
        if (nResult == -1)
            nResult = 0;
    } else if (nId == kClusterKeepAliveProbeId) {
        // A probe is answered whatever the table holds.
        nResult = AnswerSpecialKeepAlive(pResponse);
    } else {
        SetKeyError(pResponse->m_Error, kWorkerErrorType, "QVERR_UNKNOWN_OPERATION", nId, pRequest->m_nVersion);
    }
    if ((nResult & Api_Server_Manager::kResultKeep) != 0) {
        // The handler holds both now.
        request.pRequest = nullptr;
        request.pResponse = nullptr;
    }
    if ((nResult & Api_Server_Manager::kResultNoSend) == 0 && nId != kClusterBroadcastId) {
        // A link gone meanwhile deletes the response unsent.
        if (pLink) {
            // Cleared before the call, because the response now belongs to SendResponse and the
            // reset below must not delete it. Without a link it stays here and that reset frees
            // it.
            request.pResponse = nullptr;
            pLink->SendResponse(pResponse, pResponse->m_nSequence, request.nOperation);
        }
    }
    request = PendingRequest();
    return true;
}

void CClusterWorkerPool::RequestStop()
{
    m_bStop.store(true);
    WakeIdleWorkers();
}

void CClusterWorkerPool::ClearStop()
{
    m_bStop.store(false);
}

void CClusterWorkerPool::WakeIdleWorkers()
{
    // With the lock held, no worker can be between its check of the stop flag and its wait, where
    // it would miss this wake and sleep on.
    std::lock_guard<std::mutex> lock(m_QueueLock);
    m_QueueCondition.notify_all();
}

void CClusterWorkerPool::StopWorkers()
{
    {
        std::unique_lock<std::mutex> lock(m_WorkerListLock);
        // The list counts here, not m_nWorkers, which already includes a worker whose start is
        // only decided.
        m_WorkerListCondition.wait(lock, [this] { return m_Running.empty(); });
    }
    JoinEndedWorkers();
    std::deque<PendingRequest> dropped;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        dropped.swap(m_Queue);
        // The gates outlive the dropped requests if their links still hold them, so each count is
        // given back; the links are not told to read again.
        for (PendingRequest& pending : dropped)
            if (pending.pGate)
                pending.pGate->m_nQueued.fetch_sub(1);
    }
    // Freed here, outside the lock, unanswered.
}

size_t CClusterWorkerPool::IdleWorkers() const
{
    std::lock_guard<std::mutex> lock(m_QueueLock);
    return m_nIdle;
}

size_t CClusterWorkerPool::QueueLength() const
{
    std::lock_guard<std::mutex> lock(m_QueueLock);
    return m_Queue.size();
}
