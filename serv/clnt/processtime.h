// ProcessTime (374, version 2): a client's disaster-restore requests, for
// which its data goes onto a portable system delivered to it.  Requests that
// earn SLA credits are rows of process_time, the others of portable_noscale
// (the request header's table flag, non-zero for the latter).  Rows are
// always the session's client's: an id of another client is not found.
//
// Operation 0 opens a process_time row (id from director sequence 11): the
// first item's request time, or now without an item; status 0, or 1 with
// time1 = now when the client has a restore path (disaster_restore_path).
// Operation 1 deletes the row of the header's id.  Operation 3 lists the
// client's rows (portable_noscale: dump time as time3, send time as receive
// time).  Operation 2 with the flag marks the portable_noscale row sent
// (now, status 3); without it the first item (none: nothing happens) names
// the row and either records the start of delivery (time2; the row must be
// past status 1: "RODOZIRIZ_NO_REQUEST_ERR") or confirms the receipt (a
// receive time above 0; the row must be past status 3:
// "RODOZIRIZ_QVSYSTEM_DUMPING_ERR").  A time2 that is not above 0, or a
// receive time after now, is refused with "QVERR_FAILED_UPDATE_DR_TIME";
// refusals change nothing.
//
// A receipt is stored by one conditional move from status 4 to 5, so a
// request is received, and credited, once: a repeated or concurrent
// confirmation of a received request changes nothing and answers success.
// When the move changed the row and the client's tools word has bit 1, the
// SLA credit of the client's credit scale (qvbox.credit_scale) is granted:
// the scale's flat portable price when processing (time1 - request_time)
// took more whole minutes than its portable time in hours, and its second
// portable price when delivery (receive time - the later of time2 and time3)
// took more than its second portable time; a sum above 0 becomes one charge
// (charge item 161, director sequence 12) through the audited insert under
// the login name, and the answer carries the notice of the credit (type
// 0x101; the delivery notice when both are due).  A charge item that does
// not exist writes no charge but still gives the notice.
//
// Other operations: "QVERR_INVALID_OPERATION".  Database failures are the
// answer's error (type 0x304); the handler always returns 0.
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnProcessTime(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);

// The credits a received request earns under a scale: processing and
// delivery, each the flat price when its time (seconds), in whole minutes,
// is above the scale's limit (whole hours, only when above 0).
struct DisasterRestoreCredit {
    double dProcessing = 0;
    double dDelivery = 0;
};
struct DisasterRestoreTimes {
    int64_t nRequest = 0;
    int64_t nTime1 = 0;
    int64_t nTime2 = 0;
    int64_t nTime3 = 0;
    int64_t nReceive = 0;
};
struct DisasterRestoreScale {
    int64_t nHours = 0;
    double dPrice = 0;
    int64_t nHours2 = 0;
    double dPrice2 = 0;
};
DisasterRestoreCredit ComputeDisasterRestoreCredit(const DisasterRestoreTimes& times,
                                                   const DisasterRestoreScale& scale);
