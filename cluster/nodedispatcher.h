// What a node of the cluster answers on its links to the other nodes.  The
// link's dispatch answers KeepAlive (10) and MessageStatus (5562) at once;
// the requests of the other nodes (cluster/clusterworkers.h lists them) go
// to the service's request workers, SpecialKeepAlive (4236) ahead of the
// others, and are run there by the handlers of the workers' table; any
// other request is answered "QVERR_UNKNOWN_OPERATION" (id, version).  The
// handlers that live here: the activity management requests (608) and, on
// the director, the leaves' batches of status lines (4640) and link-cache
// entries (4326), and the node's answers about itself, the link probe
// (4236) and ClusterNodeStatus (4464).  Only links the cluster code made
// take 608, 626, 4640 and 4326: a node's link (CClusterManager::SetNodeConnection,
// set once the join has authenticated the node) or the director connection;
// a request on any other connection is refused with
// "QVERR_N1_NOT_NODE_CONNECTION".
//
// Every link the service serves gets, as its connection resources, the
// service's proxies' array (a closed link's proxies leave the activity
// manager) and the process's lock array (a closed link's locks are freed),
// and as its receive gate the bound of its queued requests.
//
//   608 operation 0, 1   (director only, else "QVERR_N1_NOT_DIRECTOR") a
//                        leaf's start notice registers a CRemoteActivity
//                        for the link's node in the proxies' array (a
//                        refusal is logged and answered); its end notice
//                        removes it (an unknown id changes nothing and
//                        is answered "QVERR_N1_INVALID_ACTIVITY")
//   608 operation 2      the state of a local activity: m_nStateOrNewId 1
//                        when its stop was asked for, the owner id, client
//                        number and queue counts
//   608 operation 3      (a leaf, from its director's link only, else
//                        "QVERR_N1_REMOTE_START_NOT_DIRECTOR" with the
//                        link's node) starts an activity of the type in
//                        m_nActivityId when that type is registered for
//                        remote starts (cluster/remotestart.h; another
//                        type starts nothing: 0 without error; a maker's
//                        refusal without a reason
//                        "QVERR_N1_REMOTE_START_REFUSED"); m_nStateOrNewId
//                        the new id or -1
//   608 operation 4      a stop command (cluster/activitymanagement.h;
//                        another one: "QVERR_N1_INVALID_CANCEL_TYPE")
//   608 operation 5      abort; code 1 answers once the activity has ended,
//                        from a thread of the service, never blocking the
//                        link's threads; code 2 at once
//   4640 operations 0-2  (director only) the leaf's lines go to the
//                        watchers here (RouteMonitorBatch); operations 0
//                        and 1 carry none and are answered empty
//   4326 operation 0     (director only, from a node's link; else
//                        "QVERR_INVALID_OPERATION") a leaf's link-cache
//                        entries are merged into g_ExtLinkCache, those of
//                        locations the live storage does not hold left
//                        out; no answer (cluster/extfslink.h)
//   626 operation 0      (director only, else "QVERR_N1_NOT_DIRECTOR") a
//                        leaf's usage changes added to the live storage's
//                        figures; answered with every location's used size
//                        and files (cluster/usagesync.h)
//   626 operation 1      the storage locations reloaded from the system
//                        database (a failure logged); no answer
//   4236 operation 0     the link probe, answered with both fields 0
//   4464 operation 0     this node's status bits (cluster/nodestatus.h)
// A message of the table without a handler here is answered
// "QVERR_UNKNOWN_OPERATION" with its id and version.
// Every 608 waits while this node joins, and is refused
// "QVERR_N1_ACTIVITY_BEFORE_JOIN" when the node has not joined then (and
// is not taking over as director).
// Operations 2, 4 and 5 name an activity on this node's list: one of its
// own, or on the director the proxy of a node's (operation 2 answers 1 for
// a proxy without asking its node; a stop or abort goes on through the
// proxy to the node it runs on, and an abort with code 1 is answered once
// that node has ended it and the proxy has gone); another id is refused
// with "QVERR_N1_INVALID_ACTIVITY" (type 0x101, information), as is an end
// notice (operation 1) for an id the director holds no proxy of.  Other
// errors are type 0x301.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "cluster/clusterworkers.h"
#include "cluster/nodeservicehandle.h"
#include "platform/threadstart.h"
#include "process/apiservermanager.h"

class ActivityManagement_Request_Msg;
class ActivityManagement_Response_Msg;
class CActivityArray;
class CApiApplication;
class CApiError;
class CApiMessageTable;
class CClusterManager;
class CNodeDispatcher;

// The node's side of its links: the cluster manager that knows the links,
// the application whose activities are asked, the director's array of
// proxies.  All outlive the service; its dispatchers may outlive it.  Its
// destructor asks the request workers to stop, waits for the dispatches
// running in it (later ones find it gone: cluster/nodeservicehandle.h),
// joins the workers (requests still queued are dropped unanswered), ends
// the waits of pending aborts (their answers are then sent at once) and
// joins them.
class CNodeService {
public:
    struct SSettings {
        // Queued requests at which a link is no longer read.
        size_t nLinkQueueBound = CClusterWorkerPool::kDefaultLinkQueueBound;
        // The workers' handlers; null: the process's table
        // (ClusterRequestHandlers).  Must outlive the service.
        const CClusterRequestHandlers* pHandlers = nullptr;
    };
    // The workers' node count is the cluster manager's.
    CNodeService(CClusterManager& cluster, CApiApplication& application, CActivityArray& proxies);
    CNodeService(CClusterManager& cluster, CApiApplication& application, CActivityArray& proxies,
                 SSettings settings);
    ~CNodeService();
    CNodeService(const CNodeService&) = delete;
    CNodeService& operator=(const CNodeService&) = delete;

    // A dispatcher for one link; a link this side opens has no connection
    // yet (null) and is bound once its manager exists
    // (CNodeDispatcher::BindConnection).  Once the service has ended the
    // dispatcher answers the nodes' requests with
    // "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP" and attaches nothing.
    std::shared_ptr<CNodeDispatcher> MakeDispatcher(const std::shared_ptr<Api_Manager>& pConnection);
    // The link's resources and gate (see the file comment); the link's
    // dispatcher calls it once its manager has taken it.  The link is not
    // null.
    void AttachLink(const std::shared_ptr<Api_Manager>& pConnection, CClusterLinkGate& gate);
    CClusterWorkerPool& Workers() { return m_Workers; }
    // The service's handle, for what makes dispatchers of it later (the
    // links' transport): entered, it holds the service against its end.
    std::shared_ptr<CNodeServiceHandle> Handle() const { return m_pHandle; }
    size_t LinkQueueBound() const { return m_nLinkQueueBound; }

    CClusterManager& Cluster() { return m_Cluster; }
    CApiApplication& Application() { return m_Application; }

    int HandleActivityManagement(CNodeDispatcher& dispatcher, ActivityManagement_Request_Msg& request,
                                 ActivityManagement_Response_Msg& response, int nOperation);
    int HandleMonitorBatch(CNodeDispatcher& dispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
    int HandleExtFSLink(CNodeDispatcher& dispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
    int HandleExtendFSSync(CNodeDispatcher& dispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);

private:
    // Waits while this node joins; false with "QVERR_N1_ACTIVITY_BEFORE_JOIN"
    // when it has not joined afterwards (and is not taking over as
    // director) or the service ends meanwhile.
    bool WaitForMembership(CApiError& error);
    // The link's node, or false with the refusal in the error.
    bool IsClusterLink(CNodeDispatcher& dispatcher, std::shared_ptr<Api_Manager>& pLink, int64_t& nNodeId,
                       CApiError& error);
    void Notice(const std::shared_ptr<Api_Manager>& pLink, int64_t nNodeId, const ActivityManagement_Request_Msg& request,
                int nOperation, CApiError& error);
    // Answers once the activity has left the manager, the link is down or
    // the service ends; false when no thread could wait.
    bool AnswerAfterEnd(const std::shared_ptr<Api_Manager>& pLink, int64_t nActivityId, uint64_t nSequence,
                        int nOperation);

    CClusterManager& m_Cluster;
    CApiApplication& m_Application;
    CActivityArray& m_Proxies;

    std::mutex m_WaitLock;   // a leaf: the stop flag
    std::condition_variable m_WaitChanged;
    bool m_bStopping = false;
    CThreadGroup m_Waiters;
    const size_t m_nLinkQueueBound;
    CClusterWorkerPool m_Workers;
    // Shared with the dispatchers.
    const std::shared_ptr<CNodeServiceHandle> m_pHandle;
};

// The dispatcher of one node link, over the cluster protocol's table
// (cluster/nodemessages.h).
class CNodeDispatcher : public Api_Server_Manager {
public:
    CNodeDispatcher(std::shared_ptr<Api_Manager> pConnection, CNodeService& service);
    ~CNodeDispatcher() override;

    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;

    // The link of a dispatcher made before its manager (a link this side
    // opened); kept weakly.
    void BindConnection(const std::shared_ptr<Api_Manager>& pConnection);
    // Told by the manager that takes this dispatcher as its own.  The
    // served link gets its resources and gate (CNodeService::AttachLink)
    // once both are known, the link and that its manager holds this
    // dispatcher (which keeps the gate alive as long as the manager): a
    // dispatcher that no manager took changes nothing on the link.
    void SetSelf(const std::weak_ptr<Api_Server_Manager>& self) override;
    // The served link: the one given at construction, else the bound one;
    // null when neither lives.
    std::shared_ptr<Api_Manager> Link();
    // For the handlers, which run while the service lives: in a dispatch
    // of this dispatcher or on the service's workers.
    CNodeService& Service() { return m_Service; }
    // The link's gate: its requests waiting for a worker.
    const CClusterLinkGate& Gate() const { return *m_pGate; }

private:
    friend class CNodeService;
    CNodeService& m_Service;   // used only while the handle holds it
    const std::shared_ptr<CNodeServiceHandle> m_pHandle;
    // Lives as long as the dispatcher, which the link's manager holds.
    const std::shared_ptr<CClusterLinkGate> m_pGate;
    void AttachOnce(const std::shared_ptr<Api_Manager>& pConnection);

    std::mutex m_BindLock;   // a leaf
    std::weak_ptr<Api_Manager> m_pBound;
    bool m_bServing = false;   // a manager took this dispatcher
    std::atomic<bool> m_bAttached{false};
};

// The table's handlers.
int NodeActivityManagement(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
int NodeMonitorBatch(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
int OnExtFSLink(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                Abstract_Api_Structure* pResponse, int nOperation);
int OnExtendFSSync(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);
int NodeSpecialKeepAlive(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
int OnClusterNodeStatus(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
