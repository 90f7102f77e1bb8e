// The order of the healing queue: how one row of qvset_healing becomes a
// listed entry (its wait class, run state and ageing score), the order of
// the list, and the choices made from it.  Plain functions without state or
// database, shared by the manager and its tests.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qvsystem/director/directorrecords.h"

// What a list pass knows besides the rows.
struct HealingListContext {
    int64_t nNow = 0;
    // A run attempted or ended after this counts as recent
    // (HealingRecentThreshold).
    int64_t nRecentThreshold = 0;
    uint64_t nFlags = 0;   // the start flags the list is made for
    std::set<int64_t> liveActivityIds;    // SELF_HEALING activities registered now
    std::set<int64_t> deactivatedBoxes;   // clients with qvbox.status 3
    std::string sDeactivatedText;         // given to their entries
};

// The recent-attempt threshold: the schedule run's start with
// OncePerWindow, else now - 60 with SelectedOnly, else now - 3600.
int64_t HealingRecentThreshold(uint64_t nFlags, int64_t nNow, int64_t nScheduleStart);

// Reads "a/b/c" (three decimal numbers) into parts; false, the parts 0,
// for anything else.
bool ParseHealingBreakpoint(const std::string& sText, int64_t (&parts)[3]);
// "a/b/c".
std::string FormatHealingBreakpoint(const int64_t (&parts)[3]);

// Completes an entry read from a row (options, priorities, times and, when
// the row had a breakpoint, resume_pending and resumed already set): the
// effective priority, score, run state and wait class.  False when the
// entry is not listed (SelectedOnly and not Selected).  bStale: the row is
// marked Running but no live activity holds it (its run state stays what
// the other bits say; the caller clears the mark in the table).
bool ClassifyHealingEntry(HealingEntry& entry, const HealingListContext& context, bool& bStale);

// The list's order: smaller wait class, smaller run state, larger priority
// (between two entries not running), larger score, smaller box_id, smaller
// req_id.  A strict weak order that is total on distinct sets.
bool CompareHealingRequests(const HealingEntry& a, const HealingEntry& b);
void SortHealingList(std::vector<HealingEntry>& list);

// The index of the first entry that may be handed out (not running, not
// attempted recently, client not deactivated); -1 when none.
int PickHealingEntry(const std::vector<HealingEntry>& list);
// Whether an activity should keep waiting: some entry not running whose
// client is not deactivated (recently attempted ones count).
bool HealingWorkWaits(const std::vector<HealingEntry>& list);

// Where the next healing activity of a cluster starts: the linked node with
// the fewest healing activities (the smallest id among equals), or this
// node (0) when no node is known, that node's id is below 1, or this node
// runs fewer than it.  A tie goes to the other node.
int64_t ChooseHealingNode(const std::map<int64_t, int64_t>& nodeCounts, int64_t nLocalCount);
