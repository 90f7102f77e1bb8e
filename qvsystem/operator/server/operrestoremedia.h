// The operator's RestoreMedia request (358, version 5): the removable-media
// kinds the server knows, for the media-order views.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Always 0.  Operation 0 lists every row of cdspecs as one item (the media
// name cut to the item's field at a character boundary, its type); an empty
// table answers no items and no error.  The request's field is not read.
// Another operation: "QVERR_INVALID_OPERATION" (0x301); a failed query: the
// database error (0x304), nothing listed.  Rights are the dispatcher's (any
// operator); needs neither listener nor dispatcher.  Any thread.
int OperOnRestoreMedia(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
