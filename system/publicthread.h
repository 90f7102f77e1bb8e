// The library lookup service of the server (the public library thread): a
// run prepares it, runs it on its own thread while the node serves clients,
// and stops it at the run's end.
//
// Today its thread only waits for the stop: the lookups of backed-up files
// in the library (the requests queued by backup sessions and its worker
// threads) come with the library processing subsystem.  Until then every
// file a backup session hands over (AddRequest) is answered at once as the
// service answers when it is overloaded, so it needs no running service.
#pragma once

#include <cstdint>

#include "system/servicethread.h"

class Abstract_Api_Structure;

class CPublicThread : public CServiceThread {
public:
    // A BackupFileW of operation 1 of a backup session of (account, client,
    // set): answered at once as on overload: the response's status word is
    // the request's plus 1, its list empty; it is sent on the request's
    // connection with nOperation (when that is up) and both messages are
    // freed.  The caller gives up both.  Any thread.
    static void AddRequest(int64_t nAccountId, int64_t nClientId, int64_t nSetNumber,
                           Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
};
