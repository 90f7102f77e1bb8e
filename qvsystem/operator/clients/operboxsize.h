// The client size request BoxSize (396 version 6): the size figures of
// table qvbox_size for one client or every client.  The billing link calls
// the body with its own dispatcher.
//
// Operation 0 (request header: the client id, 0 or less for every client,
// and the library flag): the director first writes the sizes it accounts
// (UpdateBackupSize), then one item per qvbox_size row in the order the
// database gives them: protected, stored and library sizes, their averages
// and maxima, the native and the archiving server's figures; field 3 is -1,
// fields 2, 7, 8 and 9 are 0; with the library flag the stored size is
// qv_size + lib_size.  A client without a row gives no item and no error.
// Any other operation: "QVERR_INVALID_OPERATION", before the director is
// asked.  A failed query: the database error, no item.
//
// Rights: every logged-in operator.  Reads only; no lock of its own.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnBoxSize(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation);
