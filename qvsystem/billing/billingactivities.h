// The billing service's session read-out TovQvBoxActivities (4730, version
// 2), run on the connection's worker (billingserver.h) under the billing
// handler contract: the response's list or its error, result always 0.  It
// reads connection_log and qvbox and lists the activity manager's running
// activities; it writes nothing and takes no lock of its own (the activity
// manager copies its registry under its own).  Records:
// ../../ombrixapi/records/tovsizerecords.h.
#pragma once

#include "process/apiservermanager.h"

// Operation 0: the request's list names session ids; the first is the
// threshold, the others sessions the billing service holds as open.  The
// answer: the sessions of clients in qvbox (joined on qvbox_snum) whose id
// is above the threshold, or that are named and have ended, of those the
// ones not ended or ended after BillingNow() less 31 days (billingsizes.h);
// by rising session id, each id once (the row of its earliest start; id 0
// never).  The named ids are bound as one array parameter.  An empty
// request list: an empty answer, no error.
// Operation 1: one item per activity the server's activity manager has
// registered, in its order: the box id of the client it works for (its
// owner id; for the owner id 100, the id of the client its number names, 0
// for none), the activity id, its start, end 0, the activity type id.  A
// failed look-up of a number: the database error and no items.
// Operation 2: the request's header names a session type and a client
// number; "QVERR_MISSING_PARAMETER" (0x301) when the type is 0 or the number
// empty.  Otherwise every connection_log row of them, newest session first,
// each id once (its earliest start; id 0 never): box 0, session id, start, end, type 0.
// Another operation: "QVERR_INVALID_OPERATION" (0x301).  A query the
// database refuses: its error (0x304) and no items.
int BillingOnTovQvBoxActivities(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                int nOperation);
