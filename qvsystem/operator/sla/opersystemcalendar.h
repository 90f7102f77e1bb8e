// The service-level accounting of the server as operators see it: the
// registered SLA monitor (SLAConfiguration, 394 version 2; its name and
// address in var_data) and the SLA calendar (SystemCalendar, 376 version 3:
// the intervals of slahistory, and the monitor's intervals imported into
// sla_monitor_history).  The server's own intervals are those of client
// "System".
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Always 0; every outcome is in the response's error.
//   0  clears the monitor: mon_name and mon_ip of every var_data row become
//      empty texts through an audited update (audit table 15, as the
//      operator; a row already empty writes no audit row)
//   1  the first var_data row as the one item: the monitor's name (mon_name
//      without its four-character prefix; empty when mon_name has no more
//      than the prefix) and address; no row answers no item
// Another operation: "QVERR_INVALID_OPERATION".  A failed statement: the
// database error (0x304).  Rights are the dispatcher's.
int OperOnSLAConfiguration(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);

// Always 0; every outcome is in the response's error.
//   0  lists, by from_date, the distinct slahistory intervals with minutes
//      that start or end within the header's period (both ends included)
//      and are the server's own (client "System") or count SSP errors
//   1  imports the request's items as the monitor's intervals (client
//      "SLA_Monitor"): each item that starts after the latest imported
//      start read before the import (a stored 0x4A4D4120 counting as none)
//      is inserted, its minutes no more than the interval's whole minutes;
//      an insert that fails is logged and the next item follows.  Then the
//      minutes of slahistory are brought up to date from the imported
//      intervals (RecalcSLAHistoryMinutes; its failure is the error).  No
//      items: nothing happens.  Imports run one at a time.
// Another operation: "QVERR_INVALID_OPERATION".  A failed listing or a
// failed read of the latest start: the database error (0x304), nothing
// inserted.  Rights are the dispatcher's.
int OperOnSystemCalendar(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
