// The bits the self-healing activity and the healing queue share: the start
// flags a healing activity is made with (and hands to every queue
// operation), and the option bits of a queue row (qvset_healing.options).
#pragma once

#include <cstdint>

namespace healing {

// ---- start flags ----
// The pace factor is always 1.
constexpr uint64_t HEAL_UNPACED = 0x4;
// Only sets an operator selected; a set attempted 60 s ago may be taken
// again (else 3600 s).
constexpr uint64_t HEAL_SELECTED = 0x8;
// Started by the schedule: the pace is scaled by the schedule's speed.
constexpr uint64_t HEAL_SCHEDULED = 0x8000000;
// A set attempted since the schedule's run began waits for the next run.
constexpr uint64_t HEAL_RUN_ONCE = 0x10000000;

// The operator's "start healing" with selected sets at full speed.
constexpr uint64_t kFlagsOperatorSelected = HEAL_UNPACED | HEAL_SELECTED;

// ---- option bits of a queue row ----
// The first pass lists and loads with the link-verifying scan.
constexpr uint64_t HEAL_CHECK_LINKS = 0x2;
constexpr uint64_t kOptionSelected = 0x8;
constexpr uint64_t kOptionUrgent = 0x10;
constexpr uint64_t kOptionInterrupted = 0x10000;
constexpr uint64_t kOptionCompleted = 0x20000;
constexpr uint64_t kOptionRunning = 0x40000;

// ---- the activity ----
constexpr int kActivityType = 130;   // SELF_HEALING
// Sub types: started by a schedule, for selected sets, otherwise.
constexpr int kSubTypeScheduled = 20;
constexpr int kSubTypeSelected = 21;
constexpr int kSubTypeOther = 0;

// The sub type of an activity made with these start flags.
constexpr int SubTypeOf(uint64_t nFlags)
{
    return (nFlags & HEAL_SCHEDULED) != 0 ? kSubTypeScheduled
           : (nFlags & HEAL_SELECTED) != 0 ? kSubTypeSelected
                                               : kSubTypeOther;
}

// The events of a healing run (UpdateHealing).
enum EHealingEvent : int32_t {
    kEventNoStart = 1,      // the set could not be taken (conflict)
    kEventStart = 2,
    kEventProgress = 3,
    kEventInterrupted = 4,
    kEventFinished = 5,
};

} // namespace healing
