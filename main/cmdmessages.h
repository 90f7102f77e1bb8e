// The command link's messages as the command service serves them:
// KeepAlive (10, version 1), MessageStatus (5562, version 1) and
// MorvaCommand (5504, version 3, every part travelling, handled by
// OnMorvaCommand), each with operation 0 only.  The factory makes nothing
// else; the classifier answers -2 (not authorised) for every other message,
// version or operation, since nothing on the link logs in.
#pragma once

#include "process/apimessagetable.h"

class CCommandServiceMessages : public CApiMessageTable {
public:
    CCommandServiceMessages();
    Abstract_Api_Structure* Create(int nId, int nVersion, int nDirection) override;
    int GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion, int nOperation) override;
};

// The process-wide table: factory and classifier of the listener, and the
// dispatcher's lookup.  Stateless.
CCommandServiceMessages& CommandServiceMessages();
