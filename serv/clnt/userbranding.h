// UserBranding (5464, version 1; operation 0: request header, response
// header and items): the customer's branding package in pieces.  The
// package is looked up for the session's account (brandingpackage.h); a
// failed lookup answers its error and nothing else.  The sent flag is 1
// only when pieces were read: a package exists and its name differs from
// the one the client holds, or the offset is not 0.  No package anywhere,
// or the client's own one at offset 0, answers sent flag 0, no pieces and
// no error.  Any other operation: "QVERR_INVALID_OPERATION".  Answers 0.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnUserBranding(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);
