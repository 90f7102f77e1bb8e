// The billing engine's upkeep of the service-level history: the credit
// minutes of the clients' outage periods (table slahistory) come from the
// periods the monitoring client reported (table sla_monitor_history).
#pragma once

class CApiError;

// Sets the minutes of every slahistory row that has none yet, belongs to a
// client (not "System") and counts server-side errors, to the sum of the
// minutes reported for the same start (from_date), whatever the reported
// period's end or reporter; a period nobody reported keeps 0.  Rows that have
// minutes are never rewritten: the credit bills what they hold.  One statement; false with the database's error (type 0x304).
// Any thread.
bool RecalcSLAHistoryMinutes(CApiError& error);
