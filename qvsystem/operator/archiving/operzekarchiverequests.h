// The stored archive requests of the operators: ZekArchiveRequests (4296
// version 2) over table archive_request (activity/archiving/archiverequests.h
// keeps the requests themselves).
//
//   0  deletes the requests of the items (field 1, the archive id), in
//      order, as the dispatcher's logged-in user (DeleteArchiveRequest:
//      audited, refused while an activity works on the request); the first
//      failure ends the operation with its error, the requests deleted
//      before stay deleted.
//   1  lists the requests, with the header's filters: the account number
//      and the client number contain the filter's text (its "%", "_" and
//      "\" only themselves; empty: any), the request time lies at or after
//      field 3 and at or before field 4 (0: no bound).  Field 12 of an item
//      is the backup set's name from its folder's description; empty when
//      that cannot be read.  A failed query: the database error (0x304).
//   2  starts the requests of the items again (field 1, the label of field
//      7 and the option bits of field 8): CreateZekArchivingActivityForRequest,
//      then the activity manager's start; the first failure ends the
//      operation with its error, activities started before keep running.
//   any other: "QVERR_INVALID_OPERATION".
//
// Follows the operator frame (operframe.h): answers 0, reports in the
// response's error; the listener is not used.  Rights are the
// dispatcher's.  No state; the connection's worker thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnZekArchiveRequests(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                             Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
