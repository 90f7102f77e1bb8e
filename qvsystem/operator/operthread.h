// CQvOperThread: the worker of one operator connection
// (../listeners/requestworker.h).  COperatorServer::Dispatch starts it for
// the connection's first queued request; the run ends when
// GetNextOperRequest answers false: after the connection's end
// (COperatorServer::DetachConnection, the dispatcher's destructor) has set
// the stopping flag and what was queued has run; the server then waits for
// it and deletes it.  The run lock is held for the whole loop, under which
// the server's queue mutex is taken and the connection's requests are
// dispatched; the state lock is taken under the server's worker mutex
// (WaitUntilStopped).
#pragma once

#include "qvsystem/listeners/requestworker.h"
#include "qvsystem/operator/operserver.h"

class CQvOperThread : public CRequestWorker<PENDING_OPER_REQUEST> {
public:
    // The server must outlive the run.
    explicit CQvOperThread(COperatorServer* pServer);

    // Returns once the run has ended, or at once when it never started.
    void WaitUntilStopped() { WaitForExit(); }
};
