// The operator connection's worker.
#include "qvsystem/operator/operthread.h"

// Both callbacks hold the bare server pointer, so the server must outlive the run of this worker.
CQvOperThread::CQvOperThread(COperatorServer* pServer)
    : CRequestWorker<PENDING_OPER_REQUEST>(
          [pServer](PENDING_OPER_REQUEST& request) { return pServer->GetNextOperRequest(request); },
          [pServer](PENDING_OPER_REQUEST& request) { pServer->PerformOperRequest(request); })
{
}
