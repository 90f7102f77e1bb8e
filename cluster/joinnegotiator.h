// CClusterJoinNegotiator: the links of one cluster node and its join.
//
// The negotiator keeps at most one link per node id (the link table), the
// configured nodes without a link (the peer list), the accepted connections
// that have not identified yet (the pending list) and the serials of the
// connections that identified.  Its join (`Negotiate`) links to as many
// other nodes as it can reach, one new link per pass, asks the linked nodes
// whether one of them is the director, and, when none is and it is linked to
// at least node count / 2 (rounded down) other nodes, collects the votes of
// every linked node (CVoteManager) to become the director itself.  A node
// that learns of a director becomes a leaf and keeps only the director's
// link.  A group of nodes that cannot reach the others therefore elects a
// director only when it holds more than half of the nodes.
//
// Join states: 1 joining, 2 leaf, 3 director.
//
// When two nodes connect to each other at the same time, the connection
// opened by the lower node id survives on both sides.
//
// A node that accepted and did not answer its identification in time, and a
// leaf's director whose link closed, are silent: each pass (of this join and
// of the later ones) tries the other peers first, so that a hung node holds
// the others' linking for no call time-out while they could elect without
// it.  A node stops being silent once it identifies, either way.  While the
// join waits for a peer's identification, a stop ends that wait at once, and
// so does an announcement that makes this node a leaf of another node once
// the peer has been quiet for kQuietContact (the announcement's handling
// waits that long at most for the peer's answer).
//
// The links, the clock and the side effects are injected (SOptions): the
// program puts the negotiator over its cluster links, the tests over an
// in-process network.
//
// Locks: the state lock, then the link lock (tables), then the vote
// manager's locks.  The state lock (join state, director id) is never taken
// with the link lock held; the join loop holds it for a whole take-over
// attempt, so a director announcement waits until the attempt is over, and
// for the last step of linking to a peer (the state checked and changed
// with the link installed).  The join state itself is
// read without a lock (it is atomic), so vote and state questions are
// answered during an election.  No request is sent under the link lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cluster/negotiatorlink.h"
#include "cluster/nodelist.h"
#include "cluster/nodestatuslist.h"
#include "cluster/votemanager.h"

class CTranslatedLocalizedString;

namespace joinstate {
constexpr int32_t kJoining = 1;
constexpr int32_t kLeaf = 2;
constexpr int32_t kDirector = 3;
}  // namespace joinstate

// Results of Negotiate.
namespace joinresult {
constexpr int32_t kFailed = 1;
constexpr int32_t kDirector = 2;
constexpr int32_t kLeaf = 3;
}  // namespace joinresult

class CClusterJoinNegotiator {
public:
    // How long a peer being linked may stay quiet before an announcement of
    // another node ends the join's wait for it.
    static constexpr std::chrono::milliseconds kQuietContact{1000};

    struct SOptions {
        std::shared_ptr<INegotiatorTransport> transport;  // required
        // Pause after a join pass that made no progress.
        std::chrono::milliseconds passPause{1000};
        // How long each call of the join to another node (identification,
        // state question, vote request) waits for its answer; 0: no limit.
        // A node that does not answer in time counts as one that refused:
        // no link to it in that pass, no director found there, no vote.
        std::chrono::milliseconds callTimeout{10000};
        // Empty: std::this_thread::sleep_for.
        std::function<void(std::chrono::milliseconds)> sleep;
        // A cluster event (type, message).  Empty: LogClusterEvent.
        std::function<void(int, const CTranslatedLocalizedString&)> logEvent;
        // The director lost the link of a leaf: service-level event 113.
        // Empty: LogClusterSLAEvent.
        std::function<void(int64_t)> leafLost;
        // Whether the director admits nodes now (its system activities'
        // state).  Empty: always.
        std::function<bool()> joinsEnabled;
        // A link of a joined node closed (the node id, or on a leaf the
        // director's id); the owner's link-loss rule.  Called with no lock
        // held.  May be empty.
        std::function<void(int64_t)> nodeConnectionLost;
        // This node left the director state while serving (another node
        // announced itself): the owner ends its services.  Called with no
        // lock held.  May be empty.
        std::function<void()> directorEnded;
        // The owner's own stop (its stop state 1), read with the stop flag:
        // Negotiate clears the flag, so a stop ordered just before a join
        // would otherwise be lost.  May be empty.
        std::function<bool()> ownerStopping;
    };

    explicit CClusterJoinNegotiator(SOptions options);
    ~CClusterJoinNegotiator();
    CClusterJoinNegotiator(const CClusterJoinNegotiator&) = delete;
    CClusterJoinNegotiator& operator=(const CClusterJoinNegotiator&) = delete;

    // The whole join over the node list (line n is node n): 1 failed or
    // stopped, 2 this node became the director, 3 a leaf.
    int32_t Negotiate(const std::vector<NodeEntry>& nodes, int64_t nOwnId);
    // Ends a running join (within one pass) and keeps a new one from linking
    // until Negotiate runs again; the identification of a peer it waits for
    // ends at once (EndContact).
    void RequestStop();
    // Ends at once the join's wait for the identification answer of the
    // peer it is linking to now: the connection is closed and the pass goes
    // on (a stop of the owner, which the join only reads between calls).
    // Nothing while no peer is being linked.  Any thread, no lock held.
    void EndContact();
    bool IsStopRequested() const { return m_bStop || (m_Options.ownerStopping && m_Options.ownerStopping()); }

    // Closes every link and pending connection and empties the tables; the
    // listener is ended too, and the transport's threads (a node going away:
    // nothing of the links runs on return).  Not on a transport thread.
    void Shutdown();

    // ---- the transport's side ----
    // An accepted connection: pending until it identifies.
    void OnAccepted(std::shared_ptr<INegotiatorLink> pLink);
    // ClusterIdentify on a connection.
    void HandleIdentify(const std::shared_ptr<INegotiatorLink>& pLink, const ClusterIdentifyReq& request,
                        ClusterIdentifyResp& response, CApiError& error);
    // ClusterVote on a connection: refused and the connection closed unless
    // it identified; else HandleVote.
    void DispatchVote(const std::shared_ptr<INegotiatorLink>& pLink, int32_t nOperation,
                      const ClusterVoteReq& request, ClusterVoteResp& response, CApiError& error);
    void OnConnectionClosed(uint64_t nSerial);

    // ---- look-ups ----
    int32_t GetJoinState() const { return m_nJoinState; }
    int64_t GetDirectorId() const { return m_nDirectorId; }
    int64_t GetOwnId() const { return m_nOwnId; }
    int64_t GetNodeCount() const { return m_nNodeCount; }
    // The host of node n of the list the join runs over; false for no node.
    bool GetNodeHost(int64_t nNodeId, std::string& sHost) const;
    std::shared_ptr<INegotiatorLink> GetNodeConnection(int64_t nNodeId) const;
    // The director's link; none: event "QVERR_N1_FAILED_GET_QVDIRECTOR_CONNECTION".
    std::shared_ptr<INegotiatorLink> GetDirectorConnection() const;
    void GetConnectedNodeIds(std::vector<int64_t>& ids) const;
    // Node id of the link that uses the connection, -1 when none.
    int64_t FindNodeIdByConnection(const INegotiatorLink& link) const;
    bool IsDirectorLinked() const;
    size_t GetLinkCount() const;
    // Whether a take-over attempt runs (read under the state lock).
    bool IsTakingOver() const;
    // Why the listener could not be started (the last Negotiate that failed so).
    CApiError GetListenerError() const;
    CVoteManager& Votes() { return m_Votes; }

    // ---- node status and the node list ----
    // Replaces out by one row per configured node without a link (the peer
    // list, its order), one per link in ascending node id and one for this
    // node, last (nodestatuslist.h).  The links' and the peers' rows carry
    // kNodeUnreachable: their codes are the nodes' own answers, asked by
    // the caller without any lock of the negotiator.  This node's row gets
    // its code from the join state (3 director: 4, 2 leaf: 3, else 2),
    // 2 more for 3 and 4 while bStopping.
    void ListNodeRows(std::vector<NodeStatusRow>& out, bool bStopping) const;
    // The leaf's latest status words, stored with its link; a node without a
    // link: nothing.  A new connection for the node starts from zeros.
    void UpdateLeafStatus(int64_t nNodeId, const LeafStatusWords& words);
    // Replaces out by one record per link, ascending node id.
    void GetLeafStatusList(std::vector<LeafStatusRecord>& out) const;
    // The node list changed (nodes appended, or the last ones commented
    // out): with n nodes now and m before, n < m drops the peers above n
    // (links stay: the manager refuses to delete linked nodes), n > m adds
    // the nodes m + 1 .. n as peers; the node count (what identifications
    // must carry) and the hosts become the new list's.  Always true.
    bool UpdateNodeList(const std::vector<NodeEntry>& nodes);

private:
    struct NodeLink {
        std::shared_ptr<INegotiatorLink> pLink;
        int64_t nInitiator = 0;
        PeerEntry peer;
        LeafStatusWords leafStatus{};
    };

    bool JoinLoop();
    bool AskForDirector();
    bool ContactPeer(const PeerEntry& peer);
    // The peer list of one pass: the silent nodes last, each part in list
    // order (link lock held).
    std::vector<PeerEntry> PassOrder() const;
    // Marks the connection as the one whose identification the join waits
    // for, or none (null); link lock held.
    void SetContacting(std::shared_ptr<INegotiatorLink> pLink, int64_t nNodeId);
    // The vote messages of a connection that identified (the connection an
    // announcement came over is kept with the state).
    // nGeneration: the negotiation the connection was found identified in.
    void HandleVote(const INegotiatorLink& link, uint64_t nGeneration, int32_t nOperation,
                    const ClusterVoteReq& request, ClusterVoteResp& response, CApiError& error);
    // Link lock held.
    void AddLink(std::shared_ptr<INegotiatorLink> pLink, int64_t nNodeId, int64_t nInitiator);
    void KeepOnlyDirectorLink(int64_t nDirectorId);
    void CloseAllLinks();
    void FreeClosedLinks();
    // Becomes a leaf of the node unless the state left 1 (true when it did).
    bool BecomeLeafWhileJoining(int64_t nDirectorId);
    std::string HostOf(int64_t nNodeId) const;
    void Log(int nType, const CTranslatedLocalizedString& message) const;
    void Sleep(std::chrono::milliseconds pause) const;

    SOptions m_Options;
    CVoteManager m_Votes;

    // The tables below (see "Locks" above).  Taken under the join cycle's
    // mutex (CNodeMembership) and the transport's negotiator lock; the vote
    // manager's locks come under it.  No request is sent and no reply
    // awaited under it.
    mutable std::mutex m_LinkLock;
    std::list<PeerEntry> m_Peers;
    std::map<int64_t, NodeLink> m_Links;
    std::list<std::shared_ptr<INegotiatorLink>> m_Pending;
    std::list<std::shared_ptr<INegotiatorLink>> m_Closed;
    std::set<uint64_t> m_Identified;
    // The silent nodes (see above); kept across negotiations.
    std::set<int64_t> m_Silent;
    // The connection whose identification the join waits for, and its node
    // (0: none).
    std::shared_ptr<INegotiatorLink> m_pContacting;
    int64_t m_nContacting = 0;
    std::chrono::steady_clock::time_point m_tContactSince;
    // Told (with the link lock) when the contact above changes.
    std::condition_variable m_ContactEnded;
    // One per emptying of the tables (a negotiation's start, a shutdown);
    // written under the link lock, read under it or under the state lock.
    std::atomic<uint64_t> m_nGeneration{0};

    // Held for a whole take-over attempt (the election's lock under it) and
    // the last step of linking to a peer; never taken under m_LinkLock.
    mutable std::mutex m_StateLock;
    std::atomic<int32_t> m_nJoinState{joinstate::kJoining};
    std::atomic<int64_t> m_nDirectorId{0};
    bool m_bTakingOver = false;  // state lock
    // The serial of the connection the announcement that made this node a
    // leaf came over; 0 for none (state lock).
    uint64_t m_nAnnouncedSerial = 0;

    // Set by Negotiate before any thread but the caller's reads them again.
    std::atomic<int64_t> m_nOwnId{0};
    std::atomic<int64_t> m_nNodeCount{0};
    int32_t m_nOwnPort = 0;
    std::string m_sOwnHost;
    // Guards the node list and the listener's error; a leaf.
    mutable std::mutex m_NodesLock;
    std::vector<NodeEntry> m_Nodes;
    CApiError m_ListenerError;  // nodes lock

    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bClosing{false};
};
