/*
 * Corrects negative figures in a client's usage report and compares the report with the client's
 * limits, working only on the values passed in.
 */
#include "serv/clnt/localusage.h"

#include <initializer_list>

namespace {

constexpr double kBytesPerGiB = 1073741824.0;   // 2^30

}  // namespace

bool HasNegativeSize(const LocalUsageReport& report)
{
    return report.dProtectedSize < 0 || report.dStoredSize < 0 || report.dNativeSize < 0;
}

void CorrectNegativeUsage(LocalUsageReport& report, bool bAlwaysCount)
{
    // Taken before the loop, which zeroes the sizes and would make this test false every time.
    const bool bNegativeSize = HasNegativeSize(report);
    for (double* pSize : {&report.dProtectedSize, &report.dStoredSize, &report.dNativeSize}) {
        if (*pSize < 0)
            *pSize = 0;
    }
    if ((bNegativeSize || bAlwaysCount) && report.nVuvLocalUsed < 0)
        report.nVuvLocalUsed = 0;
}

double LocalUsedGiB(const LocalLimits& limits, const LocalUsageReport& report)
{
    switch (limits.nLocalType) {
    case 0:
        return report.dProtectedSize / kBytesPerGiB;
    case 1:
        return report.dStoredSize / kBytesPerGiB;
    case 2:
        return report.dNativeSize / kBytesPerGiB;
    default:
        return 0;
    }
}

bool LocalCapacityReached(const LocalLimits& limits, const LocalUsageReport& report)
{
    // Without the first test a capacity of 0 would count as reached by 0 bytes used.
    return limits.dLocalCapacity > 0 && LocalUsedGiB(limits, report) >= limits.dLocalCapacity;
}

bool StandbyCountExceeded(const LocalLimits& limits, const LocalUsageReport& report)
{
    // With a limit of 2, two machines pass and three exceed it.
    return limits.nVuvLocalCount > 0 && report.nVuvLocalUsed > limits.nVuvLocalCount;
}
