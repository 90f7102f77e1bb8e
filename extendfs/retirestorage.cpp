/*
 * Counts each request to start storage retirement and hands it to the installed starter, if any.
 */
#include "extendfs/retirestorage.h"

#include <atomic>

namespace {

std::atomic<int64_t> s_nRetireStartCalls{0};
std::atomic<RetireStorageStarter> s_pfnStarter{nullptr};

} // namespace

void StartRetireStorageActivities(bool bNotEnding)
{
    s_nRetireStartCalls.fetch_add(1);
    // Loaded once, so the pointer tested is the one called.
    if (RetireStorageStarter pfnStarter = s_pfnStarter.load())
        pfnStarter(bNotEnding);
}

int64_t RetireStorageStartCalls()
{
    return s_nRetireStartCalls.load();
}

void SetRetireStorageStarter(RetireStorageStarter pfnStarter)
{
    s_pfnStarter.store(pfnStarter);
}
