/*
 * Turns one healing event into changes of the in-memory entry, plus flags that tell the caller
 * which extra columns to write. A start zeroes the counters, so errors counted afterwards belong
 * to that run. Priority carries the outcome from one run to the next: an interruption can raise
 * it, and a complete run without errors can bring it back to the original.
 */
#include "system/scheduled/healingevent.h"

#include "activity/healing/healingflags.h"
#include "qvlocale/localizedstring.h"

namespace {

// The level an interrupted or partly covered set is raised to.
constexpr int64_t kHealingRaisedPriority = 2;

std::string HealingEventText(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_sText;
}

void ZeroHealingCounters(HealingEntry& entry)
{
    entry.errors = entry.warnings = entry.fixed = entry.checked_files = 0;
    entry.checked_size = entry.checked_qvsize = 0;
}

// Events 1 and 4: the run stopped without finishing.
void MarkHealingInterrupted(HealingEntry& entry, HealingEventWrite& write)
{
    entry.options &= ~(healing::kOptionRunning | healing::kOptionInterrupted);
    entry.options |= healing::kOptionInterrupted;
    // A priority above 1 is left alone and not written: 0 becomes 2, while 5 stays 5.
    if (entry.priority <= 1) {
        entry.priority = kHealingRaisedPriority;
        write.bPriority = true;
    }
}

} // namespace

bool ApplyHealingEvent(HealingEntry& entry, int32_t nEvent, int64_t nNow, HealingEventWrite& write)
{
    // Cleared first so that flags of an earlier event cannot reach this event's write, even when
    // the event is unknown.
    write = HealingEventWrite();
    switch (nEvent) {
    case healing::kEventNoStart:
        write.bHistoryFirst = true;
        MarkHealingInterrupted(entry, write);
        entry.last_try = nNow;
        entry.description = HealingEventText("QVERR_HEALING_NO_START_CONFLICT");
        return true;
    case healing::kEventStart:
        write.bHistoryFirst = true;
        entry.options |= healing::kOptionRunning;
        entry.last_try = nNow;
        entry.healing_start = nNow;
        entry.description =
            HealingEventText(entry.resume_pending ? "QVERR_HEALING_RESUMING" : "QVERR_HEALING_STARTING");
        ZeroHealingCounters(entry);
        return true;
    case healing::kEventProgress:
        entry.description = "Processing the backup set.";
        return true;
    case healing::kEventInterrupted:
        MarkHealingInterrupted(entry, write);
        entry.last_end = nNow;
        entry.description = HealingEventText("QVERR_HEALING_INTERRUPTED");
        return true;
    case healing::kEventFinished:
        // Assigned, not or-ed: Running, Interrupted and any other option are dropped together.
        entry.options = healing::kOptionCompleted;
        entry.healing_end = entry.last_end = nNow;
        if (entry.errors != 0)
            entry.description =
                HealingEventText(entry.resumed ? "QVERR_HEALING_RESUMING_WITH_ERROR" : "QVERR_HEALING_WITH_ERROR");
        else
            entry.description =
                HealingEventText(entry.resumed ? "QVERR_HEALING_RESUMING_SUCCESS" : "QVERR_HEALING_SUCCESS");
        if (entry.resumed && entry.priority <= 1) {
            // The resumed run did not cover the whole set.
            entry.priority = kHealingRaisedPriority;
            write.bPriority = true;
            entry.description += HealingEventText("QVERR_HEALING_ADJUST_PRIORITY");
        } else if (!entry.resumed && entry.errors == 0 && entry.priority > entry.original_priority) {
            // Undoes an earlier raise: with original 0 and priority 2, a full run without errors
            // goes back to 0, while one with errors stays at 2. The flag makes the row copy its
            // own original_priority column, not the entry's value.
            entry.priority = entry.original_priority;
            write.bPriorityFromOriginal = true;
        }
        return true;
    default:
        return false;
    }
}
