// CQvOperThread: the worker of one operator connection
// (../listeners/requestworker.h), made and started by the connection's
// request queue (COperatorServer, ../listeners/requestqueue.h) for its first
// queued request.  The run ends once the connection's end
// (COperatorServer::DetachConnection, the dispatcher's destructor) has
// stopped the queue and what was queued has run; the queue then waits for
// it and deletes it.
#pragma once

#include "qvsystem/listeners/requestworker.h"
#include "qvsystem/operator/operserver.h"

class CQvOperThread : public CRequestWorker<PENDING_OPER_REQUEST> {
public:
    using CRequestWorker<PENDING_OPER_REQUEST>::CRequestWorker;

    // Returns once the run has ended, or at once when it never started.
    void WaitUntilStopped() { WaitForExit(); }
};
