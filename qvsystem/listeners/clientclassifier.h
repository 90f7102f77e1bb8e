// The client protocol's operation classifier: the client table's rows with
// the client listener's rule for sessions that have not logged in.
//
// GetOperationFlags decides in this order:
//   1. four requests pass on any session, each only in its one version and
//      with operation 0: KeepAlive (10/1) with no body parts (0),
//      MessageStatus (5562/1) with both headers (5), LoginW (24/2) with the
//      request header and the response's header and list (13), LoginCookie
//      (4318/1) with the request header (1);
//   2. every other request on a session that is not logged in (or with no
//      session) is refused as unauthorised (-2), the four above in another
//      version or operation included;
//   3. otherwise the parts of the table row for (id, version, operation),
//      or -1 when the table has none.
// The transport classifies the server's own requests to the client with it
// too: before the login the server sends nothing but KeepAlive.
#pragma once

#include <initializer_list>
#include <span>

#include "process/apimessagetable.h"

class CClientCreator : public CApiMessageTable {
public:
    CClientCreator(std::initializer_list<std::span<const ApiMessageEntry>> parts) : CApiMessageTable(parts) {}

    int GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion, int nOperation) override;

    // Rule 1: the parts of a request that passes before the login, or -1
    // when the request is not one of the four.
    static int PreLoginFlags(int nId, int nVersion, int nOperation);
};
