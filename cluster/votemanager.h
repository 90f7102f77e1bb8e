// The vote bookkeeping of one node's join: the linked nodes (kept in step
// with the negotiator's link table), the vote this node has given, and its
// own election.
//
// Rules:
// - A node gives at most one vote at a time; the candidate that holds it
//   gets it again when it asks again.  While its own election runs
//   it yields only to a candidate with a lower node id, and only once its own
//   election has finished asking; an election that was yielded to fails.
//   The other requests are answered meanwhile: the candidate's wait holds
//   no vote lock, since the own election may be waiting for a node whose
//   election waits for this node's answer.
// - An election asks every linked node in ascending id order and succeeds
//   only when all of them grant and at least as many nodes are linked as
//   the join needs (the links counted before may have gone when it asks);
//   a refusal, a yield or a change of the link set while it asks makes it
//   fail, and the votes granted so far are withdrawn (ClusterVote
//   operation 3); so is the vote of a node that did not answer in time,
//   whose grant may still come.  A success is announced to every linked node
//   (operation 1).  No peers and none needed: elected at once.
// - Once elected, no further election succeeds until Reset, and the node
//   gives no vote (it is the director before its join state says so).
// - A vote belongs to the node, not to the connection it was asked over.
//   The loss of a node's link clears a vote given to it (a candidate that
//   went away must not hold it), except while this node makes a connection
//   to that node itself (BeginLinking .. EndLinking): the link that drops
//   then is one the other node replaces by the new connection, and the
//   vote stays; it goes at EndLinking when the node has no link by then.
// - A withdrawal belongs to the election that got the vote.  A connection
//   delivers its messages in order, two connections do not: a withdrawal
//   sent over a connection that was then replaced may arrive after the
//   same candidate's next election was granted over the new one.  So the
//   voter keeps the connection of its latest grant and takes a withdrawal
//   over that connection only, or over any once that one has closed; the
//   candidate sends it over the connection the grant came over while that
//   is open (its granted mark and that connection stay with the node when
//   its link is replaced).
//
// Locks: election lock, then vote lock, then peer lock, then version lock.
// The peer lock is released around every request; the election lock is held
// while the election asks, and nothing waits for it with another of these
// locks held (a yielding `Vote` lets the vote lock go first).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "cluster/negotiatorlink.h"

// ClusterVote's operations.
namespace clustervote {
constexpr int32_t kStateQuery = 0;
constexpr int32_t kAnnounceDirector = 1;
constexpr int32_t kRequestVote = 2;
constexpr int32_t kWithdrawVote = 3;
}  // namespace clustervote

class CVoteManager {
public:
    CVoteManager() = default;
    CVoteManager(const CVoteManager&) = delete;
    CVoteManager& operator=(const CVoteManager&) = delete;

    // A new negotiation: own id, no vote given, no peers, flags cleared.
    void Reset(int64_t nOwnId);
    // The link of a node (an older entry of that node is replaced).
    void AddPeer(std::shared_ptr<INegotiatorLink> pLink, int64_t nNodeId);
    // Drops the peer that uses this connection (by serial); a vote given to
    // that node is cleared unless a connection to it is being made.
    void RemovePeer(const INegotiatorLink& link);
    // This node begins and ends a connection to the node (the calls pair up;
    // they may overlap).  At the end a vote given to the node is cleared
    // when the node has no link.
    void BeginLinking(int64_t nNodeId);
    void EndLinking(int64_t nNodeId);
    // A candidate asks for this node's vote over the connection with this
    // serial (0: none known); true when granted.
    bool Vote(int64_t nCandidate, uint64_t nSerial = 0);
    // The candidate withdrew over the connection with this serial: its vote
    // is cleared when that is the connection the vote was last granted
    // over, or that one has closed (or was not known).
    void ClearVote(int64_t nCandidate, uint64_t nSerial = 0);
    // A connection of this node closed (any, linked or not).
    void ConnectionClosed(uint64_t nSerial);
    // This node's election; true when every linked node granted and at
    // least nNeeded nodes are linked when it asks.
    bool RunElection(size_t nNeeded = 0);
    // How long a vote request waits for its answer (0: no limit).
    void SetCallTimeout(std::chrono::milliseconds within) { m_nCallTimeoutMs = within.count(); }
    // One vote request (operation 2 with the own id); a transport failure
    // and no answer in time count as a refusal.  bUnanswered: no answer
    // came in time (the grant may still come, so it is withdrawn as one).
    bool AskVote(INegotiatorLink& link, bool* pbUnanswered = nullptr);
    void WithdrawVotes();
    void AnnounceDirector();

    // For the negotiator's report and the tests.
    int64_t VotedFor() const;
    std::vector<int64_t> PeerIds() const;
    uint64_t LinkSetVersion() const;

private:
    struct VotePeer {
        std::shared_ptr<INegotiatorLink> pLink;
        // The connection the node's grant came over (it may have been
        // replaced since); null: no grant to withdraw.
        std::shared_ptr<INegotiatorLink> pGrantLink;
    };
    void BumpVersion();
    ClusterVoteReq OwnRequest() const;

    // The four locks in their order (see "Locks" above): election, vote,
    // peer, version.  The version lock is a leaf; no request is sent and no
    // reply awaited under the vote or the peer lock.
    mutable std::mutex m_VersionLock;
    uint64_t m_nVersion = 0;
    mutable std::mutex m_PeerLock;
    std::map<int64_t, VotePeer> m_Peers;
    std::map<int64_t, int> m_Linking;  // peer lock: connections being made, by node
    std::mutex m_ElectionLock;
    mutable std::mutex m_VoteLock;
    uint64_t m_nRound = 0;  // vote lock; one per Reset
    // Set under the vote lock; cleared without it by RemovePeer (which runs
    // under the negotiator's link lock and must not wait for a vote) and by
    // EndLinking.
    std::atomic<int64_t> m_nVotedFor{0};
    // The serial of the connection the vote was last granted over; 0 once
    // that has closed (ConnectionClosed, without the vote lock).
    std::atomic<uint64_t> m_nGrantSerial{0};
    std::atomic<int64_t> m_nOwnId{0};
    std::atomic<bool> m_bElectionRunning{false};
    // Lower candidates waiting for the own election to finish asking: it
    // asks no further node while one waits.
    std::atomic<int> m_nYielding{0};
    std::atomic<bool> m_bElected{false};
    std::atomic<int64_t> m_nCallTimeoutMs{0};
};
