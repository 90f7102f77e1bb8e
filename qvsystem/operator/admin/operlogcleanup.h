// The operator's DeleteSystemLogs request (346 version 4): the log clean-up
// activity started with the request's tasks.  Administrators only (the
// dispatcher's row).
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0: first an event_log row (information) names the operator and
// every (table code:months) item; then the clean-up activity is started
// (StartDeleteSystemLogsOnRequest, system/scheduled/maintenancestarts.h),
// archiving under the backup root, with one task per item in order (months
// 0 or less: skipped by the activity; an empty list: an activity that ends
// at once).  A refusal (another clean-up runs, the director refuses) is the
// answer's error and hands over no task.  The answer does not wait for the
// work.  Another operation: "QVERR_INVALID_OPERATION".  Returns 0.
int OperOnDeleteSystemLogs(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
