/*
 * Serves the requests that the other nodes of the cluster send over their links. A link's
 * dispatcher passes the queued kinds to the service's workers, together with itself and its gate,
 * and answers the keep-alive kinds on the spot; the table's handlers then lead back from the
 * dispatcher to the service. For activity requests and monitor batches the service first finds the
 * node behind the link, and an activity request also waits for a running join before it reaches an
 * activity or a proxy. Dispatchers can outlive the service, so they enter its handle before they
 * use it. A link gets its resources and gate once, when both the link and the manager that owns
 * the dispatcher are known.
 */
#include "cluster/nodedispatcher.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "cluster/activityarray.h"
#include "cluster/activitymanagement.h"
#include "cluster/clustermanager.h"
#include "cluster/joinnegotiator.h"
#include "cluster/lockarray.h"
#include "cluster/nodemessages.h"
#include "cluster/nodestatus.h"
#include "cluster/remoteactivity.h"
#include "cluster/remotestart.h"
#include "ombrixapi/records/activitymanagementrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvlocale/keyerror.h"
#include "system/chain/apiapplication.h"
#include "system/chain/monitorrequest.h"

namespace {

constexpr int32_t kNodeErrorType = 0x301;
// An id that names no activity here is news, not a fault: the activity may
// just have ended (information, same category).
constexpr int32_t kNoActivityType = 0x101;
// How often a pending abort looks at its activity again.
constexpr std::chrono::milliseconds kAbortPoll(50);
// How often a request that waits for the end of a join looks at the stop.
constexpr std::chrono::milliseconds kJoinPoll(200);

// The activity of that id on this node's list, or null: its own, or on the
// director the proxy of a node's, whose stops and abort go on to that node.
std::shared_ptr<CGenericActivity> ListedActivity(CApiApplication& application, int64_t nActivityId)
{
    return application.Activities().FindActivity(nActivityId);
}

} // namespace

CNodeService::CNodeService(CClusterManager& cluster, CApiApplication& application, CActivityArray& proxies)
    : CNodeService(cluster, application, proxies, SSettings())
{
}

// The workers' node count callback keeps a reference to the cluster manager and asks it anew at
// each call. The handle is the last member set up, so the other members exist when it is given
// this service.
CNodeService::CNodeService(CClusterManager& cluster, CApiApplication& application, CActivityArray& proxies,
                           SSettings settings)
    : m_Cluster(cluster),
      m_Application(application),
      m_Proxies(proxies),
      m_nLinkQueueBound(settings.nLinkQueueBound),
      m_Workers({[&cluster] { return cluster.GetNodeCount(); }, settings.pHandlers}),
      m_pHandle(std::make_shared<CNodeServiceHandle>(*this))
{
}

CNodeService::~CNodeService()
{
    // The workers first: their handlers use the rest of the service.  Asked
    // to stop before the dispatches are waited for, so that a handler one
    // runs itself (a join's wait) ends; none queues anything afterwards.
    m_Workers.RequestStop();
    // From here on no dispatch can enter the service. This has to precede the end of the members,
    // which a running dispatch still uses through the handle.
    m_pHandle->Close();
    m_Workers.StopWorkers();
    {
        // The flag changes under the lock the waiters test it with; otherwise a waiter between its
        // test and its sleep would miss the notification. The waiters are joined after the
        // workers, because a handler on a worker can still start one in AnswerAfterEnd.
        std::lock_guard<std::mutex> lock(m_WaitLock);
        m_bStopping = true;
    }
    m_WaitChanged.notify_all();
    m_Waiters.JoinAll();
}

std::shared_ptr<CNodeDispatcher> CNodeService::MakeDispatcher(const std::shared_ptr<Api_Manager>& pConnection)
{
    return std::make_shared<CNodeDispatcher>(pConnection, *this);
}

void CNodeService::AttachLink(const std::shared_ptr<Api_Manager>& pConnection, CClusterLinkGate& gate)
{
    m_Proxies.AttachLink(pConnection);
    pConnection->AddConnectionResource(&LockArrayHandler());
    gate.Attach(*pConnection);
}

bool CNodeService::IsClusterLink(CNodeDispatcher& dispatcher, std::shared_ptr<Api_Manager>& pLink, int64_t& nNodeId,
                                 CApiError& error)
{
    // On a refusal pLink may still be set, but nNodeId is 0. True means only that the connection
    // is known: the id of the director's connection is whatever the cluster manager holds for the
    // director, so a caller that needs a real node tests the id as well.
    pLink = dispatcher.Link();
    nNodeId = 0;
    if (pLink && m_Cluster.FindNodeOfConnection(pLink->GetUniqueID(), nNodeId))
        return true;
    SetKeyError(error, kNodeErrorType, "QVERR_N1_NOT_NODE_CONNECTION");
    return false;
}

void CNodeService::Notice(const std::shared_ptr<Api_Manager>& pLink, int64_t nNodeId,
                          const ActivityManagement_Request_Msg& request, int nOperation, CApiError& error)
{
    if (!m_Cluster.IsDirector()) {
        SetKeyError(error, kNodeErrorType, "QVERR_N1_NOT_DIRECTOR");
        return;
    }
    const ActivityManagementReq& header = request.m_Header;
    if (nOperation == kActivityEnded) {
        if (std::shared_ptr<CGenericActivity> pProxy = m_Proxies.FindActivity(header.m_nActivityId))
            m_Proxies.RemoveActivity(pProxy);
        else
            SetKeyError(error, kNoActivityType, "QVERR_N1_INVALID_ACTIVITY", header.m_nActivityId);
        return;
    }
    // In a start notice m_nTypeOrCommand is the activity's type; in a stop or abort the same field
    // is the command. The proxy is listed under the id the leaf sent, which is how the later end
    // notice finds it.
    auto pProxy = std::make_shared<CRemoteActivity>(header.m_nTypeOrCommand, header.m_sText.c_str(), pLink, nNodeId,
                                                    static_cast<int>(header.m_nAttribute),
                                                    header.m_sParam.c_str());
    if (!m_Proxies.AddActivity(pLink, pProxy, header.m_nActivityId, error))
        LogApiError(error, "", header.m_nActivityId, "");
}

bool CNodeService::AnswerAfterEnd(const std::shared_ptr<Api_Manager>& pLink, int64_t nActivityId, uint64_t nSequence,
                                  int nOperation)
{
    const std::shared_ptr<CGenericActivity> pActivity = ListedActivity(m_Application, nActivityId);
    if (!pActivity)
        return false;
    // The thread holds pActivity, so its address cannot pass to a new activity while the wait
    // lasts. Comparing pointers thus ends the wait even if the id comes to name another activity.
    // What counts is that the activity leaves the list, not that the object is destroyed.
    auto waiter = [this, pLink, pActivity, nActivityId, nSequence, nOperation] {
        // The link and the manager are asked without the wait lock.
        while (pLink->IsConnected() && m_Application.Activities().FindActivity(nActivityId) == pActivity) {
            // wait_for gives true only for the stop; a timeout gives false and the loop looks
            // again. With looks at 0, 50, 100 and 150 ms, an activity that ends after 120 ms is
            // noticed at about 150 ms.
            std::unique_lock<std::mutex> lock(m_WaitLock);
            if (m_bStopping || m_WaitChanged.wait_for(lock, kAbortPoll, [this] { return m_bStopping; }))
                break;
        }
        // Reached on each way out of the loop, so the asker is answered also when the service
        // stops before the activity has ended. The answer carries the request's sequence and no
        // error.
        auto* pAnswer = new ActivityManagement_Response_Msg();
        pAnswer->m_nSequence = nSequence;
        pLink->SendResponse(pAnswer, nSequence, nOperation);
    };
    try {
        StartGroupThread(m_Waiters, std::move(waiter), __FILE__, __LINE__);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Each false from WaitWhileJoining means that the join is still running after a slice of
// kJoinPoll. The stop is looked at between slices, so a worker waiting here leaves about 200 ms
// after RequestStop at the latest, and the service's destructor can join it.
bool CNodeService::WaitForMembership(CApiError& error)
{
    // A join under way ends one way or the other; the requests wait for it
    // unless the service ends meanwhile.
    while (!m_Cluster.WaitWhileJoining(kJoinPoll))
        if (m_Workers.IsStopRequested()) {
            SetKeyError(error, kNodeErrorType, "QVERR_N1_ACTIVITY_BEFORE_JOIN");
            return false;
        }
    if (m_Cluster.IsJoined())
        return true;
    // A node that is taking over is let through although IsJoined is still false. Without a
    // negotiator there is no takeover to ask about, and the request is refused.
    const std::shared_ptr<CClusterJoinNegotiator> pNegotiator = m_Cluster.GetNegotiator();
    if (pNegotiator && pNegotiator->IsTakingOver())
        return true;
    SetKeyError(error, kNodeErrorType, "QVERR_N1_ACTIVITY_BEFORE_JOIN");
    return false;
}

int CNodeService::HandleActivityManagement(CNodeDispatcher& dispatcher, ActivityManagement_Request_Msg& request,
                                           ActivityManagement_Response_Msg& response, int nOperation)
{
    std::shared_ptr<Api_Manager> pLink;
    int64_t nNodeId = 0;
    // The link is tested before the wait, so that a request on an unknown connection is refused at
    // once and does not occupy a worker for the length of a join.
    if (!IsClusterLink(dispatcher, pLink, nNodeId, response.m_Error))
        return 0;
    if (!WaitForMembership(response.m_Error))
        return 0;
    const ActivityManagementReq& header = request.m_Header;
    ActivityManagementResp& answer = response.m_Header;
    // The link's operation table admits 0 to 5 only; nothing else may fall
    // through to the abort below.
    if (nOperation < kActivityStarted || nOperation > kActivityAbort) {
        SetKeyError(response.m_Error, kNodeErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    if (nOperation == kActivityStarted || nOperation == kActivityEnded) {
        Notice(pLink, nNodeId, request, nOperation, response.m_Error);
        return 0;
    }
    // The test for an id of 0 or less is needed beside the comparison: while no director is known
    // both ids can be 0, and 0 == 0 would pass for the director's link.
    if (nOperation == kActivityRemoteStart) {
        // Only the director's schedulers choose where maintenance runs.
        if (m_Cluster.IsDirector() || nNodeId <= 0 || nNodeId != m_Cluster.GetDirectorNodeId()) {
            answer.m_nStateOrNewId = -1;
            SetKeyError(response.m_Error, kNodeErrorType, "QVERR_N1_REMOTE_START_NOT_DIRECTOR", nNodeId);
            return 0;
        }
        // For this operation the id field carries the type. A maker, looked for first, only builds
        // the activity, which is started below; a routine does the whole start itself and reports
        // the new id.
        const int nType = static_cast<int>(header.m_nActivityId);
        const RemoteStartMaker maker = FindRemoteStart(nType);
        if (!maker) {
            // A type this node does not start remotely starts nothing: 0, no
            // error.
            if (const RemoteStartRoutine routine = FindRemoteStartRoutine(nType)) {
                // A routine that succeeds without setting an id is answered with 0, one that fails
                // with -1.
                int64_t nNewId = 0;
                answer.m_nStateOrNewId = routine(header.m_sParam, nNewId, response.m_Error) ? nNewId : -1;
            }
            return 0;
        }
        // Set ahead of the attempts, so that both failing exits below carry -1; only a successful
        // StartActivity replaces it with the id.
        answer.m_nStateOrNewId = -1;
        std::shared_ptr<CGenericActivity> pActivity = maker(header.m_sParam, response.m_Error);
        if (!pActivity) {
            // A reason the maker gave is kept. The general refusal fills in only where the error
            // number is still 0, so that -1 does not go out without an error.
            if (response.m_Error.m_nNumber == 0)
                SetKeyError(response.m_Error, kNodeErrorType, "QVERR_N1_REMOTE_START_REFUSED", nType);
            return 0;
        }
        if (m_Application.Activities().StartActivity(pActivity, response.m_Error))
            answer.m_nStateOrNewId = pActivity->GetActivityId();
        return 0;
    }
    // Only the state, stop and abort operations come this far. The shared pointer keeps the
    // activity alive if it leaves the list while it is being worked on.
    const std::shared_ptr<CGenericActivity> pActivity = ListedActivity(m_Application, header.m_nActivityId);
    if (!pActivity) {
        SetKeyError(response.m_Error, kNoActivityType, "QVERR_N1_INVALID_ACTIVITY", header.m_nActivityId);
        return 0;
    }
    IStoppable& stoppable = *pActivity;
    // In the expression below || binds tighter than ?:. A local activity without a stop request
    // gives 0; a proxy gives 1 and its IsStopRequested is not called.
    if (nOperation == kActivityState) {
        // A proxy is not asked on: it reads as stopping.
        answer.m_nStateOrNewId = !pActivity->IsLocal() || stoppable.IsStopRequested() ? 1 : 0;
        answer.m_nObjectNumber = pActivity->GetOwnerId();
        answer.m_sOwnerName = pActivity->GetClientNumber();
        answer.m_nQueuedItems = pActivity->GetQueuedItemCount();
        answer.m_nQueuedBytes = pActivity->GetQueuedByteCount();
        return 0;
    }
    // A stop command has two halves: the command in the low 16 bits and, for a stop with reason,
    // the reason in the high 16. The shift is done unsigned so that the reason stays within 0 to
    // 65535: a high half of 0x8001 gives 32769, where a signed shift would give -32767. The other
    // commands ignore the high half. An abort compares the whole value, so any bit set in its high
    // half makes it a different code.
    const int32_t nCode = header.m_nTypeOrCommand;
    if (nOperation == kActivityStopCommand) {
        switch (nCode & 0xFFFF) {
        case kCommandStopWithReason:
            stoppable.StopWithReason(static_cast<int32_t>(static_cast<uint32_t>(nCode) >> 16), header.m_sText.c_str());
            break;
        case kCommandStop:
            stoppable.Stop();
            break;
        case kCommandReportStop:
            stoppable.ReportStopReason(header.m_sText.c_str());
            break;
        case kCommandRefreshTexts:
            pActivity->RefreshStatusTexts();
            break;
        default:
            SetKeyError(response.m_Error, kNodeErrorType, "QVERR_N1_INVALID_CANCEL_TYPE");
        }
        return 0;
    }
    // kActivityAbort: only kAbortAfterEnd holds the answer back; any other
    // code aborts and is answered at once.
    pActivity->Abort(header.m_sText.c_str(), nCode == kAbortAfterEnd);
    // The abort comes before the search for the activity. If the activity has already left the
    // list, or no thread can be started, AnswerAfterEnd gives false and the normal answer goes out
    // now. If it gives true, the waiting thread sends the answer under this sequence, and
    // kResultNoSend keeps the caller from sending a second one.
    if (nCode == kAbortAfterEnd && AnswerAfterEnd(pLink, header.m_nActivityId, response.m_nSequence, nOperation))
        return Api_Server_Manager::kResultNoSend;
    return 0;
}

int CNodeService::HandleMonitorBatch(CNodeDispatcher& dispatcher, Abstract_Api_Structure* pRequest,
                                     Abstract_Api_Structure* pResponse, int /*nOperation*/)
{
    std::shared_ptr<Api_Manager> pLink;
    int64_t nNodeId = 0;
    if (!IsClusterLink(dispatcher, pLink, nNodeId, pResponse->m_Error))
        return 0;
    // Whatever the operation, the items that came go to the watchers here:
    // those it carries none of answer empty.
    auto* pBatch = dynamic_cast<SysMonitorLog_Request_Msg*>(pRequest);
    // The message's type is tested before the node's role, so a request of another type gets the
    // invalid operation error on a leaf too.
    if (pBatch == nullptr) {
        SetKeyError(pResponse->m_Error, kNodeErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // A batch does not wait for a join as the activity requests do: the role at this moment
    // decides, and a node that is not yet director refuses the lines.
    if (!m_Cluster.IsDirector()) {
        SetKeyError(pResponse->m_Error, kNodeErrorType, "QVERR_N1_NOT_DIRECTOR");
        return 0;
    }
    RouteMonitorBatch(m_Application, *pBatch);
    return 0;
}

// The service is read here without entering its handle, so it must be alive while a dispatcher is
// made. The handle is shared because it is still asked after the service has gone.
CNodeDispatcher::CNodeDispatcher(std::shared_ptr<Api_Manager> pConnection, CNodeService& service)
    : Api_Server_Manager(std::move(pConnection)),
      m_Service(service),
      m_pHandle(service.Handle()),
      m_pGate(std::make_shared<CClusterLinkGate>(service.LinkQueueBound()))
{
}

CNodeDispatcher::~CNodeDispatcher()
{
    // Waited for here and not left to the base class: a running call uses this class's handle and
    // gate, which are destroyed before the base destructor runs.
    WaitForActiveCalls();
}

int CNodeDispatcher::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                              Abstract_Api_Structure* pResponse, int nOperation)
{
    const int nId = pRequest->m_nMessageId;
    if (IsQueuedClusterRequest(nId)) {
        // The service is held while the request is handed on or served.
        const CNodeServiceUse use(*m_pHandle);
        // Null once the service has closed its handle; m_Service may then refer to a destroyed
        // object and is not touched. Otherwise the use lasts to the end of this block, so the
        // service cannot go during the hand-over or a call served here.
        if (use.Service() == nullptr) {
            SetKeyError(pResponse->m_Error, kNodeErrorType, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
            return 0;
        }
        // The queue keeps the dispatcher (and so the gate) alive.
        if (std::shared_ptr<Api_Server_Manager> pSelf = GetSelf().lock())
            return use.Service()->Workers().Enqueue(pListener, std::move(pSelf), m_pGate, pRequest, pResponse,
                                                    nOperation);
        // Not held by a manager: served here, by the table's handler.
        const ApiMessageEntry* pRow = NodeMessages().Find(nId, pRequest->m_nVersion);
        // The row is looked up by id and version, so a known id with a version the table lacks has
        // no row. That case, and a row without a handler, leave the block and get the unknown
        // operation answer at the end.
        if (pRow != nullptr && pRow->pfnHandler != nullptr)
            return DispatchByTable(NodeMessages(), pListener, pRequest, pResponse, nOperation);
    } else if (nId == kKeepAliveId || nId == kMessageStatusId) {
        // These two do not enter the handle, so the link is still answered after the service has
        // ended.
        return DispatchByTable(NodeMessages(), pListener, pRequest, pResponse, nOperation);
    }
    SetKeyError(pResponse->m_Error, kNodeErrorType, "QVERR_UNKNOWN_OPERATION", nId, pRequest->m_nVersion);
    return 0;
}

void CNodeDispatcher::SetSelf(const std::weak_ptr<Api_Server_Manager>& self)
{
    // The base comes first: Dispatch needs GetSelf to hand the request to the workers, and the
    // link should find it set when its gate is attached.
    Api_Server_Manager::SetSelf(self);
    {
        std::lock_guard<std::mutex> lock(m_BindLock);
        m_bServing = true;
    }
    // Called after the lock's scope, because Link may take m_BindLock itself and a std::mutex must
    // not be locked twice by one thread.
    AttachOnce(Link());
}

void CNodeDispatcher::BindConnection(const std::shared_ptr<Api_Manager>& pConnection)
{
    bool bServing = false;
    {
        // Storing the link and reading m_bServing in one hold of the lock leaves no gap with
        // SetSelf. If this comes first, SetSelf finds the link; if SetSelf set the flag first, the
        // link is attached from here. When this falls between the flag and SetSelf's call of Link,
        // both attach, and AttachOnce lets one through.
        std::lock_guard<std::mutex> lock(m_BindLock);
        m_pBound = pConnection;
        bServing = m_bServing;
    }
    if (bServing)
        AttachOnce(pConnection);
}

void CNodeDispatcher::AttachOnce(const std::shared_ptr<Api_Manager>& pConnection)
{
    // Null is tested first so that a call without a link does not use up the single attachment.
    // exchange returns the old value, so of two threads arriving together just one sees false and
    // goes on. The flag stays set even if the service has ended and nothing was attached.
    if (!pConnection || m_bAttached.exchange(true))
        return;
    const CNodeServiceUse use(*m_pHandle);
    if (use.Service() != nullptr)
        use.Service()->AttachLink(pConnection, *m_pGate);
}

std::shared_ptr<Api_Manager> CNodeDispatcher::Link()
{
    if (std::shared_ptr<Api_Manager> pConnection = GetConnection())
        return pConnection;
    // BindConnection may be assigning m_pBound on another thread, and reading a weak_ptr during
    // that would be a data race.
    std::lock_guard<std::mutex> lock(m_BindLock);
    return m_pBound.lock();
}

int NodeActivityManagement(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                           Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pNode = dynamic_cast<CNodeDispatcher*>(pDispatcher);
    auto* pManagement = dynamic_cast<ActivityManagement_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<ActivityManagement_Response_Msg*>(pResponse);
    // One failed cast refuses the request before any of the three is used. The error goes through
    // pResponse, the base pointer, since pAnswer may be the null one.
    if (pNode == nullptr || pManagement == nullptr || pAnswer == nullptr) {
        SetKeyError(pResponse->m_Error, kNodeErrorType, "QVERR_N1_NOT_NODE_CONNECTION");
        return 0;
    }
    return pNode->Service().HandleActivityManagement(*pNode, *pManagement, *pAnswer, nOperation);
}

int NodeMonitorBatch(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pNode = dynamic_cast<CNodeDispatcher*>(pDispatcher);
    // Only the dispatcher's kind is tested here; HandleMonitorBatch tests the type of the request
    // itself.
    if (pNode == nullptr) {
        SetKeyError(pResponse->m_Error, kNodeErrorType, "QVERR_N1_NOT_NODE_CONNECTION");
        return 0;
    }
    return pNode->Service().HandleMonitorBatch(*pNode, pRequest, pResponse, nOperation);
}

int NodeSpecialKeepAlive(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                         Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int /*nOperation*/)
{
    // Needs neither the dispatcher nor the service, so the probe's answer does not depend on the
    // state of the join.
    return AnswerSpecialKeepAlive(pResponse);
}

int OnClusterNodeStatus(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                        Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pNode = dynamic_cast<CNodeDispatcher*>(pDispatcher);
    if (pNode == nullptr) {
        SetKeyError(pResponse->m_Error, kNodeErrorType, "QVERR_N1_NOT_NODE_CONNECTION");
        return 0;
    }
    // Neither the link's node is looked up nor a join waited for here, unlike for activity
    // requests, so a node can be asked for its status while it is still joining.
    return AnswerClusterNodeStatus(pNode->Service().Cluster(), pResponse, nOperation);
}
