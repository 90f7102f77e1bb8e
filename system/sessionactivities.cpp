/*
 * Holds one process-wide pointer in an atomic, so naming and reading the manager need no lock.
 */
#include "system/sessionactivities.h"

#include <atomic>

namespace {

std::atomic<CActivityManager*> g_pSessionActivities{nullptr};

}  // namespace

CActivityManager* SetSessionActivityManager(CActivityManager* pManager)
{
    return g_pSessionActivities.exchange(pManager);
}

CActivityManager* SessionActivityManager()
{
    return g_pSessionActivities.load();
}
