// A monitoring centre's settings and the clients it watches:
// ClientMonitorSettings (5150 version 1, tables monitoring_settings and
// monitoring_clients); and the hardware cookies clients' nodes registered:
// ClientHwCookie (5152 version 1, table qvbox_cluster).
//
// Operator frame (operframe.h): each answers 0, every outcome in the
// response's error.  Rights are the dispatcher's (ClientMonitorSettings the
// account managers', since a centre's identifier is its credential;
// ClientHwCookie the administrator's, the cookies being login
// credentials).  Another operation: "QVERR_INVALID_OPERATION"; a request
// without the parts the operation needs: "QVERR_MISSING_PARAMETER".  A
// failed statement: the database error (0x304) and the end of the request;
// a save is no transaction, the rows written before the failure stay.
//
// An identifier is compared with the centres' in constant time
// (nocrows.h), never logged.  Locks: a save's look-up and insert of a new
// centre run under this file's own mutex (a leaf; only the database's locks
// under it), so two saves never hand out one centre id twice.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0 deletes the header's centre (its client rows stay).
// Operation 1 saves the header: the centre of its identifier, else the
// first of its address, is updated (the identifier too), else a new one is
// added with the next free id; last_sync now.  Then the centre's client
// rows become the request's items, matched by (account id, client id):
// new ones inserted, changed switches updated, rows no item names deleted
// (in that order).  The answer's header carries the centre id.  Operation 2
// reads the header's centre (id 1 or more, else by identifier, else the
// first) with its client rows as items; none: an empty answer.  Operation 3
// lists every centre's id.
int OperOnClientMonitorSettings(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                int nOperation);

// Operation 0: the nodes of the header's client (below 1: of every client)
// with their 32-byte cookies.
int OperOnClientHwCookie(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
