// A backup client's report of its local-only store and of the standby
// virtual machines it keeps locally, and the limits it is measured against.
// Pure rules; the handlers (enabletools.h) store and log.
#pragma once

#include <cstdint>

struct LocalUsageReport {
    double dProtectedSize = 0;   // bytes
    double dStoredSize = 0;
    double dNativeSize = 0;
    int64_t nVuvLocalUsed = 0;   // standby machines kept locally
};

// The client's limits (clients_tools; NULLs read as 1, 0 and 0).
struct LocalLimits {
    int64_t nLocalType = 1;      // the size the capacity limits: 0 protected, 1 stored, 2 native
    double dLocalCapacity = 0;   // GiB (2^30 bytes); 0 or less: no local-only store
    int64_t nVuvLocalCount = 0;  // 0 or less: no limit checked
};

// True when one of the three sizes is negative.
bool HasNegativeSize(const LocalUsageReport& report);

// Every negative size becomes 0; a negative machine count becomes 0 when a
// size was negative too or bAlwaysCount is set (the newest message version
// corrects it on its own; the older ones only along with a size).
void CorrectNegativeUsage(LocalUsageReport& report, bool bAlwaysCount);

// The size the limits' type selects, in GiB; 0 for a type other than 0, 1, 2.
double LocalUsedGiB(const LocalLimits& limits, const LocalUsageReport& report);

// A capacity above 0 that the used size reaches (equal counts as reached).
bool LocalCapacityReached(const LocalLimits& limits, const LocalUsageReport& report);

// An allowed count above 0 that the reported count exceeds.
bool StandbyCountExceeded(const LocalLimits& limits, const LocalUsageReport& report);
