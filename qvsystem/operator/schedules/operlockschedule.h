// The lock schedules (table lock_schedule), their time windows
// (lock_sched_const), the lock types and priorities of each window
// (lock_sched_detail) and which client follows which schedule
// (qvbox.lock_sched_id, NULL: schedule 0): LockSchedule (5080 version 1),
// LockDetail (5082), LockPriority (5084) and LockClient (5086).  The
// director's lock-schedule cache reads the tables.
//
// The bodies follow the operator frame (operframe.h): they answer 0 and
// report in the response's error; the listener is not used.  Rights are
// the dispatcher's (changes a data operator's, the lists any operator's).
// Changes go through the audit manager (g_sAuditManager: table numbers 10
// qvbox, 48 lock_schedule, 49 lock_sched_const, 50 lock_sched_detail) with
// the dispatcher's user; each item is one transaction of its own (a
// schedule with the windows it copies or loses, a window with its lock
// types).  The items of a change are applied in order; the first failure
// ends the loop with its error and the items before it stay.  After every
// change operation, failed or not, the director drops its cached customer
// data and lock schedules (InvalidateInternalCustomerList), so its next
// lock decision reads the tables again.  Database errors: type 0x304.
// Another operation code: "QVERR_INVALID_OPERATION"; without the header or
// items an operation needs: "QVERR_MISSING_PARAMETER".  No state; any
// thread; the audit manager's mutex inside each audited change.
#pragma once

#include <cstdint>
#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class ApiDatabase;
class CApiError;
class CApiServer;

// Whether sName may name schedule nScheduleId (0: a new one): false with
// "QVERR_LOCK_SCHEDULE_DUPLICATE_NAME" ({0} the name) when another schedule
// has it, or with the database error.
bool CheckLockScheduleName(ApiDatabase& database, int64_t nScheduleId, const std::string& sName, CApiError& error);

// Copies every window of schedule 0, with its lock types and priorities, to
// schedule nScheduleId under new window ids (director sequence 24), on the
// caller's connection and transaction, not audited.  False with the error
// at the first failure: "QVERR_LOCK_WINDOW_ID_UNAVAILABLE" when the
// sequence is used up, or the database error.
bool CopyDefaultLockWindows(ApiDatabase& database, int64_t nScheduleId, CApiError& error);

// Operations:
//   0 adds a schedule per item named as the item (its id is not used): the
//     name checked, a new id from director sequence 23 (used up:
//     "QVERR_LOCK_SCHEDULE_ID_UNAVAILABLE"), the row and the copies of
//     schedule 0's windows in one transaction.  The new id is not answered.
//   1 deletes each item's schedule with its windows and their lock types;
//     "QVERR_LOCK_SCHEDULE_IN_USE" ({0} the item's name) while a client is
//     on it.
//   2 renames each item's schedule (its own name passes).
//   3 lists every schedule by id.
int OperOnLockSchedule(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);

// The header names the schedule (0 and 3).  Operations:
//   0 adds each item as a window of the schedule under a new id (director
//     sequence 24; used up: "QVERR_LOCK_WINDOW_ID_UNAVAILABLE"), without
//     lock types; the item's id is not used.
//   1 deletes each item's window with its lock types.
//   2 sets lock_flag, from_time and to_time of each item's window.
//   3 lists the schedule's windows by from_time ascending, to_time
//     descending, id ascending.
// The times are stored as sent, neither their order nor overlaps checked.
int OperOnLockDetail(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);

// The header names the window.  Operations: 0 adds each item's lock type
// with its priority, 1 deletes each item's lock type, 2 sets each item's
// priority, 3 lists the window's entries by priority, then lock type.
int OperOnLockPriority(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);

// Operations:
//   0 puts each item's client (qvbox_snum) on the item's schedule, the id
//     stored as sent (one lock_schedule lacks adds no windows: the client
//     keeps schedule 0's).  The item's account number and company name are
//     not used.
//   1 lists clients with their customer and schedule (0 for NULL) by
//     company name and client number: with a header id of 0 or more the
//     clients of that schedule; with a negative id the header's client, else
//     the header's customer's clients, else every client.
int OperOnLockClient(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
