// Which director a caller of GetQvDirector gets: the node's role in its
// cluster as the cluster manager last set it, kept here as atomics so that
// the selection, made on every call, takes no lock.  The cluster manager
// (cluster/clustermanager.h) writes them whenever its configuration, its
// joining flag or its director flag changes; nothing else does but tests.
#pragma once

#include <atomic>
#include <cstdint>

struct DirectorSelection {
    std::atomic<int32_t> nClusterId{0};   // 0 or below: not clustered
    std::atomic<bool> bJoining{false};    // negotiating its place in the cluster
    std::atomic<bool> bDirector{false};   // won the director role

    // Whether this node answers as the director: not clustered, joining, or
    // the director.  A call racing with a role change may see either side.
    bool IsLocal() const
    {
        return nClusterId.load() <= 0 || bJoining.load() || bDirector.load();
    }
    // Whether broadcasting to the cluster is meaningful (clustered).
    bool IsClustered() const { return nClusterId.load() > 0; }
};

// The process's selection flags.
extern DirectorSelection g_DirectorSelection;
