// The operator protocol's lock-schedule and deletion-lock messages: the lock
// schedules (LockSchedule, 5080/1, table lock_schedule), the time windows of
// one schedule (LockDetail, 5082/1, lock_sched_const), the lock priorities
// of one window (LockPriority, 5084/1, lock_sched_detail), which client is on
// which schedule (LockClient, 5086/1, qvbox.lock_sched_id) and the deletion
// locks of customers and clients (DeleteLock, 5164/3, delete_lock).  Each is
// a request/response pair over the message template, made by the operator
// table for its one version.  Every response header, and LockSchedule's
// request header, has no fields: such a message is its count and its items.
//
// Operations (what the handlers do with them):
//   LockSchedule  0 add (each a copy of schedule 0's windows and entries),
//                 1 delete (refused while a client is on it), 2 rename the
//                 request's items; 3 list every schedule
//   LockDetail    0 add the items as windows of the header's schedule, 1
//                 delete, 2 change the items' windows; 3 list the header's
//                 schedule's windows
//   LockPriority  0 add, 1 delete, 2 change the items' entries of the
//                 header's window; 3 list them
//   LockClient    0 put each item's client on its schedule; 1 list as the
//                 header filters
//   DeleteLock    0 set the lock state of the header's customer or client,
//                 1 list the records the header filters (only the header
//                 is read; the request's items are never used)
//
// Weekday bits: a lock window's lock_flag has bit 0 Monday to bit 6 Sunday
// (a weekly schedule of schedulemessages.h counts from Sunday).  The 64-bit
// numbers travel as their low 32 bits, read back sign-extended; the texts
// are growable strings.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

struct LockScheduleReq {
    static const ApiRecordLayout& Layout();
};
struct LockScheduleResp {
    static const ApiRecordLayout& Layout();
};
// One lock schedule: 4 bytes on the wire and the name.
struct LockScheduleList {
    int64_t lock_sched_id = 0;    // given by the server when added; 0 the default schedule
    std::string lock_sched_name;  // unique among the schedules
    static const ApiRecordLayout& Layout();
};

// 4 bytes on the wire.
struct LockDetailReq {
    int64_t lock_sched_id = 0;  // the schedule added to (0) or listed (3)
    static const ApiRecordLayout& Layout();
};
struct LockDetailResp {
    static const ApiRecordLayout& Layout();
};
// One window of a schedule: 16 bytes on the wire.  It is in force while the
// local minute of the day lies in [from_time, to_time] on a day whose bit
// is set; a window with from_time above to_time never is.
struct LockDetailList {
    int64_t lock_sched_const_id = 0;  // given by the server when added
    int64_t lock_flag = 0;            // weekdays: bit 0 Monday, bit 1 Tuesday .. bit 6 Sunday; 0 never
    int64_t from_time = 0;            // first minute, hour * 60 + minute, local time
    int64_t to_time = 0;              // last minute, included
    static const ApiRecordLayout& Layout();
};

// 4 bytes on the wire.
struct LockPriorityReq {
    int64_t lock_sched_const_id = 0;  // the window whose entries are changed or listed
    static const ApiRecordLayout& Layout();
};
struct LockPriorityResp {
    static const ApiRecordLayout& Layout();
};
// One priority entry of a window: 8 bytes on the wire.
struct LockPriorityList {
    int64_t lock_type = 0;      // the director's lock type code
    int64_t lock_priority = 0;  // the smaller value prevails
    static const ApiRecordLayout& Layout();
};

// The list filter: 4 bytes on the wire and the two texts.
struct LockClientReq {
    int64_t lock_sched_id = 0;  // 0 or more: only the clients on it (none counts as 0), the texts
                                // ignored; negative: no schedule filter
    std::string account_num;    // with a negative id and no serial: only this customer's clients
    std::string qvbox_snum;     // with a negative id: only this client
    static const ApiRecordLayout& Layout();
};
struct LockClientResp {
    static const ApiRecordLayout& Layout();
};
// One client with its customer and schedule: 4 bytes on the wire and the
// three texts.
struct LockClientList {
    std::string account_num;    // customer.account_num
    std::string company_name;   // the customer's company name
    std::string qvbox_snum;     // qvbox.qvbox_snum
    int64_t lock_sched_id = 0;  // 0 when the client has none
    static const ApiRecordLayout& Layout();
};

// Set (0) or filter (1): 12 bytes on the wire and the four texts.
struct DeleteLockReq {
    std::string reserved_text;  // carried, unused
    std::string account_num;    // 0: the customer; 1: only its records, empty all customers
    std::string qvbox_snum;     // 0: the client, empty the customer as a whole; 1: only its records
    std::string description;    // 0: stored with the new record
    int64_t state = 0;          // 0: 0 released or 1 locked; 1: only records in it, negative any
    int64_t opertime_from = 0;  // 1: made at or after, 0 or less no bound
    int64_t opertime_to = 0;    // 1: made at or before, 0 or less no bound
    static const ApiRecordLayout& Layout();
};
struct DeleteLockResp {
    static const ApiRecordLayout& Layout();
};
// One deletion-lock record: 8 bytes on the wire and the five texts.
struct DeleteLockList {
    std::string reserved_text;  // always empty from the server
    std::string account_num;
    std::string qvbox_snum;     // empty: the record covers the whole customer
    std::string userid;         // the operator whose request made it
    std::string description;
    int64_t opertime = 0;       // when it was made
    int64_t state = 0;          // 0 released, 1 locked (current); 2 released, 3 locked (superseded)
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(LockSchedule_Request_Msg, LockScheduleReq, LockScheduleList, 5080, 1);
QV_DECLARE_MESSAGE(LockSchedule_Response_Msg, LockScheduleResp, LockScheduleList, 5080, 1);
QV_DECLARE_MESSAGE(LockDetail_Request_Msg, LockDetailReq, LockDetailList, 5082, 1);
QV_DECLARE_MESSAGE(LockDetail_Response_Msg, LockDetailResp, LockDetailList, 5082, 1);
QV_DECLARE_MESSAGE(LockPriority_Request_Msg, LockPriorityReq, LockPriorityList, 5084, 1);
QV_DECLARE_MESSAGE(LockPriority_Response_Msg, LockPriorityResp, LockPriorityList, 5084, 1);
QV_DECLARE_MESSAGE(LockClient_Request_Msg, LockClientReq, LockClientList, 5086, 1);
QV_DECLARE_MESSAGE(LockClient_Response_Msg, LockClientResp, LockClientList, 5086, 1);
QV_DECLARE_MESSAGE(DeleteLock_Request_Msg, DeleteLockReq, DeleteLockList, 5164, 3);
QV_DECLARE_MESSAGE(DeleteLock_Response_Msg, DeleteLockResp, DeleteLockList, 5164, 3);
