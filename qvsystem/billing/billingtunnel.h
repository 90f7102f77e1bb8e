// Operator requests tunnelled over the billing link in WexMessageMarshaller
// (4780, version 3; records in ombrixapi/records/wexrecords.h, the carried
// body in wexchunks.h).  The billing side names a carried operator message
// (id, version, operation) and sends its request body in chunks; the server
// runs the operator port's own handler for it, with the billing dispatcher
// as the handler's dispatcher, and sends the operator response back the
// same way.
//
// What may be carried (kBillingTunnelRows): 44 operator messages at the
// versions the operator port serves.  Which operation of one passes: the
// one the billing table's direct row of the same (id, version) lists; for
// the six kinds that reach the billing link only here (Version,
// SLACreditScale, BoxSize, ClusterStatus, ClientStatistics, GetQvBox) the
// one the operator table lists, ClusterStatus only the read-outs 2 to 4.
// MessageStatus is answered by the carrier itself: found when the named id
// is one of the 44.  Anything else, a carrier nested in itself included, is
// refused before anything runs.
//
// Runs on the connection's billing worker, one request at a time; takes no
// lock of its own (the handlers keep their own locking).
#pragma once

#include <cstdint>
#include <span>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiMessageTable;
class CApiServer;

// One message the tunnel carries.
struct BillingTunnelRow {
    int32_t nMessageId;
    int32_t nVersion;
    bool bTunnelOnly;   // reaches the billing link only through the tunnel
};
// The 44 rows, in id order.
std::span<const BillingTunnelRow> BillingTunnelRows();

// The WexMessageMarshaller body over the billing table (BillingMessages())
// and the operator table (OperatorMessages()).  Always 0; every outcome is
// in the response.  In order, each ending the request with its error (type
// 0x301) and neither data_size nor chunks:
//   - an operation other than 0: "QVERR_INVALID_OPERATION";
//   - the GUI's client_version, or the lowest billing GUI version of the
//     version table, not four numbers: "QVERR_FAILED_PARSE_VERSION" with
//     " (Billing GUI)" or " (min. Billing GUI)" appended;
//   - the GUI older than that lowest version (numbers compared as signed
//     numbers, first to fourth): "QVERR_BILLING_GUI_LOW_VERSION" (the
//     server's version, the lowest, the GUI's);
//   - a carried id not carried, a version other than the row's, an
//     operation that does not pass (above), or no handler:
//     "QVERR_OPER_GET_FAILED" (id, version, operation);
//   - a body that does not fit its chunks (wexchunks.h).
// Otherwise the handler runs with the carried operation and its response
// is packed, its error becoming the carrier's; a response that cannot be
// packed is answered "QVERR_TUNNEL_RESPONSE_BROKEN".  An exception of the
// handler passes to the caller (the worker answers it); the carried
// messages are freed on every way out.
int BillingOnWexMessageMarshaller(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                  Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                  int nOperation);

// The same over other tables: direct (the billing rows whose operations
// open the carried kinds) and handlers (the rows that make the carried
// messages and hold their handlers).  For tests.
int BillingTunnelRequest(const CApiMessageTable& direct, const CApiMessageTable& handlers, CApiServer* pListener,
                         Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
