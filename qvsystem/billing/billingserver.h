// CQvSysBillingServer: the listener of the outside billing service on the
// billing port.  Until the billing link is served, it refuses every
// connection: an accepted socket is closed at once, before any handshake.
#pragma once

#include <memory>

#include "process/apimessagetable.h"
#include "process/qvsapiserver.h"

// The billing protocol's factory and operation classifier (one table, the
// transport's rows).  Objects for the life of the process.
CApiMessageTable& BillingMessages();
extern Api_Creator& g_BillingCreator;
extern Api_Operation_Manager& g_BillingOperationManager;

class CQvSysBillingServer : public CQvSApiServer {
public:
    CQvSysBillingServer();
    ~CQvSysBillingServer() override;

    // False: every accepted connection is closed at once.
    bool AcceptsConnections() override;
    // Never reached (no connection is opened): the transport's dispatcher.
    std::shared_ptr<Api_Server_Manager> CreateServerManager(
        const std::shared_ptr<Api_Manager>& pManager) override;
    // No key: no handshake takes place.
    const unsigned char* GetPrivateKey() override;
    int GetPrivateKeyLength() override;
};
