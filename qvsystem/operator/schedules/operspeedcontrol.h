// The speed windows of the operators' schedules: SpeedControl (4288
// version 1), rows of speed_control, the time windows in which a schedule
// that allows it runs at a reduced speed.  The schedule manager
// (system/schedule/) reads the rows; every change that applied all its
// items asks it to reload.
//
// The body follows the operator frame (operframe.h) as Schedule's does
// (operschedule.h): audit table 35 speed_control under the dispatcher's
// logged-in user; rights are the dispatcher's (changes a data operator's,
// the list any operator's).  No state; any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operations:
//   0 adds each request item (fields schedule_type to speed; idx_id is given
//     by the database) by an audited insert.
//   1 deletes, audited, the window idx_id of each item, or with idx_id 0
//     every window of the item's schedule (type and detail id).
//   2 sets start_time, end_time and speed of window idx_id (audited).
//   3 lists: header type 0 every window by type, detail id and start; a
//     type with detail id 0 the type's windows by detail id and start; a
//     type and a detail id that schedule's windows by start.
// Items of 0 to 2 are applied in order, each by one audited statement (one
// transaction); the first failure ends the loop with its error, the items
// before it stay, and the schedule manager is not asked to reload.  When
// every item applied (no items too) the manager's reload flag is set.  A
// failed list: the database error.  Another operation code:
// "QVERR_INVALID_OPERATION"; without the request's header or items:
// "QVERR_MISSING_PARAMETER".
int OperOnSpeedControl(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
