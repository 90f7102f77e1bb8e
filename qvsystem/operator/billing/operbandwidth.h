// The operators' bandwidth limits and weekly throttle schedules: Bandwidth
// (428 version 4, table bandwidth: per customer and client a limit and a
// schedule id for each direction), BandwidthSchedule (4656 version 1, table
// bandwidth_schedule) and BandwidthScheduleDetails (4658 version 1, a
// schedule with its entries of bandwidth_schedule_details).  The bandwidth
// manager reads the rows; zek_server and qvsys_group_bandwidth refer to
// schedules too.
//
// Each body follows the operator frame (operframe.h): it answers 0 and
// reports in the response's error; the listener is not used; the user of
// the audit rows (g_sAuditManager; tables 22 bandwidth, 45
// bandwidth_schedule, 46 bandwidth_schedule_details) is the dispatcher's
// logged-in user, and nothing else of the caller is read, so the billing
// link calls the same bodies with its own dispatcher.  Rights are the
// dispatcher's (changes account managers and data operators, reads any
// operator).  An operation code the body does not serve:
// "QVERR_INVALID_OPERATION"; a request without the header or items the
// operation reads: "QVERR_MISSING_PARAMETER"; neither writes anything.  A
// failed query: the database error (0x304), the operation ends.  No state;
// any thread.  Each audited change holds the audit manager's mutex; the
// store and the delete of a schedule hold the schedules' own mutex around
// it (that one first), so two stores of one schedule never mix.
#pragma once

#include <cstdint>
#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class ApiDatabase;
class CApiError;
class CApiServer;

// Operation 1 lists every bandwidth row; 2 reads the row of the header's
// customer and client (exactly one item: the row, or the two ids with
// limits and schedules 0); 0 stores each request item in order: an audited
// update of the existing row of its customer and client, else an audited
// insert (schedule ids as given, not checked).  The first failure ends the
// loop with its error: the items before it stay stored.
int OperOnBandwidth(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);

// Operation 1 lists every schedule by name (header id below 1) or the one
// of the header's id.  Operation 0 deletes the header's schedule: an id
// below 1 is "QVERR_BANDWIDTH_SCHEDULE_INVALID_ID"; a schedule that a
// bandwidth row (either direction), an active zek_server row (zekactive =
// 1) or a qvsys_group_bandwidth row uses is
// "QVERR_BANDWIDTH_SCHEDULE_IN_USE" and nothing is deleted; else the
// audited delete of its bandwidth_schedule row (its entries stay), and the
// answer lists it (an empty list).
int OperOnBandwidthSchedule(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                            Abstract_Api_Structure* pResponse, int nOperation);

// Operation 1 reads the header's schedule into the answer's header (id and
// name) and its entries into the items; an id of 0 or below, or one without
// a row, answers an empty response without an error.  Operation 0 stores:
// header id below 1 adds a schedule of the header's name (the answer's
// header gets its new id, which the database gives), another id renames
// that schedule (one without a row: "QVERR_BANDWIDTH_SCHEDULE_INVALID_ID",
// nothing written); then its entries are replaced by the request's items, as
// given (an empty list leaves none).  A name another schedule has:
// "QVERR_DUPLICATE_BANDWIDTHSCHEDULENAME", nothing written.  Each change
// takes effect by itself: a failure ends the store and leaves what was
// written before it (a new schedule, its name, the entries before the
// failed one).
int OperOnBandwidthScheduleDetails(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                   Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                   int nOperation);

// Whether no schedule other than nScheduleId (below 1: a schedule not yet
// made, so any schedule of the name counts) has the name, compared
// exactly.  False with "QVERR_DUPLICATE_BANDWIDTHSCHEDULENAME" (0x301) in
// error, or with the database error when the query fails.
bool CheckBandwidthScheduleName(ApiDatabase& database, int64_t nScheduleId, const std::string& sName,
                                CApiError& error);
