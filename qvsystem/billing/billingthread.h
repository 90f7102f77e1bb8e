// CBillingThread: the worker of one billing connection
// (../listeners/requestworker.h), made and started by the connection's
// request queue (CBillingServer, ../listeners/requestqueue.h) for its first
// queued request; it ends after the request it runs once the connection's
// teardown has stopped the queue.
#pragma once

#include "qvsystem/billing/billingserver.h"
#include "qvsystem/listeners/requestworker.h"

class CBillingThread : public CRequestWorker<BillingRequestItem> {
public:
    using CRequestWorker<BillingRequestItem>::CRequestWorker;
};
