/*
 * Keeps one process-wide atomic pointer to the counter table, not owned here, which threads swap
 * and read without a lock.
 */
#include "system/libraryservice/signaturecounts.h"

#include <atomic>

namespace {
std::atomic<ISignatureCounts*> g_pSignatureCounts{nullptr};
} // namespace

void InstallSignatureCounts(ISignatureCounts* pCounts)
{
    g_pSignatureCounts.store(pCounts);
}

ISignatureCounts* InstalledSignatureCounts()
{
    return g_pSignatureCounts.load();
}
