// Layouts of the lock-schedule and deletion-lock records, and their message
// classes.
#include "ombrixapi/operator/lockschedulemessages.h"

// Fixes the wire order of the lock records' fields and defines their message classes; a record
// listed without fields adds no bytes.
QV_RECORD_FIELDS(LockScheduleReq);
QV_RECORD_FIELDS(LockScheduleResp);
QV_RECORD_FIELDS(LockScheduleList, QV_INT32(lock_sched_id), QV_WSTRING(lock_sched_name));

QV_RECORD_FIELDS(LockDetailReq, QV_INT32(lock_sched_id));
QV_RECORD_FIELDS(LockDetailResp);
// Monday to Friday from 8:00 to 17:30 travels as lock_flag 31 (1 + 2 + 4 + 8 + 16), from_time 480
// and to_time 1050.
QV_RECORD_FIELDS(LockDetailList, QV_INT32(lock_sched_const_id), QV_INT32(lock_flag), QV_INT32(from_time),
                 QV_INT32(to_time));

// The window's id stands only in the header, so one request changes or lists the entries of a
// single window.
QV_RECORD_FIELDS(LockPriorityReq, QV_INT32(lock_sched_const_id));
QV_RECORD_FIELDS(LockPriorityResp);
QV_RECORD_FIELDS(LockPriorityList, QV_INT32(lock_type), QV_INT32(lock_priority));

// A filter id of -1 keeps its sign through the 32-bit field and still means no schedule filter;
// the id comes first here but last in LockClientList.
QV_RECORD_FIELDS(LockClientReq, QV_INT32(lock_sched_id), QV_WSTRING(account_num), QV_WSTRING(qvbox_snum));
QV_RECORD_FIELDS(LockClientResp);
QV_RECORD_FIELDS(LockClientList, QV_WSTRING(account_num), QV_WSTRING(company_name), QV_WSTRING(qvbox_snum),
                 QV_INT32(lock_sched_id));

QV_RECORD_FIELDS(DeleteLockReq, QV_WSTRING(reserved_text), QV_WSTRING(account_num), QV_WSTRING(qvbox_snum),
                 QV_WSTRING(description), QV_INT32(state), QV_INT32(opertime_from), QV_INT32(opertime_to));
QV_RECORD_FIELDS(DeleteLockResp);
// Not the request's order: userid stands before description, and opertime precedes state, where
// DeleteLockReq has state ahead of its two times.
QV_RECORD_FIELDS(DeleteLockList, QV_WSTRING(reserved_text), QV_WSTRING(account_num), QV_WSTRING(qvbox_snum),
                 QV_WSTRING(userid), QV_WSTRING(description), QV_INT32(opertime), QV_INT32(state));

QV_DEFINE_MESSAGE(LockSchedule_Request_Msg);
QV_DEFINE_MESSAGE(LockSchedule_Response_Msg);
QV_DEFINE_MESSAGE(LockDetail_Request_Msg);
QV_DEFINE_MESSAGE(LockDetail_Response_Msg);
QV_DEFINE_MESSAGE(LockPriority_Request_Msg);
QV_DEFINE_MESSAGE(LockPriority_Response_Msg);
QV_DEFINE_MESSAGE(LockClient_Request_Msg);
QV_DEFINE_MESSAGE(LockClient_Response_Msg);
QV_DEFINE_MESSAGE(DeleteLock_Request_Msg);
QV_DEFINE_MESSAGE(DeleteLock_Response_Msg);
