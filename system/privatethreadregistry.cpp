/*
 * Keeps one process-wide shared pointer under a mutex. The lookup returns a copy, so the activity
 * outlives a cleared registration while a caller still uses it.
 */
#include "system/privatethreadregistry.h"

#include <mutex>

namespace {
std::mutex g_RegistryLock; // a leaf
std::shared_ptr<CPrivateThread> g_pRegistered;
} // namespace

void RegisterPrivateThread(std::shared_ptr<CPrivateThread> pThread)
{
    std::lock_guard<std::mutex> lock(g_RegistryLock);
    g_pRegistered = std::move(pThread);
}

std::shared_ptr<CPrivateThread> RegisteredPrivateThread()
{
    std::lock_guard<std::mutex> lock(g_RegistryLock);
    return g_pRegistered;
}
