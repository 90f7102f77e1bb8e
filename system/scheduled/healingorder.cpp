/*
 * Turns a raw queue row into a ranked list entry and makes the decisions that depend on that
 * ranking. HealingRecentThreshold gives the cut-off time that goes into the HealingListContext;
 * ClassifyHealingEntry then sets the wait class, run state and score that CompareHealingRequests,
 * PickHealingEntry and HealingWorkWaits read. Classification therefore has to come before sorting,
 * and sorting before picking, since the pick is simply the first eligible entry. Nothing here
 * keeps state between calls.
 */
#include "system/scheduled/healingorder.h"

#include <algorithm>
#include <cstdlib>

#include "activity/healing/healingflags.h"

namespace {

constexpr int64_t kHealingRecentSelected = 60;
constexpr int64_t kHealingRecentDefault = 3600;

// Run states and wait classes of a listed entry.
constexpr int64_t kHealingRunIdle = 0;
constexpr int64_t kHealingRunInterrupted = 1;   // only while classifying
constexpr int64_t kHealingRunCompleted = 2;
constexpr int64_t kHealingRunRunning = 3;
constexpr int64_t kHealingWaitUrgent = -1;
constexpr int64_t kHealingWaitReady = 0;
constexpr int64_t kHealingWaitRecent = 1;
constexpr int64_t kHealingWaitDeactivated = 2;

// One decimal number (an optional minus sign and digits) from p; false
// when none is there.
bool TakeHealingNumber(const char*& p, int64_t& nOut)
{
    const char* pStart = p;
    if (*p == '-')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    while (*p >= '0' && *p <= '9')
        ++p;
    nOut = std::strtoll(pStart, nullptr, 10);
    return true;
}

} // namespace

int64_t HealingRecentThreshold(uint64_t nFlags, int64_t nNow, int64_t nScheduleStart)
{
    if ((nFlags & healing::HEAL_RUN_ONCE) != 0)
        return nScheduleStart;
    return nNow - ((nFlags & healing::HEAL_SELECTED) != 0 ? kHealingRecentSelected : kHealingRecentDefault);
}

bool ParseHealingBreakpoint(const std::string& sText, int64_t (&parts)[3])
{
    int64_t values[3] = {0, 0, 0};
    const char* p = sText.c_str();
    // The numbers gather in a local array, so parts gets either three parsed values or three
    // zeros, never a mixture. "4/-1/7" gives 4, -1 and 7; "4/7" stops at the missing second slash,
    // and "4/7/9x" fails because the text must end after the third number.
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && *p++ != '/')
            break;
        if (!TakeHealingNumber(p, values[i]))
            break;
        if (i == 2 && *p == '\0') {
            std::copy(values, values + 3, parts);
            return true;
        }
    }
    parts[0] = parts[1] = parts[2] = 0;
    return false;
}

std::string FormatHealingBreakpoint(const int64_t (&parts)[3])
{
    return std::to_string(parts[0]) + "/" + std::to_string(parts[1]) + "/" + std::to_string(parts[2]);
}

bool ClassifyHealingEntry(HealingEntry& entry, const HealingListContext& context, bool& bStale)
{
    bStale = false;
    if ((context.nFlags & healing::HEAL_SELECTED) != 0 && (entry.options & healing::kOptionSelected) == 0)
        return false;
    entry.priority = std::max(entry.priority, entry.original_priority);
    const int64_t nLast = std::max(entry.last_try, entry.last_end);
    // Waiting time is weighted by priority, and the + 1 lets entries of priority 0 age too:
    // priority 0 after 300 s scores 300, priority 2 after 120 s scores 360.
    entry.score = (entry.priority + 1) * (context.nNow - nLast);
    entry.run_state = (entry.options & healing::kOptionInterrupted) != 0 ? kHealingRunInterrupted
                      : (entry.options & healing::kOptionCompleted) != 0 ? kHealingRunCompleted
                                                                           : kHealingRunIdle;
    if ((entry.options & healing::kOptionRunning) != 0) {
        if (context.liveActivityIds.count(entry.activity_id) != 0)
            entry.run_state = kHealingRunRunning;
        else
            bStale = true;
    }
    // The first matching branch wins, so a deactivated client or a recent attempt overrides the
    // urgent mark. Idle entries skip the recent test: without a run mark a set is urgent or ready
    // whatever its times are.
    if (context.deactivatedBoxes.count(entry.box_id) != 0) {
        entry.wait_class = kHealingWaitDeactivated;
        entry.description = context.sDeactivatedText;
    } else if (entry.run_state != kHealingRunIdle && nLast > context.nRecentThreshold) {
        entry.wait_class = kHealingWaitRecent;
    } else if ((entry.options & healing::kOptionUrgent) != 0) {
        entry.wait_class = kHealingWaitUrgent;
    } else {
        entry.wait_class = kHealingWaitReady;
    }
    // An interrupted run had to differ from idle for the recent test above. From here on it ranks
    // with the idle entries, so its priority is compared directly.
    if (entry.run_state == kHealingRunInterrupted)
        entry.run_state = kHealingRunIdle;
    return true;
}

bool CompareHealingRequests(const HealingEntry& a, const HealingEntry& b)
{
    if (a.wait_class != b.wait_class)
        return a.wait_class < b.wait_class;
    if (a.run_state != b.run_state)
        return a.run_state < b.run_state;
    // Only idle entries compare priority directly; for completed ones it counts through the score
    // alone.
    if (a.run_state == kHealingRunIdle && a.priority != b.priority)
        return a.priority > b.priority;
    if (a.score != b.score)
        return a.score > b.score;
    if (a.box_id != b.box_id)
        return a.box_id < b.box_id;
    return a.req_id < b.req_id;
}

void SortHealingList(std::vector<HealingEntry>& list)
{
    std::sort(list.begin(), list.end(), CompareHealingRequests);
}

int PickHealingEntry(const std::vector<HealingEntry>& list)
{
    for (size_t i = 0; i < list.size(); ++i) {
        const HealingEntry& entry = list[i];
        if (entry.run_state != kHealingRunRunning && entry.wait_class != kHealingWaitRecent &&
            entry.wait_class != kHealingWaitDeactivated)
            return static_cast<int>(i);
    }
    return -1;
}

bool HealingWorkWaits(const std::vector<HealingEntry>& list)
{
    // Recent entries count here although PickHealingEntry passes over them, because a later
    // threshold may make them eligible.
    return std::any_of(list.begin(), list.end(), [](const HealingEntry& entry) {
        return entry.run_state != kHealingRunRunning && entry.wait_class != kHealingWaitDeactivated;
    });
}

int64_t ChooseHealingNode(const std::map<int64_t, int64_t>& nodeCounts, int64_t nLocalCount)
{
    auto best = nodeCounts.end();
    for (auto it = nodeCounts.begin(); it != nodeCounts.end(); ++it)
        if (best == nodeCounts.end() || it->second < best->second)
            best = it;   // the map's order keeps the smallest id among equals
    // With counts {2: 1, 3: 1}, a local count of 0 gives 0 (start here), while a local count of 1
    // gives node 2.
    if (best == nodeCounts.end() || best->first < 1 || nLocalCount < best->second)
        return 0;
    return best->first;
}
