// The requests with which a backup client serves the orders of the
// monitoring centres that watch it (their rows are written by the operator
// side): its location and tracing (BoxGeoLocInfo, 5436, version 4), a
// remote-wipe order and its progress (BoxRemoteWipe, 5438, version 5), a
// device-lock order and its status (BoxDeviceLock, 5440, version 2).  The
// operations the centres use over the operator protocol are refused here
// with "QVERR_INVALID_OPERATION".  All answer 0; database failures answer
// the database's error (type 0x304).
//
// Tracing of a client for a centre (DeviceTraceSetting): flags 2 and
// interval 30 to start with; the client's client_geo_location row, then
// (while flag 2, "ask the next level", is set) the account's
// client_trace_config row, then the centre's default row (no account)
// replace both values.  Flag 1 traces the device.
//
// BoxGeoLocInfo 0: the first item's location is stored for each known
// centre that traces the client (its row inserted with the setting's flags
// masked with 2 and its interval, or its location columns updated); no item
// or no centre stores nothing.  A centre whose setting cannot be read is
// skipped with its error in the response.  4: one item with the OR of the
// centres' flags and the smallest interval (30 when none).
//
// BoxRemoteWipe 3: exactly one item, built from every order row of the
// client (the last row read gives the request fields; flags and command are
// the OR over the rows with wipe flag 1); the password decoded.  0: the
// first item's status, error count and end time go to the client's order
// rows with the time; a report of status 4 while the stored status is not
// 4 and the command has bit 4 suspends the client (qvbox status 2, audited
// as "remote-wipe", the customer list invalidated and the operators told).
//
// BoxDeviceLock 3: the first row with a lock order, its password decoded;
// none: no item.  0: the first item's status goes to the client's rows.
//
// Reports without items store nothing and are no error.  The wipe and lock
// passwords are decoded from the stored-secrets coder's form (a value
// without its prefix is sent as it is), travel only in the answer and are
// never logged.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Abstract_Api_Structure;
class Api_Server_Manager;
class ApiPreparedStatement;
class CApiError;
class CApiServer;

int SysOnBoxGeoLocInfo(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
int SysOnBoxRemoteWipe(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
int SysOnBoxDeviceLock(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);

// The tracing of one client for one centre.
struct DeviceTraceSetting {
    int64_t nFlags = 2;
    int64_t nInterval = 30;
};
bool GetTraceConfig(int64_t nNocId, int64_t nAccountId, int64_t nClientId, DeviceTraceSetting& setting,
                            CApiError& error);

// A stored secret's plain text: decoded when it carries the coder's prefix,
// else as it is.  False with the coder's error.
bool PlainStoredSecret(const std::string& sStored, std::string& sPlain, CApiError& error);

// The audited update the wipe's suspension is written with (the audit
// manager lives in the server program, which installs it at start-up; tests
// install the same).  Updates the rows of table nTable that match the
// condition (its SQL text and parameters), each pair setting column .first
// to parameter .second, under the audit user sUser.  Without one the
// suspension is refused ("QVERR_AUDIT_INVALID_REQUEST").
using ClientAuditedUpdateFn = bool (*)(CApiError& error, const std::string& sUser,
                                       const ApiPreparedStatement& condition, int nTable,
                                       const std::vector<std::pair<std::string, std::string>>& assignments);
void SetClientAuditedUpdate(ClientAuditedUpdateFn pfnUpdate);
ClientAuditedUpdateFn ClientAuditedUpdate();
// The audit table number of qvbox.
constexpr int kAuditTableQvbox = 10;
