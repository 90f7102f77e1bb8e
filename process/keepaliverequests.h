// The keep-alive requests of the transport's watchdog (api/apikeepalive.h)
// are records of this server base, which also answers them.
#pragma once

#include <cstdint>

class Abstract_Api_Structure;

// A new keep-alive request, owned by the caller: SpecialKeepAlive_Request_Msg
// (4236, version 1) with value 0 and the retry count for a special
// connection, else KeepAlive_Request_Msg (10, version 1).
Abstract_Api_Structure* MakeKeepAliveRequest(bool bSpecial, int32_t nRetries);

// Makes MakeKeepAliveRequest the watchdog's request factory.  Every program
// whose connections the watchdog probes calls it at start-up.
void InstallKeepAliveRequests();
