// The operators' list of service-level events (SLAEvent): the rows of
// sla_event within a window and the events worked out from the state of
// the system when the request is handled.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"

class CApiServer;
class Api_Server_Manager;

// Operation 1 lists the events of the window that ends one second before
// now (the request's to-time is replaced) and begins at the request's
// from-time, raised to no earlier than 92 days and a second before now.
// Another operation: "QVERR_INVALID_OPERATION", nothing listed.  Always 0.
// Rights are the dispatcher's (any logged-in operator).
int OperOnSLAEvent(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);

// Fills the response's items from the request's window (both ends
// included), in this order:
// - thresholds: 30 days for type 105, a margin of 10 below 100 for 108 and
//   5 for 109, each replaced by a request item of its type (value
//   truncated towards zero); other items are ignored;
// - the recorded rows of sla_event, value 0; stored types up to 99 are
//   translated (1 101, 9 112, 10 103, 12 113, 13 104, 15 114, others kept);
// - 102: finished media requests (cdrequests state 2) of the window;
// - 108: each node's latest load summary of the window whose memory load
//   is above 100 minus the margin (the node's host as cluster name when
//   this node is clustered);
// - 109: the storage locations' used percentage when above 100 minus the
//   margin; 110 when the storage's mount check fails (both at the to-time);
// - 105: clients not deleted (status 3) whose service ends no later than
//   the end of the day that lies the threshold's days after now: the whole
//   days from the start of the to-time's day to the end of the service's
//   last day, never below 0;
// - 122: status 1 while the server is in critical status.
// A query that cannot run ends the list with the database error (0x304);
// the items before it stay.  Called by OperOnSLAEvent only.
void CollectSLAEvents(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse);

// The clock of the window and of the computed events (null: the system
// clock); returns the one before.  Tests.
using SLAEventClock = int64_t (*)();
SLAEventClock SetSLAEventClock(SLAEventClock pfnNow);
