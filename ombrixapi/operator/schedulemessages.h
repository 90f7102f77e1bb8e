// The operator protocol's schedule messages: the schedules that start the
// server's background jobs (Schedule, 4286/4, rows of schedule_details with
// the last start from schedule_status), their speed windows (SpeedControl,
// 4288/1, rows of speed_control) and the reports a report schedule produces
// (ScheduledReport, 4332/2, rows of scheduled_report).  Each is a
// request/response pair over the message template, made by the operator
// table for its one version.  The items of the first two are the schedule
// manager's own records (records/schedulerecords.h); the three response
// headers have no fields, so an answer is its count and its items.
//
// Operations (what the handlers do with them):
//   Schedule         0 add, 1 delete (with the schedule's status row),
//                    2 update category to allow_speed_control of the
//                    request's items; 3 list as the header selects:
//                    schedule_type 0 every schedule but the standby-restore
//                    ones (kind 11), 11 each kind-11 schedule once per
//                    backup set named for it (box_id, req_id filled),
//                    another kind its schedules, or the one of detail_id
//   SpeedControl     0 add (idx_id given by the database), 1 delete (the
//                    window idx_id, or with idx_id 0 every window of the
//                    item's schedule), 2 update start, end and speed of
//                    window idx_id; 3 list as the header selects
//   ScheduledReport  0 add, the ids given by the server and the added items
//                    returned; 1 delete, 2 update the items' rows; 3 list
//                    as the header filters
// A change that applied every item (an empty list too) makes the schedule
// manager reload.
//
// Weekday bits: a weekly schedule's type_para has bit 0 Sunday to bit 6
// Saturday (the lock windows of lockschedulemessages.h count from Monday).
// The 64-bit numbers travel as their low 32 bits, read back sign-extended;
// times are seconds since 1970 of which the local hour and minute count.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/schedulerecords.h"

// What Schedule's list operation returns; 12 bytes on the wire.
struct ScheduleReq {
    int32_t schedule_type = 0;  // job kind (ScheduleList::schedule_type); 0 all kinds but 11
    int64_t detail_id = 0;      // with a kind other than 0 and 11: only this schedule; 0 all of the kind
    int64_t reserved = 0;       // carried, unused; senders write 0
    static const ApiRecordLayout& Layout();
};
struct ScheduleResp {
    static const ApiRecordLayout& Layout();
};

// What SpeedControl's list operation returns; 8 bytes on the wire.
struct SpeedControlReq {
    int32_t schedule_type = 0;  // 0: every window, by kind, schedule and start
    int64_t detail_id = 0;      // with a kind: only this schedule's windows; 0 all of the kind
    static const ApiRecordLayout& Layout();
};
struct SpeedControlResp {
    static const ApiRecordLayout& Layout();
};

// What ScheduledReport's list operation returns; 8 bytes on the wire.
struct ScheduledReportReq {
    int64_t schedule_type = 0;  // above 0: only reports of this schedule kind
    int64_t detail_id = 0;      // 1 or more: only reports of this schedule
    static const ApiRecordLayout& Layout();
};
struct ScheduledReportResp {
    static const ApiRecordLayout& Layout();
};
// One row of scheduled_report: 36 bytes on the wire, the description and the
// e-mail text.
struct ScheduledReportList {
    int64_t id = 0;                  // given by the server when added
    char description[243] = {};      // at most 80 characters
    int32_t report_type = 0;         // 1 backup sets ... 11 standby-VM usage, 23 destruction
                                     // certificate; other codes produce nothing
    int64_t schedule_type = 0;       // 6 sent by e-mail, 9 written to a directory
    int64_t detail_id = 0;           // the producing schedule
    int64_t report_format = 0;       // 0 HTML, 1 CSV, else no file
    int64_t selection = 0;           // 0 all, 1 the selected customers, 2 the selected clients
    int64_t report_opt = 0;          // option bits of the report generator
    int64_t order_by = 0;            // row order of the report generator
    std::string email;               // kind 6: the recipients; kind 9: the target directory
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(Schedule_Request_Msg, ScheduleReq, ScheduleList, 4286, 4);
QV_DECLARE_MESSAGE(Schedule_Response_Msg, ScheduleResp, ScheduleList, 4286, 4);
QV_DECLARE_MESSAGE(SpeedControl_Request_Msg, SpeedControlReq, SpeedControlList, 4288, 1);
QV_DECLARE_MESSAGE(SpeedControl_Response_Msg, SpeedControlResp, SpeedControlList, 4288, 1);
QV_DECLARE_MESSAGE(ScheduledReport_Request_Msg, ScheduledReportReq, ScheduledReportList, 4332, 2);
QV_DECLARE_MESSAGE(ScheduledReport_Response_Msg, ScheduledReportResp, ScheduledReportList, 4332, 2);
