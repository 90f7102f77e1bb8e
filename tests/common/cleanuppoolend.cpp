#include "cleanuppoolend.h"

#include "api/managercleanup.h"

namespace {

// Nothing queued and every thread waiting for work: no manager is being
// shut down.  A thread takes a manager and leaves the idle count under the
// same lock, and one still starting counts as running but not yet idle.
bool PoolIsIdle(CManagerClean& pool)
{
    const int nRunning = pool.GetRunningThreads();
    return pool.GetQueueSize() == 0 && pool.GetIdleThreads() == nRunning;
}

}  // namespace

bool FinishCleanupPool(CManagerClean& pool, std::chrono::milliseconds timeout)
{
    const auto tEnd = std::chrono::steady_clock::now() + timeout;
    const auto left = [&] {
        const auto rest = tEnd - std::chrono::steady_clock::now();
        return std::chrono::duration_cast<std::chrono::milliseconds>(rest);
    };
    for (;;) {
        if (pool.GetQueueSize() != 0)
            pool.Start();
        const bool bIdle = WaitUntil([&] { return PoolIsIdle(pool); }, left());
        pool.Stop();
        const bool bLeft = WaitUntil([&] { return pool.GetRunningThreads() == 0; }, left());
        if (!bIdle || !bLeft)
            return false;
        // A manager handed over while the threads were leaving waits in the
        // queue of the stopped pool.
        if (pool.GetQueueSize() == 0)
            return true;
        if (left().count() <= 0)
            return false;
    }
}
