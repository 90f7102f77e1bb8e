// The backup sets a system-validation schedule entry validates, and the
// choices a console picks them from: ScheduleValidation (5114 version 1,
// table scheduled_validation), ScheduleClient (5110 version 1) and
// ScheduleSet (5112 version 2).
//
// Operator frame (operframe.h): each answers 0, every outcome in the
// response's error.  Rights are the dispatcher's (ScheduleValidation's
// changes a data operator's, the lists any operator's).  Another operation:
// "QVERR_INVALID_OPERATION"; a request without the parts the operation needs:
// "QVERR_MISSING_PARAMETER"; neither touches the database.  A failed
// statement: the database error (0x304); a list keeps the items gathered
// before it.  No state; any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0 inserts each request item under the header's detail id, in
// order; the first failing insert ends it, the rows before it stay.
// Operation 1 deletes the detail's rows.  Operation 2 replaces them: the
// delete and the inserts in one transaction, so a failure keeps the old
// selection.  Operation 3 lists the detail's rows (client id, set id).
int OperOnScheduleValidation(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                             Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
// Operation 0: every client with its customer, by company name and client
// number; the key flag 1 when the client's escrowed key type is 1 to 8.
int OperOnScheduleClient(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
// Operation 0: the active sets (active = 1) of the header's client by set
// type and name, or with a client id below 1 of every client, by client
// first.
int OperOnScheduleSet(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);
