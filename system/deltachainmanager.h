// The delta-chain manager: which delta-chain length is in force for a
// backup set.  For now every backup set has the configured length
// (configuration value configid::kDeltaChainLength, read through the
// installed settings); per-set lengths come with the manager's own
// subsystem.
#pragma once

#include <cstdint>
#include <mutex>

class CDeltaChainManager {
public:
    // The delta-chain length in force for the backup set of the customer's
    // client.  Takes the manager's mutex, and under it the settings' lock
    // (reading the configured length).  Any thread.
    long GetDeltaChainLength(int64_t nCustomerId, int64_t nClientId, int64_t nBackupSetId);
    // The most files a delta chain of the backup set may span before it
    // counts as too long: twice the length in force plus one.  Any thread.
    long GetDeltaChainInterval(int64_t nCustomerId, int64_t nClientId, int64_t nBackupSetId);

private:
    std::mutex m_Mutex;
};

// The process-wide delta-chain manager.
extern CDeltaChainManager g_DeltaChainManager;
