// The operator's OperatorCD (338 v4): a media order (a cdrequests row) for
// a backup set, made in the operator's name.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Always 0.  Operation 0: takes the set's persistent lock of type 2 (the
// director's error, such as "ACCESS_DENIED_LOCKED_ERR", when it cannot),
// reads the set's name from its directory description, the client's
// numbers (qvbox) and the medium's prices (cdspecs; 0 without a row), then
// inserts the order (state 0, sequence 9's id, received now, audited as
// table 25 in the login's name) and starts the media restore activity in
// its operator form.  Any failure after the lock releases it, so a failed
// order leaves neither row nor lock; on success the lock stays with the
// order until its removal.  Another operation: "QVERR_INVALID_OPERATION".
// Rights are the dispatcher's (data operators).  The connection's worker.
int OperOnOperatorCD(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
