/*
 * Chooses list entries and computes option bits and day starts from the arguments alone, keeping
 * no state between calls. The indexes returned are positions in the given list, so they hold only
 * until it changes, and -1 means no match.
 */
#include "system/scheduled/sysadminselect.h"

#include <climits>

#include "platform/platform.h"

namespace sysadmin {

int PickNextEntry(const std::vector<SysAdminEntry>& entries, time_t tWindowStart, const SetBusyProbe& busy)
{
    int nBest = -1;
    int64_t nBestCount = INT_MAX;
    // Until a best is found, this start value makes an entry qualify only when it was last
    // administered before the window.
    time_t tBest = tWindowStart;
    for (size_t n = 0; n < entries.size(); ++n) {
        const SysAdminEntry& entry = entries[n];
        if (entry.state != kStateIdle || entry.attempts >= kMaxAttempts || entry.attempts > nBestCount)
            continue;
        // With a window of 500, an entry with 1 attempt and time 300 is taken first, then one with
        // 0 attempts and time 400 replaces it. A further entry with 0 and 400 does not, so ties
        // keep list order.
        const bool bFewer = nBest >= 0 && entry.attempts < nBestCount;
        if (!bFewer && entry.last_sysadm >= tBest)
            continue;
        // Asked last, so only entries that would become the best are probed; an empty probe counts
        // as not busy.
        if (entry.req_id > 0 && busy && busy(entry.box_id, entry.req_id))
            continue;
        nBest = static_cast<int>(n);
        nBestCount = entry.attempts;
        tBest = entry.last_sysadm;
    }
    return nBest;
}

// Run options 0x41 give 0xC0000 (scheduled, full scan); 0 gives 0xA0000 (scheduled, no scan).
int64_t ScheduledOptionBits(int32_t nRunOptions)
{
    int64_t nBits = kOptionScheduled;
    if ((nRunOptions & kRunOptionKindMask) == 1)
        nBits |= kOptionFullScan;
    if ((nRunOptions & kRunOptionScan) == 0)
        nBits |= kOptionNoScan;
    if ((nRunOptions & kRunOptionUnclean) != 0)
        nBits |= kOptionUncleanStop;
    return nBits;
}

int FindEntry(const std::vector<SysAdminEntry>& entries, int64_t nBoxId, int64_t nReqId)
{
    for (size_t n = 0; n < entries.size(); ++n) {
        const SysAdminEntry& entry = entries[n];
        if (entry.box_id != nBoxId)
            continue;
        if (nReqId < 1 ? entry.req_id < 1 : entry.req_id == nReqId)
            return static_cast<int>(n);
    }
    return -1;
}

time_t GetDayStart(time_t t)
{
    struct tm local {};
    localtime_r(&t, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Lets the conversion work out whether daylight saving applies at midnight, which can differ
    // from t on a changeover day.
    local.tm_isdst = -1;
    // mktime reads the zone from the environment: QV_mktime keeps it apart
    // from changes of the environment.
    return QV_mktime(&local);
}

} // namespace sysadmin
