/*
 * Holds one process-wide probe and answers the stop state by calling it.
 */
#include "system/chain/applicationstop.h"

#include <mutex>
#include <utility>

namespace {
std::mutex g_StopProbeMutex;   // a leaf: the probe below
std::function<int()> g_StopProbe;
}  // namespace

void SetApplicationStopProbe(std::function<int()> probe)
{
    std::lock_guard<std::mutex> lock(g_StopProbeMutex);
    g_StopProbe = std::move(probe);
}

int ApplicationStopState()
{
    // Copied under the lock but called after it, so a slow probe, or one that installs another,
    // does not block on this mutex.
    std::function<int()> probe;
    {
        std::lock_guard<std::mutex> lock(g_StopProbeMutex);
        probe = g_StopProbe;
    }
    return probe ? probe() : 0;
}
