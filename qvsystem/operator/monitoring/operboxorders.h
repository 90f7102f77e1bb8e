// A monitoring centre's remote-wipe orders (BoxRemoteWipe, 5438 version 5,
// table client_remote_wipe) and device-lock orders (BoxDeviceLock, 5440
// version 2, table client_lock_config), operator port.  The centre, named
// by header field 1 (its GUID), hands over its whole set of orders
// (operation 1) and reads the rows whose status changed since a time (2).
//
// Operation 1 first checks every item (for wipes only those with a
// command): one for a client the centre does not watch
// (nocrows::CWatchedClients) refuses the request with
// "QVERR_NOC_NOT_WATCHED" and nothing is written.  Then each item updates
// the centre's row of its client or inserts one, and the centre's rows no
// item updated are deleted.  A key named again later in the
// request updates the row its first item wrote: one row per key.  A wipe's stored status and its date change
// only for a later status date; a lock's status stays the client's.  A
// failed statement ends the request with the database error (0x304): rows
// written before it stay, nothing is deleted.
//
// Passwords: stored in the stored-secret form (nocrows::StoredPassword); an
// empty one keeps the stored password of an existing row; operation 2
// answers them empty (the clients' side hands the plain password to the
// device itself).  They are never logged.
// A GUID that names no centre: nothing is read or written, no error.
// Other codes: "QVERR_INVALID_OPERATION".  No audit rows.  Rights are the
// dispatcher's (account managers).  No locks of their own.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

namespace operboxorders {
constexpr int kStoreOrders = 1;
constexpr int kListChanges = 2;
}  // namespace operboxorders

int OperOnBoxRemoteWipe(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
int OperOnBoxDeviceLock(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
