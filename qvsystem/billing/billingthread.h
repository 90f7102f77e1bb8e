// CBillingThread: the worker of one billing connection
// (../listeners/requestworker.h): it runs the connection's queued requests
// one after another until CBillingServer::WaitForRequest answers false.
// The server's teardown waits with WaitForExit before it lets go of it.
#pragma once

#include "qvsystem/billing/billingserver.h"
#include "qvsystem/listeners/requestworker.h"

class CBillingThread : public CRequestWorker<BillingRequestItem> {
public:
    // The server must outlive the run.
    explicit CBillingThread(CBillingServer* pServer);
};
