// LoginCookie (4318, version 1; operation 0): data that the client's next
// accepting LoginW hands to the director's login check (loginw.h).  A block
// shorter than kMaxLoginCookieSize bytes replaces the session's earlier one
// (whose bytes are cleared); a longer one is refused with
// "QVERR_INVALID_BUFFER_SIZE" and its length, and the earlier one stays.
// Any other operation: "QVERR_INVALID_OPERATION".  The data is never
// logged.
#pragma once

#include <cstddef>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

inline constexpr size_t kMaxLoginCookieSize = 16536;

// The handler (the dispatch contract of process/apiservermanager.h; always 0).
int SysOnLoginCookie(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
