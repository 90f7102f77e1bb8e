// A client's shared library files and its orders of restores on removable
// media; only ever the session's client's rows.
//
// PubFile (362, version 1; operation 0, on the session's asynchronous
// worker): every lib_files row of the client whose library file (with its
// public_files row) two or more of the client's rows reference, with that
// count, by library file and path.
//
// CDRstRequest (334, version 9): operation 1 lists the client's cdrequests
// rows (only those of the set when the header's id is above 0), by id; an
// order without a contact person goes out with state 0.  Operation 2 sets
// the order's person, mailing address and telephone from the header.
// Operation 0 cancels the order of the header's id: state -3, then its row
// is deleted through the audited delete (table 25, the login name as user)
// and, once deleted, the set's media-order lock (persistent type 2) is
// released; an id the client has no order of changes nothing and answers
// success.  A failed delete keeps the lock.
//
// Other operations: "QVERR_INVALID_OPERATION".  Database failures are the
// answer's error (type 0x304); the handlers always return 0.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnPubFile(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation);
int SysOnCDRstRequest(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);
