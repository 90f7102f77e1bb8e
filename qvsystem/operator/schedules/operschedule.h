// The operators' schedules of background work: Schedule (4286 version 4),
// rows of schedule_details with the last start of schedule_status (and, for
// the standby-restore schedules of type 11, the client and set of
// scheduled_validation).  The schedule manager (system/schedule/) reads the
// rows; every change that applied all its items asks it to reload.
//
// The body follows the operator frame (operframe.h): it answers 0 and
// reports in the response's error; the listener is not used; the user of
// the audit rows (g_sAuditManager, table 34 schedule_details) is the
// dispatcher's logged-in user (empty without one).  Rights are the
// dispatcher's (changes a data operator's, the list any operator's).  No
// state; any thread; the audit manager's mutex inside each audited change.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operations:
//   0 adds each request item (fields schedule_type to allow_speed_control)
//     by an audited insert; a key that exists fails with the database's
//     error.
//   1 deletes the schedule of each item's type and detail id (audited; a
//     schedule that does not exist deletes nothing and is no error) with its
//     schedule_status row.
//   2 sets category to allow_speed_control of the schedule of each item's
//     type and detail id (audited); for type 11 its last start becomes 0, so
//     that it counts as never started.
//   3 lists as the header selects: type 11 each type-11 schedule with its
//     client and set (box_id, req_id); type 0 every schedule but those of
//     type 11; another type its schedules, or with a detail id only the one
//     of that detail that has a schedule_status row.  last_start_time is 0
//     where the schedule has no status row.
// Items of 0 to 2 are applied in order, each in one transaction of its own
// (the schedule's row, its audit row and its status row together); the
// first failure ends the loop with its error, the items before it stay, and
// the schedule manager is not asked to reload.  When every item applied (no
// items too) the manager's reload flag is set.  A failed list: the database
// error.  Another operation code: "QVERR_INVALID_OPERATION"; without the
// request's header or items: "QVERR_MISSING_PARAMETER".
int OperOnSchedule(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);
