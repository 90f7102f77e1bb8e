// The client's version report, AutoUpgrade (4104, version 1; operation 0:
// the request's header, the response's header and its empty list): the
// upgrade check of upgradecheck.h for the request's platform and version,
// offering silently when the request's report flag is 0; its verdict and
// error go into the response.  Any other operation, or a dispatcher that is
// no client session: "QVERR_INVALID_OPERATION" and nothing else.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnAutoUpgrade(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
