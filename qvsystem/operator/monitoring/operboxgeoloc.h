// A monitoring centre's location tracing (BoxGeoLocInfo, 5436 version 4,
// operator port): the centre, named by header field 1 (its GUID), replaces
// its whole tracing configuration (operation 1: per client in
// client_geo_location, per account and its default in client_trace_config),
// lists the locations its clients reported since a time (2) and switches
// its tracing off (3).
//
// Operation 1 first checks every item: one for a client or an account the
// centre does not watch (nocrows::CWatchedClients; the default item, client
// and account 0, names none) refuses the request with
// "QVERR_NOC_NOT_WATCHED" and nothing is written.  Then each item updates
// the centre's row of its client (or account) or inserts one, and the
// centre's rows no item named are deleted.  A key named again later in the
// request updates the row its first item wrote: one row per key.  A failed statement ends the
// request with the database error (0x304): rows written before it stay,
// nothing is deleted.
// A GUID that names no centre: nothing is read or written, no error.
// Other codes: "QVERR_INVALID_OPERATION".  No audit rows.  Rights are the
// dispatcher's (account managers).  No locks of its own.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

namespace operboxgeoloc {
constexpr int kSetTracing = 1;
constexpr int kListLocations = 2;
constexpr int kClearTracing = 3;
}  // namespace operboxgeoloc

int OperOnBoxGeoLocInfo(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
