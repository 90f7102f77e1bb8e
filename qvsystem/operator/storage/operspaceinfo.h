// The operator's SpaceInfo (4240 v1; the billing link calls it too): one
// client's stored size (the director's size table; 0 for a client it does
// not know), the deleted-data directory ("Del Root", CQvConfig::
// GetDeleteRoot, made when missing), the available and total bytes of its
// file system, and the free-space levels (settings 23, 24, 25).
// Operation 0 only, else "QVERR_INVALID_OPERATION".  When the file system
// cannot be read, its system error (with the path) is the answer's error,
// the two space fields read 1.0 and the others are filled; the header goes
// with the error's number and type word (its text does not travel beside a
// body).  Any logged-in
// operator (the row).  Needs neither listener nor dispatcher; the
// director's size-table lock inside GetBoxSize, none of its own.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnSpaceInfo(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);
