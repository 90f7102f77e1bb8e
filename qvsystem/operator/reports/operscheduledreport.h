// The scheduled report definitions: ScheduledReport (4332 version 2, table
// scheduled_report, audit table 38).  The report run reads the rows when a
// definition's schedule (schedule_type, detail_id) fires.
//
// The body follows the operator frame (operframe.h): it answers 0 and
// reports in the response's error; the listener is not used, the
// dispatcher only for the operator's name on the audit rows.  Rights are
// the dispatcher's (changes a data operator's, the list any operator's).
// An operation the body does not serve: "QVERR_INVALID_OPERATION"; a
// request without the items or header the operation reads:
// "QVERR_MISSING_PARAMETER"; neither writes anything.  A failed statement:
// the database error (0x304), the operation ends there.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0 adds the request's items in order under g_InsertMutex
// (insertmutex.h): the first gets max(id) + 1 (1 for an empty table), each
// next one more; each is an audited insert and, once stored, goes with its
// id into the answer's items.  The first failed insert ends the loop: the
// items before it stay, with their ids in the answer.  1 deletes the rows
// of the items' ids, 2 updates them (every column but id); the first
// failure ends the loop.  3 lists the rows, filtered by the header (kind
// above 0, schedule above 0, either or both), in the database's order.
// A change that applied every item (also none) makes g_ScheduleManager
// reload; the list never does.
int OperOnScheduledReport(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);
