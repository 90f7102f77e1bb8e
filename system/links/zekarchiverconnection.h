// The link to the archiving server, as the rest of the server reaches it.
//
// This server has no archiving link yet: GetZekArchiverConnection never
// hands out a connection and says so in the caller's error, so every user
// (the daily archive-size report, archiving connections) takes its "no
// connection" road cleanly.  The link itself, its pool and its login come
// with the archiving subsystem, which replaces the bodies below and keeps
// these declarations.
#pragma once

#include <memory>

class Abstract_Api_Structure;
class CApiError;

// A connection to the archiving server.  None is ever made while the link
// is missing, so a caller never holds one; the members answer as a closed
// connection would.
class CZekArchiverConnection {
public:
    // True while the connection's link is up: always false here.
    bool IsConnected() const;
    // Sends the request and waits for the reply; errors arrive in the
    // response's error.  Here: the response's error becomes
    // "QVERR_ZEK_LINK_NOT_AVAILABLE" (type word 0x301), nothing is sent.
    void SendRequest(Abstract_Api_Structure& request, Abstract_Api_Structure& response, long nOperation);
};

// Fills pConnection with a usable connection to the registered archiving
// server (bDedicated: one of the caller's own instead of a pooled one) and
// answers true.  Here: pConnection is emptied, error gets
// "QVERR_ZEK_LINK_NOT_AVAILABLE" (type word 0x301) and the answer is false.
bool GetZekArchiverConnection(std::shared_ptr<CZekArchiverConnection>& pConnection, CApiError& error,
                              bool bDedicated);
