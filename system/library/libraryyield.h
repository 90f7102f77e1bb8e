// The yield requests of the library worker: Abort asks the link worker to
// let go of its backup-set lock between two tasks; the worker acknowledges
// at its yield point, which releases the callers that wait.
//
// A request made while no worker yields (none has entered: the link worker
// is not inside a pass) is acknowledged at once: nothing holds a lock that
// could be let go, and a waiting caller must not wait forever.
// Lock order: the yield's own mutex before the request's; both are leaves
// otherwise.
#pragma once

#include <mutex>

#include "util/runfunctionsqueue.h"

class CLibraryYield {
public:
    // Raises a request (acknowledged at once while no worker yields).
    void Request();
    // Returns once every request is acknowledged.
    void WaitAcknowledged() { m_Requests.WaitAcknowledged(); }
    // True while a request is pending.
    bool IsRequested() { return m_Requests.IsRequested(); }

    // The yielding worker starts / stops yielding; Leave acknowledges
    // whatever is pending.
    void Enter();
    void Leave();
    // The yield point (the worker holds no lock of its work here):
    // acknowledges every pending request, runs the activity's queued
    // functions, and repeats while new requests keep arriving.
    void YieldPoint(CRunFunctionsQueue& functions);

private:
    std::mutex m_Mutex;   // m_nYielders
    int m_nYielders = 0;
    CStopRequest m_Requests;
};
