// The standby virtual machines that backups of some set types feed: which
// set types they are built from, and the start of their scheduled update
// after a backup.
#pragma once

#include <cstdint>

class CApiError;

// The set types standby machines are built from: 24, 29 and 32.
bool IsVUVSetType(int64_t nSetType);
// Starts the scheduled update of the standby machines built from the set
// (nMachineId: one machine, 0 all).  This server builds no standby machines
// yet, so nothing is started: true.
bool StartScheduledVUV(int64_t nAccountId, int64_t nClientId, int64_t nSetNumber, int64_t nMachineId,
                       CApiError& error);
