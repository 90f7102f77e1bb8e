// The customers or clients a scheduled report covers:
// ScheduledReportSelection (5116 version 2, table sched_report_selection,
// several rows per report).  The report-sending run calls the body itself
// with operation 1 and neither listener nor dispatcher; the body uses
// neither.
//
// Operator frame (operframe.h): answers 0, every outcome in the response's
// error.  Rights are the dispatcher's (the replace a data operator's, the
// list any operator's).  Another operation: "QVERR_INVALID_OPERATION"; a
// request without the header (or, for 0, the items): "QVERR_MISSING_PARAMETER";
// neither writes anything.  A failed statement: the database error (0x304).
// No state; any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 1: the header report's rows as the answer's items, in the
// database's order.  Operation 0 replaces the header report's selection:
// its rows are deleted and each request item inserted under the item's own
// report id, all in one transaction, so a failed statement leaves the old
// selection as it was.  When it committed (also with no items: the
// selection is then empty) g_ScheduleManager reloads.
int OperOnScheduledReportSelection(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                   Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                   int nOperation);
