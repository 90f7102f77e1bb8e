// Records of the operators' schedules of background work (table
// schedule_details) and of their speed windows (table speed_control).  The
// schedule manager (system/schedule/schedulemanager.h) reads its rows into the same
// records.  Every field travels as one XDR int32: the int64 members as their
// low 32 bits, sign-extended when read.  Message ids and versions come with
// the protocols' tables.
#pragma once

#include <cstdint>

#include "ombrixapi/apirecord.h"

// One schedule (60 bytes on the wire).
struct ScheduleList {
    int32_t schedule_type = 0;        // which scheduled manager runs it
    int64_t detail_id = 0;            // the schedule among those of its type
    int32_t category = 0;             // recurrence: 1 days, 2 weeks, 3 months, 4 after each start, 5 once,
                                      // 6 by events (kind 11 only)
    int32_t type_every = 0;           // interval count of categories 1 to 3
    int64_t type_para = 0;            // category 2: weekday mask, bit 0 Sunday to bit 6 Saturday;
                                      // 3: day of month 1-31, or with bit 31 set the occurrence
                                      // (bits 8-15: 0 first .. 3 fourth, 4 last) of a kind of day
                                      // (bits 0-7: 0-6 Sunday-Saturday, 7 any, 8 weekday, 9 weekend)
    int64_t from_time = 0;            // local hour and minute: the start; its date for category 5
    int64_t end_time = 0;             // local hour and minute: the window's end; 0 none
    int64_t end_after = 0;            // days from the start day to the end day
    int64_t para1 = 0;                // handed to the manager
    int64_t para2 = 0;
    int64_t para3 = 0;
    int64_t allow_speed_control = 0;  // not 0: the speed windows apply
    int64_t last_start_time = 0;      // schedule_status: start of the last finished run
    int64_t box_id = 0;               // standby-restore listings only (scheduled_validation)
    int64_t req_id = 0;               // standby-restore listings only
    static const ApiRecordLayout& Layout();
};

// One speed window of a schedule (24 bytes on the wire).
struct SpeedControlList {
    int64_t idx_id = 0;
    int32_t schedule_type = 0;
    int64_t detail_id = 0;
    int64_t start_time = 0;  // local hour and minute: first minute of the window
    int64_t end_time = 0;    // local hour and minute: last minute (00:00: to the end of the day)
    int32_t speed = 0;       // percent
    static const ApiRecordLayout& Layout();
};
