// Api_Manager: the per-connection message pump.  One exists for every
// connection of every protocol.  It owns the connection's XDR archive, numbers
// and queues outgoing frames, keeps the requests that wait for responses,
// reads incoming frames step by step and holds the received requests until a
// processing thread dispatches them to the connection's dispatcher (an
// IApiDispatcher, api/apidispatcher.h: the server base's Api_Server_Manager).
//
// The manager owns no thread.  A manager thread calls SendNext and
// ReceiveNext; processing threads call TakeReceived, ProcessReceived (and
// TakeNextWhileOwned) and ReleaseOwnership in that order, and a protocol's
// worker that has sent a handed-on answer holds the connection the same way
// through ServeNextAfterAnswer; a caller waiting for its response, or a
// processing thread or worker waiting for the next request, may run the
// receive steps itself while nobody else reads (see "who reads the socket"
// below); any thread may send requests and
// responses, and a thread that queues a frame may write it itself (with the
// channel mutex, taken only when free: see QueueSend); the clean-up pool
// (or a stopping manager thread) runs Shutdown once after the connection
// has closed.
//
// Lock order, outermost first: resource mutex, channel mutex (recursive),
// pending mutex, partial-message mutex, received mutex, send mutex, close
// mutex, sequence mutex, a waiting caller's own mutex (ApiResponseWaiter),
// the process-wide id mutex (constructor), and last the gate mutex, under
// which the receive gate is asked (its CanReceive takes no lock of the
// manager's).
// A caller that reads its own response (ReadForOwnResponse) holds none of
// them while it polls and takes the channel mutex for each receive step.
// Nested today: channel before pending, partial, received, send and close;
// pending before partial, received and a caller's own; resource before close
// (a resource's close notice reads the archive).  Under the channel, pending
// or received mutex the manager thread is woken (wake hook); under the received mutex
// the handler's ready queue is fed (queue-ready hook); resources are told
// under the resource mutex; the observer's OnConnected and OnClosed run
// under no manager or handler lock.  The
// manager's own events are logged after its locks are released.  The order
// across objects is in ARCHITECTURE.md.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <vector>

#include "api/apidispatcher.h"
#include "api/apiframe.h"
#include "ombrixapi/apierror.h"

class Abstract_Api_Structure;
class Api_Creator;
class Api_Operation_Manager;
class Api_Server_Manager;
class CApiConnectionResource;
class CApiServer;
class CManagerHandler;
class CManagerThread;
class CGenericSendReceiveBuffer;
class VirtualSender;
class XDRArchive;
class CBandwidthControl;
class Api_Manager;

// Flag bits of send items, pending entries and received items.
enum : int32_t {
    API_FLAG_REQ_HEADER = 0x1,      // request body: header record
    API_FLAG_REQ_LIST = 0x2,        // request body: list
    API_FLAG_RESP_HEADER = 0x4,     // response body: header record
    API_FLAG_RESP_LIST = 0x8,       // response body: list
    API_FLAG_NO_RESPONSE = 0x100,   // no pending entry, the caller does not wait
    API_FLAG_URGENT = 0x800,        // no flow-control wait, head of the send queue
    API_FLAG_CALLBACK = 0x1000,     // response created by the manager, handed to a callback
    API_FLAG_OWNED = 0x2000,        // the manager deletes the message after use
    API_FLAG_SUBSCRIPTION = 0x4000, // pending entry: every response under its number, until ended
};

// Dispatch result bits of IApiDispatcher::Dispatch.
enum : int {
    API_DISPATCH_NO_SEND = 0x200,   // the handler sends the response itself
    API_DISPATCH_NO_FREE = 0x400,   // the handler keeps request (and unsent response)
};

// The callback of an asynchronous request; it gets the response message,
// which the manager deletes after the call.
using ApiResponseCallback = std::function<void(Abstract_Api_Structure*)>;

// Told when the connection comes up and when its manager is shut down
// (used by the cluster links).
class CApiManagerEventListener {
public:
    virtual ~CApiManagerEventListener() = default;
    virtual void OnConnected(const std::shared_ptr<Api_Manager>& pManager) = 0;
    virtual void OnClosed(int64_t nManagerId, const std::shared_ptr<Api_Manager>& pManager) = 0;
};

// Set by an activity that consumes the connection's requests: while it
// answers false the connection is not read (unless a response is awaited);
// the manager thread asks again on each of its passes, and the owner's
// ReceiveGateOpened wakes it at once.  CanReceive runs on the transport's
// threads, under the manager's gate mutex: it must be quick and must not
// call into the manager.
class CDataConsumer {
public:
    virtual ~CDataConsumer() = default;
    virtual bool CanReceive() = 0;
};

// One frame waiting to be sent; copied by value into the send queue.  A
// message without API_FLAG_OWNED belongs to a caller that waits in
// SendRequestWithin, which withdraws it before it returns.
struct ApiSendItem {
    int32_t m_nFlags = 0;
    int32_t m_nOperation = 0;
    uint64_t m_nSequence = 0;
    int32_t m_nIsResponse = 0;  // 0 request, 1 response
    Abstract_Api_Structure* m_pMessage = nullptr;
    // Not the last frame of a group queued at once (PostRequests): the send
    // step that writes it goes on with the next queued frame before it
    // flushes, so that the group leaves in as few writes as the archive's
    // write block allows.
    bool m_bGroupGoesOn = false;
};

// One request of Api_Manager::PostRequests: the message and its operation.
struct ApiPostedRequest {
    Abstract_Api_Structure* m_pRequest = nullptr;
    int32_t m_nOperation = 0;
};

enum : int32_t { API_DONE_ARRIVED = 1, API_DONE_RELEASED = 2 };

// The wake-up of one caller that waits for its response.  The manager
// signals it after releasing its own locks, holding a reference of its own
// meanwhile, so that the woken caller finds none of them taken.
class ApiResponseWaiter {
public:
    // Any thread; the signal stays until a wait takes it.
    void Signal();
    // The waiting caller: returns once signalled (taking the signal) or
    // after the time given.
    void WaitFor(std::chrono::milliseconds time);

private:
    // A leaf, taken under the manager's channel and pending mutexes.
    std::mutex m_mux;
    std::condition_variable m_cv;
    bool m_bSignalled = false;  // under m_mux
};

// A request that waits for its response.
struct ApiPendingEntry {
    int32_t m_nFlags = 0;
    int32_t m_nOperation = 0;
    uint64_t m_nSequence = 0;
    // The waiting caller's done flag (null for callbacks): 0 waiting,
    // API_DONE_ARRIVED when its response has been read, API_DONE_RELEASED
    // when the manager was shut down without a response.
    int32_t* m_pnDone = nullptr;
    // The waiting caller's own wake-up, so that a response wakes its caller
    // and no other.
    std::shared_ptr<ApiResponseWaiter> m_pWaiter;
    ApiResponseCallback m_Callback;
    Abstract_Api_Structure* m_pResponse = nullptr;
};

// A received request (kind 0) or a response for a callback (kind 1).
struct ApiReceivedItem {
    int32_t m_nKind = 0;
    uint64_t m_nSequence = 0;
    int32_t m_nFlags = 0;
    int32_t m_nOperation = 0;
    ApiResponseCallback m_Callback;
    Abstract_Api_Structure* m_pMessage = nullptr;
};

// A message whose body continues in a later frame with the same number.
struct ApiPartialEntry {
    uint64_t m_nSequence = 0;
    int32_t m_nFlags = 0;
    Abstract_Api_Structure* m_pMessage = nullptr;
    uint64_t m_nBodyBytes = 0;  // body bytes received so far
};

class Api_Manager : public std::enable_shared_from_this<Api_Manager> {
public:
    // The longest frame (bytes on the wire) that QueueSend writes on the
    // calling thread: up to a frame with a body of 1 MiB, the largest data
    // block of the protocols.  The calling thread holds the channel for
    // what the socket takes in one call; what it leaves goes to the manager
    // thread, which writes it between its reads.  A longer frame goes to
    // the manager thread whole (a caller that held the channel for many
    // writes would hold up the reading of responses).
    static constexpr uint64_t kCallingThreadFrameMax = 2 * 1024 * 1024;

    // Flow-control limits: a caller of SendRequest waits while more than
    // this many requests are pending / frames are queued; a connection is
    // not read while more than this many received requests wait.  The
    // application sets them at each run's start while links opened by the
    // cluster join already read them on their threads: atomic.
    static std::atomic<int32_t> m_nMaxReceiveQueueSize;  // 20
    static std::atomic<int32_t> m_nMaxSendingQueueSize;  // 20
    // Limits on continued messages from a peer: stored partial messages per
    // connection and body bytes of one message (over all its frames).  A
    // peer that goes beyond them is closed.
    static uint32_t m_nMaxPartialMessages;  // 16
    // Answers may be longer (AnswerBodyCap).
    static uint64_t m_nMaxMessageBytes;     // 256 MiB
    // Bytes a peer's stream may stay out of step (scanned for the next good
    // frame prefix) before the connection is closed.
    static uint64_t m_nMaxOutOfSyncBytes;   // 1 MiB
    // The longest body an answer read into pResponse with these parts may
    // have: the frame cap, or room for apimessage::ANSWER_LIST_ITEMS items
    // of its list at their longest when that is more (at most
    // apimessage::MAX_FRAME_BODY).
    static uint64_t AnswerBodyCap(const Abstract_Api_Structure* pResponse, int nParts);

    // A manager that is not initialised or attached is never connected
    // (the keep-alive watchdog keeps one as placeholder).
    Api_Manager(int64_t nConnectionLogNumber, bool bSpecial);
    Api_Manager(const Api_Manager&) = delete;
    Api_Manager& operator=(const Api_Manager&) = delete;
    virtual ~Api_Manager();

    // ---- creation -------------------------------------------------------
    // For connections opened by this side: constructs, wraps and initialises.
    static std::shared_ptr<Api_Manager> Create(Api_Creator* pCreator,
                                               Api_Operation_Manager* pOperationManager,
                                               std::shared_ptr<IApiDispatcher> pServerManager,
                                               CApiManagerEventListener* pObserver, bool bSpecial);
    // For connections accepted by a listener (a CApiServer): takes the
    // listener's creator and operation manager, asks the listener for the new
    // connection's dispatcher (CApiServer::CreateServerManager), records the
    // listener and the connection log number, and initialises.
    static std::shared_ptr<Api_Manager> Create(IApiListener* pListener, int64_t nConnectionLogNumber,
                                               CApiManagerEventListener* pObserver, bool bSpecial);
    // The same with connection log number 0.
    static std::shared_ptr<Api_Manager> Create(IApiListener* pListener, CApiManagerEventListener* pObserver,
                                               bool bSpecial);
    // Stores the collaborators, gives the dispatcher its weak self
    // reference, takes the manager's self reference and joins the keep-alive
    // watchdog.  The manager must already be held by a shared_ptr.
    void Init(CApiManagerEventListener* pObserver, Api_Creator* pCreator,
              Api_Operation_Manager* pOperationManager,
              std::shared_ptr<IApiDispatcher> pServerManager, bool bSpecial);
    // Takes the channel's archive and the owning connection handler; fixes
    // the parity of the sequence counter (odd on an accepted socket).
    void Attach(std::shared_ptr<XDRArchive> pArchive, CManagerHandler* pHandler);
    // The manager thread to wake when something is queued for sending or
    // when reading may resume; null clears it.
    void SetManagerThread(CManagerThread* pThread);
    CManagerThread* GetManagerThread() const { return m_pManagerThread.load(); }
    CManagerHandler* GetHandler() const { return m_pHandler; }
    // The listener that accepted the connection (null on links this side opened).
    void SetListener(CApiServer* pListener) { m_pListener = pListener; }
    CApiServer* GetListener() const { return m_pListener; }
    // Sets the receive gate (null: none).  Returns only once no thread asks
    // a gate it replaced any more, so that the owner may be destroyed then.
    void SetReceiveGate(CDataConsumer* pGate);
    // Removes the gate if it is still pGate (a later owner's stays), with
    // the same wait.
    void ClearReceiveGate(CDataConsumer* pGate);
    // The gate's owner tells that its gate opened again: a manager thread
    // that was refused reading is woken.  Any thread, no lock held.
    void ReceiveGateOpened() { ReadResumeCheck(); }

    // Hooks through which the manager reaches the objects that drive it and
    // listen to it.  The first CManagerHandler of the process installs them
    // (CManagerHandler::InstallHooks, once); the test pump installs a wake
    // hook of its own when none is there:
    // - s_pfnWakeThread: CManagerThread::WakeHook, which wakes the recorded
    //   thread only while it is alive (called only when a thread is
    //   recorded; it runs under the channel, pending or received mutex);
    // - s_pfnQueueReady: CManagerHandler::QueueReady of the handler given to
    //   Attach (called only when there is one; under the received mutex);
    // - s_pfnResourceClosed: CApiConnectionResource::OnConnectionClosed
    //   (under the resource mutex, on the thread that runs Shutdown).
    // While a hook is empty the call is skipped (the driving threads poll).
    static void (*s_pfnWakeThread)(CManagerThread* pThread);
    static void (*s_pfnQueueReady)(CManagerHandler* pHandler,
                                   const std::shared_ptr<Api_Manager>& pManager);
    static void (*s_pfnResourceClosed)(CApiConnectionResource* pResource,
                                       const std::shared_ptr<Api_Manager>& pManager);

    // ---- requests ---------------------------------------------------------
    // Classifies the request with the operation manager, then SendRequest.
    void CallOperation(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                       int32_t nOperation, int32_t nFlags);
    // Sends and, unless API_FLAG_NO_RESPONSE, waits until the response has
    // been read into pResponse.  A channel that is or goes down leaves
    // "QVERR_CONNECTION_NOT_VALID" in the response.  The request stays the
    // caller's: when the call returns (answered, timed out, ended, closed)
    // the send side holds no reference to it any more (a frame not begun is
    // taken out of the queue, the rest of a frame partly written is sent
    // from a copy), and without API_FLAG_OWNED a request that expects no
    // response is queued as a copy.
    void SendRequest(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                     int32_t nOperation, int32_t nFlags);
    // CallOperation and SendRequest that wait at most nTimeoutMs
    // milliseconds, for room in the queues and for the response together
    // (0: no limit).  False when the time passed first: the request is
    // forgotten (or never sent), so that its response, should
    // it still come, is dropped as unexpected, and pResponse holds nothing
    // of it (no error either: the caller names the time-out).
    bool CallOperationWithin(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                             int32_t nOperation, int32_t nFlags, int64_t nTimeoutMs);
    bool SendRequestWithin(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                           int32_t nOperation, int32_t nFlags, int64_t nTimeoutMs);
    // Ends at once every call of this connection that waits for its
    // response, or for room in the queues to send a request that expects
    // one: each returns (true from the Within forms) with
    // "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP" (0x301) in its response,
    // unless its response had arrived; a request not yet queued is not sent,
    // and a response that still comes is dropped.  The calls made afterwards
    // (for the rest of the connection's life; the shortest limit given
    // holds) go on while the peer answers: one ends the same way once it has
    // waited quietLimit while no response came, and from then on the peer
    // counts as silent, so that the later calls end at once, until a
    // response comes again.  A peer that answers nothing so holds the calls
    // after a stop quietLimit in all.  Requests without a response are not
    // touched.  Any thread; takes the pending and send mutexes, one after
    // the other.
    void EndCallsInFlight(std::chrono::milliseconds quietLimit);
    // Sends without a response; the manager owns the request.  A response
    // the peer sends all the same (to one of the last kQuietAnswersKept
    // requests posted) is read and dropped without an event.
    void PostRequest(Abstract_Api_Structure* pRequest, int32_t nOperation, int32_t nFlags);
    static constexpr size_t kQuietAnswersKept = 64;
    // Posts the requests as PostRequest does each (the manager owns them
    // all; refused ones are deleted), in their order, and lets them leave
    // together: up to m_nMaxSendingQueueSize of them at a time are queued at
    // once, after one flow-control wait, and written by the calling thread
    // (or the manager thread, as QueueSend says) only once the last of them
    // is queued, so that on an encrypted channel a run of small frames goes
    // out in one packet and one write.
    void PostRequests(const std::vector<ApiPostedRequest>& requests, int32_t nFlags);
    // Sends; the response is created by the manager and handed to the
    // callback on a processing thread.  The manager owns the request.
    void SendRequestAsync(Abstract_Api_Structure* pRequest, ApiResponseCallback callback,
                          int32_t nOperation, int32_t nFlags);
    // Sends a request that the peer answers more than once under its
    // sequence number (a subscription): every response is a new object made
    // by the creator, handed to the callback on a processing thread in the
    // order the responses arrived and deleted after the call, until
    // EndSubscription or the end of the connection.  The manager owns the
    // request.  Answers the sequence number; 0 when nothing was sent (no
    // connection, no creator or no response object; the request is deleted
    // and the callback never called).  A subscription is not a call in
    // flight: it does not count against the pending limit, and
    // EndCallsInFlight leaves it alone.
    uint64_t Subscribe(Abstract_Api_Structure* pRequest, ApiResponseCallback callback, int32_t nOperation,
                       int32_t nFlags);
    // Ends the subscription: responses read after the call are dropped
    // without an event (the peer may have sent some before it learnt of the
    // end), a response being read is read to its end and dropped, and those
    // already handed to the processing threads are still delivered.  False
    // when nSequence is no subscription of this connection.  Any thread; no
    // manager lock may be held.
    bool EndSubscription(uint64_t nSequence);
    // SendRequestAsync with the operation's flags; an operation the
    // operation manager refuses (unknown, not authorised) deletes the
    // request and sends nothing, and the callback is not called (as when
    // the connection is closed).
    void CallOperationAsync(Abstract_Api_Structure* pRequest, ApiResponseCallback callback,
                            int32_t nOperation, int32_t nFlags);
    uint64_t NextSequence();

    // ---- responses ----------------------------------------------------------
    // For handlers that answer after their dispatch returned 0x200.
    void SendResponse(Abstract_Api_Structure* pResponse, uint64_t nSequence, int32_t nOperation);
    void QueueResponse(Abstract_Api_Structure* pResponse, uint64_t nSequence, int32_t nOperation,
                       int32_t nFlags);

    // ---- sending -----------------------------------------------------------
    // Queues the frame.  When a manager thread drives the connection,
    // nothing was queued before the frame, the channel carries data only
    // (IsDataPhase, as the last step saw it) and is free, and the frame is
    // at most kCallingThreadFrameMax bytes long, the calling thread writes
    // it to the socket itself, as a send step of the manager thread would;
    // the manager thread is woken only for what the socket did not take (or
    // when the channel was busy or the frame long).
    void QueueSend(const ApiSendItem& item, bool bUrgent);
    // QueueSend of several frames, queued at once in their order (an urgent
    // group at the head, still in its order); the write on the calling
    // thread follows the last.
    void QueueSendItems(const ApiSendItem* pItems, size_t nItems, bool bUrgent);
    // One send step (manager thread).
    void SendNext();
    // True while encoded bytes, channel bytes, a frame or queued items wait
    // (manager thread; other threads may be sending meanwhile).
    bool HasMoreToSend();
    // True while encoded bytes wait in the archive or the channel because
    // the socket did not take them (manager thread).
    bool HasChannelBacklog();

    // ---- receiving (manager thread) -----------------------------------------
    // One receive step: advances through as many states of one frame as the
    // channel's data allows.
    void ReceiveNext();
    // Whether the manager thread may read this connection now.  A refusal
    // is remembered: the change that lets reading go on wakes the manager
    // thread (and only then).  Refused while a waiting caller reads it.
    bool MayRead();

    // ---- who reads the socket -----------------------------------------------
    // One thread at a time reads a connection and looks at the receive side
    // of its channel (buffered bytes, receive counters): the manager thread,
    // or a caller of SendRequest that waits for its response and found
    // nobody reading (it then reads the socket itself, see
    // ReadForOwnResponse).  The manager thread holds the read side from
    // before it looks at the channel's buffered bytes until its receive
    // steps end; false: a caller reads, the connection is left out of the
    // read phase (and polled for errors only, MayRead refusing), and the
    // caller's end wakes the thread.  Only the manager thread calls these.
    bool HoldReadForThread();
    void ReleaseReadForThread();
    // While a caller reads the connection, and for kReadParkMs after its
    // read ended (its next request usually follows at once and reads
    // again), the manager thread does not read it: this answers the
    // milliseconds (at least 1) after which it is to ask MayRead again, so
    // that it polls in short turns then; 0 otherwise.  A caller's read that
    // has lasted kOwnReadShortTurnsMs (a long wait for a slow answer) gets
    // no more turns: its end then wakes the manager thread instead.
    unsigned ReadResumeDueMs();
    static constexpr unsigned kReadParkMs = 1;
    // Whether a thread other than the manager thread reads the connection
    // now (a snapshot, for diagnostics and tests).
    bool IsReadByOtherThread() const { return m_nReadSide.load() == READ_OTHER; }
    static constexpr unsigned kOwnReadShortTurnsMs = 20;

    // ---- dispatch (processing threads) --------------------------------------
    bool TakeReceived(ApiReceivedItem& item);
    // The thread that took a request (TakeReceived, before
    // ReleaseOwnership) and has answered it takes the connection's next
    // one: one already received, or one that arrives within kReadParkMs
    // while it reads the socket itself (when nobody else reads it and the
    // may-read rule's flow control, receive gate included, lets it).
    // bWaitForNew false: only one already received.  False: none came; the
    // thread then releases the connection.
    bool TakeNextWhileOwned(ApiReceivedItem& item, bool bWaitForNew = true);
    // Dispatches the item (a request: its answer queued unless the
    // dispatcher keeps it, API_DISPATCH_NO_SEND; a callback's response: the
    // callback run).  True when this call queued the request's answer;
    // false for a callback, a request dropped on a closed connection and an
    // answer another thread sends later.
    bool ProcessReceived(ApiReceivedItem& item);
    void ReleaseOwnership();
    // For a protocol's own worker that has just sent the answer of a
    // request handed to it (a dispatch of API_DISPATCH_NO_SEND): while no
    // processing thread holds the connection and none of its requests
    // waits, this thread takes it, waits for its next request as
    // TakeNextWhileOwned does (kReadParkMs at most) and dispatches what
    // comes; it goes on while each dispatch answers here and lets the
    // connection go after one it hands on (to this worker's queue), so
    // that a connection whose peer asks again at once needs no hand-over
    // through the manager thread and a processing thread.  From the first
    // call on, WorkerServesNext is true.  Any thread but a processing
    // thread that holds the connection; no lock held.
    void ServeNextAfterAnswer();
    // Whether the connection's worker waits for the next request after its
    // answers (ServeNextAfterAnswer was called): a processing thread that
    // has handed a request on then does not wait for the next one itself.
    bool WorkerServesNext() const { return m_bWorkerServesNext.load(); }

    // ---- closing ------------------------------------------------------------
    // Closes the channel and wakes every waiter.
    void Close(bool bHard);
    // Closes the channel (as Close(false)) once the answers owed to the peer
    // are out: at once when no request is being dispatched and nothing waits
    // to be sent; otherwise when the dispatch under way has queued its
    // answer, every answer handed to another thread has been queued
    // (HoldCloseForAnswer) and every queued frame and channel byte has left
    // (the step or release that ends last closes).  From the call on, requests received
    // and not yet dispatched are no longer taken.  A peer that has not taken
    // its answers kCloseAfterAnswersSeconds after the call is closed anyway
    // (CloseIfAnswersOverdue).  Any thread; no manager lock may be held.
    void CloseAfterAnswers();
    // Closes a connection whose CloseAfterAnswers has waited for more than
    // kCloseAfterAnswersSeconds at time tNow; true when it closed it.  The
    // keep-alive pass calls it; no manager lock may be held.
    bool CloseIfAnswersOverdue(time_t tNow);
    // Whether CloseIfAnswersOverdue would close at time tNow (no lock).
    bool CloseAfterAnswersDue(time_t tNow) const
    {
        const time_t tAsked = m_tCloseAfterAnswers.load();
        return tAsked != 0 && !m_bCloseAfterAnswersDone.load() && tNow - tAsked >= kCloseAfterAnswersSeconds;
    }
    static constexpr time_t kCloseAfterAnswersSeconds = 10;
    // For a request answered later on another thread (its dispatch returned
    // API_DISPATCH_NO_SEND and hands the answer to SendResponse): a close
    // asked by CloseAfterAnswers waits, besides the frames, for as long as
    // the token returned lives; the owner drops it once the answer is
    // queued or it sends none.  Empty for a manager no shared_ptr holds.
    // Any thread; the token may be dropped on any thread, no manager lock
    // held.
    std::shared_ptr<void> HoldCloseForAnswer();
    // Blocks until the channel reports not connected.
    void WaitClosed();
    // Final clean-up, once, after the connection has closed.
    void Shutdown();
    void AddConnectionResource(CApiConnectionResource* pResource);
    void RemoveConnectionResource(CApiConnectionResource* pResource);

    // ---- state --------------------------------------------------------------
    bool IsConnected() const;
    std::shared_ptr<XDRArchive> GetArchive() const;
    // Has the channel's sends share the limiter from now on (null: no
    // limit), under the channel's lock; the limiter must outlive the
    // connection (the bandwidth manager's do).  Nothing reaches a channel
    // not attached yet.  Any thread.
    void SetBandwidthControl(CBandwidthControl* pControl);
    // The limiter given last; null when none was.
    CBandwidthControl* GetBandwidthControl() const { return m_pBandwidthControl.load(); }
    // True while the process-wide keep-alive watchdog exists.
    static bool IsKeepAliveAvailable();

    int64_t GetUniqueID() const { return m_nUniqueID; }
    int64_t GetConnectionLogNumber() const { return m_nConnectionLogNumber; }
    // How many keep-alive requests may stay unanswered before the watchdog
    // closes the connection (3 unless set).  Any thread.
    uint64_t GetMaxKeepAliveRetries() const { return m_nMaxKeepAliveRetries.load(); }
    void SetMaxKeepAliveRetries(uint64_t nRetries) { m_nMaxKeepAliveRetries.store(nRetries); }
    time_t GetCreationTime() const { return m_tCreation; }
    time_t GetLastActivity() const { return m_tLastActivity.load(); }
    void SetLastActivity(time_t t) { m_tLastActivity.store(t); }
    time_t GetLastSendStep() const { return m_tLastSendStep.load(); }
    // 0 = no failed login; set by protocol dispatchers.
    time_t GetFailedLoginTime() const { return m_tFailedLogin.load(); }
    void SetFailedLoginTime(time_t t) { m_tFailedLogin.store(t); }
    // Dotted IPv4 address of the peer, "Invalid IP" without a channel.
    std::string GetPeerAddressText() const;

    // The connection's dispatcher (empty without one); it shares ownership
    // with the manager's reference.
    std::shared_ptr<Api_Server_Manager> GetServerManager() const;
    Api_Creator* GetCreator() const { return m_pCreator; }
    Api_Operation_Manager* GetOperationManager() const { return m_pOperationManager; }

    int32_t GetPendingCount();
    int32_t GetSendQueueCount();
    int32_t GetReceivedCount();

private:
    // Receive states.
    enum : int32_t {
        RS_PREFIX = 0,
        RS_MESSAGE_ID = 1,
        RS_REQUEST_HEADER = 10,
        RS_REQUEST_BODY = 11,
        RS_RESPONSE_HEADER = 20,
        RS_RESPONSE_BODY = 21,
        RS_DRAIN = 30,
    };

    // SendRequestAsync and Subscribe: the request with a pending entry that
    // hands its response(s) to the callback.  The sequence number; 0 when
    // nothing was sent.
    uint64_t SendWithCallback(Abstract_Api_Structure* pRequest, ApiResponseCallback callback, int32_t nOperation,
                              int32_t nFlags, bool bSubscription);
    void PrepareFrame();
    // The waiting call's end: the send side lets go of its request (see
    // SendRequest).  Takes the send mutex, and the channel mutex when the
    // request is the frame in progress.
    void WithdrawRequest(Abstract_Api_Structure* pRequest);
    // Under the channel mutex: the frame in progress is the caller's
    // request, which it takes back.  A frame not begun is dropped; the rest
    // of a begun one is written from a copy the manager owns (a half frame
    // cannot be taken back); without a copy the connection is closed.
    void DetachSendingLocked();
    // Under the channel and pending mutexes: a response object that leaves
    // (its caller gave up, its subscription ended) is no longer read into:
    // a body being read goes on into a copy that is dropped at its end, and
    // a continued message stored for it is forgotten.  False when no copy
    // could be made: nothing more is read, and the caller closes the
    // connection once it has released the pending mutex.
    bool DetachResponseLocked(Abstract_Api_Structure* pResponse);
    // Under the pending mutex: remembers a sequence whose responses are
    // taken without an event (bRepeats: every response, else the first).
    void RememberQuietAnswerLocked(uint64_t nSequence, bool bRepeats);
    // Under the pending mutex: a response under nSequence, which no entry
    // awaits, is one of those.
    bool TakeQuietAnswerLocked(uint64_t nSequence);
    // One send step with the channel lock held: takes the next frame when
    // none is in progress, writes what the socket takes, flushes the
    // channel once nothing more is queued.  A frame longer than nMaxFrame
    // bytes is taken but not written.  False (error set) when the step
    // threw; the caller closes the connection.
    bool SendStepLocked(XDRArchive* pArchive, CApiError& error, uint64_t nMaxFrame = UINT64_MAX);
    // A request to post: the operation manager's flags for its operation.
    // False, with the request deleted, when the connection is down or the
    // operation is refused.
    bool TakePostable(Abstract_Api_Structure* pRequest, int32_t nOperation, int& nOperationFlags);
    // QueueSend's write on the calling thread: true when the frame and
    // everything queued meanwhile has gone to the socket, false when the
    // manager thread has to go on (channel busy or not in its data phase,
    // socket full).
    bool SendOnCallingThread();
    // Records, with the channel lock held, whether the channel is in its data
    // phase and whether encoded bytes wait, for the manager thread's
    // queries while another thread may be sending.
    void PublishChannelStateLocked(XDRArchive* pArchive);
    void ReadPrefix();
    void ReadMessageId();
    void ReadRequestHeader();
    void ReadRequestBody();
    void ReadResponseHeader();
    void ReadResponseBody();
    void DrainBody();

    // Fills the error from a message key (type word nType); the arguments
    // are those of the key's text.
    // Records the event now (no manager lock may be held).
    void LogError(const CApiError& error);
    // Manager thread: records the event at the end of the receive step.
    void DeferLog(const CApiError& error) { m_DeferredLogs.push_back(error); }
    // Manager thread: the peer broke the protocol; the event is recorded and
    // the connection closed at the end of the receive step.
    void Fatal(const CApiError& error);
    // Keeps a message whose body continues in a later frame; false (after
    // closing the connection) when the connection holds too many already.
    bool StorePartial(std::list<ApiPartialEntry>& list, uint64_t nSequence,
                      Abstract_Api_Structure* pMessage, int64_t nBodySize);
    std::shared_ptr<Api_Manager> Self();
    void BindMessage(Abstract_Api_Structure* pMessage);
    static void DeleteMessage(Abstract_Api_Structure* pMessage);
    // A read of the socket on a thread other than the manager thread (see
    // "who reads the socket"): the channel and socket of the connection.
    struct COwnRead {
        std::shared_ptr<XDRArchive> pArchive;
        CGenericSendReceiveBuffer* pChannel = nullptr;
        VirtualSender* pSender = nullptr;
        int nSocket = -1;
        int nWakeFd = -1;
    };
    enum class OwnReadEnd { Done, TimeUp, ToThread };
    // Takes the read side for the calling thread: only while a manager
    // thread drives the connection, its channel is in the data phase, the
    // sender has a socket to poll and nobody reads (free or parked).
    bool BeginOwnRead(COwnRead& read);
    // Polls the socket and runs the manager thread's receive steps until
    // done() answers true (Done), nTimeMs have passed (TimeUp), or the
    // connection needs the manager thread (closed, hung up, interrupted:
    // ToThread).  No lock may be held.
    OwnReadEnd RunOwnRead(COwnRead& read, int nTimeMs, const std::function<bool()>& done);
    // Gives the read side back: to the manager thread at once (woken) when
    // bytes wait in the channel, the read ended ToThread or other responses
    // are awaited; otherwise parked for kReadParkMs (bPark) or free, the
    // manager thread finding it so within its short turns.
    void EndOwnRead(COwnRead& read, OwnReadEnd end, bool bPark);
    // The waiting caller's read: while its response (nDone) has not come and
    // the connection is up, reads the socket itself (at most one wait slice)
    // when nobody else does, handing itself its response without a wake-up
    // (and others theirs, requests to the processing threads).  True: it
    // read and may be called again; false: it could not read or left the
    // rest to the manager thread, and the caller waits for its wake-up.
    // Ends also once EndCallsInFlight has been called since nCallEnds.
    bool ReadForOwnResponse(const int32_t& nDone, uint64_t nCallEnds);
    // Ends a park of the read side that has lasted kReadParkMs.
    void EndReadParkIfDue();
    static uint64_t ParkClockMs();
    // The descriptor that interrupts an own read's poll (made on first use;
    // -1 when none can be made).
    int OwnReadWakeFd();
    // Makes a thread that reads the socket return from its poll (Close,
    // shut-down).
    void InterruptOwnRead();
    // Wakes the recorded manager thread when reading may go on (needs no
    // lock; runs under the pending or the received mutex).
    void ReadResumeCheck();
    void WakeThreadIfRecorded();
    bool MayReadNow() const;
    // The may-read rule without the read side: its flow control (responses
    // awaited, the receive gate, the received and send queues), whoever
    // reads.
    bool FlowAllowsRead() const;
    void ScheduleLocked();   // caller holds the received mutex
    // The close CloseAfterAnswers asked for, once nothing is dispatched,
    // queued or left in the channel; nothing otherwise.  Takes the channel
    // mutex (it may be held already) and then the received mutex.
    void CloseIfAnswered();
    bool CloseAfterAnswersAsked() const { return m_tCloseAfterAnswers.load() != 0; }
    // The pending count went down or a reservation was released: wakes the
    // callers in the pending-count wait (caller holds the pending mutex).
    void PendingSlotFreedLocked();
    // Wakes every waiter of the pending list: the callers in the count wait
    // and those waiting for their responses (caller holds the pending mutex).
    void WakePendingWaitersLocked();
    void EndBody();          // back to the prefix state, body limit off
    // Frees the current receive message unless it is borrowed.
    void ReleaseCurrentMessage();
    // Frees what the lists and the receive and send state still hold.
    void FreeLists(bool bInDestructor);
    // The server manager says the peer has logged in.
    bool IsLoggedIn() const;
    // A body size from the peer within the limits (the frame cap, or nCap
    // when given); otherwise Fatal.
    bool CheckBodySize(int64_t nBodySize, int32_t nId, int32_t nVersion, uint64_t nCap = 0);
    // The message id or header just read lay within the frame's length (no
    // counted value claimed more, nothing was read past it); otherwise Fatal.
    bool CheckHeaderInFrame(int32_t nId, int32_t nVersion);

    // Held by the send and receive steps and by Close, so that the channel
    // is never closed in the middle of a step of the manager thread.  Under
    // it run the creator, the operation manager, the record codecs, the
    // dispatcher's IsLoggedIn (its identity lock), the bandwidth window,
    // the wake hook and event logging; a thread that queues a frame takes
    // it only with try_lock.  What runs under it must not wait for this
    // connection's progress.
    std::recursive_mutex m_muxChannel;

    // Identity and times.
    int64_t m_nUniqueID;
    int64_t m_nConnectionLogNumber;
    std::atomic<uint64_t> m_nMaxKeepAliveRetries{3};
    time_t m_tCreation;
    std::atomic<time_t> m_tLastActivity;
    std::atomic<time_t> m_tLastSendStep{0};
    std::atomic<time_t> m_tFailedLogin{0};

    // Collaborators.
    std::shared_ptr<XDRArchive> m_pArchive;
    std::atomic<XDRArchive*> m_pArchiveRaw{nullptr};
    std::atomic<CBandwidthControl*> m_pBandwidthControl{nullptr};   // not owned
    Api_Creator* m_pCreator = nullptr;
    Api_Operation_Manager* m_pOperationManager = nullptr;
    std::shared_ptr<IApiDispatcher> m_pDispatcher;
    // The dispatcher as the protocol code knows it (null without one).
    Api_Server_Manager* m_pServerManager = nullptr;
    CApiServer* m_pListener = nullptr;
    CApiManagerEventListener* m_pObserver = nullptr;
    CManagerHandler* m_pHandler = nullptr;
    std::atomic<CManagerThread*> m_pManagerThread{nullptr};
    // The last of the manager's locks: the receive gate is asked under it
    // (so Set/ClearReceiveGate return once no thread asks the old gate),
    // and the gate takes only leaf locks of its own.
    mutable std::mutex m_muxGate;
    CDataConsumer* m_pReceiveGate = nullptr;  // under the gate mutex
    std::shared_ptr<Api_Manager> m_pSelf;
    // Set when Shutdown begins: nothing is queued or stored any more.
    std::atomic<bool> m_bShutdown{false};

    // Published by every step under the channel lock (and by Attach): the
    // channel is in its data phase (other threads may send directly), and
    // encoded bytes wait in the archive or the channel.
    std::atomic<bool> m_bDataPhase{false};
    std::atomic<bool> m_bChannelBacklog{false};
    // MayRead has refused reading since the last wake-up for it.
    std::atomic<bool> m_bReadHeld{false};
    // Who reads the connection (READ_FREE, the manager thread READ_THREAD,
    // another thread READ_OTHER, READ_PARKED), and the event descriptor that
    // interrupts another thread's poll.
    // READ_PARKED: a caller's read has ended less than kReadParkMs ago
    // (m_tReadParked, ParkClockMs) and nothing waits in the channel.
    enum : int32_t { READ_FREE = 0, READ_THREAD = 1, READ_OTHER = 2, READ_PARKED = 3 };
    std::atomic<int32_t> m_nReadSide{READ_FREE};
    std::atomic<uint64_t> m_tReadParked{0};
    // When the current read of another thread began (ParkClockMs), and
    // whether the manager thread has stopped its short turns for it
    // (ReadResumeDueMs) and waits to be woken at its end.
    std::atomic<uint64_t> m_tOwnReadBegan{0};
    std::atomic<bool> m_bOwnReadUnwatched{false};
    std::atomic<int> m_nOwnReadWakeFd{-1};

    // Send side.  The send mutex guards the queue and the frame in progress;
    // under it only the manager's later mutexes and the bandwidth window
    // (flushing the channel).
    std::mutex m_muxSend;
    std::condition_variable m_cvSend;
    std::deque<ApiSendItem> m_SendQueue;
    std::atomic<int32_t> m_nSendCount{0};  // written under the send mutex
    std::atomic<bool> m_bSendInProgress{false};
    // The frame in progress when it is a waiting caller's request (set under
    // the send mutex when taken, cleared under the channel mutex).
    std::atomic<const Abstract_Api_Structure*> m_pSendingRequest{nullptr};
    ApiSendItem m_CurrentSend;
    ApiSendFrame m_SendFrame;

    // Sequence counter.
    std::mutex m_muxSequence;
    uint64_t m_nSequence = 0;

    // Pending requests.  Under the pending mutex: the partial and received
    // mutexes, a caller's waiter and the wake hook.
    std::mutex m_muxPending;
    std::condition_variable m_cvPending;
    std::list<ApiPendingEntry> m_Pending;
    // Entries of calls (subscriptions not counted); written under the
    // pending mutex.
    std::atomic<int32_t> m_nPendingCount{0};
    // Callers past the pending-count wait that have not yet added their entry
    // (under the pending mutex); they count against the limit, so two callers
    // cannot both slip through at the limit.
    int32_t m_nPendingReserved = 0;
    // Callers in the pending-count wait (under the pending mutex).
    int32_t m_nPendingWaiters = 0;
    // Sequences whose responses are taken without an event: requests posted
    // without a response, ended subscriptions (under the pending mutex; the
    // oldest go first beyond kQuietAnswersKept).
    struct QuietAnswer {
        uint64_t m_nSequence = 0;
        bool m_bRepeats = false;
    };
    std::deque<QuietAnswer> m_QuietAnswers;
    // Raised by every EndCallsInFlight: a call that saw another value when
    // it began ends its waits.  The quiet limit of later calls
    // (milliseconds; the largest value: none) is set before the count is
    // raised, so that a call that sees the new count sees the limit too.
    // The response headers read (their count and the time of the last,
    // ParkClockMs), and the count + 1 at which a call found the peer
    // silent (0: never; silent while no response has come since).
    std::atomic<uint64_t> m_nCallEnds{0};
    std::atomic<int64_t> m_nQuietLimitMs{INT64_MAX};
    std::atomic<uint64_t> m_nAnswers{0};
    std::atomic<uint64_t> m_tLastAnswer{0};
    std::atomic<uint64_t> m_nSilentAt{0};
    // A response header was read (receive steps).
    void NoteAnswer();
    // For a call begun at tBegan (ParkClockMs) under a quiet limit: whether
    // it is to end (the peer silent, or no response since it began, or
    // since the last one, for the limit), and how long it may wait yet
    // (at most the slice given).  Without a limit: false, the slice.
    bool QuietLimitPassed(uint64_t tBegan) const;
    std::chrono::milliseconds QuietWaitLeft(uint64_t tBegan, std::chrono::milliseconds slice) const;
    // A call ended by the quiet limit: the peer counts as silent.
    void NoteSilence(uint64_t tBegan);

    // Receive side (manager thread only, except the guarded lists).
    int32_t m_nReceiveState = RS_PREFIX;
    ApiFramePrefix m_Prefix;
    bool m_bOutOfSync = false;
    uint64_t m_nOutOfSyncBytes = 0;  // scanned since the stream went out of step
    ApiRequestHeader m_RequestHeader;
    int32_t m_nResponseId = 0;
    ApiResponseHeader m_ResponseHeader;
    Abstract_Api_Structure* m_pCurrentMessage = nullptr;
    // The current message is the response object of a pending entry (owned
    // by the waiting caller or the entry), not by the receive path.
    bool m_bCurrentBorrowed = false;
    int32_t m_nPartSelector = 0;
    int32_t m_nDispatchFlags = 0;
    bool m_bAccepted = false;
    bool m_bContinued = false;
    uint64_t m_nContinuedBytes = 0;  // body bytes of the stored frames
    Abstract_Api_Structure* m_pDrainMessage = nullptr;
    CApiError m_RequestError;
    std::vector<CApiError> m_DeferredLogs;
    bool m_bFatal = false;

    // Guards the partly received messages; taken under the channel and
    // pending mutexes.
    std::mutex m_muxPartial;
    std::list<ApiPartialEntry> m_PartialRequests;
    std::list<ApiPartialEntry> m_PartialResponses;

    // Guards the received requests and the ownership flag.  The wake hook
    // and the queue-ready hook (the handler's ready lock) run under it.
    std::mutex m_muxReceived;
    std::deque<ApiReceivedItem> m_Received;
    std::atomic<int32_t> m_nReceivedCount{0};  // written under the received mutex
    bool m_bOwned = false;
    std::atomic<bool> m_bWorkerServesNext{false};

    // Closing.  The close mutex guards the archive reference and the close
    // state; taken under the selector's mutex (GetArchive) and the manager's
    // earlier mutexes, with only its later ones under it.
    mutable std::mutex m_muxClose;
    // When CloseAfterAnswers was first called (0: it was not).  Kept once
    // set: the connection takes no new request from then on, also while
    // and after its close is carried out.
    std::atomic<time_t> m_tCloseAfterAnswers{0};
    // The close CloseAfterAnswers asked for has been carried out (by
    // CloseIfAnswered or CloseIfAnswersOverdue, whichever came first).
    std::atomic<bool> m_bCloseAfterAnswersDone{false};
    // Tokens of HoldCloseForAnswer alive.
    std::atomic<int32_t> m_nAnswersOwed{0};
    std::condition_variable m_cvClosed;

    // Connection resources (not owned).  The outermost of the manager's
    // locks: the resources' close notices run under it (they take the
    // listener's connection list, the handler's ready lock, the
    // dispatcher's identity lock, the event writer, and for a node link the
    // cluster's lock and activity arrays), and may read the archive.
    std::mutex m_muxResources;
    std::list<CApiConnectionResource*> m_Resources;
};
