// CQvSysClntServer: the client listener.  Accepts the connections of backup
// clients on the client ports and gives each its own CClientServer
// (clientserver.h) over the client protocol's table.  Status kind 53; plain
// connections as configuration id 14 says (the base's rule); each
// connection is numbered from the connection-number source.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "process/qvsapiserver.h"
#include "qvsystem/listeners/clientmessages.h"
#include "qvsystem/listeners/connectionnumber.h"

class CQvSysClntServer : public CQvSApiServer {
public:
    static constexpr int32_t kStatusKind = 53;
    // Gives each accepted connection its number (the connections of the
    // client and group listeners and the activities share one sequence).
    using NumberSource = std::function<int64_t()>;

    // privateKey: the handshake private key (DER, PKCS #8), copied.  The
    // table is the listener's factory and classifier and its connections'
    // dispatch table; it must outlive the listener.  The default number
    // source is the director's (connectionnumber.h); an empty one numbers
    // every connection 0.
    CQvSysClntServer(const std::vector<unsigned char>& privateKey,
                     NumberSource numbers = &NextConnectionNumber,
                     CApiMessageTable& table = g_ClientCreator);
    ~CQvSysClntServer() override;

    // A CClientServer over the listener's table.
    std::shared_ptr<Api_Server_Manager> CreateServerManager(
        const std::shared_ptr<Api_Manager>& pManager) override;
    int64_t GetConnectionLogNumber() override;

private:
    CApiMessageTable& m_Table;
    NumberSource m_Numbers;
};
