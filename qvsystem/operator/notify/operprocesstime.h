// The operator's ProcessTime request (374, version 2): a client's
// processing-time records, rows of process_time (the request header's table
// selector 0) or of portable_noscale (any other selector).
//
//   0  refused: "QVERR_OPERATOR_NOT_ALLOWED_OPERATION" (records are opened
//      by the client, not by an operator)
//   1  deletes the row of the header's record id
//   2  marks: portable_noscale, the row of the record id gets the current
//      time as its send time and status 3; process_time, every open row of
//      the header's client (no receive time yet: NULL or 0) gets the current
//      time as its receive time and status 5, rows already received keep
//      theirs
//   3  lists the client's rows in the order the database returns them
//      (portable_noscale: fields 2 and 3 are 0, the dump time is field 4,
//      the send time field 5)
//   other codes: "QVERR_INVALID_OPERATION"
//
// A failed statement is the database error (0x304); always returns 0.  No
// lock of its own; any worker.  Rights are the dispatcher's.
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnProcessTime(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);

// The clock of the marks (seconds since 1970): the system clock unless a
// test sets one; null restores it.
using ProcessTimeClock = int64_t (*)();
void SetProcessTimeClock(ProcessTimeClock pfnNow);
