// Which periodic threads a run starts, by the node's role and the settings
// (qv_config 18, 40 and 55), in their start order.
#pragma once

#include <vector>

enum class EPeriodicThread {
    Maintenance,         // leaf node, id 18 off
    ScheduledActivities, // serving node, id 18 off
    DatabaseBackup,      // serving node, id 18 off
    StorageLock,         // serving node, id 40 on
    ExtendFSFlush,       // id 18 off
    GroupReplication,    // id 55 on (started after the group listener)
};

struct SPeriodicThreadRoles {
    bool bServing = true;
    bool bReadOnly = false;   // id 18
    bool bStorageLock = false; // id 40
    bool bGroup = false;      // id 55
};

// The periodic threads of a run, in start order.
std::vector<EPeriodicThread> SelectPeriodicThreads(const SPeriodicThreadRoles& roles);
