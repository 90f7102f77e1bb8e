// The node's place in a cluster of storage nodes.  A node without "ClusterID"
// in its configuration file is not clustered: cluster id 0 and an empty node
// list, which is what the locate announcement (qvsystem/app/serverhooks.h)
// reports.  A clustered node reads its node list at start-up and joins the
// cluster over the node links (JoinCluster): it becomes the director or a
// leaf of it, runs the service cycle the application handed over, and joins
// again when the cycle ends for a rejoin.
//
// Locks: m_NodeListWriteLock (the node-list writers) is taken before m_Lock;
// m_Lock is a leaf lock: nothing is called under it, and a replaced or
// forgotten link is let go after it is released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cluster/nodelist.h"
#include "cluster/nodestatuslist.h"

class Abstract_Api_Structure;
class Api_Manager;
class CApiError;
class CClusterJoinNegotiator;
class CNodeService;
class CNodeServiceHandle;
class CConfigFile;
struct SysStatusList;

class CClusterManager {
public:
    CClusterManager() = default;
    CClusterManager(const CClusterManager&) = delete;
    CClusterManager& operator=(const CClusterManager&) = delete;

    // Above 0 when this node belongs to a cluster; 0 when not clustered.
    int GetClusterID() const;
    bool IsClustered() const { return GetClusterID() > 0; }
    // The hosts of the cluster's nodes (entry n - 1 belongs to node id n);
    // empty when not clustered.
    std::vector<std::string> GetNodeList() const;
    std::vector<NodeEntry> GetNodes() const;
    size_t GetNodeCount() const;

    // Whether this node is the director of its cluster (false when not
    // clustered).  Set by the cluster join when it makes this node the
    // director (and by tests); a clustered node that is not the director is
    // a leaf.  Any thread.
    bool IsDirector() const;
    void SetDirector(bool bDirector);
    // A node that serves: not clustered, or the director of its cluster.
    bool IsServingNode() const { return !IsClustered() || IsDirector(); }
    // Whether the node is still joining its cluster (false when not
    // clustered).  Set by the cluster join while it negotiates (and by
    // tests).  Any thread.
    bool IsJoining() const;
    void SetJoining(bool bJoining);
    // A leaf that has joined: clustered, neither the director nor joining.
    // Its activities' status lines go to the director.
    bool IsJoinedLeaf() const;

    // Sends cluster event nEvent with its text (cluster/clusterbroadcast.h
    // lists them) to every node linked at the call, as a ClusterBroadCast
    // notice posted without waiting; a node without a link gets nothing and
    // nothing is reported.  The caller has applied the change here already.
    // The installed observer is told first.  Any thread; no lock of the
    // manager is held while the observer runs or the notices are posted.
    void BroadcastClusterEvent(int nEvent, const std::string& sText);
    // Told every broadcast event before it is sent (tests).  Null removes
    // it.  Install it before the threads that broadcast start.
    using ClusterEventObserver = std::function<void(int nEvent, const std::string& sText)>;
    void SetClusterEventObserver(ClusterEventObserver observer);

    // Records the cluster this node belongs to and its node list, both
    // together (an id of 0 or below and an empty list: not clustered).
    void SetClusterConfiguration(int nClusterID, std::vector<std::string> nodeList);

    // Reads this node's cluster configuration at start-up: first not
    // clustered; a missing or empty "ClusterID" leaves it so (true, no file
    // read).  Otherwise the id must be a decimal number from 1 to INT_MAX
    // ("QVERR_N1_NOT_POSITIVE_CLUSTERID" with the value), the node list
    // "<root>cluster/config" must exist ("QVERR_N1_CONFIG_FILE_MISSING",
    // the path as extra text) and hold at least that many nodes
    // ("QVERR_N1_CLUSTERID_OUT_OF_RANGE" with the id and the count).  The
    // id read (0 for a text that is not a whole number that fits an int)
    // is kept also when a check refuses it; the node list then stays
    // empty, and the failed start ends the program.  sRoot is the backup root (a
    // missing trailing '/' is added).  Called once, by the application's
    // Initialize, before any thread that reads the cluster id starts.
    bool ReadClusterConfig(const CConfigFile& config, const std::string& sRoot, CApiError& error);
    // The configuration's "Cluster Role File" (kept by ReadClusterConfig;
    // empty: none): the file that tells whoever started the node what its
    // join made of it, one line rewritten whole at each change:
    //   "joining"
    //   "director <own id> <own host> <own cluster port>"
    //   "leaf <director id> <director host> <director's cluster port>"
    // (the hosts and ports of the node list).  The start script waits for
    // the listeners the role opens (a leaf opens no operator or billing
    // port) and names the director.  A file that cannot be written is
    // skipped.
    std::string GetRoleFilePath() const;

    // Joins the cluster and runs the node's services inside the call
    // (cluster/clusterjoin.cpp).  One cycle: joining set, joined and director
    // cleared, the join error emptied; the node list read again
    // (LoadNodeList; its failure's text becomes the join error); the
    // application's stop state back to 0 (resume); the negotiation
    // (CClusterJoinNegotiator over the links of cluster/clusterlinks.h, made
    // on the first call from the link keys: without them
    // "QVERR_N1_JOIN_UNAVAILABLE"); then, on the director, the service cycle
    // (prepare, run, afterRun: the run ends on any stop state), on a leaf
    // the hold of the director link until the stop state is not 0.  A
    // joined director whose links fall below node count / 2, a leaf whose
    // director link goes and a director that another node's announcement
    // turned into a leaf set stop state 2 (rejoin): the cycle ends and the
    // application's loop joins again.  True after a cycle and after a join
    // ended by the final stop.  A negotiation that fails otherwise (the
    // listener could not be opened: its error goes to the event log,
    // AddError) ends with the join error "Failed to join N+1" and false
    // while every storage location is there (storagesReady), else with
    // true and joining still set, so that the application's loop waits for
    // the storage and joins again.  Joining is cleared at the end of the
    // negotiation and every waiter (WaitWhileJoining) woken.  The
    // application's main thread.
    bool JoinCluster();
    // Whether the last join ended with this node serving as director or
    // leaf.  Any thread.
    bool IsJoined() const;
    // Sets it as a join does (tests that link nodes by hand).
    void SetJoined(bool bJoined);
    // Sends an operator request on the link of node nNodeId and waits for
    // its reply, which fills pResponse (the node runs the same handler
    // there).  "QVERR_INVALID_N_PLUS_1_ID" (the number) outside 1..node
    // count, "QVERR_N1_LEAF_NOT_FOUND" (the number) without a connected
    // link, "QVERR_N1_NODE_CALL_TIMEOUT" (node, seconds) when no answer came
    // within the limit of a leaf's director call (configuration id -40, or
    // SetNodeRequestTimeoutMs of cluster/noderoute.h; a later answer is
    // dropped); a failed exchange leaves the transport's error.  The caller
    // keeps both messages, and they keep the connection and sequence they
    // had (the operator's), so the answer goes back where the request came
    // from.  Any thread; blocks until the reply, the limit or
    // the link's end.  Handlers reach it through RouteNodeRequest.
    void SendRequestToNode(int64_t nNodeId, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                           int nOperation);
    // Whether a director request (606) that reached this node over a node
    // link runs here: while joining; on a joined director; while this node
    // takes over as director.  Else false with
    // "QVERR_N1_INVALID_REQUEST_NOT_JOIN" (not joined) or
    // "QVERR_N1_INVALID_REQUEST_NOT_DIRECTOR" (a joined leaf), type 0x301.
    // The director request's handler asks it first.  Any thread.
    bool AdmitDirectorRequest(CApiError& error) const;
    // Waits while a join is in progress, at most the given time; true when
    // no join is in progress (any more).  Any thread.
    bool WaitWhileJoining(std::chrono::milliseconds timeout) const;

    // The node-list file this node reads ("<backup root>cluster/config",
    // kept by ReadClusterConfig; empty before).
    std::string GetNodeListPath() const;
    // Reads the node list again from the node-list path; the list in memory
    // is replaced only when the file is read and holds this node
    // ("QVERR_N1_CLUSTERID_OUT_OF_RANGE" with the id and the count, or the
    // file's error), else it is kept.  Any thread.
    bool LoadNodeList(CApiError& error);
    // LoadNodeList for a changed node list (cluster event 13 on every node),
    // then the join's peers follow it (CClusterJoinNegotiator::UpdateNodeList,
    // once the join has made its negotiator).  The result is LoadNodeList's.
    bool ReloadNodeList(CApiError& error);
    // The director's node administration; the caller has checked that this
    // node is the director.  Both rewrite the whole node-list file (every
    // line as read, each ended by one LF) into a new file that replaces it
    // (a reader finds the old list or the new one), one writer at a time
    // in this process; then ReloadNodeList and cluster event 13 ("AddNode",
    // "DelNode").  A failed rewrite changes neither the list in memory nor
    // the file, and sends no event.
    // AddNode appends "<host> <port> # Added, <local date and time>"; it is
    // refused with "QVERR_N1_CONNECTIONS_TOO_FEW_ADD_NODE" while fewer than
    // (node count + 1) / 2 node links are connected, and with
    // "QVERR_N1_INVALID_NODE_ADDRESS" for a host that is not 1 to 1024
    // letters, digits, '.' and '-' (IsValidNodeHost) or a port outside 1 to
    // 65535, before the file is touched.
    bool AddNode(const std::string& sHost, int nPort, CApiError& error);
    // DelNode(n) comments out node n and every node after it
    // ("# <line> # Deleted, <local date and time>"); refused with
    // "QVERR_N1_ACTIVE_DEL_NODE" when this node or a node with a connected
    // link has an id of n or more, or n is below 1.
    bool DelNode(int nNode, CApiError& error);
    // The clock of the node administration's dates (seconds since 1970);
    // null puts the system clock back.  Tests.
    void SetClock(std::function<time_t()> clock);
    // Writes the error to the event log with the source text "N+1 Manager".
    void AddError(const CApiError& error) const;
    // The service cycle that the join runs on the node that has become the
    // director: the database preparation before the run, the run, and the
    // end of run after it.  The application installs it before it joins
    // (the cluster cannot call up into the application); an empty part is
    // skipped.  Until the join is available nothing calls it.  Any thread.
    struct SServiceCycle {
        std::function<void()> prepare;
        std::function<void()> run;
        std::function<void()> afterRun;
        // The application's stop state (0 running, 1 final, 2 re-join, 3
        // mount restart); its stop state 2, which ends a running cycle; and
        // its stop state 0 again for a new cycle (never after 1).
        std::function<int()> stopState;
        std::function<void()> rejoin;
        std::function<void()> resume;
        // Whether every storage location is present and labelled (null:
        // they are); asked when a negotiation fails.
        std::function<bool()> storagesReady;
    };
    // The keys of the links to the other nodes: the installation's handshake
    // key (DER PKCS #8 RSA, the same on every node of the cluster) and the
    // cluster secret the links prove.  Set before JoinCluster.
    void SetLinkKeys(std::vector<unsigned char> handshakeKey, std::vector<unsigned char> secret);
    // What the links to the other nodes are served with besides the join's
    // own messages: the node service (cluster/nodedispatcher.h: the request
    // workers and their handlers, the proxies' array).  Each link takes the
    // one set when it is made, through the service's handle; null (the
    // default, and after SetNodeService(nullptr)): the links answer only
    // KeepAlive, MessageStatus, the probe and ClusterNodeStatus.  Not owned;
    // a link outliving it finds it ended (its requests answered as stopped),
    // and the program lets it go only after the negotiator's Shutdown.
    // CQvSystemApplication::Start sets it on a clustered node before its
    // first join and clears it at its end.
    void SetNodeService(CNodeService* pService);
    // The join's negotiator once JoinCluster has made it (null before).
    std::shared_ptr<CClusterJoinNegotiator> GetNegotiator() const;
    // Hands the negotiator over and forgets it: the end of the run that
    // made it (CQvSystemApplication::Start shuts it down), so that a later
    // run, or a status list asked after this one, does not see its links
    // and node rows.  The next JoinCluster makes a new one.
    std::shared_ptr<CClusterJoinNegotiator> ReleaseNegotiator();
    // The cycle JoinCluster drives; CQvSystemApplication::Start sets the
    // application's before each join.  Empty functions are skipped.
    void SetServiceCycle(SServiceCycle cycle);
    SServiceCycle GetServiceCycle() const;
    // Why the last JoinCluster failed (translated text).
    std::string GetJoinErrorText() const;
    // ---- the nodes' states (cluster/nodestatuslist.cpp) ----
    // One row per configured node and one for this node, last
    // (CClusterJoinNegotiator::ListNodeRows; without a join the configured
    // nodes, in order).  Every other node is asked for its state over its
    // link (ClusterNodeStatus, one after the other): no link, or an error or
    // no answer in time, gives
    // code 2, and the error goes to the event log (AddError).  The time-out
    // is the forwarded requests' (NodeRequestTimeoutMs, noderoute.h).  No lock is
    // held while a node is asked; one slow node delays the whole list.
    void GetNodeStatusList(std::vector<NodeStatusRow>& out) const;
    // The director's store of a leaf's latest 13 status words (the
    // director's updateLeafStatus); a node without a link: nothing.
    void UpdateLeafStatus(int64_t nNodeId, const LeafStatusWords& words);
    // One record per link, ascending node id.
    void GetLeafStatusList(std::vector<LeafStatusRecord>& out) const;
    // Appends one row of kind 51 per connected node link, ascending node id
    // (a leaf: its director's link): "QVERR_N1_LINK_WITH_ID" (the id), the
    // messages waiting to be sent and waiting for their answers, the time
    // the connection was made and its unique id.
    void GetLinkStatus(std::vector<SysStatusList>& out) const;

    // The connection of a leaf node to its director, for requests to it;
    // null while there is none or it is no longer connected, and then, on a
    // clustered node, the cluster event "QVERR_N1_FAILED_GET_QVDIRECTOR_CONNECTION"
    // (director id, its host) of type 0 says so.  The join sets it when this
    // node becomes a leaf and clears it when the run ends;
    // SetDirectorConnection sets one by hand (tests, benchmarks); null
    // forgets it.  Any thread.
    std::shared_ptr<Api_Manager> GetDirectorConnection() const;
    void SetDirectorConnection(std::shared_ptr<Api_Manager> pConnection);
    // Ends at once every call waiting on the director connection (the
    // remote director's, the activity notices, the usage sync): each
    // returns with "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP"; the later
    // calls on it end so too once the director has answered nothing for
    // quietLimit (Api_Manager::EndCallsInFlight).  The program's stop calls
    // it, so that a director that does not answer holds no stop for its
    // calls' time-out.  Nothing without a director connection.  Any
    // thread; takes the manager's lock only to read the connection.
    void EndDirectorCalls(std::chrono::milliseconds quietLimit);
    // The same for the calls a director waits on over its links to the
    // other nodes (forwarded requests, status questions, the remote
    // activities' questions and starts): every link connected now.  The
    // program's stop calls it beside EndDirectorCalls.  Any thread; no lock
    // is held while the calls are ended.
    void EndNodeCalls(std::chrono::milliseconds quietLimit);
    // Ends at once the join's wait for the identification of the node it
    // is linking to now (CClusterJoinNegotiator::EndContact), so that a
    // node that accepts and never answers holds no final stop of a joining
    // node for the join call limit.  Nothing without a join.  Any thread.
    void EndJoinCalls();

    // The links to the other nodes of the cluster, by node id.  The join's
    // links are its negotiator's and are looked up there first; these set
    // links by hand besides (tests, benchmarks); null forgets the node's
    // link.  Only the node links, and the director connection, take the
    // nodes' requests (cluster/nodedispatcher.h).  Any thread.
    void SetNodeConnection(int64_t nNodeId, std::shared_ptr<Api_Manager> pConnection);
    // The link to that node, or null when there is none or it is no longer
    // connected.
    std::shared_ptr<Api_Manager> GetNodeConnection(int64_t nNodeId) const;
    // Replaces out by the ids of the nodes whose link is connected now, in
    // ascending order; true (the error is for a join that cannot tell).
    bool GetConnectedNodeIds(std::vector<int64_t>& out, CApiError& error) const;
    // Whether the connection with that unique id (Api_Manager::GetUniqueID)
    // is a link of the cluster: a node's link (SetNodeConnection; nNodeId
    // its node id) or the director connection (nNodeId GetDirectorNodeId).
    // False, nNodeId 0, for any other connection.
    bool FindNodeOfConnection(int64_t nConnectionId, int64_t& nNodeId) const;
    // The node id of the director as the join learnt it (tests set it); 0
    // while unknown.
    int64_t GetDirectorNodeId() const;
    void SetDirectorNodeId(int64_t nNodeId);

    // Loads the storage locations of the system database (database id 0 of
    // the process's database manager) into the live storage's extended
    // file system (g_sPathManager).  While it holds no location: the
    // start-up fill (CExtendFSManager::FillStorageLocations: every row
    // except those of extension group -2, in id order, the first as the
    // default; then the fill levels; nothing changes unless both are read;
    // false with "QVERR_FAILED_EXTFS_INIT" (type 0x301; the database's text
    // or "no storage location" as extra text) when a query fails or no
    // location is left).  Afterwards: the merging reload
    // (CExtendFSManager::LoadStorageLocations: limits and groups of loaded
    // locations updated, new rows appended, nothing removed, open stored
    // files stay valid; the same error when a query fails).
    bool LoadStorageLocations(CApiError& error);
    // After an operator's change of the storage locations: the merging
    // reload (CExtendFSManager::LoadStorageLocations, its result and error),
    // then, on a clustered director, ExtendFSSync operation 1 posted to
    // every connected node link, on which each node reloads its own
    // (cluster/usagesync.h).  Never waits for the other nodes.  Any thread.
    bool RefreshStorageLocations(CApiError& error);

    // The usage flush.  A node still joining does nothing.  A leaf takes
    // its pending changes and sends them to its director (ExtendFSSync
    // operation 0 on the director connection, waiting at most the director
    // call time, configuration value -40), whose used size and files of
    // every location it then takes over (cluster/usagesync.h); without a
    // connected director link the changes go back to the pending ones, and
    // an exchange that failed once sent is written to the event log
    // ("flush storage status") and not given back, since the director may
    // have applied it; the leaf's result is always true.  A stand-alone
    // server or the director writes the usage that the live storage's
    // extended file system keeps for each of its locations (used size and
    // files, trash size and files) into that location's storage_locations row (database
    // id 0 of the process's database manager); then takes the pending
    // changes (TakeUsageDeltas) and adds them, per location and even when
    // all are 0, to its storage_usage_history row of the local hour that
    // holds tNow (time: the hour's last second): "_add" and "_del" columns
    // grow by the changes, "_total" columns take the totals just written.
    // Locations without a row change nothing in storage_locations; no
    // location at all writes nothing (true).  A failed row does not stop
    // the others: false with the first failure's error (the connection's
    // number, -2 without one, and its text; type 0x304;
    // "QVERR_SYSTEM_DATABASE_UNAVAILABLE" without a connection, and then
    // nothing is taken).  Any thread; the usage figures are read and taken
    // under each location's own mutex.
    bool UpdateStorageLocationUsage(CApiError& error, time_t tNow);
    // The same at the current time.
    bool UpdateStorageLocationUsage(CApiError& error);
    // The same at the current time, where a leaf waits at most wait (at
    // least 1 ms) for its director's answer, or the director call time if
    // that is shorter: the run's end flushes so, to stop on time with a
    // director that is linked but does not answer.  An answer that does
    // not come in time is a failed exchange as above
    // ("QVERR_N1_DIRECTOR_CALL_TIMEOUT" in the event log, "flush storage
    // status"; the changes not given back).
    bool UpdateStorageLocationUsageWithin(CApiError& error, std::chrono::milliseconds wait);

private:
    // The director connection as the join or a test set it, connected or
    // not; no event.
    std::shared_ptr<Api_Manager> KeptDirectorConnection() const;
    // The process's manager (g_ClusterManager) copies its cluster id and
    // its joining and director flags into the director's selection flags
    // (qvsystem/director/directorselection.h), which GetQvDirector reads
    // without a lock; other managers (tests) publish nothing.  Under m_Lock.
    void PublishRole();
    // The role file's line (see GetRoleFilePath) written; no lock held.
    void WriteRoleFile(const std::string& sLine) const;
    // SendRequestToNode past its range check: the request on node nNodeId's
    // link, "QVERR_N1_LEAF_NOT_FOUND" without one, the reply waited for
    // within the limit.
    void SendToNode(int64_t nNodeId, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                    int nOperation);

    // Guards the role, links, nodes and cycle state below; a leaf (see
    // "Locks" at the top): no request is sent and no link is let go under it.
    mutable std::mutex m_Lock;
    int m_nClusterID = 0;
    bool m_bDirector = false;
    bool m_bJoining = false;
    std::shared_ptr<Api_Manager> m_pDirectorConnection;
    int64_t m_nDirectorNodeId = 0;
    std::map<int64_t, std::shared_ptr<Api_Manager>> m_NodeConnections;
    // The status words of links set by hand (the join's are the negotiator's).
    std::map<int64_t, LeafStatusWords> m_HandLeafStatus;
    std::vector<NodeEntry> m_Nodes;
    ClusterEventObserver m_EventObserver;
    std::string m_sJoinError;
    SServiceCycle m_ServiceCycle;
    // The join (cluster/clusterjoin.cpp).
    std::shared_ptr<CClusterJoinNegotiator> MakeNegotiator(CApiError& error);
    // A joined node's link closed (nNodeId: the lost node, 0 when none is
    // named): the notice, then the link-loss rule.  A leaf tells the loss
    // of its director once per join, however many of its links close after.
    void OnJoinedLinkLost(int64_t nNodeId);
    void Rejoin(const char* pszKey);
    // A leaf's part of the join (cluster/leafrun.cpp): its checks against
    // the director, then its services.  False when its version differs
    // from the director's (the join error is set): the run ends.
    bool RunAsLeaf(const SServiceCycle& cycle, const std::function<int()>& stopState);
    std::vector<unsigned char> m_HandshakeKey;
    std::vector<unsigned char> m_ClusterSecret;
    std::shared_ptr<CNodeServiceHandle> m_pNodeService;  // the set service's
    std::shared_ptr<CClusterJoinNegotiator> m_pNegotiator;
    std::condition_variable m_CycleChanged;  // with m_Lock: a joined node's link lost
    bool m_bRejoinAsked = false;
    bool m_bDirectorLossTold = false;  // with m_Lock: this join's lost director mailed

    // The node-list file and its writers (AddNode, DelNode: one at a time).
    bool RewriteNodeList(const std::function<bool(std::vector<std::string>&, CApiError&)>& edit,
                         CApiError& error);
    std::string NowText() const;
    bool m_bJoined = false;
    std::string m_sNodeListPath;
    std::string m_sRoleFilePath;
    mutable std::condition_variable m_JoinStateChanged;  // with m_Lock: joining ended
    // One node-list writer at a time (AddNode, DelNode): held while the file
    // is rewritten, with m_Lock taken under it.
    std::mutex m_NodeListWriteLock;
    std::function<time_t()> m_Clock;
};

extern CClusterManager g_ClusterManager;
