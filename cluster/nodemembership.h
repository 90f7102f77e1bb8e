// CNodeMembership: the join cycle of one node over its negotiator.  It joins
// (CClusterJoinNegotiator::Negotiate), runs the director's services while
// this node is the director, and joins again when the stop state 2
// (re-join) ends them; stop state 1 ends the cycle.
//
// Link-loss rules (once joined):
// - The director whose live links fall below node count / 2 logs
//   "QVERR_N1_CONNECTIONS_TOO_FEW" and re-joins: a group of half the nodes
//   or fewer keeps no director.
// - A leaf without a link to its director logs "QVERR_N1_DIRECTOR_CONN_LOST"
//   and re-joins.
// - A director that another node's announcement turned into a leaf ends its
//   services and re-joins: never two serving directors.
// A leaf holds its director's link and waits for stop state 1 or 2; its own
// services need the remote director, which is not part of this cycle.
//
// The negotiator's nodeConnectionLost, directorEnded and ownerStopping
// options are to call OnNodeConnectionLost, OnDirectorEnded and
// IsStopping.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "cluster/nodelist.h"

class CClusterJoinNegotiator;
class CTranslatedLocalizedString;

class CNodeMembership {
public:
    struct SHooks {
        std::function<void()> startServices;  // this node became the director
        std::function<void()> stopServices;   // its services end
        // Empty: LogClusterEvent.
        std::function<void(int, const CTranslatedLocalizedString&)> logEvent;
    };

    CNodeMembership(CClusterJoinNegotiator& negotiator, SHooks hooks);

    // Joins and serves until stop state 1; false when a join failed for
    // another reason (its listener could not be opened).
    bool Run(const std::vector<NodeEntry>& nodes, int64_t nOwnId);

    // 1 stop (ends a running join too), 2 re-join.
    void SetStopState(int nState);
    void OnNodeConnectionLost(int64_t nNodeId);
    void OnDirectorEnded();

    bool IsServing() const;
    // The join of this cycle has ended with this node the director or a
    // leaf, and no re-join has begun.
    bool IsJoined() const;
    // Stop state 1 was set.
    bool IsStopping() const;

private:
    void Log(int nType, const CTranslatedLocalizedString& message) const;
    // The link-loss rules; mutex held.
    void CheckLinks(std::unique_lock<std::mutex>& lock);

    CClusterJoinNegotiator& m_Negotiator;
    SHooks m_Hooks;
    // The join cycle's state.  Under it the negotiator is asked for its
    // link counts (its link lock); Negotiate, the hooks and the log run
    // with it released.
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bStop = false;     // stop state 1, sticky
    bool m_bRejoin = false;   // stop state 2 of this cycle
    bool m_bJoined = false;
    bool m_bDirector = false;
    bool m_bServing = false;
};
