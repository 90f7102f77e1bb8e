// The restore session's file lists when no restore session takes them:
// RestoreReqFiles (114, version 26) and RestoreReqFLR (5460, version 2).  A
// running restore session (CRestoreActivity) is offered them first and
// answers them itself; these handlers only refuse, so that a client that
// sends a list outside a session gets a clear error.  Nothing of the
// request is read; the response carries the error alone.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0 or 1: "QVERR_OPERATION_UNEXPECTED" ("RestoreReqFiles"); any
// other: "QVERR_INVALID_OPERATION".  Always 0.
int SysOnRestoreReqFiles(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
// Every operation: "QVERR_INVALID_OPERATION".  Always 0.
int SysOnRestoreReqFLR(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
