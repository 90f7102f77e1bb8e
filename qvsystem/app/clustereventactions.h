// What this program does with the cluster events that act above the
// cluster library (cluster/clusterbroadcast.h): 6 the configuration read
// again from qv_config (a failure is dropped), 7 and 8 the storage locked
// and unlocked (g_QvStorage), 14 and 15 this node's archiving and
// replication-group bandwidth shares (g_ServerBandwidthShares), 17 the critical status set to the text's
// number, 18 the critical status refreshed.  On a receiving node these send
// nothing further: only the director broadcasts.
#pragma once

// Registers the actions (InstallServerHooks).
void InstallClusterEventActions();
