// The schedule manager's picture of one schedule's occurrence today (its
// entry list, schedulemanager.h).  Only the scheduler's thread changes
// entries.
#pragma once

#include <cstdint>

enum class ScheduleEntryState : int32_t {
    Waiting = 1,  // due at start_time
    Running = 2,  // StartSchedule accepted it
    Done = 3,     // its run ended; purged at the day's change
    Deleted = 4,  // the schedule row is gone; removed in the same pass
    Blocked = 5,  // due, but its type was busy
    NotDue = 6,   // no occurrence today; removed in the same pass
};

struct ScheduleEntry {
    bool started = false;  // StartSchedule accepted it and the run was not yet marked done or stopped
    int32_t schedule_type = 0;
    int64_t detail_id = 0;
    int64_t start_time = 0;  // seconds since 1970: the start of today's occurrence
    int64_t end_time = 0;    // the end of today's window; 0 none
    bool allow_speed_control = false;
    ScheduleEntryState state = ScheduleEntryState::Waiting;
    int64_t last_start_time = 0;  // when StartSchedule accepted it: what schedule_status receives
};
