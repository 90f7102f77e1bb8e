// The billing connection's worker.
#include "qvsystem/billing/billingthread.h"

// Binds the generic worker to one server, which supplies and runs its items. The lambdas hold the
// raw pointer, so the server must outlive the worker.
CBillingThread::CBillingThread(CBillingServer* pServer)
    : CRequestWorker<BillingRequestItem>(
          [pServer](BillingRequestItem& item) { return pServer->WaitForRequest(item); },
          [pServer](BillingRequestItem& item) { pServer->ProcessRequest(item); })
{
}
