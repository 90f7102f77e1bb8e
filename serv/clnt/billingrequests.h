// The commercial side of a client's service as the client itself may read
// it, and the outage periods the monitoring client reports.
//
// BillingParameters (408, version 5; operation 0): the currency and its
// position (first var_data row; none: empty and 0) in the header, then one
// item per price tier of the client's billing scale (qvbox.billing_scale)
// from the tier set in force now: the billing_options rows of the scale
// whose from_date is the latest not after now, in ascending max_amount, each
// with the scale's invoice method.  A scale whose sets all start later has
// no item.
//
// SLACreditScale (390, version 5; operation 3 with scale id -1): one item
// per qvbox_sla row of the client (the unavailability and disc-and-tape
// pairs; the portable pairs 0), each with the currency; a currency that
// cannot be read is logged and the items carry an empty one.  Operations 0
// to 2, and 3 with any other scale id: "QVERR_CLIENT_NOT_ALLOWED_OPERATION",
// no item.
//
// SystemCalendar (376, version 3): operation 0 lists the service-level
// history rows (slahistory) that lie within the request's period, both ends
// included, and have minutes, by from_date.  Operation 1 is the monitoring
// client's outage report: an empty one succeeds without effect; any other
// is taken only from a session whose account number begins "SLA_" (else
// "QVERR_CLIENT_NOT_ALLOWED_OPERATION"): reports
// run one at a time; each item that starts after the latest stored period
// of the monitor (kSystemCalendarNoSample counting as none) is stored once
// per start, its minutes no more than its period's whole minutes; an item
// that cannot be stored is logged and the report goes on; then the billing
// engine fills the history's minutes (its failure is the answer's error).
//
// Every other operation: "QVERR_INVALID_OPERATION".  Database failures are
// the answer's error (type 0x304) and items appended before stay; the
// handlers always return 0.
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnBillingParameters(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
int SysOnSLACreditScale(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
int SysOnSystemCalendar(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);

// The minutes stored for a reported period: the reported ones, or the
// period's whole minutes when the report claims more.
int64_t ReportedOutageMinutes(int64_t nFrom, int64_t nTo, int64_t nMinutes);
