// What one event of a healing run (UpdateHealing, events 1 to 5 of
// healing::EHealingEvent) changes: the in-memory entry and the columns of
// its qvset_healing row.  No database here: the manager writes the row
// (healingupdate.cpp).
#pragma once

#include <cstdint>

#include "qvsystem/director/directorrecords.h"

// The columns an event writes beside description (and activity_id for the
// entry), as the manager binds them.
struct HealingEventWrite {
    bool bHistoryFirst = false;   // a history row of the state before the event (events 1, 2)
    bool bPriority = false;       // priority := the entry's priority
    bool bPriorityFromOriginal = false;   // priority := the row's original_priority
};

// Applies event nEvent at time nNow to the entry: options, times, counters,
// priority and the localised description.  False (entry unchanged) for an
// event outside 1 to 5.
bool ApplyHealingEvent(HealingEntry& entry, int32_t nEvent, int64_t nNow, HealingEventWrite& write);
