// The command link's messages as the command service serves them:
// KeepAlive (10, version 1), MessageStatus (5562, version 1) and
// MorvaCommand (5504, version 3, every part travelling, handled by
// OnMorvaCommand), each with operation 0 only.
#pragma once

#include "api/apioperationmanager.h"
#include "process/apimessagetable.h"

// The link's message factory and the dispatcher's lookup: makes the three
// messages (a request for direction 1, else a reply) and nothing else.
// Stateless after construction.
class CSYSCreator : public CApiMessageTable {
public:
    CSYSCreator();
    Abstract_Api_Structure* Create(int nId, int nVersion, int nDirection) override;
    // The parts of a served message with operation 0; -1 for anything else.
    int GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion, int nOperation) override;
};

// The listener's operation classifier: the parts of a served message with
// operation 0; -2 (not authorised) for every other message, version or
// operation, since nothing on the link logs in (-1 on a connection that
// had).  Stateless.
class CSYSOperationManager : public Api_Operation_Manager {
public:
    int GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion, int nOperation) override;
};

// The process-wide instances, shared by every connection.
extern CSYSCreator g_SYSCreator;
extern CSYSOperationManager g_SYSOperationManager;
