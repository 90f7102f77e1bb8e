/*
 * Adds up size counters and decides when a file's recycled generations are worth a rebuild.
 * Counters move upward with Add, from file to directory, share and set, and pass into and out of a
 * directory description through ToDirStats and FromDirStats, whose field pairs must match or
 * skipped directories would report wrong figures. ShouldRebuild works from its arguments alone,
 * with the rules that CurrentRebuildRules reads from the settings at each call.
 */
#include "activity/maintenance/sysadminrules.h"

#include "extendfs/dirdesc.h"
#include "util/configids.h"
#include "util/settings.h"

void SizeStatistics::Add(const SizeStatistics& other)
{
    for (int i = 0; i < 5; ++i) {
        protectedSize[i] += other.protectedSize[i];
        storedSize[i] += other.storedSize[i];
        count[i] += other.count[i];
    }
}

int64_t SizeStatistics::StoredSum() const
{
    // Index 4 stays out, although Add and the description carry all five categories.
    return storedSize[0] + storedSize[1] + storedSize[2] + storedSize[3];
}

int64_t SizeStatistics::ProtectedSum() const
{
    return protectedSize[0] + protectedSize[1] + protectedSize[2] + protectedSize[3];
}

int64_t SizeStatistics::CountSum() const
{
    return count[0] + count[1] + count[2] + count[3];
}

void SizeStatistics::ToDirStats(CDirStats& stats) const
{
    for (int i = 0; i < 5; ++i) {
        stats.firstSizes[i] = protectedSize[i];
        stats.secondSizes[i] = storedSize[i];
        stats.counts[i] = count[i];
    }
}

void SizeStatistics::FromDirStats(const CDirStats& stats)
{
    for (int i = 0; i < 5; ++i) {
        protectedSize[i] = stats.firstSizes[i];
        storedSize[i] = stats.secondSizes[i];
        count[i] = stats.counts[i];
    }
}

RebuildRules CurrentRebuildRules()
{
    const ISettings& settings = Settings();
    RebuildRules rules;
    rules.bRulesOn = settings.GetBool(configid::kRecycling);
    rules.nExtraBits = settings.GetLong(configid::kHealingTriggers);
    rules.nCountThreshold = settings.GetLong(configid::kHealingCount);
    rules.nBytesThreshold = settings.GetLong(configid::kHealingSize);
    rules.nAgeDays = settings.GetLong(configid::kHealingAgeDays);
    rules.nPercentThreshold = settings.GetLong(configid::kHealingPercent);
    return rules;
}

bool ShouldRebuild(const RecycledFigures& f, const RebuildRules& rules, int64_t nNow)
{
    if (f.nRecycled <= 0)
        return false;
    if (!rules.bRulesOn)
        return true;
    if (f.nRecycled > f.nLive)
        return true;
    if ((rules.nExtraBits & 1) != 0 && f.nRecycled >= rules.nCountThreshold)
        return true;
    if ((rules.nExtraBits & 2) != 0 && f.nRecycledDeltaBytes + f.nRecycledMasterBytes >= rules.nBytesThreshold)
        return true;
    // With 7 days the newest recycled generation must be at least 604800 seconds old.
    if ((rules.nExtraBits & 4) != 0 && f.nLatestRecycledTime <= nNow - rules.nAgeDays * 86400)
        return true;
    if ((rules.nExtraBits & 8) != 0 && f.nRecycledMasterBytes > 0) {
        // Recycled deltas of 100, a first live delta of 50 and recycled masters of 1000 give 15.0,
        // which meets a threshold of 15; 149 in all gives 14.9, cut to 14, and does not.
        const double dShare = static_cast<double>(f.nRecycledDeltaBytes + f.nFirstLiveDeltaBytes) * 100.0 /
                              static_cast<double>(f.nRecycledMasterBytes);
        if (static_cast<int64_t>(dShare) >= rules.nPercentThreshold)
            return true;
    }
    return false;
}
