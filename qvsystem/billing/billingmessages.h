// The billing protocol's message table and its gate.
//
// BillingMessages() is the billing link's factory and dispatch table
// (CApiMessageTable): KeepAlive, MessageStatus, the version check
// (billingsession.h) and the operator requests the billing service runs
// (billingoperatorrows.h).  CBillingCreator is the factory the listener
// hands its transport: the request (direction 1) or response message of a
// row's (id, version), null for any other pair.  CBillingOperationManager classifies a request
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

class CBillingCreator : public Api_Creator {
public:
    // The table built from; it must outlive the creator.
    explicit CBillingCreator(CApiMessageTable& table);
    ~CBillingCreator() override;

    // A new empty message of the row of (nId, nVersion), its request for
    // nDirection 1 and its response otherwise; the caller owns it.  Null
    // when the table has no such row (another version, a response's odd id).
    Abstract_Api_Structure* Create(int nId, int nVersion, int nDirection) override;

private:
    CApiMessageTable& m_Table;
};

// The factory over the billing table and the gate over it.
extern CBillingCreator g_BillingCreator;
extern Api_Operation_Manager& g_BillingOperationManager;
