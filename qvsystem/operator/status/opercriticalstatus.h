// The operator's critical-status settings (criticalstatus/ holds the
// manager, g_CriticalStatusManager): the monitored events
// (CriticalStatusErrors, 5422 v4, table critical_status_monitored_event)
// and the activity rules with the watch's three settings
// (CriticalStatusAdminProcess, 5420 v3, table
// critical_status_admin_processes and qv_config -24, -25, -26).
//
// OperOnCriticalStatusErrors:
//   0 add, 1 delete (by id), 2 update (by id) the request's items, one
//   statement each; the first failure answers the database error (0x304)
//   and ends the request, rows written before stay and the manager is not
//   refreshed; otherwise (an empty list too) the manager reloads at once
//   (Refresh, which a cluster's director passes to every node).  Deleting
//   an id that does not exist is no error.
//   3 lists every monitored event (ListCriticalStatusErrors, the manager's
//   own load): needs neither listener nor dispatcher, as the manager calls
//   it with neither.
// OperOnCriticalStatusAdminProcess:
//   0 replaces the activity rules by the request's items in one
//   transaction (a failed statement answers the database error and leaves
//   the old rules), then writes -24, -25 and -26 from the header as audited
//   updates of qv_config (audit table 18, the operator's name), in that
//   order; the first failing one ends the request (the later settings are
//   not written, nothing is reloaded, the new rules stay); after the three,
//   the director reloads the configuration on every node and the manager
//   refreshes.
//   1 the rules as items and the header: the current status (0 also while
//   the watch is off), -24, -25, and -26 as 0/1; a failed query answers
//   the database error and leaves the header at 0.
//   2 clears critical status (the counted errors forgotten) and answers the
//   header as 1 does, without items; not critical, it only answers.
// Any other operation: "QVERR_INVALID_OPERATION".  Rights (the rows): the
// changes and the clear the administrator's, the reads any logged-in
// operator's.  Any thread; no locks of their own (the manager's inside its
// operations).
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnCriticalStatusErrors(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                               Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
int OperOnCriticalStatusAdminProcess(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                     Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                     int nOperation);
