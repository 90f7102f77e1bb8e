// When a schedule (a schedule_details row, ombrixapi/records/
// schedulerecords.h) has its occurrence today, in the process's local time
// zone: the recurrence rules of the schedule manager, without database or
// state.  Any thread may call these.
//
// Recurrence categories: 1 every type_every days; 2 on the weekdays of the
// mask type_para (bit 0 Sunday ... bit 6 Saturday) every type_every weeks;
// 3 on the day of the month coded in type_para every type_every months; 4
// once after every start of the scheduler; 5 once, on the date of
// from_time; any other value never.
//
// Day-of-month code (low 32 bits of type_para): bit 31 clear, bits 0-7 the
// day (1-31); bit 31 set, bits 8-15 the ordinal n (0 first ... 3 fourth, 4
// last) and bits 0-7 the day kind (0-6 a weekday, 0 Sunday; 7 any day; 8 a
// working day, Monday to Friday; 9 a weekend day, Saturday or Sunday).
#pragma once

#include <cstdint>
#include <ctime>

struct ScheduleList;

// Today's occurrence of a schedule.
struct ScheduleOccurrence {
    int64_t start_time = 0;  // today at the local hour and minute of from_time, second 0
    int64_t end_time = 0;    // today + end_after days at the local hour and minute of end_time; 0 none
    bool allow_speed_control = false;
};

// Whether the local date of `today` (tm_mday, tm_wday, tm_mon, tm_year set)
// is the day that ordinal n of day kind k selects in its month.  n 0-3: the
// (n+1)-th day of the kind in the month, n 4: the last one.  Kinds 8 and 9
// count only working or weekend days, so that each ordinal selects at most
// one day a month.  False for a kind above 9 or an ordinal above 4.
bool IsNthDayOfMonth(int nOrdinal, int nDayKind, const struct tm& today);

// Today's occurrence of the row at tNow: true with out filled, false when
// today has none.  tLastStart: the schedule_status time of its last
// finished run, 0 for none.  Day counts compare local calendar dates, and
// weekly cadence compares the Sundays that begin the weeks, so that a
// daylight-saving change never shifts a cadence.  A month added to a day
// that the month lacks runs over into the next (31 January + 1 month is 3
// March, 2 March in a leap year).
bool EvaluateScheduleOccurrence(const ScheduleList& row, int64_t tLastStart, int64_t tNow, ScheduleOccurrence& out);
