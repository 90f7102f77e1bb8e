// Whether an operator request that came over a cluster link may run here:
// only on a joined leaf, and only from its link to its director, which
// checked the operator's login and rights before it forwarded the request.
#pragma once

class Api_Server_Manager;
class CApiError;

// True when pDispatcher serves this node's link to its director and this
// node is a joined leaf; else false with "QVERR_N1_INVALID_REQUEST_NOT_DIRECTOR"
// (0x301).
bool AcceptForwardedRequest(Api_Server_Manager* pDispatcher, CApiError& error);
