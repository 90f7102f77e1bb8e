// The operator's StoredSize request (406, version 5): the stored size of
// each backup set of one client.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Always 0.  Operation 0: the client is the request's second field (the
// first is not read); one item per backup set of the client as
// GetClientSetSizes (../clients/clientsetsizes.h) gives them, in ascending set
// order: the set's req_id and its data size plus its library size.  A
// client without sets (or an unknown id) answers no items and no error;
// the answer's header stays 0.  When GetClientSetSizes fails its database
// error (0x304) is the answer and nothing is listed.  Another operation:
// "QVERR_INVALID_OPERATION" (0x301).  Rights are the dispatcher's (any
// operator); needs neither listener nor dispatcher.  Any thread.
int OperOnStoredSize(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
