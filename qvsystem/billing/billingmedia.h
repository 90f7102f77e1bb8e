// The billing service's media requests: the produced media orders
// (TovCDRequests) and the media kinds with their prices (TovMedia), run on
// the connection's worker (billingserver.h).  The billing handler contract:
// the response or its error is filled, the result is always 0.  No lock of
// their own.  Records: ../../ombrixapi/records/tovreferencerecords.h.
#pragma once

#include <cstdint>
#include <string>

#include "process/apiservermanager.h"

// A media order's time text "month/day/year hour:minute:second" as the
// local zone's standard time (daylight saving never applied, also on a
// summer day), seconds since 1970; 0 for an empty text, one of another form or out-of-range numbers
// (such as the "00/00/0000 00:00:00" of an order not yet produced).
int64_t MediaOrderTime(const std::string& sText);

// TovCDRequests (4740, version 4), operation 0: every cdrequests_history
// row after the header's last_id, in ascending id, whose backup set
// (boxid, setid) and client still exist, without a row limit; the time
// texts through MediaOrderTime, mailing, telephone and person cut to their
// buffers.  A failed query: the database error (0x304), no items.  Another
// operation: "QVERR_INVALID_OPERATION" (0x301).
int BillingOnTovCDRequests(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);

// TovMedia (4742, version 1).
// Operation 1: every cdspecs row as an item.
// Operation 0: for each request item in order, unitprice and fixedprice of
// the cdspecs row of its media name set to the item's prices (each as a
// decimal with six digits after the point: 1.2345678 is stored 1.234568); a name without a row changes nothing.  The first
// update that fails: the database error (0x304); the earlier updates stay.
// Another operation: "QVERR_INVALID_OPERATION" (0x301).
int BillingOnTovMedia(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);
