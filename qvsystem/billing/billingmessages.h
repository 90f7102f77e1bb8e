// The billing protocol's message table and its gate.
//
// BillingMessages() is the billing link's factory and dispatch table
// (CApiMessageTable): KeepAlive, MessageStatus and the version check
// (billingsession.h); after login the configuration values and the tools
// request (billingconfig.h).  CBillingOperationManager classifies a request
// against a table: a row open to every connection (ApiAccess::kAny) with an
// operation it lists passes whatever the login state; anything else, an
// unknown message or operation included, is refused -2 ("not logged in")
// until the connection has logged in, and afterwards gets the row's flags
// or -1.  Both are stateless and shared by all billing connections.
#pragma once

#include "process/apimessagetable.h"

// The billing table, for the life of the process.
CApiMessageTable& BillingMessages();

class CBillingOperationManager : public Api_Operation_Manager {
public:
    // The table classified; it must outlive the manager.
    explicit CBillingOperationManager(const CApiMessageTable& table) : m_Table(table) {}

    // The rule above; pServerManager may be null (not logged in).
    int GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion, int nOperation) override;

private:
    const CApiMessageTable& m_Table;
};

// The factory (the billing table) and the gate over it.
extern Api_Creator& g_BillingCreator;
extern Api_Operation_Manager& g_BillingOperationManager;
