// The figures and rules of the daily administration that need no storage:
// the fifteen size counters kept per file, directory, share, set and run
// (and in a directory description's statistics block), and the decision
// whether a file's delta chains are rebuilt to drop recycled generations.
#pragma once

#include <cstdint>

class CDirStats;

// Categories in the order of a description's statistics block.
enum SizeCategory { kSizeLibrary = 0, kSizeRegular = 1, kSizeMaster = 2, kSizeDelta = 3, kSizeArchive = 4 };

struct SizeStatistics {
    int64_t protectedSize[5] = {};
    int64_t storedSize[5] = {};
    int64_t count[5] = {};

    void Add(const SizeStatistics& other);
    // The first four categories (the archive ones are left out).
    int64_t StoredSum() const;
    int64_t ProtectedSum() const;
    int64_t CountSum() const;
    void ToDirStats(CDirStats& stats) const;
    void FromDirStats(const CDirStats& stats);
};

// What one file's delta generations come to, for the rebuild decision.
struct RecycledFigures {
    int64_t nLive = 0;
    int64_t nRecycled = 0;
    int64_t nRecycledDeltaBytes = 0;
    int64_t nRecycledMasterBytes = 0;
    int64_t nLatestRecycledTime = 0;
    // Stored bytes of each live delta that comes first after the start or
    // after a recycled generation (a live master does not end the stretch).
    int64_t nFirstLiveDeltaBytes = 0;
};

// The configuration of the decision: rules on (recycling, id 1), the extra
// rules' bits (id -1: 1 count, 2 bytes, 4 age, 8 share) and their
// thresholds.
struct RebuildRules {
    bool bRulesOn = true;
    int64_t nExtraBits = 0;
    int64_t nCountThreshold = 0;
    int64_t nBytesThreshold = 0;
    int64_t nAgeDays = 0;
    int64_t nPercentThreshold = 15;
};

// Reads the rules from the settings.
RebuildRules CurrentRebuildRules();

// Never without a recycled generation; with the rules off always; else
// when recycled outnumber live generations or an extra rule fires.
bool ShouldRebuild(const RecycledFigures& figures, const RebuildRules& rules, int64_t nNow);
