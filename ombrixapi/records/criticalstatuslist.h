// The list operation (operation 3) of the CriticalStatusErrors request: the
// rows of table critical_status_monitored_event as items of the response.
// The operator request body and the critical-status manager's load share
// it; it needs no connection.
#pragma once

class CriticalStatusErrors_Response_Msg;

// Appends one item per row of critical_status_monitored_event (database
// id 0 of the process's database manager), in the order the table returns
// them: id, event_no, event_type, event_category, event_text.  A failed
// query leaves the items as they were and puts the database's error in the
// response's error record (the connection's number, -2 without one, its
// text; type 0x304; "QVERR_SYSTEM_DATABASE_UNAVAILABLE" without a database
// manager).  One SELECT; waits like DBManager::GetConnection while no
// pooled connection is usable.  Any thread.
void ListCriticalStatusErrors(CriticalStatusErrors_Response_Msg& response);
