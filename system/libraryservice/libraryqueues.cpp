/*
 * Keeps the installed worker behind a lock and hands out shared pointers, so a caller's worker
 * stays alive even if it is removed meanwhile.
 */
#include "system/libraryservice/libraryqueues.h"

#include <mutex>
#include <utility>

namespace {
std::mutex g_LibraryQueuesLock; // a leaf
std::shared_ptr<ILibraryQueues> g_pLibraryQueues;
} // namespace

void InstallLibraryQueues(std::shared_ptr<ILibraryQueues> pQueues)
{
    std::lock_guard<std::mutex> lock(g_LibraryQueuesLock);
    g_pLibraryQueues = std::move(pQueues);
}

std::shared_ptr<ILibraryQueues> InstalledLibraryQueues()
{
    std::lock_guard<std::mutex> lock(g_LibraryQueuesLock);
    return g_pLibraryQueues;
}
