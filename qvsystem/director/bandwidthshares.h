// The shares of a bandwidth limit that each node of a cluster may use: the
// archiving server's limit and each replication group's limit are divided
// among the nodes in proportion to the activities that send on them.  The
// director counts the activities of the whole cluster (on the director node
// its activity manager also holds the proxies of the leaves' activities),
// sets its own node's share and tells the other nodes the total, from
// which each sets its own share the same way.
//
// The activities and the limiters sit above the director, so the program
// installs one object that reaches them (SetBandwidthShares, at start-up
// through InstallServerHooks, before the threads that call the director
// start).  Without one nothing is counted, set or broadcast.
#pragma once

#include <cstdint>
#include <string>

// Activity types whose sending is shared.
constexpr int32_t kArchivingActivityType = 135;
constexpr int32_t kReplicationSendActivityType = 147;
// The cluster events that carry a total to the other nodes.
constexpr int32_t kArchivingShareEvent = 14;
constexpr int32_t kGroupShareEvent = 15;

// How many activities count, and how many of them run on this node.
struct ActivityCount {
    int64_t nTotal = 0;
    int64_t nLocal = 0;
};

class IBandwidthShares {
public:
    virtual ~IBandwidthShares() = default;
    // The registered activities of the type (all nodes' on the director).
    virtual ActivityCount CountActivities(int32_t nType) = 0;
    // The same, only those sending to the replication group.
    virtual ActivityCount CountGroupActivities(int32_t nType, int64_t nGroupId) = 0;
    // This node's share of the archiving server's and of a group's limit,
    // in percent, set on the limiter as it is (its limits not reloaded);
    // the limiter keeps it within 1..100.
    virtual void SetArchivingShare(int64_t nPercent) = 0;
    virtual void SetGroupShare(int64_t nGroupId, int64_t nPercent) = 0;
};

// Installs the object (null: none, the default) and returns the one
// installed before.  It must outlive every later call of the director.  The
// server installs g_ServerBandwidthShares at start-up (InstallServerHooks);
// without one nothing is counted, set or broadcast.
IBandwidthShares* SetBandwidthShares(IBandwidthShares* pShares);
IBandwidthShares* GetBandwidthShares();

// A node's share of a limit: nLocal x 100 / max(nTotal, 1), in whole
// percent, clamped to 1..100.
int64_t BandwidthSharePercent(int64_t nLocal, int64_t nTotal);
// The texts of events 14 ("%ld": the total, at least 1) and 15 ("%ld\n%ld":
// the group id and its total, at least 1).
std::string ArchivingShareText(int64_t nTotal);
std::string GroupShareText(int64_t nGroupId, int64_t nTotal);
// Reads them back as a receiving node does: decimal numbers, each read up
// to the first character that is not part of it (no digits read as 0); the
// group text's second number follows the first line feed.
int64_t ReadArchivingShareText(const std::string& sText);
void ReadGroupShareText(const std::string& sText, int64_t& nGroupId, int64_t& nTotal);
