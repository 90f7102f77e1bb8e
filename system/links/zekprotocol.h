// The archiving link's protocol objects as the transport takes them: the
// factory g_ZekCreator and the classifier g_ZekOperationManager over the
// message set (ombrixapi/zek/zekmessageset.h), and the connection handler
// g_zekManagerHandler whose threads carry every link to the archiving
// server (the pooled links, the dedicated ones and the registration's).
//
// Both protocol objects hold no state: any thread, no locks.
#pragma once

#include "api/apicreator.h"
#include "api/apioperationmanager.h"

class CManagerHandler;

// Builds the message of (id, version) for the direction (1 request, any
// other value the response), owned by the caller; null outside the set.
class CZekCreator : public Api_Creator {
public:
    Abstract_Api_Structure* Create(int nId, int nVersion, int nDirection) override;
};

// The parts word of (id, version, operation).  KeepAlive, MessageStatus,
// ZekListUnregSystems, ZekLogin and ZekCheckVer pass on every link; every
// other triple is -2 on a link whose dispatcher (possibly null) is not
// logged in, else its row's parts word or -1.
class CZekOperationManager : public Api_Operation_Manager {
public:
    int GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion, int nOperation) override;
};

extern CZekCreator g_ZekCreator;
extern CZekOperationManager g_ZekOperationManager;

// The archiving link's own connection handler.  The server stops and joins
// it at the end of its run and makes it take links again when a run
// begins; while stopped, a link is refused with "QVERR_PROCESSING_STOPPED".
extern CManagerHandler g_zekManagerHandler;
