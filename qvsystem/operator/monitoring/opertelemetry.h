// The outside telemetry servers and the clients' keys for them:
// TelemetryServerSettings (5510 version 1, table telemetry_server_settings)
// and TelemetryKeys (5520 version 1, table telemetry_keys).  The client
// fetches its own keys with TelemetryServerInfo (serv/clnt/telemetryinfo.h).
//
// Operator frame (operframe.h): each answers 0, every outcome in the
// response's error.  Rights are the dispatcher's (the changes the
// administrator's, the lists any operator's).  Another operation:
// "QVERR_INVALID_OPERATION"; a request without the parts the operation needs:
// "QVERR_MISSING_PARAMETER".  A failed statement: the database error (0x304)
// and the end of the request; the items saved before it stay.
//
// Keys are stored only in the stored-secret form ("aes-256-cbc$" and hex)
// and never leave the server through these requests: an operator's list
// carries them empty.  They are never logged; plain copies are wiped.  No
// locks; any thread.
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The seconds since 1970 the server saves stamp and the 3-day clean-up
// measures from; null restores the system clock.  For tests; not to be
// changed while requests run.
using TelemetryClock = int64_t (*)();
void SetTelemetryClock(TelemetryClock pfnNow);

// Operation 0 deletes the header's server (its keys stay).  Operation 1
// adds or updates each item by its identifier, stamped now, then deletes
// every server a save has not named for 3 days (259,200 s); a failed item
// skips that clean-up.  Operation 2 lists the header's server (id 1 or
// more), else the one of its identifier (not empty), else every server.
int OperOnTelemetryServerSettings(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                  Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                  int nOperation);

// Operation 0 deletes the key of the header's identifier and client
// number (none: nothing, no error).  Operation 1 saves each item: the key
// of that server and client is updated, or added (an identifier no server
// has, or a client number no client has, is stored as id 0: such a key
// reaches no client); an empty key text keeps the stored one.
// Operation 2 lists the keys of the header's identifier and client number
// (each when not empty), the key texts empty.
int OperOnTelemetryKeys(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
